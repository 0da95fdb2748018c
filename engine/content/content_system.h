#pragma once
// The content system: catalogs loaded from URLs, bundles downloaded into a cache keyed by their
// SHA-256, and documents and assets named by key inside them.
//
// Every operation answers with a handle at once and completes later on the main thread (through
// the main-thread queue, never inside the call that started it). Handles report status, done,
// percent and error text, and hold the bundles they use until released.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/assets/asset.h"
#include "engine/content/catalog.h"
#include "engine/core/event.h"
#include "engine/core/ref.h"
#include "engine/net/http_client.h"
#include "engine/net/promise.h"

namespace zv {
class MainQueue;
class WorkerPool;
class Object;
class Transform;
}  // namespace zv

namespace zv::content {

enum class OpStatus { None, Succeeded, Failed };

// Where a key lives: the entry itself, with the bundles it needs as dependencies.
struct ResourceLocation {
  std::string primaryKey;
  std::string internalId;  // path inside the bundle, or the bundle's URL
  std::string providerId;  // "document", "asset" or "bundle"
  std::vector<ResourceLocation> dependencies;
};

struct LoadedAsset {
  std::string key;
  EntryType type = EntryType::Asset;
  std::string filePath;  // the unpacked file in the cache
  // Loaded through the asset database when the entry has an asset type the database knows
  // (id "<key>#<first 16 hex of the bundle's sha256>", so a new version is a new asset);
  // otherwise empty and `bytes` holds the file.
  AssetHandle<Asset> asset;
  std::string bytes;
};


// A document made ready for instantiation (parsed, references resolved); kept while its bundle
// is in use, so instantiating the same key again skips the parse.
class PreparedDocument {
 public:
  virtual ~PreparedDocument() = default;
};

struct DocumentSource {
  std::string key;
  std::string bundleFolder;  // unpacked bundle, for the document's asset files
  std::string path;          // inside the bundle
  std::string text;
};

// Bridge to the document layer, which knows how to turn text into objects.
class DocumentLoader {
 public:
  virtual ~DocumentLoader() = default;
  // Runs on a worker thread.
  virtual std::shared_ptr<const PreparedDocument> Prepare(const DocumentSource& src, std::string* error) = 0;
  // Runs on the main thread. Local placement under parent (or a root when parent is null).
  virtual Object* Instantiate(const PreparedDocument& doc, Transform* parent, std::string* error) = 0;
};

namespace detail {
struct OpState {
  uint64_t id = 0;
  OpStatus status = OpStatus::None;
  bool done = false;
  bool released = false;
  int64_t bytesTotal = 0;
  int64_t bytesDone = 0;
  std::string error;
  std::vector<std::string> bundleRefs;  // sha256 of the bundles held
  MainQueue* queue = nullptr;
  std::function<void()> onRelease;  // e.g. destroys the instance
  std::function<void()> abandon;    // settles the promise when released before completion
};
}  // namespace detail

template <class T>
class Handle {
 public:
  using Callback = std::function<void(const Handle<T>&)>;
  struct State : detail::OpState {
    std::optional<T> result;
    std::vector<std::pair<ListenerId, Callback>> listeners;
    ListenerId nextListener = 0;
    net::Promise<T> promise;
  };

  Handle() = default;
  explicit Handle(std::shared_ptr<State> s) : s_(std::move(s)) {}

  bool IsValid() const { return s_ && !s_->released; }
  bool IsDone() const { return s_ && s_->done; }
  OpStatus Status() const { return s_ ? s_->status : OpStatus::None; }
  // 0 to 1; 1 only once done.
  float PercentComplete() const {
    if (!s_) return 0;
    if (s_->done) return 1;
    if (s_->bytesTotal <= 0) return 0;
    double p = static_cast<double>(s_->bytesDone) / static_cast<double>(s_->bytesTotal);
    return static_cast<float>(p < 0.99 ? p : 0.99);
  }
  int64_t TotalBytes() const { return s_ ? s_->bytesTotal : 0; }
  int64_t DownloadedBytes() const { return s_ ? s_->bytesDone : 0; }
  const std::string& ErrorText() const {
    static const std::string none;
    return s_ ? s_->error : none;
  }
  bool HasResult() const { return s_ && s_->result.has_value(); }
  // The result, or an empty T when there is none (failed, or not done yet).
  const T& Result() const {
    static const T none{};
    return HasResult() ? *s_->result : none;
  }

