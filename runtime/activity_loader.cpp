/*
 * Reads the built-in activity list, reports the loader as ready and turns load requests into scene
 * loads. Start fills the dictionaries, then runs the callbacks that may bring in the first
 * request. A request passes from Load through LoadWithActivityLoadParams, which records it, to
 * OnLoad, which resolves the scene name.
 */
#include "runtime/activity_loader.h"

#include "engine/core/app.h"
#include "engine/core/files.h"
#include "engine/core/log.h"
#include "runtime/activities_manager.h"
#include "runtime/engine_api.h"
#include "runtime/native_api.h"
#include "runtime/util/helpers.h"

namespace Activities::Core {

using zv::Log;

// The flowchart runtime keeps one object across scenes under this name.
static constexpr const char* kFlowRuntimeObjectName = "FlowchartRuntime";

// The output is reset first, so entries of an earlier read cannot mix with the new ones.
// ReadCatalogVersions uses it too, without an error string.
bool ActivityLoader::ReadActivityList(const std::string& text, ActivityLoaderData& out, std::string* error) {
  out = ActivityLoaderData{};
  return zv::ReadRecord(std::string_view(text), out, error);
}

void ActivityLoader::Start() {
  if (started_) return;
  started_ = true;
  Log::Info("ActivityLoader Start");
  if (zv::Object* leftover = engine().Find(kFlowRuntimeObjectName)) engine().Destroy(leftover);
  engine().scenes().UnloadUnusedAssets();

  std::string file = zv::files::Join(zv::files::Join(zv::Application::dataPath(), "resources"),
                                     activitiesToLoad + ".json");
  auto text = zv::files::ReadText(file);
  std::string err;
  // Neither a missing nor an unreadable list stops the start: the loader still reports ready, and
  // scenes that exist under their own name can still be loaded.
  if (!text) {
    Log::Error("ActivityLoader: the activity list is missing: " + file);
  } else if (!ReadActivityList(*text, activityLoaderData, &err)) {
    Log::Error("ActivityLoader: the activity list could not be read: " + err);
  }
  activities = activityLoaderData.activities;
  legacySceneNamesDictionary.clear();
  activityToLoadDictionary.clear();
  for (auto& a : activities) {
    for (auto& legacy : a.legacySceneNames) {
      // A repeated name would stop the loader from ever reporting ready; the first one wins.
      if (!legacySceneNamesDictionary.emplace(legacy, a.sceneName).second)
        Log::Warning("ActivityLoader: legacy scene name listed twice: " + legacy);
    }
    if (!activityToLoadDictionary.emplace(a.sceneName, a).second)
      Log::Warning("ActivityLoader: scene listed twice: " + a.sceneName);
  }
  // Runs after the dictionaries are filled, so that a load requested from one of the callbacks can
  // already resolve legacy names.
  HandleCallbacks();
  HideActivityButtons();
}

void ActivityLoader::Update() {
  // Memory is collected every 30th frame where a collector exists; this runtime has none.
}

void ActivityLoader::HandleCallbacks() {
  NativeAPI::ActivityLoaderReady();
  EngineAPI::InvokeBackToActivityLoaderCallbacks();
  if (ActivitiesManager::OnLoaderReadyAction) {
    // The stored action is cleared before it is called, so it runs once, and an action it sets for
    // the next time is not wiped.
    auto action = std::exchange(ActivitiesManager::OnLoaderReadyAction, nullptr);
    action();
  }
}

void ActivityLoader::Load(const std::string& json) {
  Log::Info("Activity Loader, Load (JSON): " + EngineAPI::RedactedForLog(json));
  auto p = std::make_shared<ActivityLoadParams>();
  std::string err;
  // Unreadable parameters end here: they do not enter the history, and the current scene stays.
  if (!zv::ReadRecord(std::string_view(json), *p, &err)) {
    Log::Error("Activity Loader, Load: the parameters could not be read: " + err);
    return;
  }
  LoadWithActivityLoadParams(p);
}

void ActivityLoader::LoadWithActivityLoadParams(std::shared_ptr<ActivityLoadParams> p) {
  // Recorded before the scene load, so code in the new scene finds these parameters as the current
  // ones. A null p is recorded too and continues with an empty scene name.
  ActivityRuntime::Instance().SetCurrentActivityLoadParams(p);
  OnLoad(p ? p->sceneName : "");
}

// An existing scene wins over a legacy entry of the same name. Otherwise the legacy name is
// translated once: "Old" listed under scene "New" loads "New". If neither leads to a scene, the
// host is told.
void ActivityLoader::OnLoad(const std::string& sceneName) {
  if (Helpers::DoesSceneExist(sceneName)) {
    LoadScene(sceneName);
    return;
  }
  auto it = legacySceneNamesDictionary.find(sceneName);
  if (it != legacySceneNamesDictionary.end()) {
    if (Helpers::DoesSceneExist(it->second)) {
      LoadScene(it->second);
    } else {
      Log::Error("OnLoad: Scene Does Not Exist: " + it->second);
      NativeAPI::SceneDoesNotExist();
    }
    return;
  }
  Log::Error("OnLoad: Key = " + sceneName + " is not found.");
  NativeAPI::SceneDoesNotExist();
}

void ActivityLoader::LoadScene(const std::string& sceneName) {
  engine().scenes().UnloadUnusedAssets();
  engine().scenes().LoadScene(Helpers::FindSceneInBuild(sceneName));
}

// Gives null for an unknown scene. The pointer leads into the dictionary and must not be used
// after that is cleared.
const ActivityToLoad* ActivityLoader::GetActivityToLoadBySceneName(const std::string& sceneName) const {
  auto it = activityToLoadDictionary.find(sceneName);
  return it == activityToLoadDictionary.end() ? nullptr : &it->second;
}

void ActivityLoader::ShowActivityButtons() {
  if (zv::Object* o = activityButtonParent.get()) o->SetActive(true);
}
void ActivityLoader::HideActivityButtons() {
  if (zv::Object* o = activityButtonParent.get()) o->SetActive(false);
}

}  // namespace Activities::Core
