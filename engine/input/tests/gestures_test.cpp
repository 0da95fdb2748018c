#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/engine.h"
#include "engine/core/log.h"
#include "engine/input/gestures.h"

using namespace zv;

namespace {

constexpr double kDt = 0.02;

class GesturesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Log::SetStderr(false);
    engine = std::make_unique<Engine>();
    in = &engine->Service<Input>();
    g = &engine->Service<Gestures>();
    g->onFingerTap.Add([this](Finger& f) { taps.push_back(f.tapCount); });
    g->onFingerSwipe.Add([this](Finger& f) { swipes.push_back(f.swipeDirection); });
    g->onFingerUp.Add([this](Finger&) { ++ups; });
  }
  void TearDown() override {
    engine.reset();
    Log::SetStderr(true);
  }
  void Frame() { engine->Frame(kDt); }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) Frame();
  }
  // Press at `from`, move in even steps to `to` over `seconds`, release.
  void Stroke(Vec2 from, Vec2 to, double seconds, int finger = 0) {
    in->PressFinger(finger, from);
    Frame();
    int steps = std::max(1, static_cast<int>(seconds / kDt + 0.5));
    for (int i = 1; i <= steps; ++i) {
      in->MoveFinger(finger, from + (to - from) * (static_cast<float>(i) / steps));
      Frame();
    }
    in->ReleaseFinger(finger);
    Frame();
  }

  std::unique_ptr<Engine> engine;
  Input* in = nullptr;
  Gestures* g = nullptr;
  std::vector<int> taps;
  std::vector<SwipeDirection> swipes;
  int ups = 0;
};

// A picker over two boxes, the way physics or UI would map a screen point to an object.
struct Box {
  Object* object;
  Rect rect;
};

}  // namespace

TEST_F(GesturesTest, TapOrNotByMovementAndTime) {
  struct Case {
    float move;      // pixels
    double seconds;  // held
    bool tap;
  };
  const Case cases[] = {
      {0, 0.02, true},  {20, 0.1, true},   {25, 0.1, true},   // up to the movement limit
      {30, 0.1, false}, {0, 0.3, false},   {10, 0.2, true},  // and the time limit (plus the press frame)
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("move=" + std::to_string(c.move) + " s=" + std::to_string(c.seconds));
    taps.clear();
    Stroke({300, 300}, {300 + c.move, 300}, c.seconds);
    EXPECT_EQ(taps.size(), c.tap ? 1u : 0u);
    Frames(30);  // far enough apart not to chain
  }
}

TEST_F(GesturesTest, TapsInARowCount) {
  Stroke({300, 300}, {300, 300}, 0.02);
  Stroke({310, 305}, {310, 305}, 0.02);
  Frames(30);
  Stroke({310, 305}, {310, 305}, 0.02);
  Stroke({600, 600}, {600, 600}, 0.02);  // too far from the last one
  EXPECT_EQ(taps, (std::vector<int>{1, 2, 1, 1}));
}

TEST_F(GesturesTest, SwipesByDistanceSpeedAndDirection) {
  g->settings.swipeMinSpeed = 500;
  struct Case {
    Vec2 delta;
    double seconds;
    SwipeDirection expected;  // None: no swipe
  };
  const Case cases[] = {
      {{200, 0}, 0.1, SwipeDirection::Right},
      {{-200, 30}, 0.1, SwipeDirection::Left},
      {{20, 300}, 0.1, SwipeDirection::Up},  // (0, 0) is the bottom-left, so +y is up
      {{0, -150}, 0.1, SwipeDirection::Down},
      {{90, 0}, 0.1, SwipeDirection::None},  // too short
      {{200, 0}, 0.6, SwipeDirection::None},  // too slow
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.delta.x) + "," + std::to_string(c.delta.y));
    swipes.clear();
    Stroke({500, 500}, Vec2{500, 500} + c.delta, c.seconds);
    if (c.expected == SwipeDirection::None) {
      EXPECT_TRUE(swipes.empty());
    } else {
      ASSERT_EQ(swipes.size(), 1u);
      EXPECT_EQ(swipes[0], c.expected);
    }
  }
  // Only the last part counts: a long hold, then a quick flick, is a swipe.
  swipes.clear();
  in->PressFinger(0, {100, 100});
  Frames(50);
  for (int i = 1; i <= 5; ++i) {
    in->MoveFinger(0, {100.0f + 60 * i, 100});
    Frame();
  }
  in->ReleaseFinger(0);
  Frame();
  EXPECT_EQ(swipes, std::vector<SwipeDirection>{SwipeDirection::Right});
}

