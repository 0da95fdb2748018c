/*
 * Builds tweens for a transform's position, rotation and scale by handing TweenManager a getter
 * and a setter for the property. The manager is reached through the transform's own game object
 * and engine. New tweens pass through one helper that marks them with the transform's address and
 * links them to the object's lifetime, and the control functions at the end look tweens up by that
 * same address.
 */
#include "engine/tween/transform_tweens.h"

namespace zv::tweens {

namespace {

TweenManager& Manager(Transform& t) { return t.gameObject().engine().Service<TweenManager>(); }

// The cast selects the SetTarget overload that stores just an address, so SetLink has to supply
// the lifetime. Kill, Complete and IsTweening cast in the same way; the addresses must match or
// the lookup finds nothing.
Tween Own(Transform& t, Tween tw) {
  tw.SetTarget(static_cast<const void*>(&t)).SetLink(t.gameObject());
  return tw;
}

// One axis of a vector property of the transform.
Tween Axis(Transform& t, Vec3 (Transform::*get)() const, void (Transform::*set)(Vec3), int axis, float to,
           float d) {
  // The lambdas keep a plain pointer, which does not extend the transform's life. The link set in
  // Own is what stops the tween once the object is gone.
  Transform* p = &t;
  return Own(t, Manager(t).ToAxis([p, get] { return (p->*get)(); }, [p, set](Vec3 v) { (p->*set)(v); }, axis,
                                  to, d));
}

}  // namespace

Tween Move(Transform& t, Vec3 to, float d) {
  Transform* p = &t;
  return Own(t, Manager(t).To([p] { return p->position(); }, [p](Vec3 v) { p->SetPosition(v); }, to, d));
}
Tween MoveX(Transform& t, float to, float d) { return Axis(t, &Transform::position, &Transform::SetPosition, 0, to, d); }
// Axis indices are 0, 1 and 2 for x, y and z. Here 1 tweens y alone, so it can run beside MoveX on
// the same transform.
Tween MoveY(Transform& t, float to, float d) { return Axis(t, &Transform::position, &Transform::SetPosition, 1, to, d); }
Tween MoveZ(Transform& t, float to, float d) { return Axis(t, &Transform::position, &Transform::SetPosition, 2, to, d); }

Tween LocalMove(Transform& t, Vec3 to, float d) {
  Transform* p = &t;
  return Own(t, Manager(t).To([p] { return p->localPosition(); },
                              [p](Vec3 v) { p->SetLocalPosition(v); }, to, d));
}
Tween LocalMoveX(Transform& t, float to, float d) { return Axis(t, &Transform::localPosition, &Transform::SetLocalPosition, 0, to, d); }
Tween LocalMoveY(Transform& t, float to, float d) { return Axis(t, &Transform::localPosition, &Transform::SetLocalPosition, 1, to, d); }
Tween LocalMoveZ(Transform& t, float to, float d) { return Axis(t, &Transform::localPosition, &Transform::SetLocalPosition, 2, to, d); }

Tween Scale(Transform& t, float uniform, float d) { return Scale(t, Vec3{uniform, uniform, uniform}, d); }
Tween Scale(Transform& t, Vec3 to, float d) {
  Transform* p = &t;
  return Own(t, Manager(t).To([p] { return p->localScale(); }, [p](Vec3 v) { p->SetLocalScale(v); }, to, d));
}
Tween ScaleX(Transform& t, float to, float d) { return Axis(t, &Transform::localScale, &Transform::SetLocalScale, 0, to, d); }
Tween ScaleY(Transform& t, float to, float d) { return Axis(t, &Transform::localScale, &Transform::SetLocalScale, 1, to, d); }
Tween ScaleZ(Transform& t, float to, float d) { return Axis(t, &Transform::localScale, &Transform::SetLocalScale, 2, to, d); }

Tween Rotate(Transform& t, Quat to, float d) {
  Transform* p = &t;
  return Own(t, Manager(t).To([p] { return p->rotation(); }, [p](Quat q) { p->SetRotation(q); }, to, d));
}
Tween LocalRotate(Transform& t, Quat to, float d) {
  Transform* p = &t;
  return Own(t, Manager(t).To([p] { return p->localRotation(); },
                              [p](Quat q) { p->SetLocalRotation(q); }, to, d));
}
Tween RotateZ(Transform& t, float deg, float d) {
  Transform* p = &t;
  return Own(t, Manager(t).ToAngle([p] { return p->eulerAngles().z; },
                                   [p](float z) {
                                     // Reads x and y again on each write instead of keeping them
                                     // from the start, so turns made about the other axes while
                                     // the tween runs are kept.
                                     Vec3 e = p->eulerAngles();
                                     p->SetRotation(Quat::Euler(e.x, e.y, z));
                                   },
                                   deg, d));
}
Tween LocalRotateZ(Transform& t, float deg, float d) {
  Transform* p = &t;
  return Own(t, Manager(t).ToAngle([p] { return p->localEulerAngles().z; },
                                   [p](float z) {
                                     // As in RotateZ, x and y are read fresh here, but from the
                                     // local angles.
                                     Vec3 e = p->localEulerAngles();
                                     p->SetLocalRotation(Quat::Euler(e.x, e.y, z));
                                   },
                                   deg, d));
}

// Works on the local position, so a parent can move during the shake without being fought by it.
Tween ShakePosition(Transform& t, float duration, Vec3 strength, const ShakeSettings& s) {
  Transform* p = &t;
  return Own(t, Manager(t).Shake([p] { return p->localPosition(); },
                                 [p](Vec3 v) { p->SetLocalPosition(v); }, duration, strength, s));
}
// Uses the strength for x and y and 0 for z, so the shake stays in the plane.
Tween ShakePosition(Transform& t, float duration, float strength, const ShakeSettings& s) {
  return ShakePosition(t, duration, Vec3{strength, strength, 0}, s);
}

int Kill(Transform& t, bool complete) { return Manager(t).Kill(static_cast<const void*>(&t), complete); }
int Complete(Transform& t) { return Manager(t).Complete(static_cast<const void*>(&t)); }
bool IsTweening(Transform& t) { return Manager(t).IsTweening(static_cast<const void*>(&t)); }

}  // namespace zv::tweens
