/*
 * Drives the screen shown before an activity starts: cards, splash, download bar and buttons.
 * ShowIntro picks the cards, resets the state, rebinds the buttons and ends in ShowCard, which
 * displays the card at currCardIndex. Unless cards are forced, ShowCard also starts AutoScroll,
 * which leads through CycleCard and Cycle back to ShowCard, so the loop feeds itself until
 * EndAutoScroll clears doAutoscroll. Download calls set goals and flags, and Update eases the bar
 * towards them. Three routine handles hold the pending waits, and a handle's old routine is
 * stopped before a card routine is started again.
 */
#include "runtime/shell/intro.h"

#include <algorithm>

#include "engine/localization/localization.h"
#include "runtime/shell/popup.h"
#include "runtime/shell/top_bar.h"
#include "runtime/shell/ui_manager.h"
#include "runtime/util/helpers.h"

namespace Activities::Core {

namespace {
void Show(const zv::Ref<zv::ui::Button>& b, bool on) {
  if (b) b->gameObject().SetActive(on);
}
void ShowText(const zv::Ref<zv::ui::Text>& t, bool on) {
  if (t) t->gameObject().SetActive(on);
}
// Null when there is no UI manager or it has no top bar, so callers test the result.
TopBar* SceneTopBar() {
  UIManager* ui = UIManager::InstanceOrNull();
  return ui ? ui->topBar.get() : nullptr;
}
}  // namespace

// ---- indicators

void IntroCardIndicator::Awake() {
  if (!indicatorRectTransform) indicatorRectTransform = zv::Ref<zv::ui::RectTransform>(GetComponent<zv::ui::RectTransform>());
  if (!indicatorImage) indicatorImage = zv::Ref<zv::ui::Image>(GetComponent<zv::ui::Image>());
}

void IntroCardIndicator::SetSelected(bool selected, float selectedWidth, float deselectedWidth) {
  SetRectWidth(indicatorRectTransform.get(), selected ? selectedWidth : deselectedWidth);
  if (indicatorImage) indicatorImage->SetColor(selected ? selectedColor : deselectedColor);
}

// Adds up the widths left of k, then shifts by half the row. For n = 3 with item 1 selected the
// row is 2 * 28 + 96 = 152 wide, so the results are -76, -48 and 64. These are left edges: the
// last dot ends at 64 + 12 = 76, which mirrors the start.
float IntroCardIndicators::IndicatorX(int k, int n, int selected) {
  const float small = INDICATOR_DESELECTED_SIZE + INDICATOR_PADDING;  // 28
  const float big = INDICATOR_SELECTED_SIZE + INDICATOR_PADDING;      // 112
  float x = 0;
  for (int j = 0; j < k; ++j) x += j == selected ? big : small;
  return x - (static_cast<float>(n - 1) * small + INDICATOR_SELECTED_SIZE) / 2;
}

// Rebuilds the row from scratch, treating a negative n as 0. A failed instantiation or a template
// without the component ends the loop early and keeps the indicators made so far.
void IntroCardIndicators::CreateIndicators(int n) {
  for (auto& r : indicators)
    if (auto* i = r.get()) engine().Destroy(&i->gameObject());
  indicators.clear();
  numIndicators = std::max(0, n);
  if (numIndicators == 0 || !indicatorParent) return;
  for (int k = 0; k < numIndicators; ++k) {
    zv::Object* o = InstantiateUnder(indicatorPrefab, &indicatorParent->transform(), "IntroCardIndicators");
    if (!o) break;
    auto* ind = o->GetComponent<IntroCardIndicator>();
    if (!ind) {
      zv::Log::Error("IntroCardIndicators: the template has no IntroCardIndicator");
      engine().Destroy(o);
      break;
    }
    ind->SetSelected(false, INDICATOR_SELECTED_SIZE, INDICATOR_DESELECTED_SIZE);
    indicators.emplace_back(ind);
  }
  // The loop may have stopped early, and SelectIndicator uses this count to index the list.
  numIndicators = static_cast<int>(indicators.size());
  SelectIndicator(0);
}

void IntroCardIndicators::SelectIndicator(int i) {
  if (numIndicators <= 0) return;
  selectedIndex = i;
  for (int k = 0; k < numIndicators; ++k) {
    IntroCardIndicator* ind = indicators[static_cast<size_t>(k)].get();
    if (!ind) continue;
    ind->SetSelected(k == i, INDICATOR_SELECTED_SIZE, INDICATOR_DESELECTED_SIZE);
    // Placed again on each selection, because the wide indicator pushes those after it to the
    // right.
    if (auto* rt = ind->indicatorRectTransform.get()) rt->SetAnchoredPosition({IndicatorX(k, numIndicators, i), 0});
  }
}

// ---- intro

void Intro::Awake() {
  gameObject().SetActive(true);
  lastCardImageURL.clear();
}

// False when there is no activity or it has no parameters.
bool Intro::ForceCards() {
  Activity* a = activity();
  auto p = a ? a->activityParams() : nullptr;
  return p && p->forceCards;
}

void Intro::ShowIntro() {
  Activity* a = activity();
  auto params = a ? a->activityParams() : nullptr;
  const auto& module = CurrentAssetBundleParams::currentAssetBundleParams;

  // 1. cards
  introCards.clear();
  if (cardContainer) cardContainer->gameObject().SetActive(true);
  bool showContainer = false;
  // Debug cards take precedence over the module's, even when the debug list is empty. Module cards
  // also need the activity's parameters to allow them.
  if (useDebugIntroCards) {
    introCards = debugIntroCards;
    showContainer = !introCards.empty();
  } else if (module && !module->cards.empty() && params && params->ShowIntroCards()) {
    for (const auto& c : module->cards) introCards.push_back({c.imageUrl, c.title, c.description});
    showContainer = true;
  }
  if (!showContainer && cardContainer) cardContainer->gameObject().SetActive(false);

  // 2. reset
  downloading = false;
  currProgress = 0;
  goalProgress = 0;
  firstAutoscroll = true;
  // Must be set before ShowCard below, which reads it to decide whether to start the timer.
  doAutoscroll = true;
  if (coAutoscroll_.IsRunning()) StopRoutine(coAutoscroll_);
  if (coCycle_.IsRunning()) StopRoutine(coCycle_);
  // Comes before ShowCard too, since that call selects one of these indicators.
  if (introCardIndicators) introCardIndicators->CreateIndicators(static_cast<int>(introCards.size()));
  if (TopBar* t = SceneTopBar()) t->HideTopBar();
  SetActive(introPanel, false);
  ShowText(networkWarningSubText, false);
  Show(downloadFailedButton, false);
  Show(nextCardButton, false);
  zv::Ref<Intro> self(this);
  // Bound on each showing, because ShowInfo replaces these click handlers with null.
  if (downloadFailedButton) ReplaceClick(downloadFailedButton.get(), [self] { if (self) self->RetryDownload(); });
  if (nextCardButton) ReplaceClick(nextCardButton.get(), [self] { if (self) self->NextCardButton(); });
  if (continueButton) {
    zv::Ref<Activity> act(a);
    ReplaceClick(continueButton.get(), [act] { if (act) act->StartActivity(); });
  }
  for (auto* v : {fullThumbSDWeb.get(), portraitThumbSDWeb.get()})
    if (v) v->preserveAspect = true;
  if (module || useDebugIntroCards) {
    std::string splash = GetSplashURL();
    for (auto* v : {fullThumbSDWeb.get(), portraitThumbSDWeb.get()})
      if (v && !splash.empty()) SetLocalOrWebImage(v, splash);
  }

  // 3.
  ShowCard();

  // 4. splash
  SetActive(fullThumbParent, false);
  SetActive(portraitThumbParent, false);
  // With cards the full splash is shown; without them the portrait one takes its place.
  SetActive(HasCards() ? fullThumbParent : portraitThumbParent, true);

  // 5.
  if (TopBar* t = SceneTopBar()) {
    t->TopBar_Empty_Show();
    t->TopBar_CloseFading_Add(false);
  }

  // 6.
  SetActive(introPanel, true);
  if (UIManager* ui = UIManager::InstanceOrNull()) ui->HideAllActivityPanels();
  HideIntroDownloadProgress();
}

// An index past the end, which includes any index into an empty list, gives the localized "no
// cards" texts and starts no timer. Forced cards don't scroll by themselves; the next button stays
// up until the last card has been reached.
void Intro::ShowCard() {
  const int n = static_cast<int>(introCards.size());
  if (currCardIndex >= n) {
    SetCardImage("");
    SetCardTitle(zv::Localization::Current().Get("Intro/NoCardsHeader"));
    SetCardDescription(zv::Localization::Current().Get("Intro/NoCardsDescription"));
    return;
  }
  const IntroCard& c = introCards[static_cast<size_t>(std::max(0, currCardIndex))];
  SetCardImage(c.cardImageURL);
  SetCardTitle(c.cardTitle);
  SetCardDescription(c.cardDescription);
  if (introCardIndicators) introCardIndicators->SelectIndicator(currCardIndex);
  if (ForceCards()) {
    Show(nextCardButton, !sawAllCards);
  } else if (doAutoscroll) {
    // Restarts the wait, so a card chosen by hand also gets its full 6 seconds.
    if (coAutoscroll_.IsRunning()) StopRoutine(coAutoscroll_);
    coAutoscroll_ = StartRoutine(AutoScroll());
  }
}

zv::Routine Intro::AutoScroll() {
  firstAutoscroll = false;
  co_await zv::Seconds(NORMAL_AUTO_SCROLL_WAIT);
  CycleCard();
}

void Intro::CycleCard() {
  if (!HasCards()) return;
  if (coCycle_.IsRunning()) StopRoutine(coCycle_);
  coCycle_ = StartRoutine(Cycle());
}

// The 0.1 s wait lets a swipe claim the gesture: NextCard and PreviousCard set didSwipe, and then
// this routine doesn't advance a second time. Otherwise the index wraps, so three cards go 0, 1,
// 2, 0.
zv::Routine Intro::Cycle() {
  didSwipe = false;
  co_await zv::Seconds(0.1);
  const int n = static_cast<int>(introCards.size());
  if (n == 0) co_return;
  if (!didSwipe) {
    currCardIndex = (currCardIndex + 1) % n;
    ShowCard();
  }
  if (currCardIndex >= n - 1) {
    // ShowCard ran while sawAllCards could still be false and may have put the next button up, so
    // it is hidden again here.
    sawAllCards = true;
    Show(nextCardButton, false);
  }
  didSwipe = false;
}

// Unlike Cycle this stops at the end: with three cards, index 2 becomes 3, marks the cards as seen
// and is cut back to 2. sawAllCards is set before ShowCard, which reads it for the next button.
void Intro::NextCard() {
  if (!HasCards()) return;
  const int n = static_cast<int>(introCards.size());
  ++currCardIndex;
  if (currCardIndex >= n - 1) {
    sawAllCards = true;
    Show(nextCardButton, false);
  }
  currCardIndex = std::min(currCardIndex, n - 1);
  didSwipe = true;
  ShowCard();
}

void Intro::PreviousCard() {
  if (!HasCards()) return;
  didSwipe = true;
  currCardIndex = std::max(0, currCardIndex - 1);
  ShowCard();
}

// Clearing doAutoscroll matters as much as stopping the timer, since the next ShowCard would start
// a new one. ShowIntro turns it on again.
void Intro::EndAutoScroll() {
  if (coAutoscroll_.IsRunning()) StopRoutine(coAutoscroll_);
  coAutoscroll_ = {};
  doAutoscroll = false;
}

void Intro::StopAutoScroll() { EndAutoScroll(); }
void Intro::PressedCard() {
  EndAutoScroll();
  CycleCard();
}
void Intro::SwipeLeft() {
  zv::Log::Info("SwipeLeft");
  EndAutoScroll();
  NextCard();
}
void Intro::SwipeRight() {
  zv::Log::Info("SwipeRight");
  EndAutoScroll();
  PreviousCard();
}

// An unchanged URL returns at once, so showing the same card again doesn't blank and reload its
// picture.
void Intro::SetCardImage(const std::string& url) {
  if (url == lastCardImageURL) return;
  if (cardImage) cardImage->SetSprite(nullptr);
  lastCardImageURL = url;
  WebImageView* view = cardSDWeb.get();
  if (!view) return;
  if (url.empty()) {
    view->Cancel();
    view->gameObject().SetActive(false);
    return;
  }
  view->gameObject().SetActive(true);
  view->preserveAspect = true;
  view->showLoadingIndicator = true;
  SetLocalOrWebImage(view, url);
}

void Intro::SetCardTitle(const std::string& t) { SetText(cardTitle, t); }
void Intro::SetCardDescription(const std::string& t) { SetText(cardDescription, t); }

std::string Intro::GetSplashURL() const {
  if (useDebugIntroCards) return debugSplashURL;
  const auto& m = CurrentAssetBundleParams::currentAssetBundleParams;
  return m ? m->splashUrl : "";
}

// Cards bring their own texts, so just the "no cards" placeholders are looked up again.
void Intro::RefreshTerms() {
  if (currCardIndex >= static_cast<int>(introCards.size())) {
    SetCardTitle(zv::Localization::Current().Get("Intro/NoCardsHeader"));
    SetCardDescription(zv::Localization::Current().Get("Intro/NoCardsDescription"));
  }
}

// ---- download display

void Intro::Update() {
  float dt = static_cast<float>(engine().time().deltaTime);
  // Closes a share of the gap each frame: at 60 frames per second about a sixth, so a goal of 0.6
  // from 0 gives 0.1 first. The cap at 1 keeps a frame longer than 0.1 s from overshooting.
  currProgress += (goalProgress - currProgress) * std::min(1.0f, dt * DOWNLOAD_BAR_LERP_SPEED);
  if (downloadProgressImage) downloadProgressImage->transform().SetLocalScale({currProgress, 1, 1});
}

zv::Routine Intro::NetworkWarning() {
  ShowText(networkWarningSubText, false);
  co_await zv::Seconds(NETWORK_WARNING_TIME);
  ShowText(networkWarningSubText, true);
}

void Intro::UpdateIntroDownloadProgress(float progress) {
  SetActive(downloadProgress, true);
  goalProgress = progress;
  // Progress arrives repeatedly; the flag keeps later calls from restarting the 15 second wait.
  if (!networkWarningSet_) {
    networkWarningSet_ = true;
    coNetworkWarning_ = StartRoutine(NetworkWarning());
  }
}

// Resetting the flag lets the next progress call start a fresh wait. Text already on show is left
// alone, so callers hide it themselves where needed.
void Intro::StopNetworkWarningSubText() {
  if (coNetworkWarning_.IsRunning()) StopRoutine(coNetworkWarning_);
  coNetworkWarning_ = {};
  networkWarningSet_ = false;
}

void Intro::ShowDownloadingSubText(bool d) {
  // After a failure the flag stays as it is until RetryDownload clears downloadFailed.
  if (!downloadFailed) downloading = d;
}

// Passing true also ends the download display's pending warning; passing false hides the button
// rather than greying it out.
void Intro::IntroButtonInteractable(bool interactable) {
  if (interactable) {
    ShowText(networkWarningSubText, false);
    StopNetworkWarningSubText();
    downloading = false;
  }
  if (continueButton) {
    continueButton->gameObject().SetActive(interactable);
    continueButton->SetInteractable(interactable);
  }
}

void Intro::HideIntroDownloadProgress() {
  SetActive(downloadProgress, false);
  ShowText(networkWarningSubText, false);
}

void Intro::DownloadFailed() {
  downloadFailed = true;
  Show(downloadFailedButton, true);
  ShowText(networkWarningSubText, false);
  StopNetworkWarningSubText();
}

void Intro::RetryDownload() {
  // Cleared before the activity is called, so download state it reports during the call is not
  // ignored.
  downloadFailed = false;
  if (Activity* a = activity()) a->RetryDownload();
  Show(downloadFailedButton, false);
}

void Intro::HideIntro() {
  if (TopBar* t = SceneTopBar()) t->HideTopBar();
  SetActive(introPanel, false);
  for (auto* img : {cardImage.get(), fullThumbImage.get(), portraitThumbImage.get()})
    if (img) img->SetSprite(nullptr);
  // The sprites are gone, so the remembered URL has to go too, or SetCardImage would skip loading
  // the same card next time.
  lastCardImageURL.clear();
  EndAutoScroll();
  StopNetworkWarningSubText();
}

// ---- info view

void Intro::ShowInfo() {
  EndAutoScroll();
  SetActive(fullThumbParent, false);
  SetActive(introPanel, true);
  for (auto* b : {&nextCardButton, &continueButton, &downloadFailedButton}) {
    Show(*b, false);
    ReplaceClick(b->get(), nullptr);
  }
  if (cardContainer) cardContainer->SetAnchoredPosition({0, 0});
  if (Activity* a = activity()) a->Pause();
}

void Intro::HideInfo() {
  SetActive(introPanel, false);
  if (Activity* a = activity()) a->Resume();
  StopNetworkWarningSubText();
}

}  // namespace Activities::Core
