// Top and bottom bars and the fade button, driven by taps on the shell's real buttons.
#include <gtest/gtest.h>

#include "runtime/shell/bottom_bar.h"
#include "runtime/shell/fade_button.h"
#include "runtime/shell/tests/shell_fixture.h"
#include "runtime/shell/top_bar.h"
#include "runtime/shell/ui_manager.h"

namespace Activities::Core {
namespace {

constexpr const char* kClose = "Shell/TopBar/Bar/Close/CloseButton";

// Drives the two bars through a live shell. Tests call a bar's Show method, tap real buttons by
// their path, then check which callbacks ran, which objects are active and how opaque the close
// button is.
class BarsTest : public testing::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    // Play has to be set explicitly: missing parameters read as Welcome, and then the regular top
    // bar these tests look at stays hidden.
    SetParams(PlaybackMode::Play);
    top = UIManager::Instance()->topBar.get();
    bottom = UIManager::Instance()->bottomBar.get();
  }
  FadeButton* Close() { return top->tbClose_button.get(); }
  // Reads the alpha from the button's graphic, so the checks see what is drawn and not a state
  // flag of FadeButton.
  float CloseAlpha() { return Close()->button->graphic()->color.a; }
  TopBar* top = nullptr;
  BottomBar* bottom = nullptr;
};

// Covers both ends of the two-second window. A second press after 1 s acts and fades the button;
// after 2.1 s the window is over, so the next press counts as a first one again and acted stays at
// 1.
TEST_F(BarsTest, FadingButtonNeedsAPressWithinTwoSeconds) {
  top->TopBar_CloseFading_Show(false);
  int acted = 0;
  Close()->InitFadeButton(ActivityDomain::Social, [&] { ++acted; }, true, false);
  EXPECT_FLOAT_EQ(CloseAlpha(), FadeButton::BUTTON_FADED_ALPHA);
  Tap(kClose);  // first press: opaque only
  EXPECT_EQ(acted, 0);
  EXPECT_FLOAT_EQ(CloseAlpha(), 1.0f);
  world.Seconds(1.0);
  Tap(kClose);  // within 2 s: acts, and fades again
  EXPECT_EQ(acted, 1);
  EXPECT_FLOAT_EQ(CloseAlpha(), FadeButton::BUTTON_FADED_ALPHA);

  Tap(kClose);
  world.Seconds(2.1);  // no press in time: faded again
  EXPECT_FLOAT_EQ(CloseAlpha(), FadeButton::BUTTON_FADED_ALPHA);
  Tap(kClose);
  EXPECT_EQ(acted, 1);
  EXPECT_FLOAT_EQ(CloseAlpha(), 1.0f);
}

TEST_F(BarsTest, FadeButtonModes) {
  // One row per mode. afterEachTap holds the whole log so far, not just what the latest tap added,
  // so "ba" after "b" means that this tap ran activeAction.
  struct Case {
    const char* name;
    bool fade, toggle;
    std::vector<std::string> afterEachTap;  // actions run so far: b = buttonAction, a = activeAction
    std::vector<float> alphas;
  };
  // In the last row the first tap only makes the button opaque, hence the empty log. The second
  // runs buttonAction and stays opaque, and the third runs activeAction and fades. Without fading,
  // the first tap acts at once.
  const Case cases[] = {
      {"plain", false, false, {"b", "bb", "bbb"}, {1, 1, 1}},
      {"toggle without fading", false, true, {"b", "ba", "bab"}, {1, 1, 1}},
      {"toggle with fading", true, true, {"", "b", "ba"}, {1, 1, FadeButton::BUTTON_FADED_ALPHA}},
  };
  top->TopBar_CloseFading_Show(false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh log for each case. The callbacks hold it by reference, so InitFadeButton has to be
    // called again in every pass to bind them to the new one.
    std::string log;
    Close()->InitFadeButton(ActivityDomain::Social, [&] { log += "b"; }, c.fade, c.toggle, [&] { log += "a"; });
    for (size_t i = 0; i < c.afterEachTap.size(); ++i) {
      Tap(kClose);
      EXPECT_EQ(log, c.afterEachTap[i]) << "tap " << i;
      EXPECT_FLOAT_EQ(CloseAlpha(), c.alphas[i]) << "tap " << i;
    }
    // Ends any fade wait of this case, so that it cannot change the alpha while the next case is
    // checked.
    Close()->StopFadeRoutine();
  }
}

// Shows the same variant twice with different callbacks. Had the first listener stayed, one tap
// would log "12" and not "2".
TEST_F(BarsTest, ASecondShowLeavesExactlyOneListener) {
  std::string ran;
  top->TopBar_TwoButton_Show("first", Icon::Save, [&] { ran += "1"; }, true);
  top->TopBar_TwoButton_Show("second", Icon::Save, [&] { ran += "2"; }, true);
  EXPECT_EQ(top->tbTwoButton_button->onClick.ListenerCount(), 1u);
  Tap("Shell/TopBar/Bar/TwoButton/Button");
  EXPECT_EQ(ran, "2");

  bottom->BottomBar_ThreeButton_Show("Go", [&] { ran += "m1"; }, {}, {}, true, true, true);
  // The log is not cleared after the top bar part, so the expected text is "2m2": the earlier "2"
  // and then only the second middle callback.
  bottom->BottomBar_ThreeButton_Show("Go", [&] { ran += "m2"; }, {}, {}, true, true, true);
  Tap("Shell/BottomBar/Bar/ThreeButton/Middle");
  EXPECT_EQ(ran, "2m2");
  EXPECT_EQ(bottom->bbThreeButton_middleText->text, "Go");
}

