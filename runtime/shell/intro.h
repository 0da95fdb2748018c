/*
 * Declares the intro's card data, its row of indicators and the screen that owns both. Intro is
 * driven from two sides: the shell calls the IntroInterface methods for showing, hiding and
 * download state, while scene input calls the press, swipe and info methods. Both sides meet in
 * shared fields, above all currCardIndex for the card and goalProgress for the bar. The public
 * references are wired in the scene and many are tested before use, so a layout may leave parts
 * out.
 */
#pragma once
// The intro screen: the module's splash and intro cards (cycling by themselves every 6 s until
// the child takes over), the download bar with its slow-network warning, retry and the info view.
#include <string>
#include <vector>

#include "engine/serial/document.h"
#include "engine/ui/graphic.h"
#include "engine/ui/rect_transform.h"
#include "engine/ui/selectable.h"
#include "runtime/activity.h"
#include "runtime/shell/progress_pages.h"
#include "runtime/shell/shell_interfaces.h"
#include "runtime/shell/web_image_view.h"

namespace Activities::Core {

// One card's content, filled from the module's card list or authored directly as a debug card.
struct IntroCard {
  std::string cardImageURL, cardTitle, cardDescription;
  ZV_FIELDS(cardImageURL, cardTitle, cardDescription)
};

// One dot in the row. It sets its own width and colour; its position comes from
// IntroCardIndicators, which knows the neighbours.
class IntroCardIndicator : public zv::Component {
 public:
  // Left unset, this and indicatorImage are taken from the component's own object in Awake.
  zv::Ref<zv::ui::RectTransform> indicatorRectTransform;
  zv::Color selectedColor = zv::Color::White();
  zv::Color deselectedColor = zv::Color{1, 1, 1, 0.5f};
  zv::Ref<zv::ui::Image> indicatorImage;
  ZV_FIELDS(indicatorRectTransform, selectedColor, deselectedColor, indicatorImage)

  void SetSelected(bool selected, float selectedWidth, float deselectedWidth);

 protected:
  void Awake() override;
};

// Owns the dots it creates: CreateIndicators destroys the old ones before making a new row, then
// selects the first.
class IntroCardIndicators : public zv::Component {
 public:
  static constexpr float INDICATOR_DESELECTED_SIZE = 12.0f;
  static constexpr float INDICATOR_SELECTED_SIZE = 96.0f;
  // Gap between neighbours. It is added to each width, so a plain dot takes up 12 + 16 = 28 and
  // the selected one 96 + 16 = 112.
  static constexpr float INDICATOR_PADDING = 16.0f;
  zv::Ref<zv::ui::RectTransform> indicatorParent;
  TemplatePtr indicatorPrefab;
  ZV_FIELDS(indicatorParent, indicatorPrefab)
  int numIndicators = 0;
  std::vector<zv::Ref<IntroCardIndicator>> indicators;
  int selectedIndex = 0;

  void CreateIndicators(int n);
  void SelectIndicator(int i);
  // Anchored x of indicator k of n with `selected` selected: the row is centred on 0.
  static float IndicatorX(int k, int n, int selected);
};

class Intro : public ActivityElement, public IntroInterface {
 public:
  // Share of the remaining gap closed per second, multiplied by the frame time and capped at the
  // whole gap.
  static constexpr float DOWNLOAD_BAR_LERP_SPEED = 10.0f;
  static constexpr float INITIAL_AUTO_SCROLL_WAIT = 6.0f;
  static constexpr float NORMAL_AUTO_SCROLL_WAIT = 6.0f;
  // Seconds from the first progress report until the slow-network text appears.
  static constexpr float NETWORK_WARNING_TIME = 15.0f;

