/*
 * Tracks one finger from the touch that lands in the area until it lifts, turning its clamped
 * offset from the centre into axes.
 */
#include "engine/input/joystick.h"

namespace zv {

void Joystick::Update() { Feed(engine().Service<Input>().touches()); }

void Joystick::Release() {
  if (finger_ < 0) return;
  // Cleared before the event fires, so handlers already see the stick idle.
  finger_ = -1;
  axes_ = {};
  knob_ = {};
  center_ = restCenter;
  onRelease();
}

void Joystick::Follow(Vec2 screen) {
  float r = radius > 1e-3f ? radius : 1e-3f;
  Vec2 off = screen - center_;
  float len = off.Length();
  if (len > r) off = off * (r / len);
  knob_ = off;
  Vec2 a = off / r;
  float mag = a.Length();
  // Kept below 1 so the division below cannot be by zero. With a dead zone of 0.1, a magnitude of
  // 0.55 gives 0.45 / 0.9 = 0.5.
  float dz = deadZone < 0 ? 0 : (deadZone >= 1 ? 0.999f : deadZone);
  // Rescaled past the dead zone so the axes still reach 1.
  axes_ = mag <= dz ? Vec2{} : a.Normalized() * ((mag - dz) / (1 - dz));
}

void Joystick::Feed(const std::vector<Touch>& touches) {
  if (finger_ >= 0) {
    const Touch* mine = nullptr;
    for (auto& t : touches)
      if (t.fingerId == finger_) mine = &t;
    if (!mine || mine->phase == TouchPhase::Ended || mine->phase == TouchPhase::Canceled) {
      Release();
    } else {
      Follow(mine->position);
      return;
    }
  }
  // Also reached right after a release, so another finger can take over in the same frame.
  for (auto& t : touches) {
    if (t.phase != TouchPhase::Began || !area.Contains(t.position)) continue;
    if (ignoreAt && ignoreAt(t.position)) continue;
    finger_ = t.fingerId;
    center_ = dynamic ? t.position : restCenter;
    Follow(t.position);
    onPress();
    return;
  }
}

}  // namespace zv
