/*
 * Turns a configuration into a running engine and takes it down again. Configuration is read from
 * JSON first, then FillDefaults completes the empty fields, and Start builds the engine, registers
 * the modules and loads the first scene. After that Frame drives everything, and notifications
 * wait in inbox_ until the Host phase of a frame delivers them. Much of the state lives in
 * process-wide statics rather than in the object, so the destructor has to reset it before another
 * HostApp can start.
 */
#include "host/host_app.h"

#include <filesystem>

#include "activities/template/template.h"
#include "engine/audio/audio_system.h"
#include "engine/core/files.h"
#include "engine/core/log.h"
#include "engine/core/prefs.h"
#include "engine/device/console/debug_console.h"
#include "engine/device/java/java_bridge.h"
#include "host/registration.h"
#include "runtime/activities_manager.h"
#include "runtime/activity_addressables.h"
#include "runtime/engine_api.h"
#include "runtime/native_api.h"

namespace zvhost {

using namespace Activities::Core;

// Overwrites only the options present with the expected type; others keep their current values, so
// "screenWidth": "800" is ignored rather than refused. Fields read before a failure stay changed,
// so a caller should drop the object when this returns false.
bool HostConfig::FromJson(const std::string& text, std::string* error) {
  auto r = zv::json::Parse(text);
  if (!r.ok) {
    if (error) *error = r.error;
    return false;
  }
  if (!r.value.IsObject()) {
    if (error) *error = "the configuration is not a JSON object";
    return false;
  }
  const auto& v = r.value;
  auto str = [&](const char* k, std::string& out) {
    if (v[k].IsString()) out = std::string(v[k].AsString());
  };
  str("dataDir", dataDir);
  str("persistentDir", persistentDir);
  str("tempDir", tempDir);
  str("firstScene", firstScene);
  str("contentUrl", contentProductionUrl);
  str("contentStagingUrl", contentStagingUrl);
  str("apiUrl", apiProductionUrl);
  str("apiStagingUrl", apiStagingUrl);
  str("audioOut", audioOut);
  if (v["screenWidth"].IsInt()) screenWidth = static_cast<int>(v["screenWidth"].AsInt());
  if (v["screenHeight"].IsInt()) screenHeight = static_cast<int>(v["screenHeight"].AsInt());
  // Both limits are inclusive: 16 and 8192 pass, 15 and 8193 fail. Defaults are checked too, since
  // the test runs on the final values.
  if (screenWidth < 16 || screenHeight < 16 || screenWidth > 8192 || screenHeight > 8192) {
    if (error) *error = "screen size out of range";
    return false;
  }
  // Entries are appended to whatever the list already holds, and those that are not strings are
  // skipped.
  for (auto& m : v["microphones"].Items())
    if (m.IsString()) microphones.emplace_back(m.AsString());
  for (auto& m : v["permissions"].Items())
    if (m.IsString()) permissions.emplace_back(m.AsString());
  return true;
}

// The data folder is sought in order: the configured value, ZV_DATA_DIR, the folders above the
// binary, then the path compiled in. Each step runs only while dataDir is still empty.
void HostConfig::FillDefaults(const std::string& exe) {
  namespace fs = std::filesystem;
  if (dataDir.empty()) {
    if (const char* env = std::getenv("ZV_DATA_DIR")) dataDir = env;
  }
  if (dataDir.empty()) {
    // build/bin/zvhost -> <checkout>/data
    std::error_code ec;
    fs::path p = fs::weakly_canonical(fs::path(exe), ec).parent_path();
    // Tries at most four folders, starting with the binary's own. For /src/build/bin/zvhost these
    // are /src/build/bin, /src/build, /src and /, so /src/data is found on the third try.
    // Requiring data/scenes avoids accepting an unrelated folder named data.
    for (int up = 0; up < 4 && !p.empty(); ++up, p = p.parent_path()) {
      if (fs::is_directory(p / "data" / "scenes", ec)) {
        dataDir = (p / "data").string();
        break;
      }
    }
  }
  if (dataDir.empty()) dataDir = ZV_SOURCE_DATA_DIR;
  // The sample content packed by the build, served through file:// when no host is set.
  if (contentProductionUrl.empty()) {
    std::error_code ec;
    fs::path exeDir = exe.empty() ? fs::path() : fs::weakly_canonical(fs::path(exe), ec).parent_path();
    for (fs::path p : {exeDir / ".." / "data" / "content", fs::path(ZV_BUILD_DATA_DIR) / "content"}) {
      if (!p.empty() && fs::is_directory(p, ec)) {
        contentProductionUrl = "file://" + fs::weakly_canonical(p, ec).string();
        break;
      }
    }
  }
  // Must follow the production default above, so that staging inherits the sample content as well.
  if (contentStagingUrl.empty()) contentStagingUrl = contentProductionUrl;
  // The process id keeps hosts running side by side apart: process 1234 gets
  // zvhost-1234/persistent and zvhost-1234/temp. Engines created in turn by one process share
  // these folders.
  std::string base = (fs::temp_directory_path() / ("zvhost-" + std::to_string(getpid()))).string();
  if (persistentDir.empty()) persistentDir = zv::files::Join(base, "persistent");
  if (tempDir.empty()) tempDir = zv::files::Join(base, "temp");
}

HostApp::HostApp(HostConfig config) : config_(std::move(config)) {}

HostApp::~HostApp() {
  // Everything the process keeps for an engine goes with it, so a new one starts clean.
  if (recording_) StopRecording(nullptr);
  // The engine goes before the statics below, so its own teardown still finds them in place.
  engine_.reset();
  EngineAPI::Reset();
  ActivitiesManager::OnLoaderReadyAction = nullptr;
  ActivitiesManager::sessionInstaller = nullptr;
  AddressablesExtension::Reset();
  CurrentAssetBundleParams::currentAssetBundleParams.reset();
  zv::JavaBridge::SetStandIn(NativeAPI::kReceiverClass, NativeAPI::kReceiverField, nullptr);
  zv::JavaBridge::ReleaseReferences();
  zv::DebugConsole::Reset();
  zv::Prefs::Reload();
  UnregisterModules();
}

// On false, whatever was already built stays in the object, and the destructor clears it. The
// caller should destroy the app rather than call Frame on it.
bool HostApp::Start(std::string* error) {
  zv::EngineConfig ec;
  ec.dataDir = config_.dataDir;
  ec.persistentDir = config_.persistentDir;
  ec.tempDir = config_.tempDir;
  ec.screenWidth = config_.screenWidth;
  ec.screenHeight = config_.screenHeight;
  ec.workerThreads = config_.workerThreads;
  zv::files::CreateFolders(ec.persistentDir);
  zv::files::CreateFolders(ec.tempDir);
  engine_ = std::make_unique<zv::Engine>(ec);

  // The URLs are statics, so an empty setting leaves the value they already have.
  if (!config_.contentProductionUrl.empty()) AddressablesURL::productionURL = config_.contentProductionUrl;
  if (!config_.contentStagingUrl.empty()) AddressablesURL::stagingURL = config_.contentStagingUrl;
  // The production host is the starting choice even when a staging host is configured.
  AddressablesURL::baseURL = AddressablesURL::productionURL;

  if (!RegisterModules(*engine_, config_, error)) return false;

  zv::SceneManager& scenes = engine_->scenes();
  std::string sceneDir = zv::files::Join(config_.dataDir, "scenes");
  scenes.ReadBuildList(sceneDir);
  std::string first = config_.firstScene;
  // firstScene may name a file instead of a built-in scene. For demo/Intro.json the file name is
  // Intro.json, and dropping the 5 characters of ".json" registers and loads it as Intro.
  if (zv::files::Extension(first) == ".json" && zv::files::Exists(first)) {
    std::string name = zv::files::FileName(first);
    name = name.substr(0, name.size() - 5);
    scenes.AddToBuildList(name, first);
    first = name;
  }
  if (!scenes.FindInBuild(first)) {
    if (error) *error = "scene not found: " + first + " (build list from " + sceneDir + ")";
    return false;
  }

  engine_->AddSystem(zv::Phase::Host, [this] {
    // The inbox is emptied before any delivery, so a notification queued by a handler goes into
    // the fresh vector and waits for the next frame instead of disturbing this loop. The clear is
    // needed because a moved-from vector has no guaranteed content.
    auto batch = std::move(inbox_);
    inbox_.clear();
    for (auto& text : batch) {
      // Looked up for each message, since handling one may create or remove the manager; without a
      // manager EngineAPI takes the message directly.
      if (ActivitiesManager* m = ActivitiesManager::InstanceOrNull()) m->ReceiveNotification(text);
      else EngineAPI::ReceiveNotification(text);
    }
  });

  scenes.LoadScene(first);
  return true;
}

void HostApp::ReceiveNotification(std::string json) { inbox_.push_back(std::move(json)); }

// Needs a successful Start, as the engine does not exist before it.
void HostApp::Frame(double dt) { engine_->Frame(dt); }

void HostApp::SetReceiver(std::function<void(const std::string&)> receiver) {
  zv::JavaBridge::SetStandIn(NativeAPI::kReceiverClass, NativeAPI::kReceiverField,
                             receiver ? std::make_shared<zv::FunctionReceiver>(NativeAPI::kReceiverMethod,
                                                                              std::move(receiver))
                                      : nullptr);
}

bool HostApp::SaveScreenshot(const std::string& path, std::string* error) {
  return ModuleScreenshot(*engine_, path, error);
}

// recording_ is assigned only on success, so a failed start leaves it as it was.
bool HostApp::StartRecording(const std::string& path, std::string* error) {
  auto r = ModuleStartRecording(*engine_, path, error);
  if (!r) return false;
  recording_ = std::move(r);
  return true;
}

// With nothing recording this succeeds at once. The handle is released even when finishing fails,
// so a second call cannot retry it and returns true.
bool HostApp::StopRecording(std::string* error) {
  if (!recording_) return true;
  bool ok = ModuleStopRecording(*engine_, recording_, error);
  recording_.reset();
  return ok;
}

bool HostApp::Tap(const std::string& path, std::string* error) { return ModuleTap(*engine_, path, error); }

bool HostApp::Touch(const zv::json::Value& touch, std::string* error) {
  return ModuleTouch(*engine_, touch, error);
}

}  // namespace zvhost
