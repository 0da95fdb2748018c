/*
 * Sends JSON requests to the runtime as its host app would and checks the messages sent back, the
 * log and the engine's state. The fixture gives each test its own RuntimeWorld: Send delivers one
 * request, Frames lets deferred work such as scene changes finish, and Callbacks and Messages pick
 * out answers by callback id or by action. Start must come before the first Send, either directly
 * or through LoadTemplate. Tests that look only at later traffic clear sent first, because the
 * loader's own ready message is recorded there too.
 */
#include <gtest/gtest.h>

#include "runtime/tests/runtime_world.h"

using namespace zvtest;
using Activities::Core::ActivityRuntime;

namespace {
// The auth value is itself JSON text inside a JSON string, hence the escaped quotes. Its two token
// values are distinctive so that the log can be searched for them.
const char* kLoad = R"({"callbackId":"L1","action":"LoadActivity","activityParams":{"sceneName":"Template",
  "playbackMode":0,"auth":"{\"auth\":{\"access_token\":\"TOKEN-A\",\"refresh_token\":\"TOKEN-R\"}}"}})";

class BridgeTest : public ::testing::Test {
 protected:
  RuntimeWorld w;
  // Leaves the Template activity running, with the loader's messages still in sent. It returns
  // void because ASSERT_NE can be used only in void functions.
  void LoadTemplate() {
    w.Start();
    w.Send(kLoad);
    w.Frames(4);
    ASSERT_NE(w.CurrentActivity(), nullptr);
  }
};
}  // namespace

TEST_F(BridgeTest, LoaderReportsReadyAndLoadAnswersAfterTheLoad) {
  w.Start();
  EXPECT_EQ(w.Actions(), std::vector<std::string>{"activityLoaderReady"});
  w.Send(kLoad);
  // Checked before any frame runs: with the loader already on screen the request is taken up
  // inside Send, while the answer is looked for only after the scene had frames to load.
  EXPECT_TRUE(w.log->Contains("ActivityLoader is already loaded. Invoking them"));
  w.Frames(3);
  auto cb = w.Callbacks("L1");
  ASSERT_EQ(cb.size(), 1u);
  EXPECT_TRUE(cb[0]["completed"].AsBool());
  EXPECT_TRUE(cb[0]["success"].AsBool());
  EXPECT_TRUE(cb[0]["message"].IsNull());
  EXPECT_EQ(w.engine->scenes().activeSceneName(), "Template");
  auto did = w.Messages("activityDidLoad");
  ASSERT_EQ(did.size(), 1u);
  EXPECT_EQ(did[0]["parameters"]["activityParams"]["sceneName"].AsString(), "Template");
  EXPECT_FALSE(did[0]["parameters"]["activityParams"].Contains("authResponse"))
      << "the derived session is never echoed";
}

TEST_F(BridgeTest, ActionTableWithoutActivity) {
  w.Start();
  w.sent.clear();
  // When answered is false no callback at all may come, and success and message are not looked at.
  struct Case { const char* json; const char* id; bool answered; bool success; const char* message; };
  std::vector<Case> cases = {
      {R"({"callbackId":"p","action":"PauseActivity"})", "p", true, false, "activity not found"},
      {R"({"callbackId":"r","action":"ResumeActivity"})", "r", true, false, "activity not found"},
      {R"({"callbackId":"t","action":"SetTimeScale","parameters":{"timeScale":0.5}})", "t", true, false,
       "activity not found"},
      {R"({"callbackId":"s","action":"SelectStoryChapter","parameters":{"index":2}})", "s", true, false,
       "not implemented currently"},
      {R"({"callbackId":"q","action":"QuickReloadStory","activityParams":{"localPath":"x"}})", "q", true, false,
       "not a story player, could not quick reload"},
      {R"({"callbackId":"u","action":"UpdateActivityParams","activityParams":{}})", "u", false, false, ""},
      {R"({"callbackId":"x","action":"pauseactivity"})", "x", false, false, ""},
      {R"({"callbackId":"y","action":"NoSuchAction"})", "y", false, false, ""},
      {R"({"callbackId":"z","action":"SetTimeScale","parameters":{}})", "z", false, false, ""},
      {R"({"callbackId":"v","action":"SelectStoryChapter","parameters":{"index":"two"}})", "v", false, false, ""},
      {R"({"callbackId":"m","action":"GetMomentThumbnailUrl","parameters":{"momentId":"../../etc"}})", "m", false,
       false, ""},
      {R"({"callbackId":"e","action":"Exit"})", "e", false, false, ""},
  };
  // The rows run one after another in one world and sent is not cleared between them, so each
  // needs a callback id of its own. Silence is expected for an unknown or wrongly cased action, a
  // missing or mistyped parameter and a moment id that climbs out of its folder, but also for the
  // valid UpdateActivityParams and Exit.
  for (auto& c : cases) {
    w.Send(c.json);
    auto cb = w.Callbacks(c.id);
    if (!c.answered) {
      EXPECT_TRUE(cb.empty()) << c.json;
      continue;
    }
    ASSERT_EQ(cb.size(), 1u) << c.json;
    EXPECT_TRUE(cb[0]["completed"].AsBool()) << c.json;
    EXPECT_EQ(cb[0]["success"].AsBool(), c.success) << c.json;
    EXPECT_EQ(cb[0]["message"].AsString(), c.message) << c.json;
  }
}

