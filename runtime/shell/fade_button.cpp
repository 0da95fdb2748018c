/*
 * Runs a button whose press may need a second one to confirm it. InitFadeButton sets the mode and
 * hooks the click to FadeButtonPressed, which either opens a short window through UnFade or acts
 * through DoButtonAction. `faded` decides between the two when fading is on, and UpdateFade copies
 * it to the alpha, so it has to run after `faded` changes.
 */
#include "runtime/shell/fade_button.h"

#include "runtime/shell/domain_manager.h"

namespace Activities::Core {

void FadeButton::Awake() {
  if (!button) button = zv::Ref<zv::ui::Button>(GetComponent<zv::ui::Button>());
}

void FadeButton::InitFadeButton(ActivityDomain d, std::function<void()> action, bool fade, bool toggle,
                                std::function<void()> active) {
  // A timer left over from an earlier setup would otherwise set `faded` in the middle of the new
  // one.
  StopFadeRoutine();
  isActive = false;
  domain = d;
  buttonAction = std::move(action);
  activeAction = std::move(active);
  doFade = fade;
  toggleActive = toggle;
  faded = doFade;
  UpdateButtonSprite();
  if (auto* b = button.get()) {
    b->onClick.RemoveAllListeners();
    zv::Ref<FadeButton> self(this);
    b->onClick.AddListener([self] {
      if (auto* f = self.get()) f->FadeButtonPressed();
    });
  }
  UpdateFade();
}

void FadeButton::UpdateButtonSprite() {
  if (auto* dm = DomainManager::InstanceOrNull()) dm->SetDomainActiveButton(domain, button.get(), isActive);
}

void FadeButton::UpdateFade() {
  auto* b = button.get();
  zv::ui::Graphic* g = b ? b->graphic() : nullptr;
  if (!g) return;
  g->color.a = faded ? BUTTON_FADED_ALPHA : BUTTON_ACTIVE_ALPHA;
}

void FadeButton::StopFadeRoutine() {
  if (coFading_.IsRunning()) StopRoutine(coFading_);
  coFading_ = {};
}

zv::Routine FadeButton::UnFade() {
  faded = false;
  UpdateFade();
  co_await zv::Seconds(BUTTON_ACTIVE_TIME);
  faded = true;
  UpdateFade();
}

void FadeButton::FadeButtonPressed() {
  if (!doFade) {
    DoButtonAction();
  } else if (toggleActive && isActive) {
    // Switching a toggle off needs no confirming press, and the button fades again at once.
    StopFadeRoutine();
    faded = true;
    DoButtonAction();
  } else if (faded) {
    StopFadeRoutine();
    coFading_ = StartRoutine(UnFade());
  } else {
    StopFadeRoutine();
    DoButtonAction();
    // A toggle just switched on stays opaque while it is active; a plain button fades straight
    // after acting.
    faded = !toggleActive;
  }
  UpdateFade();
}

void FadeButton::DoButtonAction() {
  if (toggleActive) {
    if (isActive) {
      // Flipped before the callback, so code called from it already sees the new state.
      isActive = false;
      if (activeAction) activeAction();
    } else {
      isActive = true;
      if (buttonAction) buttonAction();
    }
    UpdateButtonSprite();
  } else if (buttonAction) {
    buttonAction();
  }
}

}  // namespace Activities::Core
