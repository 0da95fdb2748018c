/*
 * Declares how engine events become messages for the Android host. A typed call takes plain
 * arguments, a payload record groups such values, Make turns the record into JSON text beside an
 * action name, and Serialize writes the pair as the text that SendNotification hands over. Because
 * the payload is already text when it enters the envelope, one envelope type serves records of any
 * shape. Analytics events use the same envelope but have their own send function.
 */
#pragma once
// Everything the system tells the host: one operation per message kind, each building an
// {action, parameters} envelope, and one delivery through the Java bridge.
#include <optional>
#include <string>
#include <vector>

#include "engine/serial/reflect.h"
#include "runtime/activity_load_params.h"

namespace Activities::Core {

// The envelope; `parameters` holds the payload already written as JSON ("null" when none).
struct NativeNotification {
  // Must stay the first member: Make fills the envelope by position, and with two strings a
  // swapped order would still compile.
  std::string action;
  // The default is valid JSON text, so an envelope built from an action alone still carries a
  // readable payload; an empty string would not be JSON.
  std::string parameters = "null";
};

// The exit point is text here while ExitActivity takes the enum; GetActivityExitPointString maps
// one to the other.
struct ExitActivityParams {
  bool destructiveExit = false;
  std::string exitPoint;
  std::string nextModuleId;
  bool goToMoment = false;
  ZV_FIELDS(destructiveExit, exitPoint, nextModuleId, goToMoment)
};

struct MomentParams {
  std::string path;
  // Optional, so a moment without a bundle stays distinct from one whose bundle path is an empty
  // string.
  std::optional<std::string> bundlePath;
  std::vector<float> timestamps;
  std::string momentThumbnailPath;
  float duration = 0;
  ZV_FIELDS(path, bundlePath, timestamps, momentThumbnailPath, duration)
};

struct ModuleReadyParams {
  bool success = false;
  ZV_FIELDS(success)
};

struct ModuleDownloadStatus {
  std::string moduleId;
  bool downloaded = false;
  ZV_FIELDS(moduleId, downloaded)
};

struct DownloadStatusParams {
  std::vector<ModuleDownloadStatus> statuses;
  ZV_FIELDS(statuses)
};

struct ModuleDownloadProgress {
  std::string moduleId;
  float progress = 0;
  ZV_FIELDS(moduleId, progress)
};

struct DownloadProgressParams {
  std::vector<ModuleDownloadProgress> progresses;
  ZV_FIELDS(progresses)
};

struct TrackEventParams {
  std::string eventName;
  // Holds JSON values rather than strings, so one event can mix kinds: a chapter event has a
  // title, a whole-number index, a list of tools and a flag.
  zv::OrderedMap<std::string, zv::json::Value> properties;
  ZV_FIELDS(eventName, properties)
};

struct AvatarParams {
  // All optional because the avatar calls supply different subsets: a download has just the two
  // ids, a save adds metaData and avatarPath, a thumbnail upload has the ids and thumbnailPath.
  std::optional<std::string> avatarID, childID, avatarPath, thumbnailPath, metaData;
  ZV_FIELDS(avatarID, childID, avatarPath, thumbnailPath, metaData)
};

struct AvatarUpdateParams {
  bool pendingChanges = false;
  ZV_FIELDS(pendingChanges)
};

namespace NativeAPI {

// These three names must match the Java side letter for letter. They are plain strings to the C++
// compiler, so a rename over there goes unnoticed in this build.
inline constexpr const char* kReceiverClass = "com.marbix.engine.ZVEngineNotificationReceiver";
inline constexpr const char* kReceiverField = "instance";
inline constexpr const char* kReceiverMethod = "sendNotificationToNativeHost";

std::string Serialize(const NativeNotification& n);
// Serialises and hands the text to the host's receiver; a failure is logged and the message dropped.
void SendNotification(const NativeNotification& n);
// Delivered only while the current activity's parameters track events (every mode but Moment).
void SendTrackEventNotification(const NativeNotification& n);

// T must be a record that zv::WriteRecord accepts, like the ZV_FIELDS structs above. The action is
// taken by value and moved into the envelope.
template <class T>
NativeNotification Make(std::string action, const T& payload) {
  return {std::move(action), zv::WriteRecord(payload)};
}

std::string GetActivityExitPointString(ActivityExitPoint p);

void ActivityLoaderReady();
void ActivityLoaded(bool requiresCamera, bool requiresMicrophone, const ActivityLoadParams& params);
void ModuleReady(bool success);
void ExitActivity(bool destructiveExit, ActivityExitPoint exitPoint, const std::string& nextModuleId, bool goToMoment);
void FavoriteActivity(bool favorited);
void SceneDoesNotExist();
void SaveMoment(const std::string& path);
void ShareMoment(const std::string& path);
void PreviewMoment(const std::string& path);
void PlaybackProgress(double elapsedTime);
void DownloadStatus(const std::vector<ModuleDownloadStatus>& statuses);
void DownloadComplete(const std::vector<ModuleDownloadStatus>& statuses);
void DownloadProgress(const std::vector<ModuleDownloadProgress>& progresses);
void TrackEvent_ChapterStarts(const std::string& chapterTitle, int chapterIndex, const std::string& chapterType,
                              const std::vector<std::string>& toolsUsed, bool isRemixed);
void TrackEvent_ChapterEnds(const std::string& chapterTitle, int chapterIndex, const std::string& chapterType,
                            const std::vector<std::string>& toolsUsed, bool isRemixed, float duration);
void TrackEvent_MomentRecordingStarts();
void TrackEvent_MomentRecordingEnds(float duration);
void ShowInfo();
void AvatarDidDownload(const std::string& avatarId, const std::string& childId);
// All four arguments are strings, so a swapped pair compiles. The third is metaData here but a
// path in AvatarThumbnailDidUpload.
void AvatarDidSave(const std::string& avatarId, const std::string& childId, const std::string& metaData,
                   const std::string& avatarPath);
void AvatarDidUpload(const std::string& avatarId, const std::string& childId, const std::string& metaData,
                     const std::string& avatarPath);
void AvatarThumbnailDidUpload(const std::string& avatarId, const std::string& childId, const std::string& thumbnailPath);
void AvatarDidUpdate(bool changes);
void PermissionRequired(bool requiresCamera, bool requiresMicrophone);
void SessionRequest();
void TokenBalanceDidUpdate(int balance);
void InvokeDeeplink(const std::string& url);
void EnableSoundWhileMuted();
// `parametersJson` is the payload already written as JSON ("null" for none).
void SendCallbackNotification(const std::string& callbackId, bool completed, bool success,
                              const std::optional<std::string>& message, const std::string& parametersJson);

// The moment payload for the current activity.
MomentParams CompleteMoment(const std::string& path);

}  // namespace NativeAPI
}  // namespace Activities::Core
