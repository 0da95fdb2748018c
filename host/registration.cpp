/*
 * Connects the engine to its modules and gives HostApp plain functions for screenshots, input and
 * recording. RegisterModules runs once per engine: it configures the services that can refuse
 * their settings, then registers asset and component types, and installs the web services and the
 * scene loader last. UnregisterModules clears the process-wide part afterwards. The recording
 * functions pass the recorder around as an untyped shared pointer, so HostApp needs no media
 * types.
 */
#include "host/registration.h"

#include "engine/anim/anim_assets.h"
#include "engine/audio/audio_assets.h"
#include "engine/audio/audio_source.h"
#include "engine/audio/audio_system.h"
#include "engine/audio/microphone.h"
#include "engine/content/content_service.h"
#include "engine/core/files.h"
#include "engine/core/log.h"
#include "engine/device/permissions.h"
#include "engine/input/input.h"
#include "engine/media/recorder_inputs.h"
#include "engine/flow/flow_components.h"
#include "engine/net/net_service.h"
#include "engine/physics/physics_registration.h"
#include "engine/render/render_assets.h"
#include "engine/ui/ui_registration.h"
#include "engine/render/render_system.h"
#include "engine/serial/component_registry.h"
#include "engine/serial/document.h"
#include "host/scene_documents.h"
#include "services/install_services.h"
#include "runtime/module_downloads.h"
#include "runtime/shell/shell_registration.h"

namespace zvhost {

namespace {
std::string FileUrlPath(const std::string& url) {
  const std::string scheme = "file://";
  return url.rfind(scheme, 0) == 0 ? url.substr(scheme.size()) : "";
}
}  // namespace

// Only permission and audio settings make this return false. It stops at the first bad one,
// leaving earlier services configured, and HostApp's destructor then cleans up.
bool RegisterModules(zv::Engine& engine, const HostConfig& config, std::string* error) {
  std::string err;
  // Permissions first: the microphone asks them.
  auto& permissions = engine.Service<zv::PermissionService>();
  for (auto& p : config.permissions)
    if (!permissions.Configure(p, &err)) {
      if (error) *error = "permission: " + err;
      return false;
    }

  zv::AudioOptions audio;
  audio.outputWav = config.audioOut;
  audio.microphones = config.microphones;
  auto& audioSystem = engine.Service<zv::AudioSystem>();
  if (!audioSystem.Configure(audio, &err)) {
    if (error) *error = "audio: " + err;
    return false;
  }
  zv::Engine* e = &engine;
  // The gate asks the permission service at each check, so it sees the current grant rather than
  // the one at startup. It holds a bare engine pointer and must not be used after the engine is
  // gone.
  audioSystem.microphone().SetPermissionGate(zv::MakePermissionGate([e](std::string_view p) {
    return e->Service<zv::PermissionService>().HasUserAuthorized(p);
  }));

  // file:// content (the packed sample content) is read only from its own folder and the app's.
  zv::net::HttpClientOptions net;
  // Empty folders are left out, so that no empty path becomes a root.
  for (auto* dir : {&engine.config().dataDir, &engine.config().persistentDir, &engine.config().tempDir})
    if (!dir->empty()) net.fileRoots.push_back(*dir);
  for (auto* url : {&config.contentProductionUrl, &config.contentStagingUrl})
    if (auto path = FileUrlPath(*url); !path.empty()) net.fileRoots.push_back(path);
  engine.Service<zv::net::NetService>().Configure(net);
  engine.Service<zv::content::ContentService>();

  engine.Service<zv::RenderService>();
  zv::RegisterRenderAssets();
  zv::RegisterRenderComponents();
  zv::RegisterAudioAssets(zv::AssetDatabase::Instance());
  auto& registry = zv::ComponentRegistry::Global();
  // Bindable attaches a name to a method. The cast selects the overload of Play that takes no
  // arguments, because the bare name would not say which one is meant.
  registry.Register<zv::AudioSource>("AudioSource")
      .Bindable("Play", static_cast<void (zv::AudioSource::*)()>(&zv::AudioSource::Play))
      .Bindable("Stop", &zv::AudioSource::Stop);
  registry.Register<zv::AudioLowPassFilter>("AudioLowPassFilter");
  registry.Register<zv::AudioListener>("AudioListener");
  zv::RegisterPhysicsComponents(registry);
  zv::anim::RegisterAnimAssets();
  zv::anim::RegisterAnimComponents();

  zv::RegisterFlowComponents();
  zv::RegisterUiComponents();
  RegisterSystemComponents();
  Activities::Core::RegisterShellComponents();
  Activities::Core::InstallModuleDownloads();
  // The web services: a missing or bad settings file is logged and the activity still runs.
  Zorvet::Core::Api::InstallServices(engine);
  InstallSceneLoader(engine);
  return true;
}

// Called after the engine is destroyed, and also when RegisterModules stopped halfway, so it must
// cope with modules that were never installed. The two handlers and the asset database are
// process-wide and would otherwise carry over into the next engine.
void UnregisterModules() {
  Zorvet::Core::Api::UninstallServices();
  Activities::Core::EngineAPI::downloadStatusHandler = nullptr;
  Activities::Core::EngineAPI::downloadModulesHandler = nullptr;
  zv::AssetDatabase::Instance().Clear();
}

bool ModuleScreenshot(zv::Engine& engine, const std::string& path, std::string* error) {
  return engine.Service<zv::RenderService>().SaveScreenshot(path, error);
}

bool ModuleTap(zv::Engine& engine, const std::string& objectPath, std::string* error) {
  return zv::ui::TapObject(engine, objectPath, error);
}

// Only x and y are required. {"x": 100, "y": 200} alone is a full tap by finger 0 at (100, 200),
// since phase falls back to "tap" and finger to 0.
bool ModuleTouch(zv::Engine& engine, const zv::json::Value& touch, std::string* error) {
  if (!touch.IsObject() || !touch["x"].IsNumber() || !touch["y"].IsNumber()) {
    if (error) *error = "a touch is {\"x\": px, \"y\": px, \"phase\": ..., \"finger\": n}";
    return false;
  }
  zv::Vec2 at{static_cast<float>(touch["x"].AsDouble()), static_cast<float>(touch["y"].AsDouble())};
  int finger = static_cast<int>(touch["finger"].AsInt(0));
  std::string phase(touch["phase"].AsString("tap"));
  auto& input = engine.Service<zv::Input>();
  // Began, moved and ended are separate calls, so the sender must repeat the same finger number to
  // continue a touch. Cancelling ignores the position, though x and y must still be given.
  if (phase == "began") input.PressFinger(finger, at);
  else if (phase == "moved") input.MoveFinger(finger, at);
  else if (phase == "ended") input.ReleaseFinger(finger, at);
  else if (phase == "cancelled" || phase == "canceled") input.CancelFinger(finger);
  else if (phase == "tap") input.Tap(at, finger);
  else {
    if (error) *error = "unknown touch phase \"" + phase + "\"";
    return false;
  }
  return true;
}

}  // namespace zvhost

