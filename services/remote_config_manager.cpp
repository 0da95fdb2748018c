/*
 * Fetches a JSON object of settings over HTTP, falls back to the last cached copy, and applies the
 * outcome to the manager's fields. Awake creates the service, subscribes and starts the fetch; the
 * response or the time-out, whichever comes first, leads to one completion event. The manager
 * takes values only from a remote answer. A cached or empty one merely lets those waiting for the
 * configuration go on.
 */
#include "services/remote_config_manager.h"

#include <cmath>
#include <limits>

#include "engine/core/app.h"
#include "engine/core/engine.h"
#include "engine/core/files.h"
#include "engine/core/log.h"
#include "engine/net/net_service.h"
#include "services/service_locator.h"

namespace Zorvet::Core::RemoteConfigs {

using zv::Log;

float RuntimeConfig::GetFloat(std::string_view key, float def) const {
  const zv::json::Value* v = config_.Find(key);
  if (!v || !v->IsNumber()) return def;
  double d = v->AsDouble();
  // JSON numbers are doubles: 1e39 is finite but too large for a float, so it gives the default
  // instead of an undefined conversion.
  return std::isfinite(d) && std::fabs(d) <= std::numeric_limits<float>::max() ? static_cast<float>(d) : def;
}

bool RuntimeConfig::GetBool(std::string_view key, bool def) const {
  const zv::json::Value* v = config_.Find(key);
  // Types are not converted: the number 1 gives the default, not true.
  return v && v->IsBool() ? v->AsBool() : def;
}

int RuntimeConfig::GetInt(std::string_view key, int def) const {
  const zv::json::Value* v = config_.Find(key);
  if (!v || !v->IsNumber()) return def;
  double d = v->AsDouble();
  // 3.0 gives 3, while 2.5 and 1e10 give the default. The range is tested before the cast, which
  // is undefined for a double outside int. NaN fails the first test because it differs from
  // itself.
  if (std::trunc(d) != d || d < std::numeric_limits<int>::min() || d > std::numeric_limits<int>::max()) return def;
  return static_cast<int>(d);
}

std::string RuntimeConfig::GetString(std::string_view key, const std::string& def) const {
  const zv::json::Value* v = config_.Find(key);
  return v && v->IsString() ? std::string(v->AsString()) : def;
}

// ---------------------------------------------------------------- RemoteConfigService

RemoteConfigService::RemoteConfigService(std::string url, double timeoutSeconds, std::string cacheFile)
    : url_(std::move(url)), timeout_(timeoutSeconds), cacheFile_(std::move(cacheFile)) {}

// Pending callbacks hold weak pointers to alive_; once this object is gone they have expired and
// the callbacks return without touching it.
RemoteConfigService::~RemoteConfigService() { *alive_ = false; }

void RemoteConfigService::Complete(ConfigResponse r) {
  last_ = r;
  FetchCompleted(last_);
}

// Completes the fetch from the cache file if that holds a JSON object. The reason is kept in error
// even then, and without a usable cache requestOrigin keeps its initial value.
void RemoteConfigService::FallBack(const std::string& why) {
  zv::Engine* e = zv::Engine::Current();
  std::weak_ptr<bool> alive = alive_;
  auto answer = [this, alive, why](std::optional<std::string> cached) {
    if (alive.expired()) return;
    ConfigResponse r;
    r.error = why;
    if (cached) {
      auto parsed = zv::json::Parse(*cached);
      if (parsed.ok && parsed.value.IsObject()) {
        r.requestOrigin = ConfigOrigin::Cached;
        r.appConfig = RuntimeConfig(std::move(parsed.value));
      }
    }
    Complete(std::move(r));
  };
  // With nothing to read the answer is given at once, inside this call.
  if (!e || cacheFile_.empty()) {
    answer(std::nullopt);
    return;
  }
  zv::MainQueue* q = &e->mainQueue();
  std::string file = cacheFile_;
  // The worker only reads the file. The part that uses this object is posted back, so its expiry
  // check and the completion run on the main thread.
  e->workers().Submit([file, q, answer] {
    auto text = zv::files::ReadText(file);
    q->Post([answer, text] { answer(text); });
  });
}

void RemoteConfigService::FetchConfigs(const UserAttributes&, const AppAttributes&) {
  zv::Engine* e = zv::Engine::Current();
  // Without an engine nothing is sent and no completion event follows.
  if (!e) return;
  if (url_.empty()) {
    // Posted because FallBack can complete at once; this way FetchConfigs has returned before
    // listeners are called.
    e->mainQueue().Post([this, alive = std::weak_ptr<bool>(alive_)] {
      if (!alive.expired()) FallBack("no remote configuration address");
    });
    return;
  }
  auto& net = e->Service<zv::net::NetService>();
  zv::net::HttpRequest req;
  req.url = url_;
  req.timeoutSeconds = 0;  // the time-out below counts scaled time
  req.headers.emplace_back("Accept", "application/json");
  std::weak_ptr<bool> alive = alive_;
  // Shared by the response and the time-out: the first to run sets it, and the other then returns
  // without completing a second time.
  auto settled = std::make_shared<bool>(false);
  zv::net::Timers* timers = &net.timers();
  zv::net::HttpClient* http = &net.http();
  // The response callback is created before the timer exists, so it gets a shared slot that is
  // filled in once the timer has started.
  auto timer = std::make_shared<zv::net::Timers::Id>(0);
  zv::net::RequestId id = http->Send(req, [this, alive, settled, timer, timers](zv::net::HttpResponse r) {
    if (alive.expired() || *settled) return;
    *settled = true;
    timers->Cancel(*timer);
    if (!r.ok()) {
      FallBack(r.errorText);
      return;
    }
    auto parsed = zv::json::Parse(r.body);
    if (!parsed.ok || !parsed.value.IsObject()) {
      FallBack("the remote configuration is not a JSON object");
      return;
    }
    // Reached only when the body parsed as an object, so an error page cannot replace a good
    // cached copy. The write runs on a worker and does not delay the completion.
    if (zv::Engine* eng = zv::Engine::Current(); eng && !cacheFile_.empty()) {
      std::string file = cacheFile_, body = r.body;
      eng->workers().Submit([file, body] { zv::files::WriteAtomic(file, body); });
    }
    ConfigResponse resp;
    resp.requestOrigin = ConfigOrigin::Remote;
    resp.appConfig = RuntimeConfig(std::move(parsed.value));
    Complete(std::move(resp));
  });
  *timer = timers->After(timeout_, [this, alive, settled, http, id] {
    if (alive.expired() || *settled) return;
    *settled = true;
    // The flag is already set, so a callback set off by the cancellation would return at once.
    http->Cancel(id);
    FallBack("the remote configuration did not answer in time");
  });
}

// ---------------------------------------------------------------- RemoteConfigManager

void RemoteConfigManager::Awake() {
  auto settings = Zorvet::Core::Api::ServiceLocator::Settings();
  std::string cache;
  // Without a data folder the path stays empty, and the service then neither reads nor writes a
  // cache.
  if (!zv::Application::persistentDataPath().empty())
    cache = zv::files::Join(zv::Application::persistentDataPath(), "remote_settings_cache.json");
  service_ = std::make_unique<RemoteConfigService>(settings.remoteConfigUrl, settings.remoteConfigTimeoutSeconds, cache);
  // Subscribed before the fetch starts, so no completion can be missed.
  listener_ = service_->FetchCompleted.Add([this](const ConfigResponse& r) { ApplyRemoteSettings(r); });
  service_->FetchConfigs(UserAttributes{}, AppAttributes{});
}

void RemoteConfigManager::OnDestroy() {
  // The listener captures this manager and is removed before the service goes. Destroying the
  // service also silences a fetch still under way.
  if (service_) service_->FetchCompleted.Remove(listener_);
  service_.reset();
}

void RemoteConfigManager::ApplyRemoteSettings(const ConfigResponse& r) {
  if (r.requestOrigin != ConfigOrigin::Remote) {
    // Once an outcome has been applied, a later fallback changes nothing and raises no second
    // event.
    if (configsApplied) return;
    // Only a remote answer sets values; without one the defaults are final, and waiters go on.
    Log::Warning("RemoteConfigManager: no remote answer (" + r.error + "); the defaults stay");
    ApplyCompleted(r);
    configsApplied = true;
    return;
  }
  const RuntimeConfig& c = r.appConfig;
  // A key missing from a remote answer sets 0 or false here; the field's earlier value is not
  // kept.
  drawingMaxZoomLevel = c.GetFloat("Drawing_MaxZoomLevel", 0);
  drawingPinchDistanceDevisor = c.GetFloat("Drawing_PinchDistanceDevisor", 0);
  drawingWidthPanDevisor = c.GetFloat("Drawing_WidthPanDevisor", 0);
  drawingHeightPanDevisor = c.GetFloat("Drawing_HeightPanDevisor", 0);
  addressablesCacheAssetHandle = c.GetBool("Addressables_CacheAssetHandle", false);
  addressablesAvatarCreatorDownloadStrategy = c.GetInt("Addressables_AvatarCreatorDownloadStrategy", 0);
  valuesFromRemote = true;
  // Raised after the fields and valuesFromRemote are set, so listeners read the new values.
  // configsApplied turns true only when they have run.
  ApplyCompleted(r);
  configsApplied = true;
}

AvatarCreatorOptionsDownloadStrategy RemoteConfigManager::AvatarCreatorDownloadStrategy() const {
  int s = addressablesAvatarCreatorDownloadStrategy;
  // The number comes from the server, so it is checked before the cast: 2 is used as it is, while
  // -1 or 7 gives Concurrent.
  return s >= 0 && s <= 3 ? static_cast<AvatarCreatorOptionsDownloadStrategy>(s)
                          : AvatarCreatorOptionsDownloadStrategy::Concurrent;
}

}  // namespace Zorvet::Core::RemoteConfigs
