/*
 * Binds text names to the shell's component types in the global component registry, so that a type
 * can be found from its name alone. Register hands back an object on which Bindable and Event
 * calls are chained, and these publish single members of that type under names of their own. The
 * debug console options are added last, through ShellDebugOptions.
 */
#include "runtime/shell/shell_registration.h"

#include "engine/serial/component_registry.h"
#include "runtime/shell/bottom_bar.h"
#include "runtime/shell/domain_manager.h"
#include "runtime/shell/drag_snapper.h"
#include "runtime/shell/fade_button.h"
#include "runtime/shell/icon_manager.h"
#include "runtime/shell/intro.h"
#include "runtime/shell/page_select.h"
#include "runtime/shell/popup.h"
#include "runtime/shell/progress_pages.h"
#include "runtime/shell/scene_behaviours.h"
#include "runtime/shell/shell_debug_options.h"
#include "runtime/shell/shell_installer.h"
#include "runtime/shell/sound_manager.h"
#include "runtime/shell/top_bar.h"
#include "runtime/shell/ui_manager.h"
#include "runtime/shell/web_image_view.h"

namespace Activities::Core {

void RegisterShellComponents() {
  // Taken by reference, so the entries go into the shared registry and not into a local copy.
  auto& r = zv::ComponentRegistry::Global();
  // Nothing is published by name here: the installer gets its input from the two fields it lists
  // in ZV_FIELDS and does its work in Awake.
  r.Register<ShellInstaller>("ShellInstaller");
  // The strings are separate from the C++ names. Renaming a method needs only the pointer changed,
  // but changing a string breaks whatever still asks for the old one. The list mixes methods
  // without arguments, such as StopSong, with methods that take one, such as FadeOutSong(float)
  // and SongLowPass(bool).
  r.Register<SoundManager>("SoundManager")
      .Bindable("StopAllSound", &SoundManager::StopAllSound)
      .Bindable("StopSong", &SoundManager::StopSong)
      .Bindable("StopVo", &SoundManager::StopVo)
      .Bindable("StopSfx", &SoundManager::StopSfx)
      .Bindable("StopInstruments", &SoundManager::StopInstruments)
      .Bindable("SetAllVolumes", &SoundManager::SetAllVolumes)
      .Bindable("SongLowPass", &SoundManager::SongLowPass)
      .Bindable("FadeOutSong", &SoundManager::FadeOutSong)
      .Bindable("FadeInSong", &SoundManager::FadeInSong);
  // SetVolumes has no callable entry either: its three levels are fields, and it hands them over
  // once, in Awake.
  r.Register<SetVolumes>("SetVolumes");
  r.Register<UIManager>("UIManager")
      .Bindable("ShowAllUI", &UIManager::ShowAllUI)
      .Bindable("HideAllUI", &UIManager::HideAllUI)
      .Bindable("ShowActivityPanel", &UIManager::ShowActivityPanel)
      .Bindable("ShowActivityPanelAdd", &UIManager::ShowActivityPanelAdd)
      .Bindable("HideActivityPanel", &UIManager::HideActivityPanel)
      .Bindable("HideAllActivityPanels", &UIManager::HideAllActivityPanels)
      .Bindable("HidePageSelect", &UIManager::HidePageSelect);
  r.Register<DomainManager>("DomainManager");
  r.Register<IconManager>("IconManager");
  r.Register<WebImageView>("WebImageView");
  r.Register<IntroCardIndicator>("IntroCardIndicator");
  r.Register<IntroCardIndicators>("IntroCardIndicators");
  r.Register<Intro>("Intro")
      .Bindable("PressedCard", &Intro::PressedCard)
      .Bindable("SwipeLeft", &Intro::SwipeLeft)
      .Bindable("SwipeRight", &Intro::SwipeRight)
      .Bindable("ShowInfo", &Intro::ShowInfo)
      .Bindable("HideInfo", &Intro::HideInfo)
      .Bindable("StopAutoScroll", &Intro::StopAutoScroll)
      .Bindable("StopNetworkWarningSubText", &Intro::StopNetworkWarningSubText)
      .Bindable("NextCardButton", &Intro::NextCardButton)
      .Bindable("RetryDownload", &Intro::RetryDownload);
  r.Register<Page>("Page");
  r.Register<PageSelect>("PageSelect")
      .Bindable("NextPage", &PageSelect::NextPage)
      .Bindable("PreviousPage", &PageSelect::PreviousPage)
      .Bindable("SelectPage", &PageSelect::SelectPage);
  // Bindable is chained on the result of Register<TopBar>, so the method belongs to that type
  // only. A call moved to another chain would no longer match its class.
  r.Register<TopBar>("TopBar").Bindable("HideTopBar", &TopBar::HideTopBar);
  r.Register<BottomBar>("BottomBar")
      .Bindable("HideBottomBar", &BottomBar::HideBottomBar)
      .Bindable("HideBottomBarTall", &BottomBar::HideBottomBarTall);
  r.Register<FadeButton>("FadeButton").Bindable("FadeButtonPressed", &FadeButton::FadeButtonPressed);
  r.Register<Popup>("Popup").Bindable("HidePopup", &Popup::HidePopup);
  r.Register<Tip>("Tip").Bindable("HideTip", &Tip::HideTip);
  r.Register<ProgressPage>("ProgressPage");
  // SelectPage is also a bindable of PageSelect above. The two do not clash, because a method name
  // is attached to the type being registered and has to be unique only there.
  r.Register<ProgressPages>("ProgressPages")
      .Bindable("CreateProgressPages", &ProgressPages::CreateProgressPages)
      .Bindable("SelectPage", &ProgressPages::SelectPage);
  r.Register<TokenBalanceView>("TokenBalanceView");
  r.Register<ColorToggle>("ColorToggle").Bindable("SetState", &ColorToggle::SetState);
  r.Register<Countdown>("Countdown").Bindable("StartCountdown", &Countdown::StartCountdown);
  r.Register<DragSnapper>("DragSnapper")
      .Bindable("OnBeginDrag", &DragSnapper::OnBeginDrag)
      .Bindable("OnEndDrag", &DragSnapper::OnEndDrag);
  r.Register<DragRigidBody2D>("DragRigidBody2D");
  r.Register<DragSensitivity>("DragSensitivity");
  r.Register<BlockDragEvents>("BlockDragEvents");
  // The one entry that publishes an event. It is registered with Event and not Bindable because it
  // is something to listen to, not something to call.
  r.Register<ShakeInput>("ShakeInput").Event("shakeEvent", &ShakeInput::shakeEvent);
  r.Register<ParallaxUI>("ParallaxUI");
  r.Register<RotationController>("RotationController");
  r.Register<UpdateWorldEulerAngles>("UpdateWorldEulerAngles");
  r.Register<MatchParentImageAlpha>("MatchParentImageAlpha");
  r.Register<SetCanvasRenderCameraToMain>("SetCanvasRenderCameraToMain");
  r.Register<DisableOnAwake>("DisableOnAwake");
  // The only name here that differs from its class name: it carries a dotted prefix. A lookup has
  // to use the whole string, as plain NonDrawingGraphic is not registered by this function.
  r.Register<NonDrawingGraphic>("Activities.UI.NonDrawingGraphic");
  r.Register<ExitApp>("ExitApp");
  r.Register<ReloadSceneOnKeyDown>("ReloadSceneOnKeyDown");
  // Runs on every call of this function. The name check in AddOnce is what keeps a second call
  // from listing the options twice.
  ShellDebugOptions::Add();
}

}  // namespace Activities::Core
