/*
 * Drives a Bullet body from settings kept in fields, so setters also work while no body exists and
 * CreateBody applies what they stored. OnEnable creates the body and rebinds colliders to it;
 * OnDisable saves its velocities, destroys it and lets surviving colliders bind elsewhere. Attach
 * and Detach edit the collider list and lead to RebuildShape, which picks the placeholder, a lone
 * shape or a compound. ApplyMassAndFlags then derives mass, inertia, gravity, freezing and damping
 * from the fields. It has to run before AddToWorld, because Bullet picks the collision group from
 * the kinematic state at that moment.
 */
#include "engine/physics/rigidbody.h"

#include <btBulletDynamicsCommon.h>

#include <algorithm>
#include <cmath>

#include "engine/core/engine.h"
#include "engine/physics/bullet_convert.h"
#include "engine/physics/collider.h"
#include "engine/physics/physics_world.h"

namespace zv {

namespace {
// Guards the setters and force calls: one NaN or infinity let into the body would spread through
// its velocity into its pose.
bool Finite(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Drag slows by 1 / (1 + dt * drag) per step; Bullet damps by (1 - d)^dt.
float BulletDamping(float drag, float dt) {
  // Solving (1 - d)^dt = perStep for d gives 1 - perStep^(1/dt). With drag 1 and dt 0.02, perStep
  // is 1/1.02, its 50th power is about 0.37, and d is about 0.63. dt must be above zero.
  if (drag <= 0) return 0;
  double perStep = 1.0 / (1.0 + dt * drag);
  return static_cast<float>(std::clamp(1.0 - std::pow(perStep, 1.0 / dt), 0.0, 1.0));
}

// Shows up only in bounds(): the placeholder is added with an empty collision mask, and its
// inertia is worked out for a different radius.
constexpr float kPlaceholderRadius = 0.05f;
}  // namespace

Rigidbody::Rigidbody() = default;
Rigidbody::~Rigidbody() = default;

// Clean-up of the fields comes first because CreateBody reads them. A mass that is zero, negative
// or not finite becomes 1, whereas a tiny positive one is raised to 0.0001.
void Rigidbody::OnEnable() {
  // Authored values come in unchecked.
  mass_ = std::isfinite(mass_) && mass_ > 0 ? std::max(mass_, 1e-4f) : 1.0f;
  drag_ = std::isfinite(drag_) ? std::max(0.0f, drag_) : 0.0f;
  angularDrag_ = std::isfinite(angularDrag_) ? std::max(0.0f, angularDrag_) : 0.05f;
  constraints_ &= kFreezeAll;
  world_ = &engine().Service<PhysicsWorld>();
  CreateBody();
  world_->Register(this);
  // Colliders here and below now belong to this body.
  for (Collider* c : GetComponentsInChildren<Collider>(true))
    if (c->isActiveAndEnabled() && c->world_) {
      c->Unbind();
      c->Bind();
    }
}

// Velocities are read back first so that a later CreateBody resumes the motion. The collider list
// is copied because DestroyBody clears it. Colliders bind again only if the object stays active
// and isn't being destroyed, so disabling just this component leaves them usable.
void Rigidbody::OnDisable() {
  if (!body_) return;
  velocity_ = FromBt(body_->getLinearVelocity());
  angularVelocity_ = FromBt(body_->getAngularVelocity());
  std::vector<Collider*> cols = colliders_;
  DestroyBody();
  if (world_) world_->Unregister(this);
  for (Collider* c : cols) c->rigidbody_ = nullptr;
  if (gameObject().activeInHierarchy() && !gameObject().pendingDestroy())
    for (Collider* c : cols)
      if (c->isActiveAndEnabled()) c->Bind();
}

// Starts on the placeholder, since Bullet needs a shape before any collider has attached. Zero
// inertia in the construction info is fine because ApplyMassAndFlags sets the real values before
// the body enters the world.
void Rigidbody::CreateBody() {
  placeholder_ = std::make_unique<btSphereShape>(kPlaceholderRadius);
  shape_ = placeholder_.get();
  btRigidBody::btRigidBodyConstructionInfo info(mass_, nullptr, shape_, btVector3(0, 0, 0));
  body_ = std::make_unique<btRigidBody>(info);
  btTransform t = ToBt(transform().position(), transform().rotation());
  body_->setWorldTransform(t);
  // Bullet works out a kinematic body's velocity from the gap between this pose and the world
  // pose, so both start equal to avoid a false jump on the first step.
  body_->setInterpolationWorldTransform(t);
  body_->setUserPointer(this);
  body_->setUserIndex(kRigidbodyTag);
  body_->setSleepingThresholds(0.1f, 0.1f);
  body_->setLinearVelocity(ToBt(velocity_));
  body_->setAngularVelocity(ToBt(angularVelocity_));
  stamp_ = transform().changeStamp();
  ApplyMassAndFlags();
  AddToWorld();
}

// The body leaves the world before it is freed, and it is freed before the shapes it points to.
// The compound and placeholder are owned here; a lone collider's shape is not, so shape_ is just
// cleared.
void Rigidbody::DestroyBody() {
  RemoveFromWorld();
  colliders_.clear();
  body_.reset();
  compound_.reset();
  placeholder_.reset();
  shape_ = nullptr;
  compoundInUse_ = false;
}

// Does nothing if the body is already in, so callers need not check. The mask of 0 in the
// placeholder case is what stops all contacts.
void Rigidbody::AddToWorld() {
  if (inWorld_ || !body_ || !world_) return;
  // Without colliders the body still moves but touches nothing.
  if (shape_ == placeholder_.get())
    world_->btworld()->addRigidBody(body_.get(), btBroadphaseProxy::DefaultFilter, 0);
  else
    world_->btworld()->addRigidBody(body_.get());
  inWorld_ = true;
}

void Rigidbody::RemoveFromWorld() {
  if (!inWorld_) return;
  if (world_) world_->btworld()->removeRigidBody(body_.get());
  inWorld_ = false;
}

// Maps a Bullet child index back to its collider. Without a compound the index carries no meaning
// and is ignored; with one, an index out of range gives null.
Collider* Rigidbody::ColliderAt(int childIndex) const {
  if (!compoundInUse_) return colliders_.empty() ? nullptr : colliders_[0];
  return childIndex >= 0 && static_cast<size_t>(childIndex) < colliders_.size() ? colliders_[childIndex] : nullptr;
}

// Attaching a collider that is already listed adds no duplicate but still rebuilds, which picks up
// a changed shape.
void Rigidbody::Attach(Collider* c) {
  if (std::find(colliders_.begin(), colliders_.end(), c) == colliders_.end()) colliders_.push_back(c);
  RebuildShape();
}

void Rigidbody::Detach(Collider* c) {
  std::erase(colliders_, c);
  if (body_) RebuildShape();
}

// Takes the body out of the world while its shape is swapped, so the world never works with a
// freed compound, and adding it again gives it fresh broadphase data. Without a body the list
// alone is kept.
void Rigidbody::RebuildShape() {
  if (!body_) return;
  RemoveFromWorld();
  compound_.reset();
  compoundInUse_ = false;
  auto identityPose = [](const Collider* c) {
    // Compares |w| with 1 because q and -q are the same rotation. The limits allow an offset of
    // about 1e-6 units and a turn of about 0.16 degrees.
    return c->localPos_.SqrLength() < 1e-12f && std::fabs(std::fabs(c->localRot_.w) - 1) < 1e-6f;
  };
  if (colliders_.empty()) {
    shape_ = placeholder_.get();
  } else if (colliders_.size() == 1 && identityPose(colliders_[0])) {
    shape_ = colliders_[0]->shape();  // one centred shape needs no compound
  } else {
    compound_ = std::make_unique<btCompoundShape>(false, static_cast<int>(colliders_.size()));
    // Children go in with the same order as colliders_, which ColliderAt relies on. The compound
    // refers to the colliders' shapes without owning them, so those must outlive it.
    for (Collider* c : colliders_) compound_->addChildShape(ToBt(c->localPos_, c->localRot_), c->shape());
    shape_ = compound_.get();
    compoundInUse_ = true;
  }
  body_->setCollisionShape(shape_);
  ApplyMassAndFlags();
  AddToWorld();
  body_->activate(true);
}

// Recomputes the body's properties from the fields, so any setter can call it after changing one
// of them. It doesn't touch world membership; a change of kinematic state needs the body removed
// and added around it, as SetIsKinematic does.
void Rigidbody::ApplyMassAndFlags() {
  if (!body_) return;
  int flags = body_->getCollisionFlags();
  if (kinematic_) {
    body_->setCollisionFlags(flags | btCollisionObject::CF_KINEMATIC_OBJECT);
    // Zero mass means an inverse mass of zero, so forces and contacts can't move the body. Turning
    // off deactivation keeps it active even while it stands still.
    body_->setMassProps(0, btVector3(0, 0, 0));
    body_->setLinearVelocity({0, 0, 0});
    body_->setAngularVelocity({0, 0, 0});
    body_->forceActivationState(DISABLE_DEACTIVATION);
  } else {
    body_->setCollisionFlags(flags & ~btCollisionObject::CF_KINEMATIC_OBJECT);
    btVector3 inertia(0, 0, 0);
    if (shape_ == placeholder_.get()) {
      // A solid sphere has inertia 0.4 * m * r^2, and 0.4 * 0.25 is 0.1; a mass of 10 gives 1 on
      // each axis. The real placeholder radius would give a far smaller value and make the body
      // spin at a touch.
      float i = 0.1f * mass_;  // as a sphere of radius 0.5
      inertia = {i, i, i};
    } else {
      shape_->calculateLocalInertia(mass_, inertia);
    }
    body_->setMassProps(mass_, inertia);
    // Undoes the kinematic setting so the body can sleep again. The forced call is needed because
    // setActivationState leaves DISABLE_DEACTIVATION in place.
    if (body_->getActivationState() == DISABLE_DEACTIVATION) body_->forceActivationState(ACTIVE_TAG);
  }
  // Bullet keeps one surface and one response per body: the first collider's surface, and no
  // response only when every collider is a trigger.
  if (!colliders_.empty()) {
    body_->setFriction(colliders_[0]->friction());
    body_->setRestitution(colliders_[0]->bounciness());
  }
  bool allTriggers = !colliders_.empty() &&
                     std::all_of(colliders_.begin(), colliders_.end(), [](Collider* c) { return c->isTrigger(); });
  // Read again because setMassProps sets or clears Bullet's static flag; reusing the earlier value
  // would undo that.
  flags = body_->getCollisionFlags();
  body_->setCollisionFlags(allTriggers ? flags | btCollisionObject::CF_NO_CONTACT_RESPONSE
                                       : flags & ~btCollisionObject::CF_NO_CONTACT_RESPONSE);
  int bflags = body_->getFlags();
  if (useGravity_) {
    // The flag matters beyond this call: addRigidBody gives the world's gravity to a dynamic body
    // that lacks it, which would undo the zero gravity set below.
    body_->setFlags(bflags & ~BT_DISABLE_WORLD_GRAVITY);
    if (world_) body_->setGravity(world_->btworld()->getGravity());
  } else {
    body_->setFlags(bflags | BT_DISABLE_WORLD_GRAVITY);
    body_->setGravity({0, 0, 0});
  }
  // A factor of 0 cancels motion on a frozen axis and 1 leaves it alone.
  auto axis = [&](uint32_t bit) { return (constraints_ & bit) ? 0.0f : 1.0f; };
  body_->setLinearFactor({axis(kFreezePositionX), axis(kFreezePositionY), axis(kFreezePositionZ)});
  body_->setAngularFactor({axis(kFreezeRotationX), axis(kFreezeRotationY), axis(kFreezeRotationZ)});
  float dt = world_ ? world_->fixedDeltaTime() : 0.02f;
  body_->setDamping(BulletDamping(drag_, dt), BulletDamping(angularDrag_, dt));
  // setMassProps changes the inertia in body axes; this derives the world-space tensor from it and
  // the current rotation.
  body_->updateInertiaTensor();
}

// Going kinematic zeroes the body's velocities, so a body switched back to dynamic starts from
// rest.
void Rigidbody::SetIsKinematic(bool on) {
  if (on == kinematic_) return;
  kinematic_ = on;
  if (!body_) return;
  bool was = inWorld_;
  RemoveFromWorld();  // the broadphase group depends on it
  ApplyMassAndFlags();
  if (was) AddToWorld();
  body_->activate(true);
}

void Rigidbody::SetUseGravity(bool on) {
  useGravity_ = on;
  ApplyMassAndFlags();
  if (body_) body_->activate(true);
}

void Rigidbody::SetConstraints(uint32_t c) {
  constraints_ = c & kFreezeAll;
  ApplyMassAndFlags();
}

void Rigidbody::SetFreezeRotation(bool on) {
  SetConstraints(on ? (constraints_ | kFreezeRotation) : (constraints_ & ~uint32_t(kFreezeRotation)));
}

Vec3 Rigidbody::velocity() const { return body_ ? FromBt(body_->getLinearVelocity()) : velocity_; }

// The field keeps the full vector while the body gets it without its frozen axes: with Y frozen,
// (3, 4, 5) reaches Bullet as (3, 0, 5). A kinematic body is left as it is.
void Rigidbody::SetVelocity(Vec3 v) {
  if (!Finite(v)) return;
  velocity_ = v;
  if (body_ && !kinematic_) {
    body_->setLinearVelocity(ToBt(v) * body_->getLinearFactor());
    body_->activate(true);
  }
}

Vec3 Rigidbody::angularVelocity() const { return body_ ? FromBt(body_->getAngularVelocity()) : angularVelocity_; }

void Rigidbody::SetAngularVelocity(Vec3 w) {
  if (!Finite(w)) return;
  angularVelocity_ = w;
  if (body_ && !kinematic_) {
    body_->setAngularVelocity(ToBt(w) * body_->getAngularFactor());
    body_->activate(true);
  }
}

// Zero and negative values become 0.0001 here, unlike authored ones, which OnEnable turns into 1.
// A value that isn't finite leaves the mass unchanged.
void Rigidbody::SetMass(float m) {
  if (!std::isfinite(m)) return;
  mass_ = std::max(m, 1e-4f);
  ApplyMassAndFlags();
}

void Rigidbody::SetDrag(float d) {
  if (!std::isfinite(d)) return;
  drag_ = std::max(0.0f, d);
  ApplyMassAndFlags();
}

void Rigidbody::SetAngularDrag(float d) {
  if (!std::isfinite(d)) return;
  angularDrag_ = std::max(0.0f, d);
  ApplyMassAndFlags();
}

Vec3 Rigidbody::position() const { return body_ ? FromBt(body_->getWorldTransform().getOrigin()) : transform().position(); }

Quat Rigidbody::rotation() const {
  return body_ ? FromBt(body_->getWorldTransform().getRotation()) : transform().rotation();
}

bool Rigidbody::IsSleeping() const { return !body_ || body_->getActivationState() == ISLAND_SLEEPING; }

void Rigidbody::WakeUp() {
  if (body_) body_->activate(true);
}

// Velocities are cleared so the body doesn't carry on with its old motion when woken. Kinematic
// bodies are skipped because their deactivation is turned off.
void Rigidbody::Sleep() {
  if (!body_ || kinematic_) return;
  body_->setLinearVelocity({0, 0, 0});
  body_->setAngularVelocity({0, 0, 0});
  body_->setActivationState(ISLAND_SLEEPING);
}

// Force and Acceleration build up until the next step, while the two impulse modes change velocity
// at once. Multiplying by mass cancels Bullet's division by it: an Acceleration of 2 on mass 4 is
// applied as force 8.
void Rigidbody::AddForce(Vec3 f, ForceMode mode) {
  if (!body_ || kinematic_ || !Finite(f)) return;
  btVector3 v = ToBt(f);
  switch (mode) {
    case ForceMode::Force: body_->applyCentralForce(v); break;
    case ForceMode::Acceleration: body_->applyCentralForce(v * mass_); break;
    case ForceMode::Impulse: body_->applyCentralImpulse(v); break;
    case ForceMode::VelocityChange: body_->applyCentralImpulse(v * mass_); break;
  }
  body_->activate(true);
}

void Rigidbody::AddForceAtPosition(Vec3 f, Vec3 at, ForceMode mode) {
  if (!body_ || kinematic_ || !Finite(f) || !Finite(at)) return;
  // Bullet takes the point as an offset from the centre of mass in world axes, and the turning
  // effect comes from that offset.
  btVector3 v = ToBt(f), rel = ToBt(at) - body_->getCenterOfMassPosition();
  switch (mode) {
    case ForceMode::Force: body_->applyForce(v, rel); break;
    case ForceMode::Acceleration: body_->applyForce(v * mass_, rel); break;
    case ForceMode::Impulse: body_->applyImpulse(v, rel); break;
    case ForceMode::VelocityChange: body_->applyImpulse(v * mass_, rel); break;
  }
  body_->activate(true);
}

void Rigidbody::AddTorque(Vec3 t, ForceMode mode) {
  if (!body_ || kinematic_ || !Finite(t)) return;
  btVector3 v = ToBt(t);
  switch (mode) {
    case ForceMode::Force: body_->applyTorque(v); break;
    case ForceMode::Impulse: body_->applyTorqueImpulse(v); break;
    case ForceMode::Acceleration:
    case ForceMode::VelocityChange: {
      // Mass-free modes act through the inertia tensor.
      btVector3 local = body_->getWorldTransform().getBasis().transpose() * v;
      // Dividing by the inverse inertia multiplies by the inertia, which has to happen in body
      // axes where the tensor is diagonal. An inverse of 0.5 turns 2 into 4. An axis with inverse
      // 0 can't turn, so it gets 0 instead of a division by zero.
      btVector3 inv = body_->getInvInertiaDiagLocal();
      btVector3 scaled(inv.x() > 0 ? local.x() / inv.x() : 0, inv.y() > 0 ? local.y() / inv.y() : 0,
                       inv.z() > 0 ? local.z() / inv.z() : 0);
      btVector3 world = body_->getWorldTransform().getBasis() * scaled;
      if (mode == ForceMode::Acceleration) body_->applyTorque(world);
      else body_->applyTorqueImpulse(world);
      break;
    }
  }
  body_->activate(true);
}

// With force 100, radius 10 and the nearest point 4 away, the falloff is 0.6 and the push 60. A
// blast inside the bounds has distance 0 and pushes fully.
void Rigidbody::AddExplosionForce(float force, Vec3 position, float radius, float upwardsModifier, ForceMode mode) {
  if (!body_ || kinematic_ || !std::isfinite(force) || !Finite(position) || !std::isfinite(radius) ||
      !std::isfinite(upwardsModifier) || radius < 0)
    return;
  Bounds b = bounds();
  Vec3 lo = b.min(), hi = b.max();
  Vec3 nearest{std::clamp(position.x, lo.x, hi.x), std::clamp(position.y, lo.y, hi.y),
               std::clamp(position.z, lo.z, hi.z)};
  float dist = Vec3::Distance(nearest, position);
  float falloff = 1;
  if (radius > 0) {
    if (dist >= radius) return;
    falloff = 1 - dist / radius;
  }
  Vec3 from = position - Vec3{0, upwardsModifier, 0};
  Vec3 dir = (FromBt(body_->getCenterOfMassPosition()) - from).Normalized();
  // A blast exactly at the centre of mass gives no direction, so the body is pushed up.
  if (dir == Vec3{}) dir = Vec3::Up();
  AddForce(dir * (force * falloff), mode);
}

// Computed from the current shape and pose. Without colliders it is the small placeholder sphere's
// box, and without a body an empty box at the transform.
Bounds Rigidbody::bounds() const {
  if (!body_) return {transform().position(), {}};
  btVector3 lo, hi;
  body_->getAabb(lo, hi);
  return Bounds::FromMinMax(FromBt(lo), FromBt(hi));
}

}  // namespace zv
