/*
 * Draws every number from one generator with a fixed default seed, so results repeat while the
 * seed and the order of calls stay the same; the shape functions build on the float Range.
 */
#include "engine/core/random.h"

#include <cmath>
#include <random>

namespace zv::Random {
namespace {
std::mt19937_64& Gen() {
  static std::mt19937_64 g(0x5eed1234ULL);
  return g;
}
}  // namespace

void InitState(uint64_t seed) { Gen().seed(seed); }

int Range(int lo, int hi) {
  if (hi <= lo) return lo;
  std::uniform_int_distribution<int> d(lo, hi - 1);
  return d(Gen());
}

float Range(float lo, float hi) {
  if (hi <= lo) return lo;
  // The distribution excludes its upper bound, so the next float above hi is passed to make hi
  // reachable; the clamp below keeps the result within hi.
  std::uniform_real_distribution<float> d(lo, std::nextafter(hi, hi + 1.0f));
  float v = d(Gen());
  return v > hi ? hi : v;
}

float value() { return Range(0.0f, 1.0f); }

Vec2 insideUnitCircle() {
  for (;;) {
    Vec2 p{Range(-1.0f, 1.0f), Range(-1.0f, 1.0f)};
    // Redrawing points outside the circle keeps the density even; about 79% of tries pass (pi/4).
    if (Vec2::Dot(p, p) <= 1.0f) return p;
  }
}

Vec3 insideUnitSphere() {
  for (;;) {
    Vec3 p{Range(-1.0f, 1.0f), Range(-1.0f, 1.0f), Range(-1.0f, 1.0f)};
    if (p.SqrLength() <= 1.0f) return p;
  }
}

Vec3 onUnitSphere() {
  for (;;) {
    Vec3 p = insideUnitSphere();
    // Too close to the centre, the direction is mostly rounding error, so draw again.
    if (p.SqrLength() > 1e-6f) return p.Normalized();
  }
}

Quat rotation() {
  // Uniform random rotation (Shoemake).
  float u1 = value(), u2 = Range(0.0f, 2 * kPi), u3 = Range(0.0f, 2 * kPi);
  float a = std::sqrt(1 - u1), b = std::sqrt(u1);
  return Quat{a * std::sin(u2), a * std::cos(u2), b * std::sin(u3), b * std::cos(u3)}.Normalized();
}

}  // namespace zv::Random
