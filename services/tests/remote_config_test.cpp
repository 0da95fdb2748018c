// Remote settings: values only from a remote answer, and waiters released without one.
#include <gtest/gtest.h>

#include "engine/core/files.h"
#include "services/remote_config_manager.h"
#include "services/tests/services_world.h"

namespace zvtest {
namespace {

using Zorvet::Core::RemoteConfigs::AvatarCreatorOptionsDownloadStrategy;
using Zorvet::Core::RemoteConfigs::ConfigOrigin;
using Zorvet::Core::RemoteConfigs::ConfigResponse;
using Zorvet::Core::RemoteConfigs::RemoteConfigManager;
using Zorvet::Core::RemoteConfigs::RuntimeConfig;

// Exercises the remote settings manager through its whole start: a fetch, an ApplyCompleted
// notification and the configsApplied flag that waiters look at. Applied records how often the
// notification came and which origin it named. Tests prepare the back end, the settings and the
// cache file first, then call Start, which subscribes and pumps the world until the flag is set.
// Failed fetches must still set the flag, but leave the stored values at their defaults. The last
// two tests cover the mapping of a stored strategy number and the typed getters.
struct Applied {
  int count = 0;
  ConfigOrigin origin = ConfigOrigin::Default;
};

// The subscription is made before the world is pumped, so the notification cannot be missed. The
// handler keeps a reference to the caller's Applied, which must therefore outlive further
// notifications. The wait uses EXPECT because ASSERT contains a plain return, which does not
// compile in a function that returns a reference.
RemoteConfigManager& Start(ServicesWorld& w, Applied& a) {
  RemoteConfigManager& m = RemoteConfigManager::Instance();
  m.ApplyCompleted.Add([&a](const ConfigResponse& r) {
    ++a.count;
    a.origin = r.requestOrigin;
  });
  EXPECT_TRUE(w.RunUntil([&] { return m.configsApplied; }, 10, 0.25));
  return m;
}

TEST(RemoteConfigTest, RemoteAnswerIsStored) {
  ServicesWorld w;
  w.backend.SetRemoteSettings(
      R"({"Drawing_MaxZoomLevel":4.5,"Drawing_PinchDistanceDevisor":2,"Drawing_WidthPanDevisor":3,
          "Drawing_HeightPanDevisor":5,"Addressables_CacheAssetHandle":true})");
  Applied a;
  RemoteConfigManager& m = Start(w, a);
  EXPECT_EQ(a.count, 1);
  EXPECT_EQ(a.origin, ConfigOrigin::Remote);
  EXPECT_TRUE(m.valuesFromRemote);
  EXPECT_FLOAT_EQ(m.drawingMaxZoomLevel, 4.5f);
  EXPECT_FLOAT_EQ(m.drawingPinchDistanceDevisor, 2);
  EXPECT_FLOAT_EQ(m.drawingWidthPanDevisor, 3);
  EXPECT_FLOAT_EQ(m.drawingHeightPanDevisor, 5);
  EXPECT_TRUE(m.addressablesCacheAssetHandle);
  EXPECT_EQ(m.addressablesAvatarCreatorDownloadStrategy, 0);  // absent key
  EXPECT_EQ(w.backend.Count("GET", "/remote-settings"), 1);
  // One fetch per process: asking again changes nothing.
  RemoteConfigManager::Instance();
  // A second fetch would need some frames to reach the back end, so they are run before counting
  // again.
  w.Frames(5);
  EXPECT_EQ(w.backend.Count("GET", "/remote-settings"), 1);
}

TEST(RemoteConfigTest, WithoutARemoteAnswerTheDefaultsStayAndWaitersGoOn) {
  struct Case {
    const char* name;
    std::function<void(ServicesWorld&)> setUp;
    // Settings changes go into the world's constructor, while setUp runs on the finished world.
    // Both happen before Start, so that the fetch meets the prepared conditions.
    std::function<void(ServiceSettings&)> settings;
    ConfigOrigin origin;
  } cases[] = {
      {"no address", [](ServicesWorld&) {}, [](ServiceSettings& s) { s.remoteConfigUrl = ""; }, ConfigOrigin::Default},
      {"server error", [](ServicesWorld& w) {
         ScriptedReply r;
         r.status = 500;
         w.backend.Script("GET", "/remote-settings", r);
       }, {}, ConfigOrigin::Default},
      {"server error with a cached answer", [](ServicesWorld& w) {
         ScriptedReply r;
         r.status = 500;
         w.backend.Script("GET", "/remote-settings", r);
         // The cached file holds 9 and 3, yet the checks below expect both fields to stay 0. A
         // cached answer is reported as the origin but its values are not copied into the manager.
         ServicesWorld::Write(w.root + "/persistent/remote_settings_cache.json",
                              R"({"Drawing_MaxZoomLevel":9,"Addressables_AvatarCreatorDownloadStrategy":3})");
       }, {}, ConfigOrigin::Cached},
      {"never answers", [](ServicesWorld& w) {
         ScriptedReply r;
         // The answer is held back for 60 seconds against a time-out of 1, so it is the time-out
         // that releases the waiters.
         r.delaySeconds = 60;
         w.backend.Script("GET", "/remote-settings", r);
       }, [](ServiceSettings& s) { s.remoteConfigTimeoutSeconds = 1; }, ConfigOrigin::Default},
      {"not an object", [](ServicesWorld& w) { w.backend.SetRemoteSettings("[1,2]"); }, {}, ConfigOrigin::Default},
  };
  for (auto& c : cases) {
    ServicesWorld w(c.settings);
    c.setUp(w);
    Applied a;
    RemoteConfigManager& m = Start(w, a);
    EXPECT_TRUE(m.configsApplied) << c.name;
    EXPECT_FALSE(m.valuesFromRemote) << c.name;
    // Waiters are told exactly once, also when the fetch failed or timed out.
    EXPECT_EQ(a.count, 1) << c.name;
    EXPECT_EQ(a.origin, c.origin) << c.name;
    EXPECT_FLOAT_EQ(m.drawingMaxZoomLevel, 0) << c.name;
    EXPECT_EQ(m.addressablesAvatarCreatorDownloadStrategy, 0) << c.name;
  }
}

TEST(RemoteConfigTest, RemoteAnswerIsCachedForTheNextOfflineStart) {
  ServicesWorld w;
  w.backend.SetRemoteSettings(R"({"Addressables_AvatarCreatorDownloadStrategy":2})");
  Applied a;
  RemoteConfigManager& m = Start(w, a);
  EXPECT_EQ(m.AvatarCreatorDownloadStrategy(), AvatarCreatorOptionsDownloadStrategy::ConcurrentManualDependencies);
  std::string cache = w.root + "/persistent/remote_settings_cache.json";
  // The file is waited for separately, since it may be written after the settings have been
  // applied.
  ASSERT_TRUE(w.RunUntil([&] { return zv::files::Exists(cache); }, 1));
  // The cache holds the answer's text unchanged, not a new serialization of the values.
  EXPECT_EQ(zv::files::ReadText(cache).value_or(""), R"({"Addressables_AvatarCreatorDownloadStrategy":2})");
}

TEST(RemoteConfigTest, StrategyOutsideTheKnownOnesIsConcurrent) {
  ServicesWorld w;
  RemoteConfigManager& m = RemoteConfigManager::Instance();
  for (auto [stored, expected] : {std::pair{1, AvatarCreatorOptionsDownloadStrategy::SerialNotification},
                                  std::pair{3, AvatarCreatorOptionsDownloadStrategy::SkipDownload},
                                  std::pair{4, AvatarCreatorOptionsDownloadStrategy::Concurrent},
                                  std::pair{-1, AvatarCreatorOptionsDownloadStrategy::Concurrent}}) {
    // The number is put straight into the field, so the mapping is tested without a fetch. The
    // values 4 and -1 lie outside the known strategies on either side and both give Concurrent.
    m.addressablesAvatarCreatorDownloadStrategy = stored;
    EXPECT_EQ(m.AvatarCreatorDownloadStrategy(), expected) << stored;
  }
}

TEST(RemoteConfigTest, TypedGettersFallBackOnMissingOrMistypedKeys) {
  // Each key tests one conversion. The whole number 3 can be read as a float, but the text "4" is
  // not parsed as a number, 1e300 does not fit a float, 2.5 is not cut down to an int, and 3 does
  // not count as true. In those refused cases the getter returns the caller's default, such as 7
  // or 9.
  RuntimeConfig c(zv::json::Parse(R"({"f":1.5,"i":3,"b":true,"s":"x","frac":2.5,"big":1e300,"str":"4"})").value);
  EXPECT_FLOAT_EQ(c.GetFloat("f"), 1.5f);
  EXPECT_FLOAT_EQ(c.GetFloat("i"), 3);
  EXPECT_FLOAT_EQ(c.GetFloat("str", 7), 7);
  EXPECT_FLOAT_EQ(c.GetFloat("big", 7), 7);
  EXPECT_EQ(c.GetInt("i"), 3);
  EXPECT_EQ(c.GetInt("frac", 9), 9);
  EXPECT_EQ(c.GetInt("missing", 9), 9);
  EXPECT_TRUE(c.GetBool("b"));
  EXPECT_FALSE(c.GetBool("i"));
  EXPECT_EQ(c.GetString("s"), "x");
}

}  // namespace
}  // namespace zvtest
