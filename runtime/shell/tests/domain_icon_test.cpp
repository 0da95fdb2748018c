// Domain and icon tables: lookups with their first-entry fallback, and the looks they give
// buttons.
#include <gtest/gtest.h>

#include "engine/render/sprite.h"
#include "engine/render/texture.h"
#include "engine/testing/test_world.h"
#include "runtime/shell/domain_manager.h"
#include "runtime/shell/icon_manager.h"

namespace Activities::Core {
namespace {

// Fills small domain, sub-domain and icon tables and checks what the managers look up in them and
// put on buttons. Each call here makes a new sprite, so comparing sprites tells which table row
// was used. The fixture puts both managers in one world and fills their tables before a test
// builds a button and hands it over. Domain looks change the button's own image while icons go to
// an image further down, so the tests read both.
zv::SpritePtr MakeSprite() {
  auto t = zv::Texture::Create(4, 4);
  return zv::Sprite::Create(t, zv::Rect{0, 0, 4, 4}, {0.5f, 0.5f});
}

class TablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zv::Object* o = world.engine().CreateObject("Managers");
    dm = o->AddComponent<DomainManager>();
    im = o->AddComponent<IconManager>();
    dm->activeButtonSprite = active;
    dm->inactiveButtonIconColor = grey;
    // Row order matters: the first row answers for a key that has none. Here that is Emotional,
    // and in the tables below ProblemSolving and Play, so moving a row changes the expected
    // fallbacks.
    dm->activityDomainDatas = {{ActivityDomain::Emotional, "Emotional", purple, {0.9f, 0.9f, 1, 1}, emoSprite, {}},
                               {ActivityDomain::Cognitive, "Cognitive", teal, {0.9f, 1, 1, 1}, cogSprite, {}}};
    dm->activitySubDomainDatas = {{ActivitySubDomain::ProblemSolving, "Problem solving"},
                                  {ActivitySubDomain::EmotionKnowledge, "Emotion knowledge"}};
    im->iconDatas = {{Icon::Play, play, 0}, {Icon::RightArrow, arrow, 180}};
  }
  // A button with an image of its own and, when asked, a child icon image.
  zv::ui::Button* MakeButton(bool withIcon) {
    zv::Object* b = world.engine().CreateObject("Button");
    b->AddComponent<zv::ui::RectTransform>();
    b->AddComponent<zv::ui::Image>();
    auto* button = b->AddComponent<zv::ui::Button>();
    if (withIcon) {
      zv::Object* label = world.engine().CreateObject("Label", &b->transform());
      label->AddComponent<zv::ui::Text>();  // not an image: skipped
      // The icon hangs under the label and not directly under the button, so the search has to
      // pass a child without an image and go one level deeper.
      zv::Object* icon = world.engine().CreateObject("Icon", &label->transform());
      icon->AddComponent<zv::ui::Image>();
      // X and Y are not zero, so a test can see that setting an icon turns it about Z and keeps
      // the other two angles.
      icon->transform().SetLocalEulerAngles({10, 20, 0});
    }
    return button;
  }

  // Declared before the sprites, so the world is built before they are made and destroyed after
  // these handles are gone.
  zv::testing::TestWorld world;
  DomainManager* dm = nullptr;
  IconManager* im = nullptr;
  zv::SpritePtr active = MakeSprite(), emoSprite = MakeSprite(), cogSprite = MakeSprite(), play = MakeSprite(),
                arrow = MakeSprite();
  zv::Color purple{0.6f, 0.4f, 0.9f, 1}, teal{0.2f, 0.7f, 0.7f, 1}, grey{0.5f, 0.5f, 0.5f, 1};
};

TEST_F(TablesTest, LookupsFallBackToTheFirstEntry) {
  EXPECT_EQ(dm->GetDomainName(ActivityDomain::Cognitive), "Cognitive");
  EXPECT_EQ(dm->GetDomainName(ActivityDomain::Social), "Emotional");  // no entry
  EXPECT_EQ(dm->GetDomainColor(ActivityDomain::Social), purple);
  EXPECT_EQ(dm->GetDomainButtonSprite(ActivityDomain::Social), emoSprite);
  EXPECT_EQ(dm->GetSubDomainName(ActivitySubDomain::EmotionKnowledge), "Emotion knowledge");
  EXPECT_EQ(dm->GetSubDomainName(ActivitySubDomain::AttentionControl), "Problem solving");
  EXPECT_EQ(im->GetIconData(Icon::RightArrow)->iconSprite, arrow);
  EXPECT_EQ(im->GetIconData(Icon::Trash)->iconSprite, play);
}

