#pragma once
// What a host calls once at start-up: settings in, the runtime's hooks installed (the staging
// switch, the session installer), the services created.
#include <string>

#include "engine/core/engine.h"
#include "services/service_settings.h"

namespace Zorvet::Core::Api {

// <data folder>/settings/services.json.
std::string DefaultServiceSettingsPath(const zv::Engine& engine);
// Installs with these settings; false (nothing installed) when they are not usable.
bool InstallServices(zv::Engine& engine, const ServiceSettings& settings, std::string* error = nullptr);
// Installs with the settings file of the engine's data folder, or the built-in values when there
// is none.
bool InstallServices(zv::Engine& engine, std::string* error = nullptr);
// Removes the hooks and the services (a host's shutdown, the end of a test).
void UninstallServices();

}  // namespace Zorvet::Core::Api
