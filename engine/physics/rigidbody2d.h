#pragma once
// A 2D rigid body. Colliders on its object and on descendants (without a body of their own)
// become its shapes. The body exists while the component is enabled and its object active.
#include <vector>

#include "engine/core/object.h"
#include "engine/physics/physics_types.h"

class b2Body;

namespace zv {

class Physics2DWorld;
class Collider2D;

class Rigidbody2D : public Component {
 public:
  RigidbodyType2D bodyType() const { return type_; }
  void SetBodyType(RigidbodyType2D t);
  bool isKinematic() const { return type_ == RigidbodyType2D::Kinematic; }
  void SetIsKinematic(bool on) { SetBodyType(on ? RigidbodyType2D::Kinematic : RigidbodyType2D::Dynamic); }

  uint32_t constraints() const { return constraints_; }
  void SetConstraints(uint32_t c);
  bool freezeRotation() const { return (constraints_ & kFreezeRotation2D) != 0; }
  void SetFreezeRotation(bool on);

  Vec2 velocity() const;
  void SetVelocity(Vec2 v);
  float angularVelocity() const;  // degrees per second, counter-clockwise
  void SetAngularVelocity(float degPerSec);

  float mass() const { return mass_; }
  void SetMass(float m);
  float gravityScale() const { return gravityScale_; }
  void SetGravityScale(float s);
  float drag() const { return drag_; }
  void SetDrag(float d);
  float angularDrag() const { return angularDrag_; }
  void SetAngularDrag(float d);
  bool continuousCollision() const { return continuous_; }
  void SetContinuousCollision(bool on);

  // Body placement as the simulation sees it.
  Vec2 position() const;
  float rotation() const;  // degrees

  bool IsSleeping() const;
  bool IsAwake() const { return !IsSleeping(); }
  void WakeUp();
  void Sleep();

  void AddForce(Vec2 force, ForceMode mode = ForceMode::Force);
  void AddForceAtPosition(Vec2 force, Vec2 worldPoint, ForceMode mode = ForceMode::Force);
  void AddTorque(float torque, ForceMode mode = ForceMode::Force);

  b2Body* body() const { return body_; }
  const std::vector<Collider2D*>& attachedColliders() const { return colliders_; }

  // Authored fields, read before the component wakes.
  template <class V>
  void ZvFields(V& v) {
    v("bodyType", type_);
    v("mass", mass_);
    v("gravityScale", gravityScale_);
    v("drag", drag_);
    v("angularDrag", angularDrag_);
    v("constraints", constraints_);
    v("continuousCollision", continuous_);
  }

 protected:
  void OnEnable() override;
  void OnDisable() override;

 private:
  friend class Physics2DWorld;
  friend class Collider2D;
  void CreateBody();
  void ApplyMass();
  void ApplyType();
  void Attach(Collider2D* c);
  void Detach(Collider2D* c);
  // Freeze-position bookkeeping around a step.
  void BeforeStep();
  void AfterStep();

  Physics2DWorld* world_ = nullptr;
  b2Body* body_ = nullptr;
  std::vector<Collider2D*> colliders_;
  size_t worldIndex_ = SIZE_MAX;
  uint32_t stamp_ = 0;
  Vec2 frozenPos_{};

  RigidbodyType2D type_ = RigidbodyType2D::Dynamic;
  uint32_t constraints_ = kConstraints2DNone;
  Vec2 velocity_{};
  float angularVelocity_ = 0;
  float mass_ = 1;
  float gravityScale_ = 1;
  float drag_ = 0;
  float angularDrag_ = 0.05f;
  bool continuous_ = false;
};

}  // namespace zv
