/*
 * Declares the component that holds the top bar's scene objects and swaps between them on request.
 * Each variant has a root object to switch on or off, along with the buttons, texts and images to
 * fill in. A caller picks a variant with a _Show method and may then refine it with the _Add,
 * _Update, _Interactable or _UpdateRotation ones. Visibility lives in the scene objects
 * themselves, so the class keeps no record of the current variant.
 */
#pragma once
// The top bar: one object per variant; showing a variant hides the others first, and every
// button's click listeners are replaced, never added to.
#include <functional>
#include <string>

#include "engine/serial/document.h"
#include "engine/ui/graphic.h"
#include "engine/ui/selectable.h"
#include "runtime/activity.h"
#include "runtime/shell/fade_button.h"
#include "runtime/shell/icon_manager.h"
#include "runtime/shell/shell_interfaces.h"

namespace Activities::Core {

class TopBar : public ActivityElement, public TopBarInterface {
 public:
  zv::Ref<zv::Object> topBar;
  zv::Ref<zv::Object> tbClose;
  // Two copies of one button, for upright and landscape. Both get the same action, and just one is
  // made visible at a time.
  zv::Ref<FadeButton> tbClose_button, tbClose_button_rotated;
  zv::Ref<zv::Object> tbBack;
  zv::Ref<FadeButton> tbBack_button, tbBack_button_rotated;
  zv::Ref<zv::Object> tbHeader;
  zv::Ref<zv::ui::Image> tbHeader_container;
  zv::Ref<zv::ui::Text> tbHeader_text;
  zv::Ref<zv::Object> tbTwoButton;
  zv::Ref<zv::ui::Image> tbTwoButton_container;
  zv::Ref<zv::ui::Text> tbTwoButton_text;
  zv::Ref<zv::ui::Button> tbTwoButton_button;
  zv::Ref<zv::Object> tbRecording;
  zv::Ref<zv::ui::Button> tbRecording_button;
  zv::Ref<zv::Object> tbRightButton;
  zv::Ref<zv::ui::Button> tbRightButton_button;
  zv::Ref<zv::ui::Text> tbRightButton_buttonText;
  // Takes the place of topBar in the welcome mode, or when there is no activity with parameters.
  // TopBar_Empty_Show turns one on and the other off.
  zv::Ref<zv::Object> topBarWelcomeActivity;
  zv::Ref<zv::Object> tbwaClose;
  zv::Ref<zv::ui::Button> tbwaClose_button;
  // Names every reference declared above, so a change to those fields has to be carried over here.
  ZV_FIELDS(topBar, tbClose, tbClose_button, tbClose_button_rotated, tbBack, tbBack_button, tbBack_button_rotated,
            tbHeader, tbHeader_container, tbHeader_text, tbTwoButton, tbTwoButton_container, tbTwoButton_text,
            tbTwoButton_button, tbRecording, tbRecording_button, tbRightButton, tbRightButton_button,
            tbRightButton_buttonText, topBarWelcomeActivity, tbwaClose, tbwaClose_button)

  void TopBar_Empty_Show();
  void TopBar_CloseFading_Show(bool destructiveExit) override;
  // Adds to the bar without clearing it, so the caller shows a variant first.
  void TopBar_CloseFading_Add(bool destructiveExit);
  void TopBar_Close_Add(bool destructiveExit);
  void TopBar_CloseFading_UpdateRotation(bool landscape);
  void TopBar_Back_Show(bool fading, std::function<void()> backAction);
  void TopBar_Back_UpdateRotation(bool landscape);
  void TopBar_Header_Show(const std::string& headerText);
  void TopBar_TwoButton_Show(const std::string& buttonText, Icon buttonIcon, std::function<void()> buttonAction,
                             bool interactable);
  void TopBar_TwoButton_Interactable(bool interactable);
  void TopBar_TwoButton_Update(const std::string& buttonText, std::function<void()> buttonAction);
  void TopBar_Recording_Show() override;
  void TopBar_RightButton_Show(std::function<void()> buttonAction, Icon icon, const std::string& buttonText);
  void TopBarWelcomeActivity_Show();
  void HideAllTopBarTypes();
  void HideTopBar();

 private:
  void CloseAdd(bool destructiveExit, bool fading);
  // Builds the click action for buttons that leave the activity. It can outlive the bar, because
  // it checks its reference before using it.
  std::function<void()> ExitAction(bool destructive);
};

}  // namespace Activities::Core
