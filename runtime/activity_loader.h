#pragma once
// The loader scene's component: reads the list of activities, maps legacy scene names, reports
// readiness to the host and loads the requested activity scene.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/engine.h"
#include "engine/serial/reflect.h"
#include "runtime/activity_load_params.h"

namespace Activities::Core {

struct ActivityToLoad {
  std::string activityDisplayName;
  std::string sceneName;
  std::vector<std::string> legacySceneNames;
  std::string systemVersion;
  int minSupportedSystemVersion = 0;
  ZV_FIELDS(activityDisplayName, sceneName, legacySceneNames, systemVersion, minSupportedSystemVersion)
};

struct ActivityLoaderData {
  std::vector<ActivityToLoad> activities;
  std::string systemVersion;
  std::string itemsVersion;
  ZV_FIELDS(activities, systemVersion, itemsVersion)
};

class ActivityLoader : public zv::Component {
 public:
  static constexpr int BUTTON_OFFSET_Y = 100;
  zv::Ref<zv::Object> activityButtonParent;
  std::string activitiesToLoad;  // the activity list resource: a path under the data folder
  ZV_FIELDS(activityButtonParent, activitiesToLoad)

  std::vector<ActivityToLoad> activities;
  ActivityLoaderData activityLoaderData;
  std::map<std::string, ActivityToLoad> activityToLoadDictionary;
  std::map<std::string, std::string> legacySceneNamesDictionary;

  void HandleCallbacks();
  // Legacy entry: the parameters as JSON text, parsed as received (no unescaping).
  void Load(const std::string& jsonParameters);
  void LoadWithActivityLoadParams(std::shared_ptr<ActivityLoadParams> p);
  void OnLoad(const std::string& sceneName);
  void LoadScene(const std::string& sceneName);
  const ActivityToLoad* GetActivityToLoadBySceneName(const std::string& sceneName) const;
  void ShowActivityButtons();
  void HideActivityButtons();

  // Reads an activity list; repeated names are warned about and the first entry kept.
  static bool ReadActivityList(const std::string& text, ActivityLoaderData& out, std::string* error);

 protected:
  void Start() override;
  void Update() override;

 private:
  bool started_ = false;
};

}  // namespace Activities::Core
