/*
 * Connects the services to the engine and the runtime. Installing checks the settings, removes any
 * earlier installation, sets the request defaults, creates the services and then sets the hooks.
 * Uninstalling undoes this, so installing again starts from a fresh state.
 */
#include "services/install_services.h"

#include "engine/core/files.h"
#include "engine/core/log.h"
#include "engine/net/net_service.h"
#include "runtime/activities_manager.h"
#include "runtime/engine_api.h"
#include "services/auth_service.h"
#include "services/headers_helper.h"
#include "services/rest_client.h"
#include "services/service_locator.h"

namespace Zorvet::Core::Api {

using Activities::Core::ActivitiesManager;
using Activities::Core::EngineAPI;

std::string DefaultServiceSettingsPath(const zv::Engine& engine) {
  return zv::files::Join(zv::files::Join(engine.config().dataDir, "settings"), "services.json");
}

bool InstallServices(zv::Engine& engine, const ServiceSettings& settings, std::string* error) {
  // Checked before anything is torn down, so unusable settings leave an earlier installation
  // running.
  if (std::string bad = settings.Check(); !bad.empty()) {
    zv::Log::Error("Services not installed: " + bad);
    if (error) *error = bad;
    return false;
  }
  // Must come before the lines below, because it also puts the request defaults back to their
  // initial values.
  UninstallServices();
  ServiceLocator::SetSettings(settings);
  auto& d = Tarvello::DefaultRequestSettings();
  d.retries = settings.retries;
  d.retrySecondsDelay = settings.retrySecondsDelay;
  d.timeoutSeconds = settings.requestTimeoutSeconds;
  engine.Service<zv::net::NetService>();
  ServiceLocator::Instance();
  // The hooks look the locator up on each call instead of capturing it, so they hold no pointer to
  // one that was reset.
  EngineAPI::configureServices = [](bool staging) {
    ServiceLocator::Instance().Configure(staging ? EndpointType::Staging : EndpointType::Prod);
  };
  ActivitiesManager::sessionInstaller = [](std::shared_ptr<Activities::Core::ActivityLoadParams> p) {
    ServiceLocator::Instance().authService().SetActivityParams(p);
  };
  return true;
}

bool InstallServices(zv::Engine& engine, std::string* error) {
  ServiceSettings s;
  std::string path = DefaultServiceSettingsPath(engine);
  // A missing file means built-in values, but a file that exists and fails to load stops the
  // installation.
  if (zv::files::Exists(path)) {
    std::string err;
    if (!ServiceSettings::Load(path, s, &err)) {
      zv::Log::Error("Services not installed: " + err);
      if (error) *error = err;
      return false;
    }
  }
  return InstallServices(engine, s, error);
}

void UninstallServices() {
  // The hooks go first, so the runtime cannot call into services that are being removed.
  EngineAPI::configureServices = nullptr;
  ActivitiesManager::sessionInstaller = nullptr;
  ServiceLocator::Reset();
  HeadersHelper::Reset();
  Tarvello::RestClient::Reset();
  Tarvello::DefaultRequestSettings() = Tarvello::RequestDefaults{};
}

}  // namespace Zorvet::Core::Api
