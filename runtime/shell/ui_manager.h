/*
 * Declares the singleton through which other code reaches the shell screens, and the list of
 * panels that activities register by name. Panels are added with AddActivityPanel and then shown
 * alone, shown on top of others, or hidden by that name. The screens are held as references to
 * scene components, and one canvas switches the whole interface on or off.
 */
#pragma once
// The scene's single entry to the shell screens, and the registry of named activity panels.
#include <string>
#include <vector>

#include "engine/serial/document.h"
#include "engine/ui/canvas.h"
#include "engine/ui/selectable.h"
#include "runtime/activity.h"
#include "runtime/shell/icon_manager.h"
#include "runtime/shell/shell_interfaces.h"
#include "runtime/util/singleton.h"

namespace Activities::Core {

// Declared by name only, so users of this header don't pull in every screen. Code that calls into
// one needs that screen's own header.
class PageSelect;
class Intro;
class Tip;
class TopBar;
class BottomBar;
class Popup;

struct ActivityPanel {
  std::string panelName;
  zv::Ref<zv::Object> panel;
  // Const because it changes the scene object and not this entry. An empty reference is skipped.
  void ShowActivityPanel() const {
    if (panel) panel->SetActive(true);
  }
  void HideActivityPanel() const {
    if (panel) panel->SetActive(false);
  }
};

class UIManager : public Singleton<UIManager>, public UIManagerInterface {
 public:
  zv::Ref<zv::ui::Canvas> allCanvas;
  zv::Ref<PageSelect> pageSelect;
  zv::Ref<Intro> intro;
  zv::Ref<Tip> tip;
  zv::Ref<zv::Component> optionOverview;  // the makers' option list, when the scene has one
  zv::Ref<TopBar> topBar;
  zv::Ref<BottomBar> bottomBar;
  zv::Ref<Popup> popup;
  ZV_FIELDS(allCanvas, pageSelect, intro, tip, optionOverview, topBar, bottomBar, popup)

  zv::Ref<Activity> activity;
  // Order matters: names may repeat, and a lookup takes the earliest entry.
  std::vector<ActivityPanel> activityPanels;

  void AddActivityPanel(const std::string& panelName, zv::Object* panel);
  void ShowActivityPanel(const std::string& panelName);
  void ShowActivityPanelAdd(const std::string& panelName);
  void HideActivityPanel(const std::string& panelName);
  void HideAllActivityPanels();
  void ShowAllUI();
  void HideAllUI();
  bool IsActive() const;
  Intro* GetIntro() const;
  Tip* GetTip() const;
  PageSelect* GetPageSelect() const;
  void SetActivity(Activity* a) { activity = zv::Ref<Activity>(a); }
  void SetButtonIcon(zv::ui::Button* button, Icon icon);
  void ShowPageSelect(const std::string& header, std::vector<PageData> pageDatas) override;
  void HidePageSelect() override;

 private:
  const ActivityPanel* FindPanel(const std::string& name) const;
};

}  // namespace Activities::Core