TEST_F(GesturesTest, HistoryOfScreenPositions) {
  in->PressFinger(0, {0, 0});
  Frame();
  for (int i = 1; i <= 10; ++i) {
    in->MoveFinger(0, {10.0f * i, 0});
    Frame();
  }
  Finger* f = g->FindFinger(0);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->screenPosition, (Vec2{100, 0}));
  EXPECT_EQ(f->ScreenDelta(), (Vec2{10, 0}));
  EXPECT_EQ(f->ScreenPositionAgo(0.1), (Vec2{50, 0}));
  EXPECT_EQ(f->ScreenPositionAgo(10), (Vec2{0, 0}));  // older than the history: the first point
  EXPECT_NEAR(f->age, 0.2, 1e-9);
  g->settings.maxSnapshots = 4;
  in->MoveFinger(0, {200, 0});
  Frame();
  EXPECT_EQ(f->snapshots.size(), 4u);
}

TEST_F(GesturesTest, FingersThatBeganOverUIAreFilteredButStillLift) {
  g->SetOverUI([](Vec2 p) { return p.y > 1700; });  // a top bar
  FingerFilter filter;  // drops fingers that began over UI by default
  std::vector<int> filteredTaps;
  g->onFingerTap.Add([&](Finger& f) {
    if (filter.Accepts(f)) filteredTaps.push_back(f.index);
  });
  in->PressFinger(0, {500, 1800});
  in->PressFinger(1, {500, 500});
  in->PressFinger(2, {900, 1750});
  Frame();
  ASSERT_EQ(filter.Get(*g).size(), 1u);
  EXPECT_EQ(filter.Get(*g)[0]->index, 1);
  // A finger that began over the bar stays filtered after it leaves it.
  in->MoveFinger(2, {900, 1000});
  Frame();
  EXPECT_TRUE(g->FindFinger(2)->startedOverGui);
  EXPECT_FALSE(g->FindFinger(2)->isOverGui);
  EXPECT_EQ(filter.Get(*g).size(), 1u);
  FingerFilter all;
  all.ignoreStartedOverGui = false;
  all.requiredFingerCount = 3;
  EXPECT_EQ(all.Get(*g).size(), 3u);
  all.requiredFingerCount = 2;
  EXPECT_TRUE(all.Get(*g).empty());  // the count must match
  FingerFilter notOverNow;
  notOverNow.ignoreStartedOverGui = false;
  notOverNow.ignoreIsOverGui = true;
  EXPECT_EQ(notOverNow.Get(*g).size(), 2u);
  in->ReleaseFinger(0);
  in->ReleaseFinger(1);
  in->ReleaseFinger(2);
  Frame();
  EXPECT_EQ(ups, 3);  // the global finger-up sees every finger
  EXPECT_EQ(taps.size(), 2u);  // 0 and 1 were taps; 2 moved
  EXPECT_EQ(filteredTaps, std::vector<int>{1});
}

