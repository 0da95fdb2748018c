#pragma once
// The 2D physics world: one per engine, stepped in the fixed step with the fixed delta.
//
// Before each step, bodies and colliders whose transform changed from outside are moved to it;
// after the step, moving bodies write their placement back, then contact events are delivered.
// Units are world units (1 unit = 1 metre); gravity is (0, -9.81) unless set.
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "engine/core/engine.h"
#include "engine/physics/physics_types.h"

class b2World;
class b2Body;

namespace zv {

class Collider2D;
class Rigidbody2D;
class HingeJoint2D;

struct RaycastHit2D {
  Ref<Collider2D> collider;
  Vec2 point{};
  Vec2 normal{};
  float distance = 0;
  float fraction = 0;  // of the cast distance
  explicit operator bool() const { return static_cast<bool>(collider); }
  Rigidbody2D* rigidbody() const;
  Transform* transform() const;
};

class Physics2DWorld : public EngineService {
 public:
  explicit Physics2DWorld(Engine& engine);
  ~Physics2DWorld() override;

  Vec2 gravity() const;
  void SetGravity(Vec2 g);

  // One step of dt seconds: sync in, simulate, sync out, deliver events. The engine calls it in
  // every fixed step; tests and benchmarks may call it directly.
  void Step(float dt);

  // First collider along the ray within distance whose object's layer is in the mask. A collider
  // that contains the origin is hit at distance 0, even by a ray without direction. Triggers are
  // hit too.
  RaycastHit2D Raycast(Vec2 origin, Vec2 direction, float distance = INFINITY,
                       uint32_t layerMask = kDefaultRaycastLayers);
  // Colliders containing the point, in no set order.
  std::vector<Collider2D*> OverlapPointAll(Vec2 point, uint32_t layerMask = kAllLayers);
  Collider2D* OverlapPoint(Vec2 point, uint32_t layerMask = kAllLayers);

  // The collider under a world point nearest the viewer (lowest z, then the latest made).
  Collider2D* PickCollider2D(Vec2 worldPoint, uint32_t layerMask = kDefaultRaycastLayers);
  // Press: picks a collider and calls OnPointerDown on its object's PointerTarget2D components.
  // Release: calls OnPointerUp on the object that pointer pressed, if any. Returns the collider
  // that received the event, or null.
  Collider2D* DispatchPointer(Vec2 worldPoint, bool down, int pointerId = 0);

  size_t bodyCount() const;
  b2World* b2world() { return world_.get(); }
  b2Body* groundBody() { return ground_; }
  Engine& engine() { return engine_; }

  // --- used by the components
  void Register(Rigidbody2D* rb);
  void Unregister(Rigidbody2D* rb);
  void Register(Collider2D* c);
  void Unregister(Collider2D* c);
  void Register(HingeJoint2D* j);
  void Unregister(HingeJoint2D* j);
  uint64_t NextColliderSerial() { return ++colliderSerial_; }
  bool stepping() const { return stepping_; }

 private:
  class Listener;
  struct ContactEvent {
    Ref<Collider2D> a, b;
    std::string nameA, nameB;
    int layerA = 0, layerB = 0;
    Vec2 point{}, normal{};  // normal from a to b
    Vec2 velA{}, velB{};
    bool begin = true;
    bool trigger = false;
  };
  void SyncIn();
  void SyncOut();
  void DeliverEvents();
  void QueueContact(Collider2D* a, Collider2D* b, bool begin, bool trigger, Vec2 point, Vec2 normal);
  template <class T>
  static void AddIndexed(std::vector<T*>& v, T* item);
  template <class T>
  static void RemoveIndexed(std::vector<T*>& v, T* item);

  Engine& engine_;
  std::unique_ptr<b2World> world_;
  std::unique_ptr<Listener> listener_;
  b2Body* ground_ = nullptr;
  SystemId system_ = 0;
  std::vector<Rigidbody2D*> bodies_;
  std::vector<Collider2D*> colliders_;
  std::vector<HingeJoint2D*> joints_;
  std::vector<ContactEvent> events_;
  std::map<int, Ref<Collider2D>> pressed_;
  // Touching fixture pairs per collider pair: a split polygon touches with several at once.
  std::map<std::pair<uint64_t, uint64_t>, int> touching_;
  uint64_t colliderSerial_ = 0;
  bool stepping_ = false;
};

// Static access to the current engine's 2D world.
namespace Physics2D {
Physics2DWorld& World();
inline Vec2 gravity() { return World().gravity(); }
inline void SetGravity(Vec2 g) { World().SetGravity(g); }
inline RaycastHit2D Raycast(Vec2 origin, Vec2 direction, float distance = INFINITY,
                            uint32_t layerMask = kDefaultRaycastLayers) {
  return World().Raycast(origin, direction, distance, layerMask);
}
inline Collider2D* OverlapPoint(Vec2 p, uint32_t layerMask = kAllLayers) { return World().OverlapPoint(p, layerMask); }
}  // namespace Physics2D

inline Collider2D* PickCollider2D(Vec2 worldPoint) { return Physics2D::World().PickCollider2D(worldPoint); }

}  // namespace zv
