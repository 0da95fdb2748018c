/*
 * Checks how anchors, pivot, offsets and size turn into rectangles, first as plain arithmetic and
 * then on a live canvas. The table test calls ComputeRectLayout directly and needs no engine. The
 * others build a canvas on the 400 x 800 screen, run a frame and compare screen positions, with a
 * canvas scaler or an aspect fitter changing the result.
 */
#include "engine/ui/rect_transform.h"

#include <gtest/gtest.h>

#include "engine/ui/tests/ui_fixture.h"

namespace zv::ui {
namespace {

// One row of the table: the five layout inputs in the order ComputeRectLayout takes them after the
// parent rect, then the two results.
struct LayoutCase {
  const char* what;
  Vec2 anchorMin, anchorMax, anchoredPosition, sizeDelta, pivot;
  Rect expectRect;   // relative to the pivot
  Vec2 expectLocal;  // pivot in the parent's space
};

// Parent rect: 400 x 200 centred on its pivot, so its space runs from (-200, -100) to (200, 100).
constexpr Rect kParent{-200, -100, 400, 200};

// The size is the anchor span times the parent size plus sizeDelta, and the rect starts at -pivot
// * size. The pivot lands between the anchors, at the pivot's own fraction, plus anchoredPosition.
// For "left half" the width is 0.5 * 400 = 200, the rect starts at -100, and the pivot is at -200
// + 0.5 * 200 = -100.
TEST(UiRectLayout, AnchorsAndPivotsTable) {
  const LayoutCase cases[] = {
      {"centre point, centre pivot", {.5f, .5f}, {.5f, .5f}, {0, 0}, {100, 50}, {.5f, .5f}, {-50, -25, 100, 50}, {0, 0}},
      {"centre point moved", {.5f, .5f}, {.5f, .5f}, {30, -10}, {100, 50}, {.5f, .5f}, {-50, -25, 100, 50}, {30, -10}},
      {"bottom-left pivot at bottom-left anchor", {0, 0}, {0, 0}, {10, 20}, {100, 50}, {0, 0}, {0, 0, 100, 50}, {-190, -80}},
      {"top-right corner, top-right pivot", {1, 1}, {1, 1}, {-10, -10}, {80, 40}, {1, 1}, {-80, -40, 80, 40}, {190, 90}},
      {"stretch all, inset 10", {0, 0}, {1, 1}, {0, 0}, {-20, -20}, {.5f, .5f}, {-190, -90, 380, 180}, {0, 0}},
      {"stretch all, pivot bottom-left", {0, 0}, {1, 1}, {0, 0}, {0, 0}, {0, 0}, {0, 0, 400, 200}, {-200, -100}},
      {"top bar: stretch x, pinned top", {0, 1}, {1, 1}, {0, 0}, {0, 120}, {.5f, 1}, {-200, -120, 400, 120}, {0, 100}},
      {"left half", {0, 0}, {.5f, 1}, {0, 0}, {0, 0}, {.5f, .5f}, {-100, -100, 200, 200}, {-100, 0}},
      {"negative size clamps nothing", {.5f, .5f}, {.5f, .5f}, {0, 0}, {-10, 20}, {.5f, .5f}, {5, -10, -10, 20}, {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RectLayout l = ComputeRectLayout(kParent, c.anchorMin, c.anchorMax, c.anchoredPosition, c.sizeDelta, c.pivot);
    EXPECT_FLOAT_EQ(l.rect.x, c.expectRect.x);
    EXPECT_FLOAT_EQ(l.rect.y, c.expectRect.y);
    EXPECT_FLOAT_EQ(l.rect.width, c.expectRect.width);
    EXPECT_FLOAT_EQ(l.rect.height, c.expectRect.height);
    EXPECT_FLOAT_EQ(l.localPosition.x, c.expectLocal.x);
    EXPECT_FLOAT_EQ(l.localPosition.y, c.expectLocal.y);
  }
}

using UiRectTransformTest = testing::UiTest;

TEST_F(UiRectTransformTest, OffsetsMoveEdgesAndKeepTheOthers) {
  Canvas* c = MakeCanvas("Canvas");
  Object* o = engine->CreateObject("Panel", &c->transform());
  auto* rt = o->AddComponent<RectTransform>();
  rt->anchorMin = {0, 0};
  rt->anchorMax = {1, 1};
  // An uneven pivot makes the test stricter: moving one edge has to change position and size by
  // different shares on each axis for the opposite edge to stay put.
  rt->pivot = {0.25f, 0.75f};
  rt->sizeDelta = {0, 0};
  rt->SetOffsetMin({10, 20});
  rt->SetOffsetMax({-30, -40});
  // Read after both setters have run, so it shows that SetOffsetMax left the lower edges alone.
  EXPECT_EQ(rt->offsetMin(), (Vec2{10, 20}));
  EXPECT_EQ(rt->offsetMax(), (Vec2{-30, -40}));
  Frame();
  // The canvas is the 400 x 800 screen; the panel's edges sit at the offsets from it.
  Vec3 w[4];
  // Corner 0 is the bottom left and corner 2 the top right, so the latter is at (400 - 30, 800 -
  // 40).
  rt->GetWorldCorners(w);
  EXPECT_NEAR(w[0].x, 10, 1e-3);
  EXPECT_NEAR(w[0].y, 20, 1e-3);
  EXPECT_NEAR(w[2].x, 370, 1e-3);
  EXPECT_NEAR(w[2].y, 760, 1e-3);
  // Axis 0 is the width. It was 400 - 10 - 30 = 360, and the new value can be read without another
  // frame.
  rt->SetSizeWithCurrentAnchors(0, 100);
  EXPECT_FLOAT_EQ(rt->width(), 100);
}

TEST_F(UiRectTransformTest, ReferenceResolutionScalesAuthoredLayout) {
  // Authored at 800 x 1600 on a 400 x 800 screen: everything is half size.
  Canvas* c = MakeCanvas("Canvas");
  auto* scaler = c->gameObject().AddComponent<CanvasScaler>();
  scaler->referenceResolution = {800, 1600};
  Object* o = engine->CreateObject("Close", &c->transform());
  auto* rt = o->AddComponent<RectTransform>();
  rt->anchorMin = rt->anchorMax = {1, 1};
  rt->pivot = {1, 1};
  rt->anchoredPosition = {-20, -20};
  rt->sizeDelta = {200, 100};
  o->AddComponent<Image>();
  Frame();
  EXPECT_FLOAT_EQ(c->scaleFactor(), 0.5f);
  EXPECT_EQ(c->size(), (Vec2{800, 1600}));
  Vec2 centre = rt->ScreenCenter();
  // In pixels the margin of 20 is 10 and the size of 200 x 100 is 100 x 50, so the centre is 10 +
  // 50 px from the right edge and 10 + 25 px from the top.
  EXPECT_NEAR(centre.x, 400 - 10 - 50, 1e-3);
  EXPECT_NEAR(centre.y, 800 - 10 - 25, 1e-3);
  // World corners of an overlay are screen pixels too.
  Vec3 w[4];
  rt->GetWorldCorners(w);
  EXPECT_NEAR(w[2].x, 390, 1e-3);
  EXPECT_NEAR(w[2].y, 790, 1e-3);

  // Matching height on a wider screen: the height decides.
  scaler->referenceResolution = {400, 1600};
  // The width ratio is now 400 / 400 = 1 and the height ratio 800 / 1600 = 0.5; a match of 1 takes
  // the height's.
  scaler->matchWidthOrHeight = 1;
  Frame();
  EXPECT_FLOAT_EQ(c->scaleFactor(), 0.5f);
}

TEST_F(UiRectTransformTest, AspectFitterFitsInParent) {
  Canvas* c = MakeCanvas("Canvas");  // 400 x 800
  Image* img = Box("Photo", &c->gameObject(), {0, 0, 10, 10});
  auto* fit = img->gameObject().AddComponent<AspectRatioFitter>();
  fit->aspectMode = AspectMode::FitInParent;
  // The ratio is width over height. The full width of 400 needs a height of 200, which fits; the
  // full height of 800 would need 1600 across.
  fit->aspectRatio = 2;
  auto* rt = img->GetComponent<RectTransform>();
  rt->pivot = {0.5f, 0.5f};  // the fitted rect sits on the pivot
  Frame();
  EXPECT_FLOAT_EQ(rt->width(), 400);
  EXPECT_FLOAT_EQ(rt->height(), 200);
  EXPECT_NEAR(rt->ScreenCenter().y, 400, 1e-3);
  // Enveloping takes the other choice, the full height of 800 and 1600 across, so that the parent
  // is covered.
  fit->aspectMode = AspectMode::EnvelopeParent;
  Frame();
  EXPECT_FLOAT_EQ(rt->height(), 800);
  EXPECT_FLOAT_EQ(rt->width(), 1600);
}

}  // namespace
}  // namespace zv::ui
