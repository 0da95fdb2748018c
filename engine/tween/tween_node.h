#pragma once
// Internals of tweens and sequences, shared by tween.cpp and tween_manager.cpp.
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/math.h"
#include "engine/core/ref.h"
#include "engine/tween/tween.h"

namespace zv::detail {

class SequenceNode;

class TweenNode {
 public:
  virtual ~TweenNode() = default;

  // identity
  std::string id;
  const void* target = nullptr;
  std::shared_ptr<LifeToken> link;

  // settings
  double delay = 0;
  double duration = 0;
  int loops = 1;
  LoopType loopType = LoopType::Restart;
  Ease ease = kDefaultEase;
  float overshoot = kEaseDefault;
  float period = 0;
  std::shared_ptr<const Curve> curve;
  std::function<float(float)> easeFn;
  bool unscaled = false;
  bool autoKill = true;

  // state
  SequenceNode* parent = nullptr;
  bool killed = false;
  bool playing = true;
  bool inited = false;    // start values taken
  bool started = false;   // onStart fired
  bool complete = false;
  bool delayDone = false;
  double delayElapsed = 0;
  double elapsed = 0;     // across loops, without the delay
  int loop = 0;
  double loopPos = 0;

  TweenCallback onStart, onPlay, onPause, onUpdate, onStepComplete, onComplete, onKill;

  bool Alive() const { return !link || link->alive; }
  bool infinite() const { return loops < 0; }
  double FullDuration() const {
    if (loops < 0) return std::numeric_limits<double>::infinity();
    return duration * (loops < 1 ? 1 : loops);
  }
  float EaseAt(double t) const;

  // Takes the start values (first start only).
  virtual void Startup() {}
  // Shows the state at in-loop time `to` (already reversed for yoyo), coming from `from`.
  virtual void ApplyTime(double from, double to, bool inclusiveFrom, bool callbacks) = 0;
  virtual void SetRelative(bool) {}
  virtual void MakeFrom() {}
  virtual void OnKilled() {}

  // Moves to `elapsed` (clamped to the tween's length), running loops and callbacks.
  void Goto(double elapsed, bool callbacks);
  // One frame of a tween the manager drives.
  void StepRoot(double dt);
  void Rewind();
  void CompleteNow(bool callbacks);
  void KillNow(bool complete, bool callbacks = true);
  void Fire(const TweenCallback& cb, const char* what);

 protected:
  double DirTime(int k, double p) const {
    return (loopType == LoopType::Yoyo && (k & 1)) ? duration - p : p;
  }
};

// Interpolation per value type; eased fractions may leave 0..1 (back, elastic).
inline float Interp(float a, float b, float t) { return a + (b - a) * t; }
inline Vec2 Interp(Vec2 a, Vec2 b, float t) { return a + (b - a) * t; }
inline Vec3 Interp(Vec3 a, Vec3 b, float t) { return a + (b - a) * t; }
inline Color Interp(Color a, Color b, float t) { return Color::Lerp(a, b, t); }
inline Quat Interp(Quat a, Quat b, float t) { return Quat::Slerp(a, b, t); }

inline float Offset(float a, float b) { return a + b; }
inline Vec2 Offset(Vec2 a, Vec2 b) { return a + b; }
inline Vec3 Offset(Vec3 a, Vec3 b) { return a + b; }
inline Color Offset(Color a, Color b) { return {a.r + b.r, a.g + b.g, a.b + b.b, a.a + b.a}; }
inline Quat Offset(Quat a, Quat b) { return (a * b).Normalized(); }

template <class T>
class Tweener final : public TweenNode {
 public:
  std::function<T()> getter;
  std::function<void(T)> setter;
  T startValue{};
  T endValue{};
  bool relative = false;
  bool from = false;
  bool wrapAngle = false;  // a float angle in degrees: start on the short way round to the end

  void Startup() override {
    T current = getter();
    if (from) {
      // The given value was the start; the current one, taken at creation, is the end.
      return;
    }
    startValue = current;
    if (relative) endValue = Offset(startValue, endValue);
    if constexpr (std::is_same_v<T, float>) {
      if (wrapAngle && !relative) {
        float d = std::remainder(endValue - startValue, 360.0f);
        startValue = endValue - d;
      }
    }
  }
  void ApplyTime(double, double to, bool, bool) override {
    setter(Interp(startValue, endValue, EaseAt(to)));
  }
  void SetRelative(bool on) override { relative = on; }
  void MakeFrom() override {
    if (from || inited) return;
    from = true;
    T current = getter();
    T given = relative ? Offset(current, endValue) : endValue;
    startValue = given;
    endValue = current;
    setter(startValue);
  }
};

// Shakes a vector around its start value through random points that swing back and forth.
template <class V>
class Shaker final : public TweenNode {
 public:
  std::function<V()> getter;
  std::function<void(V)> setter;
  std::vector<V> points;  // offsets; first and last are zero
  V origin{};
  bool snapping = false;

  void Startup() override { origin = getter(); }
  void ApplyTime(double, double to, bool, bool) override {
    float f = Clamp01(EaseAt(to));
    V off{};
    if (points.size() >= 2) {
      float x = f * static_cast<float>(points.size() - 1);
      size_t i = static_cast<size_t>(x);
      if (i >= points.size() - 1) i = points.size() - 2;
      off = Interp(points[i], points[i + 1], x - static_cast<float>(i));
    }
    V v = origin + off;
    if (snapping) Snap(v);
    setter(v);
  }

 private:
  static void Snap(Vec2& v) { v = {std::round(v.x), std::round(v.y)}; }
  static void Snap(Vec3& v) { v = {std::round(v.x), std::round(v.y), std::round(v.z)}; }
};

class SequenceNode final : public TweenNode {
 public:
  struct Item {
    double start = 0;
    double length = 0;
    std::shared_ptr<TweenNode> node;  // null for callbacks and intervals
    TweenCallback callback;
  };
  std::vector<Item> items;  // by start time
  double lastStart = 0;

  SequenceNode() { ease = Ease::Linear; }
  bool Add(double at, const std::shared_ptr<TweenNode>& n);
  void AddCallback(double at, TweenCallback fn);
  void Shift(double by);  // moves every item later
  void Recompute();
  void ApplyTime(double from, double to, bool inclusiveFrom, bool callbacks) override;
  void OnKilled() override;
};

}  // namespace zv::detail
