/*
 * Shows a set of pages one at a time, with a header above and a three-button bar below to select
 * or browse. CreatePages builds the pages under an offscreen parent and brings the first on
 * screen; NextPage and PreviousPage park them all and then bring in the one at currIndex. Download
 * calls address a page by its index and change its flags, and Update turns the current page's
 * flags into the bar's button states. `initialized` marks the time between CreatePages and
 * DestroyPages, when the bar belongs to this screen.
 */
#include "runtime/shell/page_select.h"

#include "engine/localization/localization.h"
#include "runtime/shell/bottom_bar.h"
#include "runtime/shell/popup.h"
#include "runtime/shell/top_bar.h"
#include "runtime/shell/ui_manager.h"
#include "runtime/util/helpers.h"

namespace Activities::Core {

namespace {
// A rect transform is placed by its anchored position; other objects fall back to the local
// position.
void PlaceAtOrigin(zv::Object& o) {
  if (auto* rt = o.GetComponent<zv::ui::RectTransform>()) {
    rt->SetAnchoredPosition({0, 0});
  } else {
    o.transform().SetLocalPosition({0, 0, 0});
  }
}
}  // namespace

// ---- Page

void Page::Init(const std::string& titleText, const std::string& subtitleText, const std::string& imageUrl,
                std::function<void()> action) {
  SetText(title, titleText);
  SetText(subtitle, subtitleText);
  // With an empty URL the preview keeps whatever the template shows.
  if (previewSDWeb && !imageUrl.empty()) SetLocalOrWebImage(previewSDWeb.get(), imageUrl);
  engineAction = std::move(action);
  downloading = false;
  invalid = false;
  ShowProgress(false);
  UpdateProgress(0);
}

void Page::ShowProgress(bool show) { SetActive(progressParent, show); }

void Page::UpdateProgress(float p) {
  if (progressImage) progressImage->transform().SetLocalScale({zv::Clamp01(p), 1, 1});
}

// Read back from the bar's scale, so it is the clamped value and is 0 for a page without a bar.
float Page::progress() const { return progressImage ? progressImage->transform().localScale().x : 0; }

// ---- PageSelect

Page* PageSelect::At(int i) const {
  if (i < 0 || i >= static_cast<int>(pages.size())) return nullptr;
  return pages[static_cast<size_t>(i)].get();
}
Page* PageSelect::CurrentPage() const { return At(currIndex); }

void PageSelect::CreatePages(const std::string& header, std::vector<PageData> pageDatas) {
  UIManager* ui = UIManager::InstanceOrNull();
  if (ui && ui->topBar) ui->topBar->TopBar_Header_Show(header);
  if (ui && ui->bottomBar) {
    // The bar's callbacks hold a reference that is tested on each click, as the bar may outlast
    // this object.
    zv::Ref<PageSelect> self(this);
    ui->bottomBar->BottomBar_ThreeButton_Show(
        zv::Localization::Current().Get("PageSelect/Select"), [self] { if (self) self->SelectPage(); },
        [self] { if (self) self->NextPage(); }, [self] { if (self) self->PreviousPage(); }, true, true, true);
  }
  // Pages of an earlier call would otherwise stay on show under the new ones.
  DestroyAllPages();
  currIndex = 0;
  numPages = static_cast<int>(pageDatas.size());
  // Slots are made up front and a failed page leaves its slot empty. Indices thus keep matching
  // pageDatas, which PageDownloading and the other calls by index rely on.
  pages.assign(pageDatas.size(), {});
  for (size_t i = 0; i < pageDatas.size(); ++i) {
    zv::Object* o = InstantiateUnder(pfbPage, pageSelectOffscreenParent ? &pageSelectOffscreenParent->transform() : nullptr,
                                     "PageSelect");
    Page* page = o ? o->GetComponent<Page>() : nullptr;
    if (!page) {
      zv::Log::Error("PageSelect: the page template has no Page");
      continue;
    }
    PlaceAtOrigin(*o);
    page->Init(pageDatas[i].title, pageDatas[i].subtitle, pageDatas[i].imageUrl, std::move(pageDatas[i].action));
    pages[i] = zv::Ref<Page>(page);
  }
  ShowPage(0);
  // Set last, so Update leaves the bar alone until the pages exist.
  initialized = true;
}

void PageSelect::ShowPage(int index) {
  Page* p = At(index);
  if (!p || !pageSelectParent) return;
  p->transform().SetParent(&pageSelectParent->transform(), false);
  PlaceAtOrigin(p->gameObject());
}

void PageSelect::MoveAllPagesOffscreen() {
  for (auto& r : pages) {
    Page* p = r.get();
    if (!p || !pageSelectOffscreenParent) continue;
    p->transform().SetParent(&pageSelectOffscreenParent->transform(), false);
    PlaceAtOrigin(p->gameObject());
  }
}

void PageSelect::NextPage() {
  if (numPages <= 0) return;
  // Wraps round: with three pages, 2 is followed by 0, and PreviousPage goes from 0 to 2.
  currIndex = currIndex + 1 >= numPages ? 0 : currIndex + 1;
  // Parking comes first, or the old page would stay on screen beside the new one.
  MoveAllPagesOffscreen();
  ShowPage(currIndex);
}

void PageSelect::PreviousPage() {
  if (numPages <= 0) return;
  currIndex = currIndex - 1 < 0 ? numPages - 1 : currIndex - 1;
  MoveAllPagesOffscreen();
  ShowPage(currIndex);
}

// Doesn't look at the downloading or invalid flags itself; Update disables the select button for
// such pages.
void PageSelect::SelectPage() {
  Page* p = CurrentPage();
  if (p && p->engineAction) p->engineAction();
}

void PageSelect::PageDownloading(int index) {
  if (Page* p = At(index)) {
    p->downloading = true;
    p->ShowProgress(true);
  }
}

// Ends the download state as well, so the browse buttons work again while selecting stays off.
void PageSelect::PageInvalid(int index) {
  if (Page* p = At(index)) {
    p->downloading = false;
    p->invalid = true;
    p->ShowProgress(false);
  }
}

void PageSelect::UpdateDownloadProgress(int index, float progress) {
  if (Page* p = At(index)) p->UpdateProgress(progress);
}

// Also removes whatever else sits under pageSelectParent. numPages is left alone, so callers set
// it to match the emptied list.
void PageSelect::DestroyAllPages() {
  for (auto& r : pages)
    if (Page* p = r.get()) engine().Destroy(&p->gameObject());
  if (pageSelectParent) Helpers::DestroyAllChildren(pageSelectParent->transform());
  pages.clear();
}

void PageSelect::DestroyPages() {
  // Parked pages go too: nothing else would ever remove them.
  DestroyAllPages();
  numPages = 0;
  // Stops Update and RefreshTerms from touching a bar that may next serve another screen.
  initialized = false;
  UIManager* ui = UIManager::InstanceOrNull();
  if (ui && ui->bottomBar) ui->bottomBar->HideBottomBar();
}

void PageSelect::RefreshTerms() {
  UIManager* ui = UIManager::InstanceOrNull();
  // The label is rewritten just while this screen's pages are up.
  if (initialized && ui && ui->bottomBar && ui->bottomBar->bbThreeButton_middleText)
    ui->bottomBar->bbThreeButton_middleText->SetText(zv::Localization::Current().Get("PageSelect/Select"));
}

// Runs each frame, so flag changes and page turns reach the bar without a call of their own. A
// downloading page blocks all three buttons; an invalid one blocks just selecting, so the user can
// still browse past it.
void PageSelect::Update() {
  if (!initialized) return;
  Page* p = CurrentPage();
  if (!p) return;
  UIManager* ui = UIManager::InstanceOrNull();
  if (ui && ui->bottomBar)
    ui->bottomBar->BottomBar_ThreeButton_Interactable(!p->downloading && !p->invalid, !p->downloading, !p->downloading);
}

}  // namespace Activities::Core
