#pragma once
// Glides a scroll view of equally sized items to the nearest item when a drag ends, or on to the
// neighbour when the drag went past snapPercentage of an item.
#include "engine/serial/document.h"
#include "engine/tween/curve.h"
#include "engine/ui/selectable.h"

#include <vector>

namespace Activities::Core {

enum class SnapDirection : int { Horizontal = 0, Vertical = 1 };

// One key of an authored easing curve.
struct CurveKey {
  float time = 0, value = 0, inTangent = 0, outTangent = 0;
  ZV_FIELDS(time, value, inTangent, outTangent)
};

class DragSnapper : public zv::Component {
 public:
  SnapDirection direction = SnapDirection::Horizontal;
  std::vector<CurveKey> decelerationCurve;  // none: linear from (0, 0) to (1, 1)
  float speed = 0.5f;
  float snapPercentage = 0.2f;
  int startItem = 0;
  ZV_FIELDS(direction, decelerationCurve, speed, snapPercentage, startItem)

  zv::Ref<zv::ui::ScrollRect> scrollRect;
  int itemCount = 0;
  float value = 0;
  int target = 0;

  // The item a glide goes to: `value` is the position of the last snap, `start` where the drag
  // left the view (both normalised), over `itemCount` items.
  static int SnapTarget(float value, float start, int itemCount, float snapPercentage);

  void OnBeginDrag();
  void OnEndDrag();
  bool gliding() const { return glide_.IsRunning(); }

 protected:
  void Start() override;
  void Update() override;

 private:
  float AxisPosition() const;
  void SetAxisPosition(float v);
  zv::Routine Glide();
  zv::Curve curve_ = zv::Curve::Linear(0, 0, 1, 1);
  zv::RoutineHandle glide_;
  bool wasDragging_ = false;
  bool started_ = false;
};

}  // namespace Activities::Core
