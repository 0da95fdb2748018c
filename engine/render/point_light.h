#pragma once
// A point light as state: the 2D rasteriser does not light, but activities tween and read it.
#include "engine/core/object.h"
#include "engine/serial/reflect.h"

namespace zv {

class PointLight : public Component {
 public:
  Color color = Color::White();
  float intensity = 1.0f;
  float range = 10.0f;
  ZV_FIELDS(color, intensity, range)
};

}  // namespace zv
