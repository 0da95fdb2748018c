#pragma once
// Conversions between engine and Bullet types, and the tags on Bullet objects. Internal to the
// physics module's sources.
#include <btBulletDynamicsCommon.h>

#include "engine/core/math.h"
#include "engine/physics/physics_types.h"

namespace zv {

// btCollisionObject user index: what its user pointer is.
constexpr int kStaticColliderTag = 1;  // a Collider without a body
constexpr int kRigidbodyTag = 2;       // a Rigidbody

inline btVector3 ToBt(Vec3 v) { return {v.x, v.y, v.z}; }
inline Vec3 FromBt(const btVector3& v) { return {v.x(), v.y(), v.z()}; }
inline btQuaternion ToBt(Quat q) { return {q.x, q.y, q.z, q.w}; }
inline Quat FromBt(const btQuaternion& q) { return {q.x(), q.y(), q.z(), q.w()}; }
// A non-finite placement becomes the identity.
inline btTransform ToBt(Vec3 p, Quat q) {
  if (!FinitePose(p, q)) return btTransform::getIdentity();
  return btTransform(ToBt(q.Normalized()), ToBt(p));
}

}  // namespace zv
