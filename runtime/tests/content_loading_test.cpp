/*
 * Runs module loading and downloads against a real HTTP server on the loopback. SetUp packs three
 * small modules and an items catalogue, serves them through ContentHost and points the content
 * addresses there; tests set faults by path, send requests and step frames until the expected
 * message arrives. Two clocks matter: time-outs follow the virtual clock that Frames moves, while
 * the host's delays pass in real time. That is why some tests take large frame steps and then
 * sleep.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/content/content_service.h"
#include "engine/content/packer.h"
#include "engine/content/testing/content_host.h"
#include "engine/serial/document.h"
#include "runtime/module_downloads.h"
#include "runtime/tests/runtime_world.h"

using namespace zvtest;
using zv::content::testing::ContentHost;
using zv::content::testing::Fault;

namespace {

// An activity that counts what content loading tells it.
class CountingActivity : public NS_Template::Template {
 public:
  int started = 0, failed = 0, handed = 0;
  // The base version still runs, so the activity starts as usual. The two overrides below only
  // count and replace what the base class does.
  void StartActivity() override {
    ++started;
    Template::StartActivity();
  }
  void AddressableAssetLoadingFailed() override { ++failed; }
  void AddressableAssetInstantiated(zv::Object*) override { ++handed; }
};

void Write(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << text;
}

// The root object carries the module's name, so tests can find the loaded module in the scene by
// it; Part is its child.
std::string ModuleDoc(const std::string& name) {
  return R"({"format":"zv-document/1","objects":[{"id":1,"name":")" + name + R"("},{"id":2,"name":"Part","parent":1}]})";
}

class ContentLoadingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string src = w.root + "/src";
    for (const char* m : {"mod_a", "mod_b", "mod_c"}) {
      // The bundle maps the key "Modules/mod_a" to its document; requests in the tests name
      // modules by that key.
      Write(src + "/bundles/" + m + "/bundle.json", std::string(R"({"keys":{"Modules/)") + m + R"(":"module.json"}})");
      Write(src + "/bundles/" + m + "/module.json", ModuleDoc(m));
    }
    Write(src + "/items/items/items.json", "{}");
    for (const char* kind : {"bundles", "items"}) {
      zv::content::PackOptions o;
      o.inputDir = src + "/" + kind;
      o.outputDir = w.root + "/host";
      o.kind = kind;
      o.version = "1";
      // Written as a placeholder, since the host's address is known only once it has started,
      // after packing.
      o.runtimeBase = "{AddressablesURL.baseURL}";
      std::string err;
      ASSERT_TRUE(zv::content::PackFolder(o, &err)) << err;
    }
    host = std::make_unique<ContentHost>(w.root + "/host");
    ASSERT_TRUE(host->Start());
    // All three addresses lead to the local host, so the choice between production and staging
    // does not matter here. They are static, so TearDown has to put them back.
    AddressablesURL::baseURL = AddressablesURL::productionURL = AddressablesURL::stagingURL = host->BaseUrl();
    // Replaces the usual Template scene, so that Act can cast the running activity to
    // CountingActivity.
    w.builders["Template"] = [](zv::Engine& e) { RuntimeWorld::BuildActivityScene<CountingActivity>(e); };
    InstallModuleDownloads();
  }
  void TearDown() override {
    // The engine goes first, while the host, the addresses and the handlers it may still use are
    // in place.
    w.engine.reset();
    AddressablesURL::productionURL = AddressablesURL::stagingURL = AddressablesURL::baseURL = saved;
    host.reset();
    EngineAPI::downloadStatusHandler = nullptr;
    EngineAPI::downloadModulesHandler = nullptr;
    zv::AssetDatabase::Instance().Clear();
  }

  void Start() {
    w.Start();
    zv::RegisterTemplateAssets();
    w.engine->Service<zv::content::ContentService>();
  }

  // Frames on the virtual clock, with a little real time for the loopback answers.
  bool RunUntil(const std::function<bool()>& done, double wallSeconds = 10, double dt = 1.0 / 60) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(wallSeconds);
    while (std::chrono::steady_clock::now() < end) {
      if (done()) return true;
      w.Frames(1, dt);
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    // One last look, for a condition that the final frame met just as the time ran out.
    return done();
  }

  void Load(const std::string& modulesJson, int mode = 0) {
    w.Send(R"({"callbackId":"L","action":"LoadActivity","activityParams":{"sceneName":"Template","playbackMode":)" +
           std::to_string(mode) + R"(,"modules":)" + modulesJson + "}}");
    // Waits for the activity only. Its modules may still be loading, so tests wait for moduleReady
    // or a failure themselves.
    ASSERT_TRUE(RunUntil([&] { return w.CurrentActivity() != nullptr; }));
  }
  CountingActivity* Act() { return dynamic_cast<CountingActivity*>(w.CurrentActivity()); }

  RuntimeWorld w;
  std::unique_ptr<ContentHost> host;
  std::string saved = AddressablesURL::productionURL;
};

const char* kModuleA = R"([{"id":"a","key":"Modules/mod_a","title":"A"}])";
}  // namespace

TEST_F(ContentLoadingTest, SingleModuleWithoutCardsStartsAndReportsReady) {
  Start();
  Load(kModuleA);
  ASSERT_TRUE(RunUntil([&] { return !w.Messages("moduleReady").empty(); }));
  EXPECT_TRUE(w.Messages("moduleReady")[0]["parameters"]["success"].AsBool());
  EXPECT_EQ(Act()->started, 1) << "no cards: the activity starts by itself";
  EXPECT_NE(w.engine->Find("mod_a"), nullptr);
  EXPECT_EQ(Act()->GetActivityExitPoint(), ActivityExitPoint::Ready);
  // Handing the module's object to the activity is a step of its own: until now the exit point is
  // Ready, and this call moves it to Play.
  Act()->StartActivityContent("header");
  EXPECT_EQ(Act()->handed, 1);
  EXPECT_EQ(Act()->GetActivityExitPoint(), ActivityExitPoint::Play);
}

TEST_F(ContentLoadingTest, ThreeFailedAttemptsCallTheFailureSlotOnce) {
  // The path matches the module's own download and not the manifests, so the catalogues load and
  // only the module fails.
  host->SetFault("/mod_a-", Fault::NotFound);
  Start();
  Load(kModuleA);
  ASSERT_TRUE(RunUntil([&] { return Act()->failed > 0; }));
  // A further second of frames would bring out a fourth attempt or a second failure call.
  w.Frames(60);
  EXPECT_EQ(Act()->failed, 1);
  EXPECT_EQ(host->RequestCount("/mod_a-"), 3);
  EXPECT_TRUE(w.Messages("moduleReady").empty());
  EXPECT_EQ(w.CurrentActivity()->activityAddressables->numRetrys, 0);
}

TEST_F(ContentLoadingTest, TimeOutCountsScaledTimeAndALateCompletionIsIgnored) {
  host->SetFault("/mod_a-", Fault::Delay, 3.0, 1);  // the first download hangs, the next one is quick
  Start();
  Load(kModuleA);
  ASSERT_TRUE(RunUntil([&] { return host->RequestCount("/mod_a-") == 1; }));
  w.Send(R"({"callbackId":"p","action":"PauseActivity"})");
  // Coarse frames: the virtual clock must run far ahead of the hung answer, also in slow builds.
  w.Frames(400, 0.1);  // 40 s of frames, paused: no time-out
  EXPECT_FALSE(w.log->Contains("Releasing cached assets"));
  EXPECT_EQ(host->RequestCount("/mod_a-"), 1);
  w.Send(R"({"callbackId":"r","action":"ResumeActivity"})");
  // 240 frames of 0.1 s make 24 s of running time, just under the 25 s limit. The 20 frames after
  // the check bring it to 26 s; the 40 s spent paused do not count.
  w.Frames(240, 0.1);
  EXPECT_FALSE(w.log->Contains("Releasing cached assets")) << "not yet 25 s";
  w.Frames(20, 0.1);
  EXPECT_TRUE(w.log->Contains("Releasing cached assets"));
  // The retry shares the download still running; once that answers, the module is in place,
  // and the timed-out attempt's own completion changes nothing.
  std::this_thread::sleep_for(std::chrono::milliseconds(3200));
  ASSERT_TRUE(RunUntil([&] { return !w.Messages("moduleReady").empty(); }));
  w.Frames(30);
  EXPECT_EQ(w.Messages("moduleReady").size(), 1u);
  int copies = 0;
  // Counts all root objects of that name, because finding one would not reveal a second copy made
  // by the late completion.
  for (auto* o : w.engine->RootObjects(nullptr)) copies += o->name() == "mod_a";
  EXPECT_EQ(copies, 1);
  EXPECT_EQ(Act()->failed, 0);
  EXPECT_EQ(Act()->started, 1);
}

TEST_F(ContentLoadingTest, ManifestsAreRequestedUntilBothHaveLoadedOnce) {
  // Only the first request for the items manifest fails, so the module loads from the bundles
  // catalogue while the items flag stays false.
  host->SetFault("items/v1/Android/manifest.json", Fault::NotFound, 0, 1);
  Start();
  Load(kModuleA);
  ASSERT_TRUE(RunUntil([&] { return !w.Messages("moduleReady").empty(); }));
  EXPECT_FALSE(AddressablesExtension::manifestCatalogItemsLoaded);
  EXPECT_TRUE(AddressablesExtension::manifestCatalogBundlesLoaded);
  EXPECT_FALSE(AddressablesExtension::ManifestError.empty());
  auto check = [&] {
    bool done = false;
    // The lambda captures nothing and takes done as a parameter: a coroutine keeps its parameters,
    // but not the closure, which ends with this statement. done itself outlives the routine's use
    // of it because RunUntil waits below.
    w.CurrentActivity()->StartRoutine([](bool& d) -> zv::Routine {
      std::function<void(int64_t)> noSizeHandler;
      co_await AddressablesExtension::CheckAndUpdateCatalog(std::move(noSizeHandler));
      d = true;
    }(done));
    ASSERT_TRUE(RunUntil([&] { return done; }));
  };
  // With one manifest still missing this check asks for both again, which brings each to 2
  // requests. The next check finds both loaded and asks for neither, so the counts stay at 2.
  check();
  EXPECT_TRUE(AddressablesExtension::manifestCatalogsLoaded());
  EXPECT_EQ(host->RequestCount("bundles/v1/Android/manifest.json"), 2);
  check();
  EXPECT_EQ(host->RequestCount("items/v1/Android/manifest.json"), 2) << "loaded once: not asked again";
  EXPECT_EQ(host->RequestCount("bundles/v1/Android/manifest.json"), 2);
}

TEST_F(ContentLoadingTest, ManifestPointingOffTheContentHostIsRefused) {
  Start();
  std::string manifest = w.root + "/host/bundles/v1/Android/manifest.json";
  auto text = *zv::files::ReadText(manifest);
  // 25 is the length of the placeholder. The file is changed before Load, so the runtime never
  // sees the original address.
  text.replace(text.find("{AddressablesURL.baseURL}"), 25, "http://127.0.0.2:1");
  zv::files::WriteAtomic(manifest, text);
  Load(kModuleA);
  // Waits for either outcome, so a manifest accepted by mistake fails the checks below at once
  // instead of using up the whole wait.
  ASSERT_TRUE(RunUntil([&] { return Act()->failed > 0 || !w.Messages("moduleReady").empty(); }));
  EXPECT_FALSE(AddressablesExtension::manifestCatalogBundlesLoaded);
  EXPECT_TRUE(w.log->Contains("not on the content host"));
}

TEST_F(ContentLoadingTest, DownloadStatusAndSerialDownloads) {
  Start();
  // Cache module a first.
  w.Send(R"({"callbackId":"d0","action":"DownloadModules","notificationParams":{"modules":[{"id":"a","key":"Modules/mod_a"}]}})");
  ASSERT_TRUE(RunUntil([&] { return !w.Messages("downloadComplete").empty(); }));
  w.sent.clear();
  w.Send(R"({"callbackId":"s","action":"GetDownloadStatus","notificationParams":{"modules":[
    {"id":"a","key":"Modules/mod_a"},{"id":"","title":"Bee","key":"Modules/mod_b"}]}})");
  ASSERT_TRUE(RunUntil([&] { return !w.Messages("downloadStatus").empty(); }));
  auto statuses = w.Messages("downloadStatus")[0]["parameters"]["statuses"];
  ASSERT_EQ(statuses.Size(), 2u);
  // Looked up by id, so the order of the statuses in the answer does not matter.
  std::map<std::string, bool> got;
  for (auto& s : statuses.Items()) got[std::string(s["moduleId"].AsString())] = s["downloaded"].AsBool();
  EXPECT_TRUE(got.at("a"));
  EXPECT_FALSE(got.at("Bee")) << "named by its title when the id is empty";
  auto answer = w.Callbacks("s");
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_TRUE(answer[0]["completed"].AsBool());

  // b hangs past the 20 s time-out; c follows.
  host->SetFault("/mod_b-", Fault::Delay, 3.0);
  w.sent.clear();
  w.Send(R"({"callbackId":"d","action":"DownloadModules","notificationParams":{"modules":[
    {"id":"b","key":"Modules/mod_b"},{"id":"c","key":"Modules/mod_c"}]}})");
  // With steps of 0.1 s the 20 s time-out takes about 200 frames, which pass well before the
  // host's 3 s delay ends. b is therefore reported as failed first, and only then does c get its
  // turn.
  ASSERT_TRUE(RunUntil([&] { return w.Messages("downloadComplete").size() == 2; }, 10, 0.1));
  auto done = w.Messages("downloadComplete");
  EXPECT_EQ(done[0]["parameters"]["statuses"][0]["moduleId"].AsString(), "b");
  EXPECT_FALSE(done[0]["parameters"]["statuses"][0]["downloaded"].AsBool());
  EXPECT_EQ(done[1]["parameters"]["statuses"][0]["moduleId"].AsString(), "c");
  EXPECT_TRUE(done[1]["parameters"]["statuses"][0]["downloaded"].AsBool());
  EXPECT_FALSE(w.Messages("downloadProgress").empty());
  auto answers = w.Callbacks("d");
  ASSERT_GE(answers.size(), 2u);
  EXPECT_TRUE(answers.back()["completed"].AsBool());
  size_t completedCount = 0;
  // Several answers share the id d: the earlier ones report progress with completed false, and
  // just the last one closes the request.
  for (auto& a : answers) completedCount += a["completed"].AsBool();
  EXPECT_EQ(completedCount, 1u);
  // Longer than the 3 s delay, so the host's answer for b has arrived before the extra frames run.
  std::this_thread::sleep_for(std::chrono::milliseconds(3200));
  w.Frames(30);
  EXPECT_EQ(w.Messages("downloadComplete").size(), 2u) << "a late completion reports nothing";
}

TEST_F(ContentLoadingTest, EmptyModuleListsAreAnswered) {
  Start();
  for (const char* action : {"GetDownloadStatus", "DownloadModules"}) {
    // The action name doubles as the callback id. No frames are run, so the refusal has to come
    // within Send: completed, but without success.
    w.Send(std::string(R"({"callbackId":")") + action + R"(","action":")" + action +
           R"(","notificationParams":{"modules":[]}})");
    auto a = w.Callbacks(action);
    ASSERT_EQ(a.size(), 1u) << action;
    EXPECT_TRUE(a[0]["completed"].AsBool());
    EXPECT_FALSE(a[0]["success"].AsBool());
  }
}
