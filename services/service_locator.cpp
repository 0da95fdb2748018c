/*
 * Creates the four web services as one process-wide object and points them at a chosen API
 * endpoint. The settings are read once, in the constructor, so SetSettings must come before the
 * first Instance() to have an effect on it. Creation also reads the content versions from the
 * activity list and fills the endpoint table, from which Configure picks by type. One mutex guards
 * the instance pointer and the stored settings, but not the members of the locator.
 */
#include "services/service_locator.h"

#include "engine/core/app.h"
#include "engine/core/files.h"
#include "engine/core/log.h"
#include "runtime/activity_loader.h"
#include "services/auth_service.h"
#include "services/avatar_service.h"
#include "services/discover_service.h"
#include "services/items_service.h"

namespace Zorvet::Core::Api {

using zv::Log;

std::mutex ServiceLocator::padlock;
std::unique_ptr<ServiceLocator> ServiceLocator::instance;

namespace {
ServiceSettings& StoredSettings() {
  static ServiceSettings s;
  return s;
}
}  // namespace

ServiceLocator& ServiceLocator::Instance() {
  std::lock_guard lock(padlock);
  if (!instance) instance.reset(new ServiceLocator());
  return *instance;
}

// Gives null instead of creating a locator.
ServiceLocator* ServiceLocator::Existing() {
  std::lock_guard lock(padlock);
  return instance.get();
}

void ServiceLocator::SetSettings(const ServiceSettings& settings) {
  std::lock_guard lock(padlock);
  StoredSettings() = settings;
}

ServiceSettings ServiceLocator::Settings() {
  std::lock_guard lock(padlock);
  return StoredSettings();
}

void ServiceLocator::Reset() {
  // Takes the locator out under the lock but destroys it after the lock is released, so a service
  // destructor that calls Existing() does not deadlock.
  std::unique_ptr<ServiceLocator> gone;
  {
    std::lock_guard lock(padlock);
    gone = std::move(instance);
  }
}

// Runs under the lock: nothing here may ask for Instance().
ServiceLocator::ServiceLocator() {
  authService_ = std::make_unique<AuthService>();
  avatarService_ = std::make_unique<AvatarService>();
  itemsService_ = std::make_unique<ItemsService>();
  discoverService_ = std::make_unique<DiscoverService>();

  std::string path = zv::files::Join(zv::files::Join(zv::Application::dataPath(), "resources"), "activities_to_load.json");
  if (auto text = zv::files::ReadText(path)) {
    Activities::Core::ActivityLoaderData data;
    std::string err;
    if (zv::ReadRecord(std::string_view(*text), data, &err)) {
      systemVersion = data.systemVersion;
      itemsVersion = data.itemsVersion;
    } else {
      Log::Error("ServiceLocator: the activity list could not be read: " + err);
    }
  } else {
    Log::Error("ServiceLocator: the activity list is missing: " + path);
  }

  // Read directly, because Settings() would lock the mutex that Instance() already holds.
  const ServiceSettings& s = StoredSettings();
  for (const ApiEndpoint& e : {ApiEndpoint(StagingEndpoint(s)), ApiEndpoint(ProdEndpoint(s)), ApiEndpoint(LocalEndpoint(s))})
    endpoints.insert_or_assign(e.endpointType, e);
}

// Defined here, where the service types are complete, as their unique_ptr members need.
ServiceLocator::~ServiceLocator() = default;

void ServiceLocator::Configure(const ApiEndpoint& endpoint) {
  apiEndpoint = endpoint;
  authService_->apiEndpoint = endpoint;
  avatarService_->Configure(endpoint, *authService_);
  itemsService_->Configure(endpoint, *authService_);
  discoverService_->Configure(endpoint, *authService_);
}

bool ServiceLocator::Configure(EndpointType type) {
  if (type == EndpointType::Custom && !DeveloperEndpointSelectable()) {
    Log::Warning("ServiceLocator: the developer endpoint cannot be selected in this build");
    return false;
  }
  // An endpoint with an empty setting is still in the table, so the address is checked as well as
  // the entry.
  auto it = endpoints.find(type);
  if (it == endpoints.end() || it->second.endpointAddress.empty()) {
    Log::Warning("ServiceLocator: no address for endpoint " + std::to_string(static_cast<int>(type)));
    return false;
  }
  Configure(it->second);
  return true;
}

}  // namespace Zorvet::Core::Api
