/*
 * Turns the host's JSON text into an EngineNotification, fills in the session and avatar records,
 * and picks the work to do by comparing the action string. Answers go back through the
 * notification's own SendCallback, which writes to NativeAPI and also wakes an in-app sender if
 * one set a handler. Some actions are answered at once. Others wait: a return to the loader is
 * queued, and an avatar save or screenshot is kept in a handler until the part doing the work
 * reports that it has finished. All of this state is static, so it outlives a scene and has to be
 * dropped through Reset.
 */
#include "runtime/engine_api.h"

#include <cmath>

#include "engine/core/log.h"
#include "runtime/activities_manager.h"
#include "runtime/activity.h"

namespace Activities::Core {

using zv::Log;

// Notifications still owed an answer, held until InvokeBackToActivityLoaderCallbacks runs.
std::vector<EngineNotificationPtr> EngineAPI::queuedActivityLoaderCallbacks;
zv::Event<> EngineAPI::OnExitActivity;
zv::Event<int> EngineAPI::OnTokenBalanceUpdated;
zv::Event<std::shared_ptr<ActivityLoadParams>, bool> EngineAPI::OnActivityParamsUpdated;
zv::Event<> EngineAPI::OnRandomizeAvatar;
zv::Event<> EngineAPI::OnSaveAvatar;
zv::Event<> EngineAPI::OnTakeScreenshot;
zv::Event<> EngineAPI::OnUndoAvatar;
// A single slot: a newer save request takes the place of one still pending. The screenshot handler
// below works the same way.
std::function<void()> EngineAPI::OnSaveAvatarFinished;
std::function<void(const std::string&)> EngineAPI::OnTakeScreenshotFinished;
std::function<void(const EngineNotificationPtr&)> EngineAPI::downloadStatusHandler;
std::function<void(const EngineNotificationPtr&)> EngineAPI::downloadModulesHandler;
std::function<void()> EngineAPI::toggleDebugWindowHandler;
std::function<void(bool)> EngineAPI::configureServices;

// ---------------------------------------------------------------- EngineNotification

void EngineNotification::SendCallback(bool completed, bool success, std::optional<std::string> message,
                                      const std::string& parametersJson) {
  // An empty id means there is no host callback to address; the in-app handler below still runs.
  if (!callbackId.empty()) {
    Log::Info("Sending Callback: " + callbackId);
    NativeAPI::SendCallbackNotification(callbackId, completed, success, message, parametersJson);
  }
  if (OnEngineNotificationUpdate && completed) {
    // Called through a copy, so a handler that clears or replaces the member does not destroy the
    // function it is running in.
    auto fn = OnEngineNotificationUpdate;
    fn();
    SampleDiagnosticData(callbackId, false);
    if (stopwatch) stopwatch->Stop();
  }
}

// Carries module states as the payload. Unlike the text overload, a partial answer here also logs
// a line and a time sample for each module when an in-app handler is set.
void EngineNotification::SendCallback(bool completed, bool success, std::optional<std::string> message,
                                      const std::vector<ModuleDownloadStatus>& statuses) {
  std::string json = zv::WriteRecord(statuses);
  if (!callbackId.empty()) {
    Log::Info("Sending Callback: " + callbackId);
    NativeAPI::SendCallbackNotification(callbackId, completed, success, message, json);
  }
  if (!OnEngineNotificationUpdate) return;
  if (completed) {
    auto fn = OnEngineNotificationUpdate;
    fn();
    SampleDiagnosticData(callbackId, false);
    if (stopwatch) stopwatch->Stop();
  } else {
    for (auto& s : statuses) {
      Log::Info("Module Download Status: id - " + s.moduleId + ", status - " + (s.downloaded ? "True" : "False"));
      // No restart between modules, so each sample is measured from the same StartTimer call.
      SampleDiagnosticData(s.moduleId, false);
    }
  }
}

void EngineNotification::StartTimer() {
  stopwatch.emplace();
  stopwatch->Start();
}

// Logs the elapsed time as seconds within the minute and hundredths; whole minutes are dropped. At
// 75.5 s, 75 % 60 gives 15 and 75500 % 1000 / 10 gives 50, so the log shows "15.50". Does nothing
// unless StartTimer ran before.
void EngineNotification::SampleDiagnosticData(const std::string& id, bool restart) {
  if (!stopwatch) return;
  double e = stopwatch->ElapsedSeconds();
  int seconds = static_cast<int>(e) % 60;
  int centis = (static_cast<int>(e * 1000) % 1000) / 10;
  char buf[32];
  snprintf(buf, sizeof buf, "%02d.%02d", seconds, centis);
  Log::Info("Run Time sample for : " + id + " - " + buf);
  if (restart) stopwatch->Restart();
}

// ---------------------------------------------------------------- EngineAPI

std::string EngineAPI::RedactedForLog(const std::string& json) {
  // Works on a copy, since the caller still has to parse the untouched text. If the member cannot
  // be cut out, only the size is told: 2048 bytes of input give "<2048 bytes, session removed>".
  std::string copy = json;
  if (!Log::RedactJsonMember(copy, "auth")) {
    // Could not find where the session ends: say what arrived without any of its text.
    return "<" + std::to_string(json.size()) + " bytes, session removed>";
  }
  return copy;
}

// Both records are cleared first, so nothing left from earlier survives when the text is empty or
// unreadable. An empty session text ends the work there, and the avatar text is then not read
// either.
void EngineAPI::DeriveRecords(ActivityLoadParams& p) {
  p.authResponse.reset();
  p.avatarData.reset();
  if (p.auth.empty()) return;
  Zorvet::Core::Api::AuthResponse auth;
  std::string err;
  if (zv::ReadRecord(std::string_view(p.auth), auth, &err)) {
    p.authResponse = std::move(auth);
  } else {
    // Not fatal: avatar text sent directly in the parameters can still be read below.
    Log::Warning("EngineAPI, the session text could not be read: " + err);
  }
  // Avatar text given in the parameters wins. Otherwise it is taken from the account's child whose
  // id is the current one; the search stops at that child even when it has no avatar.
  std::string avatarText = p.avatarMetadata;
  if (avatarText.empty() && p.authResponse && p.authResponse->account) {
    std::string childId = p.currentChildId();
    for (auto& c : p.authResponse->account->children) {
      if (c.id == childId) {
        if (c.avatar) avatarText = c.avatar->metadata;
        break;
      }
    }
  }
  if (avatarText.empty()) return;
  NS_Tools::AvatarData avatar;
  if (zv::ReadRecord(std::string_view(avatarText), avatar, &err)) {
    p.avatarData = std::move(avatar);
  } else {
    // The session record read above is kept; only avatarData stays unset.
    Log::Warning("EngineAPI, the avatar text could not be read: " + err);
  }
}

void EngineAPI::ReceiveNotification(const std::string& json) {
  // The level is checked first so that the copy and the redaction are not done for a line that
  // would be dropped.
  if (Log::Enabled(zv::LogLevel::Info)) Log::Info("EngineAPI, ReceiveNotification (JSON): " + RedactedForLog(json));
  auto n = std::make_shared<EngineNotification>();
  std::string err;
  if (!zv::ReadRecord(std::string_view(json), *n, &err)) {
    Log::Error("EngineAPI, ReceiveNotification: the notification could not be read: " + err);
    return;
  }
  // Done before dispatch, so whoever receives the parameters finds the records filled in. A caller
  // that uses the pointer overload directly skips this step.
  if (n->activityParams) DeriveRecords(*n->activityParams);
  ReceiveNotification(n);
}

Activity* EngineAPI::GetActivity() { return ActivitiesManager::CurrentActivity(); }

// A null notification is allowed: the activity is paused and nobody is answered. ResumeActivity
// follows the same rule.
void EngineAPI::PauseActivity(const EngineNotificationPtr& n) {
  Activity* a = GetActivity();
  if (!a) {
    if (n) n->SendCallback(true, false, "activity not found");
    return;
  }
  a->Pause();
  a->PauseCapturePreview();
  if (n) n->SendCallback(true, true);
}

void EngineAPI::ResumeActivity(const EngineNotificationPtr& n) {
  Activity* a = GetActivity();
  if (!a) {
    if (n) n->SendCallback(true, false, "activity not found");
    return;
  }
  a->Resume();
  a->ResumeCapturePreview();
  if (n) n->SendCallback(true, true);
}

void EngineAPI::InvokeBackToActivityLoaderCallbacks() {
  Log::Info("Invoking Callbacks");
  // The queue is emptied before the first answer, so a handler that asks again for the loader adds
  // to a fresh queue instead of changing the list being walked.
  auto queued = std::move(queuedActivityLoaderCallbacks);
  queuedActivityLoaderCallbacks.clear();
  for (auto& n : queued) {
    Log::Info("Invoking Callback: " + n->callbackId);
    n->SendCallback(true, true);
  }
}

// With a manager present the switch goes through it; without one, only the static host selection
// is changed.
void EngineAPI::UpdateEnvironmentURLs(const EngineNotificationParams& p) {
  if (ActivitiesManager* m = ActivitiesManager::InstanceOrNull()) {
    if (p.useStaging) m->SetStagingURL();
    else m->SetProductionURL();
  } else {
    ActivitiesManager::SelectContentHost(p.useStaging);
  }
}

void EngineAPI::UpdateTokenBalance(int value) {
  if (!OnTokenBalanceUpdated.Empty()) OnTokenBalanceUpdated(value);
}

namespace {
// Accepts 1 to 128 letters, digits, underscores and hyphens. "clip_01-a" passes, while "../clip"
// fails at its first dot, so an id cannot contain a path separator. The cast is needed because
// isalnum is undefined for negative char values.
bool IsSafeMomentId(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  for (char c : id)
    if (!(isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-')) return false;
  return true;
}
}  // namespace

// A null notification or an empty action is dropped without an answer. Names are matched exactly,
// case included. Exit, RandomizeAvatar, UndoAvatar, ToggleDebugWindow and UpdateActivityParams
// send no answer from here.
void EngineAPI::ReceiveNotification(const EngineNotificationPtr& n) {
  if (!n) return;
  const std::string& action = n->action;
  if (action.empty()) return;

  if (action == "LoadActivity") {
    if (ActivitiesManager* m = ActivitiesManager::Instance()) m->LoadActivity(n);
    else n->SendCallback(true, false, "ActivityLoader not found");
  } else if (action == "LoadAvatar") {
    // Listeners get the new parameters before the avatar load is asked for.
    OnActivityParamsUpdated(n->activityParams, false);
    if (ActivitiesManager* m = ActivitiesManager::Instance()) m->LoadAvatar(n);
  } else if (action == "UpdateActivityParams") {
    // The runtime takes the parameters before the event is raised. The event's flag tells
    // listeners whether the current activity is an avatar creator.
    ActivityRuntime::Instance().SetCurrentActivityLoadParams(n->activityParams);
    Activity* a = GetActivity();
    OnActivityParamsUpdated(n->activityParams, a && a->IsAvatarCreator());
  } else if (action == "PauseActivity") {
    PauseActivity(n);
  } else if (action == "ResumeActivity") {
    ResumeActivity(n);
  } else if (action == "SetTimeScale") {
    auto it = n->parameters.find("timeScale");
    if (it == n->parameters.end() || !it->second.IsNumber()) {
      Log::Error("EngineAPI, SetTimeScale: the parameter \"timeScale\" is missing or not a number");
      return;
    }
    double v = it->second.AsDouble();
    // Checked before the value itself, so without an activity the host hears "activity not found"
    // even for a bad scale.
    if (!GetActivity()) {
      n->SendCallback(true, false, "activity not found");
      return;
    }
    // A negative or non-finite scale would run time backwards or poison every clock.
    if (!std::isfinite(v) || v < 0) {
      Log::Warning("EngineAPI, SetTimeScale: refused time scale " + std::to_string(v));
      n->SendCallback(true, false, "invalid time scale");
      return;
    }
    // Compared as float, so 1.00000001 rounds to 1 and counts as a resume. Exactly 1 and 0 go
    // through resume and pause, which also handle the capture preview; a value such as 0.5 only
    // changes the clock.
    float f = static_cast<float>(v);
    if (f == 1.0f) ResumeActivity(n);
    else if (f == 0.0f) PauseActivity(n);
    else {
      zv::Time::SetTimeScale(f);
      n->SendCallback(true, true);
    }
  } else if (action == "BackToActivityLoader") {
    Log::Info("Add Callback: " + n->callbackId);
    // Queued before the return is started, so the answer is already waiting if the loader is
    // reached during that call.
    queuedActivityLoaderCallbacks.push_back(n);
    if (ActivitiesManager* m = ActivitiesManager::Instance()) m->BackToActivityLoader();
  } else if (action == "GetDownloadStatus") {
    // The environment is chosen first because the size query that follows depends on the content
    // host.
    UpdateEnvironmentURLs(n->notificationParams);
    if (downloadStatusHandler) downloadStatusHandler(n);
    else Log::Error("EngineAPI, GetDownloadStatus: downloads are not available");
  } else if (action == "DownloadModules") {
    UpdateEnvironmentURLs(n->notificationParams);
    if (downloadModulesHandler) downloadModulesHandler(n);
    else Log::Error("EngineAPI, DownloadModules: downloads are not available");
  } else if (action == "SelectStoryChapter") {
    auto it = n->parameters.find("index");
    if (it == n->parameters.end() || !it->second.IsNumber()) {
      Log::Error("EngineAPI, SelectStoryChapter: the parameter \"index\" is missing or not a number");
      return;
    }
    Log::Info("Chapter Selected : " + std::to_string(it->second.AsInt()));
    n->SendCallback(true, false, "not implemented currently");
  } else if (action == "QuickReloadStory") {
    Log::Info("Quick Reload Activity: " + (n->activityParams ? n->activityParams->localPath : std::string()));
    // The parameters are stored even when the reload is then refused because no story player is
    // running.
    ActivityRuntime::Instance().SetCurrentActivityLoadParams(n->activityParams);
    Activity* a = GetActivity();
    if (a && a->IsStoryPlayer()) {
      a->Reload(n->activityParams);
      n->SendCallback(true, true);
    } else {
      n->SendCallback(true, false, "not a story player, could not quick reload");
    }
  } else if (action == "GetMomentThumbnailUrl") {
    auto it = n->parameters.find("momentId");
    if (it == n->parameters.end()) {
      Log::Warning("GetMomentThumbnailUrl - moment id is missing!");
      return;
    }
    if (!it->second.IsString() || it->second.AsString().empty()) {
      Log::Warning("GetMomentThumbnailUrl - moment id is not a string value!");
      return;
    }
    std::string id(it->second.AsString());
    // The id names a file: only plain names are taken.
    if (!IsSafeMomentId(id)) {
      Log::Warning("GetMomentThumbnailUrl - moment id is not a plain name");
      return;
    }
    Activity* a = GetActivity();
    if (a && a->IsStoryPlayer()) {
      // Holds the notification until the thumbnail path arrives, which may be after this call has
      // returned.
      auto keep = n;
      a->RequestMomentThumbnail(id, [keep](const std::string& path) {
        // The host gets an array with one record, not a bare record.
        std::vector<MomentThumbnailPath> list{{path}};
        keep->SendCallback(true, true, std::nullopt, zv::WriteRecord(list));
      });
    }
  } else if (action == "SaveAvatar") {
    auto keep = n;
    // Set before the event is raised, so a listener that finishes at once still finds it.
    OnSaveAvatarFinished = [keep] { keep->SendCallback(true, true, "Save Avatar Success"); };
    OnSaveAvatar();
  } else if (action == "TakeScreenshot") {
    auto keep = n;
    OnTakeScreenshotFinished = [keep](const std::string& path) {
      // The payload is inserted into the answer as raw JSON, so the path must be written as a
      // quoted, escaped string first.
      zv::json::Writer w;
      w.String(path);
      keep->SendCallback(true, true, "Screenshot Success", w.Take());
    };
    OnTakeScreenshot();
  } else if (action == "RandomizeAvatar") {
    OnRandomizeAvatar();
  } else if (action == "UndoAvatar") {
    OnUndoAvatar();
  } else if (action == "Exit") {
    OnExitActivity();
  } else if (action == "ToggleDebugWindow") {
    if (toggleDebugWindowHandler) toggleDebugWindowHandler();
  }
  // Any other action is ignored, as the host expects of actions newer than this system.
}

void EngineAPI::SaveAvatarFinished() {
  // Taken out before it runs: the handler answers once and is then gone.
  auto fn = std::exchange(OnSaveAvatarFinished, nullptr);
  // With no save pending, the call does nothing.
  if (fn) fn();
}

void EngineAPI::TakeScreenshotFinished(const std::string& path) {
  auto fn = std::exchange(OnTakeScreenshotFinished, nullptr);
  if (fn) fn(path);
}

// Queued and pending requests are dropped without an answer. The download, debug window and
// service hooks keep their values.
void EngineAPI::Reset() {
  queuedActivityLoaderCallbacks.clear();
  OnExitActivity.RemoveAll();
  OnTokenBalanceUpdated.RemoveAll();
  OnActivityParamsUpdated.RemoveAll();
  OnRandomizeAvatar.RemoveAll();
  OnSaveAvatar.RemoveAll();
  OnTakeScreenshot.RemoveAll();
  OnUndoAvatar.RemoveAll();
  OnSaveAvatarFinished = nullptr;
  OnTakeScreenshotFinished = nullptr;
}

}  // namespace Activities::Core
