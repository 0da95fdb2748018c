/*
 * Implements the rotation and matrix math: quaternions built from angles or directions, converted
 * back and blended, and 4x4 matrices composed, inverted and applied to points. Matrices act on
 * column vectors, with translation in column 3, so in a * b the right-hand b applies first. Angles
 * are degrees at the interface and radians inside. Quaternions are expected to be unit length
 * where a function does not normalize them itself.
 */
#include "engine/core/math.h"

namespace zv {

Quat Quat::AngleAxis(float degrees, Vec3 axis) {
  Vec3 n = axis.Normalized();
  // A quaternion stores half the angle: 90 degrees about Y gives roughly (0, 0.707, 0, 0.707).
  float h = degrees * kDeg2Rad * 0.5f;
  float s = std::sin(h);
  return {n.x * s, n.y * s, n.z * s, std::cos(h)};
}

Quat Quat::Euler(float xDeg, float yDeg, float zDeg) {
  // Z first, then X, then Y: q = qy * qx * qz
  return AngleAxis(yDeg, {0, 1, 0}) * AngleAxis(xDeg, {1, 0, 0}) * AngleAxis(zDeg, {0, 0, 1});
}

static float Wrap360(float d) {
  d = std::fmod(d, 360.0f);
  // fmod keeps the sign, so -90 becomes 270. Values just under a full turn snap to 0, so that
  // rounding noise around zero does not show up as 360.
  if (d < 0) d += 360.0f;
  if (d >= 359.9995f) d = 0;
  return d;
}

Vec3 Quat::EulerAngles() const {
  Quat q = Normalized();
  // Inverse of q = qy * qx * qz
  float sinX = 2.0f * (q.w * q.x - q.y * q.z);
  // Rounding can push the sine slightly past 1, where asin would return NaN.
  sinX = std::clamp(sinX, -1.0f, 1.0f);
  float ex, ey, ez;
  // Near X = +/-90 degrees the Y and Z turns share one axis and only their combination is known. Z
  // is set to 0 and Y takes it all: Euler(90, 30, 10) reads back as about (90, 20, 0), the same
  // rotation.
  if (std::fabs(sinX) > 0.99999f) {
    ex = std::copysign(90.0f, sinX);
    ey = std::atan2(-2.0f * (q.x * q.z - q.w * q.y), 1.0f - 2.0f * (q.y * q.y + q.z * q.z)) * kRad2Deg;
    ez = 0;
  } else {
    ex = std::asin(sinX) * kRad2Deg;
    ey = std::atan2(2.0f * (q.x * q.z + q.w * q.y), 1.0f - 2.0f * (q.x * q.x + q.y * q.y)) * kRad2Deg;
    ez = std::atan2(2.0f * (q.x * q.y + q.w * q.z), 1.0f - 2.0f * (q.x * q.x + q.z * q.z)) * kRad2Deg;
  }
  return {Wrap360(ex), Wrap360(ey), Wrap360(ez)};
}

Quat Quat::LookRotation(Vec3 forward, Vec3 up) {
  Vec3 f = forward.Normalized();
  // No direction to look in, so there is no rotation.
  if (f.SqrLength() < 1e-12f) return Identity();
  Vec3 r = Vec3::Cross(up, f).Normalized();
  // An up parallel to forward gives no right axis, so Z stands in for up, and if forward lies
  // along Z as well, X is taken as right. Looking straight up with up = Y therefore ends with the
  // local up along +Z.
  if (r.SqrLength() < 1e-12f) r = Vec3::Cross({0, 0, 1}, f).Normalized();
  if (r.SqrLength() < 1e-12f) r = {1, 0, 0};
  Vec3 u = Vec3::Cross(f, r);
  // Rotation matrix with columns r, u, f
  float m00 = r.x, m01 = u.x, m02 = f.x;
  float m10 = r.y, m11 = u.y, m12 = f.y;
  float m20 = r.z, m21 = u.z, m22 = f.z;
  // Each branch first derives a component that is well away from zero, with s four times that
  // component, and divides by s for the others. Using the trace alone would divide by zero on half
  // turns: 180 degrees about Y has trace -1, takes the m11 branch with s = 4 and gives y = 1.
  float tr = m00 + m11 + m22;
  Quat q;
  if (tr > 0) {
    float s = std::sqrt(tr + 1.0f) * 2;
    q = {(m21 - m12) / s, (m02 - m20) / s, (m10 - m01) / s, 0.25f * s};
  } else if (m00 > m11 && m00 > m22) {
    float s = std::sqrt(1.0f + m00 - m11 - m22) * 2;
    q = {0.25f * s, (m01 + m10) / s, (m02 + m20) / s, (m21 - m12) / s};
  } else if (m11 > m22) {
    float s = std::sqrt(1.0f + m11 - m00 - m22) * 2;
    q = {(m01 + m10) / s, 0.25f * s, (m12 + m21) / s, (m02 - m20) / s};
  } else {
    float s = std::sqrt(1.0f + m22 - m00 - m11) * 2;
    q = {(m02 + m20) / s, (m12 + m21) / s, 0.25f * s, (m10 - m01) / s};
  }
  return q.Normalized();
}

Quat Quat::Slerp(Quat a, Quat b, float t) {
  float d = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
  // q and -q are the same rotation; flipping b when the dot product is negative takes the shorter
  // way round.
  if (d < 0) { b = {-b.x, -b.y, -b.z, -b.w}; d = -d; }
  // For nearly equal rotations sin(th) approaches 0 and the division below breaks down, so a
  // normalized linear blend is used.
  if (d > 0.9995f) {
    Quat r{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t};
    return r.Normalized();
  }
  float th = std::acos(d);
  float s = std::sin(th);
  // The weights follow the arc, not a straight line: for rotations 90 degrees apart th is 45
  // degrees, and t = 0.5 gives about 0.541 for each. t is not clamped here.
  float wa = std::sin((1 - t) * th) / s, wb = std::sin(t * th) / s;
  return {a.x * wa + b.x * wb, a.y * wa + b.y * wb, a.z * wa + b.z * wb, a.w * wa + b.w * wb};
}

Mat4 Mat4::operator*(const Mat4& o) const {
  Mat4 r;
  for (int c = 0; c < 4; ++c)
    for (int rr = 0; rr < 4; ++rr) {
      float s = 0;
      for (int k = 0; k < 4; ++k) s += (*this)(rr, k) * o(k, c);
      r(rr, c) = s;
    }
  return r;
}

Vec3 Mat4::MultiplyPoint3x4(Vec3 p) const {
  const Mat4& a = *this;
  return {a(0, 0) * p.x + a(0, 1) * p.y + a(0, 2) * p.z + a(0, 3),
          a(1, 0) * p.x + a(1, 1) * p.y + a(1, 2) * p.z + a(1, 3),
          a(2, 0) * p.x + a(2, 1) * p.y + a(2, 2) * p.z + a(2, 3)};
}

Vec3 Mat4::MultiplyPoint(Vec3 p) const {
  const Mat4& a = *this;
  Vec3 r = MultiplyPoint3x4(p);
  float w = a(3, 0) * p.x + a(3, 1) * p.y + a(3, 2) * p.z + a(3, 3);
  // With w = 0 the point has no finite projection and is returned undivided; w = 1 needs no
  // division.
  if (w != 0 && w != 1) r = r / w;
  return r;
}

// Leaves out column 3, so directions and offsets are rotated and scaled but not translated.
Vec3 Mat4::MultiplyVector(Vec3 v) const {
  const Mat4& a = *this;
  return {a(0, 0) * v.x + a(0, 1) * v.y + a(0, 2) * v.z, a(1, 0) * v.x + a(1, 1) * v.y + a(1, 2) * v.z,
          a(2, 0) * v.x + a(2, 1) * v.y + a(2, 2) * v.z};
}

// Builds the matrix of cofactors, already transposed, and divides it by the determinant. The flat
// indices work for row or column storage alike, because the inverse of a transpose is the
// transpose of the inverse.
Mat4 Mat4::Inverse() const {
  const float* a = m;
  float inv[16];
  inv[0] = a[5] * a[10] * a[15] - a[5] * a[11] * a[14] - a[9] * a[6] * a[15] + a[9] * a[7] * a[14] + a[13] * a[6] * a[11] - a[13] * a[7] * a[10];
  inv[4] = -a[4] * a[10] * a[15] + a[4] * a[11] * a[14] + a[8] * a[6] * a[15] - a[8] * a[7] * a[14] - a[12] * a[6] * a[11] + a[12] * a[7] * a[10];
  inv[8] = a[4] * a[9] * a[15] - a[4] * a[11] * a[13] - a[8] * a[5] * a[15] + a[8] * a[7] * a[13] + a[12] * a[5] * a[11] - a[12] * a[7] * a[9];
  inv[12] = -a[4] * a[9] * a[14] + a[4] * a[10] * a[13] + a[8] * a[5] * a[14] - a[8] * a[6] * a[13] - a[12] * a[5] * a[10] + a[12] * a[6] * a[9];
  inv[1] = -a[1] * a[10] * a[15] + a[1] * a[11] * a[14] + a[9] * a[2] * a[15] - a[9] * a[3] * a[14] - a[13] * a[2] * a[11] + a[13] * a[3] * a[10];
  inv[5] = a[0] * a[10] * a[15] - a[0] * a[11] * a[14] - a[8] * a[2] * a[15] + a[8] * a[3] * a[14] + a[12] * a[2] * a[11] - a[12] * a[3] * a[10];
  inv[9] = -a[0] * a[9] * a[15] + a[0] * a[11] * a[13] + a[8] * a[1] * a[15] - a[8] * a[3] * a[13] - a[12] * a[1] * a[11] + a[12] * a[3] * a[9];
  inv[13] = a[0] * a[9] * a[14] - a[0] * a[10] * a[13] - a[8] * a[1] * a[14] + a[8] * a[2] * a[13] + a[12] * a[1] * a[10] - a[12] * a[2] * a[9];
  inv[2] = a[1] * a[6] * a[15] - a[1] * a[7] * a[14] - a[5] * a[2] * a[15] + a[5] * a[3] * a[14] + a[13] * a[2] * a[7] - a[13] * a[3] * a[6];
  inv[6] = -a[0] * a[6] * a[15] + a[0] * a[7] * a[14] + a[4] * a[2] * a[15] - a[4] * a[3] * a[14] - a[12] * a[2] * a[7] + a[12] * a[3] * a[6];
  inv[10] = a[0] * a[5] * a[15] - a[0] * a[7] * a[13] - a[4] * a[1] * a[15] + a[4] * a[3] * a[13] + a[12] * a[1] * a[7] - a[12] * a[3] * a[5];
  inv[14] = -a[0] * a[5] * a[14] + a[0] * a[6] * a[13] + a[4] * a[1] * a[14] - a[4] * a[2] * a[13] - a[12] * a[1] * a[6] + a[12] * a[2] * a[5];
  inv[3] = -a[1] * a[6] * a[11] + a[1] * a[7] * a[10] + a[5] * a[2] * a[11] - a[5] * a[3] * a[10] - a[9] * a[2] * a[7] + a[9] * a[3] * a[6];
  inv[7] = a[0] * a[6] * a[11] - a[0] * a[7] * a[10] - a[4] * a[2] * a[11] + a[4] * a[3] * a[10] + a[8] * a[2] * a[7] - a[8] * a[3] * a[6];
  inv[11] = -a[0] * a[5] * a[11] + a[0] * a[7] * a[9] + a[4] * a[1] * a[11] - a[4] * a[3] * a[9] - a[8] * a[1] * a[7] + a[8] * a[3] * a[5];
  inv[15] = a[0] * a[5] * a[10] - a[0] * a[6] * a[9] - a[4] * a[1] * a[10] + a[4] * a[2] * a[9] + a[8] * a[1] * a[6] - a[8] * a[2] * a[5];
  float det = a[0] * inv[0] + a[1] * inv[4] + a[2] * inv[8] + a[3] * inv[12];
  Mat4 r;
  // A matrix treated as singular yields a default-constructed Mat4, with no error signal. The
  // limit is absolute: a uniform scale of 1e-7 has a determinant of about 1e-21 and already falls
  // under it.
  if (std::fabs(det) < 1e-20f) return r;
  det = 1.0f / det;
  for (int i = 0; i < 16; ++i) r.m[i] = inv[i] * det;
  return r;
}

// Equals translation * rotation * scale written out: each rotation column is multiplied by its own
// axis scale, so scaling happens first, in local space. q must be unit length, or the result picks
// up extra scale and skew.
Mat4 Mat4::TRS(Vec3 t, Quat q, Vec3 s) {
  Mat4 r;
  float xx = q.x * q.x, yy = q.y * q.y, zz = q.z * q.z;
  float xy = q.x * q.y, xz = q.x * q.z, yz = q.y * q.z;
  float wx = q.w * q.x, wy = q.w * q.y, wz = q.w * q.z;
  r(0, 0) = (1 - 2 * (yy + zz)) * s.x; r(0, 1) = 2 * (xy - wz) * s.y; r(0, 2) = 2 * (xz + wy) * s.z; r(0, 3) = t.x;
  r(1, 0) = 2 * (xy + wz) * s.x; r(1, 1) = (1 - 2 * (xx + zz)) * s.y; r(1, 2) = 2 * (yz - wx) * s.z; r(1, 3) = t.y;
  r(2, 0) = 2 * (xz - wy) * s.x; r(2, 1) = 2 * (yz + wx) * s.y; r(2, 2) = (1 - 2 * (xx + yy)) * s.z; r(2, 3) = t.z;
  r(3, 0) = 0; r(3, 1) = 0; r(3, 2) = 0; r(3, 3) = 1;
  return r;
}

Mat4 Mat4::Ortho(float l, float r, float b, float t, float n, float f) {
  Mat4 m;
  // Maps the box to -1..1 on each axis, looking down -Z: x = l gives -1, x = r gives 1, z = -n
  // gives -1 and z = -f gives 1. Opposite planes must differ, or this divides by zero.
  m(0, 0) = 2 / (r - l); m(1, 1) = 2 / (t - b); m(2, 2) = -2 / (f - n);
  m(0, 3) = -(r + l) / (r - l); m(1, 3) = -(t + b) / (t - b); m(2, 3) = -(f + n) / (f - n);
  return m;
}

Mat4 Mat4::Perspective(float fovY, float aspect, float n, float f) {
  Mat4 m;
  float c = 1.0f / std::tan(fovY * kDeg2Rad / 2);
  // fovY is the full vertical angle, so 90 degrees gives c = 1. Depth is arranged to land on -1 at
  // z = -n and 1 at z = -f after the division by w.
  m(0, 0) = c / aspect; m(1, 1) = c; m(2, 2) = -(f + n) / (f - n); m(2, 3) = -2 * f * n / (f - n);
  // Makes w equal to -z, which is what shrinks distant points; results need MultiplyPoint, since
  // MultiplyPoint3x4 skips the division.
  m(3, 2) = -1; m(3, 3) = 0;
  return m;
}

}  // namespace zv
