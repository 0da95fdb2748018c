// Page dots, the token counter, the countdown, the tip's unscaled fade, the popup's header, and
// scroll snapping.
#include <gtest/gtest.h>

#include "engine/core/time.h"
#include "runtime/shell/domain_manager.h"
#include "runtime/shell/drag_snapper.h"
#include "runtime/shell/popup.h"
#include "runtime/shell/progress_pages.h"
#include "runtime/shell/scene_behaviours.h"
#include "runtime/shell/tests/shell_fixture.h"
#include "runtime/shell/ui_manager.h"
#include "runtime/shell/web_image_view.h"

namespace Activities::Core {
namespace {

using testing::ShellTest;

TEST_F(ShellTest, ProgressDotsShareTheParentWidth) {
  zv::Object* parent = world.engine().CreateObject("Dots", &zv::ui::FindByPath(world.engine(), "Shell")->transform());
  auto* prt = parent->AddComponent<zv::ui::RectTransform>();
  prt->sizeDelta = {400, 20};
  auto* pp = parent->AddComponent<ProgressPages>();
  pp->progressPageParent = zv::Ref<zv::ui::RectTransform>(prt);
  std::string err;
  pp->progressPagePrefab = zv::LoadTemplate(std::string(ZV_SOURCE_DATA_DIR) + "/shell/ShellProgressPage.json", &err);
  ASSERT_TRUE(pp->progressPagePrefab) << err;
  pp->CreateProgressPages(4);
  ASSERT_EQ(pp->progressPages.size(), 4u);
  // Each of the four dots gets 400 / 4 = 100 units. A dot is 88 wide and starts 6 in, so
  // neighbours are 12 apart and the positions are 6 + 100 * i.
  const float xs[] = {6, 106, 206, 306};
  for (int i = 0; i < 4; ++i) {
    auto* rt = pp->progressPages[static_cast<size_t>(i)]->GetComponent<zv::ui::RectTransform>();
    EXPECT_FLOAT_EQ(rt->anchoredPosition.x, xs[i]);
    EXPECT_FLOAT_EQ(rt->width(), 88);
  }
  // Three kinds of dot are checked: the selected one takes the domain colour, a special one that
  // isn't selected has its own colour, and a plain one gets the ordinary deselected colour.
  pp->MarkSpecialPage(3);
  pp->SelectPage(1);
  ProgressPage* p1 = pp->progressPages[1].get();
  ProgressPage* p3 = pp->progressPages[3].get();
  EXPECT_EQ(p1->pageImage->color, DomainManager::Instance()->GetDomainColor(ActivityDomain::Social));
  EXPECT_EQ(p3->pageImage->color, p3->specialDeselectedColor);
  EXPECT_EQ(pp->progressPages[0]->pageImage->color, pp->progressPages[0]->deselectedColor);
  // The children are counted after a frame has run. A count of 2, not 6, shows that the first four
  // dots are gone.
  pp->CreateProgressPages(2);  // a new row replaces the old one
  world.Frames(1);
  EXPECT_EQ(prt->transform().childCount(), 2u);
}

// Each digit after the first adds 10, up to 50. So 9999 has four digits and gives 30, while
// 123456789 would come to 80 but is held at 50. Zero counts as one digit.
TEST(TokenBalanceViewTest, IconWidensByDigits) {
  const std::pair<long long, float> cases[] = {{0, 0},        {9, 0},        {10, 10},       {99, 10},
                                               {100, 20},     {9999, 30},    {10000, 40},    {99999, 40},
                                               {100000, 50},  {123456789, 50}};
  for (auto [balance, extra] : cases) EXPECT_FLOAT_EQ(TokenBalanceView::ExtraWidth(balance), extra) << balance;
}

TEST_F(ShellTest, TokenBalanceSetsWidthAndLabel) {
  zv::Object* o = world.engine().CreateObject("Tokens", &zv::ui::FindByPath(world.engine(), "Shell")->transform());
  auto* icon = o->AddComponent<zv::ui::RectTransform>();
  icon->sizeDelta = {64, 64};
  auto* label = o->AddComponent<zv::ui::Text>();
  auto* v = o->AddComponent<TokenBalanceView>();
  v->tokenIconTransform = zv::Ref<zv::ui::RectTransform>(icon);
  v->tokenBalance = zv::Ref<zv::ui::Text>(label);
  v->SetTokenBalance(9);
  // A single digit keeps the icon's original 64. The six digits of 100000 then add 50 to that same
  // 64, which makes 114.
  EXPECT_FLOAT_EQ(icon->width(), 64);
  v->SetTokenBalance(100000);
  EXPECT_FLOAT_EQ(icon->width(), 114);
  EXPECT_EQ(label->text, "100000");
}

TEST_F(ShellTest, CountdownShowsWholeSecondsAndHidesOnFinish) {
  zv::Object* o = world.engine().CreateObject("Count", &zv::ui::FindByPath(world.engine(), "Shell")->transform());
  // The object is kept inactive while the text, the time and the finish rule are filled in, so the
  // countdown doesn't wake up half configured.
  o->SetActive(false);
  o->AddComponent<zv::ui::RectTransform>();
  auto* t = o->AddComponent<zv::ui::Text>();
  auto* c = o->AddComponent<Countdown>();
  c->countdownText = zv::Ref<zv::ui::Text>(t);
  c->countdownTime = 3;
  c->showOnFinish = false;
  o->SetActive(true);
  world.Frames(1);
  EXPECT_EQ(t->text, "3");
  // One frame after the start slightly less than 3 seconds remain, and the label drops to "2"
  // because fractions are cut off, not rounded up.
  c->StartCountdown();
  world.Frames(1);
  EXPECT_EQ(t->text, "2");
  // 3.1 seconds runs just past the end. The label stops at "0" without going negative, and the
  // object hides itself because showOnFinish is false.
  world.Seconds(3.1);
  EXPECT_EQ(t->text, "0");
  EXPECT_FALSE(o->activeSelf());
  EXPECT_FALSE(c->countdownStarted);
}

TEST_F(ShellTest, TipFadesOnUnscaledTimeAndBlocksAtOnce) {
  Tip* tip = UIManager::Instance()->tip.get();
  EXPECT_FLOAT_EQ(tip->tipCanvaseGroup->alpha, 0);
  // With a scale of 0 a fade driven by scaled time would never move. The scale is global, so the
  // test sets it back to 1 at its end for those that follow.
  zv::Time::SetTimeScale(0);  // a paused game still shows its tip
  int done = 0;
  tip->ShowTip(nullptr, "Tip", "Do this", [&] { ++done; });
  // Checked before any frame runs: the tip must stop touches from reaching the screen below while
  // it is still transparent.
  EXPECT_TRUE(tip->tipCanvaseGroup->blocksRaycasts);
  world.Seconds(0.3);
  EXPECT_FLOAT_EQ(tip->tipCanvaseGroup->alpha, 1);
  Tap("Shell/Tip/TipPanel/TipCard/ContinueButton");
  EXPECT_EQ(done, 1);
  // Hiding works the same way round: the group stops being interactable at once and the alpha
  // follows within 0.3 seconds.
  tip->HideTip();
  EXPECT_FALSE(tip->tipCanvaseGroup->interactable);
  world.Seconds(0.3);
  EXPECT_FLOAT_EQ(tip->tipCanvaseGroup->alpha, 0);
  zv::Time::SetTimeScale(1);
}

TEST_F(ShellTest, PopupHeaderDefaultsAndTint) {
  SetParams(PlaybackMode::Play);
  Popup* p = UIManager::Instance()->popup.get();
  // A null sprite makes the header fall back to defaultSprite, and the image and title take the
  // domain's background and main colours. The empty page list test passes its own sprite and
  // false, and its image stays white.
  p->Popup_Button_Show(nullptr, "OK", [] {}, "Title", "Body", true);
  EXPECT_EQ(p->puButton_headerImage->sprite, p->defaultSprite);
  EXPECT_EQ(p->puButton_headerImage->color, DomainManager::Instance()->GetDomainBgColor(ActivityDomain::Social));
  EXPECT_EQ(p->puButton_titleText->color, DomainManager::Instance()->GetDomainColor(ActivityDomain::Social));
  p->HidePopup();
  EXPECT_FALSE(p->popup->activeSelf());
}

TEST(DragSnapperTest, SnapTargets) {
  struct Case {
    float value, dragItems;  // start = value + dragItems * step
    int items;
    int target;
  };
  // With five items the step is 0.25, so 0.5 lies on item 2. In the second case start is 0.5 + 0.3
  // * 0.25 = 0.575: the drag is longer than 0.2 of a step, so the target moves on to 3, while a
  // drag of 0.1 returns to 2. A start above the value moves to a higher index and one below it to
  // a lower index. The ends hold at 0 and 4, and a drag of 1.4 steps still moves by one item.
  const Case cases[] = {
      {0.5f, 0.1f, 5, 2},   {0.5f, 0.3f, 5, 3},  {0.5f, -0.3f, 5, 1}, {0.5f, -0.1f, 5, 2},
      {1.0f, 0.6f, 5, 4},   {0.0f, -0.6f, 5, 0}, {0.0f, 0.15f, 5, 0},  {0.25f, 1.4f, 5, 2},
      {0.5f, 0.0f, 2, 0},   {0.3f, 0.0f, 1, 0},
  };
  for (const Case& c : cases) {
    // Positions run from 0 to 1, so n items have n - 1 gaps. A single item has no gap, and the
    // step is set to 1 to avoid dividing by zero.
    float step = c.items > 1 ? 1.0f / static_cast<float>(c.items - 1) : 1;
    float start = c.value + c.dragItems * step;
    EXPECT_EQ(DragSnapper::SnapTarget(c.value, start, c.items, 0.2f), c.target)
        << "value " << c.value << " drag " << c.dragItems << " items " << c.items;
  }
}

TEST_F(ShellTest, WebAddressesAndLocalPathsAreChecked) {
  const std::pair<const char*, bool> urls[] = {
      {"https://cdn.example.org/a.png", true}, {"HTTPS://cdn.example.org/a.png", true},
      {"http://cdn.example.org/a.png", false}, {"http://127.0.0.1:8080/a.png", true},
      {"ftp://cdn.example.org/a.png", false},  {"file:///etc/passwd", false},
      {"https://", false},                     {"cards/http_pic.png", false}};
  for (auto [url, ok] : urls) EXPECT_EQ(WebImageView::IsAllowedWebUrl(url), ok) << url;
  const std::string data = ZV_SOURCE_DATA_DIR;
  // The second path begins with the data folder but climbs out of it through "..", so comparing
  // prefixes of the raw text would wrongly accept it. An empty path is refused too.
  const std::pair<std::string, bool> paths[] = {{data + "/shell/sprites/circle.png", true},
                                                {data + "/shell/../../README.md", false},
                                                {"/etc/passwd", false},
                                                {"", false}};
  for (auto& [path, ok] : paths) EXPECT_EQ(IsAllowedLocalImagePath(path), ok) << path;
}

TEST_F(ShellTest, LocalImagesLoadOnlyFromTheAppsFolders) {
  zv::Object* o = world.engine().CreateObject("Pic", &zv::ui::FindByPath(world.engine(), "Shell")->transform());
  o->AddComponent<zv::ui::RectTransform>();
  auto* img = o->AddComponent<zv::ui::Image>();
  auto* view = o->AddComponent<WebImageView>();
  // A name that only contains "http" is a file, not an address.
  SetLocalOrWebImage(view, "/etc/http_passwd");
  // The refusal is reported through the log, and the view stays usable: the next call on it loads
  // a picture from the data folder.
  EXPECT_TRUE(world.log().Contains("outside the app's folders"));
  SetLocalOrWebImage(view, std::string(ZV_SOURCE_DATA_DIR) + "/shell/sprites/circle.png");
  // The sprite may take some frames to arrive. The loop stops as soon as it is there and gives up
  // after 200.
  for (int i = 0; i < 200 && !img->sprite; ++i) world.Frames(1);
  ASSERT_NE(img->sprite, nullptr);
  EXPECT_EQ(img->sprite->texture()->width(), 64);
}

TEST(ShakeInputTest, TwoShakesWithinTheIntervalRaiseOnce) {
  zv::testing::TestWorld world;
  auto& input = world.engine().Service<zv::Input>();
  zv::Object* o = world.engine().CreateObject("Shake");
  auto* s = o->AddComponent<ShakeInput>();
  // Readings of 3 lie above this threshold and the resting reading of 1 below it, so the test
  // makes two separate shakes about 0.1 seconds apart.
  s->shakeDetectionThreshold = 2;
  s->minShakeInterval = 0.5f;
  int raised = 0;
  s->shakeEvent.AddListener([&] { ++raised; });
  world.Frames(1);
  input.SetAcceleration({3, 0, 0});
  world.Frames(1);
  input.SetAcceleration({0, 0, -1});
  world.Seconds(0.1);
  input.SetAcceleration({3, 0, 0});
  world.Frames(1);
  EXPECT_EQ(raised, 1);
  // About 0.7 seconds have now passed since the first event, more than one interval of 0.5 but
  // less than two, so exactly one more is due.
  world.Seconds(0.6);
  EXPECT_EQ(raised, 2);  // still shaking after the interval
}

}  // namespace
}  // namespace Activities::Core

