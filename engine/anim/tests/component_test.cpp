// The components in a running engine: stepping in the animation phase, time scales, the bone
// follower, drawing through the mesh renderer (golden image) and material overrides.
#include <gtest/gtest.h>

#include "engine/anim/skeleton_animation.h"
#include "engine/anim/skeleton_mesh.h"
#include "engine/anim/tests/tiny_rig.h"
#include "engine/core/engine.h"
#include "engine/core/log.h"
#include "engine/render/camera.h"
#include "engine/render/render_system.h"
#include "engine/render/tests/golden_util.h"

using namespace zv;
using namespace zv::anim;

namespace {

// Runs rigs inside a real 64x64 engine, so what is checked is the result of whole frames, not of
// direct calls on the components. A test builds its rig with AddRig, moves time on with
// Engine::Frame, then reads the track entry, the bones, the mesh or the screen pixels. The fixture
// shares one captured log, one engine and one skeleton data between the helpers and the test body.
// Tests that look at pixels need AddCamera before the first frame.
class AnimComponents : public ::testing::Test {
 protected:
  void SetUp() override {
    Log::SetStderr(false);
    sink = std::make_shared<CaptureSink>();
    Log::AddSink(sink);
    EngineConfig cfg;
    cfg.screenWidth = 64;
    cfg.screenHeight = 64;
    engine = std::make_unique<Engine>(cfg);
    data = zv::anim::testing::TinyDataWithPage();
  }
  void TearDown() override {
    // The engine goes first, while the sink is still attached and stderr still off, so anything
    // logged during its destruction stays out of the test output.
    engine.reset();
    Log::RemoveSink(sink);
    Log::SetStderr(true);
  }
  // Data and animation name are set after the component has been added, so Initialize(true) has to
  // build the rig from them here. The returned pointer is not owned by the fixture and must not be
  // used after the engine is reset.
  SkeletonAnimation* AddRig(const char* name, const char* animation) {
    Object* o = engine->CreateObject(name);
    auto* c = o->AddComponent<SkeletonAnimation>();
    c->skeletonData = data;
    c->animationName = animation;
    c->Initialize(true);
    return c;
  }
  // The size is half the visible height in units. With 64 pixels and a size of 8 that gives 64 /
  // 16 = 4 pixels per unit.
  Camera* AddCamera(Vec3 at, float size) {
    Object* o = engine->CreateObject("Camera");
    o->transform().SetPosition(at);
    auto* cam = o->AddComponent<Camera>();
    cam->orthographicSize = size;
    cam->backgroundColor = Color::Black();
    return cam;
  }
  std::shared_ptr<CaptureSink> sink;
  std::unique_ptr<Engine> engine;
  std::shared_ptr<SkeletonData> data;
};

TEST_F(AnimComponents, StepsInTheFrameWithEveryTimeScale) {
  auto* rig = AddRig("Hero", "turn");
  ASSERT_TRUE(rig->valid());
  EXPECT_EQ(rig->AnimationName(), "turn");
  engine->Frame(0.1);
  TrackEntry* e = rig->state()->GetCurrent(0);
  EXPECT_NEAR(e->trackTime(), 0.1f, 1e-5f);
  // One tenth of the one-second turn to 90 degrees.
  EXPECT_NEAR(rig->skeleton()->FindBone("arm")->rotation, 9, 1e-3f);

  // Component, state and entry scales multiply: 0.1 * 2 * 0.5 * 3 = 0.3, on top of the 0.1 already
  // played. Leaving out any one of the three would give another sum.
  rig->timeScale = 2;
  rig->state()->timeScale = 0.5f;
  e->timeScale = 3;
  engine->Frame(0.1);
  EXPECT_NEAR(e->trackTime(), 0.4f, 1e-5f);

  engine->time().timeScale = 0;  // scaled time stands still
  engine->Frame(0.1);
  EXPECT_NEAR(e->trackTime(), 0.4f, 1e-5f);
}

TEST_F(AnimComponents, DisabledRigDoesNotAdvance) {
  auto* rig = AddRig("Hero", "turn");
  rig->SetEnabled(false);
  engine->Frame(0.1);
  // The entry exists, because Initialize set the animation, but the frame has not moved it.
  EXPECT_NEAR(rig->state()->GetCurrent(0)->trackTime(), 0, 1e-6f);
}

TEST_F(AnimComponents, AnimationNameConvenience) {
  auto* rig = AddRig("Hero", "turn");
  for (int i = 0; i < 5; ++i) engine->Frame(0.1);
  rig->SetAnimationName("turn");  // same name: keeps playing
  EXPECT_NEAR(rig->state()->GetCurrent(0)->trackTime(), 0.5f, 1e-5f);
  // The loop flag is taken up by the next change of animation, so it must be set before the name.
  rig->loop = false;
  rig->SetAnimationName("raise");
  EXPECT_EQ(rig->AnimationName(), "raise");
  EXPECT_FALSE(rig->state()->GetCurrent(0)->loop);
  // An unknown name is logged and leaves the current animation in place, while an empty name
  // clears track 0.
  rig->SetAnimationName("nope");
  EXPECT_EQ(rig->AnimationName(), "raise");
  EXPECT_TRUE(sink->Contains("no animation \"nope\""));
  rig->SetAnimationName("");
  EXPECT_EQ(rig->state()->GetCurrent(0), nullptr);
}

TEST_F(AnimComponents, CompletionCallbackRunsInTheAnimationStep) {
  auto* rig = AddRig("Hero", "turn");
  int completes = 0;
  int64_t frame = -1;
  rig->state()->onComplete.Add([&](TrackEntry&) {
    ++completes;
    frame = engine->time().frameCount;
  });
  // 25 frames make 2.5 seconds of a one-second loop, so it completes near 1.0 and 2.0 and is
  // halfway through its third pass. The second completion cannot come before frame 20.
  for (int i = 0; i < 25; ++i) engine->Frame(0.1);
  EXPECT_EQ(completes, 2);
  EXPECT_GE(frame, 20);
}

TEST_F(AnimComponents, RebuildFromItsOwnCallbackIsSafe) {
  auto* rig = AddRig("Hero", "turn");
  int rebuilds = 0;
  rig->state()->onComplete.Add([&](TrackEntry&) {
    ++rebuilds;
    rig->animationName = "raise";
    // This replaces the rig's state while that same state is still calling its listeners.
    rig->Initialize(true);  // frees nothing that is dispatching
  });
  rig->state()->SetAnimation(1, "tilt", false);  // completes in the same update as turn
  for (int i = 0; i < 11; ++i) engine->Frame(0.1);
  EXPECT_GE(rebuilds, 1);
  EXPECT_EQ(rig->AnimationName(), "raise");
  // The angle belongs to "raise". Had "turn" gone on looping, 1.1 seconds would have put the arm
  // at 9 degrees.
  EXPECT_NEAR(rig->skeleton()->FindBone("arm")->rotation, 90, 1e-3f);
}

TEST_F(AnimComponents, BoneFollowerSitsOnTheBone) {
  auto* rig = AddRig("Hero", "turn");
  rig->transform().SetPosition({100, 50, 0});
  rig->transform().SetLocalScale({2, 2, 1});
  Object* prop = engine->CreateObject("Prop");
  prop->transform().SetPosition({0, 0, 7});
  auto* f = prop->AddComponent<BoneFollower>();
  f->skeletonComponent = rig;
  f->boneName = "hand";
  for (int i = 0; i < 5; ++i) engine->Frame(0.1);  // arm at 45 degrees
  ASSERT_TRUE(f->valid());
  Vec3 p = prop->transform().position();
  // The hand lies 5 units along an arm that starts at x = 10. At 45 degrees both offsets are 5 *
  // sqrt(0.5) = 3.536, so the rig's scale of 2 and its position give x = 100 + 2 * 13.536 = 127.07
  // and y = 57.07. The prop keeps its own z.
  float r = 5 * std::sqrt(0.5f);
  EXPECT_NEAR(p.x, 100 + 2 * (10 + r), 1e-3f);
  EXPECT_NEAR(p.y, 50 + 2 * r, 1e-3f);
  EXPECT_NEAR(p.z, 7, 1e-5f);
  EXPECT_NEAR(prop->transform().eulerAngles().z, 45, 1e-2f);
  // A changed name is looked up again in the next frame, and an unknown one makes the follower
  // invalid instead of leaving it on the old bone.
  f->boneName = "missing";
  engine->Frame(0.1);
  EXPECT_FALSE(f->valid());
}

TEST_F(AnimComponents, MeshHasOneSubMeshPerMaterialRun) {
  auto d = zv::anim::testing::TinyDataWithPage();
  // Changed before the skeleton and mesh are built. With different blends the two slots can no
  // longer share a material, which forces a second submesh.
  const_cast<SlotData&>(d->slots[1]).blend = SlotBlend::Additive;
  Skeleton sk(d);
  Mesh mesh;
  std::vector<MaterialPtr> mats;
  BuildSkeletonMesh(sk, mesh, mats);
  ASSERT_EQ(mesh.subMeshes.size(), 2u);
  EXPECT_EQ(mats[0], d->pages[0].material);
  EXPECT_EQ(mats[1], d->pages[0].additive);
  // Two quads of four vertices and six indices each, so the second run starts at index 6.
  EXPECT_EQ(mesh.vertices.size(), 8u);
  EXPECT_EQ(mesh.subMeshes[1].indexStart, 6u);
  EXPECT_EQ(mesh.subMeshes[1].indexCount, 6u);
  // Hidden slots add nothing; colours multiply.
  sk.FindSlot("eye")->color.a = 0;
  sk.color = {0.5f, 1, 1, 1};
  // Building into the same mesh and list replaces the old content, so the counts drop instead of
  // growing.
  BuildSkeletonMesh(sk, mesh, mats);
  EXPECT_EQ(mesh.subMeshes.size(), 1u);
  EXPECT_EQ(mesh.vertices.size(), 4u);
  EXPECT_FLOAT_EQ(mesh.colors[0].r, 0.5f);
}

TEST_F(AnimComponents, PosedSkeletonGolden) {
  // 4 pixels per unit; the root at x = 12, the arm's origin at x = 52.
  AddCamera({5, 0, -10}, 8);
  auto* rig = AddRig("Hero", "turn");
  rig->state()->SetAnimation(1, "blink", false);  // eye closed (blue) until 0.5
  rig->skeleton()->SetSkin("red");                // yellow 6x6 body
  // At 0.4 seconds the blink has not reached its key at 0.5, so the eye is still closed.
  for (int i = 0; i < 4; ++i) engine->Frame(0.1);  // arm at 36 degrees
  auto& rs = engine->Service<RenderService>();
  auto g = zv::testing::CompareGolden(rs.screen(), "posed_tiny");
  EXPECT_TRUE(g.ok) << g.message;
  EXPECT_EQ(rs.screen().GetPixel32(12, 32), (Color32{240, 220, 40, 255}));
  EXPECT_EQ(rs.screen().GetPixel32(52, 32), (Color32{40, 60, 230, 255}));
  EXPECT_EQ(rs.screen().GetPixel32(52, 38).a, 255);  // background: the eye is a thin bar
  EXPECT_EQ(rs.screen().GetPixel32(52, 38).b, 0);
}

TEST_F(AnimComponents, MaterialOverrideAndTintDraw) {
  AddCamera({5, 0, -10}, 8);
  auto* rig = AddRig("Hero", "");
  // A clone, so the tint does not touch the page's own material, which the last part of the test
  // draws with again.
  auto tinted = data->pages[0].material->Clone();
  tinted->SetColor(Color{0, 0, 1, 1});  // keeps only blue
  rig->SetMaterialOverride(data->pages[0].material, tinted);
  rig->skeleton()->FindSlot("eye")->color = {1, 1, 1, 0.5f};
  engine->Frame(0.1);
  auto& rs = engine->Service<RenderService>();
  Color32 body = rs.screen().GetPixel32(12, 32);  // red box (220, 30, 30) through the blue tint
  EXPECT_EQ(body, (Color32{0, 0, 30, 255}));
  Color32 eye = rs.screen().GetPixel32(52, 32);  // green eye tinted blue (0) at half alpha over black
  EXPECT_EQ(eye.g, 0);
  // A null replacement removes the override. The eye keeps its half alpha, so its green of 200
  // over black comes out near 100.
  rig->SetMaterialOverride(data->pages[0].material, nullptr);
  engine->Frame(0.1);
  EXPECT_EQ(rs.screen().GetPixel32(12, 32), (Color32{220, 30, 30, 255}));
  EXPECT_NEAR(rs.screen().GetPixel32(52, 32).g, 100, 2);
}

TEST_F(AnimComponents, LoadsFromAFileInTheBackground) {
  auto* rigObj = engine->CreateObject("Late");
  auto* c = rigObj->AddComponent<SkeletonAnimation>();
  EXPECT_FALSE(c->valid());  // nothing to load
  auto* missing = engine->CreateObject("Missing");
  // Attached without waking, so that the file name is in place before WakeTree starts the
  // component. AddComponent above leaves no such gap.
  auto* m = missing->AttachUnawake(std::make_unique<SkeletonAnimation>());
  static_cast<SkeletonAnimation*>(m)->skeletonDataFile = "/nonexistent/rig.json";
  engine->WakeTree(missing);
  // Each pass lets the workers finish and then runs a frame so the component can take up the
  // result. The limit of 50 turns a load that never reports into a failed check, not an endless
  // loop.
  for (int i = 0; i < 50 && static_cast<SkeletonAnimation*>(m)->loadError().empty(); ++i) {
    engine->workers().WaitIdle();
    engine->Frame(0.01);
  }
  EXPECT_NE(static_cast<SkeletonAnimation*>(m)->loadError().find("cannot read"), std::string::npos);
  EXPECT_TRUE(sink->Contains("cannot read /nonexistent/rig.json"));
}

}  // namespace
