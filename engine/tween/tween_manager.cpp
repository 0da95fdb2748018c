/*
 * Builds tween nodes from getter and setter pairs, keeps them in one shared list and steps that
 * list from a system in the animation phase. The creating calls fill in a node, put it on the list
 * and return a handle that shares it. The bulk calls turn a target, owner or id into a match and
 * run one action over the list. Killed tweens and those taken into a sequence stay listed until a
 * step ends, so code that walks the list has to skip them.
 */
#include "engine/tween/tween_manager.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "engine/core/log.h"

#include "engine/core/random.h"
#include "engine/tween/tween_node.h"

namespace zv {

namespace {

// Turns NaN, infinite, zero and negative durations into 0, so code further on only sees a finite
// length.
double SafeDuration(float d) { return std::isfinite(d) && d > 0 ? d : 0; }

template <class T>
std::shared_ptr<detail::TweenNode> MakeTweener(std::function<T()> get, std::function<void(T)> set,
                                               T end) {
  auto n = std::make_shared<detail::Tweener<T>>();
  n->getter = std::move(get);
  n->setter = std::move(set);
  n->endValue = end;
  return n;
}

// Random swing directions: each turns back from the last one, off by up to `randomness`.
std::vector<Vec3> ShakePoints(float duration, Vec3 strength, const ShakeSettings& s, bool planar) {
  int vibrato = std::clamp(s.vibrato, 1, 1000);
  float randomness = std::clamp(std::isfinite(s.randomness) ? s.randomness : 0.f, 0.f, 180.f);
  // Ten swings per second for 0.5 s give 5 swings and, with the zero point at each end, 7 points.
  // A duration of 0 still gives one swing.
  int swings = std::clamp(static_cast<int>(std::lround(vibrato * duration)), 1, 10000);
  std::vector<Vec3> pts;
  pts.reserve(swings + 2);
  pts.push_back({});
  float angle = Random::Range(0.0f, 360.0f);
  Vec3 dir = Random::onUnitSphere();
  for (int i = 0; i < swings; ++i) {
    // With 5 swings the amplitudes are 1, 0.8, 0.6, 0.4 and 0.2; the closing zero point then
    // brings the offset to rest.
    float amp = s.fadeOut ? 1.0f - static_cast<float>(i) / swings : 1.0f;
    Vec3 d;
    if (planar) {
      // The first swing keeps the random start angle. With randomness 0, later ones flip by
      // exactly 180 degrees and the shake stays on one line.
      if (i > 0) angle += 180.0f + Random::Range(-randomness, randomness);
      d = {std::cos(angle * kDeg2Rad), std::sin(angle * kDeg2Rad), 0};
    } else {
      // The axis is random and need not be perpendicular to the direction, so the real deviation
      // from straight back is at most the angle drawn.
      if (i > 0) dir = Quat::AngleAxis(Random::Range(-randomness, randomness), Random::onUnitSphere()) * -dir;
      d = dir;
    }
    pts.push_back(Vec3::Scale(d, strength) * amp);
  }
  pts.push_back({});
  return pts;
}

}  // namespace

TweenManager::TweenManager(Engine& engine) : engine_(engine) {
  system_ = engine_.AddSystem(Phase::Animation, [this] {
    const TimeState& t = engine_.time();
    Step(t.deltaTime, t.unscaledDeltaTime);
  });
}

TweenManager::~TweenManager() {
  // The system's lambda captures this, so it has to be gone before the manager is.
  engine_.RemoveSystem(system_);
  for (auto& n : active_) n->KillNow(false, false);
}

TweenManager& TweenManager::Current() { return Engine::Get().Service<TweenManager>(); }

// The list and the returned handle share ownership of the node. A node added while a step is
// running lies past the count that step took, so it first moves in the next one.
Tween TweenManager::Add(std::shared_ptr<detail::TweenNode> node, float duration) {
  node->duration = SafeDuration(duration);
  active_.push_back(node);
  return Tween(std::move(node));
}

Tween TweenManager::To(std::function<float()> get, std::function<void(float)> set, float end, float d) {
  return Add(MakeTweener<float>(std::move(get), std::move(set), end), d);
}
Tween TweenManager::To(std::function<Vec2()> get, std::function<void(Vec2)> set, Vec2 end, float d) {
  return Add(MakeTweener<Vec2>(std::move(get), std::move(set), end), d);
}
Tween TweenManager::To(std::function<Vec3()> get, std::function<void(Vec3)> set, Vec3 end, float d) {
  return Add(MakeTweener<Vec3>(std::move(get), std::move(set), end), d);
}
Tween TweenManager::To(std::function<Quat()> get, std::function<void(Quat)> set, Quat end, float d) {
  return Add(MakeTweener<Quat>(std::move(get), std::move(set), end.Normalized()), d);
}
Tween TweenManager::To(std::function<Color()> get, std::function<void(Color)> set, Color end, float d) {
  return Add(MakeTweener<Color>(std::move(get), std::move(set), end), d);
}
namespace {
template <class V>
float& AxisOf(V& v, int axis) {
  // Returns a reference, so the same helper serves reading and writing. The constexpr branch keeps
  // the Vec2 version from naming z.
  if constexpr (std::is_same_v<V, Vec2>) return axis == 0 ? v.x : v.y;
  else return axis == 0 ? v.x : (axis == 1 ? v.y : v.z);
}
template <class V>
std::shared_ptr<detail::TweenNode> MakeAxis(std::function<V()> get, std::function<void(V)> set, int axis,
                                            float end) {
  constexpr int kAxes = std::is_same_v<V, Vec2> ? 2 : 3;
  // An axis out of range goes to the nearest valid one: 2 on a Vec2 becomes 1 (y), and -1 becomes
  // 0 (x).
  axis = std::clamp(axis, 0, kAxes - 1);
  // Both lambdas below need the getter, so they share one copy of it. The writing one fetches the
  // whole vector again, changes one component and stores it; a y tween stepped after an x tween
  // therefore keeps the x just written.
  auto g = std::make_shared<std::function<V()>>(std::move(get));
  return MakeTweener<float>(
      [g, axis] {
        V v = (*g)();
        return AxisOf(v, axis);
      },
      [g, set = std::move(set), axis](float x) {
        V v = (*g)();
        AxisOf(v, axis) = x;
        set(v);
      },
      end);
}
}  // namespace

Tween TweenManager::ToAxis(std::function<Vec2()> get, std::function<void(Vec2)> set, int axis, float end,
                           float d) {
  return Add(MakeAxis<Vec2>(std::move(get), std::move(set), axis, end), d);
}
Tween TweenManager::ToAxis(std::function<Vec3()> get, std::function<void(Vec3)> set, int axis, float end,
                           float d) {
  return Add(MakeAxis<Vec3>(std::move(get), std::move(set), axis, end), d);
}
Tween TweenManager::ToAlpha(std::function<Color()> get, std::function<void(Color)> set, float alpha,
                            float d) {
  // Shared for the same reason as in MakeAxis: the setter reads the current colour again, so
  // colour changes made elsewhere during the fade are kept.
  auto g = std::make_shared<std::function<Color()>>(std::move(get));
  return Add(MakeTweener<float>([g] { return (*g)().a; },
                                [g, set = std::move(set)](float a) { set((*g)().WithAlpha(a)); }, alpha),
             d);
}

Tween TweenManager::ToAngle(std::function<float()> get, std::function<void(float)> set, float end,
                            float d) {
  auto n = std::make_shared<detail::Tweener<float>>();
  n->getter = std::move(get);
  n->setter = std::move(set);
  n->endValue = end;
  n->wrapAngle = true;
  return Add(std::move(n), d);
}

Tween TweenManager::Shake(std::function<Vec3()> get, std::function<void(Vec3)> set, float duration,
                          Vec3 strength, const ShakeSettings& s) {
  auto n = std::make_shared<detail::Shaker<Vec3>>();
  n->getter = std::move(get);
  n->setter = std::move(set);
  n->snapping = s.snapping;
  // The fading is already in the amplitudes of the points, so time runs through them evenly.
  n->ease = Ease::Linear;
  // A z strength of 0 selects flat directions. Scaling a 3D direction instead would lose its z
  // part: (0, 0, 1) would give no swing at all.
  n->points = ShakePoints(static_cast<float>(SafeDuration(duration)), strength, s, strength.z == 0);
  return Add(std::move(n), duration);
}

Tween TweenManager::Shake(std::function<Vec2()> get, std::function<void(Vec2)> set, float duration,
                          Vec2 strength, const ShakeSettings& s) {
  auto n = std::make_shared<detail::Shaker<Vec2>>();
  n->getter = std::move(get);
  n->setter = std::move(set);
  n->snapping = s.snapping;
  n->ease = Ease::Linear;
  // Planar points have z 0, so dropping it loses nothing.
  for (Vec3 p : ShakePoints(static_cast<float>(SafeDuration(duration)), Vec3(strength), s, true))
    n->points.push_back(p.xy());
  return Add(std::move(n), duration);
}

// An empty sequence of length 0 whose delay is the whole wait: with 2 seconds it starts after 2
// seconds and has nothing left to play, so its completion callback is the call.
Tween TweenManager::DelayedCall(double seconds, TweenCallback fn) {
  auto n = std::make_shared<detail::SequenceNode>();
  Tween t = Add(n, 0);
  t.SetDelay(seconds).OnComplete(std::move(fn));
  return t;
}

Sequence TweenManager::NewSequence() {
  auto n = std::make_shared<detail::SequenceNode>();
  // Listed directly and not through Add, as there is no duration to pass yet.
  active_.push_back(n);
  return Sequence(std::move(n));
}

// The tests go in order: all wins, then an id decides alone, and only without one do target and
// link count, where either is enough. Null targets and links are ruled out first, or they would
// match tweens that have none.
bool TweenManager::Match::operator()(const detail::TweenNode& n) const {
  if (all) return true;
  if (id) return n.id == *id;
  if (n.target && n.target == target) return true;
  return link && n.link.get() == link;
}

int TweenManager::ForEach(const Match& match, const std::function<void(Tween&)>& act) {
  // An empty match touches nothing, so Kill on a null pointer doesn't turn into KillAll.
  if (!match.all && !match.id && !match.target && !match.link) return 0;
  int count = 0;
  // Callbacks may add tweens; those are not matched by this call.
  size_t n = active_.size();
  for (size_t i = 0; i < n; ++i) {
    // A copy of the pointer, not a reference into the list: the action may run callbacks that add
    // tweens and reallocate it.
    auto node = active_[i];
    if (node->killed || node->parent || !match(*node)) continue;
    Tween t(node);
    act(t);
    ++count;
  }
  return count;
}

// Stricter than ForEach: paused, completed or no longer alive tweens don't count. IsTweening can
// be false while Kill on the same target still finds something.
bool TweenManager::Any(const Match& match) const {
  if (!match.all && !match.id && !match.target && !match.link) return false;
  for (auto& n : active_)
    if (!n->killed && !n->parent && n->playing && !n->complete && n->Alive() && match(*n)) return true;
  return false;
}


int TweenManager::Kill(const void* t, bool c) { return ForEach(ByTarget(t), [&](Tween& x) { x.Kill(c); }); }
int TweenManager::Kill(const Tracked* o, bool c) { return ForEach(ByOwner(o), [&](Tween& x) { x.Kill(c); }); }
// The match holds the address of the parameter, which is fine because ForEach finishes before this
// returns.
int TweenManager::Kill(std::string_view id, bool c) { return ForEach(Match{nullptr, nullptr, &id, false}, [&](Tween& x) { x.Kill(c); }); }
int TweenManager::KillAll(bool c) { return ForEach({nullptr, nullptr, nullptr, true}, [&](Tween& x) { x.Kill(c); }); }
int TweenManager::Complete(const void* t, bool cb) { return ForEach(ByTarget(t), [&](Tween& x) { x.Complete(cb); }); }
int TweenManager::Complete(const Tracked* o, bool cb) { return ForEach(ByOwner(o), [&](Tween& x) { x.Complete(cb); }); }
int TweenManager::Complete(std::string_view id, bool cb) { return ForEach(Match{nullptr, nullptr, &id, false}, [&](Tween& x) { x.Complete(cb); }); }
int TweenManager::Pause(const void* t) { return ForEach(ByTarget(t), [](Tween& x) { x.Pause(); }); }
int TweenManager::Pause(const Tracked* o) { return ForEach(ByOwner(o), [](Tween& x) { x.Pause(); }); }
int TweenManager::Pause(std::string_view id) { return ForEach(Match{nullptr, nullptr, &id, false}, [](Tween& x) { x.Pause(); }); }
int TweenManager::Play(const void* t) { return ForEach(ByTarget(t), [](Tween& x) { x.Play(); }); }
int TweenManager::Play(const Tracked* o) { return ForEach(ByOwner(o), [](Tween& x) { x.Play(); }); }
int TweenManager::Play(std::string_view id) { return ForEach(Match{nullptr, nullptr, &id, false}, [](Tween& x) { x.Play(); }); }
int TweenManager::Restart(std::string_view id, bool d) { return ForEach(Match{nullptr, nullptr, &id, false}, [&](Tween& x) { x.Restart(d); }); }
int TweenManager::PauseAll() { return ForEach({nullptr, nullptr, nullptr, true}, [](Tween& x) { x.Pause(); }); }
int TweenManager::PlayAll() { return ForEach({nullptr, nullptr, nullptr, true}, [](Tween& x) { x.Play(); }); }

bool TweenManager::IsTweening(const void* t) const { return Any(ByTarget(t)); }
bool TweenManager::IsTweening(const Tracked* o) const { return Any(ByOwner(o)); }
bool TweenManager::IsTweening(std::string_view id) const { return Any(Match{nullptr, nullptr, &id, false}); }

// Compares the target only, so tweens merely linked to the object are left out; paused and
// completed ones are included.
std::vector<Tween> TweenManager::TweensOf(const void* target) const {
  std::vector<Tween> out;
  if (!target) return out;
  for (auto& n : active_)
    if (!n->killed && !n->parent && n->target == target) out.emplace_back(n);
  return out;
}

// The list's size would be too high between steps, when it can still hold killed or adopted nodes.
size_t TweenManager::ActiveCount() const {
  size_t c = 0;
  for (auto& n : active_) c += (!n->killed && !n->parent) ? 1 : 0;
  return c;
}

void TweenManager::Step(double sdt, double udt) {
  // A bad delta counts as no time passed; the tweens are still visited, so dead ones are cleared
  // as usual.
  if (!std::isfinite(sdt) || sdt < 0) sdt = 0;
  if (!std::isfinite(udt) || udt < 0) udt = 0;
  // Tweens created by callbacks during this step start with the next one.
  size_t n = active_.size();
  for (size_t i = 0; i < n; ++i) {
    // A raw pointer is enough here: callbacks may reallocate the list, but it keeps owning the
    // nodes, and this step erases none until the loop is over.
    detail::TweenNode* t = active_[i].get();
    // A tween adopted by a sequence since the last step may still be listed; stepping it here too
    // would advance it twice.
    if (t->killed || t->parent) continue;
    // Checked before stepping, so that no getter or setter runs for an owner that is gone.
    if (!t->Alive()) {
      t->KillNow(false, false);
      continue;
    }
    try {
      t->StepRoot(t->unscaled ? udt : sdt);
    } catch (const std::exception& e) {
      // A getter or setter that throws would throw every frame: the tween goes.
      Log::Error(std::string("Exception in tween") + (t->id.empty() ? "" : " (" + t->id + ")") + ": " +
                 e.what());
      t->KillNow(false, false);
    } catch (...) {
      Log::Error("Exception in tween" + (t->id.empty() ? std::string() : " (" + t->id + ")"));
      t->KillNow(false, false);
    }
    // Comes after the step, and tests killed again because a callback or the handlers above may
    // already have ended the tween.
    if (t->complete && t->autoKill && !t->killed) t->KillNow(false);
  }
  // Erasing once after the loop keeps the indices valid while it runs.
  std::erase_if(active_, [](const std::shared_ptr<detail::TweenNode>& t) { return t->killed || t->parent; });
}

}  // namespace zv
