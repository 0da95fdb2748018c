// The discover feed: the gate, the answers and the module paths it refuses.
#include <gtest/gtest.h>

#include "services/discover_service.h"
#include "services/tests/services_world.h"

namespace zvtest {
namespace {

// Fetches the play feed from a scripted answer as a signed-in user, then asks for modules by path,
// where an unacceptable path has to be rejected by the time the call returns.
TEST(DiscoverServiceTest, FeedAndModulePaths) {
  ServicesWorld w;
  w.SignIn();
  w.backend.Script("GET", "/discover/play",
                   [] {
                     ScriptedReply r;
                     r.body = R"({"sections":[{"sectionType":"hero","items":[{"id":"s1","activity":{"title":"Fox"}}]}]})";
                     return r;
                   }());
  auto& d = ServiceLocator::Instance().discoverService();
  auto play = d.DiscoverPlay();
  ASSERT_TRUE(w.Await(play));
  ASSERT_TRUE(play.IsResolved()) << play.ErrorText();
  ASSERT_EQ(play.Value().sections.size(), 1u);
  EXPECT_EQ(play.Value().sections[0].items[0].activity.title, "Fox");
  EXPECT_EQ(w.backend.Requests("GET", "/discover/play")[0].Header("Authorization"), "Bearer access-1");

  auto module = d.DiscoverModules("/discover/modules/42");
  ASSERT_TRUE(w.Await(module));
  EXPECT_TRUE(module.IsResolved()) << module.ErrorText();
  for (const char* bad : {"//evil.example/x", "/../admin", "discover", "/a b", ""}) {
    auto p = d.DiscoverModules(bad);
    EXPECT_TRUE(p.IsRejected()) << bad;
  }
  // The two requests are the play feed and module 42. The five refused paths add none, which shows
  // that they are stopped before the network.
  EXPECT_EQ(w.backend.Requests().size(), 2u);
}

}  // namespace
}  // namespace zvtest
