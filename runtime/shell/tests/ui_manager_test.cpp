// The panel registry's show and overlay rules, and the page select's empty-list fallback.
#include "runtime/shell/ui_manager.h"

#include <gtest/gtest.h>

#include "runtime/shell/page_select.h"
#include "runtime/shell/popup.h"
#include "runtime/shell/sound_manager.h"
#include "runtime/shell/tests/shell_fixture.h"

namespace Activities::Core {
namespace {

class PanelRegistryTest : public ::testing::Test {
 protected:
  // Leaves the four objects in the state CreateObject gives them, so the first step of the rules
  // test has to clear them itself. The map keeps each object under its own label, which differs
  // from the panel name for a1 and a2.
  void SetUp() override {
    ui = world.engine().CreateObject("UI")->AddComponent<UIManager>();
    for (const char* n : {"a1", "a2", "b", "c"}) panels[n] = world.engine().CreateObject(n);
    ui->AddActivityPanel("a", panels["a1"]);
    ui->AddActivityPanel("a", panels["a2"]);  // a duplicate name: lookups take the first
    ui->AddActivityPanel("b", panels["b"]);
    ui->AddActivityPanel("c", panels["c"]);
  }
  // Walks the labels in a fixed order, so the result tells which objects are active and not the
  // order they were shown in: b shown before a still reads "a1,b".
  std::string Shown() {
    std::string s;
    for (const char* n : {"a1", "a2", "b", "c"})
      if (panels[n]->activeSelf()) s += std::string(s.empty() ? "" : ",") + n;
    return s;
  }
  zv::testing::TestWorld world;
  UIManager* ui = nullptr;
  std::map<std::string, zv::Object*> panels;
};

TEST_F(PanelRegistryTest, ShowOverlayAndHideRules) {
  struct Step {
    std::function<void(UIManager&)> op;
    const char* shown;
  };
  // The steps run on one registry, each starting from what the last one left. An unknown name
  // given to ShowActivityPanel still hides everything, while the Add form leaves the set as it
  // was. a2 never shows up, because a lookup of "a" stops at a1.
  const Step steps[] = {
      {[](UIManager& u) { u.ShowActivityPanel("nobody"); }, ""},
      {[](UIManager& u) { u.ShowActivityPanel("a"); }, "a1"},
      {[](UIManager& u) { u.ShowActivityPanelAdd("b"); }, "a1,b"},
      {[](UIManager& u) { u.ShowActivityPanelAdd("nobody"); }, "a1,b"},
      {[](UIManager& u) { u.HideActivityPanel("a"); }, "b"},
      {[](UIManager& u) { u.ShowActivityPanelAdd("a"); }, "a1,b"},
      {[](UIManager& u) { u.ShowActivityPanel("c"); }, "c"},
      {[](UIManager& u) { u.ShowActivityPanel("A"); }, ""},  // names are case-sensitive
      {[](UIManager& u) { u.ShowActivityPanelAdd("b"); u.HideAllActivityPanels(); }, ""},
  };
  int i = 0;
  for (const Step& s : steps) {
    s.op(*ui);
    EXPECT_EQ(Shown(), s.shown) << "step " << i++;
  }
}

// Only the canvas object is switched, so a child's own flag survives the round trip. "off" was
// inactive before HideAllUI and must still be so after ShowAllUI, which a loop over the children
// would get wrong.
TEST_F(PanelRegistryTest, HideAllUIKeepsEachScreensState) {
  zv::Object* canvas = world.engine().CreateObject("Canvas");
  canvas->AddComponent<zv::ui::RectTransform>();
  ui->allCanvas = zv::Ref<zv::ui::Canvas>(canvas->AddComponent<zv::ui::Canvas>());
  zv::Object* on = world.engine().CreateObject("on", &canvas->transform());
  zv::Object* off = world.engine().CreateObject("off", &canvas->transform());
  off->SetActive(false);
  ui->HideAllUI();
  EXPECT_FALSE(ui->IsActive());
  EXPECT_FALSE(on->activeInHierarchy());
  ui->ShowAllUI();
  EXPECT_TRUE(ui->IsActive());
  EXPECT_TRUE(on->activeInHierarchy());
  EXPECT_FALSE(off->activeSelf());
}

using testing::ShellTest;

// An empty list takes the popup path of ShowPageSelect. The header sprite comes from the page
// select even though that screen stays hidden, and it is left white, without a domain tint.
// "Header" appears nowhere, since the popup's title has its own localization key.
TEST_F(ShellTest, EmptyPageListOffersOnlyTheContinuePopupAndMutes) {
  UIManager* ui = UIManager::Instance();
  ASSERT_NE(ui, nullptr);
  SoundManager* sm = SoundManager::Instance();
  ui->ShowPageSelect("Header", {});
  world.Frames(1);
  EXPECT_FALSE(ui->pageSelect->gameObject().activeSelf());
  EXPECT_TRUE(ui->popup->popup->activeSelf());
  EXPECT_EQ(ui->popup->puButton_buttonText->text, "Continue");
  EXPECT_EQ(ui->popup->puButton_titleText->text, "PageSelect/FailHeader");
  EXPECT_EQ(ui->popup->puButton_descriptionText->text, "PageSelect/FailBody");
  EXPECT_EQ(ui->popup->puButton_headerImage->sprite, ui->pageSelect->missingPageSprite);
  EXPECT_EQ(ui->popup->puButton_headerImage->color, zv::Color::White());
  EXPECT_FALSE(sm->songSource->enabled());
  // One listener means the Continue button carries just the exit action.
  EXPECT_EQ(ui->popup->puButton_button->onClick.ListenerCount(), 1u);
}

}  // namespace
}  // namespace Activities::Core
