/*
 * Declares the activity element that owns the controls along the bottom edge of the screen. An
 * activity calls a show method with its texts, actions and enabled states, and may then adjust the
 * visible layout through the matching Interactable, Update or rotation method. The references are
 * public and listed in ZV_FIELDS, and the methods only use them and never assign them. What is
 * currently shown is not recorded in a member: it lives in the active flags of the objects.
 */
#pragma once
// The bottom bar with its seven layouts and the progress bar, and the tall bar with its item
// selector. As on the top bar, a show hides the other variants and replaces listeners.
#include <functional>
#include <string>

#include "engine/serial/document.h"
#include "engine/ui/graphic.h"
#include "engine/ui/rect_transform.h"
#include "engine/ui/selectable.h"
#include "runtime/activity.h"
#include "runtime/shell/icon_manager.h"

namespace Activities::Core {

using Action = std::function<void()>;

// Names starting with bb belong to the normal bar and those with bbt to the tall one. For each
// layout, one zv::Object is the root that gets switched on or off, and the other references point
// at the parts to fill in.
class BottomBar : public ActivityElement {
 public:
  zv::Ref<zv::Object> bottomBar;
  zv::Ref<zv::Object> bbFullButton;
  zv::Ref<zv::ui::Button> bbFullButton_button;
  zv::Ref<zv::ui::Text> bbFullButton_text;
  zv::Ref<zv::Object> bbSaveToMoments;
  zv::Ref<zv::ui::Button> bbSaveToMoments_button;
  zv::Ref<zv::Object> bbTwoButton;
  zv::Ref<zv::ui::Button> bbTwoButton_left, bbTwoButton_right;
  zv::Ref<zv::ui::Text> bbTwoButton_rightText;
  zv::Ref<zv::Object> bbTwoButtonLabel;
  zv::Ref<zv::ui::Button> bbTwoButtonLabel_left, bbTwoButtonLabel_right;
  // Serves as the tinted background of the label. If its object also has a Button, a show with the
  // right side enabled gives that button the right-hand action.
  zv::Ref<zv::ui::Image> bbTwoButtonLabel_labelContainer;
  zv::Ref<zv::ui::Text> bbTwoButtonLabel_label;
  zv::Ref<zv::Object> bbProgress;
  // Its local x scale is the stored progress, so other code that rescales this image changes what
  // BottomBar_Progress_Get returns.
  zv::Ref<zv::ui::Image> bbProgress_bar;
  zv::Ref<zv::Object> bbThreeButton;
  zv::Ref<zv::ui::Button> bbThreeButton_middle;
  zv::Ref<zv::ui::Text> bbThreeButton_middleText;
  zv::Ref<zv::ui::Button> bbThreeButton_right, bbThreeButton_left;
  zv::Ref<zv::Object> bbBottomRightButton;
  // Two versions of one button, for portrait and landscape.
  // BottomBar_BottomRightButton_UpdateRotation keeps exactly one of them active when both are set.
  zv::Ref<zv::ui::Button> bbBottomRightButton_button, bbBottomRightButton_button_rotated;
  zv::Ref<zv::Object> bottomBarTall;
  zv::Ref<zv::Object> bbtTwoButtonSelector;
  zv::Ref<zv::ui::Button> bbtTwoButtonSelector_left, bbtTwoButtonSelector_right;
  zv::Ref<zv::ui::Text> bbtTwoButtonSelector_rightText;
  // Parent of the selector's items. ButtonBarTall_TwoButtonSelector_ClearItems destroys all its
  // children, so nothing permanent should be placed under it.
  zv::Ref<zv::Object> bbtTwoButtonSelector_selectorParent;
  // Its width is set from the item count, separately from the parent above, which is only shifted.
  zv::Ref<zv::ui::RectTransform> bbtTwoButtonSelector_selectorContent;
  ZV_FIELDS(bottomBar, bbFullButton, bbFullButton_button, bbFullButton_text, bbSaveToMoments, bbSaveToMoments_button,
            bbTwoButton, bbTwoButton_left, bbTwoButton_right, bbTwoButton_rightText, bbTwoButtonLabel,
            bbTwoButtonLabel_left, bbTwoButtonLabel_right, bbTwoButtonLabel_labelContainer, bbTwoButtonLabel_label,
            bbProgress, bbProgress_bar, bbThreeButton, bbThreeButton_middle, bbThreeButton_middleText,
            bbThreeButton_right, bbThreeButton_left, bbBottomRightButton, bbBottomRightButton_button,
            bbBottomRightButton_button_rotated, bottomBarTall, bbtTwoButtonSelector, bbtTwoButtonSelector_left,
            bbtTwoButtonSelector_right, bbtTwoButtonSelector_rightText, bbtTwoButtonSelector_selectorParent,
            bbtTwoButtonSelector_selectorContent)