TEST_F(BridgeTest, PauseResumeAndTimeScaleWithActivity) {
  LoadTemplate();
  w.Send(R"({"callbackId":"p","action":"PauseActivity"})");
  // Pausing works through the time scale itself, so a pause and a scale of 0 look the same to the
  // engine.
  EXPECT_EQ(w.engine->time().timeScale, 0);
  EXPECT_TRUE(w.Callbacks("p")[0]["success"].AsBool());
  w.Send(R"({"callbackId":"h","action":"SetTimeScale","parameters":{"timeScale":0.5}})");
  EXPECT_EQ(w.engine->time().timeScale, 0.5);
  EXPECT_TRUE(w.Callbacks("h")[0]["success"].AsBool());
  w.Send(R"({"callbackId":"one","action":"SetTimeScale","parameters":{"timeScale":1}})");
  EXPECT_EQ(w.engine->time().timeScale, 1);
  // Zero is a valid scale and is applied; the lower limit lies just below it.
  w.Send(R"({"callbackId":"zero","action":"SetTimeScale","parameters":{"timeScale":0}})");
  EXPECT_EQ(w.engine->time().timeScale, 0);
  // 1e400 is beyond the largest double, about 1.8e308, so it cannot be read as a finite number.
  // Both requests share one id, so the count of answers below covers the two together.
  for (const char* bad : {"-1", "1e400"}) {
    w.Send(std::string(R"({"callbackId":"bad","action":"SetTimeScale","parameters":{"timeScale":)") + bad + "}}");
  }
  EXPECT_EQ(w.engine->time().timeScale, 0) << "negative or infinite scales are refused";
  auto bad = w.Callbacks("bad");
  ASSERT_EQ(bad.size(), 1u) << "1e400 does not parse as JSON number in range; -1 is answered";
  EXPECT_FALSE(bad[0]["success"].AsBool());
}

TEST_F(BridgeTest, MalformedTextIsLoggedWithoutTokensAndNothingHappens) {
  w.Start();
  w.sent.clear();
  // Three ways to be unreadable: an object cut off after its auth field, complete JSON with text
  // where playbackMode needs a number, and a string that is never closed. Each carries a SECRET
  // marker, so an error message quoting its input would be caught.
  std::vector<std::string> texts = {
      R"({"callbackId":"a","action":"LoadActivity","activityParams":{"auth":"{\"access_token\":\"SECRET-1\"}",)",
      R"({"callbackId":"b","action":"PauseActivity","activityParams":{"auth":"SECRET-2","playbackMode":"zero"}})",
      R"({"action":"PauseActivity","auth":"SECRET-3)",
  };
  for (auto& t : texts) w.Send(t);
  w.Frames(2);
  EXPECT_TRUE(w.sent.empty());
  for (auto& r : w.log->Records())
    EXPECT_EQ(r.text.find("SECRET"), std::string::npos) << r.text;
  // At least one line per text, so none of the three may be dropped silently.
  EXPECT_GE(w.log->Count("could not be read"), 3u);
}

