#pragma once
// The activity base class and its lifecycle: start-up, content hand-over, pause and resume,
// exit, moment recording, the playback stopwatch and played marks.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/engine.h"
#include "engine/core/time.h"
#include "engine/serial/reflect.h"
#include "runtime/activity_load_params.h"
#include "runtime/util/json_shared.h"
#include "runtime/util/singleton.h"

namespace Activities::Core {

class ActivityAddressables;

// Measures playback on the engine's unscaled clock: real time when the host runs in real time,
// the virtual clock under zvhost and in tests.
class PlaybackStopwatch {
 public:
  void Start();
  void Stop();
  bool IsRunning() const { return running_; }
  double ElapsedSeconds() const;
  int64_t ElapsedMilliseconds() const { return static_cast<int64_t>(ElapsedSeconds() * 1000.0 + 1e-6); }

 private:
  bool running_ = false;
  double startedAt_ = 0;
  double accumulated_ = 0;
};

enum class ActivityDomain : int { Social = 0, Emotional = 1, Cognitive = 2 };

struct CameraSettings {
  float buttonDelay = 0.5f;
  int countdown = 3;
  bool forceRecordSize = false;
  bool clampRecordSize = true;
  ZV_FIELDS(buttonDelay, countdown, forceRecordSize, clampRecordSize)
};

// Base of the per-activity settings assets.
struct ActivitySettings {
  std::string name;
  std::string settingsVersion;
  CameraSettings cameraSettings;
  bool useStylizedCamera = true;
  ZV_FIELDS(name, settingsVersion, cameraSettings, useStylizedCamera)
};

class Activity : public zv::Component {
 public:
  // Scene data
  std::string activityName;
  bool requiresCamera = false;
  bool requiresMicrophone = false;
  ActivityDomain activityDomain = ActivityDomain::Social;
  bool isPortrait = true;
  zv::Ref<ActivityAddressables> activityAddressables;
  zv::Ref<zv::Component> activityScreenRecord;   // a ScreenRecordInterface when present
  zv::Ref<zv::Component> activityCreateAssets;   // a CreateAssetsInterface when present
  bool normalizedMic = false;
  std::shared_ptr<ActivitySettings> activitySettings;
  // State
  ActivityExitPoint activityExitPoint = ActivityExitPoint::Loading;
  bool activityStarted = false;
  bool firstPlay = false;
  bool activityScreenRecording = false;
  std::optional<std::vector<float>> screenRecordingTimestamps;
  float screenRecordingStartTime = 0;
  float duration = 0;
  std::string momentThumbnailPath;
  std::optional<PlaybackStopwatch> stopWatch;
  std::string BundlePath;

  template <class V>
  void ZvFields(V& v) {
    v("activityName", activityName);
    v("requiresCamera", requiresCamera);
    v("requiresMicrophone", requiresMicrophone);
    v("activityDomain", activityDomain);
    v("isPortrait", isPortrait);
    v("activityAddressables", activityAddressables);
    v("activityScreenRecord", activityScreenRecord);
    v("activityCreateAssets", activityCreateAssets);
    v("normalizedMic", normalizedMic);
    v("activitySettings", activitySettings);
  }
  template <class V>
  void ZvFields(V& v) const {
    const_cast<Activity*>(this)->ZvFields(v);
  }

  std::shared_ptr<ActivityLoadParams> activityParams() const { return activityParams_; }
  void SetActivityParams(std::shared_ptr<ActivityLoadParams> p) { activityParams_ = std::move(p); }

  // ---- slots, in order
  virtual void UpdateActivityParams(std::shared_ptr<ActivityLoadParams> p);
  virtual void Init(std::shared_ptr<ActivityLoadParams> p);
  virtual void StartActivity();
  virtual void EndActivity();
  virtual void Pause();
  virtual void Resume();
  virtual void UpdateActivity() {}
  virtual void ResetActivity();
  virtual void QuickResetActivity();
  virtual void AddressableAssetInstantiated(zv::Object* content) {}
  virtual void AddressableAssetLoadingFailed() {}
  virtual void AddressableAssetDownloadProgress(float progress) {}
  virtual void OnExitActivity();

  // What other parts ask of particular activities; the base answers "not this kind".
  virtual bool IsAvatarCreator() const { return false; }
  virtual bool IsStoryPlayer() const { return false; }
  virtual void Reload(std::shared_ptr<ActivityLoadParams> p) {}
  virtual void RequestMomentThumbnail(const std::string& momentId, std::function<void(const std::string&)> done) {}
  // The moment's bundle path: the story player's, none for the rest.
  virtual std::optional<std::string> GetBundlePathForMoment() const { return std::nullopt; }
  // The story player lengthens the preview to its chapter's duration.
  virtual float CurrentChapterDuration() const { return 0; }

  void StartActivityContent(const std::string& selectHeader);
  void ExitActivity();
  void DestructiveExitActivity();
  void FavoriteActivity();
  void ShowInfoButton();
  void SetDomain(const std::string& domainKey);
  void RetryDownload();
  std::string GetAddressableAssetAddress() const;

  bool IsActivityStarted() const { return activityStarted; }
  ActivityExitPoint GetActivityExitPoint() const { return activityExitPoint; }
  void SetActivityExitPoint(ActivityExitPoint p) { activityExitPoint = p; }
  bool IsPaused() const;
  float GetDuration() const { return duration; }
  void SetMomentThumbnail(const std::string& p) { momentThumbnailPath = p; }
  std::string GetMomentThumbnail() const { return momentThumbnailPath; }
  void UpdateActivitySettings(std::shared_ptr<ActivitySettings> s);

  // Moment recording
  void StartActivityScreenRecording();
  void StopActivityScreenRecording(bool showPreview, bool noInfo = false, std::function<void()> onShowPreview = {});
  void ShowNativePreview();
  void ShowNativePreviewWithPath(const std::string& path);
  void AddScreenRecordingTimestamp();
  std::vector<float> GetScreenRecordingTimestamps();

  // Playback stopwatch
  void ResetPlaybackTimer();
  void StopPlaybackTimer();

  // Played marks
  bool HasPlayed() const;
  void MarkActivityAsPlayed();

  // Capture preview pause for the host's pause and resume.
  void PauseCapturePreview();
  void ResumeCapturePreview();

 protected:
  void Start() override;
  void Update() override;
  void OnDestroy() override;

 private:
  std::shared_ptr<ActivityLoadParams> activityParams_;
  zv::ListenerId paramsListener_ = 0;
  bool subscribed_ = false;
  bool initDone_ = false;
};

// Base of every component that belongs to an activity.
class ActivityElement : public zv::Component {
 public:
  Activity* activity();

 private:
  zv::Ref<Activity> _activity;
};

class SettingsManager : public Singleton<SettingsManager> {
 public:
  std::shared_ptr<ActivitySettings> GetCurrentActivitySettings();
  ZV_FIELDS()
};

class DebugManager : public Singleton<DebugManager> {
 public:
  bool debugConsoleEnabled = false;
  ZV_FIELDS(debugConsoleEnabled)
  void StartDebugManager();
  // The console is for internal users only, whoever asks for it.
  bool ConsoleAllowed() const;
  void ToggleDebugWindow();

 protected:
  // The host's "ToggleDebugWindow" reaches the console only through this gate.
  void Awake() override;
  void OnDestroy() override;
};

}  // namespace Activities::Core
