/*
 * Pins a point of this object's body to another body, or to the world's ground body, with a Box2D
 * revolute joint. Setters store values and mark the joint dirty; the world then calls Rebuild
 * before a step, which drops the old joint and makes a new one when both bodies exist. When Box2D
 * destroys the joint along with a body, Forget keeps the connected end's world position for
 * Rebuild to fall back on.
 */
#include "engine/physics/hinge_joint2d.h"

#include <box2d/box2d.h>

#include <cmath>

#include "engine/core/engine.h"
#include "engine/core/log.h"
#include "engine/physics/physics2d_world.h"
#include "engine/physics/rigidbody2d.h"

namespace zv {

namespace {
bool Finite(Vec2 v) { return std::isfinite(v.x) && std::isfinite(v.y); }
}  // namespace

void HingeJoint2D::OnEnable() {
  world_ = &engine().Service<Physics2DWorld>();
  world_->Register(this);
  // An authored connection never passes through SetConnectedBody, so it is noted here.
  if (connected_) hadConnected_ = true;
  configured_ = false;
  dirty_ = true;
  Rebuild();
}

void HingeJoint2D::OnDisable() {
  if (!world_) return;
  DestroyJoint();
  world_->Unregister(this);
}

void HingeJoint2D::DestroyJoint() {
  if (joint_ && world_) world_->b2world()->DestroyJoint(joint_);
  joint_ = nullptr;
}

// Box2D is already destroying the joint, so the pointer is dropped without calling DestroyJoint.
// Anchor B can still be read at this point.
void HingeJoint2D::Forget() {
  if (joint_) {
    b2Vec2 b = joint_->GetAnchorB();
    lastConnectedWorld_ = {b.x, b.y};
  }
  joint_ = nullptr;
  dirty_ = true;
}

void HingeJoint2D::SetAnchor(Vec2 a) {
  if (!Finite(a)) return;
  anchor_ = a;
  configured_ = false;
  dirty_ = true;
}

void HingeJoint2D::SetConnectedAnchor(Vec2 a) {
  if (!Finite(a)) return;
  connectedAnchor_ = a;
  autoConfigure_ = false;
  dirty_ = true;
}

void HingeJoint2D::SetConnectedBody(Rigidbody2D* rb) {
  connected_ = rb;
  hadConnected_ = rb != nullptr;
  configured_ = false;
  dirty_ = true;
}

void HingeJoint2D::SetAutoConfigureConnectedAnchor(bool on) {
  autoConfigure_ = on;
  configured_ = false;
  dirty_ = true;
}

void HingeJoint2D::SetEnableCollision(bool on) {
  enableCollision_ = on;
  dirty_ = true;
}

Vec2 HingeJoint2D::WorldAnchor() const { return transform().TransformPoint(anchor_).xy(); }

Vec2 HingeJoint2D::WorldConnectedAnchor() const {
  if (Rigidbody2D* c = connected_.get()) return c->transform().TransformPoint(connectedAnchor_).xy();
  return connectedAnchor_;
}

void HingeJoint2D::Rebuild() {
  // Cleared even if no joint results; registering a Rigidbody2D marks unjoined hinges dirty again.
  dirty_ = false;
  DestroyJoint();
  if (!world_ || !isActiveAndEnabled()) return;
  Rigidbody2D* own = GetComponent<Rigidbody2D>();
  if (!own || !own->body()) return;  // made when the body comes (the world marks joints dirty)
  Rigidbody2D* other = connected_.get();
  if (hadConnected_ && !other) {
    // The connected body is gone: hold on to the world where its end was.
    hadConnected_ = false;
    // From here the anchor is in world space, as WorldConnectedAnchor reads it when nothing is
    // connected.
    connectedAnchor_ = lastConnectedWorld_;
    autoConfigure_ = false;
  }
  b2Body* otherBody = world_->groundBody();
  if (other) {
    if (!other->body()) return;
    otherBody = other->body();
  }
  if (otherBody == own->body()) {
    Log::Warning("HingeJoint2D on '" + name() + "' is connected to its own body");
    return;
  }
  Vec2 wa = WorldAnchor();
  // Placed once: a joint remade because a body came back keeps its ends.
  if (autoConfigure_ && !configured_) connectedAnchor_ = other ? other->transform().InverseTransformPoint(wa).xy() : wa;
  configured_ = true;
  Vec2 wb = WorldConnectedAnchor();
  b2RevoluteJointDef d;
  d.bodyA = own->body();
  d.bodyB = otherBody;
  // Box2D's local points carry no scale, hence the detour through world space: anchor (0.5,0) on
  // an unrotated body at (2,0) with scale 2 is world (3,0), local (1,0).
  d.localAnchorA = own->body()->GetLocalPoint({wa.x, wa.y});
  d.localAnchorB = otherBody->GetLocalPoint({wb.x, wb.y});
  // Makes the present relative angle the joint's zero.
  d.referenceAngle = otherBody->GetAngle() - own->body()->GetAngle();
  d.collideConnected = enableCollision_;
  d.userData.pointer = reinterpret_cast<uintptr_t>(this);
  joint_ = world_->b2world()->CreateJoint(&d);
}

}  // namespace zv
