/*
 * Pins the exact text the runtime sends to its host. Each test starts a RuntimeWorld, calls
 * NativeAPI functions directly and looks at what the world's receiver stored in w.sent or what
 * reached the log. Messages are compared as whole strings, so key order, null fields and number
 * formatting are part of the contract. The first two tests empty w.sent before the calls they
 * check, so that messages from starting the world or loading an activity are not counted.
 */
#include <gtest/gtest.h>

#include "runtime/tests/runtime_world.h"

using namespace zvtest;
namespace NA = Activities::Core::NativeAPI;

// Each outbound message exactly as the host receives it.
TEST(NativeApiTest, GoldenMessages) {
  // Start installs the receiver that fills w.sent, so it has to run before the first send.
  RuntimeWorld w;
  w.Start();
  // The sends are stored as functions and run one at a time in the loop below, so a message can be
  // matched to the call that made it.
  struct Case { std::function<void()> send; const char* json; };
  // Some rows pin fallbacks. The value 9 cast to an exit point goes out as "loading", and
  // SaveMoment with only a path sends null for bundlePath but an empty string for
  // momentThumbnailPath. In the last row the quote inside the callback id must be escaped in the
  // output, and the argument text "null" must arrive as a bare JSON null, not as a string.
  std::vector<Case> cases = {
      {[] { NA::ActivityLoaderReady(); }, R"({"action":"activityLoaderReady","parameters":null})"},
      {[] { NA::ModuleReady(true); }, R"({"action":"moduleReady","parameters":{"success":true}})"},
      {[] { NA::ExitActivity(false, ActivityExitPoint::Loading, "m2", true); },
       R"({"action":"exit","parameters":{"destructiveExit":false,"exitPoint":"loading","nextModuleId":"m2","goToMoment":true}})"},
      {[] { NA::ExitActivity(true, static_cast<ActivityExitPoint>(9), "", false); },
       R"({"action":"exit","parameters":{"destructiveExit":true,"exitPoint":"loading","nextModuleId":"","goToMoment":false}})"},
      {[] { NA::ExitActivity(true, ActivityExitPoint::Preview, "", false); },
       R"({"action":"exit","parameters":{"destructiveExit":true,"exitPoint":"preview","nextModuleId":"","goToMoment":false}})"},
      {[] { NA::FavoriteActivity(true); }, R"({"action":"favoriteDidUpdate","parameters":{"isFavorited":true}})"},
      {[] { NA::SceneDoesNotExist(); }, R"({"action":"error","parameters":{"key":"sceneDoesNotExist"}})"},
      {[] { NA::SaveMoment("/m.mp4"); },
       R"({"action":"saveMoment","parameters":{"path":"/m.mp4","bundlePath":null,"timestamps":[],"momentThumbnailPath":"","duration":0}})"},
      {[] { NA::PlaybackProgress(1.5); }, R"({"action":"playbackProgress","parameters":{"elapsedTime":1.5}})"},
      {[] { NA::DownloadStatus({{"a", true}, {"b", false}}); },
       R"({"action":"downloadStatus","parameters":{"statuses":[{"moduleId":"a","downloaded":true},{"moduleId":"b","downloaded":false}]}})"},
      {[] { NA::DownloadComplete({{"a", true}}); },
       R"({"action":"downloadComplete","parameters":{"statuses":[{"moduleId":"a","downloaded":true}]}})"},
      {[] { NA::DownloadProgress({{"a", 0.5f}}); },
       R"({"action":"downloadProgress","parameters":{"progresses":[{"moduleId":"a","progress":0.5}]}})"},
      {[] { NA::ShowInfo(); }, R"({"action":"showInfo","parameters":null})"},
      {[] { NA::AvatarDidDownload("av", "ch"); },
       R"({"action":"avatarDidDownload","parameters":{"avatarID":"av","childID":"ch","avatarPath":null,"thumbnailPath":null,"metaData":null}})"},
      {[] { NA::AvatarThumbnailDidUpload("av", "ch", "/t.jpg"); },
       R"({"action":"avatarThumbnailDidUpload","parameters":{"avatarID":"av","childID":"ch","avatarPath":null,"thumbnailPath":"/t.jpg","metaData":null}})"},
      {[] { NA::AvatarDidSave("av", "ch", "{}", "/a.json"); },
       R"({"action":"avatarDidSave","parameters":{"avatarID":"av","childID":"ch","avatarPath":"/a.json","thumbnailPath":null,"metaData":"{}"}})"},
      {[] { NA::AvatarDidUpdate(false); }, R"({"action":"avatarDidUpdate","parameters":{"pendingChanges":false}})"},
      {[] { NA::PermissionRequired(true, false); },
       R"({"action":"permissionRequired","parameters":{"isCameraRequired":true,"isMicrophoneRequired":false}})"},
      {[] { NA::SessionRequest(); }, R"({"action":"sessionRequest","parameters":null})"},
      {[] { NA::TokenBalanceDidUpdate(42); }, R"({"action":"tokenBalanceDidUpdate","parameters":{"value":42}})"},
      {[] { NA::InvokeDeeplink("zorvet://rewards?entryPoint=avatarEditChallenge"); },
       R"({"action":"invokeDeeplink","parameters":{"url":"zorvet://rewards?entryPoint=avatarEditChallenge"}})"},
      {[] { NA::EnableSoundWhileMuted(); }, R"({"action":"resetAudioSession","parameters":null})"},
      {[] { NA::SendCallbackNotification("id\"1", true, false, std::string("activity not found"), "null"); },
       R"({"action":"callback","parameters":{"callbackId":"id\"1","completed":true,"success":false,"message":"activity not found","parameters":null}})"},
  };
  for (auto& c : cases) {
    // Without this the count below would include the messages of earlier cases.
    w.sent.clear();
    c.send();
    // The assertion ends the test when nothing was sent, so w.sent[0] is not read from an empty
    // vector. Printing the expected text tells which case failed.
    ASSERT_EQ(w.sent.size(), 1u) << c.json;
    EXPECT_EQ(w.sent[0], c.json);
  }
}

