/*
 * Builds and drives small widgets: a row of page markers, a token counter, a colour toggle and a
 * countdown. CreateProgressPages has to run before pages are selected or marked, because both
 * index the list it fills. The toggle listens to its control only while enabled, and the countdown
 * stands still until StartCountdown arms it.
 */
#include "runtime/shell/progress_pages.h"

#include <cmath>

#include "engine/tween/tween_manager.h"
#include "engine/ui/ui_tweens.h"
#include "runtime/activities_manager.h"
#include "runtime/shell/domain_manager.h"
#include "runtime/util/helpers.h"

namespace Activities::Core {

zv::Object* InstantiateUnder(const TemplatePtr& t, zv::Transform* parent, const char* what) {
  if (!t) {
    zv::Log::Error(std::string(what) + ": no template set");
    return nullptr;
  }
  zv::InstantiateOptions opt;
  opt.parent = parent;
  zv::DocumentResult r = zv::Instantiate(zv::Engine::Get(), *t, opt);
  if (!r || !r.root()) {
    zv::Log::Error(std::string(what) + ": " + r.error);
    return nullptr;
  }
  // Set after instantiation, so a root offset stored in the template does not carry over.
  r.root()->transform().SetLocalPosition({0, 0, 0});
  return r.root();
}

void SetRectWidth(zv::ui::RectTransform* rt, float width) {
  if (rt) rt->SetSizeWithCurrentAnchors(0, width);
}

// ---- ProgressPage

void ProgressPage::Awake() {
  // An image set in the scene wins over the one found on this object.
  if (!pageImage) pageImage = zv::Ref<zv::ui::Image>(GetComponent<zv::ui::Image>());
  SetSelected(false);
}

void ProgressPage::SetSelected(bool on) {
  selected = on;
  auto* img = pageImage.get();
  if (!img) return;
  if (on) {
    DomainManager* dm = DomainManager::InstanceOrNull();
    img->SetColor(dm ? dm->GetDomainColor(CurrentDomain(ActivitiesManager::CurrentActivity())) : zv::Color::White());
  } else {
    // The special colour shows only while the page is deselected; a selected special page looks
    // like any other.
    img->SetColor(isSpecial ? specialDeselectedColor : deselectedColor);
  }
}

// ---- ProgressPages

void ProgressPages::ClearProgressPages() {
  if (progressPageParent) Helpers::DestroyAllChildren(progressPageParent->transform());
  // The list goes together with the objects, so no entry refers to a destroyed page.
  progressPages.clear();
}

void ProgressPages::CreateProgressPages(int n) {
  ClearProgressPages();
  numPages = n;
  // Zero or fewer pages leave the row empty and keep the divisions by n below valid.
  if (!progressPageParent || n <= 0) return;
  float w = progressPageParent->width();
  progressPageParentWidth = w;
  for (int i = 0; i < n; ++i) {
    zv::Object* o = InstantiateUnder(progressPagePrefab, &progressPageParent->transform(), "ProgressPages");
    if (!o) return;
    auto* rt = o->GetComponent<zv::ui::RectTransform>();
    if (rt) {
      // Each page gets an equal slot with padding on both sides. With w = 400 and n = 4 a slot is
      // 100 wide, so page 1 sits at x = 106 and is 88 wide.
      rt->SetAnchoredPosition({w * static_cast<float>(i) / static_cast<float>(n) + PROGRESS_PAGE_PADDING, 0});
      SetRectWidth(rt, w / static_cast<float>(n) - 2 * PROGRESS_PAGE_PADDING);
    }
    auto* page = o->GetComponent<ProgressPage>();
    if (!page) {
      zv::Log::Error("ProgressPages: the template has no ProgressPage");
      continue;
    }
    page->SetSelected(false);
    progressPages.emplace_back(page);
  }
}

void ProgressPages::SelectPage(int index) {
  for (auto& p : progressPages)
    if (p) p->SetSelected(false);
  // An index outside the list, such as -1, leaves every page deselected.
  if (index >= 0 && index < static_cast<int>(progressPages.size()))
    if (auto* p = progressPages[static_cast<size_t>(index)].get()) p->SetSelected(true);
}

void ProgressPages::MarkSpecialPage(int index) {
  if (index < 0 || index >= static_cast<int>(progressPages.size())) return;
  if (auto* p = progressPages[static_cast<size_t>(index)].get()) {
    p->SetSpecial(true);
    // SetSpecial only stores the flag; this call repaints the page with it, and also deselects the
    // page.
    p->SetSelected(false);
  }
}

// ---- TokenBalanceView

float TokenBalanceView::ExtraWidth(long long b) {
  // Negative balances land here too and add nothing.
  if (b <= 9) return 0;
  if (b <= 99) return 10;
  if (b <= 999) return 20;
  if (b <= 9999) return 30;
  if (b <= 99999) return 40;
  return 50;
}

void TokenBalanceView::SetTokenBalance(long long balance) {
  // The height serves as the base width: at height 40 a balance of 250 gives 40 + 20 = 60.
  if (auto* rt = tokenIconTransform.get()) SetRectWidth(rt, rt->height() + ExtraWidth(balance));
  if (tokenBalance) tokenBalance->SetText(std::to_string(balance));
}

// ---- ColorToggle

void ColorToggle::OnEnable() {
  if (auto* t = toggle.get()) {
    // The listener holds a reference it can test, not a bare pointer, in case the component is
    // gone when the toggle changes.
    zv::Ref<ColorToggle> self(this);
    listener_ = t->onValueChanged.AddListener([self](bool v) {
      // An unchanged value is skipped so that the colour tween does not restart.
      if (auto* c = self.get(); c && v != c->selected) c->SetState(v);
    });
    // Picks up changes made to the toggle while this component was disabled.
    SetState(t->isOn);
  }
}

void ColorToggle::OnDisable() {
  if (auto* t = toggle.get()) t->onValueChanged.RemoveListener(listener_);
  listener_ = 0;
  SetState(false);
}

void ColorToggle::SetState(bool value) {
  selected = value;
  if (auto* img = image.get()) {
    zv::TweenManager::Current().Kill(static_cast<const zv::Tracked*>(img));
    zv::tweens::GraphicColor(*img, value ? selectedColor : unselectedColor, duration).SetEase(tweenType);
  }
  // The text changes colour at once; only the image is tweened.
  if (auto* t = text.get()) t->SetColor(value ? selectedTextColor : unselectedTextColor);
}

// ---- Countdown

void Countdown::Start() {
  countdownStarted = false;
  // Shows the full time before the countdown is started.
  countdownTimer = countdownTime;
  UpdateText();
}

void Countdown::StartCountdown() {
  // Calling this during a run starts again from the full time.
  countdownStarted = true;
  countdownTimer = countdownTime;
}

void Countdown::Update() {
  if (!countdownStarted) return;
  countdownTimer -= static_cast<float>(engine().time().deltaTime);
  if (countdownTimer <= 0) {
    countdownTimer = 0;
    countdownStarted = false;
    // At zero the text object is hidden, or shown when showOnFinish is set.
    if (countdownText) countdownText->gameObject().SetActive(showOnFinish);
  }
  UpdateText();
}

std::string Countdown::GetCountdownString() const {
  // Truncates, so 2.9 reads "2" and the whole last second reads "0".
  return std::to_string(static_cast<long long>(std::trunc(countdownTimer)));
}

void Countdown::UpdateText() {
  if (countdownText) countdownText->SetText(GetCountdownString());
}

}  // namespace Activities::Core
