/*
 * Shows and hides named activity panels and the shared shell screens. Panel calls look a name up
 * in the activityPanels list and switch the object found there. ShowPageSelect either fills the
 * page select or, for an empty list, mutes the sound and offers a popup whose button exits the
 * activity, and HidePageSelect clears all of that together with both bars. Screen references are
 * tested before use, so a scene may lack some of them.
 */
#include "runtime/shell/ui_manager.h"

#include "engine/localization/localization.h"
#include "runtime/activities_manager.h"
#include "runtime/shell/bottom_bar.h"
#include "runtime/shell/intro.h"
#include "runtime/shell/page_select.h"
#include "runtime/shell/popup.h"
#include "runtime/shell/sound_manager.h"
#include "runtime/shell/top_bar.h"

namespace Activities::Core {

// Returns the first match, compared exactly, or null. The pointer leads into the vector and may
// dangle once AddActivityPanel grows it, so callers use it at once and don't keep it.
const ActivityPanel* UIManager::FindPanel(const std::string& name) const {
  for (auto& p : activityPanels)
    if (p.panelName == name) return &p;
  return nullptr;
}

void UIManager::AddActivityPanel(const std::string& panelName, zv::Object* panel) {
  activityPanels.push_back({panelName, zv::Ref<zv::Object>(panel)});
}

void UIManager::ShowActivityPanel(const std::string& panelName) {
  // Runs before the lookup, so an unknown name leaves no panel showing.
  HideAllActivityPanels();
  if (const ActivityPanel* p = FindPanel(panelName)) p->ShowActivityPanel();
}

void UIManager::ShowActivityPanelAdd(const std::string& panelName) {
  if (const ActivityPanel* p = FindPanel(panelName)) p->ShowActivityPanel();
}

void UIManager::HideActivityPanel(const std::string& panelName) {
  if (const ActivityPanel* p = FindPanel(panelName)) p->HideActivityPanel();
}

void UIManager::HideAllActivityPanels() {
  for (auto& p : activityPanels) p.HideActivityPanel();
}

void UIManager::ShowAllUI() {
  if (allCanvas) allCanvas->gameObject().SetActive(true);
}
void UIManager::HideAllUI() {
  if (allCanvas) allCanvas->gameObject().SetActive(false);
}
bool UIManager::IsActive() const { return allCanvas && allCanvas->gameObject().activeSelf(); }

Intro* UIManager::GetIntro() const { return intro.get(); }
Tip* UIManager::GetTip() const { return tip.get(); }
PageSelect* UIManager::GetPageSelect() const { return pageSelect.get(); }

void UIManager::SetButtonIcon(zv::ui::Button* button, Icon icon) {
  if (auto* im = IconManager::Instance()) im->SetButtonIcon(button, icon);
}

void UIManager::ShowPageSelect(const std::string& header, std::vector<PageData> pageDatas) {
  if (!pageDatas.empty()) {
    if (PageSelect* ps = pageSelect.get()) {
      // The screen is made active before its pages are built. If the scene has no page select, a
      // list with pages ends here without a popup.
      ps->gameObject().SetActive(true);
      ps->CreatePages(header, std::move(pageDatas));
    }
    return;
  }
  if (auto* s = SoundManager::InstanceOrNull()) s->DisableSound();
  if (Popup* p = popup.get()) {
    // This sprite hides the string parameter of the same name, so the caller's header text plays
    // no part in the popup.
    zv::SpritePtr header = pageSelect ? pageSelect->missingPageSprite : nullptr;
    auto& loc = zv::Localization::Current();
    p->Popup_Button_Show(header, "Continue", [] {
      if (auto* m = ActivitiesManager::Instance()) m->ExitActivity();
    }, loc.Get("PageSelect/FailHeader"), loc.Get("PageSelect/FailBody"), false);
  }
}

void UIManager::HidePageSelect() {
  if (topBar) topBar->HideTopBar();
  if (bottomBar) {
    bottomBar->HideBottomBar();
    bottomBar->HideBottomBarTall();
  }
  if (popup) popup->HidePopup();
  if (PageSelect* ps = pageSelect.get()) {
    // The pages are destroyed as well as hidden, so the next ShowPageSelect builds its own.
    ps->DestroyPages();
    ps->gameObject().SetActive(false);
  }
}

}  // namespace Activities::Core
