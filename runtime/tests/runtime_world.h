/*
 * Lets a test feed JSON into the runtime and read back what it sends, with no device. The
 * constructor prepares a temporary folder and the scene builders, Start connects them to a new
 * engine and loads the first scene, Send and Frames drive it, and the query methods parse the
 * stored messages. Custom builders and activity lists belong before Start, which fills the build
 * list and runs the first load. The runtime keeps static state outside the engine and the
 * destructor resets it, so worlds must follow one another and not overlap.
 */
#pragma once
// A test world for the runtime: an engine on a virtual clock with the loader scene and activity
// scenes built in code, the host's receiver captured, and the log captured.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "activities/template/template.h"
#include "engine/core/engine.h"
#include "engine/core/log.h"
#include "engine/core/prefs.h"
#include "engine/device/java/java_bridge.h"
#include "engine/serial/json.h"
#include "runtime/activities_manager.h"
#include "runtime/activity.h"
#include "runtime/activity_addressables.h"
#include "runtime/activity_loader.h"
#include "runtime/engine_api.h"
#include "runtime/native_api.h"
#include "engine/device/console/debug_console.h"

namespace zvtest {

using namespace Activities::Core;

// The engine's scene loader and the receiver both capture this object's address, so a world must
// stay where it was built while its engine lives.
class RuntimeWorld {
 public:
  // Scene builders by name; "ActivityLoader" and "Template" exist unless replaced.
  std::map<std::string, std::function<void(zv::Engine&)>> builders;
  std::vector<std::string> sent;  // outbound messages, as sent
  // Held here and by the log at once; the same pointer is used later to remove the sink.
  std::shared_ptr<zv::CaptureSink> log = std::make_shared<zv::CaptureSink>();
  std::unique_ptr<zv::Engine> engine;
  std::string root;

