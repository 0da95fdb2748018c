#pragma once
// Tuning values from the remote-configuration service: the avatar creator's download strategy and
// a few drawing and content-cache values. Fetched once per process.
#include <memory>
#include <string>

#include "engine/core/event.h"
#include "engine/serial/json.h"
#include "runtime/util/singleton.h"

namespace Zorvet::Core::RemoteConfigs {

// Where a fetch answer came from.
enum class ConfigOrigin : int { Default = 0, Cached = 1, Remote = 2 };

struct UserAttributes {
  template <class V>
  void ZvFields(V&) {}
};
struct AppAttributes {
  template <class V>
  void ZvFields(V&) {}
};

// The application configuration of an answer, with typed getters: a key that is missing or of
// another type gives the default.
class RuntimeConfig {
 public:
  RuntimeConfig() = default;
  explicit RuntimeConfig(zv::json::Value config) : config_(std::move(config)) {}
  float GetFloat(std::string_view key, float def = 0) const;
  bool GetBool(std::string_view key, bool def = false) const;
  int GetInt(std::string_view key, int def = 0) const;
  std::string GetString(std::string_view key, const std::string& def = "") const;
  bool HasKey(std::string_view key) const { return config_.Contains(key); }
  const zv::json::Value& config() const { return config_; }

 private:
  zv::json::Value config_;
};

struct ConfigResponse {
  ConfigOrigin requestOrigin = ConfigOrigin::Default;
  std::string error;  // why the answer is not a remote one
  RuntimeConfig appConfig;
};

// Our remote-configuration service: a JSON object of settings fetched over HTTP from a configured
// address. A failed or timed-out fetch answers with the last remote answer kept on disk (Cached),
// else with an empty configuration (Default). The answer arrives on the main thread.
class RemoteConfigService {
 public:
  RemoteConfigService(std::string url, double timeoutSeconds, std::string cacheFile);
  ~RemoteConfigService();
  zv::Event<const ConfigResponse&> FetchCompleted;
  void FetchConfigs(const UserAttributes& user, const AppAttributes& app);
  const RuntimeConfig& appConfig() const { return last_.appConfig; }

 private:
  void Complete(ConfigResponse r);
  void FallBack(const std::string& why);
  std::string url_;
  double timeout_;
  std::string cacheFile_;
  ConfigResponse last_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

enum class AvatarCreatorOptionsDownloadStrategy : int {
  Concurrent = 0,
  SerialNotification = 1,
  ConcurrentManualDependencies = 2,
  SkipDownload = 3
};

class RemoteConfigManager : public Activities::Core::RuntimeSingleton<RemoteConfigManager> {
 public:
  float drawingMaxZoomLevel = 0;
  float drawingPinchDistanceDevisor = 0;
  float drawingWidthPanDevisor = 0;
  float drawingHeightPanDevisor = 0;
  bool addressablesCacheAssetHandle = false;
  int addressablesAvatarCreatorDownloadStrategy = 0;
  zv::Event<const ConfigResponse&> ApplyCompleted;
  // True once the values are final for this process: from a remote answer, or the defaults when
  // the fetch ended without one (so a waiter never waits for ever offline).
  bool configsApplied = false;
  // True when the values came from the remote service.
  bool valuesFromRemote = false;

  void ApplyRemoteSettings(const ConfigResponse& configResponse);
  // The stored strategy, with a value outside the known ones read as Concurrent.
  AvatarCreatorOptionsDownloadStrategy AvatarCreatorDownloadStrategy() const;
  RemoteConfigService* service() { return service_.get(); }

 protected:
  void Awake() override;
  void OnDestroy() override;

 private:
  std::unique_ptr<RemoteConfigService> service_;
  zv::ListenerId listener_ = 0;
};

}  // namespace Zorvet::Core::RemoteConfigs
