#pragma once
// The tween service: creates tweens and steps them once a frame in the animation phase, on
// scaled or unscaled time. Modules with their own animatable properties (canvas-group alpha,
// material colour, anchored position) build on the getter/setter forms, passing their component
// as the target so the tween dies with it.
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/core/engine.h"
#include "engine/tween/tween.h"

namespace zv {

struct ShakeSettings {
  int vibrato = 10;         // swings per second
  float randomness = 90;    // degrees, 0..180: how far each swing turns from the opposite way
  bool snapping = false;    // whole units
  bool fadeOut = true;      // swings shrink to nothing by the end
};

class TweenManager : public EngineService {
 public:
  explicit TweenManager(Engine& engine);
  ~TweenManager() override;

  // The service of the current engine.
  static TweenManager& Current();

  // --- any property by getter and setter
  Tween To(std::function<float()> get, std::function<void(float)> set, float end, float duration);
  Tween To(std::function<Vec2()> get, std::function<void(Vec2)> set, Vec2 end, float duration);
  Tween To(std::function<Vec3()> get, std::function<void(Vec3)> set, Vec3 end, float duration);
  Tween To(std::function<Quat()> get, std::function<void(Quat)> set, Quat end, float duration);
  Tween To(std::function<Color()> get, std::function<void(Color)> set, Color end, float duration);
  // One axis (0 x, 1 y, 2 z) of a vector property, read fresh at each step so tweens of the
  // other axes (anchored x and y, say) combine.
  Tween ToAxis(std::function<Vec2()> get, std::function<void(Vec2)> set, int axis, float end,
               float duration);
  Tween ToAxis(std::function<Vec3()> get, std::function<void(Vec3)> set, int axis, float end,
               float duration);
  // Only the alpha of a colour property (image, sprite, text, material colour).
  Tween ToAlpha(std::function<Color()> get, std::function<void(Color)> set, float alpha, float duration);
  // A float angle in degrees that turns the short way round (unless relative).
  Tween ToAngle(std::function<float()> get, std::function<void(float)> set, float endDegrees,
                float duration);

  // Shakes around the value the property has when the shake starts, and ends there.
  Tween Shake(std::function<Vec3()> get, std::function<void(Vec3)> set, float duration,
              Vec3 strength, const ShakeSettings& s = {});
  Tween Shake(std::function<Vec2()> get, std::function<void(Vec2)> set, float duration,
              Vec2 strength, const ShakeSettings& s = {});

  // A tween of nothing that calls `fn` after `seconds`.
  Tween DelayedCall(double seconds, TweenCallback fn);
  Sequence NewSequence();

  // --- control of many. Only tweens the manager drives are matched, not those in sequences.
  // Each returns how many tweens it touched. A Tracked owner (object or component) matches the
  // tweens that target it or are linked to it, so Kill(object) also stops its transform's tweens.
  int Kill(const void* target, bool complete = false);
  int Kill(const Tracked* owner, bool complete = false);
  int Kill(std::string_view id, bool complete = false);
  int Kill(const char* id, bool complete = false) { return Kill(std::string_view(id), complete); }
  int KillAll(bool complete = false);
  int Complete(const void* target, bool withCallbacks = true);
  int Complete(const Tracked* owner, bool withCallbacks = true);
  int Complete(std::string_view id, bool withCallbacks = true);
  int Complete(const char* id, bool withCallbacks = true) { return Complete(std::string_view(id), withCallbacks); }
  int Pause(const void* target);
  int Pause(const Tracked* owner);
  int Pause(std::string_view id);
  int Pause(const char* id) { return Pause(std::string_view(id)); }
  int Play(const void* target);
  int Play(const Tracked* owner);
  int Play(std::string_view id);
  int Play(const char* id) { return Play(std::string_view(id)); }
  int Restart(std::string_view id, bool includeDelay = true);
  int PauseAll();
  int PlayAll();
  bool IsTweening(const void* target) const;  // active and playing
  bool IsTweening(const Tracked* owner) const;
  bool IsTweening(std::string_view id) const;
  bool IsTweening(const char* id) const { return IsTweening(std::string_view(id)); }
  std::vector<Tween> TweensOf(const void* target) const;
  size_t ActiveCount() const;

  // One step of every tween; the engine calls this in its animation phase.
  void Step(double scaledDelta, double unscaledDelta);

 private:
  Tween Add(std::shared_ptr<detail::TweenNode> node, float duration);
  struct Match {
    const void* target = nullptr;
    const LifeToken* link = nullptr;
    const std::string_view* id = nullptr;
    bool all = false;
    bool operator()(const detail::TweenNode& n) const;
  };
  static Match ByTarget(const void* t) { return {t, nullptr, nullptr, false}; }
  static Match ByOwner(const Tracked* o) { return {o, o ? o->lifeToken().get() : nullptr, nullptr, false}; }
  int ForEach(const Match& m, const std::function<void(Tween&)>& act);
  bool Any(const Match& m) const;

  Engine& engine_;
  SystemId system_ = 0;
  std::vector<std::shared_ptr<detail::TweenNode>> active_;
};

}  // namespace zv
