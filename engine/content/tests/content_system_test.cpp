/*
 * Runs the content system end to end: a packed folder is served by a loopback host, downloaded,
 * verified, cached, and turned into assets or objects. Operations return handles that finish only
 * while engine frames run, so the tests drive frames through Wait or a loop of their own. The
 * fixture's cache folder outlives a ContentSystem, which lets NewSystem act as a restart. Faults
 * set on the host, or files changed under its root, produce the failures, and the tests then check
 * the error text and what is left in the cache. The last test goes through the engine's own
 * service instead of the fixture.
 */
#include "engine/content/content_system.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "engine/content/document_loader.h"
#include "engine/content/packer.h"
#include "engine/content/testing/content_host.h"
#include "engine/assets/asset_database.h"
#include "engine/core/engine.h"
#include "engine/core/files.h"
#include "engine/core/object.h"
#include "engine/serial/json.h"

namespace zv::content {
namespace {

namespace fs = std::filesystem;
using testing::ContentHost;
using testing::Fault;

// Stands in for the document layer: objects with a name and the index of their parent.
class TreeLoader : public DocumentLoader {
 public:
  // Each pair is a name and the index of the parent in this same list, with -1 for an object that
  // goes under the caller's parent.
  struct Tree : PreparedDocument {
    std::vector<std::pair<std::string, int>> objects;
  };
  std::shared_ptr<const PreparedDocument> Prepare(const DocumentSource& src, std::string* error) override {
    // Counted before parsing, so failed attempts count too. The tests read it to see whether a
    // prepared document was reused.
    ++prepares;
    auto parsed = json::Parse(src.text);
    if (!parsed) {
      *error = parsed.error;
      return nullptr;
    }
    auto t = std::make_shared<Tree>();
    for (auto& o : parsed.value["objects"].Items())
      t->objects.emplace_back(std::string(o["name"].AsString()), static_cast<int>(o["parent"].AsInt(-1)));
    return t;
  }
  Object* Instantiate(const PreparedDocument& doc, Transform* parent, std::string* error) override {
    // The cast is unchecked, so doc must come from this loader's own Prepare.
    auto& t = static_cast<const Tree&>(doc);
    std::vector<Object*> made;
    // A parent has to come before its children, because made holds only the objects created so
    // far. In the test document, Story (-1) goes under the caller's parent, Chapter1 (0) under
    // made[0] and Actor (1) under made[1].
    for (auto& [name, p] : t.objects)
      made.push_back(Engine::Get().CreateObject(name, p >= 0 ? &made[p]->transform() : parent));
    if (made.empty()) *error = "empty document";
    return made.empty() ? nullptr : made[0];
  }
  int prepares = 0;
};

// Every test gets its own packed content, host, engine and empty cache. The order in SetUp
// matters: the client needs the engine's main queue, and the content system needs the queue, the
// workers and the client.
class ContentSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("zv_content_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    Write("shared/sprites/logo.png", std::string(3000, 'L'));
    Write("shared/data.txt", "shared data");
    Write("story/story.json", R"({"format":"zv-document/1","objects":[
        {"name":"Story","parent":-1},{"name":"Chapter1","parent":0},{"name":"Actor","parent":1}]})");
    Write("story/bundle.json", R"({"dependencies":["shared"],"keys":{"Modules/Story":"story.json"}})");
    // Packing comes before the host starts, since the host serves the out folder.
    Pack();
    host_ = std::make_unique<ContentHost>((root_ / "out").string());
    ASSERT_TRUE(host_->Start());
    engine_ = std::make_unique<Engine>();
    http_ = std::make_unique<net::HttpClient>(engine_->mainQueue());
    NewSystem();
  }
  // Goes from user to used: the system goes before the client and engine it refers to, and the
  // folder is deleted only when nothing works in it any longer.
  void TearDown() override {
    cs_.reset();
    http_.reset();
    engine_.reset();
    host_.reset();
    fs::remove_all(root_);
  }
  void Write(const std::string& rel, std::string_view text) {
    ASSERT_TRUE(files::WriteAtomic((root_ / "in" / rel).string(), text));
  }
  // The version stays 3, so a second call replaces the files behind the same URLs. That is how the
  // tests publish an update.
  void Pack() {
    PackOptions o;
    o.inputDir = (root_ / "in").string();
    o.outputDir = (root_ / "out").string();
    o.version = "3";
    std::string err;
    auto r = PackFolder(o, &err);
    ASSERT_TRUE(r) << err;
    packed_ = *r;
  }
  void NewSystem(ContentOptions o = {}) {
    // Reset first, because the assignment below would otherwise build the new system while the old
    // one still had the same cache folder open.
    cs_.reset();
    o.cacheDir = (root_ / "cache").string();
    cs_ = std::make_unique<ContentSystem>(engine_->mainQueue(), engine_->workers(), *http_, o);
    // A fresh loader also starts its prepares count at zero again.
    loader_ = std::make_shared<TreeLoader>();
    cs_->SetDocumentLoader(loader_);
  }
  std::string CatalogUrl() const { return host_->Url(CatalogFolder("items", "3", "Android") + "/catalog.json"); }
  // The name must exist, since the result is dereferenced unchecked. The reference points into
  // packed_, so the next Pack makes it stale.
  const CatalogBundle& BundleNamed(const std::string& n) const { return *packed_.catalog.FindBundle(n); }

  // Runs frames until the handle is done.
  template <class T>
  Handle<T> Wait(Handle<T> h, double limitSeconds = 10) {
    // The limit is in real time, while each frame advances engine time by a fixed 1/60 s. The
    // short sleep gives the workers and the host time to run.
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(limitSeconds);
    while (!h.IsDone() && std::chrono::steady_clock::now() < until) {
      engine_->Frame(1.0 / 60);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // This does not end the test, so a handle that ran out of time is returned unfinished and the
    // caller's checks fail as well.
    EXPECT_TRUE(h.IsDone()) << "operation did not finish";
    return h;
  }
  // The result of loading a catalog is its id, which is also the name used later for updates.
  void LoadCatalog(const std::string& url) {
    auto h = Wait(cs_->LoadCatalog(url));
    ASSERT_EQ(h.Status(), OpStatus::Succeeded) << h.ErrorText();
    ASSERT_EQ(h.Result(), "items");
  }
  // Nothing in the cache but complete, verified bundles.
  void ExpectCacheHolds(const std::set<std::string>& shas) {
    // Entries in the cache are named by the bundle's hash, so the set of names says exactly which
    // bundles are there.
    std::set<std::string> found;
    for (auto& e : fs::directory_iterator(root_ / "cache/bundles")) found.insert(e.path().filename().string());
    EXPECT_EQ(found, shas);
    // A worker may still be tidying up after the handle has finished, so tmp is looked at only
    // once the workers are idle.
    engine_->workers().WaitIdle();
    EXPECT_TRUE(fs::is_empty(root_ / "cache/tmp")) << "no half-written file is left behind";
  }

  fs::path root_;
  // The result of the latest Pack, which can be newer than the catalog that cs_ has loaded.
  PackResult packed_;
  std::unique_ptr<ContentHost> host_;
  std::unique_ptr<Engine> engine_;
  std::unique_ptr<net::HttpClient> http_;
  std::unique_ptr<ContentSystem> cs_;
  // Shared with cs_ and kept here so that tests can read its counter.
  std::shared_ptr<TreeLoader> loader_;
};

