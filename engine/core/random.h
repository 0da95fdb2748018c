#pragma once
// Seedable random numbers shared by the engine and the system (one stream per process).
#include <cstdint>

#include "engine/core/math.h"

namespace zv::Random {

void InitState(uint64_t seed);
int Range(int minInclusive, int maxExclusive);      // returns min when max <= min
float Range(float minInclusive, float maxInclusive);
float value();                                      // [0, 1]
Vec2 insideUnitCircle();
Vec3 insideUnitSphere();
Vec3 onUnitSphere();
Quat rotation();

}  // namespace zv::Random
