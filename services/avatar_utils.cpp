/*
 * Works out where avatar files live from the activity that is running, and hands the reading,
 * writing and encoding to worker threads. A path getter returns "" when no folder is known, and
 * each operation turns that into its own empty result. Paths, JSON and pixels are gathered on the
 * calling thread, so a job works on captured copies. Nothing here orders two jobs against each
 * other: a caller that needs a load to see a save waits for the save's promise first.
 */
#include "services/avatar_utils.h"

#include <functional>
#include <memory>

#include "engine/core/engine.h"
#include "engine/core/files.h"
#include "engine/core/log.h"
#include "engine/render/image_codec.h"
#include "runtime/activities_manager.h"
#include "runtime/activity.h"
#include "services/safe_ids.h"

namespace Zorvet::Core::Api {

using Activities::Core::ActivitiesManager;
using zv::Log;
using zv::net::Promise;

namespace {

// Runs `job` on a worker and settles `out` with its result on the main thread; without an engine
// it runs at once.
template <class T>
Promise<T> OnWorker(std::function<T()> job) {
  // The returned promise and the copies captured below stand for the same pending result, so
  // settling a copy settles what the caller holds.
  Promise<T> out;
  zv::Engine* e = zv::Engine::Current();
  if (!e) {
    out.Resolve(job());
    return out;
  }
  // Taken on the calling thread; the queue has to outlive the job, which posts to it when done.
  zv::MainQueue* q = &e->mainQueue();
  e->workers().Submit([job = std::move(job), out, q]() mutable {
    // Behind a shared pointer, a large result such as JPEG bytes crosses to the main thread
    // without being copied, and is moved out once there.
    auto result = std::make_shared<T>(job());
    q->Post([out, result]() mutable { out.Resolve(std::move(*result)); });
  });
  return out;
}

}  // namespace

std::string AvatarUtils::GetSaveDirectoryForChild() { return ActivitiesManager::OutputPathForChild(); }

std::string AvatarUtils::GetAvatarCollectionSaveDirectory() {
  std::string c = GetSaveDirectoryForChild();
  // A missing folder must stay "": joined with the folder name it would become a non-empty path
  // that callers take as usable.
  return c.empty() ? std::string() : zv::files::Join(c, AvatarPath);
}

// Thumbnails go to the collection folder even inside a story player, where avatar.json goes to the
// module's folder instead.
std::string AvatarUtils::GetAvatarThumbnailPath(const std::string& avatarId) {
  if (!IsCanonicalGuid(avatarId)) {
    Log::Warning("AVATAR: refused thumbnail name for an avatar id that is not a GUID");
    return "";
  }
  std::string dir = GetAvatarCollectionSaveDirectory();
  return dir.empty() ? std::string() : zv::files::Join(dir, avatarId + ".jpg");
}

std::string AvatarUtils::GetAvatarSaveDirectory() {
  Activities::Core::Activity* a = ActivitiesManager::CurrentActivity();
  if (a && a->IsStoryPlayer()) return ActivitiesManager::GetCurrentModuleOutputPath();
  return GetAvatarCollectionSaveDirectory();
}

std::string AvatarUtils::GetAvatarPath() {
  std::string dir = GetAvatarSaveDirectory();
  return dir.empty() ? std::string() : zv::files::Join(dir, "avatar.json");
}

Promise<std::string> AvatarUtils::SaveAvatar(const NS_Tools::AvatarData& avatarData) {
  std::string json = zv::WriteRecord(avatarData);
  // Resolved before the job starts, because the answer depends on the current activity, which may
  // have changed by the time a worker runs.
  std::string path = GetAvatarPath();
  if (path.empty()) return Promise<std::string>::Resolved(std::string());
  return OnWorker<std::string>([json, path]() -> std::string {
    Log::Info("AVATAR: Saved Avatar To: " + path);
    Log::Info(json);
    if (!zv::files::WriteAtomic(path, json)) {
      Log::Error("AVATAR: Save Avatar FAILED, " + path);
      return "";
    }
    return json;
  });
}

Promise<std::optional<NS_Tools::AvatarData>> AvatarUtils::LoadAvatar() {
  std::string path = GetAvatarPath();
  return OnWorker<std::optional<NS_Tools::AvatarData>>([path]() -> std::optional<NS_Tools::AvatarData> {
    // An empty path takes the same route as an unreadable file: one warning and no avatar. That is
    // also the result before anything has been saved.
    auto text = path.empty() ? std::nullopt : zv::files::ReadText(path);
    if (!text) {
      Log::Warning("AVATAR: Load Avatar Exception, cannot read " + (path.empty() ? std::string("avatar.json") : path));
      return std::nullopt;
    }
    NS_Tools::AvatarData data;
    std::string err;
    // The record is filled in place, so on failure it may be half read and is dropped whole.
    if (!zv::ReadRecord(std::string_view(*text), data, &err)) {
      Log::Warning("AVATAR: Load Avatar Exception, " + err);
      return std::nullopt;
    }
    return data;
  });
}

Promise<std::optional<std::vector<uint8_t>>> AvatarUtils::SaveThumbnail(const std::string& avatarId,
                                                                        const zv::Texture& thumbnail) {
  using Result = std::optional<std::vector<uint8_t>>;
  std::string path = GetAvatarThumbnailPath(avatarId);
  if (path.empty()) {
    Log::Error("AVATAR: Save Thumbnail FAILED, no path for this avatar");
    return Promise<Result>::Resolved(std::nullopt);
  }
  // The pixels are copied here: the texture belongs to the main thread.
  auto pixels = std::make_shared<std::vector<zv::Color32>>(thumbnail.GetPixels32());
  // Read together with the pixels: the encoder gets a bare pointer and relies on w * h entries
  // behind it.
  int w = thumbnail.width(), h = thumbnail.height();
  return OnWorker<Result>([pixels, w, h, path]() -> Result {
    std::vector<uint8_t> bytes;
    std::string err;
    zv::JpegOptions o;
    // The write runs only after a successful encode. An encoder message is added in brackets; a
    // failed write leaves err empty, so its log line ends at the path.
    if (!zv::EncodeJpeg(pixels->data(), w, h, o, bytes, err) || !zv::files::WriteAtomic(path, bytes)) {
      Log::Error("AVATAR: Save Thumbnail FAILED, " + path + (err.empty() ? "" : " (" + err + ")"));
      return std::nullopt;
    }
    return bytes;
  });
}

Promise<bool> AvatarUtils::RemoveThumbnail(const std::string& avatarId) {
  std::string path = GetAvatarThumbnailPath(avatarId);
  if (path.empty()) {
    Log::Error("AVATAR: Remove Thumbnail FAILED, no path for this avatar");
    return Promise<bool>::Resolved(false);
  }
  return OnWorker<bool>([path] {
    // A file that is not there counts as a failure: removing the same thumbnail twice gives true,
    // then false.
    if (!zv::files::Exists(path) || !zv::files::Delete(path)) {
      Log::Error("AVATAR: Remove Thumbnail FAILED, " + path);
      return false;
    }
    return true;
  });
}

}  // namespace Zorvet::Core::Api