TEST_F(ContentSystemTest, DownloadsCachesVerifiesAndInstantiatesOverLoopback) {
  LoadCatalog(CatalogUrl());
  // The key lives in story, which depends on shared, so both archives have to be fetched.
  int64_t both = BundleNamed("story").size + BundleNamed("shared").size;
  EXPECT_EQ(Wait(cs_->GetDownloadSize({"Modules/Story"})).Result(), both);

  // With false the handle keeps its bundles in use until it is released, which happens at the end
  // of this test.
  auto dl = cs_->DownloadDependencies({"Modules/Story"}, false);
  EXPECT_FALSE(dl.IsDone()) << "never completes inside the starting call";
  int completions = 0;
  // Adding the listener after the start loses nothing, because completion waits for a later frame.
  dl.AddCompleted([&](const Handle<bool>& h) {
    ++completions;
    EXPECT_EQ(h.Status(), OpStatus::Succeeded);
  });
  Wait(dl);
  EXPECT_EQ(dl.Status(), OpStatus::Succeeded) << dl.ErrorText();
  EXPECT_EQ(completions, 1);
  EXPECT_FLOAT_EQ(dl.PercentComplete(), 1.0f);
  EXPECT_EQ(dl.DownloadedBytes(), both);
  ExpectCacheHolds({BundleNamed("story").sha256, BundleNamed("shared").sha256});
  // A bundle name such as shared works as a key too.
  EXPECT_EQ(Wait(cs_->GetDownloadSize({"Modules/Story", "shared"})).Result(), 0);

  Object* parent = engine_->CreateObject("Parent");
  auto inst = Wait(cs_->Instantiate("Modules/Story", &parent->transform()));
  ASSERT_EQ(inst.Status(), OpStatus::Succeeded) << inst.ErrorText();
  // A Ref turns null once its object is destroyed, which the check after the release relies on.
  Ref<Object> story = inst.Result();
  ASSERT_TRUE(story);
  EXPECT_EQ(story->name(), "Story");
  EXPECT_EQ(story->transform().parent(), &parent->transform());
  EXPECT_NE(story->transform().Find("Chapter1/Actor"), nullptr);

  auto asset = Wait(cs_->LoadAsset("shared/sprites/logo.png"));
  ASSERT_EQ(asset.Status(), OpStatus::Succeeded) << asset.ErrorText();
  // The logo comes back as plain bytes, unlike the Text entry in the next test.
  EXPECT_EQ(asset.Result().bytes, std::string(3000, 'L'));

  // A second instance reuses the prepared document and asks the host for nothing.
  int zipRequests = host_->RequestCount(".zip");
  auto again = Wait(cs_->Instantiate("Modules/Story", nullptr));
  ASSERT_EQ(again.Status(), OpStatus::Succeeded);
  EXPECT_EQ(loader_->prepares, 1);
  // RequestCount is a running total, so it is compared with the reading taken just before the
  // second instance.
  EXPECT_EQ(host_->RequestCount(".zip"), zipRequests);
  EXPECT_NE(again.Result().get(), story.get());

  // Releasing the instance destroys it at the end of the frame.
  EXPECT_TRUE(cs_->ReleaseInstance(story.get()));
  // The handle is invalid at once, while the object itself lives on until the frame has run.
  EXPECT_FALSE(inst.IsValid());
  engine_->Frame(1.0 / 60);
  EXPECT_FALSE(story);
  // Each of these handles keeps bundles in use, so all three must go before the count can reach
  // zero.
  cs_->Release(again);
  cs_->Release(asset);
  cs_->Release(dl);
  engine_->Frame(1.0 / 60);
  EXPECT_EQ(cs_->BundlesInUse(), 0u);
  EXPECT_EQ(cs_->PreparedDocumentCount(), 0u) << "prepared documents go with their bundle";
}

