// The sample character's scene document: the SkeletonData asset, the components' authored
// fields and a bone follower's reference, played by real frames.
#include <gtest/gtest.h>

#include "engine/anim/anim_assets.h"
#include "engine/anim/skeleton_animation.h"
#include "engine/core/engine.h"
#include "engine/core/log.h"
#include "engine/render/render_assets.h"
#include "engine/render/render_system.h"
#include "engine/serial/document.h"

using namespace zv;
using namespace zv::anim;

namespace {

class AnimDocument : public ::testing::Test {
 protected:
  void SetUp() override {
    Log::SetStderr(false);
    RegisterRenderAssets();
    RegisterRenderComponents();
    RegisterAnimAssets();
    RegisterAnimComponents();
    EngineConfig cfg;
    cfg.screenWidth = 270;
    cfg.screenHeight = 480;
    engine = std::make_unique<Engine>(cfg);
  }
  void TearDown() override {
    engine.reset();
    AssetDatabase::Instance().Clear();
    Log::SetStderr(true);
  }
  std::unique_ptr<Engine> engine;
};

TEST_F(AnimDocument, SampleSceneLoadsAndPlays) {
  auto r = LoadDocument(*engine, std::string(ZV_SOURCE_DATA_DIR) + "/sample/characters/sample_character_scene.json");
  ASSERT_TRUE(r) << r.error;
  Object* ch = engine->Find("Character");
  ASSERT_TRUE(ch);
  auto* rig = ch->GetComponent<SkeletonAnimation>();
  ASSERT_TRUE(rig && rig->valid());
  EXPECT_EQ(rig->AnimationName(), "idle");
  ASSERT_TRUE(rig->meshRenderer());
  for (int i = 0; i < 10; ++i) engine->Frame(0.05);
  EXPECT_NEAR(rig->state()->GetCurrent(0)->trackTime(), 0.5f, 1e-4f);
  // The balloon follows the right arm in world units (skeleton pixels x 0.01).
  Object* balloon = engine->Find("Balloon");
  Vec2 arm = rig->skeleton()->FindBone("armR")->SkeletonPosition();
  EXPECT_NEAR(balloon->transform().position().x, arm.x, 1e-4f);
  EXPECT_NEAR(arm.x, 0.28f, 0.02f);
  // The screen's centre is the camera's (0, 1.4): the red shirt.
  auto& rs = engine->Service<RenderService>();
  Color32 torso = rs.screen().GetPixel32(135, 240);
  EXPECT_GT(torso.r, 150);
  EXPECT_LT(torso.g, 120);
}

TEST_F(AnimDocument, BadSkeletonAssetIsALoadErrorNamingTheFile) {
  const char* doc = R"({"format": "zv-document/1",
    "assets": {"rig": {"type": "SkeletonData", "file": "missing_rig.json"}},
    "objects": [{"id": 1, "name": "R", "components": [{"id": 2, "type": "SkeletonAnimation",
      "fields": {"skeletonData": "rig"}}]}]})";
  auto r = LoadDocumentText(*engine, doc, "scene.json", "/tmp");
  EXPECT_FALSE(r);
  EXPECT_NE(r.error.find("missing_rig.json"), std::string::npos) << r.error;
  EXPECT_EQ(engine->Find("R"), nullptr);
}

}  // namespace