  // The process id and the counter give each world its own folder, also when test processes run
  // side by side. Clearing it first removes leftovers of an earlier process that had the same id.
  RuntimeWorld() {
    static int counter = 0;
    root = (std::filesystem::temp_directory_path() / ("zv_runtime_" + std::to_string(getpid()) + "_" +
                                                      std::to_string(counter++)))
               .string();
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root + "/data/resources");
    std::filesystem::create_directories(root + "/persistent");
    // OldTemplate is a former name of Template, and Ghost is a legacy name with no scene builder
    // behind it.
    WriteActivityList(R"({"systemVersion":"1","itemsVersion":"1","activities":[
      {"activityDisplayName":"Template","sceneName":"Template","legacySceneNames":["OldTemplate","Ghost"]},
      {"activityDisplayName":"Other","sceneName":"Other","legacySceneNames":[]}]})");
    builders["ActivityLoader"] = [](zv::Engine& e) {
      e.CreateObject("ActivitiesManager")->AddComponent<ActivitiesManager>();
      auto* l = e.CreateObject("ActivityLoader")->AddComponent<ActivityLoader>();
      // The file name of the list in data/resources, without its .json extension.
      l->activitiesToLoad = "activities_to_load";
    };
    builders["Template"] = [](zv::Engine& e) { BuildActivityScene<NS_Template::Template>(e); };
    // The same activity class under a second name gives tests another scene to switch to.
    builders["Other"] = [](zv::Engine& e) { BuildActivityScene<NS_Template::Template>(e); };
  }

  ~RuntimeWorld() {
    // The engine goes first, while the receiver, the log sink and the static state its components
    // may use are still in place. The folder is removed last.
    engine.reset();
    EngineAPI::Reset();
    ActivitiesManager::OnLoaderReadyAction = nullptr;
    AddressablesExtension::Reset();
    CurrentAssetBundleParams::currentAssetBundleParams.reset();
    zv::JavaBridge::ClearStandIns();
    zv::Log::RemoveSink(log);
    zv::Log::SetStderr(true);
    zv::Prefs::Reload();
    std::filesystem::remove_all(root);
  }

  // Builds an activity scene: a tagged root carrying A, a child with the addressables that A
  // refers to, and a separate object with the managers. The returned pointer is owned by the
  // scene's object, so it ends with the scene.
  template <class A>
  static A* BuildActivityScene(zv::Engine& e) {
    zv::Object* root = e.CreateObject("Activity");
    root->SetTag("Activity");
    // Components wake only after the fields are set, as a document load does.
    auto* act = static_cast<A*>(root->AttachUnawake(std::make_unique<A>()));
    act->activityName = "Test";
    zv::Object* content = e.CreateObject("ActivityAddressables", &root->transform());
    auto* addr = static_cast<ActivityAddressables*>(content->AttachUnawake(std::make_unique<ActivityAddressables>()));
    // Must be set before the tree wakes, or A would wake with an empty reference.
    act->activityAddressables = zv::Ref<ActivityAddressables>(addr);
    zv::Object* m = e.CreateObject("Managers");
    m->AttachUnawake(std::make_unique<ActivitiesManager>());
    m->AttachUnawake(std::make_unique<SettingsManager>());
    m->AttachUnawake(std::make_unique<DebugManager>());
    // The activity's tree wakes before the managers, so its wake-up cannot count on this scene's
    // managers being awake.
    e.WakeTree(root);
    e.WakeTree(m);
    return act;
  }

  // Replaces the whole list. Call it before Start if the first load is to see the new text.
  void WriteActivityList(const std::string& text) {
    FILE* f = fopen((root + "/data/resources/activities_to_load.json").c_str(), "w");
    fputs(text.c_str(), f);
    fclose(f);
  }

  void Start(const std::string& first = "ActivityLoader") {
    // Setting ZV_TEST_LOG, to whatever value, shows the log on stderr while the test runs.
    zv::Log::SetStderr(std::getenv("ZV_TEST_LOG") != nullptr);
    zv::Log::AddSink(log);
    zv::EngineConfig cfg;
    cfg.dataDir = root + "/data";
    cfg.persistentDir = root + "/persistent";
    engine = std::make_unique<zv::Engine>(cfg);
    zv::Prefs::Reload();
    // No file is needed at this path, since the loader below goes by scene name. Its last part
    // still matters, because FindSceneInBuild compares file names.
    for (auto& [name, fn] : builders) engine->scenes().AddToBuildList(name, root + "/scenes/" + name + ".json");
    // The builder is looked up at each load, so one replaced after Start is used from the next
    // load on. A name added after Start is not in the build list.
    engine->scenes().SetLoader([this](zv::Scene& s, const std::string&, std::string*) {
      builders.at(s.name())(*engine);
      return true;
    });
    // Installed before the first scene loads, so messages sent while it comes up are captured too.
    zv::JavaBridge::SetStandIn(NativeAPI::kReceiverClass, NativeAPI::kReceiverField,
                               std::make_shared<zv::FunctionReceiver>(NativeAPI::kReceiverMethod,
                                                                      [this](const std::string& t) { sent.push_back(t); }));
    engine->scenes().LoadScene(first);
    Frames(2);
  }

  // Time moves only by dt per frame, whatever the real time: 60 frames at the default step make
  // one second.
  void Frames(int n, double dt = 1.0 / 60) {
    for (int i = 0; i < n; ++i) engine->Frame(dt);
  }

  // Goes through the scene's manager when there is one and straight to EngineAPI otherwise, so a
  // test can also send while no manager exists.
  void Send(const std::string& json) {
    if (ActivitiesManager* m = ActivitiesManager::InstanceOrNull()) m->ReceiveNotification(json);
    else EngineAPI::ReceiveNotification(json);
  }

  // Keeps the order of sending, so a test can compare the whole sequence at once.
  std::vector<std::string> Actions() const {
    std::vector<std::string> out;
    for (auto& s : sent) out.emplace_back(zv::json::Parse(s).value["action"].AsString());
    return out;
  }
  // The messages of one action, parsed.
  std::vector<zv::json::Value> Messages(const std::string& action) const {
    std::vector<zv::json::Value> out;
    for (auto& s : sent) {
      auto v = zv::json::Parse(s).value;
      if (v["action"].AsString() == action) out.push_back(v);
    }
    return out;
  }
  // The answers to one callback id, parsed "parameters" of each "callback" message.
  std::vector<zv::json::Value> Callbacks(const std::string& id) const {
    // No entry means the call was not answered, and more than one means it was answered
    // repeatedly.
    std::vector<zv::json::Value> out;
    for (auto& m : Messages("callback"))
      if (m["parameters"]["callbackId"].AsString() == id) out.push_back(m["parameters"]);
    return out;
  }
  Activity* CurrentActivity() const { return ActivitiesManager::CurrentActivity(); }
};

}  // namespace zvtest
