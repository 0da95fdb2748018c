#pragma once
// What the host sends to start or reconfigure an activity, the playback modes and the flags they
// decide, the process-wide history of received parameters and the module selected last.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/serial/reflect.h"
#include "runtime/session_records.h"
#include "runtime/util/singleton.h"

namespace Activities::Core {

enum class PlaybackMode : int { Play = 0, Automation = 1, Moment = 2, Remix = 3, Welcome = 4, Avatar = 5 };
enum class ActivityExitPoint : int { Loading = 0, Ready = 1, Play = 2, Recording = 3, Preview = 4 };

struct ExperimentValue {
  std::string name, value;
  ZV_FIELDS(name, value)
};

// Moment recording settings handed in by the host (defaults are the recorder's own).
struct ScreenRecordParams {
  int framerate = 30;
  int bitrate = 5909760;
  int keyframeInterval = 3;
  float lowEndResScalar = 0.5f;
  ZV_FIELDS(framerate, bitrate, keyframeInterval, lowEndResScalar)
};

struct ActivityLoadConfigs {
  bool autoSave = false;
  std::string clientVersion;
  std::vector<ExperimentValue> experimentValues;
  bool useStaging = false;
  bool isARSupported = false;
  std::optional<ScreenRecordParams> screenRecordParams;
  int targetFrameRate = 60;
  bool isModerator = false;
  bool isInternal = false;
  ZV_FIELDS(autoSave, clientVersion, experimentValues, useStaging, isARSupported, screenRecordParams,
            targetFrameRate, isModerator, isInternal)
};

struct CardParams {
  std::string title, description, imageUrl;
  ZV_FIELDS(title, description, imageUrl)
};

struct AssetBundleParams {
  std::string id, key, title;
  int version = 0;
  std::string thumbnailUrl, splashUrl, domainKey, skillKey;
  std::vector<CardParams> cards;
  ZV_FIELDS(id, key, title, version, thumbnailUrl, splashUrl, domainKey, skillKey, cards)
};

// The module selected last by content loading; kept across scene loads.
struct CurrentAssetBundleParams {
  static std::optional<AssetBundleParams> currentAssetBundleParams;
};

struct ActivityLoadParams {
  std::string sceneName;
  bool isFavorited = false;
  std::string tempPath, localPath, localChildPath, howToPlay;
  bool forceCards = false;
  PlaybackMode playbackMode = PlaybackMode::Play;
  std::vector<AssetBundleParams> modules;
  std::optional<Zorvet::Core::Api::Child> currentChild = Zorvet::Core::Api::Child{};
  std::string auth;
  ActivityLoadConfigs configs;
  std::string avatarMode, category, avatarMetadata;
  bool animateAvatarTransition = true;

  // Derived by the bridge, never read from the text.
  std::optional<Zorvet::Core::Api::AuthResponse> authResponse;
  std::optional<NS_Tools::AvatarData> avatarData;

  // The current child's id and name; reading or writing first creates an empty child.
  std::string currentChildId();
  void SetCurrentChildId(std::string id);
  std::string childName();
  void SetChildName(std::string n);
  bool useStaging() const { return configs.useStaging; }
  void SetUseStaging(bool v) { configs.useStaging = v; }
  bool isModerator() const { return configs.isModerator; }
  bool isInternal() const { return configs.isInternal; }

  bool IsLocalPathBundlePath() const;
  bool ShouldSkipToMoments() const;
  bool IsRecordingEnabled() const;
  bool IsCreationEnabled() const;
  bool IsTopBottomUIHidden() const;
  bool IsWelcome() const;
  bool ShouldTrackEvents() const;
  bool ShowIntroCards() const;

  // Read: the host's members. Written (the "activityDidLoad" echo): those, then the derived
  // values. The derived session record holds tokens and is never echoed.
  template <class V>
  void ZvFields(V& v) {
    v("sceneName", sceneName);
    v("isFavorited", isFavorited);
    v("tempPath", tempPath);
    v("localPath", localPath);
    v("localChildPath", localChildPath);
    v("howToPlay", howToPlay);
    v("forceCards", forceCards);
    v("playbackMode", playbackMode);
    v("modules", modules);
    v("currentChild", currentChild);
    v("auth", auth);
    v("configs", configs);
    v("avatarMode", avatarMode);
    v("category", category);
    v("avatarMetadata", avatarMetadata);
    v("animateAvatarTransition", animateAvatarTransition);
    v.WriteOnly("avatarData", avatarData);
    auto* self = const_cast<ActivityLoadParams*>(this);
    v.WriteOnly("currentChildId", self->currentChild ? self->currentChild->id : std::string());
    v.WriteOnly("childName", self->currentChild ? self->currentChild->name : std::string());
    v.WriteOnly("useStaging", useStaging());
    v.WriteOnly("isModerator", isModerator());
    v.WriteOnly("isInternal", isInternal());
    v.WriteOnly("IsLocalPathBundlePath", IsLocalPathBundlePath());
    v.WriteOnly("ShouldSkipToMoments", ShouldSkipToMoments());
    v.WriteOnly("IsRecordingEnabled", IsRecordingEnabled());
    v.WriteOnly("IsCreationEnabled", IsCreationEnabled());
    v.WriteOnly("IsTopBottomUIHidden", IsTopBottomUIHidden());
    v.WriteOnly("IsWelcome", IsWelcome());
    v.WriteOnly("ShouldTrackEvents", ShouldTrackEvents());
    v.WriteOnly("ShowIntroCards", ShowIntroCards());
  }
  template <class V>
  void ZvFields(V& v) const {
    const_cast<ActivityLoadParams*>(this)->ZvFields(v);
  }
};

// Process-wide history of the parameters the host sent, newest last.
class ActivityRuntime : public RuntimeSingleton<ActivityRuntime> {
 public:
  int maxRecordCount = 16;
  std::vector<std::shared_ptr<ActivityLoadParams>> activityParamsRecords;

  // The newest entry, or none.
  std::shared_ptr<ActivityLoadParams> CurrentActivityLoadParams() const;
  // Appends (even an absent or repeated value), then drops the oldest past maxRecordCount.
  void SetCurrentActivityLoadParams(std::shared_ptr<ActivityLoadParams> p);
  void Clear() { activityParamsRecords.clear(); }
};

}  // namespace Activities::Core
