/*
 * Downloads the bundles named by catalogs into a cache keyed by SHA-256 and serves assets and
 * document instances from them. A load resolves its key to the bundles it needs, holds them by
 * reference count, waits for the missing ones, then does its file work on a worker and posts the
 * outcome back to the main queue. Loads that need the same bundle share one download. Workers
 * touch none of the shared maps or operation states; they work on copies. Cache clearing spares
 * held bundles until the operation is released, not merely completed.
 */
#include "engine/content/content_system.h"

#include <filesystem>

#include "engine/assets/asset_database.h"
#include "engine/content/bundle_archive.h"
#include "engine/content/sha256.h"
#include "engine/core/engine.h"
#include "engine/core/files.h"
#include "engine/core/log.h"
#include "engine/core/main_queue.h"
#include "engine/core/object.h"

namespace zv::content {

namespace fs = std::filesystem;

// One download in progress, shared by all operations that need the same hash. Watchers are weak so
// that reporting progress does not keep an operation alive; waiters are called once with the
// outcome.
struct ContentSystem::Install {
  Need need;
  int64_t received = 0;
  std::vector<std::weak_ptr<detail::OpState>> watchers;
  std::vector<std::function<void(const std::string&)>> waiters;
};

namespace {

std::string Trim(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  return s.substr(i);
}

// The published hash sits beside the catalog: "a/items.json" gives "a/items.hash", and "a/items"
// gives the same by plain appending.
std::string HashUrl(const std::string& catalogUrl) {
  std::string u = catalogUrl;
  if (u.size() > 5 && u.compare(u.size() - 5, 5, ".json") == 0) return u.substr(0, u.size() - 5) + ".hash";
  return u + ".hash";
}

}  // namespace

ContentSystem::ContentSystem(MainQueue& queue, WorkerPool& workers, net::HttpClient& http, ContentOptions options)
    : queue_(queue), workers_(workers), http_(http), options_(std::move(options)), alive_(std::make_shared<bool>(true)) {
  // Whatever is in tmp was cut off mid-way by an earlier run.
  files::Delete(files::Join(options_.cacheDir, "tmp"));
  files::CreateFolders(files::Join(options_.cacheDir, "tmp"));
  files::CreateFolders(files::Join(options_.cacheDir, "bundles"));
}

ContentSystem::~ContentSystem() {
  *alive_ = false;
  // The flag is cleared before the requests are cancelled, so request callbacks and posted
  // messages that run from here on return before they touch a member.
  for (auto id : requests_) http_.Cancel(id);
}

template <class T>
std::shared_ptr<typename Handle<T>::State> ContentSystem::NewOp() {
  auto s = std::make_shared<typename Handle<T>::State>();
  s->id = ++nextOp_;
  s->queue = &queue_;
  std::weak_ptr<typename Handle<T>::State> weak = s;
  // The state owns this function, so a shared pointer to itself would keep it alive forever.
  s->abandon = [weak] {
    if (auto st = weak.lock()) st->promise.Reject("operation released before it completed");
  };
  return s;
}

template <class T>
void ContentSystem::Complete(const std::shared_ptr<typename Handle<T>::State>& s, std::optional<T> result,
                             std::string error) {
  // The first completion wins. Status, error and result are in place before callbacks fire, so
  // they see the final state. A released operation fires no callbacks, though its promise is still
  // settled.
  if (s->done) return;
  s->done = true;
  s->status = error.empty() ? OpStatus::Succeeded : OpStatus::Failed;
  s->error = error;
  s->result = std::move(result);
  if (s->status == OpStatus::Succeeded) s->bytesDone = s->bytesTotal;
  if (!s->released) Handle<T>::Fire(s);
  if (error.empty() && s->result)
    s->promise.Resolve(*s->result);
  else
    s->promise.Reject(error.empty() ? std::string("operation failed") : error);
}

template <class T>
void ContentSystem::CompleteLater(const std::shared_ptr<typename Handle<T>::State>& s, std::optional<T> result,
                                  std::string error) {
  // Posting lets the caller receive its handle before the operation completes. The copied flag
  // outlives the system, so a message that arrives late does nothing.
  auto alive = alive_;
  queue_.Post([this, alive, s, result = std::move(result), error = std::move(error)]() mutable {
    if (*alive) Complete<T>(s, std::move(result), std::move(error));
  });
}

// ---------------------------------------------------------------- catalogs

void ContentSystem::FetchCatalog(const std::string& url, std::function<void(std::string, std::string)> done,
                                 std::string expectedSha256) {
  net::HttpRequest r;
  r.url = url;
  r.timeoutSeconds = options_.catalogTimeoutSeconds;
  r.maxBodyBytes = 64 << 20;
  auto alive = alive_;
  auto id = std::make_shared<net::RequestId>(0);
  *id = http_.Send(std::move(r), [this, alive, url, id, expectedSha256, done = std::move(done)](net::HttpResponse resp) {
    if (!*alive) return;
    requests_.erase(*id);
    if (!resp.ok()) return done("cannot load catalog " + url + ": " + resp.errorText, "");
    // The hash covers the raw body and is compared before parsing; an empty expectation skips the
    // test.
    if (!expectedSha256.empty() && Sha256Hex(resp.body) != expectedSha256)
      return done("catalog " + url + " does not match its published hash", "");
    std::string why;
    auto cat = ParseCatalog(resp.body, &why);
    if (!cat) return done("bad catalog " + url + ": " + why, "");
    CatalogRecord rec{url, Sha256Hex(resp.body), std::move(*cat)};
    std::string catId = rec.catalog.id;
    // A catalog replaces the loaded one with the same id, even from another URL, and keeps its
    // position, which decides precedence in Resolve. Pointers into the old record become stale
    // here.
    auto it = std::find_if(catalogs_.begin(), catalogs_.end(), [&](auto& c) { return c.catalog.id == catId; });
    if (it != catalogs_.end())
      *it = std::move(rec);
    else
      catalogs_.push_back(std::move(rec));
    done("", catId);
  });
  requests_.insert(*id);
}

Handle<std::string> ContentSystem::LoadCatalog(const std::string& url, std::string expectedSha256) {
  auto s = NewOp<std::string>();
  FetchCatalog(
      url,
      [this, s](std::string err, std::string id) {
        if (err.empty())
          Complete<std::string>(s, id, "");
        else
          Complete<std::string>(s, std::nullopt, err);
      },
      std::move(expectedSha256));
  return Handle<std::string>(s);
}

Handle<std::vector<std::string>> ContentSystem::CheckForCatalogUpdates() {
  using V = std::vector<std::string>;
  auto s = NewOp<V>();
  if (catalogs_.empty()) {
    CompleteLater<V>(s, V{}, "");
    return Handle<V>(s);
  }
  struct Gather {
    size_t left;
    V changed;
    std::string error;
  };
  // The count is complete before the first request goes out; the last response, whatever its
  // outcome, completes the operation.
  auto g = std::make_shared<Gather>(Gather{catalogs_.size(), {}, {}});
  auto alive = alive_;
  for (auto& c : catalogs_) {
    net::HttpRequest r;
    r.url = HashUrl(c.url);
    r.timeoutSeconds = options_.catalogTimeoutSeconds;
    r.maxBodyBytes = 4096;
    std::string id = c.catalog.id, known = c.hash;
    auto rid = std::make_shared<net::RequestId>(0);
    *rid = http_.Send(std::move(r), [this, alive, s, g, id, known, rid](net::HttpResponse resp) {
      if (!*alive) return;
      requests_.erase(*rid);
      if (!resp.ok()) {
        // One failed check does not stop the others, but the operation ends as failed with the
        // first error, and the ids found changed are still passed as its result.
        if (g->error.empty()) g->error = "cannot check catalog " + id + ": " + resp.errorText;
      } else if (Trim(resp.body) != known) {
        g->changed.push_back(id);
      }
      if (--g->left == 0) Complete<V>(s, g->changed, g->error);
    });
    requests_.insert(*rid);
  }
  return Handle<V>(s);
}

Handle<std::vector<std::string>> ContentSystem::UpdateCatalogs(std::vector<std::string> ids) {
  using V = std::vector<std::string>;
  auto s = NewOp<V>();
  std::vector<std::pair<std::string, std::string>> targets;  // id, url
  for (auto& c : catalogs_)
    if (ids.empty() || std::find(ids.begin(), ids.end(), c.catalog.id) != ids.end())
      targets.emplace_back(c.catalog.id, c.url);
  for (auto& id : ids)
    if (std::none_of(targets.begin(), targets.end(), [&](auto& t) { return t.first == id; })) {
      CompleteLater<V>(s, V{}, "no loaded catalog " + id);
      return Handle<V>(s);
    }
  if (targets.empty()) {
    CompleteLater<V>(s, V{}, "");
    return Handle<V>(s);
  }
  struct Gather {
    size_t left;
    V updated;
    std::string error;
  };
  auto g = std::make_shared<Gather>(Gather{targets.size(), {}, {}});
  for (auto& [id, url] : targets) {
    // FetchCatalog overwrites the record, so the old hash is copied now for comparison.
    std::string before;
    for (auto& c : catalogs_)
      if (c.catalog.id == id) before = c.hash;
    FetchCatalog(url, [this, s, g, before, explicitIds = !ids.empty()](std::string err, std::string newId) {
      if (!err.empty()) {
        if (g->error.empty()) g->error = err;
      } else {
        bool changed = false;
        for (auto& c : catalogs_)
          if (c.catalog.id == newId) changed = c.hash != before;
        // Catalogs asked for by id are reported even if unchanged; with an empty list only those
        // whose hash differs are.
        if (changed || explicitIds) g->updated.push_back(newId);
      }
      if (--g->left == 0) Complete<V>(s, g->updated, g->error);
    });
  }
  return Handle<V>(s);
}

std::vector<std::string> ContentSystem::CatalogIds() const {
  std::vector<std::string> out;
  for (auto& c : catalogs_) out.push_back(c.catalog.id);
  return out;
}

// ---------------------------------------------------------------- keys

std::optional<ContentSystem::Resolved> ContentSystem::Resolve(const std::string& key, std::string* error) const {
  // Catalogs are searched from the last added, and within one a key entry goes before a bundle
  // name. The first match settles the key, so a bundle name in a later catalog hides a key entry
  // in an earlier one. The result points into catalogs_ and must not be kept across a catalog
  // load.
  for (auto it = catalogs_.rbegin(); it != catalogs_.rend(); ++it) {
    const Catalog& cat = it->catalog;
    Resolved r;
    r.catalog = &*it;
    if (auto k = cat.keys.find(key); k != cat.keys.end()) {
      r.entry = &k->second;
      r.bundleName = k->second.bundle;
    } else if (cat.FindBundle(key)) {
      r.bundleName = key;
    } else {
      continue;
    }
    for (const CatalogBundle* b : cat.Closure(r.bundleName)) {
      r.needs.push_back({b->name, b->sha256, net::ResolveUrl(it->url, b->file), b->size});
      if (b->name == r.bundleName) r.bundleSha = b->sha256;
    }
    return r;
  }
  if (error) *error = "unknown key: " + key;
  return std::nullopt;
}

bool ContentSystem::IsKnownKey(const std::string& key) const { return Resolve(key, nullptr).has_value(); }

// Folders are named by content, so catalogs listing the same hash share one copy and a changed
// bundle gets a new folder.
std::string ContentSystem::BundleFolder(const std::string& sha) const {
  return files::Join(files::Join(options_.cacheDir, "bundles"), sha);
}

// The folder's existence is the whole test, which works because StartInstall puts a bundle there
// only after it is verified and fully unpacked.
bool ContentSystem::IsCached(const std::string& sha) const {
  return IsSha256Hex(sha) && files::IsDirectory(BundleFolder(sha));
}

size_t ContentSystem::BundlesInUse() const { return refs_.size(); }

std::vector<ResourceLocation> ContentSystem::Locate(const std::string& key) const {
  auto r = Resolve(key, nullptr);
  if (!r) return {};
  ResourceLocation loc;
  loc.primaryKey = key;
  if (r->entry) {
    loc.internalId = r->entry->path;
    loc.providerId = r->entry->type == EntryType::Document ? "document" : "asset";
  } else {
    loc.providerId = "bundle";
  }
  // For a bundle key the bundle appears both as the location and among its own dependencies, as
  // needs includes it.
  for (auto& n : r->needs) {
    if (!r->entry && n.name == r->bundleName) loc.internalId = n.url;
    ResourceLocation dep;
    dep.primaryKey = n.name;
    dep.internalId = n.url;
    dep.providerId = "bundle";
    loc.dependencies.push_back(std::move(dep));
  }
  return {loc};
}

Handle<std::vector<ResourceLocation>> ContentSystem::LoadResourceLocations(const std::string& key) {
  using V = std::vector<ResourceLocation>;
  auto s = NewOp<V>();
  CompleteLater<V>(s, Locate(key), "");
  return Handle<V>(s);
}

// Adds up bundles not yet cached, each hash once. Two keys with own bundles of 5 and 7 bytes that
// share one of 10 give 22, not 32. A bundle still downloading counts in full.
Handle<int64_t> ContentSystem::GetDownloadSize(std::vector<std::string> keys) {
  auto s = NewOp<int64_t>();
  std::set<std::string> counted;
  int64_t total = 0;
  for (auto& k : keys) {
    if (std::any_of(catalogs_.begin(), catalogs_.end(), [&](auto& c) { return c.catalog.id == k; })) continue;
    std::string err;
    auto r = Resolve(k, &err);
    if (!r) {
      CompleteLater<int64_t>(s, int64_t{0}, err);
      return Handle<int64_t>(s);
    }
    for (auto& n : r->needs)
      if (counted.insert(n.sha256).second && !IsCached(n.sha256)) total += n.size;
  }
  CompleteLater<int64_t>(s, total, "");
  return Handle<int64_t>(s);
}

// ---------------------------------------------------------------- downloads

void ContentSystem::Hold(detail::OpState& op, const std::vector<Need>& needs) {
  // Repeats are counted and recorded alike: two keys sharing a bundle add 2 to its count and two
  // entries to bundleRefs, so ReleaseOp takes back exactly what was added.
  for (auto& n : needs) {
    ++refs_[n.sha256];
    op.bundleRefs.push_back(n.sha256);
  }
}

void ContentSystem::DropPrepared(const std::string& sha) {
  for (auto it = prepared_.begin(); it != prepared_.end();)
    it = it->first.first == sha ? prepared_.erase(it) : std::next(it);
}

// Gives back the operation's holds; a second call does nothing. The last hold on a bundle also
// drops its prepared documents, but the files stay cached. A running download is not cancelled, as
// others may be waiting for it.
void ContentSystem::ReleaseOp(detail::OpState& op) {
  if (op.released) return;
  op.released = true;
  for (auto& sha : op.bundleRefs) {
    auto it = refs_.find(sha);
    if (it == refs_.end()) continue;
    if (--it->second <= 0) {
      refs_.erase(it);
      DropPrepared(sha);
    }
  }
  op.bundleRefs.clear();
  // Emptied before the call, so it runs once and lets go of what it captured.
  if (op.onRelease) std::exchange(op.onRelease, nullptr)();
  if (!op.done && op.abandon) op.abandon();
}

void ContentSystem::Ensure(const std::vector<Need>& needs, const std::shared_ptr<detail::OpState>& op,
                           std::function<void(std::string)> done) {
  // Calls done once, with the first error or an empty string. Even when nothing is missing it is
  // posted rather than called, so the caller has returned its handle first.
  std::vector<Need> missing;
  std::set<std::string> seen;
  for (auto& n : needs)
    if (seen.insert(n.sha256).second && !IsCached(n.sha256)) missing.push_back(n);
  for (auto& n : missing) op->bytesTotal += n.size;
  auto alive = alive_;
  if (missing.empty()) {
    queue_.Post([alive, done = std::move(done)] {
      if (*alive) done("");
    });
    return;
  }
  struct Gather {
    size_t left;
    std::string error;
    std::function<void(std::string)> done;
  };
  auto g = std::make_shared<Gather>(Gather{missing.size(), {}, std::move(done)});
  for (auto& n : missing) {
    auto in = StartInstall(n);
    // Joining a download at 300 of 1000 bytes credits those 300 at once; watchers then get only
    // the later deltas, so the sum still reaches 1000.
    op->bytesDone += in->received;
    in->watchers.push_back(op);
    in->waiters.push_back([g](const std::string& err) {
      if (!err.empty() && g->error.empty()) g->error = err;
      if (--g->left == 0) g->done(g->error);
    });
  }
}

std::shared_ptr<ContentSystem::Install> ContentSystem::StartInstall(const Need& n) {
  // A second request for a hash joins the running install, whatever URL it names.
  if (auto it = installs_.find(n.sha256); it != installs_.end()) return it->second;
  auto in = std::make_shared<Install>();
  in->need = n;
  installs_[n.sha256] = in;

  std::string tmpBase = files::Join(files::Join(options_.cacheDir, "tmp"), n.sha256 + "-" + std::to_string(++nextTemp_));
  std::string tmpZip = tmpBase + ".zip";
  std::string tmpDir = tmpBase + ".dir";
  std::string finalDir = BundleFolder(n.sha256);

  net::HttpRequest r;
  r.url = n.url;
  r.downloadToFile = tmpZip;
  r.maxBodyBytes = n.size;  // more than the catalog says is already wrong
  r.timeoutSeconds = options_.bundleTimeoutSeconds;
  auto alive = alive_;
  r.onProgress = [this, alive, in](const net::HttpProgress& p) {
    if (!*alive) return;
    int64_t delta = p.downloaded - in->received;
    if (delta <= 0) return;
    in->received = p.downloaded;
    for (auto& w : in->watchers)
      if (auto op = w.lock()) op->bytesDone += delta;
  };
  auto rid = std::make_shared<net::RequestId>(0);
  *rid = http_.Send(std::move(r), [this, alive, in, rid, tmpZip, tmpDir, finalDir](net::HttpResponse resp) {
    if (!*alive) {
      std::remove(tmpZip.c_str());
      return;
    }
    requests_.erase(*rid);
    const Need& n = in->need;
    if (!resp.ok()) {
      FinishInstall(in, "cannot download bundle " + n.name + ": " + resp.errorText);
      return;
    }
    if (resp.bodyBytes != n.size) {
      std::remove(tmpZip.c_str());
      FinishInstall(in, "bundle " + n.name + " has " + std::to_string(resp.bodyBytes) + " bytes, the catalog says " +
                            std::to_string(n.size));
      return;
    }
    // Hashing and unpacking are file work: off the main thread.
    MainQueue* q = &queue_;
    workers_.Submit([this, alive, in, q, tmpZip, tmpDir, finalDir, name = n.name, sha = n.sha256] {
      std::string err;
      if (Sha256File(tmpZip) != sha) {
        err = "bundle " + name + " failed verification: its SHA-256 does not match the catalog";
      } else if (!ExtractBundle(tmpZip, tmpDir, &err)) {
        err = "bundle " + name + " cannot be unpacked: " + err;
      } else {
        std::error_code ec;
        // The rename makes the complete folder appear in one step, so IsCached cannot see a
        // half-unpacked one. If it fails but the folder exists, that one stands for the same hash
        // and serves as well; the leftover copy is then removed.
        fs::rename(tmpDir, finalDir, ec);
        if (ec && !fs::is_directory(finalDir)) err = "cannot move bundle " + name + " into the cache: " + ec.message();
        fs::remove_all(tmpDir, ec);
      }
      std::remove(tmpZip.c_str());
      q->Post([this, alive, in, err] {
        if (*alive) FinishInstall(in, err);
      });
    });
  });
  requests_.insert(*rid);
  return in;
}

void ContentSystem::FinishInstall(const std::shared_ptr<Install>& in, const std::string& error) {
  // Removed before the waiters run, so one that asks for the same bundle again after a failure
  // starts a new download instead of joining the finished one.
  installs_.erase(in->need.sha256);
  if (!error.empty()) Log::Warning(error);
  auto waiters = std::move(in->waiters);
  for (auto& w : waiters) w(error);
}

Handle<bool> ContentSystem::DownloadDependencies(std::vector<std::string> keys, bool autoRelease) {
  auto s = NewOp<bool>();
  std::vector<Need> needs;
  for (auto& k : keys) {
    std::string err;
    auto r = Resolve(k, &err);
    if (!r) {
      CompleteLater<bool>(s, false, err);
      return Handle<bool>(s);
    }
    needs.insert(needs.end(), r->needs.begin(), r->needs.end());
  }
  // Held before the download starts, so ClearDependencyCache leaves these bundles alone. All keys
  // were resolved first, so an unknown one fails with nothing held.
  Hold(*s, needs);
  Ensure(needs, s, [this, s, autoRelease](std::string err) {
    Complete<bool>(s, err.empty(), err);
    if (autoRelease) ReleaseOp(*s);
  });
  return Handle<bool>(s);
}

Handle<bool> ContentSystem::ClearDependencyCache(const std::string& key) {
  auto s = NewOp<bool>();
  std::string err;
  auto r = Resolve(key, &err);
  if (!r) {
    CompleteLater<bool>(s, false, err);
    return Handle<bool>(s);
  }
  bool all = true;
  std::vector<std::string> trash;
  for (auto& n : r->needs) {
    // Bundles held or downloading are kept and turn the result to false, though the operation
    // itself succeeds. One that was not cached counts as cleared.
    if (refs_.count(n.sha256) || installs_.count(n.sha256)) {
      all = false;
      continue;
    }
    if (!IsCached(n.sha256)) continue;
    // Renaming is instant, so the bundle reads as absent at once; the tree goes on a worker.
    std::string t = files::Join(files::Join(options_.cacheDir, "tmp"), "trash-" + std::to_string(++nextTemp_));
    std::error_code ec;
    fs::rename(BundleFolder(n.sha256), t, ec);
    if (ec) {
      all = false;
      continue;
    }
    DropPrepared(n.sha256);
    trash.push_back(t);
  }
  if (!trash.empty()) workers_.Submit([trash] {
    for (auto& t : trash) files::Delete(t);
  });
  CompleteLater<bool>(s, all, "");
  return Handle<bool>(s);
}

// ---------------------------------------------------------------- assets and documents

Handle<LoadedAsset> ContentSystem::LoadAsset(const std::string& key) {
  auto s = NewOp<LoadedAsset>();
  std::string err;
  auto r = Resolve(key, &err);
  if (r && !r->entry) err = "key names a bundle, not an asset: " + key;
  if (!err.empty()) {
    CompleteLater<LoadedAsset>(s, std::nullopt, err);
    return Handle<LoadedAsset>(s);
  }
  Hold(*s, r->needs);
  // Copied because r points into catalogs_, which may change while bundles download. The hold
  // taken above lasts until release, also after the load completes.
  CatalogEntry entry = *r->entry;
  std::string folder = BundleFolder(r->bundleSha);
  auto alive = alive_;
  Ensure(r->needs, s, [this, alive, s, key, entry, folder](std::string err) {
    if (!err.empty()) return Complete<LoadedAsset>(s, std::nullopt, err);
    MainQueue* q = &queue_;
    workers_.Submit([this, alive, q, s, key, entry, folder] {
      LoadedAsset a;
      a.key = key;
      a.type = entry.type;
      std::string error;
      auto path = files::SafeJoin(folder, entry.path);
      auto& db = AssetDatabase::Instance();
      if (!path) {
        error = "asset path leaves its bundle: " + entry.path;
      } else if (!files::Exists(*path)) {
        error = "asset missing from its bundle: " + key + " (" + entry.path + ")";
      } else if (!entry.assetType.empty() && db.HasLoader(entry.assetType)) {
        // The asset database is used when the entry names a type it has a loader for; otherwise
        // the file is returned as raw bytes.
        a.filePath = *path;
        AssetSource src;
        // The folder is named by the hash, so its first 16 characters give the same key a
        // different id once the bundle's content changes.
        src.id = key + "#" + files::FileName(folder).substr(0, 16);
        src.type = entry.assetType;
        src.file = *path;
        a.asset = db.Load(src, &error);
        if (!a.asset && error.empty()) error = "asset database could not load " + key;
      } else if (auto bytes = files::ReadText(*path)) {
        a.filePath = *path;
        a.bytes = std::move(*bytes);
      } else {
        error = "cannot read " + entry.path;
      }
      q->Post([this, alive, s, a = std::move(a), error]() mutable {
        if (!*alive) return;
        if (error.empty())
          Complete<LoadedAsset>(s, std::move(a), "");
        else
          Complete<LoadedAsset>(s, std::nullopt, error);
      });
    });
  });
  return Handle<LoadedAsset>(s);
}

Handle<Ref<Object>> ContentSystem::Instantiate(const std::string& key, Transform* parent) {
  using R = Ref<Object>;
  auto s = NewOp<R>();
  std::string err;
  auto r = Resolve(key, &err);
  if (r && (!r->entry || r->entry->type != EntryType::Document)) err = "key does not name a document: " + key;
  if (err.empty() && !loader_) err = "no document loader to instantiate " + key;
  if (!err.empty()) {
    CompleteLater<R>(s, std::nullopt, err);
    return Handle<R>(s);
  }
  Hold(*s, r->needs);
  CatalogEntry entry = *r->entry;
  std::string sha = r->bundleSha;
  std::string folder = BundleFolder(sha);
  // hadParent tells a call without a parent from one whose parent was destroyed during the load;
  // the second must fail instead of creating an object without a parent.
  Ref<Object> parentRef = parent ? Ref<Object>(&parent->gameObject()) : Ref<Object>();
  bool hadParent = parent != nullptr;
  auto alive = alive_;
  auto loader = loader_;

  // Runs on the main thread once the document is prepared.
  auto place = [this, s, key, parentRef, hadParent, loader](std::shared_ptr<const PreparedDocument> doc) {
    // After a release nobody would own the object, so none is created.
    if (s->released) return Complete<R>(s, std::nullopt, "operation released before it completed");
    if (hadParent && !parentRef) return Complete<R>(s, std::nullopt, "parent destroyed before " + key + " arrived");
    std::string error;
    Object* o = nullptr;
    try {
      o = loader->Instantiate(*doc, hadParent ? &parentRef->transform() : nullptr, &error);
    } catch (const std::exception& e) {
      error = e.what();
    }
    if (!o) return Complete<R>(s, std::nullopt, "cannot instantiate " + key + ": " + (error.empty() ? "no object" : error));
    Ref<Object> inst(o);
    instances_[o] = s;
    // Releasing the operation destroys the instance. The raw pointer serves only as the map key,
    // since the object may already be gone by then; inst tells whether it is. The function does
    // not capture s, which owns it and would then keep itself alive.
    s->onRelease = [this, inst, o] {
      instances_.erase(o);
      if (inst) inst->engine().Destroy(inst.get());
    };
    Complete<R>(s, inst, "");
  };

  Ensure(r->needs, s, [this, alive, s, key, entry, sha, folder, loader, place](std::string err) {
    if (!err.empty()) return Complete<R>(s, std::nullopt, err);
    // Documents are cached by bundle hash and path, so repeated instances skip the read and
    // Prepare.
    if (auto it = prepared_.find({sha, entry.path}); it != prepared_.end()) return place(it->second);
    MainQueue* q = &queue_;
    workers_.Submit([this, alive, q, s, key, entry, sha, folder, loader, place] {
      std::string error;
      std::shared_ptr<const PreparedDocument> doc;
      auto path = files::SafeJoin(folder, entry.path);
      auto text = path ? files::ReadText(*path) : std::nullopt;
      if (!text) {
        error = "document missing from its bundle: " + key;
      } else {
        try {
          doc = loader->Prepare({key, folder, entry.path, std::move(*text)}, &error);
        } catch (const std::exception& e) {
          error = e.what();
        }
        if (!doc && error.empty()) error = "document could not be read";
      }
      q->Post([this, alive, s, key, entry, sha, doc, error, place] {
        if (!*alive) return;
        if (!doc) return Complete<R>(s, std::nullopt, "cannot load " + key + ": " + error);
        // If the last hold went while Prepare ran, DropPrepared has already passed and an entry
        // added now would outlive the bundle's use.
        if (refs_.count(sha)) prepared_[{sha, entry.path}] = doc;
        place(doc);
      });
    });
  });
  return Handle<R>(s);
}

// Returns false for an object not created here or one whose operation state is gone. The map holds
// only weak references, so an entry alone does not keep an operation alive. ReleaseOp then
// destroys the object through onRelease, whose own erase finds nothing.
bool ContentSystem::ReleaseInstance(Object* instance) {
  auto it = instances_.find(instance);
  if (it == instances_.end()) return false;
  auto op = it->second.lock();
  instances_.erase(it);
  if (!op) return false;
  ReleaseOp(*op);
  return true;
}

}  // namespace zv::content
