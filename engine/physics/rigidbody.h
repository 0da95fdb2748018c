#pragma once
// A 3D rigid body. Colliders on its object and on descendants (without a body of their own)
// become its shape. The body exists while the component is enabled and its object active.
#include <memory>
#include <vector>

#include "engine/core/object.h"
#include "engine/physics/physics_types.h"

class btRigidBody;
class btCollisionShape;
class btCompoundShape;

namespace zv {

class PhysicsWorld;
class Collider;

class Rigidbody : public Component {
 public:
  Rigidbody();
  ~Rigidbody() override;

  bool isKinematic() const { return kinematic_; }
  void SetIsKinematic(bool on);
  bool useGravity() const { return useGravity_; }
  void SetUseGravity(bool on);
  uint32_t constraints() const { return constraints_; }
  void SetConstraints(uint32_t c);
  bool freezeRotation() const { return (constraints_ & kFreezeRotation) == kFreezeRotation; }
  void SetFreezeRotation(bool on);

  Vec3 velocity() const;
  void SetVelocity(Vec3 v);
  Vec3 angularVelocity() const;  // radians per second
  void SetAngularVelocity(Vec3 w);

  float mass() const { return mass_; }
  void SetMass(float m);
  float drag() const { return drag_; }
  void SetDrag(float d);
  float angularDrag() const { return angularDrag_; }
  void SetAngularDrag(float d);

  Vec3 position() const;
  Quat rotation() const;

  bool IsSleeping() const;
  void WakeUp();
  void Sleep();

  void AddForce(Vec3 force, ForceMode mode = ForceMode::Force);
  void AddForceAtPosition(Vec3 force, Vec3 worldPoint, ForceMode mode = ForceMode::Force);
  void AddTorque(Vec3 torque, ForceMode mode = ForceMode::Force);
  // A push away from a blast at `position` that falls off linearly to nothing at `radius` (a
  // radius of 0 pushes at full force at any distance), measured to the nearest point of the
  // body's bounds. upwardsModifier moves the blast down by that much for the direction only, so
  // bodies are lifted more.
  void AddExplosionForce(float force, Vec3 position, float radius, float upwardsModifier = 0,
                         ForceMode mode = ForceMode::Force);

  btRigidBody* body() const { return body_.get(); }
  const std::vector<Collider*>& attachedColliders() const { return colliders_; }
  // World-space box around the body's shape.
  Bounds bounds() const;

  // Authored fields, read before the component wakes.
  template <class V>
  void ZvFields(V& v) {
    v("mass", mass_);
    v("drag", drag_);
    v("angularDrag", angularDrag_);
    v("useGravity", useGravity_);
    v("isKinematic", kinematic_);
    v("constraints", constraints_);
  }

 protected:
  void OnEnable() override;
  void OnDisable() override;

 private:
  friend class PhysicsWorld;
  friend class Collider;
  void CreateBody();
  void DestroyBody();
  void RebuildShape();   // after the set of colliders or their shapes changed
  void ApplyMassAndFlags();
  void AddToWorld();
  void RemoveFromWorld();
  void Attach(Collider* c);
  void Detach(Collider* c);
  Collider* ColliderAt(int childIndex) const;

  PhysicsWorld* world_ = nullptr;
  std::unique_ptr<btRigidBody> body_;
  std::unique_ptr<btCompoundShape> compound_;
  std::unique_ptr<btCollisionShape> placeholder_;  // while there are no colliders
  btCollisionShape* shape_ = nullptr;              // the one in use
  std::vector<Collider*> colliders_;               // in compound child order
  bool compoundInUse_ = false;
  bool inWorld_ = false;
  size_t worldIndex_ = SIZE_MAX;
  uint32_t stamp_ = 0;

  bool kinematic_ = false;
  bool useGravity_ = true;
  uint32_t constraints_ = kConstraintsNone;
  Vec3 velocity_{};
  Vec3 angularVelocity_{};
  float mass_ = 1;
  float drag_ = 0;
  float angularDrag_ = 0.05f;
};

}  // namespace zv
