// The intro's card timeline, forced cards, indicators and download display, and the page
// select's wrap and button enablement.
#include <gtest/gtest.h>

#include "engine/core/time.h"
#include "runtime/shell/bottom_bar.h"
#include "runtime/shell/intro.h"
#include "runtime/shell/page_select.h"
#include "runtime/shell/tests/shell_fixture.h"
#include "runtime/shell/top_bar.h"
#include "runtime/shell/ui_manager.h"

namespace Activities::Core {
namespace {

// Drives the intro and the page select inside the installed shell, by direct calls, by taps on
// scene paths and by letting world time pass. The intro tests show three debug cards, one or none,
// then read the title, the active objects and the indicator rectangles. The page tests give the UI
// manager a list of pages and use the bottom bar's buttons, reading the shown page from the
// visible parent. Activity parameters are set before anything is shown, because forced cards
// depend on them.
class IntroTest : public testing::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    SetParams(PlaybackMode::Play);
    intro = UIManager::Instance()->intro.get();
    // A fatal failure in SetUp keeps the test body from running, so no test uses a null intro.
    ASSERT_NE(intro, nullptr);
  }
  void ThreeCards() {
    intro->useDebugIntroCards = true;
    // The first field is the picture address. Left empty, these cards bring no image loading into
    // the timing tests.
    intro->debugIntroCards = {{"", "one", "first"}, {"", "two", "second"}, {"", "three", "third"}};
  }
  std::string Title() { return intro->cardTitle->text; }
  Intro* intro = nullptr;
};

TEST_F(IntroTest, CardsChangeEverySixSecondsAndWrap) {
  ThreeCards();
  intro->ShowIntro();
  struct Mark {
    double at;
    const char* title;
    bool sawAll;
  };
  // A card stays for 6 s and the change takes another 0.1 s, so changes fall at 6.1, 12.2 and 18.3
  // s. The marks stand 0.05 s before and after each. The flag turns true when the last card
  // appears, not when the cycle wraps, and then stays true.
  const Mark marks[] = {{6.05, "one", false}, {6.15, "two", false}, {12.15, "two", false},
                        {12.25, "three", true}, {18.25, "three", true}, {18.35, "one", true}};
  double now = 0;
  for (const Mark& m : marks) {
    // Marks are counted from the showing, so only the difference to the previous mark is run: 6.05
    // s, then 0.1 s, then 6 s.
    world.Seconds(m.at - now);
    now = m.at;
    EXPECT_EQ(Title(), m.title) << "at " << m.at;
    EXPECT_EQ(intro->sawAllCards, m.sawAll) << "at " << m.at;
  }
}

TEST_F(IntroTest, ASwipeEndsAutoScrollAtOnce) {
  ThreeCards();
  intro->ShowIntro();
  world.Seconds(3);
  intro->SwipeLeft();
  EXPECT_EQ(Title(), "two");
  EXPECT_FALSE(intro->autoscrollRunning());
  // Long enough for three automatic changes at 6.1 s each, so a timer left running would have
  // moved the card.
  world.Seconds(20);
  EXPECT_EQ(Title(), "two");
  intro->SwipeRight();
  intro->SwipeRight();  // clamped at the first card
  EXPECT_EQ(Title(), "one");
}

TEST_F(IntroTest, ASwipeDuringTheCycleDelayKeepsTheSwipedCard) {
  ThreeCards();
  intro->ShowIntro();
  world.Seconds(6.02);  // the cycle's 0.1 s wait is running
  intro->SwipeLeft();
  // Brings the time to 6.22 s, past the change due at 6.1 s. If the waiting change still went
  // ahead, the title would have moved on from the swiped card.
  world.Seconds(0.2);
  EXPECT_EQ(Title(), "two");
}

TEST_F(IntroTest, ForcedCardsStepWithTheNextButtonUntilTheLast) {
  // Replaces the parameters from SetUp with ones that force the cards; this has to happen before
  // ShowIntro.
  SetParams(PlaybackMode::Play, true);
  ThreeCards();
  intro->ShowIntro();
  const char* next = "Shell/Intro/IntroPanel/NextCardButton";
  EXPECT_TRUE(Active(next));
  // Past the 6.1 s at which an unforced showing would change cards.
  world.Seconds(7);
  EXPECT_EQ(Title(), "one");  // no auto-scroll
  Tap(next);
  EXPECT_EQ(Title(), "two");
  Tap(next);
  EXPECT_EQ(Title(), "three");
  EXPECT_FALSE(Active(next));
  intro->SwipeRight();
  EXPECT_EQ(Title(), "two");
  EXPECT_FALSE(Active(next));  // never returns in this showing
}

