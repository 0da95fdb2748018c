/*
 * Exercises the input service through scripted finger, key, sensor and quit events, plus the
 * on-screen joystick that reads its touches. The tests follow one rhythm: queue events, step the
 * engine by one frame, then read the state for that frame. Phases and the down or up flags last a
 * single frame, so the number of Frame() calls between checks is part of what is tested.
 */
#include <gtest/gtest.h>

#include "engine/core/engine.h"
#include "engine/core/log.h"
#include "engine/input/input.h"
#include "engine/input/joystick.h"

using namespace zv;

namespace {

class InputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Log::SetStderr(false);
    engine = std::make_unique<Engine>();
    in = &engine->Service<Input>();
  }
  void TearDown() override {
    // The engine goes first so that anything logged while it shuts down is still kept off stderr.
    // The borrowed pointer in must not be used after this.
    engine.reset();
    Log::SetStderr(true);
  }
  // The fixed step makes touch times predictable in whole frames.
  void Frame() { engine->Frame(1.0 / 60); }
  std::unique_ptr<Engine> engine;
  Input* in = nullptr;
};

}  // namespace

TEST_F(InputTest, TouchPhasesAcrossFrames) {
  in->PressFinger(3, {100, 200});
  Frame();
  ASSERT_EQ(in->touchCount(), 1);
  EXPECT_EQ(in->GetTouch(0).fingerId, 3);
  EXPECT_EQ(in->GetTouch(0).phase, TouchPhase::Began);
  EXPECT_EQ(in->GetTouch(0).position, (Vec2{100, 200}));
  EXPECT_EQ(in->GetTouch(0).deltaPosition, (Vec2{}));

  Frame();
  EXPECT_EQ(in->GetTouch(0).phase, TouchPhase::Stationary);

  // Moves within one frame merge into one, with the summed delta.
  in->MoveFinger(3, {110, 200});
  in->MoveFinger(3, {130, 190});
  Frame();
  EXPECT_EQ(in->GetTouch(0).phase, TouchPhase::Moved);
  EXPECT_EQ(in->GetTouch(0).position, (Vec2{130, 190}));
  EXPECT_EQ(in->GetTouch(0).deltaPosition, (Vec2{30, -10}));
  // The time counts from the last change, not the last frame: Began, one Stationary frame, then
  // Moved makes two steps of 1/60.
  EXPECT_NEAR(in->GetTouch(0).deltaTime, 2.0 / 60, 1e-9);

  in->ReleaseFinger(3, {135, 190});
  Frame();
  EXPECT_EQ(in->GetTouch(0).phase, TouchPhase::Ended);
  // A release can carry a last movement, from x 130 to 135, and it is reported with Ended instead
  // of in a Moved frame of its own.
  EXPECT_EQ(in->GetTouch(0).deltaPosition, (Vec2{5, 0}));
  Frame();
  EXPECT_EQ(in->touchCount(), 0);

  // Events for fingers that are not down are ignored.
  in->MoveFinger(9, {1, 1});
  in->ReleaseFinger(9);
  Frame();
  EXPECT_EQ(in->touchCount(), 0);
}

TEST_F(InputTest, PressAndReleaseTogetherTakeTwoFrames) {
  // Both fingers go down and up before any frame runs. Each must still show Began for one frame,
  // so its end is held over to the next.
  in->Tap({50, 60}, 0);
  in->PressFinger(1, {500, 500});
  in->CancelFinger(1);
  Frame();
  ASSERT_EQ(in->touchCount(), 2);
  EXPECT_EQ(in->FindTouch(0)->phase, TouchPhase::Began);
  EXPECT_EQ(in->FindTouch(1)->phase, TouchPhase::Began);
  // Finger 0 drives the mouse; finger 1 does not.
  EXPECT_TRUE(in->GetMouseButtonDown(0));
  EXPECT_EQ(in->mousePosition(), (Vec2{50, 60}));
  Frame();
  EXPECT_EQ(in->FindTouch(0)->phase, TouchPhase::Ended);
  EXPECT_EQ(in->FindTouch(1)->phase, TouchPhase::Canceled);
  EXPECT_TRUE(in->GetMouseButtonUp(0));
  EXPECT_FALSE(in->GetMouseButton(0));
  // The held-over endings have been consumed by now, so nothing stays queued.
  EXPECT_EQ(in->pendingEvents(), 0u);
  Frame();
  EXPECT_EQ(in->touchCount(), 0);
}

