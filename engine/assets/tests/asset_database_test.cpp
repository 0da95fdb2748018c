/*
 * Checks the asset database with real files in a temporary directory: one instance per id, exact
 * error texts, records that refer to other assets, sweeps and asynchronous loads. The fixture has
 * a database of its own, but asset fields in a record look up their keys in the process-wide
 * instance, so tests with references put the targets there. Teardown empties both, since the
 * process-wide one outlives each test.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/assets/asset_database.h"
#include "engine/core/engine.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

struct CharacterPack : Asset {
  std::string displayName;
  float speed = 1;
  std::vector<std::string> emotions;
  AssetHandle<TextAsset> cues;
  ZV_FIELDS(displayName, speed, emotions, cues)
};

// Counts live instances, to see when the database lets go.
struct Probe : Asset {
  static inline int live = 0;
  Probe() { ++live; }
  ~Probe() override { --live; }
};

class AssetDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep test processes that run at the same time out of each
    // other's files.
    dir_ = fs::temp_directory_path() / ("zv_assets_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    db_.RegisterRecord<CharacterPack>("CharacterPack");
  }
  void TearDown() override {
    db_.Clear();
    // This drops assets only; loaders registered by a test stay for later ones in the same
    // process.
    AssetDatabase::Instance().Clear();
    fs::remove_all(dir_);
  }
  std::string Write(const std::string& name, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the path is returned.
    std::ofstream(dir_ / name, std::ios::binary) << text;
    return (dir_ / name).string();
  }
  AssetSource Source(std::string id, std::string type, std::string file = {}) {
    AssetSource s;
    s.id = std::move(id);
    s.type = std::move(type);
    s.file = std::move(file);
    return s;
  }

  fs::path dir_;
  AssetDatabase db_;
};

TEST_F(AssetDatabaseTest, OneInstancePerId) {
  std::string file = Write("list.txt", "ColorPop\nStoryMaker\n");
  std::string error;
  AssetHandle<TextAsset> a = db_.Load<TextAsset>(Source("activities_to_load", "Text", file), &error);
  ASSERT_TRUE(a) << error;
  EXPECT_EQ(a->text, "ColorPop\nStoryMaker\n");
  EXPECT_EQ(a->id(), "activities_to_load");
  EXPECT_EQ(a->typeName(), "Text");

  // The same id answers the loaded instance, even from another file.
  AssetHandle<TextAsset> b = db_.Load<TextAsset>(Source("activities_to_load", "Text", Write("other.txt", "x")), &error);
  // The id is found before a loader is looked up, so other.txt is never read.
  EXPECT_EQ(a, b);
  EXPECT_EQ(db_.Find<TextAsset>("activities_to_load"), a);
  EXPECT_EQ(db_.Count(), 1u);

  AssetSource inline_ = Source("greeting", "Text");
  inline_.params.Set("text", "hello");
  AssetHandle<TextAsset> c = db_.Load<TextAsset>(inline_, &error);
  ASSERT_TRUE(c) << error;
  EXPECT_EQ(c->text, "hello");
}

TEST_F(AssetDatabaseTest, LoadFailuresSayWhy) {
  Write("pack.json", R"({"displayName":"Ana","speed":"fast"})");
  db_.Load(Source("t", "Text", Write("t.txt", "t")));
  struct Case {
    AssetSource src;
    std::string error;
  };
  const Case cases[] = {
      {Source("x", "Sprockets", "a.png"), "unknown asset type 'Sprockets'"},
      {Source("", "Text", "a.txt"), "asset without an id"},
      {Source("missing", "Text", (dir_ / "missing.txt").string()), "asset 'missing': cannot read " + (dir_ / "missing.txt").string()},
      {Source("noFile", "Text"), "asset 'noFile' has neither a file nor an inline \"text\""},
      {Source("pack", "CharacterPack", (dir_ / "pack.json").string()), "pack.json: speed: expected number, got string"},
      {Source("t", "CharacterPack", "ignored.json"), "asset 't' is loaded as a Text, not a CharacterPack"},
  };
  // The cases also pin the order of the checks: the empty id, then the table, then the loader.
  // That is why a.png, a.txt and ignored.json needn't exist.
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(db_.Load(c.src, &error));
    EXPECT_EQ(error, c.error);
  }
  std::string error;
  // The type name matches here, so the untyped load succeeds and the cast to CharacterPack fails,
  // with a message of its own.
  EXPECT_FALSE(db_.Load<CharacterPack>(Source("t", "Text"), &error));
  EXPECT_EQ(error, "asset 't' is a Text, not the type asked for");
  EXPECT_EQ(db_.Count(), 1u);
}

TEST_F(AssetDatabaseTest, RecordAssetsReadTheirFieldsAndReferToOtherAssets) {
  AssetSource cues = Source("cues/ana", "Text");
  cues.params.Set("text", "<cues/>");
  // Loaded into the process-wide database because the asset codec, with no document resolver in
  // scope, looks there and not in db_.
  ASSERT_TRUE(AssetDatabase::Instance().Load(cues));

  std::string error;
  AssetHandle<CharacterPack> pack = db_.Load<CharacterPack>(
      Source("ana", "CharacterPack",
             Write("ana.json", R"({"displayName":"Ana","emotions":["happy","sad"],"cues":"cues/ana"})")),
      &error);
  ASSERT_TRUE(pack) << error;
  EXPECT_EQ(pack->displayName, "Ana");
  EXPECT_FLOAT_EQ(pack->speed, 1);
  EXPECT_EQ(pack->emotions, (std::vector<std::string>{"happy", "sad"}));
  ASSERT_TRUE(pack->cues);
  EXPECT_EQ(pack->cues->text, "<cues/>");
  EXPECT_EQ(WriteRecord(*pack), R"({"displayName":"Ana","speed":1,"emotions":["happy","sad"],"cues":{"$asset":"cues/ana"}})");

  AssetSource bad = Source("bob", "CharacterPack");
  bad.params.Set("data", json::Parse(R"({"cues":{"$asset":"nope"}})").value);
  EXPECT_FALSE(db_.Load(bad, &error));
  // An inline record has its id as the prefix, where one from a file has the file name, as with
  // pack.json above.
  EXPECT_EQ(error, "bob: cues: no asset 'nope'");

  AssetDatabase::Instance().Add("probe", "Probe", std::make_unique<Probe>());
  AssetSource wrongType = Source("carl", "CharacterPack");
  wrongType.params.Set("data", json::Parse(R"({"cues":"probe"})").value);
  EXPECT_FALSE(db_.Load(wrongType, &error));
  EXPECT_EQ(error, "carl: cues: asset 'probe' is a Probe, not the type of this field");
}

TEST_F(AssetDatabaseTest, SweepDropsOnlyUnreferencedAssets) {
  Probe::live = 0;
  AssetHandle<Asset> kept = db_.Add("kept", "Probe", std::make_unique<Probe>());
  // The returned handle dies with the statement, which leaves the count at 1 and the asset open to
  // the sweep.
  db_.Add("loose", "Probe", std::make_unique<Probe>());
  ASSERT_EQ(Probe::live, 2);
  EXPECT_EQ(kept->refCount(), 2);  // the handle and the database

  // A taken id keeps its first instance.
  AssetHandle<Asset> again = db_.Add("kept", "Probe", std::make_unique<Probe>());
  EXPECT_EQ(again, kept);
  EXPECT_EQ(Probe::live, 2);
  // Otherwise this second handle would keep the asset alive past kept.reset() at the end.
  again.reset();

  EXPECT_EQ(db_.UnloadUnused(), 1u);
  EXPECT_EQ(Probe::live, 1);
  EXPECT_FALSE(db_.Find("loose"));
  EXPECT_TRUE(db_.Find("kept"));

  // Forgetting everything leaves live handles valid; the asset goes with the last one.
  db_.Clear();
  EXPECT_EQ(Probe::live, 1);
  EXPECT_EQ(kept->id(), "kept");
  kept.reset();
  EXPECT_EQ(Probe::live, 0);
}

TEST_F(AssetDatabaseTest, SweepFollowsChainsOfReferences) {
  // The pack must be in the same database as its cues for one sweep to take both.
  AssetDatabase::Instance().RegisterRecord<CharacterPack>("CharacterPack");
  AssetSource cues = Source("cues/x", "Text");
  cues.params.Set("text", "c");
  ASSERT_TRUE(AssetDatabase::Instance().Load(cues));
  AssetSource pack = Source("x", "CharacterPack");
  pack.params.Set("data", json::Parse(R"({"cues":"cues/x"})").value);
  ASSERT_TRUE(AssetDatabase::Instance().Load(pack));
  // The pack holds the only handle to the cues: one sweep takes both.
  EXPECT_EQ(AssetDatabase::Instance().UnloadUnused(), 2u);
  EXPECT_EQ(AssetDatabase::Instance().Count(), 0u);
}

TEST_F(AssetDatabaseTest, AsyncLoadsCompleteOnTheMainThreadInALaterFrame) {
  Engine engine;
  std::string file = Write("a.txt", "async text");
  std::vector<AssetHandle<TextAsset>> got;
  std::string lastError;
  auto done = [&](AssetHandle<Asset> h, const std::string& error) {
    got.push_back(h.As<TextAsset>());
    lastError = error;
  };
  db_.LoadAsync(engine, Source("a", "Text", file), done);
  // The first request can't be in the table yet, as no frame has run, so both run the loader. The
  // second result to reach the main queue gives way to the first, and both callbacks get the same
  // instance.
  db_.LoadAsync(engine, Source("a", "Text", file), done);
  EXPECT_TRUE(got.empty());
  // WaitIdle lets the workers post their results and Frame runs the queue; the limit of 200 makes
  // a lost callback fail the test instead of hanging it.
  for (int i = 0; i < 200 && got.size() < 2; ++i) {
    engine.workers().WaitIdle();
    engine.Frame(1.0 / 60);
  }
  ASSERT_EQ(got.size(), 2u);
  ASSERT_TRUE(got[0]);
  EXPECT_EQ(got[0]->text, "async text");
  EXPECT_EQ(got[0], got[1]);

  got.clear();
  db_.LoadAsync(engine, Source("b", "Text", (dir_ / "none.txt").string()), done);
  db_.LoadAsync(engine, Source("c", "Nope"), done);
  for (int i = 0; i < 200 && got.size() < 2; ++i) {
    engine.workers().WaitIdle();
    engine.Frame(1.0 / 60);
  }
  ASSERT_EQ(got.size(), 2u);
  EXPECT_FALSE(got[0]);
  EXPECT_FALSE(got[1]);
  // The unknown type skips the workers, so either error may come last, and the test checks only
  // that there is one.
  EXPECT_FALSE(lastError.empty());
}

}  // namespace
}  // namespace zv
