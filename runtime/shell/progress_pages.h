#pragma once
// Small shell widgets: the page dots of a step-by-step activity, the token counter, a toggle
// that tweens its colours and a text countdown.
#include <string>
#include <vector>

#include "engine/serial/document.h"
#include "engine/tween/ease.h"
#include "engine/ui/graphic.h"
#include "engine/ui/rect_transform.h"
#include "engine/ui/selectable.h"
#include "runtime/activity.h"

namespace Activities::Core {

using TemplatePtr = zv::AssetHandle<zv::DocumentTemplate>;
// Instantiates a template under `parent` at local (0, 0, 0); the root, or none (logged).
zv::Object* InstantiateUnder(const TemplatePtr& t, zv::Transform* parent, const char* what);
// Width of a layout rectangle along x, keeping its anchors.
void SetRectWidth(zv::ui::RectTransform* rt, float width);

class ProgressPage : public ActivityElement {
 public:
  zv::Color deselectedColor = zv::Color{0.8f, 0.8f, 0.8f, 1};
  zv::Color specialDeselectedColor = zv::Color{0.6f, 0.6f, 0.6f, 1};
  zv::Ref<zv::ui::Image> pageImage;
  ZV_FIELDS(deselectedColor, specialDeselectedColor, pageImage)
  bool selected = false;
  bool isSpecial = false;

  void SetSelected(bool on);
  void SetSpecial(bool special) { isSpecial = special; }

 protected:
  void Awake() override;
};

class ProgressPages : public ActivityElement {
 public:
  static constexpr float PROGRESS_PAGE_PADDING = 6.0f;
  zv::Ref<zv::ui::RectTransform> progressPageParent;
  TemplatePtr progressPagePrefab;
  ZV_FIELDS(progressPageParent, progressPagePrefab)
  int numPages = 0;
  float progressPageParentWidth = 0;
  std::vector<zv::Ref<ProgressPage>> progressPages;

  void CreateProgressPages(int n);
  void ClearProgressPages();
  void SelectPage(int index);
  void MarkSpecialPage(int index);
};

class TokenBalanceView : public zv::Component {
 public:
  zv::Ref<zv::ui::RectTransform> tokenIconTransform;
  zv::Ref<zv::ui::Text> tokenBalance;
  ZV_FIELDS(tokenIconTransform, tokenBalance)

  void SetTokenBalance(long long balance);
  // Extra width of the icon rectangle for a balance (0 up to 9, then 10 per digit, at most 50).
  static float ExtraWidth(long long balance);
};

class ColorToggle : public zv::Component {
 public:
  zv::Ref<zv::ui::Toggle> toggle;
  zv::Ref<zv::ui::Image> image;
  zv::Ref<zv::ui::Text> text;
  zv::Color selectedColor = zv::Color::White();
  zv::Color unselectedColor = zv::Color{0.5f, 0.5f, 0.5f, 1};
  zv::Color selectedTextColor = zv::Color::White();
  zv::Color unselectedTextColor = zv::Color{0.5f, 0.5f, 0.5f, 1};
  zv::Ease tweenType = zv::Ease::OutQuad;
  float duration = 0.5f;
  ZV_FIELDS(toggle, image, text, selectedColor, unselectedColor, selectedTextColor, unselectedTextColor, tweenType,
            duration)
  bool selected = false;

  void SetState(bool value);

 protected:
  void OnEnable() override;
  void OnDisable() override;

 private:
  zv::ListenerId listener_ = 0;
};

class Countdown : public zv::Component {
 public:
  zv::Ref<zv::ui::Text> countdownText;
  float countdownTime = 3;
  bool showOnFinish = false;
  ZV_FIELDS(countdownText, countdownTime, showOnFinish)
  float countdownTimer = 0;
  bool countdownStarted = false;

  void StartCountdown();
  std::string GetCountdownString() const;

 protected:
  void Start() override;
  void Update() override;

 private:
  void UpdateText();
};

}  // namespace Activities::Core
