#pragma once
// The services' settings: API hosts, the remote-configuration address and the request loop's
// tuning. Read from data/settings/services.json unless a host hands in its own.
#include <string>

#include "engine/serial/reflect.h"

namespace Zorvet::Core::Api {

struct ServiceSettings {
  std::string productionEndpoint = "https://api.zorvet.invalid";
  std::string stagingEndpoint = "https://api-staging.zorvet.invalid";
  // The developer tunnel: a host name without scheme, reached over https, and selectable only in
  // builds made with ZV_SERVICES_DEVELOPER_ENDPOINT.
  std::string customEndpoint = "dev-tunnel.zorvet.invalid";
  // Where the remote settings come from; empty means defaults only.
  std::string remoteConfigUrl;
  int retries = 3;
  float retrySecondsDelay = 2.0f;
  double requestTimeoutSeconds = 30;
  double remoteConfigTimeoutSeconds = 10;
  ZV_FIELDS(productionEndpoint, stagingEndpoint, customEndpoint, remoteConfigUrl, retries, retrySecondsDelay,
            requestTimeoutSeconds, remoteConfigTimeoutSeconds)

  // Reads a settings file; false with the reason when it cannot be read or holds bad values.
  static bool Load(const std::string& path, ServiceSettings& out, std::string* error);
  // The first problem of these values, or "" when they are usable.
  std::string Check() const;
};

}  // namespace Zorvet::Core::Api
