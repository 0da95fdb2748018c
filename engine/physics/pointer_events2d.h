#pragma once
// Pointer press and release on this object's 2D collider as bindable events.
#include "engine/core/event.h"
#include "engine/core/object.h"
#include "engine/physics/physics_types.h"

namespace zv {

class PointerEvents2D : public Component, public PointerTarget2D {
 public:
  Event<const PointerEvent2D&> onPointerDown;
  Event<const PointerEvent2D&> onPointerUp;

  void OnPointerDown(const PointerEvent2D& e) override { onPointerDown(e); }
  void OnPointerUp(const PointerEvent2D& e) override { onPointerUp(e); }
};

}  // namespace zv
