#pragma once
// The on-screen joystick as state: a finger that lands in its area takes it, and the knob's offset
// from the centre, over the radius, gives the axes. The UI module draws it from this state.
#include "engine/core/engine.h"
#include "engine/core/event.h"
#include "engine/input/input.h"

namespace zv {

class Joystick : public Component {
 public:
  Rect area{0, 0, 540, 960};  // screen pixels where a finger can take the stick
  float radius = 150;         // knob travel in pixels
  float deadZone = 0.1f;      // fraction of the radius that reads as 0
  bool dynamic = true;        // the centre moves to where the finger lands
  Vec2 restCenter{270, 270};  // the centre when fixed or idle
  bool hideWhenIdle = true;
  // Taking the stick asks this first, so a finger on a button in the area is left alone.
  std::function<bool(Vec2)> ignoreAt;

  Vec2 axes() const { return axes_; }
  float horizontal() const { return axes_.x; }
  float vertical() const { return axes_.y; }
  bool held() const { return finger_ >= 0; }
  bool visible() const { return !hideWhenIdle || held(); }
  Vec2 center() const { return center_; }
  Vec2 knobPosition() const { return center_ + knob_; }
  int fingerId() const { return finger_; }

  Event<> onPress;
  Event<> onRelease;

  // One frame of touches; Update feeds the engine's.
  void Feed(const std::vector<Touch>& touches);
  void Release();

 protected:
  void Update() override;
  void OnDisable() override { Release(); }

 private:
  void Follow(Vec2 screen);
  Vec2 axes_;
  Vec2 knob_;
  Vec2 center_ = restCenter;
  int finger_ = -1;
};

}  // namespace zv
