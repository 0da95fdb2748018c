#pragma once
// Camera views and the camera manager.
//
// A View is a placement for a camera: its transform's world position and rotation plus an
// orthographic size. The camera manager moves cameras between placements with tweens on scaled
// time (so moves pause at time scale 0). Each camera has at most one move: a new move (pan,
// jump or resize) replaces the running one, whose arrival callback is then never called; Stop
// ends a move without its callback. A zero-duration move applies at once and calls its arrival
// callback synchronously, before the call returns.
#include <functional>
#include <string_view>
#include <unordered_map>

#include "engine/core/engine.h"
#include "engine/render/camera.h"
#include "engine/tween/tween.h"

namespace zv {

class View : public Component {
 public:
  float viewSize = 5;  // orthographic size the camera takes here
  ZV_FIELDS(viewSize)

  float ViewSize() const { return viewSize; }
  Vec3 position() const { return transform().position(); }
  Quat rotation() const { return transform().rotation(); }
};

class CameraManager : public EngineService {
 public:
  using Arrived = std::function<void()>;

  explicit CameraManager(Engine& engine);
  ~CameraManager() override;
  // The service of the current engine.
  static CameraManager& Current();

  // Unknown ease names fall back to linear with a warning.
  void PanToPosition(Camera& camera, Vec3 position, Quat rotation, float size, float duration,
                     std::string_view ease, Arrived onArrived = {});
  void PanToPosition(Camera& camera, Vec3 position, Quat rotation, float size, float duration, Ease ease,
                     Arrived onArrived = {});
  void PanToView(Camera& camera, const View& view, float duration, std::string_view ease, Arrived onArrived = {});
  // At once, linear; the callback runs before the call returns.
  void JumpToView(Camera& camera, const View& view, Arrived onArrived = {});
  // Changes only the orthographic size.
  void Resize(Camera& camera, float size, float duration, std::string_view ease, Arrived onArrived = {});
  // Ends the camera's move where it is, without its callback.
  void Stop(Camera& camera);
  void StopAll();
  bool IsMoving(const Camera& camera) const;

 private:
  struct Move;
  void StartMove(Camera& camera, bool moves, Vec3 position, Quat rotation, float size, float duration, Ease ease,
                 Arrived onArrived);
  Engine& engine_;
  std::unordered_map<const Camera*, Tween> moves_;
};

}  // namespace zv