TEST_F(GesturesTest, SelectionEventsAndDrag) {
  std::vector<Box> boxes;
  Selectable* sel[2];
  for (int i = 0; i < 2; ++i) {
    Object* o = engine->CreateObject("Box" + std::to_string(i));
    sel[i] = o->AddComponent<Selectable>();
    boxes.push_back({o, Rect{100.0f + 400 * i, 100, 200, 200}});
  }
  Object* child = engine->CreateObject("Child", &boxes[1].object->transform());
  g->AddPicker([&](Vec2 p) -> Object* {
    if (boxes[1].rect.Contains(p)) return child;  // hits a child: the parent's selectable counts
    return boxes[0].rect.Contains(p) ? boxes[0].object : nullptr;
  });
  g->SetScreenToWorld([](Vec2 s, float depth) { return Vec3{s.x / 100, s.y / 100, depth}; });
  g->SetOverUI([](Vec2 p) { return p.x < 50; });

  std::vector<std::string> ev;
  for (int i = 0; i < 2; ++i) {
    std::string n = std::to_string(i);
    sel[i]->onSelect.Add([&ev, n](Finger&) { ev.push_back("select" + n); });
    sel[i]->onSelectUp.Add([&ev, n](Finger&) { ev.push_back("up" + n); });
    sel[i]->onDeselect.Add([&ev, n] { ev.push_back("deselect" + n); });
    sel[i]->onDrag.Add([&ev, n](Finger&) { ev.push_back("drag" + n); });
  }
  int globalSelects = 0;
  g->onSelect.Add([&](Selectable&, Finger&) { ++globalSelects; });

  // Press box 0, drag it: it follows the finger in world units, then lifts and deselects.
  sel[0]->dragTranslate = true;
  in->PressFinger(0, {150, 150});
  Frame();
  EXPECT_TRUE(sel[0]->isSelected());
  EXPECT_EQ(sel[0]->selectingFinger(), 0);
  in->MoveFinger(0, {350, 250});
  Frame();
  EXPECT_EQ(boxes[0].object->transform().position(), (Vec3{2, 1, 0}));
  in->ReleaseFinger(0);
  Frame();
  EXPECT_FALSE(sel[0]->isSelected());
  EXPECT_EQ(ev, (std::vector<std::string>{"select0", "drag0", "up0", "deselect0"}));
  EXPECT_EQ(globalSelects, 1);

  // Kept after lifting; selecting the other one deselects it; a tap on nothing clears all.
  ev.clear();
  sel[0]->deselectOnUp = false;
  sel[1]->deselectOnUp = false;
  Stroke({150, 150}, {150, 150}, 0.02);
  EXPECT_TRUE(sel[0]->isSelected());
  EXPECT_EQ(sel[0]->selectingFinger(), -1);
  Stroke({600, 200}, {600, 200}, 0.02);
  EXPECT_FALSE(sel[0]->isSelected());
  EXPECT_TRUE(sel[1]->isSelected());
  Stroke({1000, 1000}, {1000, 1000}, 0.02);
  EXPECT_FALSE(sel[1]->isSelected());
  EXPECT_EQ(ev, (std::vector<std::string>{"select0", "up0", "deselect0", "select1", "up1", "deselect1"}));

  // A finger that began over UI selects nothing.
  ev.clear();
  boxes[0].rect = {0, 100, 300, 200};
  Stroke({20, 150}, {20, 150}, 0.02);
  EXPECT_TRUE(ev.empty());

  // Disabling or destroying a selected one deselects it without trouble.
  Stroke({600, 200}, {600, 200}, 0.02);
  ASSERT_TRUE(sel[1]->isSelected());
  sel[1]->SetEnabled(false);
  EXPECT_FALSE(sel[1]->isSelected());
  EXPECT_EQ(ev.back(), "deselect1");
  sel[0]->deselectOnUp = true;
  in->PressFinger(0, {150, 150});
  Frame();
  ASSERT_TRUE(sel[0]->isSelected());
  engine->Destroy(boxes[0].object);
  boxes[0].rect = {};
  Frame();
  in->MoveFinger(0, {160, 160});
  in->ReleaseFinger(0);
  Frames(3);
  EXPECT_TRUE(g->selected().empty());
}

TEST_F(GesturesTest, TapToWorldThroughTheCamera) {
  Vec3 world{};
  g->onFingerTap.Add([&](Finger& f) { world = f.GetWorldPosition(5); });
  Stroke({200, 400}, {200, 400}, 0.02);
  EXPECT_EQ(world, (Vec3{200, 400, 5}));  // no camera: pixels as units
  g->SetScreenToWorld([](Vec2 s, float depth) { return Vec3{s.x / 2 - 10, s.y / 2, depth * 2}; });
  Frames(30);
  Stroke({200, 400}, {200, 400}, 0.02);
  EXPECT_EQ(world, (Vec3{90, 200, 10}));
}