TEST_F(BridgeTest, SessionTokensNeverReachTheLog) {
  LoadTemplate();
  for (auto& r : w.log->Records()) {
    EXPECT_EQ(r.text.find("TOKEN-A"), std::string::npos) << r.text;
    EXPECT_EQ(r.text.find("TOKEN-R"), std::string::npos) << r.text;
  }
  // The tokens must still be held in the load parameters; otherwise a log without them could
  // simply mean that the session was never read.
  auto p = ActivityRuntime::Instance().CurrentActivityLoadParams();
  ASSERT_TRUE(p && p->authResponse && p->authResponse->auth);
  EXPECT_EQ(p->authResponse->auth->access_token, "TOKEN-A");
}

TEST_F(BridgeTest, AvatarComesFromMetadataOrTheMatchingChild) {
  w.Start();
  struct Case { std::string params; std::string hat; };
  // Three levels of JSON: the message holds auth as text, and auth holds the child's metadata as
  // text again, so the innermost quotes carry three backslashes.
  std::string session =
      R"("auth":"{\"account\":{\"children\":[{\"id\":\"c1\",\"avatar\":{\"metadata\":\"{\\\"hat\\\":\\\"cap\\\"}\"}}]}}")";
  std::vector<Case> cases = {
      {R"({"avatarMetadata":"{\"hat\":\"crown\"}"})", ""},  // no session: no avatar at all
      {"{" + session + R"(,"avatarMetadata":"{\"hat\":\"crown\"}"})", "crown"},
      {"{" + session + R"(,"currentChild":{"id":"c1"}})", "cap"},
      {"{" + session + R"(,"currentChild":{"id":"nobody"}})", ""},
  };
  // An explicit avatarMetadata gives its own hat, and without it the session's child with the id
  // of currentChild is used. The rows share one world, so the last one, with no hat expected right
  // after "cap", also shows that an update does not keep the earlier avatar.
  for (auto& c : cases) {
    w.Send(R"({"action":"UpdateActivityParams","activityParams":)" + c.params + "}");
    auto p = ActivityRuntime::Instance().CurrentActivityLoadParams();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->avatarData ? p->avatarData->hat : "", c.hat) << c.params;
  }
}

TEST_F(BridgeTest, BackToLoaderCallbacksAnsweredInOrder) {
  LoadTemplate();
  w.sent.clear();
  w.Send(R"({"callbackId":"b1","action":"BackToActivityLoader"})");
  w.Send(R"({"callbackId":"b2","action":"BackToActivityLoader"})");
  EXPECT_TRUE(w.Messages("callback").empty()) << "answered when the loader is ready";
  w.Frames(3);
  auto actions = w.Actions();
  ASSERT_GE(actions.size(), 3u);
  // The loader announces itself before it answers, and both waiting callbacks then come in the
  // order they were sent, b1 before b2.
  EXPECT_EQ(actions[0], "activityLoaderReady");
  auto cbs = w.Messages("callback");
  ASSERT_EQ(cbs.size(), 2u);
  EXPECT_EQ(cbs[0]["parameters"]["callbackId"].AsString(), "b1");
  EXPECT_EQ(cbs[1]["parameters"]["callbackId"].AsString(), "b2");
  // With the loader on screen the answer is immediate.
  w.Send(R"({"callbackId":"b3","action":"BackToActivityLoader"})");
  EXPECT_EQ(w.Callbacks("b3").size(), 1u);
}

TEST_F(BridgeTest, LoadFromInsideAnActivityPassesThroughTheLoader) {
  LoadTemplate();
  w.sent.clear();
  w.Send(R"({"callbackId":"L2","action":"LoadActivity","activityParams":{"sceneName":"Other"}})");
  EXPECT_TRUE(w.log->Contains("ActivityLoader not found. Loading ActivityLoader"));
  // Two scene changes have to fit in here: Template to the loader, then the loader to Other.
  w.Frames(4);
  auto a = w.Actions();
  ASSERT_GE(a.size(), 3u);
  // This order is the contract with the host: the loader is ready, then L2 is answered, then the
  // activity has loaded.
  EXPECT_EQ(a[0], "activityLoaderReady");
  EXPECT_EQ(a[1], "callback");
  EXPECT_EQ(a[2], "activityDidLoad");
  EXPECT_EQ(w.engine->scenes().activeSceneName(), "Other");
}