TEST_F(InputTest, KeysDownForOneFrame) {
  in->TapKey(Key::Escape);
  in->PressKey(Key::R);
  in->PressKey(Key::R);  // already going down: one press
  Frame();
  EXPECT_TRUE(in->GetKeyDown(Key::Escape));
  EXPECT_TRUE(in->GetKey(Key::Escape));
  EXPECT_TRUE(in->GetKeyDown(Key::R));
  EXPECT_TRUE(in->anyKeyDown());
  Frame();
  EXPECT_FALSE(in->GetKeyDown(Key::Escape));
  // The tap queued press and release together, so the release shows one frame later, while R,
  // which was not released, stays held.
  EXPECT_TRUE(in->GetKeyUp(Key::Escape));
  EXPECT_FALSE(in->GetKey(Key::Escape));
  EXPECT_TRUE(in->GetKey(Key::R));
  EXPECT_FALSE(in->GetKeyDown(Key::R));
  Frame();
  EXPECT_FALSE(in->GetKeyUp(Key::Escape));
  EXPECT_FALSE(in->GetKeyDown(Key::None));
  EXPECT_FALSE(in->GetKey(static_cast<Key>(250)));
}

TEST_F(InputTest, KeyNames) {
  struct Case {
    const char* name;
    Key key;
  };
  // Covers matching without regard to case, bare digits, the Enter alias, and None for unknown or
  // empty names.
  const Case cases[] = {{"Escape", Key::Escape}, {"escape", Key::Escape}, {"R", Key::R},
                        {"i", Key::I},           {"7", Key::Alpha7},      {"Alpha3", Key::Alpha3},
                        {"Enter", Key::Return},  {"Space", Key::Space},   {"F13", Key::None},
                        {"", Key::None}};
  for (const auto& c : cases) EXPECT_EQ(KeyFromName(c.name), c.key) << c.name;
  EXPECT_EQ(KeyName(Key::UpArrow), "UpArrow");
}

TEST_F(InputTest, AccelerometerQuitAndReset) {
  EXPECT_EQ(in->acceleration(), (Vec3{0, 0, -1}));
  in->SetAcceleration({0.5f, -0.5f, -0.7f});
  in->PressFinger(0, {1, 1});
  in->PressKey(Key::A);
  Frame();
  EXPECT_EQ(in->acceleration(), (Vec3{0.5f, -0.5f, -0.7f}));

  in->Reset();  // held touches end as cancelled, held keys go up
  Frame();
  ASSERT_EQ(in->touchCount(), 1);
  EXPECT_EQ(in->GetTouch(0).phase, TouchPhase::Canceled);
  EXPECT_TRUE(in->GetKeyUp(Key::A));

  bool asked = false;
  engine->onQuitRequested.Add([&] { asked = true; });
  // No frame is stepped here: the handler and the flag must respond within the call.
  in->RequestQuit();
  EXPECT_TRUE(asked);
  EXPECT_TRUE(engine->quitRequested());
}

TEST_F(InputTest, JoystickFollowsTheFingerInItsArea) {
  Object* o = engine->CreateObject("Stick");
  auto* js = o->AddComponent<Joystick>();
  js->area = {0, 0, 500, 500};
  js->radius = 100;
  js->deadZone = 0.2f;
  EXPECT_FALSE(js->visible());

  in->PressFinger(1, {800, 100});  // outside the area
  in->PressFinger(2, {200, 200});
  Frame();
  EXPECT_TRUE(js->held());
  // Finger 1 came down first but at x 800, outside the area that ends at 500, so the stick takes
  // finger 2.
  EXPECT_EQ(js->fingerId(), 2);
  EXPECT_TRUE(js->visible());
  EXPECT_EQ(js->center(), (Vec2{200, 200}));
  EXPECT_EQ(js->axes(), (Vec2{}));

  struct Case {
    Vec2 to;
    Vec2 axes;
  };
  // With radius 100 and dead zone 0.2, a 60 pixel drag is 0.6 of the radius and reads (0.6 - 0.2)
  // / (1 - 0.2) = 0.5. A 10 pixel drag is 0.1 and reads 0.
  const Case cases[] = {
      {{210, 200}, {0, 0}},        // inside the dead zone
      {{260, 200}, {0.5f, 0}},     // 0.6 of the radius, rescaled past the dead zone
      {{200, 500}, {0, 1}},        // clamped to the radius
      {{100, 200}, {-1, 0}},
  };
  for (const auto& c : cases) {
    in->MoveFinger(2, c.to);
    Frame();
    EXPECT_NEAR(js->horizontal(), c.axes.x, 1e-5) << c.to.x << "," << c.to.y;
    EXPECT_NEAR(js->vertical(), c.axes.y, 1e-5) << c.to.x << "," << c.to.y;
  }
  EXPECT_EQ(js->knobPosition(), (Vec2{100, 200}));

  in->ReleaseFinger(2);
  Frame();
  EXPECT_FALSE(js->held());
  EXPECT_EQ(js->axes(), (Vec2{}));
  EXPECT_FALSE(js->visible());
}