  // Runs once, on the main thread, when the operation completes; added to a finished operation
  // it runs in the next drain of the main-thread queue.
  ListenerId AddCompleted(Callback fn) {
    if (!s_) return 0;
    ListenerId id = ++s_->nextListener;
    s_->listeners.emplace_back(id, std::move(fn));
    if (s_->done && s_->queue) {
      auto s = s_;
      s_->queue->Post([s, id] { Fire(s, id); });
    }
    return id;
  }
  void RemoveCompleted(ListenerId id) {
    if (!s_) return;
    std::erase_if(s_->listeners, [id](auto& l) { return l.first == id; });
  }
  // Resolves with the result, or rejects with the error text; awaitable from routines.
  net::Promise<T> Settled() const { return s_ ? s_->promise : net::Promise<T>::Rejected("invalid handle"); }

  uint64_t id() const { return s_ ? s_->id : 0; }
  const std::shared_ptr<State>& state() const { return s_; }
  friend bool operator==(const Handle& a, const Handle& b) { return a.s_ == b.s_; }

  // Completion dispatch: every listener present now (0) or just one.
  static void Fire(const std::shared_ptr<State>& s, ListenerId only = 0) {
    auto snapshot = s->listeners;
    Handle h(s);
    for (auto& [id, fn] : snapshot) {
      if (only && id != only) continue;
      bool present = std::any_of(s->listeners.begin(), s->listeners.end(), [id = id](auto& l) { return l.first == id; });
      if (!present || s->released) continue;
      std::erase_if(s->listeners, [id = id](auto& l) { return l.first == id; });
      fn(h);
    }
  }

 private:
  std::shared_ptr<State> s_;
};

// A key held by a document or component field, and the load that runs for it.
struct AssetReference {
  std::string key;
  Handle<LoadedAsset> operation;  // set by ContentSystem::LoadAsset(ref)
};

struct ContentOptions {
  std::string cacheDir;  // in the app's persistent folder
  double catalogTimeoutSeconds = 30;
  double bundleTimeoutSeconds = 0;  // 0: no limit; callers time out through their handles
};

class ContentSystem {
 public:
  ContentSystem(MainQueue& queue, WorkerPool& workers, net::HttpClient& http, ContentOptions options);
  ~ContentSystem();
  ContentSystem(const ContentSystem&) = delete;
  ContentSystem& operator=(const ContentSystem&) = delete;

  void SetDocumentLoader(std::shared_ptr<DocumentLoader> loader) { loader_ = std::move(loader); }

  // Loads (or reloads) a catalog; the result is its id. With an expected SHA-256 (hex), a catalog
  // whose text hashes otherwise is refused.
  Handle<std::string> LoadCatalog(const std::string& url, std::string expectedSha256 = "");
  // Ids of loaded catalogs whose published hash ("<catalog>.hash" beside it) changed.
  Handle<std::vector<std::string>> CheckForCatalogUpdates();
  // Reloads those catalogs (all that changed when ids is empty); the result is the updated ids.
  Handle<std::vector<std::string>> UpdateCatalogs(std::vector<std::string> ids = {});

