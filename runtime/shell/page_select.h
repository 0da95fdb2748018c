#pragma once
// The page select: one page per content module, shown one at a time, chosen with the bottom
// bar's three buttons before the module downloads.
#include <string>
#include <vector>

#include "engine/serial/document.h"
#include "engine/ui/graphic.h"
#include "runtime/activity.h"
#include "runtime/shell/progress_pages.h"
#include "runtime/shell/shell_interfaces.h"
#include "runtime/shell/web_image_view.h"

namespace Activities::Core {

class Page : public ActivityElement {
 public:
  zv::Ref<zv::ui::Text> title, subtitle;
  zv::Ref<zv::ui::Image> previewImage;
  zv::Ref<WebImageView> previewSDWeb;  // optional: loads the page's picture address
  zv::Ref<zv::Object> progressParent;
  zv::Ref<zv::ui::Image> progressImage;
  ZV_FIELDS(title, subtitle, previewImage, previewSDWeb, progressParent, progressImage)

  bool downloading = false;
  bool invalid = false;
  std::function<void()> engineAction;

  void Init(const std::string& titleText, const std::string& subtitleText, const std::string& imageUrl,
            std::function<void()> action);
  void ShowProgress(bool show);
  void UpdateProgress(float progress);
  float progress() const;
};

class PageSelect : public ActivityElement, public PageSelectInterface {
 public:
  zv::Ref<zv::Object> pageSelectParent;
  zv::Ref<zv::Object> pageSelectOffscreenParent;
  TemplatePtr pfbPage;
  zv::SpritePtr missingPageSprite;
  ZV_FIELDS(pageSelectParent, pageSelectOffscreenParent, pfbPage, missingPageSprite)

  std::vector<zv::Ref<Page>> pages;
  int currIndex = 0;
  int numPages = 0;
  bool initialized = false;

  void CreatePages(const std::string& header, std::vector<PageData> pageDatas);
  void ShowPage(int index);
  void NextPage();
  void PreviousPage();
  void SelectPage();
  void PageDownloading(int index) override;
  void UpdateDownloadProgress(int index, float progress) override;
  void PageInvalid(int index) override;
  void MoveAllPagesOffscreen();
  void DestroyPages();
  Page* CurrentPage() const;
  // Re-reads the select button's term (after the term tables arrive).
  void RefreshTerms();

 protected:
  void Update() override;

 private:
  Page* At(int index) const;
  void DestroyAllPages();
};

}  // namespace Activities::Core
