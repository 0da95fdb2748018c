/*
 * Ties each collider's Bullet shape to its transform and to the body that owns it. Bind builds the
 * shape, then either attaches it to the nearest body up the hierarchy or adds a static object to
 * the world, so a bound collider has one or the other and not both. Unbind takes this apart before
 * the shape is freed, and geometry changes go through Rebuild, which does both. SyncFromTransform
 * compares the current placement with the one stored by Bind and makes the smallest update that
 * fits.
 */
#include "engine/physics/collider.h"

#include <btBulletDynamicsCommon.h>

#include <algorithm>
#include <cmath>

#include "engine/core/engine.h"
#include "engine/physics/bullet_convert.h"
#include "engine/physics/physics_world.h"
#include "engine/physics/rigidbody.h"

namespace zv {

namespace {
// Lower limit for radii and half extents, so that a zero size or scale still gives a shape with
// volume.
constexpr float kMinExtent = 1e-3f;

bool Finite(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
Vec3 Abs(Vec3 v) { return {std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)}; }
// Compares squared lengths, so the tolerance is 1e-5 of the length of a, and 1e-5 absolute below
// length 1. At length 100 it allows a distance of 0.001.
bool Near(Vec3 a, Vec3 b) { return (a - b).SqrLength() <= 1e-10f * std::max(1.0f, a.SqrLength()); }
bool Near(Quat a, Quat b) {
  // The absolute value makes q and -q equal, since both describe the same rotation.
  float d = std::fabs(a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w);
  return d > 1 - 1e-7f;
}

// Starts at the object itself. A Rigidbody that has no Bullet body at the moment is passed over
// and the search goes on upwards.
Rigidbody* FindBody(Transform& t) {
  for (Transform* p = &t; p; p = p->parent())
    if (auto* rb = p->gameObject().GetComponent<Rigidbody>(); rb && rb->body()) return rb;
  return nullptr;
}
}  // namespace

Collider::Collider() = default;
Collider::~Collider() = default;

void Collider::OnEnable() {
  // Authored values come in unchecked.
  if (!Finite(center_)) center_ = {};
  friction_ = std::isfinite(friction_) ? std::max(0.0f, friction_) : 0.6f;
  bounciness_ = std::isfinite(bounciness_) ? std::clamp(bounciness_, 0.0f, 1.0f) : 0.0f;
  world_ = &engine().Service<PhysicsWorld>();
  // Assigned once and kept when the component is disabled and enabled again.
  if (serial_ == 0) serial_ = world_->NextColliderSerial();
  world_->Register(this);
  Bind();
}

void Collider::OnDisable() {
  if (!world_) return;
  Unbind();
  world_->Unregister(this);
}

Vec3 Collider::ScaledCenterWorld() const { return transform().TransformPoint(center_); }

void Collider::BuildShape() {
  // The sign of a mirrored scale is dropped. The value is kept so that SyncFromTransform can tell
  // when the shape no longer fits.
  builtScale_ = Abs(transform().lossyScale());
  shape_ = MakeShape(builtScale_);
  shape_->setUserPointer(this);
}

void Collider::PlaceStatic() {
  static_->setWorldTransform(ToBt(ScaledCenterWorld(), transform().rotation()));
  // Moving the object does not move its broadphase box, so without this refresh overlap tests
  // would still use the old place.
  if (world_) world_->btworld()->updateSingleAabb(static_.get());
}

void Collider::Bind() {
  if (!world_) return;
  stamp_ = transform().changeStamp();
  BuildShape();
  rigidbody_ = FindBody(transform());
  if (rigidbody_) {
    Transform& bt = rigidbody_->transform();
    Quat inv = bt.rotation().Inverse();
    // The offset is turned into the body's axes: with an unrotated body at x = 10 and the
    // collider's centre at x = 12, it is 2 along x.
    localPos_ = inv * (ScaledCenterWorld() - bt.position());
    localRot_ = (inv * transform().rotation()).Normalized();
    rigidbody_->Attach(this);
    return;
  }
  static_ = std::make_unique<btCollisionObject>();
  static_->setCollisionShape(shape_.get());
  static_->setUserPointer(this);
  static_->setUserIndex(kStaticColliderTag);
  int flags = btCollisionObject::CF_STATIC_OBJECT;
  if (isTrigger_) flags |= btCollisionObject::CF_NO_CONTACT_RESPONSE;
  static_->setCollisionFlags(flags);
  static_->setFriction(friction_);
  static_->setRestitution(bounciness_);
  static_->setWorldTransform(ToBt(ScaledCenterWorld(), transform().rotation()));
  // Removing the static bit from the mask keeps static colliders from being paired with each
  // other.
  world_->btworld()->addCollisionObject(static_.get(), btBroadphaseProxy::StaticFilter,
                                        btBroadphaseProxy::AllFilter ^ btBroadphaseProxy::StaticFilter);
}

void Collider::Unbind() {
  if (rigidbody_) {
    rigidbody_->Detach(this);  // the body lets go of the shape before it is freed
    rigidbody_ = nullptr;
  }
  if (static_) {
    // The object leaves the world before it is freed, and the shape it points to is freed last.
    if (world_) world_->btworld()->removeCollisionObject(static_.get());
    static_.reset();
  }
  shape_.reset();
}

void Collider::Rebuild() {
  // Before the component is enabled a setter only stores its value; Bind reads it later.
  if (!world_ || !isActiveAndEnabled()) return;
  Unbind();
  Bind();
}

void Collider::SyncFromTransform() {
  uint32_t s = transform().changeStamp();
  if (s == stamp_) return;
  stamp_ = s;
  if (FindBody(transform()) != rigidbody_ || !Near(Abs(transform().lossyScale()), builtScale_)) {
    Rebuild();
    return;
  }
  if (static_) {
    // A non-finite pose keeps the last good placement; converting it would give the identity and
    // move the collider to the origin.
    if (FinitePose(ScaledCenterWorld(), transform().rotation())) PlaceStatic();
    return;
  }
  if (rigidbody_) {
    Transform& bt = rigidbody_->transform();
    Quat inv = bt.rotation().Inverse();
    Vec3 pos = inv * (ScaledCenterWorld() - bt.position());
    Quat rot = (inv * transform().rotation()).Normalized();
    // If body and collider moved together, their relative placement is unchanged and the body's
    // shape can stay. The tolerance absorbs rounding from the recomputation.
    if (!Near(pos, localPos_) || !Near(rot, localRot_)) {
      localPos_ = pos;
      localRot_ = rot;
      rigidbody_->RebuildShape();
    }
  }
}

void Collider::SetIsTrigger(bool on) {
  if (on == isTrigger_) return;
  isTrigger_ = on;
  Rebuild();
}

void Collider::SetCenter(Vec3 c) {
  if (!Finite(c)) return;
  center_ = c;
  Rebuild();
}

void Collider::SetFriction(float f) {
  if (!std::isfinite(f)) return;
  friction_ = std::max(0.0f, f);
  // Friction belongs to the Bullet object and not to the shape, so no rebuild is needed.
  if (static_) static_->setFriction(friction_);
  if (rigidbody_ && rigidbody_->body()) rigidbody_->ApplyMassAndFlags();
}

void Collider::SetBounciness(float b) {
  if (!std::isfinite(b)) return;
  bounciness_ = std::clamp(b, 0.0f, 1.0f);
  if (static_) static_->setRestitution(bounciness_);
  if (rigidbody_ && rigidbody_->body()) rigidbody_->ApplyMassAndFlags();
}

Bounds Collider::bounds() const {
  if (!shape_) return {transform().position(), {}};
  btTransform t;
  if (static_) {
    t = static_->getWorldTransform();
  } else if (rigidbody_ && rigidbody_->body()) {
    // An attached shape is stored in body space, so its world placement is the body's Bullet
    // transform times the local pose.
    t = rigidbody_->body()->getWorldTransform() * ToBt(localPos_, localRot_);
  } else {
    return {transform().position(), {}};
  }
  btVector3 lo, hi;
  shape_->getAabb(t, lo, hi);
  return Bounds::FromMinMax(FromBt(lo), FromBt(hi));
}

// ---------------------------------------------------------------- shapes

void SphereCollider::SetRadius(float r) {
  if (!std::isfinite(r)) return;
  radius_ = std::fabs(r);
  Rebuild();
}

std::unique_ptr<btCollisionShape> SphereCollider::MakeShape(Vec3 s) const {
  // A sphere cannot stretch, so the largest axis decides: radius 0.5 at scale (1, 3, 2) gives 1.5.
  float k = std::max({s.x, s.y, s.z});
  float r = std::fabs(radius_) * k;
  return std::make_unique<btSphereShape>(std::isfinite(r) ? std::max(r, kMinExtent) : 0.5f);
}

void BoxCollider::SetSize(Vec3 s) {
  if (!Finite(s)) return;
  size_ = Abs(s);
  Rebuild();
}

std::unique_ptr<btCollisionShape> BoxCollider::MakeShape(Vec3 s) const {
  // Bullet takes half extents: size (2, 1, 1) at scale (1, 3, 1) gives (1, 1.5, 0.5). A non-finite
  // size counts as a unit cube.
  Vec3 h = Vec3::Scale(Finite(size_) ? Abs(size_) : Vec3{1, 1, 1}, s) * 0.5f;
  if (!Finite(h)) h = {0.5f, 0.5f, 0.5f};
  auto box = std::make_unique<btBoxShape>(
      btVector3(std::max(h.x, kMinExtent), std::max(h.y, kMinExtent), std::max(h.z, kMinExtent)));
  // The default margin would round off small boxes.
  box->setMargin(std::min(0.04f, 0.2f * std::max(kMinExtent, std::min({h.x, h.y, h.z}))));
  return box;
}

}  // namespace zv
