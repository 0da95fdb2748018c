/*
 * Keeps at most one asset per id in a table guarded by a mutex, and turns definitions into assets
 * through loaders looked up by type name. A load checks the table, runs the loader with the lock
 * released, then goes through Insert, which checks again because another thread may have added the
 * id meanwhile. LoadAsync runs the loader on a worker and leaves the insert and the callback to
 * the main queue. The table holds a counted reference to each asset, so the sweep takes a count of
 * exactly one as unused.
 */
#include "engine/assets/asset_database.h"

#include "engine/core/engine.h"
#include "engine/core/log.h"

namespace zv {

namespace detail {

// A file wins over an inline member. The inline error also covers a member that is present but not
// a string, and out is left alone on failure.
bool AssetText(const AssetSource& src, std::string_view member, std::string& out, std::string* error) {
  if (src.file.empty()) {
    const json::Value& inline_ = src.params[member];
    if (!inline_.IsString()) {
      if (error) *error = "asset '" + src.id + "' has neither a file nor an inline \"" + std::string(member) + "\"";
      return false;
    }
    out.assign(inline_.AsString());
    return true;
  }
  auto text = files::ReadText(src.file);
  if (!text) {
    if (error) *error = "asset '" + src.id + "': cannot read " + src.file;
    return false;
  }
  out = std::move(*text);
  return true;
}

}  // namespace detail

AssetDatabase& AssetDatabase::Instance() {
  // Never destroyed: handles in other statics may outlive any destruction order.
  static AssetDatabase* db = new AssetDatabase();
  return *db;
}

AssetDatabase::AssetDatabase() {
  RegisterLoader("Text", [](const AssetSource& src, std::string* error) -> std::unique_ptr<Asset> {
    auto asset = std::make_unique<TextAsset>();
    if (!detail::AssetText(src, "text", asset->text, error)) return nullptr;
    return asset;
  });
}

AssetDatabase::~AssetDatabase() { Clear(); }

void AssetDatabase::RegisterLoader(std::string type, Loader loader) {
  std::lock_guard lock(mu_);
  loaders_[std::move(type)] = std::move(loader);
}

bool AssetDatabase::HasLoader(std::string_view type) const {
  std::lock_guard lock(mu_);
  return loaders_.find(type) != loaders_.end();
}

// Returns a copy, so the caller can run the loader after the lock is gone; an empty function means
// the type is unknown.
AssetDatabase::Loader AssetDatabase::FindLoader(std::string_view type) const {
  std::lock_guard lock(mu_);
  auto it = loaders_.find(type);
  return it == loaders_.end() ? Loader() : it->second;
}

AssetHandle<Asset> AssetDatabase::Find(std::string_view id) const {
  std::lock_guard lock(mu_);
  auto it = assets_.find(id);
  // The handle takes its reference while the lock is held, so a sweep can't drop the asset between
  // lookup and return.
  return it == assets_.end() ? AssetHandle<Asset>() : AssetHandle<Asset>(it->second.asset);
}

AssetHandle<Asset> AssetDatabase::Insert(const std::string& id, const std::string& type,
                                         std::unique_ptr<Asset> asset) {
  std::lock_guard lock(mu_);
  auto it = assets_.find(id);
  if (it != assets_.end()) return AssetHandle<Asset>(it->second.asset);
  Asset* raw = asset.release();
  raw->id_ = id;
  raw->type_ = type;
  raw->AddRef();  // the database's own reference
  assets_.emplace(id, Entry{raw});
  return AssetHandle<Asset>(raw);
}

AssetHandle<Asset> AssetDatabase::Load(const AssetSource& src, std::string* error) {
  if (src.id.empty()) {
    if (error) *error = "asset without an id";
    return {};
  }
  if (AssetHandle<Asset> existing = Find(src.id)) {
    if (existing->typeName() != src.type) {
      if (error) *error = "asset '" + src.id + "' is loaded as a " + existing->typeName() + ", not a " + src.type;
      return {};
    }
    return existing;
  }
  Loader loader = FindLoader(src.type);
  if (!loader) {
    if (error) *error = "unknown asset type '" + src.type + "'";
    return {};
  }
  std::string err;
  // No lock is held here: a loader may call back into the database, as records do to find the
  // assets they refer to, and the mutex isn't recursive.
  std::unique_ptr<Asset> asset = loader(src, &err);
  if (!asset) {
    if (error) *error = err.empty() ? "asset '" + src.id + "' failed to load" : err;
    return {};
  }
  return Insert(src.id, src.type, std::move(asset));
}

void AssetDatabase::LoadAsync(Engine& engine, AssetSource src,
                              std::function<void(AssetHandle<Asset>, const std::string& error)> done) {
  MainQueue* queue = &engine.mainQueue();
  if (Find(src.id) || !FindLoader(src.type)) {
    // Answered from the table, still never inside this call.
    queue->Post([this, src = std::move(src), done = std::move(done)] {
      std::string error;
      // Load repeats the checks and words the error for an unknown type. If the asset was swept
      // since the call, it is read again here, on the main thread.
      AssetHandle<Asset> h = Load(src, &error);
      done(h, error);
    });
    return;
  }
  Loader loader = FindLoader(src.type);
  // The table changes only when the posted step runs, so two requests for one id made close
  // together can both run the loader. The job moves src and done onwards, so it can run only once.
  engine.workers().Submit([this, queue, loader = std::move(loader), src = std::move(src),
                           done = std::move(done)]() mutable {
    std::string err;
    // Boxed so the job can be copied into std::function; the box frees an asset never taken.
    auto made = std::make_shared<std::unique_ptr<Asset>>(loader(src, &err));
    queue->Post([this, src = std::move(src), done = std::move(done), made, err] {
      if (!*made) {
        done({}, err.empty() ? "asset '" + src.id + "' failed to load" : err);
        return;
      }
      // Another load of this id may have finished first; its instance wins.
      if (AssetHandle<Asset> existing = Find(src.id)) {
        if (existing->typeName() != src.type) {
          done({}, "asset '" + src.id + "' is loaded as a " + existing->typeName() + ", not a " + src.type);
        } else {
          done(existing, {});
        }
        return;
      }
      done(Insert(src.id, src.type, std::move(*made)), {});
    });
  });
}

AssetHandle<Asset> AssetDatabase::Add(std::string id, std::string type, std::unique_ptr<Asset> asset) {
  if (!asset) return Find(id);
  return Insert(id, type, std::move(asset));
}

size_t AssetDatabase::UnloadUnused() {
  size_t total = 0;
  // Repeated: releasing an asset can release the last handle to another one.
  for (;;) {
    std::vector<Asset*> drop;
    {
      std::lock_guard lock(mu_);
      for (auto it = assets_.begin(); it != assets_.end();) {
        // Find can't hand out a new handle while the lock is held, so a count of 1 stays unused.
        // If a pack has the only handle to its cues, they stand at 2: the first pass takes the
        // pack, the second the cues, and the third finds nothing and returns 2.
        if (it->second.asset->refCount() == 1) {
          drop.push_back(it->second.asset);
          it = assets_.erase(it);
        } else {
          ++it;
        }
      }
    }
    if (drop.empty()) return total;
    // Released outside the lock: an asset's destructor may release handles of other assets.
    for (Asset* a : drop) a->Release();
    total += drop.size();
  }
}

// Assets with live handles survive but are no longer known here, so loading the same id afterwards
// makes a second instance.
void AssetDatabase::Clear() {
  std::vector<Asset*> all;
  {
    std::lock_guard lock(mu_);
    for (auto& [id, e] : assets_) all.push_back(e.asset);
    assets_.clear();
  }
  for (Asset* a : all) a->Release();
}

size_t AssetDatabase::Count() const {
  std::lock_guard lock(mu_);
  return assets_.size();
}

void AssetDatabase::AttachTo(Engine& engine) {
  // Replaces the hook set before and captures this database, which must outlive the engine's use
  // of it.
  engine.scenes().unloadUnusedAssets = [this] {
    size_t n = UnloadUnused();
    if (n) Log::Debug("Unloaded " + std::to_string(n) + " unused assets");
  };
}

}  // namespace zv