  zv::Ref<zv::Object> introPanel;
  zv::Ref<zv::ui::RectTransform> cardContainer;
  zv::Ref<WebImageView> cardSDWeb;
  zv::Ref<zv::ui::Image> cardImage;
  zv::Ref<zv::ui::Text> cardTitle, cardDescription;
  zv::Ref<IntroCardIndicators> introCardIndicators;
  zv::Ref<zv::Object> downloadProgress;
  zv::Ref<zv::ui::Image> downloadProgressImage;
  zv::Ref<zv::ui::Button> continueButton, downloadFailedButton, nextCardButton;
  zv::Ref<zv::ui::Text> networkWarningSubText;
  zv::Ref<zv::Object> fullThumbParent;
  zv::Ref<WebImageView> fullThumbSDWeb;
  zv::Ref<zv::ui::Image> fullThumbImage;
  zv::Ref<zv::Object> portraitThumbParent;
  zv::Ref<WebImageView> portraitThumbSDWeb;
  zv::Ref<zv::ui::Image> portraitThumbImage;
  // When set, debugIntroCards and debugSplashURL replace the module's cards and splash.
  bool useDebugIntroCards = false;
  std::string debugSplashURL;
  std::vector<IntroCard> debugIntroCards;
  ZV_FIELDS(introPanel, cardContainer, cardSDWeb, cardImage, cardTitle, cardDescription, introCardIndicators,
            downloadProgress, downloadProgressImage, continueButton, downloadFailedButton, nextCardButton,
            networkWarningSubText, fullThumbParent, fullThumbSDWeb, fullThumbImage, portraitThumbParent,
            portraitThumbSDWeb, portraitThumbImage, useDebugIntroCards, debugSplashURL, debugIntroCards)

  int currCardIndex = 0;
  // URL last given to SetCardImage, used to skip repeats. It must be cleared whenever the card
  // sprite is dropped.
  std::string lastCardImageURL;
  // Set by a manual card change so that a Cycle still waiting does not advance as well.
  bool didSwipe = false;
  // The bar shows currProgress, which Update moves towards goalProgress; download reports change
  // just the goal.
  float currProgress = 0, goalProgress = 0;
  bool downloading = false, downloadFailed = false;
  // doAutoscroll allows ShowCard to start the timer, and sawAllCards keeps the next button hidden
  // once the last card was reached.
  bool firstAutoscroll = true, doAutoscroll = true, sawAllCards = false;
  // Copied on each ShowIntro, so later changes to the module's list don't affect the cards on
  // show.
  std::vector<IntroCard> introCards;

  // IntroInterface
  void ShowIntro() override;
  void HideIntro() override;
  void IntroButtonInteractable(bool interactable) override;
  void ShowDownloadingSubText(bool downloading) override;
  void UpdateIntroDownloadProgress(float progress) override;
  void HideIntroDownloadProgress() override;
  void DownloadFailed() override;

  // Scene input
  void PressedCard();
  void SwipeLeft();
  void SwipeRight();
  void ShowInfo();
  void HideInfo();
  void StopAutoScroll();
  void StopNetworkWarningSubText();
  // Code-bound
  void NextCardButton() { NextCard(); }
  // Clears the failure state and hands the retry to the activity.
  void RetryDownload();
  void NextCard();
  void PreviousCard();
  void CycleCard();
  void ShowCard();
  bool HasCards() const { return !introCards.empty(); }
  void SetCardImage(const std::string& url);
  void SetCardTitle(const std::string& t);
  void SetCardDescription(const std::string& t);
  std::string GetSplashURL() const;
  // Re-reads the texts that come from terms (after the term tables arrive).
  void RefreshTerms();

  bool autoscrollRunning() const { return coAutoscroll_.IsRunning(); }
  bool networkWarningPending() const { return coNetworkWarning_.IsRunning(); }

 protected:
  void Awake() override;
  void Update() override;

 private:
  // Stops the timer and forbids new ones until ShowIntro; a Cycle already waiting is not stopped.
  void EndAutoScroll();
  zv::Routine AutoScroll();
  zv::Routine Cycle();
  zv::Routine NetworkWarning();
  bool ForceCards();
  // Kept so that a pending wait can be stopped before it acts on a screen that has moved on.
  zv::RoutineHandle coAutoscroll_, coCycle_, coNetworkWarning_;
  bool networkWarningSet_ = false;  // at most one warning per download
};

}  // namespace Activities::Core