TEST_F(ContentSystemTest, AssetsWithAKnownTypeLoadThroughTheAssetDatabase) {
  LoadCatalog(CatalogUrl());
  AssetReference ref{"shared/data.txt", {}};
  EXPECT_TRUE(cs_->IsValidReference(ref));
  EXPECT_FALSE(cs_->IsValidReference({"nope", {}}));
  auto h = Wait(cs_->LoadAsset(ref));
  // Loading through a reference also stores the handle in it, so the reference can be asked about
  // its load later.
  EXPECT_EQ(ref.operation, h);
  ASSERT_EQ(h.Status(), OpStatus::Succeeded) << h.ErrorText();
  auto text = h.Result().asset.As<TextAsset>();
  ASSERT_TRUE(text) << "a Text entry becomes a database asset";
  EXPECT_EQ(text->text, "shared data");
  // The text is held by the asset, so the raw bytes are not handed out a second time.
  EXPECT_TRUE(h.Result().bytes.empty());
  // One instance per id: loading the key again gives the same asset.
  auto again = Wait(cs_->LoadAsset("shared/data.txt"));
  EXPECT_EQ(again.Result().asset.get(), text.get());
}

TEST_F(ContentSystemTest, InstantiatesDocumentsAsTemplates) {
  // Here a parent is given by object id, not by position as in TreeLoader, and null marks the
  // root.
  Write("mod/module.json", R"({"format":"zv-document/1","objects":[
      {"id":1,"name":"Module","parent":null,"transform":{"position":[1,2,3]}},
      {"id":2,"name":"Child","parent":1}]})");
  // No object has the id 99, so the document is valid JSON and fails only when its objects are
  // linked.
  Write("mod/broken.json", R"({"format":"zv-document/1","objects":[{"id":1,"name":"X","parent":99}]})");
  // mod is a new bundle, so it has to be packed before the catalog is loaded.
  Pack();
  cs_->SetDocumentLoader(std::make_shared<TemplateDocumentLoader>(*engine_));
  LoadCatalog(CatalogUrl());
  Object* parent = engine_->CreateObject("Parent");
  auto inst = Wait(cs_->Instantiate("mod/module.json", &parent->transform()));
  ASSERT_EQ(inst.Status(), OpStatus::Succeeded) << inst.ErrorText();
  Ref<Object> m = inst.Result();
  EXPECT_EQ(m->name(), "Module");
  EXPECT_EQ(m->transform().parent(), &parent->transform());
  // The y of [1,2,3] is kept as a local position, so the parent does not alter it.
  EXPECT_FLOAT_EQ(m->transform().localPosition().y, 2.0f);
  EXPECT_NE(m->transform().Find("Child"), nullptr);

  // Taken after the good instance and Parent exist, so any object left over from the broken
  // document would show up as a difference.
  size_t before = engine_->ObjectCount();
  auto bad = Wait(cs_->Instantiate("mod/broken.json", nullptr));
  EXPECT_EQ(bad.Status(), OpStatus::Failed);
  EXPECT_NE(bad.ErrorText().find("mod/broken.json"), std::string::npos) << bad.ErrorText();
  EXPECT_EQ(engine_->ObjectCount(), before) << "a failed document leaves no object";
}

