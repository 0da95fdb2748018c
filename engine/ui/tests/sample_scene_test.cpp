/*
 * Runs the UI as a game would use it, once through a scene file from the data directory and once
 * through tweens on live components. The first test loads the scene, taps objects by path and
 * counts the calls that reach the receiver. The second starts several tweens at once and lets
 * frames carry them to their end values.
 */
#include <gtest/gtest.h>

#include "engine/render/render_assets.h"
#include "engine/serial/document.h"
#include "engine/tween/tween_manager.h"
#include "engine/ui/tests/ui_fixture.h"
#include "engine/ui/ui_registration.h"
#include "engine/ui/ui_sample_receiver.h"
#include "engine/ui/ui_tweens.h"

namespace zv::ui {
namespace {

class UiSampleSceneTest : public testing::UiTest {
 protected:
  void SetUp() override {
    // Set before the base set-up runs, so that what it creates uses this size.
    screenW = 1080;
    screenH = 1920;
    UiTest::SetUp();
    // Loading the scene looks component types up by name, so all three registrations come before
    // any LoadDocument.
    RegisterRenderAssets();
    RegisterRenderComponents();
    RegisterUiComponents();
  }
};

TEST_F(UiSampleSceneTest, TapsReachTheBoundMethods) {
  DocumentResult r = LoadDocument(*engine, std::string(ZV_SOURCE_DATA_DIR) + "/scenes/UiSample.json");
  ASSERT_TRUE(r) << r.error;
  Frame();
  auto* receiver = engine->FindObjectOfType<UiSampleReceiver>();
  ASSERT_NE(receiver, nullptr);
  for (const char* path : {"Canvas/Buttons/Hello", "Canvas/TopBar/Close", "Canvas/ScrollView/Content/Item1"}) {
    SCOPED_TRACE(path);
    // One receiver serves all three buttons, so each tap is measured against the count just before
    // it.
    int before = receiver->clicks;
    std::string err;
    ASSERT_TRUE(TapObject(*engine, path, &err)) << err;
    Frame();
    Frame();
    EXPECT_EQ(receiver->clicks, before + 1);
  }
  auto* toggle = FindByPath(*engine, "Canvas/Toggle")->GetComponent<Toggle>();
  ASSERT_NE(toggle, nullptr);
  // The toggle must start off, or the check after the tap would prove nothing.
  EXPECT_FALSE(toggle->isOn);
  ASSERT_TRUE(TapObject(*engine, "Canvas/Toggle"));
  Frame();
  Frame();
  EXPECT_TRUE(toggle->isOn);
}

TEST_F(UiSampleSceneTest, TweensDriveUiProperties) {
  Canvas* c = MakeCanvas("Canvas");
  Image* panel = Box("Panel", &c->gameObject(), {0, 0, 100, 100});
  auto* group = panel->gameObject().AddComponent<CanvasGroup>();
  auto* rt = panel->GetComponent<RectTransform>();
  tweens::FadeCanvasGroup(*group, 0, 0.5f);
  tweens::AnchorPos(*rt, {300, 400}, 0.5f);
  tweens::FillAmount(*panel, 0.25f, 0.5f);
  // The tweens last 0.5, so forty frames finish them if each advances time by at least 0.0125.
  for (int i = 0; i < 40; ++i) Frame();
  EXPECT_FLOAT_EQ(group->alpha, 0);
  EXPECT_EQ(rt->anchoredPosition, (Vec2{300, 400}));
  EXPECT_FLOAT_EQ(panel->fillAmount, 0.25f);
  // The local position is measured from the middle of the 1080-wide canvas, so x is 300 - 540 =
  // -240.
  EXPECT_FLOAT_EQ(panel->transform().localPosition().x, 300 - 1080 / 2.0f);  // driven into the Transform
  // A tween whose component goes away stops with it.
  tweens::GraphicFade(*panel, 0, 1);
  // A count of one also shows that the three finished tweens have been removed.
  EXPECT_EQ(engine->Service<TweenManager>().ActiveCount(), 1u);
  engine->Destroy(&panel->gameObject());
  for (int i = 0; i < 5; ++i) Frame();
  EXPECT_EQ(engine->Service<TweenManager>().ActiveCount(), 0u);
}

}  // namespace
}  // namespace zv::ui
