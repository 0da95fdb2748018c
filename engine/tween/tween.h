#pragma once
// Tween handles. A Tween is a cheap, copyable handle on a tween owned by the TweenManager; once
// the tween is killed the handle stays safe and every call on it does nothing.
//
// Settings chain: manager.To(get, set, 1.0f, 0.5f).SetEase(Ease::InBack).SetDelay(0.2).OnComplete(f)
// Settings take effect when the tween starts (after its delay), so chain them right after creation.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/core/ref.h"
#include "engine/tween/curve.h"
#include "engine/tween/ease.h"

namespace zv {

namespace detail {
class TweenNode;
}

enum class LoopType { Restart, Yoyo };

using TweenCallback = std::function<void()>;

class Tween {
 public:
  Tween() = default;
  explicit Tween(std::shared_ptr<detail::TweenNode> node) : n_(std::move(node)) {}

  bool valid() const { return n_ != nullptr; }
  // Not killed (completed tweens with auto-kill off stay active).
  bool IsActive() const;
  bool IsPlaying() const;
  bool IsComplete() const;
  // Started: the delay has passed and the start values were taken.
  bool IsStarted() const;
  bool IsNested() const;  // part of a sequence
  // Elapsed time, without the delay; with loops it counts every loop done.
  double Elapsed() const;
  double Duration(bool includeLoops = true) const;  // infinite loops give +inf
  int CompletedLoops() const;
  const std::string& id() const;
  const void* target() const;

  // --- settings
  Tween& SetEase(Ease e);
  // Overshoot for back eases, amplitude for elastic ones, flash count for flashes; period for
  // elastic and flash eases.
  Tween& SetEase(Ease e, float overshootOrAmplitude, float period = 0);
  // Authored curve over 0..1 in time, giving the fraction of the change.
  Tween& SetEase(Curve curve);
  Tween& SetEase(std::function<float(float)> fractionToFraction);
  Tween& SetDelay(double seconds);
  // -1 loops forever (not inside a sequence).
  Tween& SetLoops(int loops, LoopType type = LoopType::Restart);
  Tween& SetId(std::string id);
  // What Kill(target) and friends match. A Tracked target is also a link: the tween dies with it.
  Tween& SetTarget(const void* target);
  Tween& SetTarget(const Tracked* target);
  // Dies (silently) when this object or component is destroyed.
  Tween& SetLink(const Tracked& owner);
  // Runs on unscaled time, so it keeps going at time scale 0.
  Tween& SetUnscaledTime(bool unscaled = true);
  // Off: the tween stays after completing, so it can be restarted; kill it when done.
  Tween& SetAutoKill(bool autoKill);
  // The end value is an offset from the start value.
  Tween& SetRelative(bool relative = true);
  // Goes from the given value to the current one, and applies the given value at once.
  Tween& From();

  // --- callbacks (a null function removes one)
  Tween& OnStart(TweenCallback fn);
  Tween& OnPlay(TweenCallback fn);
  Tween& OnPause(TweenCallback fn);
  Tween& OnUpdate(TweenCallback fn);
  Tween& OnStepComplete(TweenCallback fn);  // end of each loop
  Tween& OnComplete(TweenCallback fn);
  Tween& OnKill(TweenCallback fn);

  // --- control
  void Play();
  void Pause();
  void TogglePause();
  // Back to the start values and playing; a completed tween with auto-kill off can be replayed.
  void Restart(bool includeDelay = true);
  // Jumps to the end (of the current loop for infinite loops), firing the callbacks.
  void Complete(bool withCallbacks = true);
  void Kill(bool complete = false);
  // Sets the elapsed time (without the delay), across loops.
  void Goto(double elapsed, bool andPlay = false);

  friend bool operator==(const Tween& a, const Tween& b) { return a.n_ == b.n_; }

  const std::shared_ptr<detail::TweenNode>& node() const { return n_; }

 protected:
  std::shared_ptr<detail::TweenNode> n_;
};

// A timeline of tweens, intervals and callbacks. Build it before it starts; a tween added to a
// sequence is driven by it and no longer by the manager (its delay becomes a gap before it).
// Tweens in a sequence take their start values when the timeline first reaches them, so moves of
// one property chain. Callbacks run whenever the playhead crosses them, also going back in a
// yoyo loop; a restart loop rewinds every tween to its start.
class Sequence : public Tween {
 public:
  Sequence() = default;
  explicit Sequence(std::shared_ptr<detail::TweenNode> node) : Tween(std::move(node)) {}

  Sequence& Append(const Tween& t);
  // Starts together with the last tween appended or inserted.
  Sequence& Join(const Tween& t);
  Sequence& Insert(double atTime, const Tween& t);
  // Moves everything later by the tween's length.
  Sequence& Prepend(const Tween& t);
  Sequence& AppendInterval(double seconds);
  Sequence& PrependInterval(double seconds);
  Sequence& AppendCallback(TweenCallback fn);
  Sequence& InsertCallback(double atTime, TweenCallback fn);
  Sequence& PrependCallback(TweenCallback fn) { return InsertCallback(0, std::move(fn)); }
};

}  // namespace zv
