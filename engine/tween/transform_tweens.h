#pragma once
// Tweens of a transform's placement. Each targets the transform (so Kill(&transform) stops them)
// and dies with its object.
#include "engine/core/object.h"
#include "engine/tween/tween_manager.h"

namespace zv::tweens {

// World position
Tween Move(Transform& t, Vec3 to, float duration);
Tween MoveX(Transform& t, float to, float duration);
Tween MoveY(Transform& t, float to, float duration);
Tween MoveZ(Transform& t, float to, float duration);
// Local position
Tween LocalMove(Transform& t, Vec3 to, float duration);
Tween LocalMoveX(Transform& t, float to, float duration);
Tween LocalMoveY(Transform& t, float to, float duration);
Tween LocalMoveZ(Transform& t, float to, float duration);
// Local scale
Tween Scale(Transform& t, float uniform, float duration);
Tween Scale(Transform& t, Vec3 to, float duration);
Tween ScaleX(Transform& t, float to, float duration);
Tween ScaleY(Transform& t, float to, float duration);
Tween ScaleZ(Transform& t, float to, float duration);
// Rotation: quaternions take the short way; Euler z turns the short way unless relative.
Tween Rotate(Transform& t, Quat to, float duration);
Tween LocalRotate(Transform& t, Quat to, float duration);
Tween RotateZ(Transform& t, float degrees, float duration);
Tween LocalRotateZ(Transform& t, float degrees, float duration);
// Shakes of the local position; a strength with z = 0 shakes in the plane.
Tween ShakePosition(Transform& t, float duration, Vec3 strength, const ShakeSettings& s = {});
Tween ShakePosition(Transform& t, float duration, float strength = 1, const ShakeSettings& s = {});

// Tweens that target this transform.
int Kill(Transform& t, bool complete = false);
int Complete(Transform& t);
bool IsTweening(Transform& t);

}  // namespace zv::tweens
