#pragma once
// Value types and listener interfaces shared by the 2D and 3D physics worlds.
#include <cmath>
#include <cstdint>
#include <string>

#include "engine/core/math.h"
#include "engine/core/ref.h"

namespace zv {

class Object;
class Collider2D;
class Rigidbody2D;
class Collider;
class Rigidbody;

// --- layers: objects have a layer 0..31; queries take a mask of layers.
constexpr uint32_t kAllLayers = 0xFFFFFFFFu;
constexpr int kIgnoreRaycastLayer = 2;
constexpr uint32_t kDefaultRaycastLayers = ~(1u << kIgnoreRaycastLayer);
inline bool LayerInMask(int layer, uint32_t mask) {
  return layer >= 0 && layer < 32 && ((mask >> layer) & 1u) != 0;
}

// A placement with a NaN or infinity is not handed to the simulation.
inline bool FinitePose(Vec3 p, Quat q) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z) && std::isfinite(q.x) &&
         std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}

// How AddForce interprets its vector.
enum class ForceMode {
  Force,           // mass * distance / time^2, applied over the step
  Acceleration,    // distance / time^2, mass ignored
  Impulse,         // mass * distance / time, at once
  VelocityChange,  // distance / time, at once, mass ignored
};

enum class RigidbodyType2D { Dynamic, Kinematic, Static };

// Bit flags; combine with |.
enum RigidbodyConstraints2D : uint32_t {
  kConstraints2DNone = 0,
  kFreezePositionX2D = 1,
  kFreezePositionY2D = 2,
  kFreezeRotation2D = 4,
  kFreezePosition2D = kFreezePositionX2D | kFreezePositionY2D,
  kFreezeAll2D = kFreezePosition2D | kFreezeRotation2D,
};

enum RigidbodyConstraints : uint32_t {
  kConstraintsNone = 0,
  kFreezePositionX = 2,
  kFreezePositionY = 4,
  kFreezePositionZ = 8,
  kFreezeRotationX = 16,
  kFreezeRotationY = 32,
  kFreezeRotationZ = 64,
  kFreezePosition = kFreezePositionX | kFreezePositionY | kFreezePositionZ,
  kFreezeRotation = kFreezeRotationX | kFreezeRotationY | kFreezeRotationZ,
  kFreezeAll = kFreezePosition | kFreezeRotation,
};

// Axis-aligned box in world space.
struct Bounds {
  Vec3 center{};
  Vec3 extents{};  // half the size
  Vec3 size() const { return extents * 2.0f; }
  Vec3 min() const { return center - extents; }
  Vec3 max() const { return center + extents; }
  static Bounds FromMinMax(Vec3 lo, Vec3 hi) { return {(lo + hi) * 0.5f, (hi - lo) * 0.5f}; }
};

// What a collision event tells the receiving side about the other side. Pointers are valid for
// the duration of the call only.
struct Collision2D {
  Collider2D* collider = nullptr;       // the other collider
  Collider2D* otherCollider = nullptr;  // the receiver's own collider
  Rigidbody2D* rigidbody = nullptr;     // the other collider's body, if any
  Object* gameObject = nullptr;         // the other collider's object
  std::string otherName;                // its name and layer, copied at the contact
  int otherLayer = 0;
  Vec2 point{};                         // a contact point, world space
  Vec2 normal{};                        // from the other collider towards the receiver
  Vec2 relativeVelocity{};              // other minus own, at the contact
};

struct Collision {
  Collider* collider = nullptr;
  Collider* otherCollider = nullptr;
  Rigidbody* rigidbody = nullptr;
  Object* gameObject = nullptr;
  std::string otherName;
  int otherLayer = 0;
  Vec3 point{};
  Vec3 normal{};
  Vec3 relativeVelocity{};
  int contactCount = 0;
};

// Mixins for components that want contact events. The world calls them after its step, on the
// main thread, on active and enabled components of each collider's object (and of the object of
// the body the collider belongs to, when that is another object).
class CollisionListener2D {
 public:
  virtual ~CollisionListener2D() = default;
  virtual void OnCollisionEnter2D(const Collision2D&) {}
  virtual void OnCollisionExit2D(const Collision2D&) {}
  virtual void OnTriggerEnter2D(Collider2D&) {}
  virtual void OnTriggerExit2D(Collider2D&) {}
};

class CollisionListener {
 public:
  virtual ~CollisionListener() = default;
  virtual void OnCollisionEnter(const Collision&) {}
  virtual void OnCollisionExit(const Collision&) {}
  virtual void OnTriggerEnter(Collider&) {}
  virtual void OnTriggerExit(Collider&) {}
};

// A pointer press or release on a 2D collider, dispatched to the collider's object.
struct PointerEvent2D {
  int pointerId = 0;
  Vec2 worldPoint{};
  Collider2D* collider = nullptr;  // the pressed collider, valid during the call
};

class PointerTarget2D {
 public:
  virtual ~PointerTarget2D() = default;
  virtual void OnPointerDown(const PointerEvent2D&) {}
  // Sent to the object pressed, wherever the pointer is released.
  virtual void OnPointerUp(const PointerEvent2D&) {}
};

}  // namespace zv
