/*
 * Loads pictures from web addresses or local paths and shows them as sprites on an Image. A web
 * load tries the memory cache, then a file on disk named by a hash of the address, then the HTTP
 * service, whose decoded result is stored in both caches. Each load starts with Cancel, which
 * raises generation_; the asynchronous callbacks carry the number they started with and leave the
 * view alone once it has changed. Local paths use neither cache, and SetLocalOrWebImage checks
 * them against the app's folders before LoadLocalFile runs.
 */
#include "runtime/shell/web_image_view.h"

#include <cstdio>
#include <filesystem>
#include <list>
#include <unordered_map>

#include "engine/core/files.h"
#include "engine/net/net_service.h"
#include "engine/render/texture_io.h"
#include "runtime/activities_manager.h"
#include "runtime/util/helpers.h"

namespace Activities::Core {

namespace {

// A few dozen decoded pictures: cards and splashes of the modules on show.
class MemoryCache {
 public:
  zv::TexturePtr Get(const std::string& url) {
    auto it = map_.find(url);
    if (it == map_.end()) return nullptr;
    // A hit becomes the most recently used entry. splice relinks the node without invalidating the
    // iterator kept in map_, so the map needs no update.
    order_.splice(order_.begin(), order_, it->second.second);
    return it->second.first;
  }
  void Put(const std::string& url, zv::TexturePtr t) {
    // Two views can miss on the same address and both decode it; the second Put swaps the texture
    // and leaves the order alone, so order_ holds no duplicate address.
    if (auto it = map_.find(url); it != map_.end()) {
      it->second.first = std::move(t);
      return;
    }
    order_.push_front(url);
    map_[url] = {std::move(t), order_.begin()};
    // With 32 addresses stored, a 33rd goes to the front and the one at the back leaves. The map
    // entry goes first because its key is read from the list node that pop_back destroys.
    while (map_.size() > kMax) {
      map_.erase(order_.back());
      order_.pop_back();
    }
  }
  void Clear() {
    map_.clear();
    order_.clear();
  }

 private:
  static constexpr size_t kMax = 32;
  std::list<std::string> order_;
  std::unordered_map<std::string, std::pair<zv::TexturePtr, std::list<std::string>::iterator>> map_;
};
MemoryCache& Cache() {
  static MemoryCache c;
  return c;
}

bool StartsWith(const std::string& s, std::string_view p) { return s.size() >= p.size() && s.compare(0, p.size(), p) == 0; }

std::string Lower(std::string s) {
  // tolower is undefined for negative values, which a plain char above 127 may have, hence the
  // cast to unsigned char.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool IsWebScheme(const std::string& url) {
  std::string l = Lower(url.substr(0, 8));
  return StartsWith(l, "https://") || StartsWith(l, "http://");
}

// 32 << 20 is 33,554,432 bytes, given to each picture request as its body limit.
constexpr int64_t kMaxImageBytes = 32 << 20;

}  // namespace

bool WebImageView::IsAllowedWebUrl(const std::string& url) {
  std::string l = Lower(url.substr(0, 8));
  if (StartsWith(l, "https://")) return url.size() > 8;
  if (!StartsWith(l, "http://")) return false;
  zv::Engine* e = zv::Engine::Current();
  if (!e) return false;
  // CheckUrl answers with an error text, so an empty one means the client accepts this plain http
  // address. Without an engine there is nobody to ask and the address is refused.
  return e->Service<zv::net::NetService>().http().CheckUrl(url).empty();
}

void WebImageView::ClearMemoryCache() { Cache().Clear(); }

std::string WebImageView::DiskCachePath(const std::string& url) {
  zv::Engine* e = zv::Engine::Current();
  if (!e || e->config().persistentDir.empty()) return "";
  // FNV-1a: a stable name made of hex digits only, whatever the address holds.
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : url) h = (h ^ c) * 1099511628211ull;
  char name[40];
  // The name joins 16 hex digits and the address length in bytes, so a 25-byte address ends in
  // "_25.img". Two addresses share a file only if both hash and length agree.
  std::snprintf(name, sizeof name, "%016llx_%zu.img", static_cast<unsigned long long>(h), url.size());
  return zv::files::Join(zv::files::Join(e->config().persistentDir, "web_images"), name);
}

void WebImageView::Awake() {
  if (!image) image = zv::Ref<zv::ui::Image>(GetComponent<zv::ui::Image>());
  SetIndicator(false);
}

void WebImageView::OnDestroy() { Cancel(); }

void WebImageView::SetIndicator(bool on) {
  if (loadingIndicator) loadingIndicator->SetActive(on && showLoadingIndicator);
}

void WebImageView::Cancel() {
  // A decode in progress has no handle to cancel by, so raising the number is what makes its
  // callback stale. request_ covers only the HTTP part, and 0 means none is pending.
  ++generation_;
  if (request_ != 0) {
    if (zv::Engine* e = zv::Engine::Current()) e->Service<zv::net::NetService>().http().Cancel(request_);
    request_ = 0;
  }
  loading_ = false;
  SetIndicator(false);
}

void WebImageView::Apply(const zv::TexturePtr& t) {
  loading_ = false;
  SetIndicator(false);
  if (auto* img = image.get()) {
    img->preserveAspect = preserveAspect;
    img->SetSprite(Helpers::Texture2DToSprite(t));
  }
}

