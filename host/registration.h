#pragma once
// What each engine module and the system's own code register with a new engine: component types,
// systems, devices, and the hosts' hooks into input and rendering.
#include <memory>
#include <string>

#include "engine/core/engine.h"
#include "engine/serial/json.h"
#include "host/host_app.h"

namespace zvhost {

bool RegisterModules(zv::Engine& engine, const HostConfig& config, std::string* error);
void UnregisterModules();
bool ModuleScreenshot(zv::Engine& engine, const std::string& path, std::string* error);
bool ModuleTap(zv::Engine& engine, const std::string& objectPath, std::string* error);
bool ModuleTouch(zv::Engine& engine, const zv::json::Value& touch, std::string* error);
std::shared_ptr<void> ModuleStartRecording(zv::Engine& engine, const std::string& path, std::string* error);
bool ModuleStopRecording(zv::Engine& engine, const std::shared_ptr<void>& recording, std::string* error);

}  // namespace zvhost
