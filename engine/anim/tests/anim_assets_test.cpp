// The sample character's scene document: the SkeletonData asset, the components' authored
// fields and a bone follower's reference, played by real frames.
#include <gtest/gtest.h>

#include "engine/anim/anim_assets.h"
#include "engine/anim/skeleton_animation.h"
#include "engine/anim/skeleton_graphic.h"
#include "engine/core/engine.h"
#include "engine/core/files.h"
#include "engine/render/image_codec.h"
#include "engine/core/log.h"
#include "engine/render/render_assets.h"
#include "engine/render/render_system.h"
#include "engine/serial/document.h"
#include "engine/ui/ui_registration.h"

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
    RegisterUiComponents();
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
  // The same rig waves in a canvas's top-right corner: shirt red there, and only there above
  // the world character's head.
  auto* badge = engine->Find("Badge")->GetComponent<SkeletonGraphic>();
  ASSERT_TRUE(badge && badge->valid());
  EXPECT_EQ(badge->AnimationName(), "wave");
  EXPECT_FLOAT_EQ(badge->canvasScale, 110);
  int right = 0, left = 0;
  for (int y = 380; y < 480; ++y)
    for (int x = 0; x < 270; ++x) {
      Color32 p = rs.screen().GetPixel32(x, y);
      if (p.r > 180 && p.g < 120 && p.b < 120) ++(x >= 200 ? right : left);
    }
  EXPECT_GT(right, 30);
  EXPECT_EQ(left, 0);
}

// The way the host starts it: the document as the first scene, frames, then a screenshot file.
TEST_F(AnimDocument, SampleSceneAsAFirstSceneGivesAPosedScreenshot) {
  InstallDocuments(*engine);
  engine->scenes().AddToBuildList("sample_character",
                                  std::string(ZV_SOURCE_DATA_DIR) + "/sample/characters/sample_character_scene.json");
  ASSERT_TRUE(engine->scenes().LoadScene("sample_character"));
  for (int i = 0; i < 30; ++i) engine->Frame(1.0 / 60);
  auto* rig = engine->FindObjectOfType<SkeletonAnimation>();
  ASSERT_TRUE(rig && rig->valid());
  EXPECT_GT(rig->state()->GetCurrent(0)->trackTime(), 0.45f);
  std::string shot = std::string(ZV_BUILD_DATA_DIR) + "/anim-test/sample_character.png";
  std::string err;
  ASSERT_TRUE(engine->Service<RenderService>().SaveScreenshot(shot, &err)) << err;
  auto bytes = files::ReadBytes(shot);
  ASSERT_TRUE(bytes);
  DecodedImage img;
  ASSERT_TRUE(DecodePng(*bytes, img, err)) << err;
  // Head (skin) above the shirt (red) above the right leg's trousers (dark blue); 120 px a unit.
  auto at = [&](float worldX, float worldY) {
    int x = int(135 + worldX * 120), y = int(240 + (worldY - 1.4f) * 120);
    return img.pixels[size_t(y) * 270 + size_t(x)];
  };
  Color32 head = at(0, 2.45f), shirt = at(0, 1.4f), legs = at(0.12f, 0.8f);
  EXPECT_GT(head.r, 200);
  EXPECT_GT(head.g, 160);
  EXPECT_GT(shirt.r, 180);
  EXPECT_LT(shirt.g, 120);
  EXPECT_LT(legs.r, 100);
  EXPECT_GT(legs.b, 90);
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
