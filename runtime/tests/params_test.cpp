/*
 * Tests the state the runtime consults when it decides what to do: flags derived from the playback
 * mode, the bounded record of load parameters, the output folders built from the current record,
 * the small helpers and the singleton lookup. ActivityRuntime and currentAssetBundleParams are
 * reached through static access and not through a test's own objects, so tests that depend on them
 * set or clear them first. Path and scene tests use a RuntimeWorld for its temporary folder and
 * build list; the others need a bare engine or none.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "runtime/tests/runtime_world.h"
#include "runtime/util/helpers.h"

using namespace zvtest;

TEST(PlaybackModeTest, FlagTable) {
  // The columns stand in the same order as the checks in the loop, so a new flag needs a column, a
  // value in each row and a check.
  struct Row { PlaybackMode m; bool localBundle, skip, rec, create, hidden, welcome, track; };
  const Row rows[] = {
      {PlaybackMode::Play, false, false, true, true, false, false, true},
      {PlaybackMode::Automation, true, true, true, false, false, false, true},
      {PlaybackMode::Moment, true, true, false, false, true, false, false},
      {PlaybackMode::Remix, true, false, true, true, false, false, true},
      {PlaybackMode::Welcome, false, false, false, false, true, true, true},
      {PlaybackMode::Avatar, false, false, false, false, false, false, true},
  };
  for (const Row& r : rows) {
    ActivityLoadParams p;
    p.playbackMode = r.m;
    // Adds the mode's number to a failure message, since the checks themselves do not show which
    // row they ran for.
    SCOPED_TRACE(static_cast<int>(r.m));
    EXPECT_EQ(p.IsLocalPathBundlePath(), r.localBundle);
    EXPECT_EQ(p.ShouldSkipToMoments(), r.skip);
    EXPECT_EQ(p.IsRecordingEnabled(), r.rec);
    EXPECT_EQ(p.IsCreationEnabled(), r.create);
    EXPECT_EQ(p.IsTopBottomUIHidden(), r.hidden);
    EXPECT_EQ(p.IsWelcome(), r.welcome);
    EXPECT_EQ(p.ShouldTrackEvents(), r.track);
    // Cards show only in Play and Remix, and only once a module with cards is selected.
    CurrentAssetBundleParams::currentAssetBundleParams.reset();
    // With no module selected the answer is false in every mode, including Play and Remix.
    EXPECT_FALSE(p.ShowIntroCards());
    AssetBundleParams m;
    m.cards.push_back({"t", "d", "u"});
    CurrentAssetBundleParams::currentAssetBundleParams = m;
    // The create column doubles as the expected value because creation is enabled in the same two
    // modes, Play and Remix. A mode where the two differ would need its own column.
    EXPECT_EQ(p.ShowIntroCards(), r.create);
  }
  // The static outlives this test, so the module with cards must not stay behind for the next one.
  CurrentAssetBundleParams::currentAssetBundleParams.reset();
}

TEST(ActivityRuntimeTest, KeepsTheNewestSixteen) {
  // The engine comes first because the runtime sits on a game object, whose name is checked at the
  // end.
  zv::Engine e;
  auto& rt = ActivityRuntime::Instance();
  rt.Clear();
  // Seventeen records, s0 to s16, go into a list that keeps sixteen, so s0 drops off the front and
  // s1 becomes the oldest.
  for (int i = 0; i < 17; ++i) {
    auto p = std::make_shared<ActivityLoadParams>();
    p->sceneName = "s" + std::to_string(i);
    rt.SetCurrentActivityLoadParams(p);
  }
  EXPECT_EQ(rt.activityParamsRecords.size(), 16u);
  EXPECT_EQ(rt.activityParamsRecords.front()->sceneName, "s1");
  EXPECT_EQ(rt.CurrentActivityLoadParams()->sceneName, "s16");
  // The current record is the newest entry even when that entry is null; there is no falling back
  // to s16.
  rt.SetCurrentActivityLoadParams(nullptr);
  EXPECT_EQ(rt.CurrentActivityLoadParams(), nullptr) << "an absent value is appended too";
  EXPECT_EQ(rt.gameObject().name(), "Activities.Core.ActivityRuntime_Singleton");
}

// Reading the id changes the record: on an empty optional, currentChildId() puts a child with an
// empty id in place and returns that id.
TEST(ActivityRuntimeTest, CurrentChildIsCreatedOnRead) {
  ActivityLoadParams p;
  p.currentChild.reset();
  EXPECT_EQ(p.currentChildId(), "");
  EXPECT_TRUE(p.currentChild.has_value());
}

TEST(OutputPathTest, EmptyWithoutParametersAndModuleIdsStayInside) {
  RuntimeWorld w;
  w.Start();
  // Removes any records left from starting the world, so the queries below see no parameters at
  // all.
  ActivityRuntime::Instance().Clear();
  EXPECT_EQ(ActivitiesManager::OutputPath(), "");
  EXPECT_EQ(ActivitiesManager::OutputMomentPath(), "");
  EXPECT_EQ(ActivitiesManager::ChildName(), "");
  // With an empty output path only the folder name is left, which is a relative path.
  // InitializePaths must therefore create nothing, or the folder would appear in the working
  // directory.
  EXPECT_EQ(ActivitiesManager::AvatarImageExportPath(), "_avatar_image_exports");
  ActivitiesManager::InitializePaths();
  EXPECT_FALSE(std::filesystem::exists("_avatar_image_exports"));

  auto p = std::make_shared<ActivityLoadParams>();
  p->localPath = w.root + "/out";
  p->tempPath = w.root + "/moments";
  ActivityRuntime::Instance().SetCurrentActivityLoadParams(p);
  // With both paths given, the same call now creates the export folder under localPath and the
  // tempPath folder itself.
  ActivitiesManager::InitializePaths();
  EXPECT_TRUE(std::filesystem::is_directory(w.root + "/out/_avatar_image_exports"));
  EXPECT_TRUE(std::filesystem::is_directory(w.root + "/moments"));
  EXPECT_EQ(ActivitiesManager::OutputPathForChild(), w.root + "/out");

  struct Case { const char* id; bool ok; };
  // A module id must be a single folder name. A parent step, an absolute path or an inner slash
  // gives an empty path.
  for (Case c : {Case{"module-7", true}, Case{"../escape", false}, Case{"/abs", false}, Case{"a/b", false}}) {
    std::string path = ActivitiesManager::GetOutputPathForModule(c.id, true);
    EXPECT_EQ(!path.empty(), c.ok) << c.id;
  }
  EXPECT_TRUE(std::filesystem::is_directory(w.root + "/out/module-7"));
  // From root/out the id "../escape" would lead to root/escape, so this shows that the refused id
  // left no folder there.
  EXPECT_FALSE(std::filesystem::exists(w.root + "/escape"));
}

TEST(OutputPathTest, CurrentModuleFolderByMode) {
  RuntimeWorld w;
  w.Start();
  auto p = std::make_shared<ActivityLoadParams>();
  p->localPath = w.root + "/out";
  ActivityRuntime::Instance().SetCurrentActivityLoadParams(p);
  AssetBundleParams m;
  m.id = "mod";
  CurrentAssetBundleParams::currentAssetBundleParams = m;
  EXPECT_EQ(ActivitiesManager::GetCurrentModuleOutputPath(), w.root + "/out/mod");
  EXPECT_TRUE(std::filesystem::is_directory(w.root + "/out/mod"));
  // The runtime holds the same record through the shared pointer, so changing the mode here
  // changes the current parameters. In Remix mode localPath is used as it is, without the module
  // id appended.
  p->playbackMode = PlaybackMode::Remix;
  EXPECT_EQ(ActivitiesManager::GetCurrentModuleOutputPath(), w.root + "/out");
}

TEST(HelpersTest, NumbersAndLists) {
  namespace H = Activities::Core::Helpers;
  // Halfway through 0 to 1 is halfway through 250 to 5000: 250 + 0.5 * 4750 = 2625.
  EXPECT_FLOAT_EQ(H::Remap(0.5f, 0, 1, 250, 5000), 2625);
  EXPECT_FLOAT_EQ(H::GetListOffset(100, 0, 3, true), 100);
  EXPECT_FLOAT_EQ(H::GetListOffset(100, 1, 3, true), 0);
  EXPECT_FLOAT_EQ(H::GetListOffset(100, 2, 3, true), -100);
  EXPECT_FLOAT_EQ(H::GetListOffset(100, 2, 3, false), 100);
  // With one choice the result is 0 even though 0 was also the last pick.
  EXPECT_EQ(H::GetUniqueRandom(0, 1), 0);
  // The draw is random, so it is repeated; a plain draw from 0 to 7 would hit 3 about once in
  // eight tries.
  for (int i = 0; i < 200; ++i) EXPECT_NE(H::GetUniqueRandom(3, 8), 3);
  EXPECT_EQ(H::GetNearestEvenInt(7), 6);
  EXPECT_EQ(H::GetNearestEvenInt(-7), -8);
  EXPECT_EQ(H::GetNearestEvenInt(8), 8);
}

TEST(HelpersTest, IndefiniteArticle) {
  namespace H = Activities::Core::Helpers;
  struct Case { const char* phrase; const char* article; };
  // The pairs sit on the edges of the rules: "hour" against "houri", capitals read as letters,
  // vowels that sound like a consonant, and a phrase with no word in it. In "  ox" the leading
  // spaces are skipped.
  const Case cases[] = {{"apple", "an"}, {"hour", "an"}, {"FBI", "an"}, {"f", "an"}, {"NASA", "an"},
                        {"yttrium", "an"}, {"", "an"}, {"unicorn", "a"}, {"d", "a"}, {"one", "a"},
                        {"usual", "a"}, {"honest man", "an"}, {"houri", "a"}, {"European", "a"},
                        {"banana", "a"}, {"  ox", "an"}};
  for (auto& c : cases) EXPECT_EQ(H::GetIndefiniteArticle(c.phrase), c.article) << c.phrase;
}

TEST(HelpersTest, SceneExistsIgnoringCase) {
  RuntimeWorld w;
  w.Start();
  namespace H = Activities::Core::Helpers;
  EXPECT_TRUE(H::DoesSceneExist("activityloader"));
  EXPECT_TRUE(H::DoesSceneExist("ActivityLoader"));
  EXPECT_FALSE(H::DoesSceneExist(""));
  EXPECT_FALSE(H::DoesSceneExist("Nope"));
}

namespace {
// A type of its own, so the components made in the test below are the only instances it can find.
class Solo : public Activities::Core::Singleton<Solo> {};
}  // namespace

TEST(SingletonTest, FirstFoundAndCacheClearedByAnyDestroy) {
  zv::Log::SetStderr(false);
  auto cap = std::make_shared<zv::CaptureSink>();
  zv::Log::AddSink(cap);
  {
    // The inner scope destroys the engine while the sink is still attached, so log lines from the
    // teardown are captured too.
    zv::Engine e;
    EXPECT_EQ(Solo::Instance(), nullptr);
    // Matched in two pieces, leaving out the text that stands between them.
    EXPECT_TRUE(cap->Contains("An instance of ") && cap->Contains("Solo is needed in the scene, but there is none."));
    Solo* a = e.CreateObject("A")->AddComponent<Solo>();
    Solo* b = e.CreateObject("B")->AddComponent<Solo>();
    EXPECT_EQ(Solo::Instance(), a);
    e.Destroy(b);
    // A frame of zero length lets the destruction take effect without moving the clock. After it,
    // the lookup must still give a, although another instance has gone.
    e.Frame(0);
    EXPECT_EQ(Solo::Instance(), a);
    e.Destroy(a);
    e.Frame(0);
    EXPECT_EQ(Solo::InstanceOrNull(), nullptr);
  }
  zv::Log::RemoveSink(cap);
  zv::Log::SetStderr(true);
}
