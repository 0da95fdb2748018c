/*
 * Shows and hides a one-button popup and a tip panel, styling them for the current activity's
 * domain. Showing the popup first resets it to an empty frame and then turns the button layout on.
 * The tip works through a canvas group instead: its panel object stays active, while alpha and
 * input flags decide whether it is seen and touched. The helpers skip unset references, so a scene
 * may leave widgets out.
 */
#include "runtime/shell/popup.h"

#include "engine/tween/tween_manager.h"
#include "engine/ui/ui_tweens.h"
#include "runtime/shell/domain_manager.h"

namespace Activities::Core {

void ReplaceClick(zv::ui::Button* button, std::function<void()> action) {
  if (!button) return;
  // The same button serves one show after another, so an earlier action would fire along with the
  // new one if it stayed.
  button->onClick.RemoveAllListeners();
  if (action) button->onClick.AddListener(std::move(action));
}
void SetText(const zv::Ref<zv::ui::Text>& t, const std::string& s) {
  if (t) t->SetText(s);
}
void SetActive(const zv::Ref<zv::Object>& o, bool on) {
  if (o) o->SetActive(on);
}

// ---- Popup

void Popup::Popup_Empty_Show() {
  HideAllPopupTypes();
  SetActive(popup, true);
}

void Popup::Popup_Button_Show(zv::SpritePtr headerSprite, const std::string& buttonText,
                              std::function<void()> buttonAction, const std::string& titleText,
                              const std::string& descriptionText, bool colorHeader) {
  Popup_Empty_Show();
  SetActive(puButton, true);
  SetText(puButton_buttonText, buttonText);
  SetText(puButton_titleText, titleText);
  SetText(puButton_descriptionText, descriptionText);
  ActivityDomain d = CurrentDomain(activity());
  DomainManager* dm = DomainManager::InstanceOrNull();
  if (auto* img = puButton_headerImage.get()) {
    img->SetSprite(headerSprite ? headerSprite : defaultSprite);
    // The domain tint needs both the flag and a DomainManager; otherwise the header is drawn
    // white.
    img->SetColor(colorHeader && dm ? dm->GetDomainBgColor(d) : zv::Color::White());
  }
  if (dm) {
    dm->SetDomainColor(d, puButton_titleText.get());
    dm->SetDomainButtonSprite(d, puButton_button.get());
  }
  ReplaceClick(puButton_button.get(), std::move(buttonAction));
}

void Popup::HideAllPopupTypes() { SetActive(puButton, false); }

void Popup::HidePopup() {
  HideAllPopupTypes();
  SetActive(popup, false);
}

// ---- Tip

void Tip::Awake() {
  gameObject().SetActive(true);
  SetActive(tipPanel, true);
  if (auto* g = tipCanvaseGroup.get()) {
    // Starts transparent and deaf to input, so an unshown tip does not block the activity below
    // it.
    g->alpha = 0;
    g->interactable = false;
    g->blocksRaycasts = false;
  }
}

void Tip::TweenAlpha(float to) {
  auto* g = tipCanvaseGroup.get();
  if (!g) return;
  // A fade still running on this group would fight the new one over alpha.
  zv::TweenManager::Current().Kill(static_cast<const zv::Tracked*>(g));
  // Unscaled time lets the fade finish even while game time is stopped.
  zv::tweens::FadeCanvasGroup(*g, to, TIP_TWEEN_TIME).SetEase(zv::Ease::OutQuad).SetUnscaledTime(true);
}

void Tip::ShowTip(zv::SpritePtr tipSprite, const std::string& tipText, const std::string& tipDescriptionText,
                  std::function<void()> continueAction, zv::SpritePtr stationarySprite) {
  // Without a stationary sprite the picture already in place stays.
  if (stationarySprite && stationaryImage) stationaryImage->SetSprite(std::move(stationarySprite));
  SetActive(tipPanel, true);
  if (tipImage) tipImage->SetSprite(std::move(tipSprite));
  SetText(tipTitle, tipText);
  SetText(tipDescription, tipDescriptionText);
  if (auto* dm = DomainManager::InstanceOrNull()) dm->SetDomainButtonSprite(CurrentDomain(activity()), continueButton.get());
  ReplaceClick(continueButton.get(), std::move(continueAction));
  if (auto* g = tipCanvaseGroup.get()) {
    g->interactable = true;
    g->blocksRaycasts = true;
  }
  TweenAlpha(1);
}

void Tip::HideTip() {
  TweenAlpha(0);
  // Input goes off at once, not when the fade ends, so the vanishing tip takes no more taps.
  if (auto* g = tipCanvaseGroup.get()) {
    g->interactable = false;
    g->blocksRaycasts = false;
  }
}

}  // namespace Activities::Core
