/*
 * Builds the messages sent to the host and passes them over the Java bridge. Each one is an action
 * name with a payload that is already JSON text, and all of them leave through SendNotification;
 * tracking events first pass a check on the current activity. Answers to host requests use the
 * same path, wrapped as an action named "callback". Nothing is queued or retried, and callers get
 * no result back. Details about moments and recordings are read from the current activity or its
 * manager at the time of sending.
 */
#include "runtime/native_api.h"

#include "engine/core/log.h"
#include "engine/device/java/java_bridge.h"
#include "runtime/activities_manager.h"
#include "runtime/activity.h"

namespace Activities::Core::NativeAPI {

using zv::json::Writer;

// The payload is inserted as it stands, so it must be valid JSON on its own; a plain unquoted word
// would break the whole message. An empty payload becomes null, because a key without a value is
// not valid JSON.
std::string Serialize(const NativeNotification& n) {
  Writer w;
  w.BeginObject();
  w.Key("action");
  w.String(n.action);
  w.Key("parameters");
  w.Raw(n.parameters.empty() ? "null" : n.parameters);
  w.EndObject();
  return w.Take();
}

void SendNotification(const NativeNotification& n) {
  // The text is never logged: some payloads echo the session.
  std::string text = Serialize(n);
  auto r = zv::JavaBridge::CallStaticFieldMethod(kReceiverClass, kReceiverField, kReceiverMethod, text);
  // A failed call ends here: it is logged with the action name only, and the caller does not learn
  // of it.
  if (!r.ok) zv::Log::Error("NativeAPI, SendNotification failed (" + n.action + "): " + r.error);
}

// An event goes out only if there is a current activity whose parameters allow tracking. Otherwise
// it is dropped silently, so events raised between activities are lost.
void SendTrackEventNotification(const NativeNotification& n) {
  Activity* a = ActivitiesManager::CurrentActivity();
  if (!a) return;
  auto p = a->activityParams();
  if (!p || !p->ShouldTrackEvents()) return;
  SendNotification(n);
}

std::string GetActivityExitPointString(ActivityExitPoint p) {
  // Switches on the number so that values outside the listed cases also get a name: 3 gives
  // "recording", while 0 or 9 gives "loading".
  switch (static_cast<int>(p)) {
    case 1: return "ready";
    case 2: return "play";
    case 3: return "recording";
    case 4: return "preview";
    default: return "loading";
  }
}

namespace {
// For payloads already written as JSON. Called with the action alone, it sends null as the
// parameters.
void Send(const char* action, std::string payload = "null") { SendNotification({action, std::move(payload)}); }

// Writes one object of true/false members, in the order given.
std::string BoolMap(std::initializer_list<std::pair<const char*, bool>> members) {
  Writer w;
  w.BeginObject();
  for (auto& [k, v] : members) {
    w.Key(k);
    w.Bool(v);
  }
  w.EndObject();
  return w.Take();
}
}  // namespace

void ActivityLoaderReady() { Send("activityLoaderReady"); }

void ActivityLoaded(bool requiresCamera, bool requiresMicrophone, const ActivityLoadParams& params) {
  Writer w;
  w.BeginObject();
  w.Key("isCameraRequired");
  w.Bool(requiresCamera);
  w.Key("isMicrophoneRequired");
  w.Bool(requiresMicrophone);
  w.Key("activityParams");
  // Written straight into the open object, so the parameters become a nested object and not a
  // quoted string.
  zv::WriteValue(w, params);
  w.EndObject();
  Send("activityDidLoad", w.Take());
}

void ModuleReady(bool success) {
  zv::Log::Info(std::string("ModuleReady: ") + (success ? "True" : "False"));
  SendNotification(Make("moduleReady", ModuleReadyParams{success}));
}

// The exit point travels as its name, so the host depends on the strings in
// GetActivityExitPointString and not on the enum's numbers.
void ExitActivity(bool destructiveExit, ActivityExitPoint exitPoint, const std::string& nextModuleId, bool goToMoment) {
  SendNotification(Make("exit", ExitActivityParams{destructiveExit, GetActivityExitPointString(exitPoint),
                                                   nextModuleId, goToMoment}));
}

void FavoriteActivity(bool favorited) { Send("favoriteDidUpdate", BoolMap({{"isFavorited", favorited}})); }

void SceneDoesNotExist() { Send("error", R"({"key":"sceneDoesNotExist"})"); }

// Adds what the current activity knows about the moment to the path. With no activity, only the
// path is set and the other fields keep their defaults. The bundle path is also left at its
// default when the activity has none to give.
MomentParams CompleteMoment(const std::string& path) {
  MomentParams m;
  m.path = path;
  if (Activity* a = ActivitiesManager::CurrentActivity()) {
    if (auto bp = a->GetBundlePathForMoment()) m.bundlePath = *bp;
    m.timestamps = a->GetScreenRecordingTimestamps();
    m.momentThumbnailPath = a->GetMomentThumbnail();
    m.duration = a->GetDuration();
  }
  return m;
}

// Save, share and preview send the same record under different actions. The record is filled at
// the time of the call, so these must run while the activity that made the moment is still
// current.
void SaveMoment(const std::string& path) { SendNotification(Make("saveMoment", CompleteMoment(path))); }
void ShareMoment(const std::string& path) { SendNotification(Make("shareMoment", CompleteMoment(path))); }
void PreviewMoment(const std::string& path) { SendNotification(Make("previewMoment", CompleteMoment(path))); }

void PlaybackProgress(double elapsedTime) {
  Writer w;
  w.BeginObject();
  w.Key("elapsedTime");
  w.Double(elapsedTime);
  w.EndObject();
  Send("playbackProgress", w.Take());
}

void DownloadStatus(const std::vector<ModuleDownloadStatus>& s) {
  SendNotification(Make("downloadStatus", DownloadStatusParams{s}));
}
// Has the same payload shape as DownloadStatus; only the action tells the host whether it is a
// survey or a finished download.
void DownloadComplete(const std::vector<ModuleDownloadStatus>& s) {
  SendNotification(Make("downloadComplete", DownloadStatusParams{s}));
}
void DownloadProgress(const std::vector<ModuleDownloadProgress>& p) {
  SendNotification(Make("downloadProgress", DownloadProgressParams{p}));
}

namespace {
// Collects the properties shared by the start and end events of a chapter, so both describe it in
// the same way.
zv::OrderedMap<std::string, zv::json::Value> ChapterProps(const std::string& title, int index, const std::string& type,
                                                          const std::vector<std::string>& tools, bool remix) {
  zv::OrderedMap<std::string, zv::json::Value> p;
  Activity* a = ActivitiesManager::CurrentActivity();
  // Empty without an activity, but such an event is stopped later in SendTrackEventNotification
  // anyway.
  p.insert_or_assign("Content ID", zv::json::Value(a ? a->GetAddressableAssetAddress() : std::string()));
  p.insert_or_assign("Chapter Title", zv::json::Value(title));
  // The index counts from 0 and the reported number from 1: index 0 is sent as chapter 1.
  p.insert_or_assign("Chapter Number", zv::json::Value(index + 1));
  p.insert_or_assign("Chapter Type", zv::json::Value(type));
  // Starts as an array, so a chapter without tools reports an empty list and not null.
  zv::json::Value list = zv::json::Value::MakeArray();
  for (auto& t : tools) list.Push(zv::json::Value(t));
  p.insert_or_assign("Tools Used", list);
  p.insert_or_assign("Chapter Remix", zv::json::Value(remix));
  return p;
}

// The recording settings are read anew for each event, so the start and end events can differ if
// the settings change in between.
zv::OrderedMap<std::string, zv::json::Value> RecordingProps() {
  zv::OrderedMap<std::string, zv::json::Value> p;
  Activity* a = ActivitiesManager::CurrentActivity();
  ScreenRecordParams r = ActivitiesManager::GetScreenRecordParams();
  p.insert_or_assign("Content ID", zv::json::Value(a ? a->GetAddressableAssetAddress() : std::string()));
  p.insert_or_assign("Recording Framerate", zv::json::Value(r.framerate));
  p.insert_or_assign("Recording Bitrate", zv::json::Value(r.bitrate));
  p.insert_or_assign("Recording Keyframe Interval", zv::json::Value(r.keyframeInterval));
  p.insert_or_assign("Recording Scalar", zv::json::Value(r.lowEndResScalar));
  return p;
}

// The properties are built before the tracking check, so a dropped event still costs that work.
void Track(const char* name, zv::OrderedMap<std::string, zv::json::Value> props) {
  SendTrackEventNotification(Make("trackEvent", TrackEventParams{name, std::move(props)}));
}
}  // namespace

void TrackEvent_ChapterStarts(const std::string& t, int i, const std::string& type, const std::vector<std::string>& tools,
                              bool remix) {
  Track("Chapter Starts", ChapterProps(t, i, type, tools, remix));
}
void TrackEvent_ChapterEnds(const std::string& t, int i, const std::string& type, const std::vector<std::string>& tools,
                            bool remix, float duration) {
  auto p = ChapterProps(t, i, type, tools, remix);
  // Only the end event carries a duration, added to the shared chapter properties.
  p.insert_or_assign("$duration", zv::json::Value(duration));
  Track("Chapter Ends", std::move(p));
}
void TrackEvent_MomentRecordingStarts() { Track("Moment Recording Starts", RecordingProps()); }
void TrackEvent_MomentRecordingEnds(float duration) {
  auto p = RecordingProps();
  p.insert_or_assign("$duration", zv::json::Value(duration));
  Track("Moment Recording Ends", std::move(p));
}

void ShowInfo() { Send("showInfo"); }

// The avatar messages share one record type. Each sets only the fields it knows, and the rest keep
// their defaults.
void AvatarDidDownload(const std::string& avatarId, const std::string& childId) {
  AvatarParams p;
  p.avatarID = avatarId;
  p.childID = childId;
  SendNotification(Make("avatarDidDownload", p));
}
void AvatarDidSave(const std::string& avatarId, const std::string& childId, const std::string& metaData,
                   const std::string& avatarPath) {
  AvatarParams p;
  p.avatarID = avatarId;
  p.childID = childId;
  p.avatarPath = avatarPath;
  p.metaData = metaData;
  SendNotification(Make("avatarDidSave", p));
}
// The same fields as AvatarDidSave; the action alone separates a stored avatar from an uploaded
// one.
void AvatarDidUpload(const std::string& avatarId, const std::string& childId, const std::string& metaData,
                     const std::string& avatarPath) {
  AvatarParams p;
  p.avatarID = avatarId;
  p.childID = childId;
  p.avatarPath = avatarPath;
  p.metaData = metaData;
  SendNotification(Make("avatarDidUpload", p));
}
// Fills thumbnailPath and leaves avatarPath at its default, unlike the save and upload messages.
void AvatarThumbnailDidUpload(const std::string& avatarId, const std::string& childId, const std::string& thumbnailPath) {
  AvatarParams p;
  p.avatarID = avatarId;
  p.childID = childId;
  p.thumbnailPath = thumbnailPath;
  SendNotification(Make("avatarThumbnailDidUpload", p));
}
void AvatarDidUpdate(bool changes) { SendNotification(Make("avatarDidUpdate", AvatarUpdateParams{changes})); }
void PermissionRequired(bool cam, bool mic) {
  Send("permissionRequired", BoolMap({{"isCameraRequired", cam}, {"isMicrophoneRequired", mic}}));
}
void SessionRequest() { Send("sessionRequest"); }
void TokenBalanceDidUpdate(int balance) {
  Writer w;
  w.BeginObject();
  w.Key("value");
  w.Int(balance);
  w.EndObject();
  Send("tokenBalanceDidUpdate", w.Take());
}
void InvokeDeeplink(const std::string& url) {
  Writer w;
  w.BeginObject();
  w.Key("url");
  // Written through String, so quotes and backslashes in the address are escaped.
  w.String(url);
  w.EndObject();
  Send("invokeDeeplink", w.Take());
}
// The action sent is "resetAudioSession", which differs from the function's name; a search on the
// host side must use that string.
void EnableSoundWhileMuted() { Send("resetAudioSession"); }

// The id is echoed so the host can match the answer to its request. An answer with completed false
// and success true, such as download progress, means that more will follow. The payload sits in a
// "parameters" member inside the outer message's own "parameters".
void SendCallbackNotification(const std::string& callbackId, bool completed, bool success,
                              const std::optional<std::string>& message, const std::string& parametersJson) {
  Writer w;
  w.BeginObject();
  w.Key("callbackId");
  w.String(callbackId);
  w.Key("completed");
  w.Bool(completed);
  w.Key("success");
  w.Bool(success);
  w.Key("message");
  // A missing message is sent as null, which the host can tell apart from an empty text.
  if (message) w.String(*message);
  else w.Null();
  w.Key("parameters");
  w.Raw(parametersJson.empty() ? "null" : parametersJson);
  w.EndObject();
  Send("callback", w.Take());
}

}  // namespace Activities::Core::NativeAPI
