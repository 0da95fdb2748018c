/*
 * Switches the bottom bar between its layouts and wires their buttons. A show call first clears
 * the bar through BottomBar_Empty_Show, then turns on one layout, fills in its texts, passes its
 * buttons through Setup and ends with the enabled states or the progress value. The matching
 * Interactable and Update methods change those later without rebuilding the layout. The tall bar
 * is a separate object with its own show and hide calls, so neither bar's calls affect the other.
 */
#include "runtime/shell/bottom_bar.h"

#include "runtime/shell/domain_manager.h"
#include "runtime/shell/popup.h"
#include "runtime/shell/progress_pages.h"
#include "runtime/util/helpers.h"

namespace Activities::Core {

namespace {
// Skips an unset reference, so the Interactable methods also work on a bar that lacks some
// buttons.
void Interactable(const zv::Ref<zv::ui::Button>& b, bool on) {
  if (b) b->SetInteractable(on);
}
}  // namespace

// The domain is read again at each show, so a button picks up the current activity's sprite the
// next time its layout appears. Without a DomainManager the sprite stays as it is, but the click
// action is still replaced.
void BottomBar::Setup(zv::ui::Button* b, Action action) {
  if (!b) return;
  if (auto* dm = DomainManager::InstanceOrNull()) dm->SetDomainButtonSprite(CurrentDomain(activity()), b);
  ReplaceClick(b, std::move(action));
}

// Leaves bottomBar itself as it was. A new layout object has to join this list, or it would stay
// visible beneath the next one shown.
void BottomBar::HideAllBottomBarTypes() {
  for (auto* o : {&bbFullButton, &bbSaveToMoments, &bbTwoButton, &bbProgress, &bbThreeButton, &bbTwoButtonLabel,
                  &bbBottomRightButton})
    SetActive(*o, false);
}
// Turns off the layouts as well as the bar, so turning bottomBar on again later does not bring
// back an old layout.
void BottomBar::HideBottomBar() {
  HideAllBottomBarTypes();
  SetActive(bottomBar, false);
}
// The first step of each show on this bar. It has to run before the layout is turned on, since it
// turns all of them off.
void BottomBar::BottomBar_Empty_Show() {
  HideAllBottomBarTypes();
  SetActive(bottomBar, true);
}

void BottomBar::BottomBar_FullButton_Show(const std::string& buttonText, Action buttonAction, bool interactable) {
  BottomBar_Empty_Show();
  SetActive(bbFullButton, true);
  SetText(bbFullButton_text, buttonText);
  Setup(bbFullButton_button.get(), std::move(buttonAction));
  BottomBar_FullButton_Interactable(interactable);
}
// Changes just the enabled state, so text and click action survive; useful when a condition is met
// after the show.
void BottomBar::BottomBar_FullButton_Interactable(bool on) { Interactable(bbFullButton_button, on); }

void BottomBar::BottomBar_SaveToMoments_Show(Action buttonAction, bool interactable) {
  BottomBar_Empty_Show();
  SetActive(bbSaveToMoments, true);
  Setup(bbSaveToMoments_button.get(), std::move(buttonAction));
  BottomBar_SaveToMoments_Interactable(interactable);
}
void BottomBar::BottomBar_SaveToMoments_Interactable(bool on) { Interactable(bbSaveToMoments_button, on); }

void BottomBar::BottomBar_TwoButton_Show(const std::string& rightButtonText, Action rightButtonAction,
                                         Icon leftButtonIcon, Action leftButtonAction, bool rightInteractable,
                                         bool leftInteractable) {
  BottomBar_Empty_Show();
  SetActive(bbTwoButton, true);
  SetText(bbTwoButton_rightText, rightButtonText);
  // Only the right button has a text; the left one is told apart by its icon, set below.
  Setup(bbTwoButton_right.get(), std::move(rightButtonAction));
  Setup(bbTwoButton_left.get(), std::move(leftButtonAction));
  if (auto* im = IconManager::InstanceOrNull()) im->SetButtonIcon(bbTwoButton_left.get(), leftButtonIcon);
  BottomBar_TwoButton_Interactable(rightInteractable, leftInteractable);
}
void BottomBar::BottomBar_TwoButton_Interactable(bool right, bool left) {
  Interactable(bbTwoButton_right, right);
  Interactable(bbTwoButton_left, left);
}

void BottomBar::BottomBar_TwoButtonLabel_Show(Action rightButtonAction, Action leftButtonAction,
                                              const std::string& labelText, bool rightInteractable,
                                              bool leftInteractable) {
  BottomBar_Empty_Show();
  SetActive(bbTwoButtonLabel, true);
  Setup(bbTwoButtonLabel_left.get(), std::move(leftButtonAction));
  SetText(bbTwoButtonLabel_label, labelText);
  // The label's background takes the domain colour directly, while the buttons take the domain
  // sprite from Setup.
  if (auto* dm = DomainManager::InstanceOrNull())
    dm->SetDomainColor(CurrentDomain(activity()), bbTwoButtonLabel_labelContainer.get());
  // Makes a tap on the label act like the right button. ReplaceClick is used instead of Setup
  // because Setup would reset the tint just applied to white and put the button sprite on the
  // label. The action is copied here, not moved, as the right button still needs it.
  if (rightInteractable && bbTwoButtonLabel_labelContainer)
    if (auto* labelButton = bbTwoButtonLabel_labelContainer->GetComponent<zv::ui::Button>())
      ReplaceClick(labelButton, rightButtonAction);
  // Has to come after the label's copy, because the move leaves rightButtonAction in an
  // unspecified state.
  Setup(bbTwoButtonLabel_right.get(), std::move(rightButtonAction));
  BottomBar_TwoButtonLabel_Interactable(rightInteractable, leftInteractable);
}
void BottomBar::BottomBar_TwoButtonLabel_Interactable(bool right, bool left) {
  Interactable(bbTwoButtonLabel_right, right);
  Interactable(bbTwoButtonLabel_left, left);
}

void BottomBar::BottomBar_ThreeButton_Show(const std::string& middleButtonText, Action middleButtonAction,
                                           Action rightButtonAction, Action leftButtonAction, bool middleInteractable,
                                           bool rightInteractable, bool leftInteractable) {
  BottomBar_Empty_Show();
  SetActive(bbThreeButton, true);
  SetText(bbThreeButton_middleText, middleButtonText);
  Setup(bbThreeButton_middle.get(), std::move(middleButtonAction));
  Setup(bbThreeButton_right.get(), std::move(rightButtonAction));
  Setup(bbThreeButton_left.get(), std::move(leftButtonAction));
  BottomBar_ThreeButton_Interactable(middleInteractable, rightInteractable, leftInteractable);
}
void BottomBar::BottomBar_ThreeButton_Interactable(bool middle, bool right, bool left) {
  Interactable(bbThreeButton_middle, middle);
  Interactable(bbThreeButton_right, right);
  Interactable(bbThreeButton_left, left);
}

void BottomBar::BottomBar_Progress_Show(float progress) {
  BottomBar_Empty_Show();
  SetActive(bbProgress, true);
  if (auto* dm = DomainManager::InstanceOrNull()) dm->SetDomainColor(CurrentDomain(activity()), bbProgress_bar.get());
  BottomBar_Progress_Update(progress);
}
// The bar is filled by scaling its x axis, with y and z kept. Input is clamped to 0..1: 0.25 gives
// a quarter of full width, 1.4 gives exactly full width. It does not show the bar, so it can run
// on every progress tick.
void BottomBar::BottomBar_Progress_Update(float progress) {
  if (!bbProgress_bar) return;
  zv::Transform& t = bbProgress_bar->transform();
  zv::Vec3 s = t.localScale();
  t.SetLocalScale({zv::Clamp01(progress), s.y, s.z});
}
// Reads the value back from the scale, as no separate copy is kept. After an update with 1.4 it
// therefore returns 1, and it returns 0 when there is no bar image.
float BottomBar::BottomBar_Progress_Get() const {
  return bbProgress_bar ? bbProgress_bar->transform().localScale().x : 0;
}

// Sets up both the upright and the rotated button with the same action and icon, so turning the
// device later just swaps which one is visible. The action is copied because two buttons need it.
void BottomBar::BottomBar_BottomRightButton_Show(Icon buttonIcon, Action buttonAction) {
  BottomBar_Empty_Show();
  SetActive(bbBottomRightButton, true);
  // Each show starts in portrait; a caller already in landscape has to call
  // BottomBar_BottomRightButton_UpdateRotation(true) afterwards.
  BottomBar_BottomRightButton_UpdateRotation(false);
  IconManager* im = IconManager::InstanceOrNull();
  for (auto* b : {bbBottomRightButton_button.get(), bbBottomRightButton_button_rotated.get()}) {
    Setup(b, buttonAction);
    if (im) im->SetButtonIcon(b, buttonIcon);
  }
}
void BottomBar::BottomBar_BottomRightButton_UpdateRotation(bool landscape) {
  if (bbBottomRightButton_button) bbBottomRightButton_button->gameObject().SetActive(!landscape);
  if (bbBottomRightButton_button_rotated) bbBottomRightButton_button_rotated->gameObject().SetActive(landscape);
}

// ---- tall bar

void BottomBar::BottomBarTall_Empty_Show() { SetActive(bottomBarTall, true); }

// Items already in the selector are kept; filling and sizing it are separate calls.
void BottomBar::BottomBarTall_TwoButtonSelector_Show(const std::string& rightButtonText, Action rightButtonAction,
                                                     Action leftButtonAction, bool rightInteractable,
                                                     bool leftInteractable) {
  BottomBarTall_Empty_Show();
  SetActive(bbtTwoButtonSelector, true);
  SetText(bbtTwoButtonSelector_rightText, rightButtonText);
  Setup(bbtTwoButtonSelector_right.get(), std::move(rightButtonAction));
  Setup(bbtTwoButtonSelector_left.get(), std::move(leftButtonAction));
  BottomBarTall_TwoButtonSelector_Interactable(rightInteractable, leftInteractable);
}
void BottomBar::BottomBarTall_TwoButtonSelector_Interactable(bool right, bool left) {
  Interactable(bbtTwoButtonSelector_right, right);
  Interactable(bbtTwoButtonSelector_left, left);
}
// The caller chooses the slot, and x is index times offset: index 2 with offset 120 lands at 240.
// Nothing checks whether a slot is taken, so a repeated index puts two items on the same spot.
void BottomBar::BottomBarTall_TwoButtonSelector_AddItem(zv::Object* item, int index, float offset) {
  if (!item || !bbtTwoButtonSelector_selectorParent) return;
  // Position and scale are set after the reparenting, so the item's values under its former parent
  // do not carry over.
  item->transform().SetParent(&bbtTwoButtonSelector_selectorParent->transform(), false);
  item->transform().SetLocalPosition({static_cast<float>(index) * offset, 0, 0});
  item->transform().SetLocalScale({1, 1, 1});
  // For a UI item the anchored position is written last and so decides the final place.
  if (auto* rt = item->GetComponent<zv::ui::RectTransform>())
    rt->SetAnchoredPosition({static_cast<float>(index) * offset, 0});
}
// Needed before refilling the selector, as AddItem only adds to the children that are there.
void BottomBar::ButtonBarTall_TwoButtonSelector_ClearItems() {
  if (bbtTwoButtonSelector_selectorParent) Helpers::DestroyAllChildren(bbtTwoButtonSelector_selectorParent->transform());
}
// Use the same offset as for AddItem. With 5 items, offset 120 and initOffset 40, the parent
// starts at 40, the last item sits at 40 + 480 = 520 and the content is 600 + 40 = 640 wide, just
// enough for the last slot. No items leaves a width of initOffset.
void BottomBar::BottomBarTall_TwoButtonSelector_SetWidth(int numItems, float offset, float initOffset) {
  if (bbtTwoButtonSelector_selectorParent) {
    zv::Object& p = *bbtTwoButtonSelector_selectorParent;
    if (auto* rt = p.GetComponent<zv::ui::RectTransform>()) {
      // Moves the parent on x alone; y, and z in the branch below, keep their values.
      rt->SetAnchoredPosition({initOffset, rt->anchoredPosition.y});
    } else {
      zv::Vec3 lp = p.transform().localPosition();
      p.transform().SetLocalPosition({initOffset, lp.y, lp.z});
    }
  }
  SetRectWidth(bbtTwoButtonSelector_selectorContent.get(), static_cast<float>(numItems) * offset + initOffset);
}
void BottomBar::HideAllBottomBarTallTypes() { SetActive(bottomBarTall, false); }
// Leaves the items in place, so they are there again at the next show unless they were cleared.
void BottomBar::HideBottomBarTall() { SetActive(bottomBarTall, false); }

}  // namespace Activities::Core