TEST_F(IntroTest, NoCardsShowThePortraitSplashAndTheNoCardTerms) {
  intro->ShowIntro();
  EXPECT_FALSE(intro->cardContainer->gameObject().activeSelf());
  EXPECT_TRUE(intro->portraitThumbParent->activeSelf());
  EXPECT_FALSE(intro->fullThumbParent->activeSelf());
  // The expected texts are the localization terms themselves, not translated wording.
  EXPECT_EQ(Title(), "Intro/NoCardsHeader");
  EXPECT_EQ(intro->cardDescription->text, "Intro/NoCardsDescription");
}

TEST_F(IntroTest, IndicatorRowIsCentred) {
  ThreeCards();
  intro->ShowIntro();
  intro->SwipeLeft();
  IntroCardIndicators* ind = intro->introCardIndicators.get();
  ASSERT_EQ(ind->indicators.size(), 3u);
  // The current card's indicator is 96 wide, the others 12, with gaps of 16: 12 + 16 + 96 + 16 +
  // 12 = 152. The row starts at -76, then -76 + 12 + 16 = -48 and -48 + 96 + 16 = 64. The last one
  // ends at 76, so the row is centred on 0.
  const float xs[] = {-76, -48, 64}, ws[] = {12, 96, 12};
  for (int k = 0; k < 3; ++k) {
    auto* rt = ind->indicators[static_cast<size_t>(k)]->indicatorRectTransform.get();
    EXPECT_FLOAT_EQ(rt->anchoredPosition.x, xs[k]) << k;
    EXPECT_FLOAT_EQ(rt->sizeDelta.x, ws[k]) << k;
  }
}

TEST_F(IntroTest, ShowingTwiceLeavesOneSetOfIndicatorsAndOneListener) {
  ThreeCards();
  intro->ShowIntro();
  intro->ShowIntro();
  // Gives the first showing's indicators a frame to go before the children are counted.
  world.Frames(1);
  EXPECT_EQ(intro->introCardIndicators->indicatorParent->transform().childCount(), 3u);
  intro->IntroButtonInteractable(true);
  Tap("Shell/Intro/IntroPanel/ContinueButton");
  EXPECT_EQ(activity->starts, 1);
}

TEST_F(IntroTest, DownloadBarEasesAndWarnsOnceAfterFifteenSeconds) {
  intro->ShowIntro();
  intro->UpdateIntroDownloadProgress(0.5f);
  EXPECT_TRUE(intro->downloadProgress->activeSelf());
  world.Seconds(1);
  EXPECT_NEAR(intro->downloadProgressImage->transform().localScale().x, 0.5f, 0.01f);
  // 14.5 s in total, just short of the warning; the next second brings it to 15.5 s.
  world.Seconds(13.5);
  EXPECT_FALSE(intro->networkWarningSubText->gameObject().activeSelf());
  world.Seconds(1);
  EXPECT_TRUE(intro->networkWarningSubText->gameObject().activeSelf());
  intro->IntroButtonInteractable(true);
  EXPECT_FALSE(intro->networkWarningSubText->gameObject().activeSelf());
  EXPECT_TRUE(intro->continueButton->gameObject().activeSelf());
}

TEST_F(IntroTest, AFailedDownloadOffersRetry) {
  intro->ShowIntro();
  intro->UpdateIntroDownloadProgress(0.2f);
  intro->DownloadFailed();
  EXPECT_TRUE(intro->downloadFailedButton->gameObject().activeSelf());
  // The failure also drops the waiting network warning, so it cannot turn up later beside the
  // retry button.
  EXPECT_FALSE(intro->networkWarningPending());
  intro->ShowDownloadingSubText(true);
  EXPECT_FALSE(intro->downloading);  // ignored while failed
}

TEST_F(IntroTest, ACardPictureComesBackAfterHideAndShow) {
  intro->useDebugIntroCards = true;
  intro->debugIntroCards = {{"missing/a.png", "one", ""}};
  intro->ShowIntro();
  EXPECT_EQ(intro->lastCardImageURL, "missing/a.png");
  intro->HideIntro();
  intro->ShowIntro();
  // The sprite was cleared on hide, so the same address loads again.
  EXPECT_EQ(intro->lastCardImageURL, "missing/a.png");
  // The stored address reads the same after one load or two, so the log is what shows the second
  // load.
  EXPECT_GE(world.log().Count("Set Local Image: missing/a.png"), 2u);
}

