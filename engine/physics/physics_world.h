#pragma once
// The 3D physics world: one per engine, stepped in the fixed step with the fixed delta.
//
// Before each step, bodies and static colliders whose transform changed from outside are moved
// to it and springs apply their forces; after the step, moving bodies write their placement
// back, then contact events (begin and end, found by comparing touching pairs) are delivered.
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "engine/core/engine.h"
#include "engine/physics/physics_types.h"

class btDiscreteDynamicsWorld;
class btDefaultCollisionConfiguration;
class btCollisionDispatcher;
class btBroadphaseInterface;
class btSequentialImpulseConstraintSolver;

namespace zv {

class Collider;
class Rigidbody;
class SpringJoint;

class PhysicsWorld : public EngineService {
 public:
  explicit PhysicsWorld(Engine& engine);
  ~PhysicsWorld() override;

  Vec3 gravity() const;
  void SetGravity(Vec3 g);

  // One step of dt seconds; the engine calls it in every fixed step.
  void Step(float dt);

  // Colliders (triggers included) whose shape overlaps the sphere and whose object's layer is in
  // the mask, each once.
  std::vector<Collider*> OverlapSphere(Vec3 center, float radius, uint32_t layerMask = kAllLayers);

  size_t bodyCount() const { return bodies_.size(); }
  btDiscreteDynamicsWorld* btworld() { return world_.get(); }
  Engine& engine() { return engine_; }
  float fixedDeltaTime() const;

  // --- used by the components
  void Register(Rigidbody* rb);
  void Unregister(Rigidbody* rb);
  void Register(Collider* c);
  void Unregister(Collider* c);
  void Register(SpringJoint* j);
  void Unregister(SpringJoint* j);
  uint64_t NextColliderSerial() { return ++colliderSerial_; }

 private:
  struct Pair {
    uint64_t a, b;  // collider serials, a < b
    auto operator<=>(const Pair&) const = default;
  };
  struct Contact {
    Pair key{};
    Ref<Collider> a, b;      // a has the lower serial
    Vec3 point{}, normal{};  // normal from b towards a
    Vec3 relVel{};           // velocity of b minus a at the point, when the contact began
    int count = 0;
  };
  void SyncIn(float dt);
  void SyncOut();
  void FindContacts();
  void Deliver(const Contact& c, bool enter);
  template <class T>
  static void AddIndexed(std::vector<T*>& v, T* item);
  template <class T>
  static void RemoveIndexed(std::vector<T*>& v, T* item);

  Engine& engine_;
  std::unique_ptr<btDefaultCollisionConfiguration> config_;
  std::unique_ptr<btCollisionDispatcher> dispatcher_;
  std::unique_ptr<btBroadphaseInterface> broadphase_;
  std::unique_ptr<btSequentialImpulseConstraintSolver> solver_;
  std::unique_ptr<btDiscreteDynamicsWorld> world_;
  SystemId system_ = 0;
  std::vector<Rigidbody*> bodies_;
  std::vector<Collider*> colliders_;
  std::vector<SpringJoint*> joints_;
  std::vector<Contact> touching_;  // sorted by key
  uint64_t colliderSerial_ = 0;
};

// Static access to the current engine's 3D world.
namespace Physics {
PhysicsWorld& World();
inline Vec3 gravity() { return World().gravity(); }
inline void SetGravity(Vec3 g) { World().SetGravity(g); }
inline std::vector<Collider*> OverlapSphere(Vec3 center, float radius, uint32_t layerMask = kAllLayers) {
  return World().OverlapSphere(center, radius, layerMask);
}
}  // namespace Physics

}  // namespace zv
