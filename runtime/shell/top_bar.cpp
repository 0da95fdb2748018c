/*
 * Switches the top of the screen between bar variants and ties their buttons to the current
 * activity. Apart from TopBarWelcomeActivity_Show, the _Show methods go through TopBar_Empty_Show,
 * which clears the variants and picks the ordinary or the welcome container. They then turn on
 * their own object and set its look and click action. The _Add, _Update and _Interactable methods
 * change what is there without clearing it, so they belong after a _Show. Domain colours and icons
 * come from managers that may be absent, and then that step is skipped.
 */
#include "runtime/shell/top_bar.h"

#include "runtime/shell/domain_manager.h"
#include "runtime/shell/popup.h"

namespace Activities::Core {

namespace {
// Keeps one button of an upright and rotated pair visible. Each is tested on its own, so a scene
// may leave either out.
void Show(const zv::Ref<FadeButton>& normal, const zv::Ref<FadeButton>& rotated, bool landscape) {
  if (normal) normal->gameObject().SetActive(!landscape);
  if (rotated) rotated->gameObject().SetActive(landscape);
}
}  // namespace

// The destructive choice is fixed when the action is made, but the bar and its activity are looked
// up at the click. A button set up earlier thus exits whatever activity is current by then, and
// does nothing if the bar or the activity is gone.
std::function<void()> TopBar::ExitAction(bool destructive) {
  zv::Ref<TopBar> self(this);
  return [self, destructive] {
    TopBar* t = self.get();
    Activity* a = t ? t->activity() : nullptr;
    if (!a) return;
    if (destructive) {
      a->DestructiveExitActivity();
    } else {
      a->ExitActivity();
    }
  };
}

// The welcome container isn't in this list, because TopBar_Empty_Show decides about it separately.
void TopBar::HideAllTopBarTypes() {
  for (auto* o : {&tbClose, &tbBack, &tbHeader, &tbTwoButton, &tbRecording, &tbRightButton}) SetActive(*o, false);
}

void TopBar::HideTopBar() {
  HideAllTopBarTypes();
  SetActive(topBar, false);
}

// The ordinary bar needs an activity with parameters whose mode isn't Welcome. No activity, or one
// without parameters, is treated like the welcome mode and gets that container with its close
// button.
void TopBar::TopBar_Empty_Show() {
  HideAllTopBarTypes();
  Activity* a = activity();
  auto p = a ? a->activityParams() : nullptr;
  if (p && p->playbackMode != PlaybackMode::Welcome) {
    SetActive(topBar, true);
    SetActive(topBarWelcomeActivity, false);
  } else {
    SetActive(topBar, false);
    SetActive(topBarWelcomeActivity, true);
    TopBarWelcomeActivity_Show();
  }
}

// Hides nothing, so it can put a close button beside another variant. Both orientations receive
// the same action while the upright one is shown, so a later rotation only has to swap visibility.
void TopBar::CloseAdd(bool destructiveExit, bool fading) {
  SetActive(tbClose, true);
  Show(tbClose_button, tbClose_button_rotated, false);
  ActivityDomain d = CurrentDomain(activity());
  for (auto* b : {tbClose_button.get(), tbClose_button_rotated.get()})
    if (b) b->InitFadeButton(d, ExitAction(destructiveExit), fading, false);
}

void TopBar::TopBar_CloseFading_Show(bool destructiveExit) {
  TopBar_Empty_Show();
  TopBar_CloseFading_Add(destructiveExit);
}
void TopBar::TopBar_CloseFading_Add(bool destructiveExit) { CloseAdd(destructiveExit, true); }
void TopBar::TopBar_Close_Add(bool destructiveExit) { CloseAdd(destructiveExit, false); }
void TopBar::TopBar_CloseFading_UpdateRotation(bool landscape) { Show(tbClose_button, tbClose_button_rotated, landscape); }

void TopBar::TopBar_Back_Show(bool fading, std::function<void()> backAction) {
  TopBar_Empty_Show();
  SetActive(tbBack, true);
  Show(tbBack_button, tbBack_button_rotated, false);
  ActivityDomain d = CurrentDomain(activity());
  // The action is copied into both buttons. Moving it would leave the second one with nothing to
  // call.
  for (auto* b : {tbBack_button.get(), tbBack_button_rotated.get()})
    if (b) b->InitFadeButton(d, backAction, fading, false);
}
void TopBar::TopBar_Back_UpdateRotation(bool landscape) { Show(tbBack_button, tbBack_button_rotated, landscape); }

void TopBar::TopBar_Header_Show(const std::string& headerText) {
  // This has to come first, since it hides every variant, including a close button or header
  // turned on before it.
  TopBar_Empty_Show();
  TopBar_CloseFading_Add(false);
  SetActive(tbHeader, true);
  SetText(tbHeader_text, headerText);
  if (auto* dm = DomainManager::InstanceOrNull()) dm->SetDomainColor(CurrentDomain(activity()), tbHeader_container.get());
}

void TopBar::TopBar_TwoButton_Show(const std::string& buttonText, Icon buttonIcon, std::function<void()> buttonAction,
                                   bool interactable) {
  TopBar_Empty_Show();
  TopBar_CloseFading_Add(false);
  SetActive(tbTwoButton, true);
  SetText(tbTwoButton_text, buttonText);
  if (auto* dm = DomainManager::InstanceOrNull())
    dm->SetDomainButtonSprite(CurrentDomain(activity()), tbTwoButton_button.get());
  ReplaceClick(tbTwoButton_button.get(), std::move(buttonAction));
  if (auto* im = IconManager::InstanceOrNull()) im->SetButtonIcon(tbTwoButton_button.get(), buttonIcon);
  TopBar_TwoButton_Interactable(interactable);
}

void TopBar::TopBar_TwoButton_Interactable(bool interactable) {
  if (tbTwoButton_button) tbTwoButton_button->SetInteractable(interactable);
}

// Changes only the label and the action. The icon, sprite and interactable state stay as
// TopBar_TwoButton_Show set them.
void TopBar::TopBar_TwoButton_Update(const std::string& buttonText, std::function<void()> buttonAction) {
  SetText(tbTwoButton_text, buttonText);
  ReplaceClick(tbTwoButton_button.get(), std::move(buttonAction));
}

// No close button is added here: the recording button is itself the exit, and it takes the
// destructive route.
void TopBar::TopBar_Recording_Show() {
  TopBar_Empty_Show();
  if (auto* dm = DomainManager::InstanceOrNull())
    dm->SetDomainButtonSprite(CurrentDomain(activity()), tbRecording_button.get());
  ReplaceClick(tbRecording_button.get(), ExitAction(true));
  SetActive(tbRecording, true);
}

void TopBar::TopBar_RightButton_Show(std::function<void()> buttonAction, Icon icon, const std::string& buttonText) {
  TopBar_Empty_Show();
  // The close button beside this variant exits destructively, unlike the one that goes with the
  // header and two-button bars.
  TopBar_CloseFading_Add(true);
  if (auto* im = IconManager::InstanceOrNull()) im->SetButtonIcon(tbRightButton_button.get(), icon);
  if (auto* dm = DomainManager::InstanceOrNull())
    dm->SetDomainActiveButton(CurrentDomain(activity()), tbRightButton_button.get(), false);
  SetText(tbRightButton_buttonText, buttonText);
  ReplaceClick(tbRightButton_button.get(), std::move(buttonAction));
  SetActive(tbRightButton, true);
}

void TopBar::TopBarWelcomeActivity_Show() {
  if (auto* dm = DomainManager::InstanceOrNull())
    dm->SetDomainButtonSprite(CurrentDomain(activity()), tbwaClose_button.get());
  ReplaceClick(tbwaClose_button.get(), ExitAction(false));
  SetActive(tbwaClose, true);
}

}  // namespace Activities::Core