namespace Activities::Core {
namespace {

TEST_F(ShellTest, ColorToggleTweensToTheStateColours) {
  zv::Object* o = world.engine().CreateObject("Toggle", &zv::ui::FindByPath(world.engine(), "Shell")->transform());
  // The references and the duration are set while the object is inactive, so the component finds
  // them in place when it is switched on.
  o->SetActive(false);
  o->AddComponent<zv::ui::RectTransform>();
  auto* img = o->AddComponent<zv::ui::Image>();
  auto* toggle = o->AddComponent<zv::ui::Toggle>();
  toggle->isOn = false;
  zv::Object* label = world.engine().CreateObject("Label", &o->transform());
  label->AddComponent<zv::ui::RectTransform>();
  auto* text = label->AddComponent<zv::ui::Text>();
  auto* ct = o->AddComponent<ColorToggle>();
  ct->toggle = zv::Ref<zv::ui::Toggle>(toggle);
  ct->image = zv::Ref<zv::ui::Image>(img);
  ct->text = zv::Ref<zv::ui::Text>(text);
  ct->duration = 0.5f;
  o->SetActive(true);
  // 0.6 seconds outlasts the 0.5 second tween, so the image has settled on its starting colour
  // before the toggle changes.
  world.Seconds(0.6);
  EXPECT_EQ(img->color, ct->unselectedColor);
  toggle->SetIsOn(true);
  EXPECT_TRUE(ct->selected);
  EXPECT_EQ(text->color, ct->selectedTextColor);  // the text changes at once
  // This is halfway through the tween, so red must lie strictly between the two state colours.
  // Another 0.35 seconds brings the total to 0.6, past the end.
  world.Seconds(0.25);
  EXPECT_GT(img->color.r, ct->unselectedColor.r);
  EXPECT_LT(img->color.r, ct->selectedColor.r);
  world.Seconds(0.35);
  EXPECT_EQ(img->color, ct->selectedColor);
  ct->SetEnabled(false);  // disabled: unselected, and no longer listening
  // The toggle is already on, so it is switched off first to make the next call a real change. A
  // listener left behind would set selected again.
  toggle->SetIsOn(false);
  toggle->SetIsOn(true);
  EXPECT_FALSE(ct->selected);
}

}  // namespace
}  // namespace Activities::Core
