/*
 * Drives PermissionService through a fresh Engine in each test, stepping it with Frame(0.1) so
 * that time moves only when the test says so. Where an answer matters, an Answer object records
 * what the callback received and how often it ran. The checks cover how rules and the default
 * combine, delayed grants, bad configuration strings and a callback that throws.
 */
#include <gtest/gtest.h>

#include <optional>

#include "engine/core/engine.h"
#include "engine/device/permissions.h"

using namespace zv;

namespace {

// The callback from Fn holds a pointer to this object, so an Answer has to stay alive and in place
// until its request is answered. An empty `granted` means no answer yet, which is different from a
// refusal.
struct Answer {
  std::optional<bool> granted;
  int calls = 0;
  PermissionService::Callback Fn() {
    return [this](bool g) {
      granted = g;
      ++calls;
    };
  }
};

}  // namespace

TEST(PermissionsTest, AnswersFollowTheConfiguration) {
  struct Case {
    const char* spec;
    const char* permission;
    bool granted;
    // An immediate answer still takes one frame; a delay of 0.5 s at 0.1 s a frame takes 5.
    int framesUntilAnswer;  // at 10 frames a second
  };
  const Case cases[] = {
      {"", Permission::Camera, true, 1},
      {"android.permission.CAMERA=refused", Permission::Camera, false, 1},
      {"android.permission.CAMERA=refused", Permission::Microphone, true, 1},
      {"*=refused, android.permission.RECORD_AUDIO=granted", Permission::Camera, false, 1},
      {"*=refused, android.permission.RECORD_AUDIO=granted", Permission::Microphone, true, 1},
      {"android.permission.CAMERA=delay:0.5", Permission::Camera, true, 5},
  };
  for (const auto& c : cases) {
    Engine e;
    auto& perms = e.Service<PermissionService>();
    std::string err;
    ASSERT_TRUE(perms.Configure(c.spec, &err)) << c.spec << ": " << err;
    Answer a;
    perms.Request(c.permission, a.Fn());
    EXPECT_EQ(a.calls, 0) << "never inside the request";
    int frames = 0;
    // The cap of 100 frames turns a missing answer into a failed check instead of an endless loop.
    while (a.calls == 0 && frames < 100) {
      e.Frame(0.1);
      ++frames;
    }
    EXPECT_EQ(frames, c.framesUntilAnswer) << c.spec << " " << c.permission;
    EXPECT_EQ(a.granted, c.granted) << c.spec << " " << c.permission;
    EXPECT_EQ(a.calls, 1);
    EXPECT_EQ(perms.HasUserAuthorized(c.permission), c.granted);
  }
}

TEST(PermissionsTest, DelayedGrantIsNotAuthorizedUntilItArrivesAndRunsOnUnscaledTime) {
  Engine e;
  auto& perms = e.Service<PermissionService>();
  ASSERT_TRUE(perms.Configure("android.permission.CAMERA=delay:1"));
  EXPECT_FALSE(perms.HasUserAuthorized(Permission::Camera));
  Answer a;
  perms.Request(Permission::Camera, a.Fn());
  Time::SetTimeScale(0);  // a paused activity still gets its answer
  // Nine frames make 0.9 s, still short of the 1 s delay.
  for (int i = 0; i < 9; ++i) e.Frame(0.1);
  EXPECT_EQ(a.calls, 0);
  EXPECT_FALSE(perms.HasUserAuthorized(Permission::Camera));
  // Ten steps of 0.1 can add up to slightly less than 1 in floating point, so a second frame gives
  // the grant room to arrive.
  e.Frame(0.1);
  e.Frame(0.1);
  EXPECT_EQ(a.granted, std::optional<bool>(true));
  EXPECT_TRUE(perms.HasUserAuthorized(Permission::Camera));
  // Asked again: answered at once (next frame), no second delay.
  Answer b;
  perms.Request(Permission::Camera, b.Fn());
  e.Frame(0.1);
  EXPECT_EQ(b.granted, std::optional<bool>(true));
}

TEST(PermissionsTest, MalformedConfigurationIsRefusedWholesale) {
  Engine e;
  auto& perms = e.Service<PermissionService>();
  for (const char* bad : {"android.permission.CAMERA", "android.permission.CAMERA=maybe", "=granted",
                          "android.permission.CAMERA=delay:", "android.permission.CAMERA=delay:-1",
                          "android.permission.CAMERA=delay:1x"}) {
    std::string err;
    // The valid refusal comes first, so a parser that applied rules as it read them would leave
    // the microphone refused.
    EXPECT_FALSE(perms.Configure(std::string("android.permission.RECORD_AUDIO=refused,") + bad, &err)) << bad;
    EXPECT_FALSE(err.empty()) << bad;
    // Nothing of the spec was applied, not even its valid first part.
    EXPECT_TRUE(perms.HasUserAuthorized(Permission::Microphone)) << bad;
  }
}

TEST(PermissionsTest, ThrowingCallbackIsContainedAndOthersStillRun) {
  Engine e;
  auto& perms = e.Service<PermissionService>();
  Answer after;
  perms.Request(Permission::Camera, [](bool) { throw std::runtime_error("boom"); });
  perms.Request(Permission::Camera, after.Fn());
  e.Frame(0.1);
  EXPECT_EQ(after.calls, 1);
}
