/*
 * Turns the end of a drag into a timed glide that leaves the scroll view resting on an item.
 * Update watches the dragging flag and calls OnBeginDrag or OnEndDrag when it changes: the first
 * stops a running glide, the second starts a new one. Glide asks SnapTarget for the item, then
 * moves the view a little each frame. `value` links one drag to the next, since it holds the last
 * glided position and the next drag is measured against it.
 */
#include "runtime/shell/drag_snapper.h"

#include <algorithm>
#include <cmath>

#include "engine/core/log.h"

namespace Activities::Core {

// Counts the drag in items. With 5 items a step is 0.25, so from value 0.5 a release at 0.56 has
// moved 0.24 items, which beats 0.2 and turns item 2 into 3; a release at 0.54 moved 0.16 and goes
// back to 2. The base is the item at `value`, not at the release point, so a long drag still
// shifts it by one.
int DragSnapper::SnapTarget(float value, float start, int itemCount, float snapPercentage) {
  if (itemCount < 2) return 0;
  const float step = 1.0f / static_cast<float>(itemCount - 1);
  const float moved = (start - value) / step;
  int t = static_cast<int>(std::nearbyint(value / step));  // halves go to the even item
  if (moved > snapPercentage) ++t;
  if (moved < -snapPercentage) --t;
  return std::clamp(t, 0, itemCount - 1);
}

float DragSnapper::AxisPosition() const {
  if (!scrollRect) return 0;
  zv::Vec2 p = scrollRect->normalizedPosition();
  return direction == SnapDirection::Horizontal ? p.x : p.y;
}

void DragSnapper::SetAxisPosition(float v) {
  if (!scrollRect) return;
  if (direction == SnapDirection::Horizontal) {
    scrollRect->SetHorizontalNormalizedPosition(v);
  } else {
    scrollRect->SetVerticalNormalizedPosition(v);
  }
}

void DragSnapper::Start() {
  if (!decelerationCurve.empty()) {
    std::vector<zv::Keyframe> keys;
    for (auto& k : decelerationCurve) keys.push_back({k.time, k.value, k.inTangent, k.outTangent});
    curve_ = zv::Curve(std::move(keys));
  }
  zv::Transform* container = transform().Find("Container");
  itemCount = container ? static_cast<int>(container->childCount()) : 0;
  scrollRect = zv::Ref<zv::ui::ScrollRect>(GetComponent<zv::ui::ScrollRect>());
  target = startItem;
  if (auto* s = scrollRect.get()) {
    s->horizontal = direction == SnapDirection::Horizontal;
    s->vertical = direction == SnapDirection::Vertical;
    float p = itemCount > 0 ? static_cast<float>(startItem) / static_cast<float>(itemCount) : 0;
    s->SetNormalizedPosition({p, 0});
    value = s->horizontalNormalizedPosition();
  }
  started_ = true;
}

void DragSnapper::Update() {
  // The scroll view takes the drag events; its dragging flag tells when one begins and ends.
  bool dragging = scrollRect && scrollRect->dragging();
  if (dragging && !wasDragging_) OnBeginDrag();
  if (!dragging && wasDragging_) OnEndDrag();
  wasDragging_ = dragging;
}

void DragSnapper::OnBeginDrag() {
  if (glide_.IsRunning()) StopRoutine(glide_);
  glide_ = {};
}

void DragSnapper::OnEndDrag() {
  if (glide_.IsRunning()) StopRoutine(glide_);
  glide_ = StartRoutine(Glide());
}

zv::Routine DragSnapper::Glide() {
  if (itemCount < 2) {
    zv::Log::Warning("Item count must be 2 or more");
    co_return;
  }
  // Inertia would carry the view on while it glides.
  if (scrollRect) scrollRect->StopMovement();
  const float step = 1.0f / static_cast<float>(itemCount - 1);
  const float start = AxisPosition();
  target = SnapTarget(value, start, itemCount, snapPercentage);
  const float end = step * static_cast<float>(target);
  // `speed` is normalised distance per second: 0.56 to 0.75 at 0.5 takes 0.38 s. A speed of zero
  // or less gives duration 0, which the loop turns into a jump in one frame.
  const float duration = speed > 0 ? std::fabs((end - start) / speed) : 0;
  float timer = 0;
  for (;;) {
    float dt = static_cast<float>(engine().time().deltaTime);
    timer = duration > 0 ? std::min(1.0f, timer + dt / duration) : 1.0f;
    float k = std::clamp(curve_.Evaluate(timer), 0.0f, 1.0f);
    // Stored on each frame, so after an interrupted glide the next drag is measured from where it
    // stopped.
    value = start + (end - start) * k;
    SetAxisPosition(value);
    if (scrollRect) scrollRect->StopMovement();
    if (timer >= 1) break;
    co_await zv::EndOfFrame();
  }
}

}  // namespace Activities::Core
