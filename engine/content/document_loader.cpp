/*
 * Turns a document's text into a compiled template once, then builds object trees from it.
 * Instantiate casts to CompiledTemplate without a check, so it may only be given what Prepare of
 * this same class returned.
 */
#include "engine/content/document_loader.h"

#include "engine/core/files.h"
#include "engine/serial/document.h"

namespace zv::content {

namespace {
struct CompiledTemplate : PreparedDocument {
  AssetHandle<DocumentTemplate> tpl;
};
}  // namespace

std::shared_ptr<const PreparedDocument> TemplateDocumentLoader::Prepare(const DocumentSource& src, std::string* error) {
  // For the path "ui/menu.json" this is the "ui" folder inside the unpacked bundle.
  std::string dir = files::Parent(files::Join(src.bundleFolder, src.path));
  auto tpl = CompileDocument(src.text, src.key, dir, error);
  if (!tpl) return nullptr;
  auto out = std::make_shared<CompiledTemplate>();
  out->tpl = std::move(tpl);
  return out;
}

Object* TemplateDocumentLoader::Instantiate(const PreparedDocument& doc, Transform* parent, std::string* error) {
  auto& compiled = static_cast<const CompiledTemplate&>(doc);
  InstantiateOptions o;
  o.parent = parent;
  DocumentResult r = zv::Instantiate(engine_, *compiled.tpl, o);
  if (!r) {
    *error = r.error;
    return nullptr;
  }
  return r.root();
}

}  // namespace zv::content
