/*
 * Advances tweens and sequences through time and implements the handles that control them. A root
 * node takes frame deltas in StepRoot, which uses up the delay and calls Goto; Goto turns the
 * elapsed time into a loop index and a position, has ApplyTime write the result and fires the
 * callbacks. A sequence is itself a node whose ApplyTime sends its children to their local times.
 * Tween and Sequence handles share the node, and since a callback can kill the tween it belongs
 * to, the killed flag is checked again after callbacks run.
 */
#include "engine/tween/tween.h"

#include <algorithm>
#include <exception>

#include "engine/core/log.h"
#include "engine/tween/tween_node.h"

namespace zv {
namespace detail {

// Frame deltas summed in floating point fall short of round totals (ten 0.1 s frames make
// 0.99999...), so ends within this much count as reached.
constexpr double kTimeEpsilon = 1e-6;

// Returns the eased fraction for a time within one loop. A curve takes precedence over a function,
// and a function over the named ease. Zero, negative and NaN durations give 1, the end.
float TweenNode::EaseAt(double t) const {
  if (!(duration > 0)) return 1;
  if (curve) {
    double f = t / duration;
    return curve->Evaluate(static_cast<float>(f < 0 ? 0 : (f > 1 ? 1 : f)));
  }
  if (easeFn) {
    double f = t / duration;
    // Stays 0 if the function throws, so the tween shows its start value for that step instead of
    // failing.
    float r = 0;
    try {
      r = easeFn(static_cast<float>(f < 0 ? 0 : (f > 1 ? 1 : f)));
    } catch (const std::exception& e) {
      Log::Error(std::string("Exception in tween ease function: ") + e.what());
    } catch (...) {
      Log::Error("Exception in tween ease function");
    }
    return r;
  }
  return Evaluate(ease, static_cast<float>(t), static_cast<float>(duration), overshoot, period);
}

// Callbacks are user code, so an exception is logged with the tween's id and goes no further; the
// tween carries on.
void TweenNode::Fire(const TweenCallback& cb, const char* what) {
  if (!cb) return;
  try {
    cb();
  } catch (const std::exception& e) {
    Log::Error(std::string("Exception in tween ") + what + (id.empty() ? "" : " (" + id + ")") + ": " +
               e.what());
  } catch (...) {
    Log::Error(std::string("Exception in tween ") + what + (id.empty() ? "" : " (" + id + ")"));
  }
}

void TweenNode::Goto(double e, bool cb) {
  if (killed) return;
  if (!Alive()) {
    // The linked owner is gone, so the tween dies without callbacks and without touching its
    // property again.
    KillNow(false, false);
    return;
  }
  if (!inited) {
    // The start value is read here, at the first Goto, and not when the tween is created. That is
    // why a change made during the delay is picked up.
    inited = true;
    Startup();
  }
  bool first = !started;
  if (first) {
    started = true;
    if (cb) Fire(onStart, "onStart");
    if (killed) return;
  }

  bool done = false;
  int k = 0;
  double p = 0;
  if (!(duration > 0)) {
    // Nothing to interpolate: applies the end at once, and loops cannot spin.
    k = infinite() ? 0 : std::max(loops, 1) - 1;
    done = true;
    e = 0;
  } else if (!infinite() && e >= FullDuration() - kTimeEpsilon) {
    // The last loop ends at its full duration and not at position 0 of a loop beyond it. With
    // duration 1 and 3 loops, e = 3 gives k = 2 and p = 1.
    k = std::max(loops, 1) - 1;
    p = duration;
    done = true;
    e = FullDuration();
  } else {
    // Also catches NaN, which fails the comparison. As an example, duration 1 and e = 2.5 give k =
    // 2 and p = 0.5.
    if (!(e > 0)) e = 0;
    double kd = std::floor(e / duration);
    k = kd > 2e9 ? 2000000000 : static_cast<int>(kd);
    p = e - k * duration;
    if (p < 0) p = 0;
  }

  if (k == loop) {
    ApplyTime(DirTime(loop, loopPos), DirTime(k, p), first, cb);
  } else if (k > loop) {
    // Finishes the current loop first, so that its end values and callbacks are not skipped when a
    // frame crosses the boundary.
    ApplyTime(DirTime(loop, loopPos), DirTime(loop, duration), first, cb);
    if (killed) return;
    // Bounded so a huge step over a tiny loop cannot stall the frame.
    int crossed = std::min(k - loop, 1000);
    for (int i = 0; i < crossed && cb && !killed; ++i) Fire(onStepComplete, "onStepComplete");
    if (killed) return;
    // Winds back silently before the new loop plays forward. In a sequence this returns the
    // children to their starts. The call after it includes position 0, so callbacks placed there
    // fire again.
    if (loopType == LoopType::Restart) ApplyTime(duration, 0, false, false);
    ApplyTime(DirTime(k, 0), DirTime(k, p), true, cb);
  } else {
    ApplyTime(DirTime(loop, loopPos), DirTime(k, p), false, cb);
  }
  if (killed) return;
  loop = k;
  loopPos = p;
  elapsed = e;
  if (cb) Fire(onUpdate, "onUpdate");
  if (killed) return;
  // The flag keeps the completion callbacks from firing twice. The final loop's onStepComplete
  // fires here, since the branch above counts just the boundaries between loops.
  if (done && !complete) {
    complete = true;
    if (cb) {
      Fire(onStepComplete, "onStepComplete");
      if (!killed) Fire(onComplete, "onComplete");
    }
  } else if (!done) {
    complete = false;
  }
}

void TweenNode::StepRoot(double dt) {
  if (killed || !playing || complete) return;
  if (!delayDone) {
    delayElapsed += dt;
    if (delayElapsed < delay - kTimeEpsilon) return;
    // Time beyond the delay goes into the tween: a delay of 0.45 with 0.1 s frames starts it at
    // 0.05. The max guards the case where the delay ended by tolerance, slightly early.
    dt = std::max(0.0, delayElapsed - delay);
    delayDone = true;
  }
  Goto(elapsed + dt, true);
}

// Returns to the start without callbacks. The node stays initialised and started, so the start
// value is kept and onStart does not fire again on a replay.
void TweenNode::Rewind() {
  if (inited && !killed) ApplyTime(DirTime(loop, loopPos), 0, false, false);
  loop = 0;
  loopPos = 0;
  elapsed = 0;
  complete = false;
}

void TweenNode::CompleteNow(bool cb) {
  if (killed) return;
  delayDone = true;
  // An endless tween has no total to go to, so it jumps to the end of its current loop.
  if (infinite()) {
    if (!inited) Goto(0, cb);
    if (killed) return;
    ApplyTime(DirTime(loop, loopPos), DirTime(loop, duration), false, cb);
    loopPos = duration;
    // With a zero duration the Goto above has already completed the tween and fired onComplete.
    if (!complete) {
      complete = true;
      if (cb) Fire(onComplete, "onComplete");
    }
    return;
  }
  Goto(FullDuration(), cb);
}

void TweenNode::KillNow(bool completeFirst, bool cb) {
  if (killed) return;
  if (completeFirst) CompleteNow(cb);
  if (killed) return;
  // Set before the callbacks, so a Kill made from inside onKill returns at once instead of
  // recursing.
  killed = true;
  playing = false;
  OnKilled();
  if (cb) Fire(onKill, "onKill");
}

// ---------------------------------------------------------------- sequences

bool SequenceNode::Add(double at, const std::shared_ptr<TweenNode>& n) {
  if (!n || n.get() == this) return false;
  if (inited) {
    Log::Warning("Tween: a sequence cannot change once it has started");
    return false;
  }
  if (n->killed || n->parent || n->inited) {
    Log::Warning("Tween: only a fresh tween that is not in a sequence can be added to one");
    return false;
  }
  // Walks up from this sequence through its parents; meeting n there means that adding it would
  // close a cycle.
  for (const TweenNode* p = this; p; p = p->parent)
    if (p == n.get()) {
      Log::Warning("Tween: a sequence cannot contain itself");
      return false;
    }
  if (n->infinite()) {
    Log::Warning("Tween: infinite loops inside a sequence play once");
    n->loops = 1;
  }
  if (!(at >= 0)) at = 0;
  n->parent = this;
  // The delay is folded into the item's start instead: appended at 1 with a delay of 0.5, the
  // tween starts at 1.5.
  n->delayDone = true;
  Item it;
  it.start = at + std::max(0.0, n->delay);
  it.length = n->FullDuration();
  it.node = n;
  // Inserts after items with an equal start, so those sharing a time run in the order they were
  // added.
  auto pos = std::upper_bound(items.begin(), items.end(), it.start,
                              [](double s, const Item& i) { return s < i.start; });
  items.insert(pos, std::move(it));
  // Keeps the slot's time without the delay, for Join. AddCallback leaves it alone, so Join still
  // refers to the last tween.
  lastStart = at;
  Recompute();
  return true;
}

void SequenceNode::AddCallback(double at, TweenCallback fn) {
  if (inited) {
    Log::Warning("Tween: a sequence cannot change once it has started");
    return;
  }
  if (!(at >= 0)) at = 0;
  Item it;
  it.start = at;
  it.callback = std::move(fn);
  auto pos = std::upper_bound(items.begin(), items.end(), it.start,
                              [](double s, const Item& i) { return s < i.start; });
  items.insert(pos, std::move(it));
  Recompute();
}

void SequenceNode::Shift(double by) {
  for (auto& it : items) it.start += by;
  lastStart += by;
  duration += by;
}

void SequenceNode::Recompute() {
  // Begins from the present duration because a trailing interval is stored nowhere else; taking
  // just the items would drop it.
  double end = duration;
  for (auto& it : items) end = std::max(end, it.start + it.length);
  duration = end;
}

// Moves the timeline between two positions. Forward, callbacks in (from, to] fire; backward, those
// in [to, from). The start point is included when inclusiveFrom is set, so joined steps do not
// fire a callback twice.
void SequenceNode::ApplyTime(double from, double to, bool inclusiveFrom, bool cb) {
  if (curve || easeFn || ease != Ease::Linear) {
    from = EaseAt(from) * duration;
    to = EaseAt(to) * duration;
  }
  if (to >= from) {
    for (size_t i = 0; i < items.size() && !killed; ++i) {
      Item& it = items[i];
      // Items are sorted by start, so nothing after this one has begun.
      if (it.start > to) break;
      if (!it.node) {
        if (cb && it.callback && (it.start > from || (inclusiveFrom && it.start == from)))
          Fire(it.callback, "callback");
        continue;
      }
      TweenNode& n = *it.node;
      if (n.killed) continue;
      double local = std::min(to - it.start, it.length);
      // Skips children already in place. A child not yet initialised goes through even at local
      // time 0, to read its start value after earlier items have written theirs.
      if (!n.inited || local != n.elapsed || (local >= it.length && !n.complete)) n.Goto(local, cb);
    }
  } else {
    // Goes from last to first so that the earliest tween of a property writes last. Winding back 0
    // to 10 followed by 10 to 20 sets 10 and then 0.
    for (size_t i = items.size(); i-- > 0 && !killed;) {
      Item& it = items[i];
      if (it.start > from) continue;
      if (!it.node) {
        if (cb && it.callback && it.start >= to && (it.start < from || (inclusiveFrom && it.start == from)))
          Fire(it.callback, "callback");
        continue;
      }
      TweenNode& n = *it.node;
      if (n.killed || !n.inited) continue;
      double local = std::max(0.0, std::min(to - it.start, it.length));
      if (local != n.elapsed) n.Goto(local, cb);
    }
  }
}

void SequenceNode::OnKilled() {
  // Children go silently, without their own onKill, and stay where they are.
  for (auto& it : items)
    if (it.node) it.node->KillNow(false, false);
}

}  // namespace detail

// ---------------------------------------------------------------- handles

bool Tween::IsActive() const { return n_ && !n_->killed; }
bool Tween::IsPlaying() const { return n_ && !n_->killed && n_->playing && !n_->complete; }
bool Tween::IsComplete() const { return n_ && n_->complete; }
bool Tween::IsStarted() const { return n_ && n_->started; }
bool Tween::IsNested() const { return n_ && n_->parent; }
double Tween::Elapsed() const { return n_ ? n_->elapsed : 0; }
double Tween::Duration(bool includeLoops) const {
  if (!n_) return 0;
  return includeLoops ? n_->FullDuration() : n_->duration;
}
int Tween::CompletedLoops() const {
  if (!n_) return 0;
  // On completion loop stays at the last index, so 3 loops would read as 2; the total is returned
  // instead.
  return n_->complete && !n_->infinite() ? std::max(n_->loops, 1) : n_->loop;
}
const std::string& Tween::id() const {
  static const std::string kNone;
  return n_ ? n_->id : kNone;
}
const void* Tween::target() const { return n_ ? n_->target : nullptr; }

Tween& Tween::SetEase(Ease e) {
  if (n_) {
    n_->ease = e;
    n_->overshoot = kEaseDefault;
    n_->period = 0;
    // EaseAt prefers a curve or function, so both must be cleared for the named ease to take
    // effect.
    n_->curve.reset();
    n_->easeFn = nullptr;
  }
  return *this;
}
Tween& Tween::SetEase(Ease e, float overshootOrAmplitude, float period) {
  SetEase(e);
  if (n_) {
    n_->overshoot = overshootOrAmplitude;
    n_->period = period;
  }
  return *this;
}
Tween& Tween::SetEase(Curve curve) {
  if (n_) {
    n_->curve = std::make_shared<const Curve>(std::move(curve));
    n_->easeFn = nullptr;
  }
  return *this;
}
Tween& Tween::SetEase(std::function<float(float)> fn) {
  if (n_) {
    n_->curve.reset();
    n_->easeFn = std::move(fn);
  }
  return *this;
}
Tween& Tween::SetDelay(double s) {
  // Ignored once nested, because Add has already turned the delay into a start time.
  if (n_ && !n_->parent && !n_->inited) n_->delay = std::isfinite(s) && s > 0 ? s : 0;
  return *this;
}
Tween& Tween::SetLoops(int loops, LoopType type) {
  if (n_ && !n_->inited) {
    if (n_->parent && loops < 0) {
      Log::Warning("Tween: infinite loops inside a sequence play once");
      loops = 1;
    }
    if (n_->parent) {
      Log::Warning("Tween: set loops before adding a tween to a sequence");
      return *this;
    }
    n_->loops = loops < 0 ? -1 : (loops == 0 ? 1 : loops);
    n_->loopType = type;
  }
  return *this;
}
Tween& Tween::SetId(std::string id) {
  if (n_) n_->id = std::move(id);
  return *this;
}
Tween& Tween::SetTarget(const void* t) {
  if (n_) n_->target = t;
  return *this;
}
Tween& Tween::SetTarget(const Tracked* t) {
  if (n_) {
    n_->target = t;
    // Replaces an earlier link as well, and a null target clears it.
    n_->link = t ? t->lifeToken() : nullptr;
  }
  return *this;
}
Tween& Tween::SetLink(const Tracked& owner) {
  if (n_) n_->link = owner.lifeToken();
  return *this;
}
Tween& Tween::SetUnscaledTime(bool on) {
  if (n_) n_->unscaled = on;
  return *this;
}
Tween& Tween::SetAutoKill(bool on) {
  if (n_) n_->autoKill = on;
  return *this;
}
Tween& Tween::SetRelative(bool on) {
  if (n_ && !n_->inited) n_->SetRelative(on);
  return *this;
}
Tween& Tween::From() {
  if (n_ && !n_->killed && n_->Alive()) n_->MakeFrom();
  return *this;
}

Tween& Tween::OnStart(TweenCallback fn) { if (n_) n_->onStart = std::move(fn); return *this; }
Tween& Tween::OnPlay(TweenCallback fn) { if (n_) n_->onPlay = std::move(fn); return *this; }
Tween& Tween::OnPause(TweenCallback fn) { if (n_) n_->onPause = std::move(fn); return *this; }
Tween& Tween::OnUpdate(TweenCallback fn) { if (n_) n_->onUpdate = std::move(fn); return *this; }
Tween& Tween::OnStepComplete(TweenCallback fn) { if (n_) n_->onStepComplete = std::move(fn); return *this; }
Tween& Tween::OnComplete(TweenCallback fn) { if (n_) n_->onComplete = std::move(fn); return *this; }
Tween& Tween::OnKill(TweenCallback fn) { if (n_) n_->onKill = std::move(fn); return *this; }

void Tween::Play() {
  // A nested tween is driven by its sequence, so it cannot be played alone; the other controls
  // refuse it too.
  if (!n_ || n_->killed || n_->parent || n_->playing) return;
  n_->playing = true;
  n_->Fire(n_->onPlay, "onPlay");
}
void Tween::Pause() {
  if (!n_ || n_->killed || n_->parent || !n_->playing) return;
  n_->playing = false;
  n_->Fire(n_->onPause, "onPause");
}
void Tween::TogglePause() {
  if (n_ && n_->playing) Pause();
  else Play();
}
void Tween::Restart(bool includeDelay) {
  if (!n_ || n_->killed || n_->parent) return;
  if (!n_->Alive()) {
    n_->KillNow(false, false);
    return;
  }
  n_->Rewind();
  n_->delayElapsed = 0;
  // Without includeDelay the tween starts moving on the next step.
  n_->delayDone = !includeDelay || n_->delay <= 0;
  n_->playing = true;
}
void Tween::Complete(bool withCallbacks) {
  if (!n_ || n_->killed || n_->parent) return;
  n_->CompleteNow(withCallbacks);
  if (n_->complete && n_->autoKill) n_->KillNow(false);
}
void Tween::Kill(bool complete) {
  if (!n_ || n_->parent) return;
  n_->KillNow(complete);
}
void Tween::Goto(double t, bool andPlay) {
  if (!n_ || n_->killed || n_->parent) return;
  n_->delayDone = true;
  // Jumps without firing the callbacks that the skipped time would have caused.
  n_->Goto(t, false);
  if (andPlay) Play();
  else n_->playing = false;
  if (n_->complete && n_->autoKill && !n_->killed) n_->KillNow(false);
}

// ---------------------------------------------------------------- sequences

Sequence& Sequence::Append(const Tween& t) {
  // A handle that holds no sequence makes the cast null, and the call does nothing.
  if (auto* s = dynamic_cast<detail::SequenceNode*>(n_.get())) s->Add(s->duration, t.node());
  return *this;
}
Sequence& Sequence::Join(const Tween& t) {
  if (auto* s = dynamic_cast<detail::SequenceNode*>(n_.get())) s->Add(s->lastStart, t.node());
  return *this;
}
Sequence& Sequence::Insert(double at, const Tween& t) {
  if (auto* s = dynamic_cast<detail::SequenceNode*>(n_.get())) s->Add(at, t.node());
  return *this;
}
Sequence& Sequence::Prepend(const Tween& t) {
  auto* s = dynamic_cast<detail::SequenceNode*>(n_.get());
  // Tested before Shift, which would already have moved the timeline by the time Add refused.
  if (!s || !t.node() || s->inited || t.node()->parent || t.node()->inited) {
    if (s) s->Add(0, t.node());  // reports why it cannot
    return *this;
  }
  // Makes room for the delay too: 0.5 of delay and 1 of length move everything by 1.5.
  s->Shift(std::max(0.0, t.node()->delay) + t.node()->FullDuration());
  s->Add(0, t.node());
  return *this;
}
Sequence& Sequence::AppendInterval(double seconds) {
  auto* s = dynamic_cast<detail::SequenceNode*>(n_.get());
  // An interval is no item, just extra duration, so the next Append lands after it.
  if (s && !s->inited && std::isfinite(seconds) && seconds > 0) s->duration += seconds;
  return *this;
}
Sequence& Sequence::PrependInterval(double seconds) {
  auto* s = dynamic_cast<detail::SequenceNode*>(n_.get());
  if (s && !s->inited && std::isfinite(seconds) && seconds > 0) s->Shift(seconds);
  return *this;
}
Sequence& Sequence::AppendCallback(TweenCallback fn) {
  if (auto* s = dynamic_cast<detail::SequenceNode*>(n_.get())) s->AddCallback(s->duration, std::move(fn));
  return *this;
}
Sequence& Sequence::InsertCallback(double at, TweenCallback fn) {
  if (auto* s = dynamic_cast<detail::SequenceNode*>(n_.get())) s->AddCallback(at, std::move(fn));
  return *this;
}

}  // namespace zv