// Each Show has to switch off what the previous one switched on. The checks therefore look at the
// old variant as well as the new one, on both bars.
TEST_F(BarsTest, OneVariantAtATime) {
  top->TopBar_Header_Show("Pick one");
  EXPECT_TRUE(Active("Shell/TopBar/Bar/Header"));
  EXPECT_TRUE(Active(kClose));
  top->TopBar_Recording_Show();
  EXPECT_FALSE(Active("Shell/TopBar/Bar/Header"));
  EXPECT_FALSE(Active("Shell/TopBar/Bar/Close"));  // recording shows no close button
  EXPECT_TRUE(Active("Shell/TopBar/Bar/Recording/Button"));
  EXPECT_EQ(top->tbRecording_button->onClick.ListenerCount(), 1u);

  bottom->BottomBar_FullButton_Show("Done", [] {}, true);
  bottom->BottomBar_Progress_Show(0.5f);
  EXPECT_FALSE(Active("Shell/BottomBar/Bar/FullButton"));
  EXPECT_TRUE(Active("Shell/BottomBar/Bar/Progress"));
}

// In Welcome mode a header request leaves the regular bar hidden and shows the welcome bar with
// its own close button. HideTopBar must not take that bar away.
TEST_F(BarsTest, WelcomeModeShowsTheWelcomeBarWhichHideTopBarLeaves) {
  SetParams(PlaybackMode::Welcome);
  top->TopBar_Header_Show("Hello");
  EXPECT_FALSE(Active("Shell/TopBar/Bar"));
  EXPECT_TRUE(Active("Shell/TopBar/WelcomeBar/Close/CloseButton"));
  EXPECT_EQ(top->tbwaClose_button->onClick.ListenerCount(), 1u);
  top->HideTopBar();
  EXPECT_TRUE(Active("Shell/TopBar/WelcomeBar"));

  // No parameters yet reads as Welcome too.
  activity->SetActivityParams(nullptr);
  top->TopBar_Empty_Show();
  EXPECT_FALSE(Active("Shell/TopBar/Bar"));
}

TEST_F(BarsTest, RotatedTwinsSwap) {
  top->TopBar_CloseFading_Show(false);
  // Turning swaps two separate button objects, so exactly one of the pair should be active at a
  // time.
  top->TopBar_CloseFading_UpdateRotation(true);
  EXPECT_FALSE(Active(kClose));
  EXPECT_TRUE(Active("Shell/TopBar/Bar/Close/CloseButtonRotated"));
  top->TopBar_CloseFading_Show(false);  // a show puts the normal one back
  EXPECT_TRUE(Active(kClose));
  bottom->BottomBar_BottomRightButton_Show(Icon::Play, [] {});
  bottom->BottomBar_BottomRightButton_UpdateRotation(true);
  EXPECT_TRUE(Active("Shell/BottomBar/Bar/BottomRightButton/ButtonRotated"));
  EXPECT_FALSE(Active("Shell/BottomBar/Bar/BottomRightButton/Button"));
}

TEST_F(BarsTest, ProgressIsClamped) {
  // Pairs of input and expected reading: 0.4 passes unchanged, 1.7 is cut to 1 and -0.2 is raised
  // to 0.
  const std::pair<float, float> cases[] = {{0.4f, 0.4f}, {1.7f, 1.0f}, {-0.2f, 0.0f}};
  bottom->BottomBar_Progress_Show(0);
  for (auto [in, out] : cases) {
    bottom->BottomBar_Progress_Update(in);
    EXPECT_FLOAT_EQ(bottom->BottomBar_Progress_Get(), out) << in;
  }
}

TEST_F(BarsTest, LabelTapActsLikeTheRightButtonOnlyWhenInteractable) {
  std::string ran;
  auto* label = bottom->bbTwoButtonLabel_labelContainer->GetComponent<zv::ui::Button>();
  bottom->BottomBar_TwoButtonLabel_Show([&] { ran += "r1"; }, {}, "label", true, true);
  // The second show passes false where the first passed true, and its callback is not given to the
  // label. The count stays at 1 because the earlier listener is still there.
  bottom->BottomBar_TwoButtonLabel_Show([&] { ran += "r2"; }, {}, "label", false, true);
  EXPECT_EQ(label->onClick.ListenerCount(), 1u);
  Tap("Shell/BottomBar/Bar/TwoButtonLabel/Label");
  EXPECT_EQ(ran, "r1");  // the label kept the listener of the first show
}

TEST_F(BarsTest, SelectorItemsAndWidth) {
  zv::Object* item = world.engine().CreateObject("item");
  item->AddComponent<zv::ui::RectTransform>();
  bottom->BottomBarTall_TwoButtonSelector_Show("Next", [] {}, [] {}, true, false);
  // Index 3 at a width of 200 puts the item at x = 3 * 200 = 600, and the item becomes a child of
  // the selector parent.
  bottom->BottomBarTall_TwoButtonSelector_AddItem(item, 3, 200);
  EXPECT_EQ(item->transform().parent(), &bottom->bbtTwoButtonSelector_selectorParent->transform());
  EXPECT_FLOAT_EQ(item->GetComponent<zv::ui::RectTransform>()->anchoredPosition.x, 600);
  // Five items of 200 plus the extra 40 give a content width of 5 * 200 + 40 = 1040.
  bottom->BottomBarTall_TwoButtonSelector_SetWidth(5, 200, 40);
  EXPECT_FLOAT_EQ(bottom->bbtTwoButtonSelector_selectorContent->width(), 1040);
  EXPECT_FALSE(bottom->bbtTwoButtonSelector_left->interactable);
}

}  // namespace
}  // namespace Activities::Core
