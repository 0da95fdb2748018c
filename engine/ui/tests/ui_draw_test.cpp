/*
 * Renders small canvases in software and checks the colour of chosen pixels. Most tests go through
 * Draw(), which lays out and paints the overlays into a private target, so they need no Frame().
 * The camera tests use whole frames instead and read the camera's texture or query hits. The last
 * test looks at label text and draws nothing. Pixel y counts upwards, as in the layout.
 */
#include <gtest/gtest.h>

#include "engine/localization/localization.h"
#include "engine/render/camera.h"
#include "engine/render/raster_target.h"
#include "engine/render/render_system.h"
#include "engine/ui/localized_text.h"
#include "engine/ui/tests/ui_fixture.h"

namespace zv::ui {
namespace {

class UiDrawTest : public testing::UiTest {
 protected:
  void SetUp() override {
    // The size has to be in place before the base set-up; at 100 x 100, a percentage of the screen
    // is also a pixel position.
    screenW = 100;
    screenH = 100;
    UiTest::SetUp();
    canvas = MakeCanvas("Canvas");
  }
  // Paints everything again on each call, so a property changed between two calls shows in the
  // second. The picture stays in `target` afterwards for reading more pixels.
  Color32 Draw(int x, int y) {
    target.Resize(screenW, screenH);
    // Starting from opaque black removes the previous picture and makes (0, 0, 0, 255) the value
    // of any pixel left uncovered.
    target.Clear(Color::Black());
    ui->Layout();
    ui->DrawOverlays(target);
    return target.GetPixel32(x, y);
  }
  Canvas* canvas = nullptr;
  RasterTarget target;
};

TEST_F(UiDrawTest, ColoursGroupsAndOrder) {
  Image* red = Box("Red", &canvas->gameObject(), {0, 0, 60, 60});
  red->color = {1, 0, 0, 1};
  Image* blue = Box("Blue", &canvas->gameObject(), {40, 40, 60, 60});
  blue->color = {0, 0, 1, 1};
  EXPECT_EQ(Draw(10, 10), (Color32{255, 0, 0, 255}));
  EXPECT_EQ(Draw(50, 50), (Color32{0, 0, 255, 255}));  // the later sibling on top
  EXPECT_EQ(Draw(90, 10), (Color32{0, 0, 0, 255}));
  auto* g = blue->gameObject().AddComponent<CanvasGroup>();
  g->alpha = 0.5f;
  Color32 half = Draw(50, 50);
  // Half of blue over red gives 0.5 * 255 = 127.5 in both channels; the tolerance of 2 allows for
  // rounding.
  EXPECT_NEAR(half.r, 128, 2);
  EXPECT_NEAR(half.b, 128, 2);
  blue->gameObject().SetActive(false);
  EXPECT_EQ(Draw(50, 50), (Color32{255, 0, 0, 255}));
}

TEST_F(UiDrawTest, FillsAndMasks) {
  Image* img = Box("Pie", &canvas->gameObject(), {0, 0, 100, 100});
  img->type = ImageType::Filled;
  img->fillMethod = FillMethod::Radial360;
  img->fillOrigin = 2;  // top, clockwise: the first quarter is the top-right one
  img->fillAmount = 0.25f;
  EXPECT_EQ(Draw(75, 75).r, 255);
  EXPECT_EQ(Draw(25, 75).r, 0);
  EXPECT_EQ(Draw(75, 25).r, 0);
  img->fillMethod = FillMethod::Horizontal;
  img->fillOrigin = 0;
  // 0.3 of 100 px fills up to x = 30 from the left: 20 is lit and 40 is not.
  img->fillAmount = 0.3f;
  EXPECT_EQ(Draw(20, 50).r, 255);
  EXPECT_EQ(Draw(40, 50).r, 0);
  img->fillAmount = 0;
  // Checked close to the origin edge, where even a thin sliver of fill would show.
  EXPECT_EQ(Draw(5, 50).r, 0);

  // A mask clips its children's pixels.
  img->type = ImageType::Simple;
  img->color = {0, 1, 0, 1};
  Image* view = Box("View", &canvas->gameObject(), {0, 0, 50, 50});
  // The mask's own image is hidden but still clips, so what shows inside it comes from the child.
  view->gameObject().AddComponent<Mask>()->showMaskGraphic = false;
  Image* inner = Box("Inner", &view->gameObject(), {0, 0, 100, 100});
  inner->color = {1, 0, 0, 1};
  EXPECT_EQ(Draw(25, 25), (Color32{255, 0, 0, 255}));
  // Inner would reach this point at its full size, but the mask ends at 50, so the green image
  // behind shows.
  EXPECT_EQ(Draw(75, 75), (Color32{0, 255, 0, 255}));
}

TEST_F(UiDrawTest, GradientAndText) {
  Image* img = Box("Grad", &canvas->gameObject(), {0, 0, 100, 100});
  auto* gr = img->gameObject().AddComponent<UIGradient>();
  gr->color1 = {1, 1, 1, 1};
  gr->color2 = {0, 0, 0, 1};
  // color1 is at the top and color2 at the bottom: y = 95 gives about 0.95 * 255 = 242, and y = 5
  // about 13.
  EXPECT_GT(Draw(50, 95).r, 230);
  EXPECT_LT(Draw(50, 5).r, 25);
  // The gradient would add bright pixels to the count below.
  img->gameObject().SetActive(false);
  Text* t = Box<Text>("Label", &canvas->gameObject(), {0, 0, 100, 100});
  t->text = "W";
  t->fontSize = 60;
  t->alignment = TextAnchor::MiddleCenter;
  // Called for the picture alone; the returned pixel is not needed.
  Draw(0, 0);
  int lit = 0;
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x) lit += target.GetPixel32(x, y).r > 128;
  EXPECT_GT(lit, 200);
  EXPECT_EQ(target.GetPixel32(2, 2).r, 0);  // centred, away from the corners
}

TEST_F(UiDrawTest, CameraCanvasDrawsAtItsCameraTargetSize) {
  // A recorder-style camera rendering into a 50 x 50 texture; the canvas is authored at 100 x 100.
  engine->Service<RenderService>();
  auto* cam = engine->CreateObject("RecordCamera")->AddComponent<Camera>();
  cam->backgroundColor = {0, 0, 1, 1};
  cam->targetTexture = RenderTexture::Create(50, 50);
  Canvas* rec = MakeCanvas("RecordCanvas");
  rec->renderMode = RenderMode::ScreenSpaceCamera;
  rec->worldCamera = Ref<Camera>(cam);
  rec->gameObject().AddComponent<CanvasScaler>()->referenceResolution = {100, 100};
  // At a scale of 0.5 the box is 25 x 50 px, so x = 10 is on it and x = 40 shows the camera's blue
  // background.
  Image* left = Box("Left", &rec->gameObject(), {0, 0, 50, 100});
  left->color = {1, 0, 0, 1};
  Frame();
  EXPECT_FLOAT_EQ(rec->scaleFactor(), 0.5f);
  // A reference to the live target, so the read after cam->Render() sees the new picture.
  const RasterTarget& rt = cam->targetTexture->target();
  EXPECT_EQ(rt.GetPixel32(10, 25), (Color32{255, 0, 0, 255}));
  EXPECT_EQ(rt.GetPixel32(40, 25), (Color32{0, 0, 255, 255}));
  // Rendering on demand draws the canvas too.
  left->color = {0, 1, 0, 1};
  // The colour changed after the last frame, so green can reach the texture only through this
  // call.
  cam->Render();
  EXPECT_EQ(rt.GetPixel32(10, 25), (Color32{0, 255, 0, 255}));
  // Not on screen: neither drawn there nor hit by touches.
  EXPECT_EQ(engine->Service<RenderService>().screen().GetPixel32(10, 25), (Color32{0, 0, 0, 255}));
  EXPECT_EQ(HitName({10, 25}), "");
}

TEST_F(UiDrawTest, WorldCanvasIsPlacedByItsCamera) {
  // An orthographic camera 10 units tall over a 100-pixel screen: 10 pixels a unit.
  auto* cam = engine->CreateObject("Main Camera")->AddComponent<Camera>();
  // The canvas gets no worldCamera here; the camera is marked by its tag instead.
  cam->gameObject().SetTag("MainCamera");
  cam->orthographicSize = 5;
  cam->transform().SetPosition({0, 0, -10});
  Canvas* world = MakeCanvas("Sign");
  world->renderMode = RenderMode::WorldSpace;
  auto* rt = world->GetComponent<RectTransform>();
  rt->sizeDelta = {200, 100};
  world->transform().SetPosition({2, 1, 0});
  world->transform().SetLocalScale({0.01f, 0.01f, 1});  // 200 x 100 canvas units = 2 x 1 world units
  Image* panel = Box("Panel", &world->gameObject(), {0, 0, 200, 100});
  (void)panel;
  Frame();
  // Centre (2, 1) in the world is pixel (70, 60); the sign spans 20 x 10 pixels.
  EXPECT_EQ(HitName({70, 60}), "Panel");
  // The sign covers x from 60 to 80 and y from 55 to 65. This point is just inside the lower left
  // corner, and the two misses below are just past the left and top edges.
  EXPECT_EQ(HitName({61, 56}), "Panel");
  EXPECT_EQ(HitName({59, 60}), "");
  EXPECT_EQ(HitName({70, 66}), "");
}

TEST_F(UiDrawTest, LocalizedLabelsFollowTheLanguage) {
  auto& loc = engine->Service<Localization>();
  ASSERT_TRUE(loc.LoadJson(R"({"language": "en", "terms": {"Shared/Continue": "Continue"}})"));
  // Each call adds one language; the second keeps the first, as the English text below shows.
  ASSERT_TRUE(loc.LoadJson(R"({"language": "fr", "terms": {"Shared/Continue": "Continuer"}})"));
  loc.SetLanguage("en");
  Text* t = Box<Text>("Label", &canvas->gameObject(), {0, 0, 100, 20});
  auto* l = t->gameObject().AddComponent<LocalizedText>();
  l->SetTerm("Shared/Continue");
  // The label is filled in by SetTerm itself, without a frame in between.
  EXPECT_EQ(t->text, "Continue");
  loc.SetLanguage("fr");
  EXPECT_EQ(t->text, "Continuer");
  l->SetTerm("Shared/Missing");
  // A term with no translation shows its own key.
  EXPECT_EQ(t->text, "Shared/Missing");
  t->gameObject().SetActive(false);
  loc.SetLanguage("en");  // no longer listening
  EXPECT_EQ(t->text, "Shared/Missing");
}

}  // namespace
}  // namespace zv::ui