TEST_F(ContentSystemTest, CacheSurvivesARestart) {
  LoadCatalog(CatalogUrl());
  ASSERT_EQ(Wait(cs_->DownloadDependencies({"Modules/Story"}, true)).Status(), OpStatus::Succeeded);
  // Only the files in the cache folder carry over. The catalog was held by the old system and must
  // be loaded again.
  NewSystem();
  LoadCatalog(CatalogUrl());
  int zipRequests = host_->RequestCount(".zip");
  EXPECT_EQ(Wait(cs_->GetDownloadSize({"Modules/Story"})).Result(), 0);
  auto inst = Wait(cs_->Instantiate("Modules/Story", nullptr));
  EXPECT_EQ(inst.Status(), OpStatus::Succeeded) << inst.ErrorText();
  EXPECT_EQ(host_->RequestCount(".zip"), zipRequests);
}

TEST_F(ContentSystemTest, RefusesATamperedBundle) {
  // Same size, one byte changed: only the hash can tell.
  std::string zip = files::Join(packed_.folder, BundleNamed("shared").file);
  std::string bytes = files::ReadText(zip).value();
  // The host reads from this folder, so it now serves the changed bytes while the catalog still
  // has the old hash.
  bytes[bytes.size() / 2] ^= 1;
  ASSERT_TRUE(files::WriteAtomic(zip, bytes));

  LoadCatalog(CatalogUrl());
  auto dl = Wait(cs_->DownloadDependencies({"Modules/Story"}, false));
  EXPECT_EQ(dl.Status(), OpStatus::Failed);
  EXPECT_NE(dl.ErrorText().find("failed verification"), std::string::npos) << dl.ErrorText();
  // Bundles are verified and stored one by one, so story stays cached although the operation as a
  // whole failed.
  ExpectCacheHolds({BundleNamed("story").sha256});
  EXPECT_EQ(Wait(cs_->GetDownloadSize({"shared"})).Result(), BundleNamed("shared").size);
  // The document is in story, which is intact, but an instance needs the dependencies as well.
  auto inst = Wait(cs_->Instantiate("Modules/Story", nullptr));
  EXPECT_EQ(inst.Status(), OpStatus::Failed);
  EXPECT_TRUE(inst.Settled().IsRejected());
}