TEST(NativeApiTest, TrackEventsFollowThePlaybackMode) {
  // Each mode gets its own world, so the second load does not start from the state the first one
  // left.
  for (int mode : {0, 2}) {
    RuntimeWorld w;
    w.Start();
    // The two closing braces end activityParams and then the message, giving for mode 0 the ending
    // "playbackMode":0}}.
    w.Send(std::string(R"({"action":"LoadActivity","activityParams":{"sceneName":"Template","playbackMode":)") +
           std::to_string(mode) + "}}");
    // Gives the load four frames to be handled, then drops whatever was sent on the way.
    w.Frames(4);
    w.sent.clear();
    // The chapter index counts from 0 but is reported from 1: index 0 goes out as "Chapter
    // Number":1.
    NA::TrackEvent_ChapterStarts("Intro", 0, "Intro", {"Drawing"}, false);
    NA::TrackEvent_MomentRecordingEnds(2.5f);
    if (mode == 2) {
      EXPECT_TRUE(w.sent.empty()) << "Moment mode tracks nothing";
      continue;
    }
    // Two calls must give two messages in call order, since the checks below tell them apart by
    // position.
    ASSERT_EQ(w.sent.size(), 2u);
    EXPECT_EQ(w.sent[0],
              R"({"action":"trackEvent","parameters":{"eventName":"Chapter Starts","properties":{"Content ID":"","Chapter Title":"Intro","Chapter Number":1,"Chapter Type":"Intro","Tools Used":["Drawing"],"Chapter Remix":false}}})");
    // Only $duration comes from the argument, 2.5. The recording settings are filled in by the
    // runtime, so a change to them shows up here.
    EXPECT_EQ(w.sent[1],
              R"({"action":"trackEvent","parameters":{"eventName":"Moment Recording Ends","properties":{"Content ID":"","Recording Framerate":30,"Recording Bitrate":5909760,"Recording Keyframe Interval":3,"Recording Scalar":0.5,"$duration":2.5}}})");
  }
}

// A throwing receiver must not stop the caller: ShowInfo returns normally and the exception text
// goes to the log.
TEST(NativeApiTest, FailingReceiverIsLoggedAndDropped) {
  RuntimeWorld w;
  w.Start();
  // Takes the place of the receiver Start installed, because it uses the same class and field.
  zv::JavaBridge::SetStandIn(NA::kReceiverClass, NA::kReceiverField,
                             std::make_shared<zv::FunctionReceiver>(NA::kReceiverMethod, [](const std::string&) {
                               throw std::runtime_error("receiver broke");
                             }));
  NA::ShowInfo();
  EXPECT_TRUE(w.log->Contains("receiver broke"));
  zv::JavaBridge::SetStandIn(NA::kReceiverClass, NA::kReceiverField, nullptr);
  NA::ShowInfo();
  EXPECT_TRUE(w.log->Contains("class not found: com.marbix.engine.ZVEngineNotificationReceiver"));
}
