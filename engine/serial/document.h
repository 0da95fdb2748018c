#pragma once
// Documents: scenes, templates and content modules as JSON.
//
//   { "format": "zv-document/1",
//     "objects": [ { "id": 1, "name": "Activity", "tag": "Activity", "layer": 0, "active": true,
//                    "parent": null,
//                    "transform": { "position": [0,0,0], "euler": [0,0,0], "scale": [1,1,1] },
//                    "components": [ { "id": 2, "type": "NS_Template.TemplateActivity",
//                                      "enabled": true, "fields": { ... } } ] } ],
//     "assets": { "bg": { "type": "Sprite", "file": "sprites/bg.png", "pivot": [0.5, 0.5] } },
//     "bindings": [ { "source": {"$ref": 20}, "event": "onClick", "target": {"$ref": 2},
//                     "method": "FavoriteActivity", "argument": 3 } ] }
//
// "parent" is an object id (or {"$ref": id}); "rotation" [x,y,z,w] may stand for "euler". Fields
// refer to objects and components of the same document with {"$ref": id} (Ref<T> fields) and to
// assets by their key in "assets" (AssetHandle<T> fields). An asset's "file" is relative to the
// document's folder; its identity is its "id" member or else that file.
//
// Compiling checks the structure, the component types, the assets and the bindings; fields are
// read when a template is instantiated. Every error names the document and the member path
// ("scene.json: objects[3].components[0].fields.speed: expected number, got string"), and a load
// or instantiation that fails leaves no object behind and wakes nothing.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/assets/asset_database.h"
#include "engine/core/engine.h"
#include "engine/serial/component_registry.h"
#include "engine/serial/persistent_event.h"
#include "engine/serial/reflect.h"

namespace zv {

// What a document offers the codecs while it is read into objects.
class DocumentScope : public AssetResolver {
 public:
  // The object or component with this id in the instance being built; null when there is none.
  virtual Tracked* ResolveRef(int64_t id) const = 0;
};

namespace detail {
// "an object", "a NS_ColorPop.Tile"
std::string DescribeTarget(const Tracked* t);
}  // namespace detail

// Reference fields read {"$ref": id}; null or absent is none. Written as {"$ref": "print form"}.
template <class T>
struct JsonCodec<Ref<T>> {
  static constexpr bool kReadsNull = true;
  static bool Read(const json::Value& v, Ref<T>& out, ReadContext& ctx) {
    if (v.IsNull()) {
      out.reset();
      return true;
    }
    const json::Value* id = v.IsObject() ? v.Find("$ref") : nullptr;
    if (!id || !id->IsInt()) return ctx.Expected("{\"$ref\": id}", v);
    auto* scope = ctx.Scope<DocumentScope>();
    if (!scope) return ctx.Fail("references can only be read from a document");
    Tracked* t = scope->ResolveRef(id->AsInt());
    if (!t) return ctx.Fail("dangling reference: no object or component with id " + std::to_string(id->AsInt()));
    T* p = dynamic_cast<T*>(t);
    if (!p) {
      return ctx.Fail("reference " + std::to_string(id->AsInt()) + " is " + detail::DescribeTarget(t) + ", not " +
                      ComponentRegistry::Global().NameOf(typeid(T)));
    }
    out = Ref<T>(p);
    return true;
  }
  static void Write(json::Writer& w, const Ref<T>& r) {
    T* p = r.get();
    if (!p) return w.Null();
    w.BeginObject();
    w.Key("$ref");
    if constexpr (std::is_base_of_v<Component, T>) {
      w.String(p->ToString());
    } else {
      w.String(p->Path());
    }
    w.EndObject();
  }
};

// A compiled document, ready to be instantiated any number of times. As an asset its type is
// "Template" and its id the document's file.
class DocumentTemplate : public Asset {
 public:
  struct Data;
  explicit DocumentTemplate(std::unique_ptr<Data> d);
  ~DocumentTemplate() override;

  const std::string& documentName() const;
  size_t objectCount() const;
  const Data& data() const { return *d_; }

 private:
  std::unique_ptr<Data> d_;
};

struct DocumentResult {
  bool ok = false;
  std::string error;
  std::vector<Object*> roots;  // the objects without a parent in the document, in its order
  Object* root() const { return roots.empty() ? nullptr : roots.front(); }
  explicit operator bool() const { return ok; }
};

struct InstantiateOptions {
  Transform* parent = nullptr;
  bool worldPositionStays = false;  // keep the roots' world placement (else their local one)
  std::optional<Vec3> position;     // world position given to the roots
  std::optional<Quat> rotation;     // world rotation given to the roots
};

// `name` heads every message; `baseDir` is where asset files are looked for.
AssetHandle<DocumentTemplate> CompileDocument(std::string_view text, const std::string& name,
                                              const std::string& baseDir, std::string* error);
// The template of a document file, compiled once per process (the asset database keeps it).
AssetHandle<DocumentTemplate> LoadTemplate(const std::string& file, std::string* error);

// Copies the template's objects into the active scene, remaps its internal references, shares
// its assets, binds its events and wakes the new objects at once.
DocumentResult Instantiate(Engine& engine, const DocumentTemplate& t, const InstantiateOptions& options = {});

// Loads a document file (or text) into the active scene.
DocumentResult LoadDocument(Engine& engine, const std::string& file);
DocumentResult LoadDocumentText(Engine& engine, std::string_view text, const std::string& name,
                                const std::string& baseDir = {});

// Registers the "Template" asset type; idempotent.
void RegisterTemplateAssets();
// Makes the engine's scene loads read documents and sweep unused assets afterwards.
void InstallDocuments(Engine& engine);

}  // namespace zv