TEST_F(ContentSystemTest, EachHostFaultFailsWithTextAndNoCacheEntry) {
  struct Case {
    const char* name;
    Fault fault;
    const char* expect;
  };
  // Drop breaks the transfer itself. Truncate is a complete answer as far as HTTP can tell, so it
  // is caught by comparing the size with the catalog.
  for (auto& c : std::vector<Case>{{"404", Fault::NotFound, "404"},
                                   {"500", Fault::ServerError, "500"},
                                   {"dropped mid-body", Fault::Drop, "cannot download bundle shared"},
                                   {"truncated body", Fault::Truncate, "the catalog says"},
                                   {"slower than the time-out", Fault::Delay, "timed out"}}) {
    SCOPED_TRACE(c.name);
    ContentOptions o;
    // Much shorter than the 2 s delay set below, so the slow host always runs into it.
    o.bundleTimeoutSeconds = 0.3;
    NewSystem(o);
    LoadCatalog(CatalogUrl());
    // Removes the previous round's rule, so only one fault is active at a time.
    host_->ClearFaults();
    // The pattern matches the file of the shared bundle but neither story nor the catalog. The
    // rule has no limit on its uses, so a repeated request would fail too.
    host_->SetFault("/shared-", c.fault, 2.0);
    auto dl = Wait(cs_->DownloadDependencies({"Modules/Story"}, true));
    EXPECT_EQ(dl.Status(), OpStatus::Failed);
    EXPECT_FALSE(dl.Result());
    EXPECT_NE(dl.ErrorText().find(c.expect), std::string::npos) << dl.ErrorText();
    ExpectCacheHolds({BundleNamed("story").sha256});
    // story is in the cache after the first round and stays there, since every round uses the same
    // folder. That leaves only shared to fetch.
    EXPECT_EQ(Wait(cs_->GetDownloadSize({"Modules/Story"})).Result(), BundleNamed("shared").size);
  }
  // Once the host behaves, the same operation succeeds.
  host_->ClearFaults();
  EXPECT_EQ(Wait(cs_->DownloadDependencies({"Modules/Story"}, true)).Status(), OpStatus::Succeeded);
}

