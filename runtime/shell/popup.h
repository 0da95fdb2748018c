/*
 * Declares two overlays for activities and the null-tolerant widget helpers they share. The popup
 * switches whole objects on and off, while the tip stays active and changes its canvas group. Both
 * are filled anew on each show, so a caller passes all texts and the click action every time.
 */
#pragma once
// The modal popup with one button, and the tip panel that fades in over an activity.
#include <functional>
#include <string>

#include "engine/serial/document.h"
#include "engine/ui/canvas.h"
#include "engine/ui/graphic.h"
#include "engine/ui/selectable.h"
#include "runtime/activity.h"

namespace Activities::Core {

class Popup : public ActivityElement {
 public:
  // Outer frame; puButton is the layout inside it, and both must be active for the button popup to
  // be seen.
  zv::Ref<zv::Object> popup;
  zv::Ref<zv::Object> puButton;
  zv::Ref<zv::ui::Button> puButton_button;
  zv::Ref<zv::ui::Text> puButton_buttonText;
  zv::Ref<zv::ui::Text> puButton_titleText;
  zv::Ref<zv::ui::Text> puButton_descriptionText;
  zv::Ref<zv::ui::Image> puButton_headerImage;
  // Header picture when the caller passes none.
  zv::SpritePtr defaultSprite;
  ZV_FIELDS(popup, puButton, puButton_button, puButton_buttonText, puButton_titleText, puButton_descriptionText,
            puButton_headerImage, defaultSprite)

  void Popup_Empty_Show();
  void Popup_Button_Show(zv::SpritePtr headerSprite, const std::string& buttonText, std::function<void()> buttonAction,
                         const std::string& titleText, const std::string& descriptionText, bool colorHeader);
  // Turns off the inner layout only; HidePopup also turns off the frame.
  void HideAllPopupTypes();
  void HidePopup();
};

class Tip : public ActivityElement {
 public:
  // Fade length in seconds, the same for showing and hiding.
  static constexpr float TIP_TWEEN_TIME = 0.25f;
  zv::Ref<zv::Object> tipPanel;
  // Carries both the tip's visibility (alpha) and whether it takes input.
  zv::Ref<zv::ui::CanvasGroup> tipCanvaseGroup;
  zv::Ref<zv::ui::Image> stationaryImage;
  zv::Ref<zv::ui::Image> tipImage;
  zv::Ref<zv::ui::Text> tipTitle;
  zv::Ref<zv::ui::Text> tipDescription;
  zv::Ref<zv::ui::Button> continueButton;
  ZV_FIELDS(tipPanel, tipCanvaseGroup, stationaryImage, tipImage, tipTitle, tipDescription, continueButton)

  void ShowTip(zv::SpritePtr tipSprite, const std::string& tipText, const std::string& tipDescriptionText,
               std::function<void()> continueAction, zv::SpritePtr stationarySprite = nullptr);
  void HideTip();

 protected:
  void Awake() override;

 private:
  // Fades from the current alpha, so a reversal midway does not jump.
  void TweenAlpha(float to);
};

// Replaces every run-time listener of the button's click with `action` (none: no listener).
void ReplaceClick(zv::ui::Button* button, std::function<void()> action);
void SetText(const zv::Ref<zv::ui::Text>& t, const std::string& s);
void SetActive(const zv::Ref<zv::Object>& o, bool on);

}  // namespace Activities::Core
