// The UI form of a rig: posed in the frame, drawn by its canvas in hierarchy order at its pivot,
// with the canvas's tints, groups and masks.
#include <gtest/gtest.h>

#include "engine/anim/skeleton_graphic.h"
#include "engine/anim/tests/tiny_rig.h"
#include "engine/render/raster_target.h"
#include "engine/ui/tests/ui_fixture.h"

namespace zv::anim {
namespace {

// Page colours of the tiny rig's regions.
constexpr Color32 kBox{220, 30, 30, 255}, kEye{30, 200, 60, 255};
constexpr Color32 kUnder{10, 10, 80, 255}, kOver{250, 250, 250, 255};

class SkeletonGraphicTest : public ui::testing::UiTest {
 protected:
  void SetUp() override {
    screenW = 200;
    screenH = 200;
    UiTest::SetUp();
    canvas = MakeCanvas("Canvas");
    under = Box("Under", &canvas->gameObject(), {0, 0, 200, 200});
    under->color = Color::FromBytes(kUnder.r, kUnder.g, kUnder.b);
    // The rig's origin at (60, 80); ten pixels a skeleton unit: the 4x4 body box covers
    // 40..80 x 60..100, the 2x2 eye on the arm is centred 100 pixels right of the origin.
    Object* o = engine->CreateObject("Rig", &canvas->transform());
    rig = o->AddComponent<SkeletonGraphic>();
    auto* rt = o->GetComponent<ui::RectTransform>();
    rt->anchorMin = rt->anchorMax = {0, 0};
    rt->anchoredPosition = {60, 80};
    rt->sizeDelta = {20, 20};
    rig->canvasScale = 10;
    rig->skeletonData = testing::TinyDataWithPage();
    rig->Initialize(true);
  }
  Color32 At(int x, int y) {
    target.Resize(screenW, screenH);
    target.Clear(Color::Black());
    ui->Layout();
    ui->DrawOverlays(target);
    return target.GetPixel32(x, y);
  }
  ui::Canvas* canvas = nullptr;
  ui::Image* under = nullptr;
  SkeletonGraphic* rig = nullptr;
  RasterTarget target;
};

TEST_F(SkeletonGraphicTest, DrawnAtItsPivotBetweenItsSiblings) {
  EXPECT_NE(rig->GetComponent<SkeletonGraphicDrawer>(), nullptr);
  Frame();
  EXPECT_EQ(At(45, 65), kBox);
  EXPECT_EQ(At(75, 95), kBox);
  EXPECT_EQ(At(160, 80), kEye);
  EXPECT_EQ(At(85, 80), kUnder);
  EXPECT_EQ(At(60, 105), kUnder);
  // A later sibling draws over it.
  ui::Image* over = Box("Over", &canvas->gameObject(), {60, 0, 140, 200});
  over->color = Color::FromBytes(kOver.r, kOver.g, kOver.b);
  EXPECT_EQ(At(45, 65), kBox);
  EXPECT_EQ(At(75, 95), kOver);
  EXPECT_EQ(At(160, 80), kOver);
  // Moved with its rect transform.
  rig->GetComponent<ui::RectTransform>()->SetAnchoredPosition({30, 80});
  EXPECT_EQ(At(15, 65), kBox);
  EXPECT_EQ(At(55, 65), kUnder);
}

TEST_F(SkeletonGraphicTest, PosesInTheFrame) {
  Frame();
  EXPECT_EQ(At(45, 65), kBox);
  rig->state()->SetAnimation(0, "shift", false);  // the root 4 units right
  Frame();
  EXPECT_EQ(At(45, 65), kUnder);
  EXPECT_EQ(At(115, 65), kBox);
  const Vec3 arm = rig->SkeletonToWorld(rig->skeleton()->FindBone("arm")->SkeletonPosition());
  const Vec3 origin = rig->transform().TransformPoint({0, 0, 0});
  EXPECT_NEAR(arm.x - origin.x, 140 * rig->transform().lossyScale().x, 1e-3f);
  EXPECT_NEAR(rig->WorldToSkeleton(arm).x, 14, 1e-3f);
}

TEST_F(SkeletonGraphicTest, TintsGroupsAndMasksApply) {
  Frame();
  rig->color = {1, 1, 1, 0.5f};
  Frame();  // the colour goes into the mesh when it is built
  Color32 half = At(45, 65);
  EXPECT_NEAR(half.r, (220 + 10) / 2, 2);
  EXPECT_NEAR(half.b, (30 + 80) / 2, 2);
  rig->color = Color::White();
  Frame();
  auto* group = rig->gameObject().AddComponent<ui::CanvasGroup>();
  group->alpha = 0.5f;
  half = At(45, 65);
  EXPECT_NEAR(half.r, (220 + 10) / 2, 2);
  group->alpha = 1;
  // The drawer's own tint multiplies too.
  rig->GetComponent<SkeletonGraphicDrawer>()->color = {1, 0, 0, 1};
  EXPECT_EQ(At(160, 80), (Color32{30, 0, 0, 255}));
  rig->GetComponent<SkeletonGraphicDrawer>()->color = Color::White();
  // Under a mask over the left half only that half shows.
  ui::Image* clip = Box("Clip", &canvas->gameObject(), {0, 0, 100, 200});
  clip->gameObject().AddComponent<ui::RectMask2D>()->showMaskGraphic = false;
  rig->transform().SetParent(&clip->transform(), false);
  EXPECT_EQ(At(45, 65), kBox);
  EXPECT_EQ(At(160, 80), kUnder);
}

}  // namespace
}  // namespace zv::anim
