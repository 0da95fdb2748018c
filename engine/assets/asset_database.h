#pragma once
// The asset database: typed assets by id, one instance per id per process.
//
// Asset types register a loader by type name ("Text" and data records here; textures, clips and
// the rest register from their own modules). A loader turns a definition (id, type, file and the
// definition's other members) into an asset; it runs on any thread and touches no scene state,
// so LoadAsync can run it on a worker.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/assets/asset.h"
#include "engine/core/files.h"
#include "engine/serial/reflect.h"

namespace zv {

class Engine;

struct AssetSource {
  std::string id;      // the identity: one instance per id per process
  std::string type;    // a registered type name
  std::string file;    // resolved path of the asset file; empty for an inline definition
  json::Value params;  // the definition's other members (inline "text" or "data", pivot, ...)
};

class AssetDatabase {
 public:
  using Loader = std::function<std::unique_ptr<Asset>(const AssetSource&, std::string* error)>;

  // The database of this process, with the "Text" type registered.
  static AssetDatabase& Instance();

  AssetDatabase();
  ~AssetDatabase();
  AssetDatabase(const AssetDatabase&) = delete;
  AssetDatabase& operator=(const AssetDatabase&) = delete;

  void RegisterLoader(std::string type, Loader loader);
  bool HasLoader(std::string_view type) const;

  // A data record asset: T derives from Asset and lists its fields with ZV_FIELDS. Its file (or
  // inline "data" member) is a JSON record read into a fresh T.
  template <class T>
  void RegisterRecord(std::string type);

  // The loaded asset with this id, or none.
  AssetHandle<Asset> Find(std::string_view id) const;
  template <class T>
  AssetHandle<T> Find(std::string_view id) const {
    return Find(id).As<T>();
  }

  // The instance for src.id: the loaded one when there is one (its type must be src.type),
  // otherwise loaded now. None with *error set on failure.
  AssetHandle<Asset> Load(const AssetSource& src, std::string* error = nullptr);
  template <class T>
  AssetHandle<T> Load(const AssetSource& src, std::string* error = nullptr);

  // Loads on a worker of `engine`; `done` runs on the main thread in a later frame (at once in
  // that later frame when the id is already loaded).
  void LoadAsync(Engine& engine, AssetSource src,
                 std::function<void(AssetHandle<Asset>, const std::string& error)> done);

  // Adds an asset made in code (tool outputs, run-time textures). If the id is taken, the asset
  // already there is returned and `asset` is dropped.
  AssetHandle<Asset> Add(std::string id, std::string type, std::unique_ptr<Asset> asset);

  // Drops every asset that no handle refers to; returns how many went.
  size_t UnloadUnused();
  // Forgets every asset; live handles keep theirs alive until released (tests, shutdown).
  void Clear();
  size_t Count() const;

  // Makes the engine's scene loads sweep unused assets.
  void AttachTo(Engine& engine);

 private:
  struct Entry {
    Asset* asset;  // holds the database's reference
  };
  AssetHandle<Asset> Insert(const std::string& id, const std::string& type, std::unique_ptr<Asset> asset);
  Loader FindLoader(std::string_view type) const;

  mutable std::mutex mu_;
  std::unordered_map<std::string, Loader, detail::StringHash, std::equal_to<>> loaders_;
  std::unordered_map<std::string, Entry, detail::StringHash, std::equal_to<>> assets_;
};

// What a document offers the asset codec: its table of assets by key.
class AssetResolver : public virtual ReadScope {
 public:
  virtual AssetHandle<Asset> ResolveAsset(std::string_view key, std::string* error) = 0;
};

namespace detail {
// The text of src: its file, or its inline `member` when it has no file.
bool AssetText(const AssetSource& src, std::string_view member, std::string& out, std::string* error);
}  // namespace detail

template <class T>
void AssetDatabase::RegisterRecord(std::string type) {
  static_assert(std::is_base_of_v<Asset, T> && Reflected<T>, "a record asset is an Asset with ZV_FIELDS");
  RegisterLoader(std::move(type), [](const AssetSource& src, std::string* error) -> std::unique_ptr<Asset> {
    auto asset = std::make_unique<T>();
    std::string err;
    bool ok;
    if (src.file.empty()) {
      ok = ReadRecord(src.params["data"], *asset, &err);
    } else {
      std::string text;
      if (!detail::AssetText(src, "data", text, error)) return nullptr;
      ok = ReadRecord(std::string_view(text), *asset, &err);
    }
    if (!ok) {
      if (error) *error = (src.file.empty() ? src.id : files::FileName(src.file)) + ": " + err;
      return nullptr;
    }
    return asset;
  });
}

template <class T>
AssetHandle<T> AssetDatabase::Load(const AssetSource& src, std::string* error) {
  AssetHandle<Asset> any = Load(src, error);
  if (!any) return {};
  AssetHandle<T> typed = any.As<T>();
  if (!typed && error) *error = "asset '" + src.id + "' is a " + any->typeName() + ", not the type asked for";
  return typed;
}

// Asset fields read "key" or {"$asset": "key"}: a key of the document's asset table while a
// document loads, otherwise the id of a loaded asset. Written as {"$asset": id}.
template <class T>
struct JsonCodec<AssetHandle<T>> {
  static constexpr bool kReadsNull = true;
  static bool Read(const json::Value& v, AssetHandle<T>& out, ReadContext& ctx) {
    if (v.IsNull()) {
      out.reset();
      return true;
    }
    const json::Value* key = v.IsObject() ? v.Find("$asset") : &v;
    if (!key || !key->IsString()) return ctx.Expected("asset key or {\"$asset\": key}", v);
    AssetHandle<Asset> any;
    std::string error;
    if (auto* resolver = ctx.Scope<AssetResolver>()) {
      any = resolver->ResolveAsset(key->AsString(), &error);
    } else {
      any = AssetDatabase::Instance().Find(key->AsString());
      if (!any) error = "no asset '" + std::string(key->AsString()) + "'";
    }
    if (!any) return ctx.Fail(error);
    out = any.As<T>();
    if (!out) return ctx.Fail("asset '" + std::string(key->AsString()) + "' is a " + any->typeName() + ", not the type of this field");
    return true;
  }
  static void Write(json::Writer& w, const AssetHandle<T>& h) {
    if (!h) return w.Null();
    w.BeginObject();
    w.Key("$asset");
    w.String(h->id());
    w.EndObject();
  }
};

}  // namespace zv