void WebImageView::Fail(const std::string& error) {
  loading_ = false;
  error_ = error;
  SetIndicator(false);
  zv::Log::Warning("WebImageView: " + error);
}

void WebImageView::SetImageURL(const std::string& url) {
  // Cancelling before the address check means that a refused address also stops the earlier load.
  // The picture already shown stays, since Fail does not touch the Image.
  Cancel();
  url_ = url;
  error_.clear();
  if (!IsAllowedWebUrl(url)) return Fail("refused address (https only): " + url);
  if (zv::TexturePtr t = Cache().Get(url)) return Apply(t);
  loading_ = true;
  SetIndicator(true);
  const uint64_t gen = generation_;
  // The callbacks can run after the view is gone, so they hold a Ref and test it instead of
  // capturing this.
  zv::Ref<WebImageView> self(this);
  zv::Engine& e = engine();
  auto decoded = [self, gen, url](zv::TexturePtr t, const std::string& err) {
    WebImageView* v = self.get();
    if (!v || v->generation_ != gen) return;
    if (!t) return v->Fail("can't decode " + url + ": " + err);
    t->SetWrapMode(zv::WrapMode::Clamp);
    Cache().Put(url, t);
    v->Apply(t);
  };
  const std::string disk = DiskCachePath(url);
  if (!disk.empty() && zv::files::Exists(disk)) {
    zv::LoadTextureFileAsync(e, disk, decoded);
    return;
  }
  zv::net::HttpRequest req;
  req.url = url;
  req.timeoutSeconds = 30;
  req.maxBodyBytes = kMaxImageBytes;
  request_ = e.Service<zv::net::NetService>().http().Send(
      std::move(req), [self, gen, url, disk, decoded](zv::net::HttpResponse r) {
        WebImageView* v = self.get();
        if (!v || v->generation_ != gen) return;
        // The request is finished, so a later Cancel must not pass its old handle to the client.
        v->request_ = 0;
        if (!r.ok()) return v->Fail("can't load " + url + ": " + r.errorText);
        std::vector<uint8_t> bytes(r.body.begin(), r.body.end());
        // The cache file is written only once the picture decodes.
        zv::Engine* eng = &v->engine();
        zv::LoadTextureBytesAsync(*eng, bytes, [decoded, disk, bytes, eng](zv::TexturePtr t, const std::string& err) {
          // The write runs on a worker and comes before decoded tests the generation, so a good
          // picture reaches the disk even if the view moved on during decoding.
          if (t && !disk.empty()) eng->workers().Submit([disk, bytes] { zv::files::WriteAtomic(disk, bytes); });
          decoded(std::move(t), err);
        });
      });
}

void WebImageView::LoadLocalFile(const std::string& path) {
  Cancel();
  url_ = path;
  const uint64_t gen = generation_;
  zv::Ref<WebImageView> self(this);
  zv::LoadTextureFileAsync(engine(), path, [self, gen, path](zv::TexturePtr t, const std::string&) {
    WebImageView* v = self.get();
    if (!v || v->generation_ != gen) return;
    if (!t) {
      zv::Log::Warning("WARNING, Can't Load texture: " + path);
      return;
    }
    t->SetWrapMode(zv::WrapMode::Clamp);
    v->Apply(t);
  });
}

bool IsAllowedLocalImagePath(const std::string& path) {
  namespace fs = std::filesystem;
  if (path.empty()) return false;
  std::error_code ec;
  // Resolving links and ".." first makes the comparison use the real location; the last parts of
  // the path need not exist.
  fs::path p = fs::weakly_canonical(fs::path(path), ec);
  if (ec) return false;
  std::vector<std::string> roots;
  if (zv::Engine* e = zv::Engine::Current()) {
    roots = {e->config().dataDir, e->config().persistentDir, e->config().tempDir};
  }
  roots.push_back(ActivitiesManager::OutputPath());
  roots.push_back(ActivitiesManager::OutputMomentPath());
  roots.push_back(ActivitiesManager::OutputPathForChild());
  for (const auto& r : roots) {
    if (r.empty()) continue;
    fs::path root = fs::weakly_canonical(fs::path(r), ec);
    if (ec) continue;
    // For root /data/app, /data/app/img/a.png gives img/a.png and passes, while /data/app2/a.png
    // gives ../app2/a.png and does not. Whole path parts are compared, so a shared name prefix is
    // not enough.
    auto rel = p.lexically_relative(root);
    if (!rel.empty() && *rel.begin() != ".." && !rel.is_absolute()) return true;
  }
  return false;
}

void SetLocalOrWebImage(WebImageView* view, const std::string& url) {
  if (!view) return;
  if (IsWebScheme(url)) {
    zv::Log::Info("Set Web Image: " + url);
    view->SetImageURL(url);
    return;
  }
  zv::Log::Info("Set Local Image: " + url);
  // The view stays: a later web address on the same card must still load. Its pending load
  // is dropped so it cannot overwrite the local picture.
  view->Cancel();
  if (!view->image) return;
  if (!IsAllowedLocalImagePath(url)) {
    zv::Log::Warning("WARNING, Can't Load texture: " + url + " (outside the app's folders)");
    return;
  }
  if (!zv::files::Exists(url)) {
    zv::Log::Warning("Texture does not exist: " + url);
    return;
  }
  view->LoadLocalFile(url);
}

}  // namespace Activities::Core
