#pragma once
// The single entry for the host's notifications: parse, derive the session and avatar records,
// dispatch on the action, answer through "callback" messages, and raise the events through which
// other parts learn of host requests.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/event.h"
#include "engine/core/time.h"
#include "engine/serial/reflect.h"
#include "runtime/activity_load_params.h"
#include "runtime/native_api.h"
#include "runtime/util/json_shared.h"

namespace Activities::Core {

class Activity;

struct EngineNotificationParams {
  bool useStaging = false;
  std::vector<AssetBundleParams> modules;
  ZV_FIELDS(useStaging, modules)
};

struct MomentThumbnailPath {
  std::string momentThumbnailPath;
  ZV_FIELDS(momentThumbnailPath)
};

class EngineNotification : public std::enable_shared_from_this<EngineNotification> {
 public:
  std::string callbackId;
  std::string action;
  EngineNotificationParams notificationParams;
  zv::OrderedMap<std::string, zv::json::Value> parameters;
  std::shared_ptr<ActivityLoadParams> activityParams;
  ZV_FIELDS(callbackId, action, notificationParams, parameters, activityParams)

  // Set by in-app senders; run once when the notification is answered as completed.
  std::function<void()> OnEngineNotificationUpdate;
  std::optional<zv::Stopwatch> stopwatch;

  // `parametersJson` is the answer's payload already written as JSON ("null" for none).
  void SendCallback(bool completed, bool success, std::optional<std::string> message = std::nullopt,
                    const std::string& parametersJson = "null");
  // An answer that reports module download states (logged per module for in-app senders).
  void SendCallback(bool completed, bool success, std::optional<std::string> message,
                    const std::vector<ModuleDownloadStatus>& statuses);
  void StartTimer();
  void SampleDiagnosticData(const std::string& id, bool restart);
};

using EngineNotificationPtr = std::shared_ptr<EngineNotification>;

class EngineAPI {
 public:
  // Parses, derives, dispatches. Malformed text is logged and nothing is dispatched or answered.
  static void ReceiveNotification(const std::string& json);
  static void ReceiveNotification(const EngineNotificationPtr& n);
  static void PauseActivity(const EngineNotificationPtr& n);
  static void ResumeActivity(const EngineNotificationPtr& n);
  static void InvokeBackToActivityLoaderCallbacks();
  static void UpdateEnvironmentURLs(const EngineNotificationParams& p);
  static void UpdateTokenBalance(int value);
  static Activity* GetActivity();

  // The text logged for a received notification: the session member left out.
  static std::string RedactedForLog(const std::string& json);

  static std::vector<EngineNotificationPtr> queuedActivityLoaderCallbacks;
  static zv::Event<> OnExitActivity;
  static zv::Event<int> OnTokenBalanceUpdated;
  static zv::Event<std::shared_ptr<ActivityLoadParams>, bool> OnActivityParamsUpdated;
  static zv::Event<> OnRandomizeAvatar;
  static zv::Event<> OnSaveAvatar;
  static zv::Event<> OnTakeScreenshot;
  static zv::Event<> OnUndoAvatar;
  static std::function<void()> OnSaveAvatarFinished;
  // What the avatar editor calls when its save or screenshot completes.
  static void SaveAvatarFinished();
  static void TakeScreenshotFinished(const std::string& path);
  static std::function<void(const std::string&)> OnTakeScreenshotFinished;

  // Where the host-driven downloads live (installed by the download module).
  static std::function<void(const EngineNotificationPtr&)> downloadStatusHandler;
  static std::function<void(const EngineNotificationPtr&)> downloadModulesHandler;
  // Where the in-app debug console is toggled (installed by the debug manager).
  static std::function<void()> toggleDebugWindowHandler;
  // Environment switch for the web services (installed by the services).
  static std::function<void(bool useStaging)> configureServices;

  // Drops every static hold: events, queues, pending handlers (an engine's destroy).
  static void Reset();

 private:
  static void DeriveRecords(ActivityLoadParams& p);
};

}  // namespace Activities::Core
