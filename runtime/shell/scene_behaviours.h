#pragma once
// Small components the content authors attach where needed: touch dragging of 2D bodies, shake
// detection, tilt parallax, spinning, fixed world rotation, alpha following, canvas camera
// binding, and a few helpers for desktop runs (escape quits, a key reloads the scene).
#include <map>
#include <string>
#include <vector>

#include "engine/input/input.h"
#include "engine/physics/hinge_joint2d.h"
#include "engine/physics/rigidbody2d.h"
#include "engine/render/sprite_renderer.h"
#include "engine/serial/document.h"
#include "engine/ui/graphic.h"
#include "engine/ui/rect_transform.h"
#include "runtime/shell/progress_pages.h"

namespace Activities::Core {

// What a dragged object hears when a drag starts and stops.
class DragMessageReceiver {
 public:
  virtual ~DragMessageReceiver() = default;
  virtual void OnStartDrag() = 0;
  virtual void OnStopDrag() = 0;
};

// Multi-touch dragging of 2D bodies through a hinge joint per finger; it sits on a camera.
class DragRigidBody2D : public zv::Component {
 public:
  uint32_t draggableLayers = 0xFFFFFFFFu;
  float dragDamping = 10;
  bool freezeRotation = false;
  bool snapToCenter = true;
  float snapSpeed = 3;
  zv::Ref<zv::Rigidbody2D> relativeToRigidbody;
  TemplatePtr dragPrefab;  // the built-in drag joint when none
  ZV_FIELDS(draggableLayers, dragDamping, freezeRotation, snapToCenter, snapSpeed, relativeToRigidbody, dragPrefab)

  struct DragInfo {
    zv::Ref<zv::Object> draggedTransform;
    zv::Ref<zv::Rigidbody2D> draggedRigidbody;
    zv::Ref<zv::Object> dragObject;
    zv::Ref<zv::HingeJoint2D> draggedJoint;
    zv::Vec3 localPickOffset;
    uint32_t oldConstraints = 0;
  };
  std::map<int, DragInfo> drags;

  static constexpr const char* kBuiltInPrefab = "resources/DragRigidbody2DPrefab.json";

 protected:
  void Start() override;
  void Update() override;
  void FixedUpdate() override;
  void OnDisable() override;

 private:
  void BeginDrag(const zv::Touch& t);
  void EndDrag(int fingerId);
};

class DragSensitivity : public zv::Component {
 public:
  float screenPercent = 1.5f;
  ZV_FIELDS(screenPercent)

 protected:
  void Start() override;
};

class BlockDragEvents : public zv::Component, public DragMessageReceiver {
 public:
  zv::Color dragColor = zv::Color{1, 0.8f, 0.2f, 1};
  zv::Ref<zv::SpriteRenderer> dragIndicatorRenderer;
  zv::Ref<zv::ui::Text> dragTimeIndicatorTextMesh;
  ZV_FIELDS(dragColor, dragIndicatorRenderer, dragTimeIndicatorTextMesh)
  bool isDragging = false;
  zv::Color originalIndicatorColor = zv::Color::White();
  float dragTime = 0;

  void OnStartDrag() override;
  void OnStopDrag() override;

 protected:
  void Update() override;
};

class ShakeInput : public zv::Component {
 public:
  float shakeDetectionThreshold = 3.6f;
  float minShakeInterval = 0.2f;
  zv::PersistentEvent<> shakeEvent;
  ZV_FIELDS(shakeDetectionThreshold, minShakeInterval)
  float sqrShakeDetectionThreshold = 0;
  float timeSinceLastShake = -1e9f;

 protected:
  void Start() override;
  void Update() override;
};

class ParallaxUI : public zv::Component {
 public:
  zv::Ref<zv::ui::Image> backgroundImage;
  zv::Vec2 parallaxScale{0.25f, 0};
  float accelerometerScale = 0.5f;
  ZV_FIELDS(backgroundImage, parallaxScale, accelerometerScale)
  zv::Vec3 startPosition;
  zv::Vec3 acceleration;
  zv::Vec3 velocity;

 protected:
  void Start() override;
  void Update() override;
};

class RotationController : public zv::Component {
 public:
  zv::Ref<zv::ui::RectTransform> rectComponent;
  float rotateSpeed = -200;
  ZV_FIELDS(rectComponent, rotateSpeed)

 protected:
  void Update() override;
};

class UpdateWorldEulerAngles : public zv::Component {
 public:
  zv::Vec3 worldEulerAngles;
  ZV_FIELDS(worldEulerAngles)

 protected:
  void Update() override;
};

class MatchParentImageAlpha : public zv::Component {
 public:
  zv::Ref<zv::ui::Image> parentImage, image;

 protected:
  void Start() override;
  void Update() override;
};

class SetCanvasRenderCameraToMain : public zv::Component {
 protected:
  void Awake() override;
};

class DisableOnAwake : public zv::Component {
 protected:
  void Awake() override;
};

// Draws nothing; an invisible touch target.
class NonDrawingGraphic : public zv::ui::Graphic {
 public:
  void DrawGraphic(const zv::ui::UiDrawContext&) override {}
};

class ExitApp : public zv::Component {
 protected:
  void Update() override;
};

class ReloadSceneOnKeyDown : public zv::Component {
 public:
  int reloadKey = 114;  // key code: letters by their lower-case character code
  ZV_FIELDS(reloadKey)
  static zv::Key KeyFromCode(int code);

 protected:
  void Update() override;
};

struct SerializableColor {
  float r = 0, g = 0, b = 0, a = 1;
  ZV_FIELDS(r, g, b, a)
  SerializableColor() = default;
  SerializableColor(float r_, float g_, float b_, float a_) : r(r_), g(g_), b(b_), a(a_) {}
  zv::Color GetColor() const { return {r, g, b, a}; }
};

// A palette of colour rows (settings data; nothing reads it at run time).
struct ColorPalette {
  struct Row {
    std::vector<zv::Color> colors;
    ZV_FIELDS(colors)
  };
  std::vector<Row> rows;
  ZV_FIELDS(rows)
};

}  // namespace Activities::Core
