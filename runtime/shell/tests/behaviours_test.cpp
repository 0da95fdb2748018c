// Touch dragging of 2D bodies, the scroll snapper's glide, and the console's time scale option.
#include <gtest/gtest.h>

#include "engine/core/time.h"
#include "engine/device/console/debug_console.h"
#include "engine/physics/collider2d.h"
#include "engine/render/camera.h"
#include "runtime/shell/drag_snapper.h"
#include "runtime/shell/scene_behaviours.h"
#include "runtime/shell/shell_debug_options.h"
#include "runtime/shell/sound_manager.h"
#include "runtime/shell/tests/shell_fixture.h"

namespace Activities::Core {
namespace {

using testing::ShellTest;

// Steps a live test world and checks what the drag, snap and time scale code leaves behind. The
// drag tests inject fingers at projected body positions, so camera, colliders and drag component
// all take part, and the component below counts the start and stop messages its body receives. The
// snapper tests build a scroll view by hand, set its normalized position and call the drag
// callbacks directly, so no finger is involved. The last test uses the static options and the
// console on the installed shell. Every fixture runs at least one frame after building its objects
// and before the test body.
class StopCounter : public zv::Component, public DragMessageReceiver {
 public:
  int starts = 0, stops = 0;
  void OnStartDrag() override { ++starts; }
  void OnStopDrag() override { ++stops; }
};

class DragTest : public ::testing::Test {
 protected:
  DragTest() : world(testing::ShellConfig()) {}
  void SetUp() override {
    testing::RegisterForShellTests();
    zv::Object* camObj = world.engine().CreateObject("Main Camera");
    camObj->SetTag("MainCamera");
    camObj->transform().SetPosition({0, 0, -10});
    cam = camObj->AddComponent<zv::Camera>();
    drag = camObj->AddComponent<DragRigidBody2D>();
    // Lets the first test watch the rotation constraint being set for the length of a drag and
    // cleared on release.
    drag->freezeRotation = true;
    a = Body("a", {-2, 0});
    b = Body("b", {2, 0});
    world.Frames(1);
  }
  zv::Rigidbody2D* Body(const char* name, zv::Vec2 at) {
    zv::Object* o = world.engine().CreateObject(name);
    o->transform().SetPosition({at.x, at.y, 0});
    auto* rb = o->AddComponent<zv::Rigidbody2D>();
    // Without gravity, vertical movement comes from the drag alone; otherwise b sinking below -0.5
    // would prove nothing.
    rb->SetGravityScale(0);
    o->AddComponent<zv::BoxCollider2D>();
    o->AddComponent<StopCounter>();
    return rb;
  }
  // Projects the body's current position, so a press lands on it whatever the camera's size. Call
  // it again once the body has moved.
  zv::Vec2 ScreenOf(zv::Rigidbody2D* rb) {
    zv::Vec3 s = cam->WorldToScreenPoint(rb->transform().position());
    return {s.x, s.y};
  }
  zv::Input& input() { return world.engine().Service<zv::Input>(); }

  zv::testing::TestWorld world;
  zv::Camera* cam = nullptr;
  DragRigidBody2D* drag = nullptr;
  zv::Rigidbody2D *a = nullptr, *b = nullptr;
};

TEST_F(DragTest, EachFingerDragsItsOwnBody) {
  input().PressFinger(1, ScreenOf(a));
  input().PressFinger(2, ScreenOf(b));
  world.Frames(1);
  ASSERT_EQ(drag->drags.size(), 2u);
  EXPECT_EQ(a->GetComponent<StopCounter>()->starts, 1);
  EXPECT_NE(a->constraints() & zv::kFreezeRotation2D, 0u);
  // Both targets are fixed before the loop. Computed inside it, they would run ahead of the moving
  // bodies. The opposite directions make swapped fingers fail both position checks.
  zv::Vec2 toA = ScreenOf(a) + zv::Vec2{0, 300}, toB = ScreenOf(b) + zv::Vec2{0, -300};
  for (int i = 0; i < 60; ++i) {
    input().MoveFinger(1, toA);
    input().MoveFinger(2, toB);
    world.Frames(1);
  }
  EXPECT_GT(a->position().y, 0.5f);
  EXPECT_LT(b->position().y, -0.5f);
  input().ReleaseFinger(1);
  world.Frames(1);
  // Drags are keyed by finger id, so lifting finger 1 removes its entry and leaves the one under
  // key 2.
  EXPECT_EQ(drag->drags.size(), 1u);
  EXPECT_EQ(a->GetComponent<StopCounter>()->stops, 1);
  EXPECT_EQ(a->constraints() & zv::kFreezeRotation2D, 0u);
  EXPECT_TRUE(drag->drags.count(2));
}

TEST_F(DragTest, EmptySpaceStartsNothingAndACancelledTouchEndsItsDrag) {
  input().PressFinger(3, {540, 1800});
  world.Frames(1);
  EXPECT_TRUE(drag->drags.empty());
  input().ReleaseFinger(3);
  world.Frames(1);

  input().PressFinger(1, ScreenOf(a));
  world.Frames(1);
  ASSERT_EQ(drag->drags.size(), 1u);
  // A cancel must end the drag as a release does. Two frames run, so a stop message repeated on
  // the second would raise the count above 1.
  input().CancelFinger(1);
  world.Frames(2);
  EXPECT_TRUE(drag->drags.empty());
  EXPECT_EQ(a->GetComponent<StopCounter>()->stops, 1);
}

TEST(DragDampingTest, ZeroBehavesAsOneAndWarnsOnce) {
  zv::testing::TestWorld world(testing::ShellConfig());
  testing::RegisterForShellTests();
  zv::Object* o = world.engine().CreateObject("cam");
  // The component is added while its object is inactive, so the zero is already in place when
  // activation wakes it.
  o->SetActive(false);
  auto* d = o->AddComponent<DragRigidBody2D>();
  d->dragDamping = 0;
  o->SetActive(true);
  // Three frames, so that a warning repeated per frame would be counted more than once.
  world.Frames(3);
  EXPECT_FLOAT_EQ(d->dragDamping, 1);
  EXPECT_EQ(world.log().Count("Drag damping is set to 0!"), 1u);
  EXPECT_TRUE(d->dragPrefab);  // the built-in drag joint
}

class SnapperTest : public testing::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    zv::Object* shell = zv::ui::FindByPath(world.engine(), "Shell");
    zv::Object* view = world.engine().CreateObject("Scroller", &shell->transform());
    view->SetActive(false);
    auto* vrt = view->AddComponent<zv::ui::RectTransform>();
    vrt->sizeDelta = {200, 100};
    zv::Object* content = world.engine().CreateObject("Container", &view->transform());
    auto* crt = content->AddComponent<zv::ui::RectTransform>();
    crt->anchorMin = crt->anchorMax = {0, 0.5f};
    crt->pivot = {0, 0.5f};
    // Content 1000 wide in a view of 200 leaves 800 to scroll. Five items have four gaps, so the
    // stops lie at 0, 0.25, 0.5, 0.75 and 1.
    crt->sizeDelta = {1000, 100};
    for (int i = 0; i < 5; ++i) world.engine().CreateObject("item", &content->transform());
    scroll = view->AddComponent<zv::ui::ScrollRect>();
    scroll->content = zv::Ref<zv::ui::RectTransform>(crt);
    // With inertia off, the scroll position changes only through the test or the glide.
    scroll->inertia = false;
    snapper = view->AddComponent<DragSnapper>();
    snapper->startItem = 2;
    snapper->speed = 2;
    view->SetActive(true);
    world.Frames(2);
  }
  zv::ui::ScrollRect* scroll = nullptr;
  DragSnapper* snapper = nullptr;
};