TEST_F(TablesTest, EmptyTablesAnswerWithoutCrashing) {
  dm->activityDomainDatas.clear();
  im->iconDatas.clear();
  EXPECT_EQ(dm->GetDomainName(ActivityDomain::Social), "");
  EXPECT_EQ(im->GetIconData(Icon::Close), nullptr);
  zv::ui::Button* b = MakeButton(true);
  // The icon lookup yields null here, and setting the icon has to cope with that. The button does
  // have an icon image, so the empty table is the only thing lacking.
  im->SetButtonIcon(b, Icon::Close);
  dm->SetDomainButtonSprite(ActivityDomain::Social, b);
  EXPECT_TRUE(world.log().Contains("table is empty"));
}

TEST_F(TablesTest, ButtonIconIsTheFirstDescendantImage) {
  zv::ui::Button* b = MakeButton(true);
  im->SetButtonIcon(b, Icon::RightArrow);
  zv::ui::Image* icon = IconManager::ButtonIcon(b);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon->sprite, arrow);
  EXPECT_EQ(b->GetComponent<zv::ui::Image>()->sprite, nullptr);  // the button's own image is not the icon
  zv::Vec3 e = icon->transform().localEulerAngles();
  EXPECT_NEAR(e.x, 10, 0.01);
  EXPECT_NEAR(e.y, 20, 0.01);
  // Adding 360 before the remainder lets a half turn pass with either sign: -180 becomes 180, and
  // 180 becomes 540, which leaves 180.
  EXPECT_NEAR(std::fmod(e.z + 360, 360), 180, 0.01);
  im->SetButtonIconColor(b, teal);
  EXPECT_EQ(icon->color, teal);

  // Without a child image both calls must do nothing. In particular they must not fall back to the
  // button's own image, which keeps its empty sprite and white colour.
  zv::ui::Button* bare = MakeButton(false);
  im->SetButtonIcon(bare, Icon::Play);
  im->SetButtonIconColor(bare, teal);
  EXPECT_EQ(bare->GetComponent<zv::ui::Image>()->sprite, nullptr);
  EXPECT_EQ(bare->GetComponent<zv::ui::Image>()->color, zv::Color::White());
}

TEST_F(TablesTest, ActiveAndInactiveButtonLooks) {
  zv::ui::Button* b = MakeButton(true);
  zv::ui::Image* own = b->GetComponent<zv::ui::Image>();
  // Tinted first, so that finding white afterwards proves a reset and not just the default colour.
  own->SetColor(teal);
  dm->SetDomainButtonSprite(ActivityDomain::Cognitive, b);
  EXPECT_EQ(own->color, zv::Color::White());  // an earlier tint is reset
  EXPECT_EQ(own->sprite, cogSprite);

  // Active: the shared active sprite replaces the domain's, the first of the two icons is used,
  // and it takes the domain's colour, teal for Cognitive.
  dm->SetDomainActiveButton(ActivityDomain::Cognitive, b, Icon::Play, Icon::RightArrow, true, false);
  EXPECT_EQ(own->sprite, active);
  EXPECT_EQ(IconManager::ButtonIcon(b)->sprite, play);
  EXPECT_EQ(IconManager::ButtonIcon(b)->color, teal);

  // Inactive on the same button, so everything the active look set has to be undone: domain
  // sprite, white background, second icon, and the manager's grey in place of the domain colour.
  dm->SetDomainActiveButton(ActivityDomain::Cognitive, b, Icon::Play, Icon::RightArrow, false, false);
  EXPECT_EQ(own->sprite, cogSprite);
  EXPECT_EQ(own->color, zv::Color::White());
  EXPECT_EQ(IconManager::ButtonIcon(b)->sprite, arrow);
  EXPECT_EQ(IconManager::ButtonIcon(b)->color, grey);
}

}  // namespace
}  // namespace Activities::Core