  void BottomBar_Empty_Show();
  void BottomBar_FullButton_Show(const std::string& buttonText, Action buttonAction, bool interactable);
  void BottomBar_FullButton_Interactable(bool interactable);
  void BottomBar_SaveToMoments_Show(Action buttonAction, bool interactable);
  void BottomBar_SaveToMoments_Interactable(bool interactable);
  // Right comes before left in both the actions and the flags. The types are equal, so a swapped
  // pair compiles and shows up only as the wrong button reacting.
  void BottomBar_TwoButton_Show(const std::string& rightButtonText, Action rightButtonAction, Icon leftButtonIcon,
                                Action leftButtonAction, bool rightInteractable, bool leftInteractable);
  void BottomBar_TwoButton_Interactable(bool rightInteractable, bool leftInteractable);
  void BottomBar_TwoButtonLabel_Show(Action rightButtonAction, Action leftButtonAction, const std::string& labelText,
                                     bool rightInteractable, bool leftInteractable);
  void BottomBar_TwoButtonLabel_Interactable(bool rightInteractable, bool leftInteractable);
  // The order is middle, right, left throughout: flags of true, false, true disable the right
  // button.
  void BottomBar_ThreeButton_Show(const std::string& middleButtonText, Action middleButtonAction,
                                  Action rightButtonAction, Action leftButtonAction, bool middleInteractable,
                                  bool rightInteractable, bool leftInteractable);
  void BottomBar_ThreeButton_Interactable(bool middleInteractable, bool rightInteractable, bool leftInteractable);
  void BottomBar_Progress_Show(float progress);
  // Takes a fraction from 0 to 1, not a percentage: 50 would be clamped to 1 and show a full bar.
  void BottomBar_Progress_Update(float progress);
  float BottomBar_Progress_Get() const;
  void BottomBar_BottomRightButton_Show(Icon buttonIcon, Action buttonAction);
  // Call it whenever the orientation changes while this layout is in use; the layout does not
  // watch the orientation itself.
  void BottomBar_BottomRightButton_UpdateRotation(bool landscape);
  // Clears the layouts but keeps the bar's own visibility, unlike HideBottomBar, which turns that
  // off too.
  void HideAllBottomBarTypes();
  void HideBottomBar();

  void BottomBarTall_Empty_Show();
  void BottomBarTall_TwoButtonSelector_Show(const std::string& rightButtonText, Action rightButtonAction,
                                            Action leftButtonAction, bool rightInteractable, bool leftInteractable);
  void BottomBarTall_TwoButtonSelector_Interactable(bool rightInteractable, bool leftInteractable);
  void BottomBarTall_TwoButtonSelector_AddItem(zv::Object* item, int index, float offset);
  void ButtonBarTall_TwoButtonSelector_ClearItems();
  // Call it again when the number of items changes, since adding or clearing items does not resize
  // the content.
  void BottomBarTall_TwoButtonSelector_SetWidth(int numItems, float offset, float initOffset);
  void HideAllBottomBarTallTypes();
  void HideBottomBarTall();

 private:
  // Domain sprite and the action as the only listener.
  void Setup(zv::ui::Button* b, Action action);
};

}  // namespace Activities::Core
