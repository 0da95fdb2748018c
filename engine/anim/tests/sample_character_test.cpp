// The sample character loads from the data folder and plays its tracks: the body loop, the
// talk track and a blink on the eye track, drawn to a golden image.
#include <gtest/gtest.h>

#include "engine/anim/skeleton_animation.h"
#include "engine/core/engine.h"
#include "engine/core/log.h"
#include "engine/render/camera.h"
#include "engine/render/render_system.h"
#include "engine/render/tests/golden_util.h"

using namespace zv;
using namespace zv::anim;

namespace {

const std::string kPath = std::string(ZV_SOURCE_DATA_DIR) + "/sample/characters/sample_character.json";

TEST(AnimSampleCharacter, HasWhatTheActorsUse) {
  auto r = SkeletonLoader::LoadNow(kPath, 0.01f);
  ASSERT_TRUE(r) << r.error;
  const SkeletonData& d = *r.data;
  for (const char* a : {"idle", "walk", "talk", "blink"}) EXPECT_TRUE(d.FindAnimation(a)) << a;
  for (const char* b : {"pupilsPoint", "pupilsPoint_override"}) EXPECT_GE(d.FindBone(b), 0) << b;
  EXPECT_GE(d.FindTransformConstraint("pupilsPoint_override-CONSTR"), 0);
  ASSERT_TRUE(d.pages[0].texture);
  // Shared: a second load is the same data.
  EXPECT_EQ(SkeletonLoader::LoadNow(kPath, 0.01f).data, r.data);
}

TEST(AnimSampleCharacter, PlaysItsTracksAndDrawsPosed) {
  Log::SetStderr(false);
  EngineConfig cfg;
  cfg.screenWidth = 270;
  cfg.screenHeight = 480;
  Engine engine(cfg);
  Object* camObj = engine.CreateObject("Camera");
  camObj->transform().SetPosition({0, 1.4f, -10});
  auto* cam = camObj->AddComponent<Camera>();
  cam->orthographicSize = 2;
  cam->backgroundColor = Color::FromBytes(250, 240, 220);

  auto data = SkeletonLoader::LoadNow(kPath, 0.01f);
  ASSERT_TRUE(data) << data.error;
  Object* o = engine.CreateObject("Character");
  auto* c = o->AddComponent<SkeletonAnimation>();
  c->skeletonData = data.data;
  c->animationName = "walk";
  c->Initialize(true);
  int steps = 0;
  c->state()->onEvent.Add([&](TrackEntry&, const AnimEvent& e) { steps += e.name == "step"; });
  c->state()->SetAnimation(4, "talk", true);
  auto blink = c->state()->SetAnimation(5, "blink", false);
  blink->trackEnd = blink->animation().duration();

  for (int i = 0; i < 3; ++i) engine.Frame(0.05);  // mid-blink, mouth open
  EXPECT_EQ(c->skeleton()->FindSlot("lids")->attachmentName(), "lids");
  EXPECT_EQ(c->skeleton()->FindSlot("mouth")->attachmentName(), "mouth_open");
  auto& rs = engine.Service<RenderService>();
  auto g = zv::testing::CompareGolden(rs.screen(), "sample_character_walk", 3, 0.01);
  EXPECT_TRUE(g.ok) << g.message;

  for (int i = 0; i < 14; ++i) engine.Frame(0.05);  // to 0.85 s: both steps of the walk
  EXPECT_EQ(c->state()->GetCurrent(5), nullptr);  // the blink ended
  EXPECT_EQ(c->skeleton()->FindSlot("lids")->attachment(), nullptr);
  EXPECT_EQ(steps, 2);
  Log::SetStderr(true);
}

}  // namespace
