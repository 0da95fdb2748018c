#pragma once
// 2D colliders. A collider belongs to the nearest enabled Rigidbody2D on its object or above it;
// without one it is static, on a body of its own that follows its transform. Shapes are given in
// the collider's local space and scaled through the transform (circles by the larger of x and y).
#include <memory>
#include <vector>

#include "engine/core/object.h"
#include "engine/physics/physics_types.h"

class b2Body;
class b2Fixture;
class b2Shape;

namespace zv {

class Physics2DWorld;
class Rigidbody2D;

class Collider2D : public Component {
 public:
  bool isTrigger() const { return isTrigger_; }
  void SetIsTrigger(bool on);
  Vec2 offset() const { return offset_; }
  void SetOffset(Vec2 o);
  float friction() const { return friction_; }
  void SetFriction(float f);
  float bounciness() const { return bounciness_; }
  void SetBounciness(float b);

  // The body this collider moves with, or null when static.
  Rigidbody2D* attachedRigidbody() const { return rigidbody_; }
  // World-space box around the shapes; zero size at the transform when there are none.
  Bounds bounds() const;
  bool OverlapPoint(Vec2 worldPoint) const;

  const std::vector<b2Fixture*>& fixtures() const { return fixtures_; }
  // Order of creation, used to break ties when picking.
  uint64_t serial() const { return serial_; }

  // Authored fields, read before the component wakes.
  template <class V>
  void ZvFields(V& v) {
    v("isTrigger", isTrigger_);
    v("offset", offset_);
    v("friction", friction_);
    v("bounciness", bounciness_);
  }

 protected:
  // Maps a point in collider space (offset already added) to the body's space.
  struct ShapeFrame;
  virtual void BuildShapes(const ShapeFrame& frame, std::vector<std::unique_ptr<b2Shape>>& out) const = 0;
  void Rebuild();

  void OnEnable() override;
  void OnDisable() override;

 private:
  friend class Physics2DWorld;
  friend class Rigidbody2D;
  void Bind();            // find the body and make fixtures
  void DropFixtures();    // keeps the binding
  void Unbind();          // fixtures and any static body go
  void SyncFromTransform();  // before a step
  bool FrameChanged() const;
  b2Body* hostBody() const;

  Physics2DWorld* world_ = nullptr;
  Rigidbody2D* rigidbody_ = nullptr;
  b2Body* ownBody_ = nullptr;  // when static
  std::vector<b2Fixture*> fixtures_;
  size_t worldIndex_ = SIZE_MAX;
  uint64_t serial_ = 0;
  uint32_t stamp_ = 0;
  Mat4 builtFrame_{};

  bool isTrigger_ = false;
  Vec2 offset_{};
  float friction_ = 0.4f;
  float bounciness_ = 0;
};

class CircleCollider2D : public Collider2D {
 public:
  float radius() const { return radius_; }
  void SetRadius(float r);
  template <class V>
  void ZvFields(V& v) {
    Collider2D::ZvFields(v);
    v("radius", radius_);
  }

 protected:
  void BuildShapes(const ShapeFrame& frame, std::vector<std::unique_ptr<b2Shape>>& out) const override;

 private:
  float radius_ = 0.5f;
};

class BoxCollider2D : public Collider2D {
 public:
  Vec2 size() const { return size_; }
  void SetSize(Vec2 s);
  template <class V>
  void ZvFields(V& v) {
    Collider2D::ZvFields(v);
    v("size", size_);
  }

 protected:
  void BuildShapes(const ShapeFrame& frame, std::vector<std::unique_ptr<b2Shape>>& out) const override;

 private:
  Vec2 size_{1, 1};
};

// A simple polygon (convex or not, either winding); concave outlines are split into triangles.
class PolygonCollider2D : public Collider2D {
 public:
  static constexpr size_t kMaxPoints = 256;
  const std::vector<Vec2>& points() const { return points_; }
  // False (and the collider keeps its old outline) when the outline is unusable: fewer than three
  // points, more than kMaxPoints, non-finite values, or no area.
  bool SetPoints(std::vector<Vec2> pts);
  template <class V>
  void ZvFields(V& v) {
    Collider2D::ZvFields(v);
    v("points", points_);
  }

 protected:
  void BuildShapes(const ShapeFrame& frame, std::vector<std::unique_ptr<b2Shape>>& out) const override;

 private:
  std::vector<Vec2> points_{{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
  mutable bool reported_ = false;  // an unusable authored outline is logged once
};

}  // namespace zv
