/*
 * Checks which graphic a screen point hits when canvases, siblings, groups and masks overlap. Each
 * test builds boxes at known pixels, runs a frame and compares HitName, which gives the name of
 * the topmost hit or an empty string. Changes to order, flags or hierarchy are mostly followed by
 * another frame before the next query. Points are picked so that one rule at a time decides the
 * answer.
 */
#include <gtest/gtest.h>

#include "engine/render/camera.h"
#include "engine/render/render_texture.h"
#include "engine/ui/tests/ui_fixture.h"

namespace zv::ui {
namespace {

using UiRaycastTest = testing::UiTest;

TEST_F(UiRaycastTest, OverlappingCanvasesSortByOrderThenByAge) {
  Canvas* low = MakeCanvas("Low", 0);
  Canvas* high = MakeCanvas("High", 5);
  Canvas* sameAsLow = MakeCanvas("SameAsLow", 0);
  Box("InLow", &low->gameObject(), {0, 0, 200, 200});
  Box("InHigh", &high->gameObject(), {100, 100, 200, 200});
  Box("InSame", &sameAsLow->gameObject(), {0, 0, 150, 150});
  Frame();
  EXPECT_EQ(HitName({150, 150}), "InHigh");  // order 5 over both order-0 canvases
  EXPECT_EQ(HitName({50, 50}), "InSame");    // equal orders: the later canvas is on top
  // InSame ends at x = 150 and InHigh starts at y = 100, so the lowest canvas is the one left
  // here.
  EXPECT_EQ(HitName({180, 50}), "InLow");
  EXPECT_EQ(HitName({350, 700}), "");

  high->SetSortingOrder(-1);
  Frame();
  // All three boxes cover this point; with High now at -1, the age rule between the two order-0
  // canvases decides.
  EXPECT_EQ(HitName({120, 120}), "InSame");
  // InHigh alone reaches (250, 250), so a miss there shows that a disabled canvas takes no hits.
  high->SetEnabled(false);
  Frame();
  EXPECT_EQ(HitName({250, 250}), "");
}

TEST_F(UiRaycastTest, OverlaysAreAboveCameraCanvasesAndOffscreenCamerasAreNotHit) {
  Object* camObj = engine->CreateObject("Camera");
  auto* cam = camObj->AddComponent<Camera>();
  Canvas* world = MakeCanvas("CamCanvas", 100);
  world->renderMode = RenderMode::ScreenSpaceCamera;
  world->worldCamera = Ref<Camera>(cam);
  // The orders are set against the expected result, 100 below and -100 above: the render mode is
  // compared before the sorting order.
  Canvas* overlay = MakeCanvas("Overlay", -100);
  Box("CamBox", &world->gameObject(), {0, 0, 400, 800});
  Box("OverlayBox", &overlay->gameObject(), {0, 0, 100, 100});
  Frame();
  EXPECT_EQ(HitName({50, 50}), "OverlayBox");
  EXPECT_EQ(HitName({300, 300}), "CamBox");
  // A camera drawing into a texture (a recorder) is not on screen: nothing there to touch.
  cam->targetTexture = RenderTexture::Create(64, 64);
  Frame();
  EXPECT_EQ(HitName({300, 300}), "");
}

TEST_F(UiRaycastTest, SiblingOrderChildrenAndTargets) {
  Canvas* c = MakeCanvas("Canvas");
  Image* back = Box("Back", &c->gameObject(), {0, 0, 300, 300});
  Box("Front", &c->gameObject(), {100, 100, 300, 300});
  Box("Child", &back->gameObject(), {10, 10, 50, 50});
  Text* label = Box<Text>("Label", &back->gameObject(), {200, 10, 50, 50});
  label->text = "hi";
  Frame();
  EXPECT_EQ(HitName({150, 150}), "Front");
  EXPECT_EQ(HitName({20, 20}), "Child");  // children draw over their parent
  EXPECT_EQ(HitName({210, 20}), "Back");  // labels are not raycast targets by default
  // Moving Back to the end of the sibling list draws it, with its children, over Front.
  back->transform().SetAsLastSibling();
  Frame();
  EXPECT_EQ(HitName({150, 150}), "Back");
  // The flag takes out this graphic alone; its child is still hit at (20, 20).
  back->raycastTarget = false;
  Frame();
  EXPECT_EQ(HitName({150, 150}), "Front");
  EXPECT_EQ(HitName({20, 20}), "Child");
  auto all = ui->RaycastAll({150, 150});
  // Front and Back both cover the point, but Back is no longer a target, so one hit remains.
  ASSERT_EQ(all.size(), 1u);
}

TEST_F(UiRaycastTest, CanvasGroupsThatBlockAndThatDoNot) {
  Canvas* c = MakeCanvas("Canvas");
  Box("Under", &c->gameObject(), {0, 0, 400, 800});
  Image* popup = Box("Popup", &c->gameObject(), {50, 50, 300, 300});
  // Positions are relative to the parent, so Ok covers (150, 150) to (250, 200) on screen. (160,
  // 170) is on it, and (120, 120) is on the popup alone.
  Box("Ok", &popup->gameObject(), {100, 100, 100, 50});
  auto* group = popup->gameObject().AddComponent<CanvasGroup>();
  Frame();
  EXPECT_EQ(HitName({120, 120}), "Popup");
  EXPECT_EQ(HitName({160, 170}), "Ok");

  // An invisible group still blocks: alpha is not raycasting.
  group->alpha = 0;
  Frame();
  EXPECT_EQ(HitName({120, 120}), "Popup");

  group->blocksRaycasts = false;
  Frame();
  // Switching off blocking on the popup's group lets touches through the popup and its children
  // alike.
  EXPECT_EQ(HitName({120, 120}), "Under");
  EXPECT_EQ(HitName({160, 170}), "Under");

  // A child group that ignores its parents blocks again.
  auto* okGroup = popup->transform().GetChild(0)->gameObject().AddComponent<CanvasGroup>();
  okGroup->ignoreParentGroups = true;
  Frame();
  EXPECT_EQ(HitName({160, 170}), "Ok");
  // The exception holds for the child with its own group; the popup around it still lets touches
  // through.
  EXPECT_EQ(HitName({120, 120}), "Under");

  popup->gameObject().SetActive(false);
  EXPECT_EQ(HitName({160, 170}), "Under");  // inactive before the next layout is not hit either
}

TEST_F(UiRaycastTest, MasksClipWhatTheyHoldAndDestroyedGraphicsAreGone) {
  Canvas* c = MakeCanvas("Canvas");
  Image* view = Box("View", &c->gameObject(), {0, 0, 100, 100});
  view->gameObject().AddComponent<Mask>();
  // The item covers 50 to 250 and the mask 0 to 100, so it can be hit where they overlap, from 50
  // to 100.
  Box("Item", &view->gameObject(), {50, 50, 200, 200});
  Frame();
  EXPECT_EQ(HitName({75, 75}), "Item");
  EXPECT_EQ(HitName({150, 150}), "");  // outside the mask
  // Destroying the view takes the item with it, which is why (75, 75) hits nothing after the
  // frame.
  engine->Destroy(&view->gameObject());
  Frame();
  EXPECT_EQ(HitName({75, 75}), "");
}

TEST_F(UiRaycastTest, NestedCanvasWithOverrideSortingSortsOnItsOwn) {
  Canvas* a = MakeCanvas("A", 0);
  Canvas* b = MakeCanvas("B", 1);
  Image* holder = Box("Holder", &a->gameObject(), {0, 0, 200, 200});
  auto* nested = holder->gameObject().AddComponent<Canvas>();
  Box("Cover", &b->gameObject(), {0, 0, 400, 800});
  Frame();
  // Without overrideSorting the nested canvas goes with A, at order 0, and so lies under B at 1.
  EXPECT_EQ(HitName({50, 50}), "Cover");
  nested->overrideSorting = true;
  // The order counts once overrideSorting is on: 2 beats B's 1, although the parent canvas stays
  // at 0.
  nested->SetSortingOrder(2);
  Frame();
  EXPECT_EQ(HitName({50, 50}), "Holder");
}

TEST_F(UiRaycastTest, RotatedElementsHitInsideTheirRectOnly) {
  Canvas* c = MakeCanvas("Canvas");
  Image* diamond = Box("Diamond", &c->gameObject(), {200, 400, 100, 100});
  auto* rt = diamond->GetComponent<RectTransform>();
  // With a centred pivot the square turns about (200, 400). Its tips then reach 50 * sqrt(2),
  // about 70.7 px, from there: (200, 465) is 65 away and inside, while (245, 445) has 45 + 45 = 90
  // > 70.7 and is outside.
  rt->pivot = {0.5f, 0.5f};
  diamond->transform().SetLocalEulerAngles({0, 0, 45});
  Frame();
  EXPECT_EQ(HitName({200, 400}), "Diamond");
  EXPECT_EQ(HitName({200, 465}), "Diamond");  // a tip, beyond the unrotated square
  EXPECT_EQ(HitName({245, 445}), "");        // the square's corner, now outside
}

}  // namespace
}  // namespace zv::ui
