#pragma once
// 3D colliders. A collider belongs to the nearest enabled Rigidbody on its object or above it;
// without one it is static and follows its transform. Shapes are given in the collider's local
// space and scaled through the transform (spheres by the largest axis).
#include <memory>

#include "engine/core/object.h"
#include "engine/physics/physics_types.h"

class btCollisionObject;
class btCollisionShape;

namespace zv {

class PhysicsWorld;
class Rigidbody;

class Collider : public Component {
 public:
  Collider();
  ~Collider() override;

  bool isTrigger() const { return isTrigger_; }
  void SetIsTrigger(bool on);
  Vec3 center() const { return center_; }
  void SetCenter(Vec3 c);
  float friction() const { return friction_; }
  void SetFriction(float f);
  float bounciness() const { return bounciness_; }
  void SetBounciness(float b);

  Rigidbody* attachedRigidbody() const { return rigidbody_; }
  // World-space box around the shape; zero size at the transform when disabled.
  Bounds bounds() const;

  btCollisionShape* shape() const { return shape_.get(); }
  uint64_t serial() const { return serial_; }

  // Authored fields, read before the component wakes.
  template <class V>
  void ZvFields(V& v) {
    v("isTrigger", isTrigger_);
    v("center", center_);
    v("friction", friction_);
    v("bounciness", bounciness_);
  }

 protected:
  // The shape at this scale (absolute values), centred on the collider's origin.
  virtual std::unique_ptr<btCollisionShape> MakeShape(Vec3 scale) const = 0;
  void Rebuild();  // after a shape parameter changed

  void OnEnable() override;
  void OnDisable() override;

 private:
  friend class PhysicsWorld;
  friend class Rigidbody;
  void Bind();
  void Unbind();
  void SyncFromTransform();  // before a step
  void BuildShape();
  void PlaceStatic();
  Vec3 ScaledCenterWorld() const;

  PhysicsWorld* world_ = nullptr;
  Rigidbody* rigidbody_ = nullptr;
  std::unique_ptr<btCollisionShape> shape_;
  std::unique_ptr<btCollisionObject> static_;  // when there is no body
  size_t worldIndex_ = SIZE_MAX;
  uint64_t serial_ = 0;
  uint32_t stamp_ = 0;
  Vec3 builtScale_{1, 1, 1};
  Vec3 localPos_{};  // placement in the body's space when attached
  Quat localRot_{};

  bool isTrigger_ = false;
  Vec3 center_{};
  float friction_ = 0.6f;
  float bounciness_ = 0;
};

class SphereCollider : public Collider {
 public:
  float radius() const { return radius_; }
  void SetRadius(float r);
  template <class V>
  void ZvFields(V& v) {
    Collider::ZvFields(v);
    v("radius", radius_);
  }

 protected:
  std::unique_ptr<btCollisionShape> MakeShape(Vec3 scale) const override;

 private:
  float radius_ = 0.5f;
};

class BoxCollider : public Collider {
 public:
  Vec3 size() const { return size_; }
  void SetSize(Vec3 s);
  template <class V>
  void ZvFields(V& v) {
    Collider::ZvFields(v);
    v("size", size_);
  }

 protected:
  std::unique_ptr<btCollisionShape> MakeShape(Vec3 scale) const override;

 private:
  Vec3 size_{1, 1, 1};
};

}  // namespace zv