class PageSelectTest : public testing::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    SetParams(PlaybackMode::Play);
    ui = UIManager::Instance();
    std::vector<PageData> pages;
    // Each page's action copies its index, so a tap records the page it belongs to and not the
    // loop's final value.
    for (int i = 0; i < 2; ++i)
      pages.push_back({"Module " + std::to_string(i), "", "", [this, i] { chosen.push_back(i); }});
    ui->ShowPageSelect("Choose", std::move(pages));
    ps = ui->pageSelect.get();
    world.Frames(1);
  }
  std::string Shown() {
    auto& t = ps->pageSelectParent->transform();
    // Answers "?" unless exactly one page is under the visible parent, so a page left behind or
    // missing fails the title checks too.
    return t.childCount() == 1 ? t.GetChild(0)->gameObject().GetComponent<Page>()->title->text : "?";
  }
  bool Interactable(const zv::Ref<zv::ui::Button>& b) { return b->interactable; }
  UIManager* ui = nullptr;
  PageSelect* ps = nullptr;
  std::vector<int> chosen;
};

TEST_F(PageSelectTest, ArrowsWrapBothWays) {
  EXPECT_EQ(ui->topBar->tbHeader_text->text, "Choose");
  EXPECT_EQ(Shown(), "Module 0");
  Tap("Shell/BottomBar/Bar/ThreeButton/Right");
  EXPECT_EQ(Shown(), "Module 1");
  Tap("Shell/BottomBar/Bar/ThreeButton/Right");
  EXPECT_EQ(Shown(), "Module 0");
  // Page 0 is showing, so going left wraps to the last page. The middle button then has to act on
  // that page, index 1.
  Tap("Shell/BottomBar/Bar/ThreeButton/Left");
  EXPECT_EQ(Shown(), "Module 1");
  Tap("Shell/BottomBar/Bar/ThreeButton/Middle");
  EXPECT_EQ(chosen, std::vector<int>{1});
}

TEST_F(PageSelectTest, ButtonsFollowThePageOnShow) {
  BottomBar* bb = ui->bottomBar.get();
  struct Case {
    const char* name;
    std::function<void()> change;
    bool middle, right, left;
  };
  // The cases run in order on the same page 0 and each starts from the state the last one left.
  // The invalid case therefore also shows that the arrows come back after a download had switched
  // them off.
  const Case cases[] = {
      {"idle", [] {}, true, true, true},
      {"downloading", [&] { ps->PageDownloading(0); }, false, false, false},
      {"invalid", [&] { ps->PageInvalid(0); }, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    world.Frames(1);
    EXPECT_EQ(Interactable(bb->bbThreeButton_middle), c.middle);
    EXPECT_EQ(Interactable(bb->bbThreeButton_right), c.right);
    EXPECT_EQ(Interactable(bb->bbThreeButton_left), c.left);
  }
  // Progress above 1 is clamped, so 1.5 is stored as 1.
  ps->UpdateDownloadProgress(0, 1.5f);
  EXPECT_FLOAT_EQ(ps->pages[0]->progress(), 1.0f);
}

TEST_F(PageSelectTest, ASecondListReplacesTheFirst) {
  ui->ShowPageSelect("Again", {{"Only", "", "", [] {}}});
  world.Frames(1);
  EXPECT_EQ(Shown(), "Only");
  // The only page is on show, so the off-screen parent must be empty; either of the two pages from
  // SetUp would be counted here.
  EXPECT_EQ(ps->pageSelectOffscreenParent->transform().childCount(), 0u);
}

TEST_F(PageSelectTest, HidePageSelectTearsItDown) {
  ui->HidePageSelect();
  world.Frames(1);
  EXPECT_EQ(ps->pageSelectOffscreenParent->transform().childCount(), 0u);
  EXPECT_FALSE(ps->gameObject().activeSelf());
  EXPECT_TRUE(ps->pages.empty());
  EXPECT_FALSE(Active("Shell/BottomBar/Bar"));
  EXPECT_FALSE(Active("Shell/TopBar/Bar"));
}

}  // namespace
}  // namespace Activities::Core

namespace Activities::Core {
namespace {

TEST_F(IntroTest, InfoViewPausesAndClearsTheButtons) {
  ThreeCards();
  intro->ShowIntro();
  intro->IntroButtonInteractable(true);
  intro->ShowInfo();
  EXPECT_FALSE(intro->autoscrollRunning());
  EXPECT_FALSE(intro->continueButton->gameObject().activeSelf());
  // The button is not just hidden: its listeners are gone as well, so the next showing does not
  // add to old ones.
  EXPECT_EQ(intro->continueButton->onClick.ListenerCount(), 0u);
  EXPECT_FALSE(intro->fullThumbParent->activeSelf());
  EXPECT_EQ(zv::Time::timeScale(), 0);
  intro->HideInfo();
  // Leaving the info view closes the whole panel instead of going back to the cards, and time runs
  // again.
  EXPECT_FALSE(intro->introPanel->activeSelf());
  EXPECT_EQ(zv::Time::timeScale(), 1);
}

}  // namespace
}  // namespace Activities::Core
