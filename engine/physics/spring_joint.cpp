/*
 * Pulls or pushes two anchor points with a damped spring whenever their distance leaves the range
 * from minDistance to maxDistance. Configure sets the connected anchor from this object's anchor
 * while automatic placement is on, and Apply works out and adds the forces for one step. Anchors
 * are stored in each body's local space, or in world space when no body is connected.
 */
#include "engine/physics/spring_joint.h"

#include <btBulletDynamicsCommon.h>

#include <algorithm>
#include <cmath>

#include "engine/core/engine.h"
#include "engine/physics/bullet_convert.h"
#include "engine/physics/physics_world.h"
#include "engine/physics/rigidbody.h"

namespace zv {

namespace {
bool Finite(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Includes the part caused by spin, so damping works on the anchor's motion and not just on the
// centre's.
Vec3 PointVelocity(const btRigidBody* b, Vec3 p) {
  return FromBt(b->getVelocityInLocalPoint(ToBt(p) - b->getCenterOfMassPosition()));
}
// Zero stands for an end that can't be moved: the world, a missing body or a kinematic one.
float InvMass(const Rigidbody* rb) { return rb && rb->body() ? rb->body()->getInvMass() : 0.0f; }
}  // namespace

void SpringJoint::OnEnable() {
  world_ = &engine().Service<PhysicsWorld>();
  world_->Register(this);
  if (connected_) hadConnected_ = true;
  Configure();
}

void SpringJoint::OnDisable() {
  if (world_) world_->Unregister(this);
}

void SpringJoint::SetAnchor(Vec3 a) {
  if (!Finite(a)) return;
  anchor_ = a;
  Configure();
}

// Turns automatic placement off, or the next Configure would overwrite the point given here.
void SpringJoint::SetConnectedAnchor(Vec3 a) {
  if (!Finite(a)) return;
  connectedAnchor_ = a;
  autoConfigure_ = false;
}

void SpringJoint::SetConnectedBody(Rigidbody* rb) {
  connected_ = rb;
  // Lets Apply tell a connected body that has since gone from one that was never set.
  hadConnected_ = rb != nullptr;
  Configure();
}

void SpringJoint::SetAutoConfigureConnectedAnchor(bool on) {
  autoConfigure_ = on;
  Configure();
}

Vec3 SpringJoint::WorldAnchor() const { return transform().TransformPoint(anchor_); }

Vec3 SpringJoint::WorldConnectedAnchor() const {
  if (Rigidbody* c = connected_.get()) return c->transform().TransformPoint(connectedAnchor_);
  return connectedAnchor_;
}

void SpringJoint::Configure() {
  if (!autoConfigure_) return;
  Vec3 wa = WorldAnchor();
  Rigidbody* c = connected_.get();
  // Puts both anchors at the same spot, so their distance is zero at this moment.
  connectedAnchor_ = c ? c->transform().InverseTransformPoint(wa) : wa;
}

void SpringJoint::Apply(float dt) {
  Rigidbody* own = GetComponent<Rigidbody>();
  if (!own || !own->body()) return;
  Rigidbody* other = connected_.get();
  if (hadConnected_ && !other) {
    // The connected body is gone: the spring holds on to the world where its end was.
    hadConnected_ = false;
    autoConfigure_ = false;
    connectedAnchor_ = lastConnectedWorld_;
  }
  // A connected object without a body pauses the spring and doesn't count as gone.
  if (other && !other->body()) return;
  Vec3 a = WorldAnchor(), b = WorldConnectedAnchor();
  if (other) lastConnectedWorld_ = b;

  Vec3 d = b - a;
  float len = d.Length();
  float stretch = 0;
  // Tolerance only decides whether the spring acts; stretch is measured from the limit. With
  // maxDistance 2 and tolerance 0.1, length 2.05 gives nothing and 2.5 gives 0.5. Below
  // minDistance the result is negative and pushes apart.
  if (len > maxDistance + tolerance) stretch = len - maxDistance;
  else if (len < minDistance - tolerance) stretch = len - minDistance;
  if (stretch == 0 || len < 1e-6f) return;
  Vec3 dir = d / len;

  // An explicit spring stiffer than the step can carry would gain energy; hold it to that limit.
  float invMass = InvMass(own) + InvMass(other);
  if (invMass <= 0) return;
  // For mass 1 against the world and dt 0.02 the limits are 2500 for the spring and 50 for the
  // damper. At the spring's limit one step moves the end by exactly the stretch.
  float k = std::clamp(std::isfinite(spring) ? spring : 0.0f, 0.0f, 1.0f / (invMass * dt * dt));
  float c = std::clamp(std::isfinite(damper) ? damper : 0.0f, 0.0f, 1.0f / (invMass * dt));

  Vec3 va = PointVelocity(own->body(), a);
  Vec3 vb = other ? PointVelocity(other->body(), b) : Vec3{};
  // Positive when the ends move apart, so damping then adds to the pull.
  float closing = Vec3::Dot(vb - va, dir);
  float f = k * stretch + c * closing;  // along dir, on this body
  btRigidBody* ob = own->body();
  if (!own->isKinematic()) {
    ob->applyForce(ToBt(dir * f), ToBt(a) - ob->getCenterOfMassPosition());
    ob->activate(true);
  }
  if (other && !other->isKinematic()) {
    btRigidBody* cb = other->body();
    // The opposite force keeps the pair's total momentum unchanged.
    cb->applyForce(ToBt(dir * -f), ToBt(b) - cb->getCenterOfMassPosition());
    cb->activate(true);
  }
}

}  // namespace zv
