#pragma once
// Content documents through the document layer: compiled on a worker, instantiated on the main
// thread as templates (internal references remapped, assets shared).
#include "engine/content/content_system.h"

namespace zv {
class Engine;
}

namespace zv::content {

class TemplateDocumentLoader : public DocumentLoader {
 public:
  explicit TemplateDocumentLoader(Engine& engine) : engine_(engine) {}
  std::shared_ptr<const PreparedDocument> Prepare(const DocumentSource& src, std::string* error) override;
  // The document's first root object; a module is one tree.
  Object* Instantiate(const PreparedDocument& doc, Transform* parent, std::string* error) override;

 private:
  Engine& engine_;
};

}  // namespace zv::content
