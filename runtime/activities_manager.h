#pragma once
// The scene-level manager present in the loader scene and in every activity scene: holds the
// current activity, performs loads and exits, selects the content and API hosts, and gives the
// output paths.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/serial/reflect.h"
#include "runtime/activity_load_params.h"
#include "runtime/engine_api.h"
#include "runtime/util/singleton.h"

namespace Activities::Core {

class Activity;
class ActivityLoader;

struct ActivityDebugProperties {
  int cameraOverrideIndex = 0;
  ZV_FIELDS(cameraOverrideIndex)
};
struct AvatarDebugProperties {
  bool itemIconGeneration = false;
  bool ignoreIsSupported = false;
  ZV_FIELDS(itemIconGeneration, ignoreIsSupported)
};
struct DebugProperties {
  ActivityDebugProperties activityProperties;
  AvatarDebugProperties avatarProperties;
  ActivityLoadParams activityLoadParams;
  ZV_FIELDS(activityProperties, avatarProperties, activityLoadParams)
};

// The content host. Both addresses are settings (zvhost and the C API set them).
struct AddressablesURL {
  static std::string baseURL;
  static std::string productionURL;
  static std::string stagingURL;
};

class ActivitiesManager : public Singleton<ActivitiesManager> {
 public:
  std::shared_ptr<DebugProperties> debugProperties;
  std::vector<std::string> avatarIDs;
  bool isFavorited = false;
  ScreenRecordParams defaultScreenRecordParams;
  zv::Ref<Activity> activity;
  ZV_FIELDS(debugProperties, avatarIDs, isFavorited)

  // The one pending action run when the loader scene reports ready; kept across loads.
  static std::function<void()> OnLoaderReadyAction;
  // Installs the session of the web services for these parameters (set by the services).
  static std::function<void(std::shared_ptr<ActivityLoadParams>)> sessionInstaller;

  // The current activity of the manager in the scene, none when there is none.
  static Activity* CurrentActivity();

  void SetStagingURL();
  void SetProductionURL();
  static void SelectContentHost(bool staging);
  void ActivityLoaded(Activity* a);
  void LoadActivity(const EngineNotificationPtr& n);
  void LoadAvatar(const EngineNotificationPtr& n);
  void BackToActivityLoader();
  void ExitActivity(bool destructiveExit, const std::string& nextModuleId, bool goToMoment);
  void ExitActivity() { ExitActivity(false, "", false); }
  void ExitActivity(bool destructiveExit) { ExitActivity(destructiveExit, "", false); }
  static ScreenRecordParams GetScreenRecordParams();
  static ActivityLoader* CurrentActivityLoader();
  bool IsFavorited() const { return isFavorited; }
  void ToggleFavorited() { isFavorited = !isFavorited; }
  void SetIsFavorited(bool f);
  Activity* GetCurrentActivity() const;
  void PauseActivity();
  void ResumeActivity();
  // The host's entry: forwards to the bridge.
  void ReceiveNotification(const std::string& json);

  // Output paths, from the current parameters.
  static std::string OutputPath();
  static std::string OutputMomentPath();
  static std::string OutputPathForChild();
  static std::string AvatarImageExportPath();
  static std::string ItemIconPath() { return ""; }
  static std::string ChildName();
  // Joins the module id onto OutputPath; an id that is not one plain name gives "" (logged).
  static std::string GetOutputPathForModule(const std::string& moduleId, bool ensureDirectoryExists);
  static std::string GetCurrentModuleOutputPath();
  static void InitializePaths();

  // Forces portrait and loads the loader scene.
  static void LoadActivityLoader();

 protected:
  void Awake() override;
};

}  // namespace Activities::Core
