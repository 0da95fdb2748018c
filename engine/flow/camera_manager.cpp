/*
 * Moves cameras to a position, rotation and orthographic size, at once or over time. The public
 * pan, jump and resize calls all end in StartMove, which replaces the camera's current move and
 * runs a single 0 to 1 tween that blends every value. `moves_` holds at most one tween per camera,
 * keyed by address. The arrival callback runs only when a move completes; a stopped or replaced
 * move drops it.
 */
#include "engine/flow/camera_manager.h"

#include <cmath>
#include <memory>
#include <string>

#include "engine/core/log.h"
#include "engine/tween/tween_manager.h"

namespace zv {

namespace {

Ease EaseByName(std::string_view name) {
  Ease e = Ease::Linear;
  // An empty name means Linear without a warning.
  if (!name.empty() && !ParseEase(name, e)) {
    Log::Warning("CameraManager: unknown ease '" + std::string(name) + "', using Linear");
    e = Ease::Linear;
  }
  return e;
}

// Logs a standard exception from the callback instead of letting it spread into the tween update
// or the caller of an instant move.
void Call(const CameraManager::Arrived& fn) {
  if (!fn) return;
  try {
    fn();
  } catch (const std::exception& e) {
    Log::Error(std::string("Exception in a camera arrival callback: ") + e.what());
  }
}

}  // namespace

CameraManager::CameraManager(Engine& engine) : engine_(engine) {
  // Created first, so it outlives this service and our tweens can be killed in the destructor.
  engine_.Service<TweenManager>();
}

CameraManager::~CameraManager() {
  // The completion handlers capture this service, so no tween may be left to complete after it is
  // gone.
  for (auto& [cam, t] : moves_) t.Kill(false);
}

CameraManager& CameraManager::Current() { return Engine::Get().Service<CameraManager>(); }

void CameraManager::PanToPosition(Camera& camera, Vec3 position, Quat rotation, float size, float duration,
                                  std::string_view ease, Arrived onArrived) {
  StartMove(camera, true, position, rotation, size, duration, EaseByName(ease), std::move(onArrived));
}

void CameraManager::PanToPosition(Camera& camera, Vec3 position, Quat rotation, float size, float duration,
                                  Ease ease, Arrived onArrived) {
  StartMove(camera, true, position, rotation, size, duration, ease, std::move(onArrived));
}

void CameraManager::PanToView(Camera& camera, const View& view, float duration, std::string_view ease,
                              Arrived onArrived) {
  StartMove(camera, true, view.position(), view.rotation(), view.ViewSize(), duration, EaseByName(ease),
            std::move(onArrived));
}

void CameraManager::JumpToView(Camera& camera, const View& view, Arrived onArrived) {
  StartMove(camera, true, view.position(), view.rotation(), view.ViewSize(), 0, Ease::Linear, std::move(onArrived));
}

void CameraManager::Resize(Camera& camera, float size, float duration, std::string_view ease, Arrived onArrived) {
  // `moves` is false, so the empty position and rotation are never applied; only the size changes.
  StartMove(camera, false, {}, {}, size, duration, EaseByName(ease), std::move(onArrived));
}

void CameraManager::Stop(Camera& camera) {
  auto it = moves_.find(&camera);
  if (it == moves_.end()) return;
  Tween t = it->second;
  moves_.erase(it);
  t.Kill(false);  // never completes, so the arrival callback is not called
}

void CameraManager::StopAll() {
  // The map is emptied before the first Kill, so no entry refers to a tween that is being killed.
  auto moves = std::move(moves_);
  moves_.clear();
  for (auto& [cam, t] : moves) t.Kill(false);
}

bool CameraManager::IsMoving(const Camera& camera) const {
  auto it = moves_.find(&camera);
  // An entry can outlast its tween, for example when the linked camera has gone, so finding one is
  // not enough.
  return it != moves_.end() && it->second.IsActive();
}

void CameraManager::StartMove(Camera& camera, bool moves, Vec3 position, Quat rotation, float size,
                              float duration, Ease ease, Arrived onArrived) {
  Stop(camera);
  std::erase_if(moves_, [](const auto& m) { return !m.second.IsActive(); });  // cameras gone since
  if (!std::isfinite(size)) size = camera.orthographicSize;
  // Written as a negation so that NaN, infinite, zero and negative durations all take the instant
  // path.
  if (!(std::isfinite(duration) && duration > 0)) {
    // Zero duration: placed now, and the callback runs synchronously.
    if (moves) camera.transform().SetPositionAndRotation(position, rotation);
    camera.orthographicSize = size;
    Call(onArrived);
    return;
  }
  Transform& tr = camera.transform();
  // The start values are captured once and each step blends from them, so a size going from 5 to
  // 10 is 6.25 at x = 0.25.
  const Vec3 p0 = tr.position();
  const Quat r0 = tr.rotation();
  const float s0 = camera.orthographicSize;
  auto progress = std::make_shared<float>(0.0f);
  Ref<Camera> cam(&camera);
  Tween t = engine_.Service<TweenManager>().To(
      [progress] { return *progress; },
      [progress, cam, moves, p0, r0, s0, position, rotation, size](float x) {
        *progress = x;
        Camera* c = cam.get();
        if (!c) return;
        if (moves) c->transform().SetPositionAndRotation(Vec3::Lerp(p0, position, x), Quat::Slerp(r0, rotation, x));
        c->orthographicSize = Lerp(s0, size, x);
      },
      1.0f, duration);
  const Camera* key = &camera;
  t.SetEase(ease).SetLink(camera).OnComplete([this, key, cb = std::move(onArrived)] {
    // Erased before the callback, which may start a new move on the same camera; erasing
    // afterwards would drop that new entry. `key` serves only for the lookup and is never
    // dereferenced.
    moves_.erase(key);
    Call(cb);
  });
  moves_[key] = t;
}

}  // namespace zv