TEST_F(BridgeTest, SceneLookupExactOtherCaseLegacyAndMissing) {
  struct Case { const char* name; const char* scene; bool error; const char* logLine; };
  std::vector<Case> cases = {
      {"Template", "Template", false, ""},
      {"tEMPLATE", "Template", false, ""},
      {"OldTemplate", "Template", false, ""},
      {"Nowhere", "ActivityLoader", true, "OnLoad: Key = Nowhere is not found."},
  };
  // Each row gets a new world, because a scene or error left by the row before would change the
  // result. The fixture's own world is never started here.
  for (auto& c : cases) {
    RuntimeWorld world;
    world.Start();
    world.Send(std::string(R"({"callbackId":"c","action":"LoadActivity","activityParams":{"sceneName":")") + c.name +
               R"("}})");
    world.Frames(3);
    EXPECT_EQ(world.engine->scenes().activeSceneName(), c.scene) << c.name;
    auto err = world.Messages("error");
    EXPECT_EQ(err.size(), c.error ? 1u : 0u) << c.name;
    if (c.error) {
      EXPECT_EQ(err[0]["parameters"]["key"].AsString(), "sceneDoesNotExist");
      EXPECT_TRUE(world.log->Contains(c.logLine));
    }
    // The answer and the outcome are separate: for "Nowhere" the callback still reports success,
    // the loader scene stays active and the failure arrives as an error message of its own.
    EXPECT_TRUE(world.Callbacks("c")[0]["success"].AsBool()) << "the loader took the request";
  }
}

TEST_F(BridgeTest, LegacyNameOfAMissingScene) {
  w.builders.erase("Other");
  // The list knows the scene, but no builder for "Gone" is added. The legacy name must resolve
  // first, so the log names Gone and not OldGone.
  w.WriteActivityList(R"({"activities":[{"sceneName":"Gone","legacySceneNames":["OldGone"]}]})");
  w.Start();
  w.Send(R"({"callbackId":"c","action":"LoadActivity","activityParams":{"sceneName":"OldGone"}})");
  // No frames are run before this: the lookup fails, and the error is sent, within Send.
  EXPECT_TRUE(w.log->Contains("OnLoad: Scene Does Not Exist: Gone"));
  EXPECT_EQ(w.Messages("error").size(), 1u);
}

TEST_F(BridgeTest, RepeatedNamesInTheListStillReportReady) {
  w.WriteActivityList(R"({"activities":[{"sceneName":"Template","legacySceneNames":["A"]},
                                         {"sceneName":"Template","legacySceneNames":["A"]}]})");
  // The duplicate is reported during Start, with no frame afterwards, so the list has to be
  // written before this call.
  w.Start();
  EXPECT_EQ(w.Messages("activityLoaderReady").size(), 1u);
  EXPECT_TRUE(w.log->Contains("listed twice"));
}

TEST_F(BridgeTest, NormalExitSendsExitFromTheLoaderWithTheExitPointOfTheActivity) {
  LoadTemplate();
  w.CurrentActivity()->SetActivityExitPoint(ActivityExitPoint::Play);
  w.sent.clear();
  w.CurrentActivity()->ExitActivity();
  // ExitActivity only starts the way back to the loader. The exit message follows from there,
  // after the ready message, and carries the exit point set while the activity was still running.
  EXPECT_TRUE(w.Messages("exit").empty());
  w.Frames(3);
  auto a = w.Actions();
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0], "activityLoaderReady");
  auto exit = w.Messages("exit")[0]["parameters"];
  EXPECT_FALSE(exit["destructiveExit"].AsBool());
  EXPECT_EQ(exit["exitPoint"].AsString(), "play");
  // Sent once: the next loader start does not repeat it.
  w.Send(R"({"callbackId":"b","action":"BackToActivityLoader"})");
  EXPECT_EQ(w.Messages("exit").size(), 1u);
}

TEST_F(BridgeTest, DestructiveExitSendsAtOnceWithoutModuleOrMoment) {
  LoadTemplate();
  w.CurrentActivity()->SetActivityExitPoint(ActivityExitPoint::Recording);
  w.sent.clear();
  // A module id and true are passed although a destructive exit must drop both: the message has to
  // carry an empty nextModuleId and goToMoment false. It is sent inside this call, without a trip
  // through the loader.
  ActivitiesManager::Instance()->ExitActivity(true, "next-module", true);
  auto exit = w.Messages("exit");
  ASSERT_EQ(exit.size(), 1u);
  EXPECT_TRUE(exit[0]["parameters"]["destructiveExit"].AsBool());
  EXPECT_EQ(exit[0]["parameters"]["exitPoint"].AsString(), "recording");
  EXPECT_EQ(exit[0]["parameters"]["nextModuleId"].AsString(), "");
  EXPECT_FALSE(exit[0]["parameters"]["goToMoment"].AsBool());
  w.Frames(2);
  EXPECT_EQ(w.engine->scenes().activeSceneName(), "Template") << "no scene change";
}

