/*
 * Checks camera moves by starting one, stepping the engine with Run and comparing the camera's
 * position, size and callback count. The fixture supplies one tagged camera, and NewView supplies
 * targets with a pose and a size. The tests cover moves that arrive, are replaced, are stopped,
 * take no time or lose their camera, and last the flow command that pans to a view.
 */
#include <gtest/gtest.h>

#include "engine/flow/camera_manager.h"
#include "engine/flow/tests/flow_test_util.h"
#include "engine/tween/ease.h"

using namespace zv;
using namespace zv::flowtest;
using Strings = std::vector<std::string>;

namespace {

class CameraManagerTest : public FlowFixture {
 protected:
  void SetUp() override {
    // The base SetUp must run first, since it creates the engine that the service and the camera
    // come from.
    FlowFixture::SetUp();
    cm = &engine->Service<CameraManager>();
    Object* o = engine->CreateObject("Main Camera");
    o->SetTag("MainCamera");
    cam = o->AddComponent<Camera>();
    cam->orthographicSize = 5;
  }
  View* NewView(const std::string& name, Vec3 pos, float size, float zDegrees = 0) {
    Object* o = engine->CreateObject(name);
    o->transform().SetPosition(pos);
    o->transform().SetEulerAngles({0, 0, zDegrees});
    View* v = o->AddComponent<View>();
    v->viewSize = size;
    return v;
  }
  CameraManager* cm = nullptr;
  Camera* cam = nullptr;
};

}  // namespace

TEST_F(CameraManagerTest, APanFollowsItsEaseAndArrivesOnce) {
  struct Case {
    const char* ease;
    Ease e;
  };
  for (const Case& c : {Case{"OutQuad", Ease::OutQuad}, Case{"InCubic", Ease::InCubic}, Case{"", Ease::Linear}}) {
    SCOPED_TRACE(c.ease);
    // The previous case left the camera at its target, so each case puts back the start values
    // that the expectations count from.
    cam->transform().SetPosition({0, 0, -10});
    cam->orthographicSize = 5;
    int arrived = 0;
    cm->PanToPosition(*cam, {10, 4, -10}, Quat::Identity(), 9, 2, c.ease, [&] { ++arrived; });
    EXPECT_TRUE(cm->IsMoving(*cam));
    Run(1);
    // One second into a two-second move. For Linear k is 0.5, which gives x 5, y 2 and size 7.
    float k = Evaluate(c.e, 1, 2);
    EXPECT_NEAR(cam->transform().position().x, 10 * k, 1e-4);
    EXPECT_NEAR(cam->transform().position().y, 4 * k, 1e-4);
    EXPECT_NEAR(cam->orthographicSize, 5 + 4 * k, 1e-4);
    EXPECT_EQ(arrived, 0);
    // Now 2.5 s in total, past the end: the camera must rest on the target and the callback must
    // not repeat.
    Run(1.5);
    EXPECT_FLOAT_EQ(cam->transform().position().x, 10);
    EXPECT_FLOAT_EQ(cam->orthographicSize, 9);
    EXPECT_EQ(arrived, 1);
    EXPECT_FALSE(cm->IsMoving(*cam));
  }
}

TEST_F(CameraManagerTest, ANewMoveReplacesTheOldOneWithoutItsCallback) {
  View* a = NewView("A", {10, 0, -10}, 4);
  View* b = NewView("B", {-6, 2, -10}, 7, 90);
  Strings calls;
  cm->PanToView(*cam, *a, 2, "Linear", [&] { calls.push_back("a"); });
  Run(0.5);
  cm->PanToView(*cam, *b, 1, "OutQuad", [&] { calls.push_back("b"); });
  // Outlasts both pans, so a callback still pending from the replaced one would show up in calls.
  Run(3);
  EXPECT_EQ(calls, Strings{"b"});
  EXPECT_NEAR(cam->transform().position().x, -6, 1e-4);
  EXPECT_NEAR(cam->transform().eulerAngles().z, 90, 1e-2);
  EXPECT_FLOAT_EQ(cam->orthographicSize, 7);

  // A resize is a move too, and Stop ends a move where it is, silently.
  cm->Resize(*cam, 3, 1, "Linear", [&] { calls.push_back("resize"); });
  Run(0.5);
  cm->Stop(*cam);
  Run(1);
  // Half way from size 7 to size 3; the position stays where the pan to B left it.
  EXPECT_NEAR(cam->orthographicSize, 5, 1e-4);
  EXPECT_NEAR(cam->transform().position().x, -6, 1e-4);
  EXPECT_EQ(calls, Strings{"b"});
}

TEST_F(CameraManagerTest, AZeroDurationMoveAppliesAndCallsBackAtOnce) {
  View* a = NewView("A", {3, 3, -10}, 2);
  int arrived = 0;
  // Adds 10 where the jump adds 1, so the total tells which callback ran.
  cm->PanToView(*cam, *a, 2, "Linear", [&] { arrived += 10; });
  cm->JumpToView(*cam, *a, [&] { ++arrived; });
  EXPECT_EQ(arrived, 1);  // before the call returned
  EXPECT_FLOAT_EQ(cam->transform().position().x, 3);
  EXPECT_FLOAT_EQ(cam->orthographicSize, 2);
  Run(3);
  EXPECT_EQ(arrived, 1);  // the replaced pan never calls back
}

TEST_F(CameraManagerTest, PansStopAtTimeScaleZeroAndDieWithTheirCamera) {
  View* a = NewView("A", {10, 0, -10}, 4);
  int arrived = 0;
  engine->time().timeScale = 0;
  cm->PanToView(*cam, *a, 1, "Linear", [&] { ++arrived; });
  // Twice the pan's duration in frames, but no scaled time passes, so the camera stays at its
  // start.
  Run(2);
  EXPECT_FLOAT_EQ(cam->transform().position().x, 0);
  engine->time().timeScale = 1;
  Run(0.5);
  engine->Destroy(&cam->gameObject());
  Run(2);
  EXPECT_EQ(arrived, 0);
}

TEST_F(CameraManagerTest, MoveToViewContinuesOnArrival) {
  View* a = NewView("A", {8, 0, -10}, 3);
  Flowchart* f = NewFlowchart("F");
  Block& b = f->AddBlock("Pan");
  auto* move = b.Add<flow::MoveToView>();
  move->view = Ref<View>(a);
  move->duration = 1;
  b.Add<Record>("arrived");
  ASSERT_TRUE(f->ExecuteBlock("Pan"));
  Run(0.5);
  EXPECT_TRUE(Trace().empty());
  // 1.2 s in total passes the one-second pan, so the block goes on to Record.
  Run(0.7);
  EXPECT_EQ(Trace(), Strings{"arrived"});
  EXPECT_FLOAT_EQ(cam->transform().position().x, 8);

  // Stopping the block stops its camera move.
  Trace().clear();
  View* back = NewView("Back", {0, 0, -10}, 5);
  move->view = Ref<View>(back);
  ASSERT_TRUE(f->ExecuteBlock("Pan"));
  Run(0.5);
  f->StopAllBlocks();
  EXPECT_FALSE(cm->IsMoving(*cam));
  Run(1);
  EXPECT_TRUE(Trace().empty());
  // Half way from 8 back to 0, where the stop left it.
  EXPECT_NEAR(cam->transform().position().x, 4, 1e-4);
}
