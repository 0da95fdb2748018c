#pragma once
// Cameras. World space is y-up and left-handed; a camera looks along its +z axis. The
// orthographic size is half the view height in world units. Screen points are pixels of the
// camera's target with (0, 0) at the bottom-left; their z is the distance along the camera's
// forward axis. Viewport points are the same normalised to 0..1 over the camera's rect.
#include <functional>
#include <vector>

#include "engine/core/event.h"
#include "engine/core/object.h"
#include "engine/render/raster_target.h"
#include "engine/render/render_texture.h"
#include "engine/serial/reflect.h"

namespace zv {

enum class CameraClearFlags { Skybox = 1, SolidColor = 2, Depth = 3, Nothing = 4 };

class Camera : public Component {
 public:
  bool orthographic = true;
  float orthographicSize = 5.0f;
  float fieldOfView = 60.0f;  // vertical, degrees
  float nearClipPlane = 0.3f;
  float farClipPlane = 1000.0f;
  CameraClearFlags clearFlags = CameraClearFlags::SolidColor;
  Color backgroundColor = Color::FromBytes(49, 77, 121, 0);
  uint32_t cullingMask = 0xFFFFFFFFu;  // bit per object layer
  float depth = 0;                    // lower draws first
  Rect rect{0, 0, 1, 1};              // normalised viewport in the target
  RenderTexturePtr targetTexture;     // null: the screen

  ZV_FIELDS(orthographic, orthographicSize, fieldOfView, nearClipPlane, farClipPlane, clearFlags, backgroundColor,
            cullingMask, depth, rect, targetTexture)

  // Runs before each render of this camera (on the main thread, inside the render phase).
  Event<Camera&> onPreRender;

  // The first enabled camera tagged "MainCamera", or null.
  static Camera* main();
  static std::vector<Camera*> allCameras();  // enabled, by depth

  // Renders now into the target, whether enabled or not (render on demand).
  void Render();

  int pixelWidth() const;
  int pixelHeight() const;
  float aspect() const;
  IRect pixelRect() const;  // in the target

  Vec3 WorldToScreenPoint(Vec3 world) const;
  Vec3 ScreenToWorldPoint(Vec3 screen) const;
  Vec3 WorldToViewportPoint(Vec3 world) const;
  Vec3 ViewportToWorldPoint(Vec3 viewport) const;
  Vec3 ScreenToViewportPoint(Vec3 screen) const;
  Vec3 ViewportToScreenPoint(Vec3 viewport) const;
  // The ray through a screen point: origin on the near plane and a unit direction.
  struct Ray {
    Vec3 origin, direction;
  };
  Ray ScreenPointToRay(Vec3 screen) const;

  // Used by the render system with an explicit viewport.
  Vec3 WorldToTargetPixel(Vec3 world, IRect viewport) const;
  float PixelsPerUnitAt(Vec3 world, IRect viewport) const;
  uint64_t enableSerial() const { return enableSerial_; }

 protected:
  void OnEnable() override;
  void OnDisable() override;

 private:
  int targetWidth() const;
  int targetHeight() const;
  Vec3 ToView(Vec3 world) const;
  Vec3 FromView(Vec3 view) const;
  uint64_t enableSerial_ = 0;
};

}  // namespace zv