  // Bytes still to download for the keys: 0 when every bundle they need is cached and verified.
  // A catalog id counts as 0.
  Handle<int64_t> GetDownloadSize(std::vector<std::string> keys);
  // Downloads, verifies and unpacks every bundle the keys need. Without autoRelease the handle
  // keeps the bundles in use until Release.
  Handle<bool> DownloadDependencies(std::vector<std::string> keys, bool autoRelease);
  Handle<LoadedAsset> LoadAsset(const std::string& key);
  Handle<LoadedAsset> LoadAsset(AssetReference& ref) { return ref.operation = LoadAsset(ref.key); }
  // True when the reference's key names something in a loaded catalog.
  bool IsValidReference(const AssetReference& ref) const { return !ref.key.empty() && IsKnownKey(ref.key); }
  // Instantiates the document of the key under parent (local placement). Releasing the handle
  // destroys the instance.
  Handle<Ref<Object>> Instantiate(const std::string& key, Transform* parent);
  // Destroys an instance made by Instantiate and releases its handle; false for other objects.
  bool ReleaseInstance(Object* instance);
  Handle<std::vector<ResourceLocation>> LoadResourceLocations(const std::string& key);
  // The same answer at once, for callers that must not wait.
  std::vector<ResourceLocation> Locate(const std::string& key) const;
  // Deletes the cached bundles of the key that no handle uses; true when all of them went.
  Handle<bool> ClearDependencyCache(const std::string& key);

  template <class T>
  void Release(Handle<T>& h) {
    if (h.state()) ReleaseOp(*h.state());
  }

  bool IsKnownKey(const std::string& key) const;
  bool IsCached(const std::string& sha256) const;
  std::vector<std::string> CatalogIds() const;
  std::string BundleFolder(const std::string& sha256) const;
  const ContentOptions& options() const { return options_; }
  // Bundles with at least one holder, by sha256.
  size_t BundlesInUse() const;
  size_t PreparedDocumentCount() const { return prepared_.size(); }

 private:
  struct CatalogRecord {
    std::string url;
    std::string hash;
    Catalog catalog;
  };
  // A bundle an operation needs, copied out of its catalog (catalogs may be reloaded meanwhile).
  struct Need {
    std::string name, sha256, url;
    int64_t size = 0;
  };
  struct Resolved {
    const CatalogRecord* catalog = nullptr;
    const CatalogEntry* entry = nullptr;  // null when the key names a whole bundle
    std::vector<Need> needs;
    std::string bundleName;
    std::string bundleSha;
  };
  struct Install;

  template <class T>
  std::shared_ptr<typename Handle<T>::State> NewOp();
  template <class T>
  void Complete(const std::shared_ptr<typename Handle<T>::State>& s, std::optional<T> result, std::string error);
  template <class T>
  void CompleteLater(const std::shared_ptr<typename Handle<T>::State>& s, std::optional<T> result, std::string error);

  std::optional<Resolved> Resolve(const std::string& key, std::string* error) const;
  // Downloads what is missing; calls done(error) on the main thread ("" on success).
  void Ensure(const std::vector<Need>& needs, const std::shared_ptr<detail::OpState>& op,
              std::function<void(std::string)> done);
  std::shared_ptr<Install> StartInstall(const Need& n);
  void FinishInstall(const std::shared_ptr<Install>& in, const std::string& error);
  void Hold(detail::OpState& op, const std::vector<Need>& needs);
  void DropPrepared(const std::string& sha256);
  void ReleaseOp(detail::OpState& op);
  void FetchCatalog(const std::string& url, std::function<void(std::string error, std::string id)> done,
                    std::string expectedSha256 = "");

  MainQueue& queue_;
  WorkerPool& workers_;
  net::HttpClient& http_;
  ContentOptions options_;
  std::shared_ptr<DocumentLoader> loader_;
  std::shared_ptr<bool> alive_;
  std::vector<CatalogRecord> catalogs_;  // in load order; later ones win for a key
  std::map<std::string, int> refs_;      // sha256 -> holders
  std::map<std::string, std::shared_ptr<Install>> installs_;  // downloads in flight by sha256
  std::map<std::pair<std::string, std::string>, std::shared_ptr<const PreparedDocument>> prepared_;
  std::map<const Object*, std::weak_ptr<detail::OpState>> instances_;
  std::set<net::RequestId> requests_;
  uint64_t nextOp_ = 0;
  uint64_t nextTemp_ = 0;
};

}  // namespace zv::content
