#pragma once
// The one process-wide entry to the web services: creates them, keeps the API endpoints and
// points every service at the chosen one, and holds the two content versions requests carry.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/serial/reflect.h"
#include "services/service_settings.h"

namespace Zorvet::Core::Api {

class AuthService;
class AvatarService;
class ItemsService;
class DiscoverService;

struct ApiEndpoint {
  enum class EndpointType : int { Staging = 0, Prod = 1, Custom = 2 };
  EndpointType endpointType = EndpointType::Prod;
  std::string endpointAddress;  // base URL with scheme, no trailing slash
  ZV_FIELDS(endpointType, endpointAddress)
};
using EndpointType = ApiEndpoint::EndpointType;

struct StagingEndpoint : ApiEndpoint {
  explicit StagingEndpoint(const ServiceSettings& s) { endpointType = EndpointType::Staging, endpointAddress = s.stagingEndpoint; }
};
struct ProdEndpoint : ApiEndpoint {
  explicit ProdEndpoint(const ServiceSettings& s) { endpointType = EndpointType::Prod, endpointAddress = s.productionEndpoint; }
};
// The developer tunnel. Its setting is a bare host name; requests reach it over https only.
struct LocalEndpoint : ApiEndpoint {
  explicit LocalEndpoint(const ServiceSettings& s) {
    endpointType = EndpointType::Custom;
    endpointAddress = s.customEndpoint.empty() ? std::string() : "https://" + s.customEndpoint;
  }
};

// A content catalog manifest.
struct Manifest {
  std::vector<std::string> bundles;
  std::string runtimePath;
  std::string hash;
  ZV_FIELDS(bundles, runtimePath, hash)
  const std::string& RuntimePath() const { return runtimePath; }
  const std::string& Hash() const { return hash; }
};

// True in builds that may select the developer tunnel.
constexpr bool DeveloperEndpointSelectable() {
#if defined(ZV_SERVICES_DEVELOPER_ENDPOINT)
  return true;
#else
  return false;
#endif
}

class ServiceLocator {
 public:
  // Created on first use under the lock, with the settings installed at that time.
  static ServiceLocator& Instance();
  static ServiceLocator* Existing();
  // Settings for a locator created from now on (InstallServices sets them first).
  static void SetSettings(const ServiceSettings& settings);
  static ServiceSettings Settings();
  // Destroys the locator and its services (tests, and a host shutting the engine down).
  static void Reset();

  ~ServiceLocator();
  ServiceLocator(const ServiceLocator&) = delete;
  ServiceLocator& operator=(const ServiceLocator&) = delete;

  std::optional<ApiEndpoint> apiEndpoint;  // none until the first Configure
  std::map<EndpointType, ApiEndpoint> endpoints;
  std::string systemVersion;
  std::string itemsVersion;

  AuthService& authService() { return *authService_; }
  AvatarService& avatarService() { return *avatarService_; }
  ItemsService& itemsService() { return *itemsService_; }
  DiscoverService& discoverService() { return *discoverService_; }
  const ApiEndpoint& stagingEndpoint() const { return endpoints.at(EndpointType::Staging); }
  const ApiEndpoint& prodEndpoint() const { return endpoints.at(EndpointType::Prod); }
  const ApiEndpoint& localEndpoint() const { return endpoints.at(EndpointType::Custom); }

  void Configure(const ApiEndpoint& endpoint);
  // False (and nothing changes) for the developer tunnel in a build that may not select it.
  bool Configure(EndpointType type);

 private:
  ServiceLocator();
  static std::mutex padlock;
  static std::unique_ptr<ServiceLocator> instance;

  std::unique_ptr<AuthService> authService_;
  std::unique_ptr<AvatarService> avatarService_;
  std::unique_ptr<ItemsService> itemsService_;
  std::unique_ptr<DiscoverService> discoverService_;
};

}  // namespace Zorvet::Core::Api
