/*
 * Carries an activity from scene start to exit, with recording, playback timing and played marks
 * on the side. Start takes the load parameters from ActivityRuntime and runs Init, which registers
 * with ActivitiesManager, opens the content or the page select, and reports to the host at the end
 * of the frame. StartActivity then opens the gate for UpdateActivity. Exits go through
 * ActivitiesManager, which may call back into OnExitActivity. Pausing acts on the engine's global
 * time scale and audio mixer, so OnDestroy has to restore both.
 */
#include "runtime/activity.h"

#include "engine/audio/audio_system.h"
#include "engine/core/app.h"
#include "engine/core/log.h"
#include "engine/core/prefs.h"
#include "engine/device/console/debug_console.h"
#include "runtime/activities_manager.h"
#include "runtime/activity_addressables.h"
#include "runtime/engine_api.h"
#include "runtime/native_api.h"
#include "runtime/shell/shell_interfaces.h"

namespace Activities::Core {

using zv::Log;

void PlaybackStopwatch::Start() {
  // A second Start must not move startedAt_, or the span already running would be lost.
  if (running_) return;
  running_ = true;
  startedAt_ = zv::Time::unscaledTime();
}
void PlaybackStopwatch::Stop() {
  if (!running_) return;
  accumulated_ += zv::Time::unscaledTime() - startedAt_;
  running_ = false;
}
// Finished spans plus the open one: started at 10, stopped at 14, started again at 20 and read at
// 23 gives 4 + 3 = 7 seconds.
double PlaybackStopwatch::ElapsedSeconds() const {
  return accumulated_ + (running_ ? zv::Time::unscaledTime() - startedAt_ : 0.0);
}

namespace {
void SetListenerPaused(bool paused) {
  if (zv::Engine* e = zv::Engine::Current()) e->Service<zv::AudioSystem>().mixer().SetPaused(paused);
}

template <class I>
I* Shell(const char* name) {
  return FindShell<I>(name);
}
}  // namespace

// ---------------------------------------------------------------- slots

void Activity::UpdateActivityParams(std::shared_ptr<ActivityLoadParams> p) { activityParams_ = std::move(p); }

void Activity::Init(std::shared_ptr<ActivityLoadParams> p) {
  activityParams_ = p;
  int fps = p ? p->configs.targetFrameRate : 60;
  zv::Application::SetTargetFrameRate(fps);
  zv::Screen::SetSleepTimeout(zv::Screen::NeverSleep);
  zv::Screen::SetOrientation(zv::ScreenOrientation::Portrait);
  activityExitPoint = ActivityExitPoint::Loading;

  // Comes before any content is opened, because ActivityLoaded selects the content host and
  // installs the session.
  if (ActivitiesManager* m = ActivitiesManager::Instance()) m->ActivityLoaded(this);

  ActivityAddressables* addr = activityAddressables.get();
  // A content loader decides for itself. Without one, three modules give the page select, but the
  // same three in Welcome mode, or no parameters at all, go direct.
  bool direct = addr ? addr->IsDirectToActivityContent(p ? *p : ActivityLoadParams{})
                     : (!p || p->modules.size() <= 1 || p->playbackMode == PlaybackMode::Welcome);
  if (direct) {
    Log::Info("Direct to Activity Content");
    if (addr) addr->DirectToActivityContent(p ? *p : ActivityLoadParams{});
    else Log::Warning("Activity " + activityName + " has no content loader");
  } else {
    Log::Info("Show page select");
    if (auto* intro = Shell<IntroInterface>("Intro")) intro->IntroButtonInteractable(true);
  }

  ResetActivity();

  zv::CrashMetadata::Set("activity", activityName);
  // Needs the registration above: ConsoleAllowed reads the parameters of the manager's current
  // activity.
  if (DebugManager* d = DebugManager::Instance()) d->StartDebugManager();
  if (p && p->configs.isInternal) zv::CrashMetadata::Set("isInternal", "true");

  if (p && p->playbackMode != PlaybackMode::Automation && p->playbackMode != PlaybackMode::Moment) {
    auto* ca = dynamic_cast<CreateAssetsInterface*>(activityCreateAssets.get());
    if (requiresMicrophone && ca && ca->HasMicrophoneCapture()) ca->PrepareMicrophone(normalizedMic);
  }

  bool creation = p && p->IsCreationEnabled();
  // Both need creation enabled, so an activity with requiresCamera reports false when creation is
  // off.
  bool cam = creation && requiresCamera, mic = creation && requiresMicrophone;
  auto self = zv::Ref<Activity>(this);
  // State goes in as arguments, which the coroutine frame copies; captures would die with the
  // temporary lambda at the end of this statement. The Ref gives null if the activity is destroyed
  // before the frame ends, and then nothing is reported.
  StartRoutine([](zv::Ref<Activity> a, bool c, bool m) -> zv::Routine {
    co_await zv::EndOfFrame();
    if (Activity* act = a.get()) {
      auto params = act->activityParams();
      NativeAPI::ActivityLoaded(c, m, params ? *params : ActivityLoadParams{});
    }
  }(self, cam, mic));
}

void Activity::StartActivity() {
  activityStarted = true;
  if (auto* s = Shell<SoundManagerInterface>("SoundManager")) s->SetAllVolumes();
  if (auto* intro = Shell<IntroInterface>("Intro")) intro->HideIntro();
  zv::Screen::SetOrientation(isPortrait ? zv::ScreenOrientation::Portrait : zv::ScreenOrientation::LandscapeRight);
  if (auto* t = Shell<TopBarInterface>("TopBar")) t->TopBar_CloseFading_Show(false);
}

void Activity::EndActivity() {
  activityStarted = false;
  zv::Screen::SetOrientation(zv::ScreenOrientation::Portrait);
  ExitActivity();
}

// Freezes the whole engine, not just this activity. The stopwatch runs on unscaled time, which a
// zero time scale does not stop, so it is stopped by hand.
void Activity::Pause() {
  SetListenerPaused(true);
  zv::Time::SetTimeScale(0);
  if (stopWatch) stopWatch->Stop();
}

void Activity::Resume() {
  SetListenerPaused(false);
  zv::Time::SetTimeScale(1);
  if (stopWatch) stopWatch->Start();
}

void Activity::ResetActivity() {
  if (auto* intro = Shell<IntroInterface>("Intro")) intro->ShowIntro();
  if (auto* s = Shell<SoundManagerInterface>("SoundManager")) s->StopAllSound();
}

void Activity::QuickResetActivity() {
  // Order matters: ResetActivity shows the intro and StartActivity hides it again.
  ResetActivity();
  StartActivity();
}

void Activity::OnExitActivity() {
  // The recording's length so far: the last stop's length would be stale or zero.
  if (activityScreenRecording) {
    float d = static_cast<float>(zv::Time::time()) - screenRecordingStartTime;
    NativeAPI::TrackEvent_MomentRecordingEnds(d);
  }
}

// ---------------------------------------------------------------- engine callbacks

void Activity::Start() {
  if (initDone_) return;
  initDone_ = true;
  Init(ActivityRuntime::Instance().CurrentActivityLoadParams());
  zv::Ref<Activity> self(this);
  // Registered after Init, and holds a Ref rather than a raw this. An update only swaps the stored
  // parameters unless a subclass overrides UpdateActivityParams; Init is not run again.
  paramsListener_ = EngineAPI::OnActivityParamsUpdated.Add([self](std::shared_ptr<ActivityLoadParams> p, bool) {
    if (Activity* a = self.get()) a->UpdateActivityParams(std::move(p));
  });
  subscribed_ = true;
}

void Activity::Update() {
  int64_t frame = zv::Time::frameCount();
  if (activityStarted) {
    UpdateActivity();
    // Memory is not collected here: nothing in this runtime is garbage collected.
  }
  // Every 15th frame, so four times a second at 60 frames per second, and not while paused.
  // Milliseconds are cut to whole numbers first: 1.2346 seconds is sent as 1.234.
  if (stopWatch && zv::Time::timeScale() != 0 && frame % 15 == 0)
    NativeAPI::PlaybackProgress(stopWatch->ElapsedMilliseconds() / 1000.0);
}

void Activity::OnDestroy() {
  // Undoes a pause still in force, which would otherwise freeze the next scene.
  SetListenerPaused(false);
  zv::Time::SetTimeScale(1);
  // Guards against removing a listener that Start never added.
  if (subscribed_) EngineAPI::OnActivityParamsUpdated.Remove(paramsListener_);
  subscribed_ = false;
}

// ---------------------------------------------------------------- operations

void Activity::StartActivityContent(const std::string& selectHeader) {
  ActivityAddressables* addr = activityAddressables.get();
  if (!addr) {
    Log::Warning("Activity " + activityName + " has no content loader");
    return;
  }
  // Asks the same question as Init, so content opened directly there is only finished here;
  // selectHeader matters only for the page select.
  if (addr->IsDirectToActivityContent(activityParams_ ? *activityParams_ : ActivityLoadParams{}))
    addr->DirectToActivityContentDone();
  else
    addr->ActivityContentPageSelect(selectHeader, activityParams_ ? *activityParams_ : ActivityLoadParams{});
}

void Activity::ExitActivity() {
  Log::Info("Exit Activity");
  if (auto* s = Shell<SoundManagerInterface>("SoundManager")) s->StopAllSound();
  if (ActivitiesManager* m = ActivitiesManager::Instance()) m->ExitActivity(false, "", false);
}

// The manager tells the host at once and loads no scene, so OnExitActivity is not called on this
// path.
void Activity::DestructiveExitActivity() {
  if (ActivitiesManager* m = ActivitiesManager::Instance()) m->ExitActivity(true, "", false);
}

void Activity::FavoriteActivity() {
  if (ActivitiesManager* m = ActivitiesManager::Instance()) {
    // The flag lives in the manager; ActivityLoaded overwrites it from the parameters at the next
    // load.
    m->ToggleFavorited();
    NativeAPI::FavoriteActivity(m->IsFavorited());
  }
}

void Activity::ShowInfoButton() { NativeAPI::ShowInfo(); }

void Activity::SetDomain(const std::string& key) {
  Log::Info("Setting Domain using domainKey: " + key);
  if (key == "EMOTIONAL") activityDomain = ActivityDomain::Emotional;
  else if (key == "COGNITIVE") activityDomain = ActivityDomain::Cognitive;
  else if (key == "SOCIAL") activityDomain = ActivityDomain::Social;
  else Log::Warning("Unrecognized domainKey: " + key);
}

void Activity::RetryDownload() {
  if (ActivityAddressables* a = activityAddressables.get()) a->RetryDownload();
}

std::string Activity::GetAddressableAssetAddress() const {
  ActivityAddressables* a = activityAddressables.get();
  return a ? a->GetAddressableAssetAddress() : std::string();
}

bool Activity::IsPaused() const { return zv::Time::timeScale() == 0; }

void Activity::UpdateActivitySettings(std::shared_ptr<ActivitySettings> s) {
  if (activitySettings)
    Log::Info("Current Settings: " + activitySettings->name + " - " + activitySettings->settingsVersion);
  if (s) {
    activitySettings = std::move(s);
    Log::Info("Updated Settings: " + activitySettings->name + " - " + activitySettings->settingsVersion);
  }
}

// ---------------------------------------------------------------- moments

void Activity::StartActivityScreenRecording() {
  auto* rec = dynamic_cast<ScreenRecordInterface*>(activityScreenRecord.get());
  if (!rec || !activityParams_ || !activityParams_->IsRecordingEnabled()) return;
  if (auto* t = Shell<TopBarInterface>("TopBar")) t->TopBar_Recording_Show();
  if (!activityCreateAssets) return;
  // Makes the list present but empty; while it is absent AddScreenRecordingTimestamp drops its
  // marks.
  screenRecordingTimestamps = std::vector<float>{};
  screenRecordingStartTime = static_cast<float>(zv::Time::time());
  activityExitPoint = ActivityExitPoint::Recording;
  rec->StartRecording();
  activityScreenRecording = true;
  NativeAPI::TrackEvent_MomentRecordingStarts();
}

void Activity::StopActivityScreenRecording(bool showPreview, bool, std::function<void()>) {
  auto* rec = dynamic_cast<ScreenRecordInterface*>(activityScreenRecord.get());
  if (activityScreenRecording && rec) {
    // The parameters can be replaced during a recording by the update listener. If they no longer
    // allow recording, the activity leaves by a destructive exit.
    if (!activityParams_ || !activityParams_->IsRecordingEnabled()) {
      if (ActivitiesManager* m = ActivitiesManager::Instance()) m->ExitActivity(true, "", false);
      return;
    }
    if (auto* t = Shell<TopBarInterface>("TopBar")) t->TopBar_CloseFading_Show(false);
    zv::Ref<Activity> self(this);
    // The preview is given to the recorder to run instead of being called here; the Ref covers an
    // activity destroyed in the meantime.
    rec->StopRecording(showPreview ? std::function<void()>([self] {
      if (Activity* a = self.get()) a->ShowNativePreview();
    })
                                   : std::function<void()>());
    activityScreenRecording = false;
    duration = static_cast<float>(zv::Time::time()) - screenRecordingStartTime;
    NativeAPI::TrackEvent_MomentRecordingEnds(duration);
  } else if (showPreview) {
    ShowNativePreview();
  }
}

void Activity::ShowNativePreview() {
  if (IsStoryPlayer()) {
    float chapter = CurrentChapterDuration();
    // The longer value wins: a recording of 8 seconds in a 12 second chapter becomes 12, while a 5
    // second chapter leaves 8.
    if (chapter > duration) {
      duration = chapter;
      Log::Info("Duration set to Story Duration: " + std::to_string(duration));
    }
  }
  auto* rec = dynamic_cast<ScreenRecordInterface*>(activityScreenRecord.get());
  if (rec && !rec->SavedVideoPath().empty()) ShowNativePreviewWithPath(rec->SavedVideoPath());
}

void Activity::ShowNativePreviewWithPath(const std::string& path) {
  if (auto* s = Shell<SoundManagerInterface>("SoundManager")) s->StopSong();
  if (!path.empty()) NativeAPI::PreviewMoment(path);
}

void Activity::AddScreenRecordingTimestamp() {
  if (!screenRecordingTimestamps) return;
  float t = static_cast<float>(zv::Time::time()) - screenRecordingStartTime;
  screenRecordingTimestamps->push_back(t);
  Log::Info("Screen Recording Timestamp: " + std::to_string(t));
}

std::vector<float> Activity::GetScreenRecordingTimestamps() {
  if (!screenRecordingTimestamps) screenRecordingTimestamps = std::vector<float>{};
  return *screenRecordingTimestamps;
}

void Activity::ResetPlaybackTimer() {
  stopWatch.emplace();
  stopWatch->Start();
}

void Activity::StopPlaybackTimer() {
  NativeAPI::PlaybackProgress(0);
  if (stopWatch) stopWatch->Stop();
  // Removing the stopwatch also ends the periodic reports in Update, until ResetPlaybackTimer
  // makes a new one.
  stopWatch.reset();
}

// ---------------------------------------------------------------- played marks

bool Activity::HasPlayed() const {
  std::string key = GetAddressableAssetAddress();
  // firstPlay keeps the answer false on the object that set the mark, so only a later Activity
  // object sees the stored 1.
  if (key.empty() || firstPlay) return false;
  return zv::Prefs::GetInt(key, 0) == 1;
}

void Activity::MarkActivityAsPlayed() {
  std::string key = GetAddressableAssetAddress();
  if (key.empty() || HasPlayed()) return;
  zv::Prefs::SetInt(key, 1);
  firstPlay = true;
}

void Activity::PauseCapturePreview() {
  if (auto* ca = dynamic_cast<CreateAssetsInterface*>(activityCreateAssets.get())) ca->PausePreview();
}
void Activity::ResumeCapturePreview() {
  if (auto* ca = dynamic_cast<CreateAssetsInterface*>(activityCreateAssets.get())) ca->ResumePreview();
}

// ---------------------------------------------------------------- small managers

Activity* ActivityElement::activity() {
  // Looked up on first use and kept; while none is found, the next call searches again.
  if (!_activity) {
    if (zv::Engine* e = zv::Engine::Current()) _activity = zv::Ref<Activity>(e->FindObjectOfType<Activity>(true));
  }
  return _activity.get();
}

std::shared_ptr<ActivitySettings> SettingsManager::GetCurrentActivitySettings() {
  Activity* a = ActivitiesManager::CurrentActivity();
  return a ? a->activitySettings : nullptr;
}

bool DebugManager::ConsoleAllowed() const {
  Activity* a = ActivitiesManager::CurrentActivity();
  auto p = a ? a->activityParams() : ActivityRuntime::Instance().CurrentActivityLoadParams();
  return debugConsoleEnabled && p && p->configs.isInternal;
}

void DebugManager::StartDebugManager() {
  if (ConsoleAllowed()) zv::DebugConsole::Init();
}

void DebugManager::Awake() {
  EngineAPI::toggleDebugWindowHandler = [] {
    // Finds the manager on every call, as the static handler can outlive the one that set it.
    if (DebugManager* d = DebugManager::InstanceOrNull()) d->ToggleDebugWindow();
  };
}

void DebugManager::OnDestroy() {
  // Leaves the handler alone when another DebugManager has become the instance, since the handler
  // now serves that one.
  if (InstanceOrNull() == this || !InstanceOrNull()) EngineAPI::toggleDebugWindowHandler = nullptr;
}

void DebugManager::ToggleDebugWindow() {
  // Checked on each toggle, because the parameters can change after start-up.
  if (!ConsoleAllowed()) return;
  zv::DebugConsole::Toggle();
}

}  // namespace Activities::Core