namespace zvhost {

// Returns null on failure, with the reason left to the recorder's Start; HostApp tests for that
// null.
std::shared_ptr<void> ModuleStartRecording(zv::Engine& engine, const std::string& path, std::string* error) {
  zv::media::RecorderOptions o;
  auto& audio = engine.Service<zv::AudioSystem>();
  // Clearing the lowest bit rounds an odd size down to even: 1081 becomes 1080, and 1080 stays.
  // The recording can therefore be one pixel smaller than the screen.
  o.settings.width = engine.config().screenWidth & ~1;
  o.settings.height = engine.config().screenHeight & ~1;
  o.settings.sampleRate = audio.outputSampleRate();
  o.settings.channels = audio.outputChannels();
  o.waitWhenBehind = true;  // a virtual clock runs ahead of real time: keep every frame
  auto rec = zv::media::SessionRecorder::Start(engine, path, o, error);
  // The shared pointer remembers how to delete the real recorder although its type is void, so
  // dropping the last copy destroys it properly.
  return std::shared_ptr<void>(std::move(rec));
}

// The cast back is valid only for a handle made by ModuleStartRecording. A null handle counts as
// already stopped.
bool ModuleStopRecording(zv::Engine& engine, const std::shared_ptr<void>& recording, std::string* error) {
  auto* rec = static_cast<zv::media::SessionRecorder*>(recording.get());
  if (!rec) return true;
  // Blocks until the file is finished, so the caller can use it as soon as this returns.
  zv::media::RecordResult r = rec->StopAndWait();
  // An empty path is the sign of failure; the status message is preferred, with a general text
  // when it is blank.
  if (r.path.empty()) {
    if (error) *error = r.status.message.empty() ? "the recording failed" : r.status.message;
    return false;
  }
  return true;
}

}  // namespace zvhost
