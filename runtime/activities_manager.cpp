/*
 * Moves the app between the loader scene and the activity scenes and tells the host how it went.
 * Work that needs the loader is parked in the static OnLoaderReadyAction: a load runs it at once
 * when a loader object exists, otherwise it waits there while the loader scene is loaded. The
 * loaded activity's parameters pick the content host and then the session, in that order. Output
 * paths come instead from the parameters held by ActivityRuntime, so they can be asked for without
 * an activity.
 */
#include "runtime/activities_manager.h"

#include "engine/core/app.h"
#include "engine/core/files.h"
#include "engine/core/log.h"
#include "runtime/activity.h"
#include "runtime/activity_addressables.h"
#include "runtime/activity_loader.h"
#include "runtime/native_api.h"
#include "runtime/util/helpers.h"

namespace Activities::Core {

using zv::Log;

std::string AddressablesURL::productionURL = "https://content.zorvet.invalid";
std::string AddressablesURL::stagingURL = "https://content-staging.zorvet.invalid";
// Has to stay below productionURL: statics of one translation unit are initialized in the order of
// their definitions, and this one copies that string.
std::string AddressablesURL::baseURL = AddressablesURL::productionURL;

std::function<void()> ActivitiesManager::OnLoaderReadyAction;
std::function<void(std::shared_ptr<ActivityLoadParams>)> ActivitiesManager::sessionInstaller;

void ActivitiesManager::Awake() {
  ActivityRuntime::Instance();
  defaultScreenRecordParams = ScreenRecordParams{};
  Log::Info("Using Addressables URL " + AddressablesURL::baseURL);
}

Activity* ActivitiesManager::CurrentActivity() {
  ActivitiesManager* m = InstanceOrNull();
  return m ? m->activity.get() : nullptr;
}

Activity* ActivitiesManager::GetCurrentActivity() const { return activity.get(); }

void ActivitiesManager::SelectContentHost(bool staging) {
  AddressablesURL::baseURL = staging ? AddressablesURL::stagingURL : AddressablesURL::productionURL;
  if (EngineAPI::configureServices) EngineAPI::configureServices(staging);
  Log::Info("Using Addressables URL " + AddressablesURL::baseURL);
}

void ActivitiesManager::SetStagingURL() { SelectContentHost(true); }
void ActivitiesManager::SetProductionURL() { SelectContentHost(false); }

void ActivitiesManager::SetIsFavorited(bool f) {
  isFavorited = f;
  Log::Info(std::string("SetIsFavorited: ") + (f ? "True" : "False"));
}

void ActivitiesManager::ActivityLoaded(Activity* a) {
  // A null activity clears the current one; the host and session are then left as they are, but
  // the folders are still created.
  activity = zv::Ref<Activity>(a);
  auto p = a ? a->activityParams() : nullptr;
  if (p) {
    Log::Info("Scene Loaded: " + p->sceneName);
    SetIsFavorited(p->isFavorited);
    if (p->configs.useStaging) SetStagingURL();
    else SetProductionURL();
    // Runs after the host choice, so configureServices has already been told whether staging is in
    // use.
    if (sessionInstaller) sessionInstaller(p);
  }
  InitializePaths();
}

ActivityLoader* ActivitiesManager::CurrentActivityLoader() {
  zv::Engine* e = zv::Engine::Current();
  return e ? e->FindObjectOfType<ActivityLoader>(true) : nullptr;
}

void ActivitiesManager::LoadActivityLoader() {
  zv::Screen::SetOrientation(zv::ScreenOrientation::Portrait);
  if (zv::Engine* e = zv::Engine::Current()) e->scenes().LoadScene("ActivityLoader");
}

void ActivitiesManager::LoadActivity(const EngineNotificationPtr& n) {
  if (Activity* a = activity.get()) a->OnExitActivity();
  // There is one slot, so this replaces an action still waiting. The lambda keeps its own copy of
  // n and looks the loader up when it runs, because the loader may not exist yet.
  OnLoaderReadyAction = [n] {
    ActivityLoader* loader = CurrentActivityLoader();
    if (loader && n->activityParams) {
      Log::Info("Invoking OnLoaderReadyAction");
      loader->LoadWithActivityLoadParams(n->activityParams);
      n->SendCallback(true, true);
    } else {
      n->SendCallback(true, false, "ActivityLoader not found");
    }
  };
  if (!CurrentActivityLoader()) {
    Log::Info("ActivityLoader not found. Loading ActivityLoader");
    LoadActivityLoader();
  } else {
    Log::Info("ActivityLoader is already loaded. Invoking them");
    // Empties the slot before the call, so the action runs once and anything it stores there
    // itself is not wiped afterwards.
    auto action = std::exchange(OnLoaderReadyAction, nullptr);
    action();
  }
}

void ActivitiesManager::BackToActivityLoader() {
  Activity* a = activity.get();
  // Must come before the scene change, while the activity can still report the length of a running
  // recording.
  if (a) a->OnExitActivity();
  if (ActivityLoader* loader = CurrentActivityLoader()) {
    loader->HandleCallbacks();
  } else if (a && a->IsAvatarCreator()) {
    // The queued answers wait for the next time the loader becomes ready.
  } else {
    LoadActivityLoader();
  }
}

void ActivitiesManager::ExitActivity(bool destructiveExit, const std::string& nextModuleId, bool goToMoment) {
  Activity* a = activity.get();
  ActivityExitPoint point = a ? a->GetActivityExitPoint() : ActivityExitPoint::Loading;
  // Tells the host at once: no scene is loaded, the pending action is untouched, and nextModuleId
  // and goToMoment are not passed on.
  if (destructiveExit) {
    NativeAPI::ExitActivity(true, point, "", false);
    return;
  }
  // The exit point is taken now: by the time the loader is ready the activity is gone.
  OnLoaderReadyAction = [point, nextModuleId, goToMoment, destructiveExit] {
    NativeAPI::ExitActivity(destructiveExit, point, nextModuleId, goToMoment);
  };
  // No scene is loaded for an avatar creator, so the host is told now and OnExitActivity is not
  // called.
  if (a && a->IsAvatarCreator()) {
    NativeAPI::ExitActivity(destructiveExit, point, nextModuleId, goToMoment);
    OnLoaderReadyAction = nullptr;  // sent once; a later loader start must not send it again
    return;
  }
  BackToActivityLoader();
}

void ActivitiesManager::LoadAvatar(const EngineNotificationPtr& n) {
  Activity* a = activity.get();
  // An avatar creator is not told to exit, since it may be resumed and reset in place below.
  if (a && !a->IsAvatarCreator()) a->OnExitActivity();
  Log::Info("Invoking OnLoaderReadyAction");
  // Has to precede LoadScene: Activity::Start in the new scene takes its parameters from
  // ActivityRuntime.
  ActivityRuntime::Instance().SetCurrentActivityLoadParams(n->activityParams);
  if (!n->activityParams) {
    n->SendCallback(true, false, "no activity parameters");
    return;
  }
  if (n->activityParams->configs.useStaging) SetStagingURL();
  else SetProductionURL();
  if (sessionInstaller) sessionInstaller(n->activityParams);
  zv::Engine& e = engine();
  if (e.scenes().activeSceneName() != n->activityParams->sceneName) {
    std::string scene = Helpers::FindSceneInBuild(n->activityParams->sceneName);
    if (scene.empty()) {
      Log::Error("LoadAvatar: Scene Does Not Exist: " + n->activityParams->sceneName);
      NativeAPI::SceneDoesNotExist();
      n->SendCallback(true, false, "scene does not exist");
      return;
    }
    e.scenes().LoadScene(scene);
  } else {
    if (a) {
      a->Resume();
      a->ResetActivity();
    }
    // The requested scene is already active, so only the catalog is refreshed. The lambda captures
    // nothing, which matters because the lambda object is gone before the coroutine resumes.
    StartRoutine([]() -> zv::Routine {
      std::function<void(int64_t)> noSizeHandler;
      co_await AddressablesExtension::CheckAndUpdateCatalog(std::move(noSizeHandler));
      NativeAPI::ModuleReady(AddressablesExtension::ManifestError.empty());
    }());
  }
  n->SendCallback(true, true);
}

ScreenRecordParams ActivitiesManager::GetScreenRecordParams() {
  Activity* a = CurrentActivity();
  // The activity's own setting wins, then the manager's default, then a default-built value.
  if (a && a->activityParams() && a->activityParams()->configs.screenRecordParams)
    return *a->activityParams()->configs.screenRecordParams;
  ActivitiesManager* m = InstanceOrNull();
  return m ? m->defaultScreenRecordParams : ScreenRecordParams{};
}

void ActivitiesManager::PauseActivity() { EngineAPI::PauseActivity(nullptr); }
void ActivitiesManager::ResumeActivity() { EngineAPI::ResumeActivity(nullptr); }
void ActivitiesManager::ReceiveNotification(const std::string& json) { EngineAPI::ReceiveNotification(json); }

// ---------------------------------------------------------------- output paths

namespace {
std::shared_ptr<ActivityLoadParams> Current() {
  zv::Engine* e = zv::Engine::Current();
  auto* rt = ActivityRuntime::Existing();
  // Null here becomes an empty path in the methods below, so they can be called before the engine
  // or runtime exists.
  if (!e || !rt) return nullptr;
  return rt->CurrentActivityLoadParams();
}
}  // namespace

std::string ActivitiesManager::OutputPath() {
  auto p = Current();
  return p ? p->localPath : "";
}
std::string ActivitiesManager::OutputMomentPath() {
  auto p = Current();
  return p ? p->tempPath : "";
}
std::string ActivitiesManager::OutputPathForChild() {
  auto p = Current();
  if (p && !p->localChildPath.empty()) return p->localChildPath;
  return OutputPath();
}
std::string ActivitiesManager::AvatarImageExportPath() {
  return zv::files::Join(OutputPath(), "_avatar_image_exports");
}
std::string ActivitiesManager::ChildName() {
  auto p = Current();
  return p ? p->childName() : "";
}

std::string ActivitiesManager::GetOutputPathForModule(const std::string& moduleId, bool ensure) {
  // The id comes from the host: it must stay one folder below the output root.
  if (!moduleId.empty() && !zv::files::IsSafeSegment(moduleId)) {
    Log::Error("Output path refused for module id '" + moduleId + "': not a plain folder name");
    return "";
  }
  // An empty id skips the refusal above and is joined as it is; GetCurrentModuleOutputPath relies
  // on this when no bundle is current.
  std::string path = zv::files::Join(OutputPath(), moduleId);
  if (ensure && !path.empty()) zv::files::CreateFolders(path);
  return path;
}

std::string ActivitiesManager::GetCurrentModuleOutputPath() {
  Activity* a = CurrentActivity();
  // With an activity its own parameters decide, even if they are null; the runtime's are asked
  // only when there is none.
  auto p = a ? a->activityParams() : Current();
  if (p && p->IsLocalPathBundlePath()) return OutputPath();
  const auto& cur = CurrentAssetBundleParams::currentAssetBundleParams;
  return GetOutputPathForModule(cur ? cur->id : "", true);
}

void ActivitiesManager::InitializePaths() {
  auto make = [](const std::string& p) {
    if (!p.empty()) zv::files::CreateFolders(p);
  };
  make(OutputPath());
  make(ItemIconPath());
  // Tests the root itself, because joining the folder name onto an empty root would still give a
  // relative name, which the check in make lets through.
  if (!OutputPath().empty()) make(AvatarImageExportPath());
  make(OutputMomentPath());
  make(OutputPathForChild());
}

}  // namespace Activities::Core
