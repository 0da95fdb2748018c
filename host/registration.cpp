#include "host/registration.h"

#include "activities/template/template.h"
#include "engine/audio/audio_system.h"
#include "engine/core/log.h"
#include "engine/render/render_system.h"
#include "host/scene_documents.h"
#include "runtime/activities_manager.h"
#include "runtime/activity.h"
#include "runtime/activity_addressables.h"
#include "runtime/activity_loader.h"

namespace zvhost {

using namespace Activities::Core;

bool RegisterModules(zv::Engine& engine, const HostConfig& config, std::string* error) {
  // Audio: the output device and the microphones.
  zv::AudioOptions audio;
  audio.outputWav = config.audioOut;
  audio.microphones = config.microphones;
  std::string err;
  if (!engine.Service<zv::AudioSystem>().Configure(audio, &err)) {
    if (error) *error = "audio: " + err;
    return false;
  }
  engine.Service<zv::RenderService>();
  RegisterSystemComponents();
  InstallSceneLoader(engine);
  return true;
}

void UnregisterModules() {}

bool ModuleScreenshot(zv::Engine& engine, const std::string& path, std::string* error) {
  return engine.Service<zv::RenderService>().SaveScreenshot(path, error);
}

bool ModuleTap(zv::Engine& engine, const std::string& objectPath, std::string* error) {
  if (error) *error = "no UI canvas in this build";
  return false;
}

bool ModuleTouch(zv::Engine& engine, const zv::json::Value& touch, std::string* error) {
  if (error) *error = "no input module in this build";
  return false;
}

}  // namespace zvhost
