#pragma once
// A child-proof button: with fading on, the first press only makes it opaque for two seconds,
// and a press while it is opaque acts. In toggle mode it alternates two actions.
#include <functional>

#include "engine/serial/document.h"
#include "engine/ui/selectable.h"
#include "runtime/activity.h"

namespace Activities::Core {

class FadeButton : public zv::Component {
 public:
  static constexpr float BUTTON_FADED_ALPHA = 0.25f;
  static constexpr float BUTTON_ACTIVE_ALPHA = 1.0f;
  static constexpr float BUTTON_ACTIVE_TIME = 2.0f;

  zv::Ref<zv::ui::Button> button;
  ZV_FIELDS(button)

  std::function<void()> buttonAction;
  std::function<void()> activeAction;
  bool faded = false;
  bool doFade = false;
  bool toggleActive = false;
  bool isActive = false;
  ActivityDomain domain = ActivityDomain::Social;

  void InitFadeButton(ActivityDomain d, std::function<void()> action, bool fade, bool toggle,
                      std::function<void()> active = {});
  void FadeButtonPressed();
  void StopFadeRoutine();
  void UpdateFade();
  void UpdateButtonSprite();
  bool fadeRunning() const { return coFading_.IsRunning(); }

 protected:
  void Awake() override;

 private:
  void DoButtonAction();
  zv::Routine UnFade();
  zv::RoutineHandle coFading_;
};

}  // namespace Activities::Core
