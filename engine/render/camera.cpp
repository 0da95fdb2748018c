/*
 * Converts points between world, view, viewport and screen space, and keeps enabled cameras
 * registered with the render service. Conversions to and from the screen go through the pixel
 * rectangle, which is worked out afresh from the current target size, so they follow a resize or a
 * new target texture. View space is the step between world and pixels, and depth along the forward
 * axis is carried through as z.
 */
#include "engine/render/camera.h"

#include <cmath>

#include "engine/core/app.h"
#include "engine/core/engine.h"
#include "engine/render/render_system.h"

namespace zv {

Camera* Camera::main() {
  Engine* e = Engine::Current();
  if (!e) return nullptr;
  auto* rs = e->FindService<RenderService>();
  return rs ? rs->mainCamera() : nullptr;
}

std::vector<Camera*> Camera::allCameras() {
  Engine* e = Engine::Current();
  auto* rs = e ? e->FindService<RenderService>() : nullptr;
  return rs ? rs->cameras() : std::vector<Camera*>{};
}

void Camera::OnEnable() {
  auto& rs = engine().Service<RenderService>();
  // The serial is renewed on each enable, and before registering, so the service already finds the
  // new value.
  enableSerial_ = rs.NextSerial();
  rs.Register(this);
}

void Camera::OnDisable() {
  // Tolerates a missing service, unlike enabling.
  if (auto* rs = engine().FindService<RenderService>()) rs->Unregister(this);
}

void Camera::Render() { engine().Service<RenderService>().RenderCamera(*this); }

int Camera::targetWidth() const {
  if (targetTexture) return targetTexture->width();
  return Screen::width();
}
int Camera::targetHeight() const {
  if (targetTexture) return targetTexture->height();
  return Screen::height();
}

IRect Camera::pixelRect() const {
  int tw = targetWidth(), th = targetHeight();
  Rect r{Clamp01(rect.x), Clamp01(rect.y), 0, 0};
  // The origin is already within 0..1, so the upper bound cannot fall below zero, as std::clamp
  // requires.
  r.width = std::clamp(rect.width, 0.0f, 1.0f - r.x);
  r.height = std::clamp(rect.height, 0.0f, 1.0f - r.y);
  // Edges are rounded, not sizes, so neighbouring cameras leave no gap or overlap. On a target 101
  // wide, halves split at 50.5, rounded to 51, giving widths of 51 and 50.
  int x0 = int(std::lround(r.x * tw)), y0 = int(std::lround(r.y * th));
  int x1 = int(std::lround(r.xMax() * tw)), y1 = int(std::lround(r.yMax() * th));
  return {x0, y0, x1 - x0, y1 - y0};
}

int Camera::pixelWidth() const { return pixelRect().width; }
int Camera::pixelHeight() const { return pixelRect().height; }
float Camera::aspect() const {
  IRect r = pixelRect();
  return r.height > 0 ? float(r.width) / float(r.height) : 1.0f;
}

Vec3 Camera::ToView(Vec3 world) const {
  const Transform& t = transform();
  return t.rotation().Inverse() * (world - t.position());
}

Vec3 Camera::FromView(Vec3 view) const {
  const Transform& t = transform();
  return t.position() + t.rotation() * view;
}

// Scales the view so that the viewport spans -1..1, then maps that to pixels. With orthographic
// size 5 and a 200x100 viewport at the origin, view point (5, 2.5) gives 0.5 on both axes and
// lands on pixel (150, 75).
Vec3 Camera::WorldToTargetPixel(Vec3 world, IRect vp) const {
  Vec3 q = ToView(world);
  float a = vp.height > 0 ? float(vp.width) / float(vp.height) : 1.0f;
  float nx, ny;
  if (orthographic) {
    float h = orthographicSize != 0 ? orthographicSize : 1e-6f;
    nx = q.x / (h * a);
    ny = q.y / h;
  } else {
    float t = std::tan(fieldOfView * 0.5f * kDeg2Rad);
    // Avoids dividing by zero at the camera's plane. Points behind keep their negative z, so they
    // project mirrored and callers must check the returned z.
    float z = std::fabs(q.z) > 1e-6f ? q.z : 1e-6f;
    nx = q.x / (z * t * a);
    ny = q.y / (z * t);
  }
  return {vp.x + (nx + 1) * 0.5f * vp.width, vp.y + (ny + 1) * 0.5f * vp.height, q.z};
}

float Camera::PixelsPerUnitAt(Vec3 world, IRect vp) const {
  if (orthographic) return orthographicSize > 0 ? vp.height / (2 * orthographicSize) : 0.0f;
  float z = ToView(world).z;
  float t = std::tan(fieldOfView * 0.5f * kDeg2Rad);
  // Zero stands for a point at or behind the camera, where no scale exists.
  return z > 1e-6f ? vp.height / (2 * z * t) : 0.0f;
}

Vec3 Camera::WorldToScreenPoint(Vec3 world) const { return WorldToTargetPixel(world, pixelRect()); }

// Undoes WorldToScreenPoint at depth s.z. In perspective a depth of 0 gives the camera's position
// for every pixel.
Vec3 Camera::ScreenToWorldPoint(Vec3 s) const {
  IRect vp = pixelRect();
  float a = aspect();
  float nx = vp.width > 0 ? (s.x - vp.x) / vp.width * 2 - 1 : 0;
  float ny = vp.height > 0 ? (s.y - vp.y) / vp.height * 2 - 1 : 0;
  Vec3 q;
  if (orthographic) {
    q = {nx * orthographicSize * a, ny * orthographicSize, s.z};
  } else {
    float t = std::tan(fieldOfView * 0.5f * kDeg2Rad);
    q = {nx * s.z * t * a, ny * s.z * t, s.z};
  }
  return FromView(q);
}

Vec3 Camera::ScreenToViewportPoint(Vec3 s) const {
  IRect vp = pixelRect();
  return {vp.width ? (s.x - vp.x) / vp.width : 0, vp.height ? (s.y - vp.y) / vp.height : 0, s.z};
}

Vec3 Camera::ViewportToScreenPoint(Vec3 v) const {
  IRect vp = pixelRect();
  return {vp.x + v.x * vp.width, vp.y + v.y * vp.height, v.z};
}

Vec3 Camera::WorldToViewportPoint(Vec3 world) const { return ScreenToViewportPoint(WorldToScreenPoint(world)); }
Vec3 Camera::ViewportToWorldPoint(Vec3 v) const { return ScreenToWorldPoint(ViewportToScreenPoint(v)); }

Camera::Ray Camera::ScreenPointToRay(Vec3 s) const {
  Vec3 nearP = ScreenToWorldPoint({s.x, s.y, nearClipPlane});
  if (orthographic) return {nearP, transform().forward()};
  // Two points under the same pixel, one unit of depth apart, give the perspective direction even
  // when the near plane is at 0.
  Vec3 farP = ScreenToWorldPoint({s.x, s.y, nearClipPlane + 1});
  return {nearP, (farP - nearP).Normalized()};
}

}  // namespace zv