TEST_F(BridgeTest, PlaybackProgressEveryFifteenthFrameAndNotWhilePaused) {
  LoadTemplate();
  while (w.engine->time().frameCount % 15 != 0) w.Frames(1);
  w.CurrentActivity()->ResetPlaybackTimer();
  w.sent.clear();
  // The frame count now stands on a multiple of 15, so 30 frames hit exactly two reports; from
  // frame 45 these would be 60 and 75. At 60 frames a second the second report shows 0.5 s.
  w.Frames(30);
  auto p = w.Messages("playbackProgress");
  ASSERT_EQ(p.size(), 2u);
  EXPECT_NEAR(p[1]["parameters"]["elapsedTime"].AsDouble(), 30.0 / 60, 0.02);
  w.Send(R"({"callbackId":"p","action":"PauseActivity"})");
  w.sent.clear();
  w.Frames(30);
  EXPECT_TRUE(w.Messages("playbackProgress").empty());
  w.Send(R"({"callbackId":"r","action":"ResumeActivity"})");
  w.sent.clear();
  // 30 frames before the pause and 15 after it make 45, or 0.75 s; counting the 30 paused frames
  // as well would give 1.25 s. The pause lasted a multiple of 15 frames, so one report falls in
  // this stretch.
  w.Frames(15);
  auto after = w.Messages("playbackProgress");
  ASSERT_EQ(after.size(), 1u);
  EXPECT_NEAR(after[0]["parameters"]["elapsedTime"].AsDouble(), 45.0 / 60, 0.03) << "the pause is not counted";
}

TEST_F(BridgeTest, SaveAvatarAndScreenshotAnswerWhenTheEditorCompletes) {
  w.Start();
  w.sent.clear();
  int saves = 0;
  EngineAPI::OnSaveAvatar.Add([&] { ++saves; });
  w.Send(R"({"callbackId":"s1","action":"SaveAvatar"})");
  w.Send(R"({"callbackId":"s2","action":"SaveAvatar"})");
  // Both requests reach the editor, yet only one callback id is kept for the answer. Of the two
  // completions below the first answers s2, and the second finds nothing to answer.
  EXPECT_EQ(saves, 2);
  EngineAPI::SaveAvatarFinished();
  EngineAPI::SaveAvatarFinished();
  EXPECT_TRUE(w.Callbacks("s1").empty()) << "the second request replaced the first";
  ASSERT_EQ(w.Callbacks("s2").size(), 1u);
  EXPECT_EQ(w.Callbacks("s2")[0]["message"].AsString(), "Save Avatar Success");
  w.Send(R"({"callbackId":"t","action":"TakeScreenshot"})");
  EngineAPI::TakeScreenshotFinished("/tmp/a.png");
  auto t = w.Callbacks("t");
  ASSERT_EQ(t.size(), 1u);
  // The path comes back as the callback's parameters, a plain string and not an object.
  EXPECT_EQ(t[0]["parameters"].AsString(), "/tmp/a.png");
  EXPECT_EQ(t[0]["message"].AsString(), "Screenshot Success");
}

TEST_F(BridgeTest, DebugWindowOnlyForInternalUsers) {
  struct Case { bool internal; bool visible; };
  for (Case c : {Case{false, false}, Case{true, true}}) {
    RuntimeWorld world;
    world.Start();
    // The console's state is static and outlives a world, so it is reset before and after each
    // row.
    zv::DebugConsole::Reset();
    world.Send(std::string(R"({"action":"LoadActivity","activityParams":{"sceneName":"Template","configs":{"isInternal":)") +
               (c.internal ? "true" : "false") + "}}}");
    world.Frames(4);
    // Enabled in both rows, so that isInternal is the only difference between them.
    DebugManager::Instance()->debugConsoleEnabled = true;
    world.Send(R"({"action":"ToggleDebugWindow"})");
    EXPECT_EQ(zv::DebugConsole::IsVisible(), c.visible) << "internal " << c.internal;
    zv::DebugConsole::Reset();
  }
}
