/*
 * Drives a Box2D body from stored settings, with angles and spin in degrees outside and radians
 * inside Box2D. OnEnable cleans up the fields, creates the body and rebinds colliders; OnDisable
 * saves velocities, detaches the colliders and destroys the body. Box2D recomputes mass from
 * fixtures whenever the type or fixed rotation changes, so ApplyMass follows those calls to put
 * the chosen mass back. Frozen position axes are handled by BeforeStep and AfterStep, which must
 * run as a pair around each step.
 */
#include "engine/physics/rigidbody2d.h"

#include <box2d/box2d.h>

#include <algorithm>
#include <cmath>

#include "engine/core/engine.h"
#include "engine/physics/collider2d.h"
#include "engine/physics/physics2d_world.h"

namespace zv {

namespace {
b2BodyType ToB2(RigidbodyType2D t) {
  switch (t) {
    case RigidbodyType2D::Kinematic: return b2_kinematicBody;
    case RigidbodyType2D::Static: return b2_staticBody;
    default: return b2_dynamicBody;
  }
}
float Finite(float v, float fallback) { return std::isfinite(v) ? v : fallback; }
// Turns the X axis by the rotation and measures its angle in the XY plane, so tilt out of the
// plane is dropped. A quarter turn about Z gives (0, 1) and so pi/2.
float AngleOf(const Transform& t) {
  Vec3 r = t.rotation() * Vec3{1, 0, 0};
  return std::atan2(r.y, r.x);
}
}  // namespace

void Rigidbody2D::OnEnable() {
  // Authored values come in unchecked.
  mass_ = std::isfinite(mass_) && mass_ > 0 ? std::max(mass_, 1e-4f) : 1.0f;
  gravityScale_ = Finite(gravityScale_, 1);
  drag_ = std::max(0.0f, Finite(drag_, 0));
  angularDrag_ = std::max(0.0f, Finite(angularDrag_, 0.05f));
  constraints_ &= kFreezeAll2D;
  // An authored number that matches none of the types falls back to Dynamic, so the field agrees
  // with what ToB2 picks.
  if (type_ != RigidbodyType2D::Kinematic && type_ != RigidbodyType2D::Static) type_ = RigidbodyType2D::Dynamic;
  world_ = &engine().Service<Physics2DWorld>();
  CreateBody();
  world_->Register(this);
  // Colliders here and below that belong to this body now rather than to a static body or a
  // body further up.
  for (Collider2D* c : GetComponentsInChildren<Collider2D>(true))
    if (c->isActiveAndEnabled() && c->world_) {
      c->Unbind();
      c->Bind();
    }
}

// Fixtures are dropped while the body still exists, because DestroyBody frees those left on it and
// the colliders would keep dangling pointers. The list is copied since colliders_ is emptied
// before the colliders bind again.
void Rigidbody2D::OnDisable() {
  if (!body_) return;
  b2Vec2 v = body_->GetLinearVelocity();
  velocity_ = {v.x, v.y};
  angularVelocity_ = body_->GetAngularVelocity() * kRad2Deg;
  std::vector<Collider2D*> cols = colliders_;
  for (Collider2D* c : cols) {
    c->DropFixtures();
    c->rigidbody_ = nullptr;
  }
  colliders_.clear();
  world_->b2world()->DestroyBody(body_);  // joints on it say goodbye
  body_ = nullptr;
  world_->Unregister(this);
  // Colliders left behind become static or join a body further up, unless they go too.
  if (gameObject().activeInHierarchy() && !gameObject().pendingDestroy())
    for (Collider2D* c : cols)
      if (c->isActiveAndEnabled()) c->Bind();
}

void Rigidbody2D::CreateBody() {
  b2BodyDef d;
  d.type = ToB2(type_);
  Vec3 p = transform().position();
  // A pose that isn't finite is left out, and the body starts at the definition's defaults: the
  // origin with angle 0.
  if (FinitePose(p, transform().rotation())) {
    d.position = {p.x, p.y};
    d.angle = AngleOf(transform());
  }
  d.linearVelocity = {velocity_.x, velocity_.y};
  d.angularVelocity = angularVelocity_ * kDeg2Rad;
  d.linearDamping = drag_;
  d.angularDamping = angularDrag_;
  d.gravityScale = gravityScale_;
  d.fixedRotation = freezeRotation();
  d.bullet = continuous_;
  d.userData.pointer = reinterpret_cast<uintptr_t>(this);
  body_ = world_->b2world()->CreateBody(&d);
  stamp_ = transform().changeStamp();
  // No fixtures exist yet, so this gives a dynamic body its chosen mass until colliders bring
  // shapes.
  ApplyMass();
}

// Box2D derives mass from fixture density; the body's own mass wins, spread like the shapes.
void Rigidbody2D::ApplyMass() {
  if (!body_ || body_->GetType() != b2_dynamicBody) return;
  // Starts from the fixtures' own result each time; otherwise the values set by an earlier call
  // would be scaled again.
  body_->ResetMassData();
  b2MassData md;
  body_->GetMassData(&md);
  if (md.mass > 0) {
    // Inertia grows in step with mass for a fixed shape. If the fixtures give mass 2 and inertia 3
    // and the body should have mass 10, the ratio is 5 and the inertia becomes 15. The centre of
    // mass stays where the shapes put it.
    float ratio = mass_ / md.mass;
    md.mass = mass_;
    md.I *= ratio;
  } else {
    md.mass = mass_;
    md.center = {0, 0};
    // A solid disc has inertia 0.5 * m * r^2, and 0.5 * 0.25 is 0.125; a mass of 8 gives 1.
    md.I = 0.125f * mass_;  // as a circle of radius 0.5
  }
  body_->SetMassData(&md);
}

// Changes the list alone, without duplicates; neither fixtures nor mass are touched here.
void Rigidbody2D::Attach(Collider2D* c) {
  if (std::find(colliders_.begin(), colliders_.end(), c) == colliders_.end()) colliders_.push_back(c);
}
void Rigidbody2D::Detach(Collider2D* c) { std::erase(colliders_, c); }

// Box2D can fix rotation but not a position axis, so the position is noted and the velocity on
// frozen axes removed before the solver runs. Both coordinates are saved, but AfterStep uses just
// the frozen ones.
void Rigidbody2D::BeforeStep() {
  if (!(constraints_ & kFreezePosition2D) || !body_) return;
  b2Vec2 p = body_->GetPosition();
  frozenPos_ = {p.x, p.y};
  b2Vec2 v = body_->GetLinearVelocity();
  if (constraints_ & kFreezePositionX2D) v.x = 0;
  if (constraints_ & kFreezePositionY2D) v.y = 0;
  body_->SetLinearVelocity(v);
}

// Contacts and joints can still push the body along a frozen axis during the step, so the drift is
// undone here. With X frozen at 2, a step ending at (2.1, 5) is put back to (2, 5).
void Rigidbody2D::AfterStep() {
  if (!(constraints_ & kFreezePosition2D) || !body_) return;
  b2Vec2 p = body_->GetPosition();
  b2Vec2 v = body_->GetLinearVelocity();
  if (constraints_ & kFreezePositionX2D) { p.x = frozenPos_.x; v.x = 0; }
  if (constraints_ & kFreezePositionY2D) { p.y = frozenPos_.y; v.y = 0; }
  // SetLinearVelocity wakes a body when given a nonzero velocity, so the sleep state the step
  // ended with is noted and put back.
  bool awake = body_->IsAwake();
  body_->SetTransform(p, body_->GetAngle());
  body_->SetLinearVelocity(v);
  body_->SetAwake(awake);
}

void Rigidbody2D::SetBodyType(RigidbodyType2D t) {
  type_ = t;
  if (!body_) return;
  // SetType also resets the mass from the fixtures, hence the ApplyMass after it. That call does
  // nothing for kinematic and static bodies.
  body_->SetType(ToB2(t));
  ApplyMass();
}

void Rigidbody2D::SetConstraints(uint32_t c) {
  constraints_ = c & kFreezeAll2D;
  if (!body_) return;
  // A change of fixed rotation makes Box2D reset the mass data, which would lose the chosen mass
  // without the call below.
  body_->SetFixedRotation(freezeRotation());
  ApplyMass();
}

void Rigidbody2D::SetFreezeRotation(bool on) {
  SetConstraints(on ? (constraints_ | kFreezeRotation2D) : (constraints_ & ~uint32_t(kFreezeRotation2D)));
}

Vec2 Rigidbody2D::velocity() const {
  if (!body_) return velocity_;
  b2Vec2 v = body_->GetLinearVelocity();
  return {v.x, v.y};
}

// The velocity goes in whole, even on frozen axes; BeforeStep removes those parts.
void Rigidbody2D::SetVelocity(Vec2 v) {
  if (!std::isfinite(v.x) || !std::isfinite(v.y)) return;
  velocity_ = v;
  if (body_) body_->SetLinearVelocity({v.x, v.y});
}

float Rigidbody2D::angularVelocity() const {
  return body_ ? body_->GetAngularVelocity() * kRad2Deg : angularVelocity_;
}

void Rigidbody2D::SetAngularVelocity(float w) {
  if (!std::isfinite(w)) return;
  angularVelocity_ = w;
  if (body_) body_->SetAngularVelocity(w * kDeg2Rad);
}

// A value that isn't finite keeps the current mass, and zero or less becomes 0.0001.
void Rigidbody2D::SetMass(float m) {
  mass_ = std::max(Finite(m, mass_), 1e-4f);
  ApplyMass();
}

void Rigidbody2D::SetGravityScale(float s) {
  gravityScale_ = Finite(s, gravityScale_);
  if (body_) {
    body_->SetGravityScale(gravityScale_);
    // A sleeping body isn't moved by the step, so without waking it the new gravity would go
    // unnoticed.
    body_->SetAwake(true);
  }
}

void Rigidbody2D::SetDrag(float d) {
  drag_ = std::max(0.0f, Finite(d, drag_));
  if (body_) body_->SetLinearDamping(drag_);
}

void Rigidbody2D::SetAngularDrag(float d) {
  angularDrag_ = std::max(0.0f, Finite(d, angularDrag_));
  if (body_) body_->SetAngularDamping(angularDrag_);
}

void Rigidbody2D::SetContinuousCollision(bool on) {
  continuous_ = on;
  if (body_) body_->SetBullet(on);
}

Vec2 Rigidbody2D::position() const {
  if (!body_) return transform().position().xy();
  b2Vec2 p = body_->GetPosition();
  return {p.x, p.y};
}

// The body's angle isn't wrapped and can read 720 after two turns, while the value taken from the
// transform lies between -180 and 180.
float Rigidbody2D::rotation() const {
  return (body_ ? body_->GetAngle() : AngleOf(transform())) * kRad2Deg;
}

bool Rigidbody2D::IsSleeping() const { return !body_ || !body_->IsAwake(); }

void Rigidbody2D::WakeUp() {
  if (body_) body_->SetAwake(true);
}

// Box2D clears velocities and pending forces when put to sleep, so velocity() reads zero
// afterwards.
void Rigidbody2D::Sleep() {
  if (body_) body_->SetAwake(false);
}

// Bodies that aren't dynamic ignore forces, as does input that isn't finite. The mass-free modes
// multiply by the body's mass: an Acceleration of 2 on mass 4 becomes force 8. Passing true wakes
// a sleeping body.
void Rigidbody2D::AddForce(Vec2 f, ForceMode mode) {
  if (!body_ || body_->GetType() != b2_dynamicBody || !std::isfinite(f.x) || !std::isfinite(f.y)) return;
  b2Vec2 v{f.x, f.y};
  switch (mode) {
    case ForceMode::Force: body_->ApplyForceToCenter(v, true); break;
    case ForceMode::Acceleration: body_->ApplyForceToCenter(body_->GetMass() * v, true); break;
    case ForceMode::Impulse: body_->ApplyLinearImpulseToCenter(v, true); break;
    case ForceMode::VelocityChange: body_->ApplyLinearImpulseToCenter(body_->GetMass() * v, true); break;
  }
}

void Rigidbody2D::AddForceAtPosition(Vec2 f, Vec2 at, ForceMode mode) {
  if (!body_ || body_->GetType() != b2_dynamicBody || !std::isfinite(f.x) || !std::isfinite(f.y) ||
      !std::isfinite(at.x) || !std::isfinite(at.y))
    return;
  // Box2D takes the point in world space and works out the offset from the centre of mass itself.
  b2Vec2 v{f.x, f.y}, p{at.x, at.y};
  switch (mode) {
    case ForceMode::Force: body_->ApplyForce(v, p, true); break;
    case ForceMode::Acceleration: body_->ApplyForce(body_->GetMass() * v, p, true); break;
    case ForceMode::Impulse: body_->ApplyLinearImpulse(v, p, true); break;
    case ForceMode::VelocityChange: body_->ApplyLinearImpulse(body_->GetMass() * v, p, true); break;
  }
}

void Rigidbody2D::AddTorque(float t, ForceMode mode) {
  if (!body_ || body_->GetType() != b2_dynamicBody || !std::isfinite(t)) return;
  switch (mode) {
    case ForceMode::Force: body_->ApplyTorque(t, true); break;
    // Inertia takes the place of mass for turning: with inertia 3, a value of 2 becomes torque 6.
    case ForceMode::Acceleration: body_->ApplyTorque(body_->GetInertia() * t, true); break;
    case ForceMode::Impulse: body_->ApplyAngularImpulse(t, true); break;
    case ForceMode::VelocityChange: body_->ApplyAngularImpulse(body_->GetInertia() * t, true); break;
  }
}

}  // namespace zv
