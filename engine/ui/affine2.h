#pragma once
// A 2D affine map (p' = M p + t), used for UI element to screen mappings: cheap to compose,
// invert and apply, which keeps raycasts and layout off the 4x4 matrices.
#include "engine/core/math.h"

namespace zv::ui {

struct Affine2 {
  // Columns: the images of the unit x and y axes, then the translation.
  float a = 1, b = 0;  // x axis
  float c = 0, d = 1;  // y axis
  float tx = 0, ty = 0;

  Vec2 Apply(Vec2 p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
  Vec2 ApplyVector(Vec2 v) const { return {a * v.x + c * v.y, b * v.x + d * v.y}; }
  Affine2 operator*(const Affine2& o) const {  // this after o
    return {a * o.a + c * o.b, b * o.a + d * o.b, a * o.c + c * o.d, b * o.c + d * o.d,
            a * o.tx + c * o.ty + tx, b * o.tx + d * o.ty + ty};
  }
  float Determinant() const { return a * d - b * c; }
  // False (and identity) when the map is degenerate (zero scale).
  bool Inverse(Affine2& out) const {
    float det = Determinant();
    if (det > -1e-12f && det < 1e-12f) {
      out = {};
      return false;
    }
    float inv = 1.0f / det;
    out.a = d * inv;
    out.b = -b * inv;
    out.c = -c * inv;
    out.d = a * inv;
    out.tx = -(out.a * tx + out.c * ty);
    out.ty = -(out.b * tx + out.d * ty);
    return true;
  }
  bool AxisAligned() const { return b == 0 && c == 0 && a > 0 && d > 0; }
  static Affine2 Translate(Vec2 t) { return {1, 0, 0, 1, t.x, t.y}; }
  static Affine2 Scale(float s, Vec2 t = {}) { return {s, 0, 0, s, t.x, t.y}; }
  // The xy part of a transform's local placement.
  static Affine2 FromLocal(Vec3 position, Quat rotation, Vec3 scale) {
    Vec3 ax = rotation * Vec3{scale.x, 0, 0};
    Vec3 ay = rotation * Vec3{0, scale.y, 0};
    return {ax.x, ax.y, ay.x, ay.y, position.x, position.y};
  }
};

}  // namespace zv::ui