TEST_F(ContentSystemTest, CatalogFaultsAndTimeouts) {
  // The rule is used up by one request, so it cannot affect the later load of the same catalog.
  host_->SetFault("catalog.json", Fault::NotFound, 0, 1);
  auto h = Wait(cs_->LoadCatalog(CatalogUrl()));
  EXPECT_EQ(h.Status(), OpStatus::Failed);
  EXPECT_NE(h.ErrorText().find("404"), std::string::npos) << h.ErrorText();
  EXPECT_TRUE(cs_->CatalogIds().empty());

  // Written straight into the folder the host serves, without the packer, which would not produce
  // such a file.
  ASSERT_TRUE(files::WriteAtomic((root_ / "out/bad.json").string(), std::string_view("{\"format\":")));
  auto bad = Wait(cs_->LoadCatalog(host_->Url("bad.json")));
  EXPECT_NE(bad.ErrorText().find("bad catalog"), std::string::npos) << bad.ErrorText();

  // A promise time-out on scaled time: the host is slow, the waiter gives up.
  host_->SetFault("catalog.json", Fault::Delay, 1.5, 1);
  net::Timers timers;
  // These timers move only with the frames' delta time. At 1/60 s per frame, 0.25 s is about 15
  // frames, and with 2 ms of sleep in each that passes long before the host's 1.5 s.
  auto sys = engine_->AddSystem(Phase::MainQueue, [&] { timers.Advance(engine_->time().deltaTime); });
  auto slow = cs_->LoadCatalog(CatalogUrl());
  auto limited = net::WithTimeout(slow.Settled(), 0.25, timers);
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (limited.IsPending() && std::chrono::steady_clock::now() < until) {
    engine_->Frame(1.0 / 60);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(limited.IsRejected());
  EXPECT_EQ(limited.ErrorText(), "timed out after 0.25 s");
  // The time-out rejects only the promise derived from the load. The load itself goes on.
  EXPECT_FALSE(slow.IsDone());
  // The system's function refers to the local timers, so it must be gone before they are.
  engine_->RemoveSystem(sys);
  // Lets the delayed answer arrive before the fixture is taken down.
  Wait(slow);
}

TEST_F(ContentSystemTest, FileUrlsWorkWithNoServer) {
  // With the host stopped, any request over HTTP would fail, so success shows that the bundles are
  // found relative to the catalog's file URL.
  host_->Stop();
  LoadCatalog(net::FileUrlFromPath(packed_.catalogPath));
  auto inst = Wait(cs_->Instantiate("Modules/Story", nullptr));
  ASSERT_EQ(inst.Status(), OpStatus::Succeeded) << inst.ErrorText();
  EXPECT_EQ(inst.Result()->name(), "Story");
  EXPECT_EQ(Wait(cs_->GetDownloadSize({"Modules/Story"})).Result(), 0);
}

TEST_F(ContentSystemTest, ChecksAndAppliesCatalogUpdates) {
  LoadCatalog(CatalogUrl());
  ASSERT_EQ(Wait(cs_->DownloadDependencies({"Modules/Story"}, true)).Status(), OpStatus::Succeeded);
  auto none = Wait(cs_->CheckForCatalogUpdates());
  ASSERT_EQ(none.Status(), OpStatus::Succeeded) << none.ErrorText();
  EXPECT_TRUE(none.Result().empty());

  Write("shared/data.txt", "new shared data");
  // Same version and same URLs, but new hashes for shared and for the catalog.
  Pack();
  auto some = Wait(cs_->CheckForCatalogUpdates());
  EXPECT_EQ(some.Result(), (std::vector<std::string>{"items"}));
  // The check only reports. Until UpdateCatalogs runs, sizes are worked out from the old catalog,
  // whose bundles are all cached. The catalog id items is accepted as a key here.
  EXPECT_EQ(Wait(cs_->GetDownloadSize({"Modules/Story", "items"})).Result(), 0) << "still the old catalog";
  auto upd = Wait(cs_->UpdateCatalogs(some.Result()));
  ASSERT_EQ(upd.Status(), OpStatus::Succeeded) << upd.ErrorText();
  EXPECT_EQ(upd.Result(), (std::vector<std::string>{"items"}));
  // BundleNamed reads the new packed_ here. story kept its hash and is found in the cache, so only
  // the new shared counts.
  EXPECT_EQ(Wait(cs_->GetDownloadSize({"Modules/Story"})).Result(), BundleNamed("shared").size)
      << "only the changed bundle is new";
  EXPECT_TRUE(Wait(cs_->CheckForCatalogUpdates()).Result().empty());

  // The check fetches catalog.hash, and a failure there is reported as such instead of as an empty
  // list, which would mean that all is up to date.
  host_->SetFault("catalog.hash", Fault::ServerError);
  auto failed = Wait(cs_->CheckForCatalogUpdates());
  EXPECT_EQ(failed.Status(), OpStatus::Failed);
  EXPECT_NE(failed.ErrorText().find("500"), std::string::npos);
}

TEST_F(ContentSystemTest, ClearingTheCacheSparesBundlesInUse) {
  LoadCatalog(CatalogUrl());
  auto held = Wait(cs_->DownloadDependencies({"Modules/Story"}, false));
  auto busy = Wait(cs_->ClearDependencyCache("Modules/Story"));
  // Refusing to clear is a normal result: the answer is false, and the bundles stay usable.
  EXPECT_FALSE(busy.Result()) << "held bundles stay";
  EXPECT_EQ(Wait(cs_->GetDownloadSize({"Modules/Story"})).Result(), 0);
  // This was the last hold on the bundles, so the same request can now delete them.
  cs_->Release(held);
  EXPECT_FALSE(held.IsValid());
  auto cleared = Wait(cs_->ClearDependencyCache("Modules/Story"));
  EXPECT_TRUE(cleared.Result());
  EXPECT_GT(Wait(cs_->GetDownloadSize({"Modules/Story"})).Result(), 0);
  ExpectCacheHolds({});
}

TEST_F(ContentSystemTest, LocationsNameThePrimaryKeyAndDependencies) {
  LoadCatalog(CatalogUrl());
  auto locs = Wait(cs_->LoadResourceLocations("Modules/Story"));
  ASSERT_EQ(locs.Result().size(), 1u);
  const ResourceLocation& l = locs.Result()[0];
  EXPECT_EQ(l.primaryKey, "Modules/Story");
  EXPECT_EQ(l.providerId, "document");
  // The list holds the entry's own bundle as well, after the bundles it depends on.
  ASSERT_EQ(l.dependencies.size(), 2u);
  EXPECT_EQ(l.dependencies[0].primaryKey, "shared");
  EXPECT_EQ(l.dependencies[1].primaryKey, "story");
  EXPECT_EQ(l.dependencies[1].internalId, host_->Url(CatalogFolder("items", "3", "Android") + "/" + BundleNamed("story").file));
  // An unknown key gives an empty list here, whereas GetDownloadSize fails on one.
  EXPECT_TRUE(Wait(cs_->LoadResourceLocations("nope")).Result().empty());
}

TEST_F(ContentSystemTest, BadRequestsFailCleanly) {
  LoadCatalog(CatalogUrl());
  struct Case {
    const char* name;
    // The operations return handles of different types, so each case wraps its call and reports
    // only status and text.
    std::function<OpStatus(std::string*)> run;
    const char* expect;
  };
  // Takes the handle as auto for that reason, and runs it to the end before reading the error.
  auto run = [&](auto h, std::string* err) {
    Wait(h);
    *err = h.ErrorText();
    return h.Status();
  };
  for (auto& c : std::vector<Case>{
           {"unknown size", [&](std::string* e) { return run(cs_->GetDownloadSize({"nope"}), e); }, "unknown key: nope"},
           {"unknown download", [&](std::string* e) { return run(cs_->DownloadDependencies({"nope"}, true), e); }, "unknown key"},
           {"asset as template", [&](std::string* e) { return run(cs_->Instantiate("shared/data.txt", nullptr), e); },
            "does not name a document"},
           {"bundle as asset", [&](std::string* e) { return run(cs_->LoadAsset("shared"), e); }, "names a bundle"},
           {"unknown catalog update", [&](std::string* e) { return run(cs_->UpdateCatalogs({"zz"}), e); }, "no loaded catalog zz"},
       }) {
    SCOPED_TRACE(c.name);
    std::string err;
    EXPECT_EQ(c.run(&err), OpStatus::Failed);
    EXPECT_NE(err.find(c.expect), std::string::npos) << err;
  }
  // The loader is looked up when an instance is requested, so removing it affects a catalog that
  // is already loaded.
  cs_->SetDocumentLoader(nullptr);
  auto noLoader = Wait(cs_->Instantiate("Modules/Story", nullptr));
  EXPECT_NE(noLoader.ErrorText().find("no document loader"), std::string::npos);
}

TEST_F(ContentSystemTest, CompletionListenersRunOnceAndCanBeRemoved) {
  LoadCatalog(CatalogUrl());
  auto h = Wait(cs_->GetDownloadSize({"Modules/Story"}));
  int late = 0, removed = 0;
  h.AddCompleted([&](const Handle<int64_t>&) { ++late; });
  auto id = h.AddCompleted([&](const Handle<int64_t>&) { ++removed; });
  h.RemoveCompleted(id);
  EXPECT_EQ(late, 0) << "added to a finished handle: runs in the next queue step";
  engine_->Frame(1.0 / 60);
  // The second frame would show a listener that runs more than once.
  engine_->Frame(1.0 / 60);
  EXPECT_EQ(late, 1);
  EXPECT_EQ(removed, 0);

  // Released before completion: no listener runs, the promise still settles.
  auto dl = cs_->DownloadDependencies({"Modules/Story"}, false);
  bool ran = false;
  dl.AddCompleted([&](const Handle<bool>&) { ran = true; });
  // No frame has run since the start, so the download cannot have completed yet.
  cs_->Release(dl);
  EXPECT_TRUE(dl.Settled().IsRejected());
  // Gives the abandoned download a number of frames in which a listener could still be called by
  // mistake.
  for (int i = 0; i < 30; ++i) engine_->Frame(1.0 / 60);
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace zv::content

#include "engine/content/content_service.h"
#include "engine/net/net_service.h"

namespace zv::content {
namespace {

// The engine's services: cache in the persistent folder, file:// limited to the app's folders.
TEST(ContentService, CachesUnderThePersistentFolder) {
  fs::path root = fs::temp_directory_path() / ("zv_content_service_" + std::to_string(::getpid()));
  fs::remove_all(root);
  ASSERT_TRUE(files::WriteAtomic((root / "src/mod/m.txt").string(), std::string_view("module text")));
  PackOptions po;
  po.inputDir = (root / "src").string();
  // The packed site lies under data, which becomes the engine's data folder below, so its file
  // URLs are within the permitted folders.
  po.outputDir = (root / "data/site").string();
  std::string err;
  auto packed = PackFolder(po, &err);
  ASSERT_TRUE(packed) << err;
  {
    // The inner block ends the engine's life before the folder it works in is deleted.
    EngineConfig cfg;
    cfg.dataDir = (root / "data").string();
    cfg.persistentDir = (root / "persist").string();
    Engine engine(cfg);
    auto& cs = engine.Service<ContentService>().system();
    EXPECT_EQ(cs.options().cacheDir, (root / "persist/content").string());
    // Started together with the good catalog, so the refusal of one is shown not to disturb the
    // other.
    auto outside = cs.LoadCatalog("file:///etc/hostname");
    auto cat = cs.LoadCatalog(net::FileUrlFromPath(packed->catalogPath));
    // The bound on the number of frames ends the loop even if an operation never finishes. With 1
    // ms of sleep per frame that is at least 2 s.
    for (int i = 0; i < 2000 && !(cat.IsDone() && outside.IsDone()); ++i) {
      engine.Frame(0.01);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(outside.Status(), OpStatus::Failed);
    EXPECT_NE(outside.ErrorText().find("outside the content folders"), std::string::npos) << outside.ErrorText();
    ASSERT_EQ(cat.Status(), OpStatus::Succeeded) << cat.ErrorText();
    auto dl = cs.DownloadDependencies({"mod/m.txt"}, true);
    for (int i = 0; i < 2000 && !dl.IsDone(); ++i) {
      engine.Frame(0.01);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(dl.Status(), OpStatus::Succeeded) << dl.ErrorText();
    EXPECT_TRUE(cs.IsCached(packed->catalog.bundles[0].sha256));
    // The cached entry is a folder named by the bundle's hash, not a zip file.
    EXPECT_TRUE(fs::is_directory(root / "persist/content/bundles" / packed->catalog.bundles[0].sha256));
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace zv::content