TEST_F(SnapperTest, GlidesToTheNeighbourAndANewDragStopsIt) {
  EXPECT_EQ(snapper->itemCount, 5);
  EXPECT_NEAR(snapper->value, 0.4f, 1e-4);  // startItem / itemCount
  scroll->SetHorizontalNormalizedPosition(0.4f + 0.3f * 0.25f);
  snapper->OnEndDrag();
  world.Seconds(0.5);
  // 0.4 lies nearest item 2 (steps of 0.25); a drag of 0.3 items goes on to item 3.
  EXPECT_EQ(snapper->target, 3);
  EXPECT_FALSE(snapper->gliding());
  EXPECT_NEAR(scroll->horizontalNormalizedPosition(), 0.75f, 1e-4);

  scroll->SetHorizontalNormalizedPosition(0.0f);
  // The drag is measured from this value, so it is put back to 0 by hand. The move to 0.075 is
  // then 0.3 of a step from item 0 and aims at item 1.
  snapper->value = 0.0f;
  scroll->SetHorizontalNormalizedPosition(0.25f * 0.3f);
  snapper->OnEndDrag();
  world.Frames(2);
  EXPECT_TRUE(snapper->gliding());
  snapper->OnBeginDrag();
  // Read after the new drag has stopped the glide; five more frames must not move it. The target
  // stays 1 although the glide never got there.
  float at = scroll->horizontalNormalizedPosition();
  EXPECT_FALSE(snapper->gliding());
  world.Frames(5);
  EXPECT_FLOAT_EQ(scroll->horizontalNormalizedPosition(), at);
  EXPECT_EQ(snapper->target, 1);
}

TEST_F(SnapperTest, AZeroDistanceGlideEndsOnItsFirstStep) {
  // Value and position both sit exactly on item 2 (2 * 0.25), so there is no distance to cover. No
  // frame runs before the checks: the glide has to be over when OnEndDrag returns.
  snapper->value = 0.5f;
  scroll->SetHorizontalNormalizedPosition(0.5f);
  snapper->OnEndDrag();
  EXPECT_FALSE(snapper->gliding());
  EXPECT_FLOAT_EQ(scroll->horizontalNormalizedPosition(), 0.5f);
}

TEST_F(ShellTest, TimescaleOptionRefusesBadValuesAndTunesTheVoice) {
  EXPECT_TRUE(ShellDebugOptions::SetTimescale(0.5f));
  EXPECT_FLOAT_EQ(ShellDebugOptions::Timescale(), 0.5f);
  EXPECT_FLOAT_EQ(SoundManager::Instance()->voSource->pitch(), 0.5f);
  // The scale is read back after each refusal, so a value that was rejected but still stored would
  // show up.
  for (float bad : {-1.0f, std::nanf(""), INFINITY}) {
    EXPECT_FALSE(ShellDebugOptions::SetTimescale(bad)) << bad;
    EXPECT_FLOAT_EQ(ShellDebugOptions::Timescale(), 0.5f);
  }
  ASSERT_TRUE(zv::DebugConsole::Run("ResetTimescale"));
  EXPECT_FLOAT_EQ(ShellDebugOptions::Timescale(), 1.0f);
  for (const char* name : {"PauseActivity", "ResumeActivity", "ClearPlayerPrefs"}) {
    bool found = false;
    // Only the registration of these options is checked; none of them is run.
    for (const auto& o : zv::DebugConsole::Options()) found = found || o.name == name;
    EXPECT_TRUE(found) << name;
  }
}

}  // namespace
}  // namespace Activities::Core
