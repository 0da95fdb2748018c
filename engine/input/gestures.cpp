/*
 * Turns the input service's touches into fingers, and fingers into taps, swipes, selections and
 * drags. An engine system calls Update once per input phase: it drops fingers that were lifted
 * last time, cancels those whose touch has vanished, then creates, advances or lifts one finger
 * per touch. Selection is kept as a flag and a finger index on each registered Selectable, so a
 * drag or release reaches just the objects which that finger holds. Callbacks run through Guarded.
 */
#include "engine/input/gestures.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "engine/core/log.h"

namespace zv {

namespace {

// Logs whatever the callback throws and returns normally, so one failing handler does not cut
// short the rest of the update.
template <class F>
void Guarded(const char* what, F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    Log::Error(std::string("Exception in gesture ") + what + ": " + e.what());
  } catch (...) {
    Log::Error(std::string("Exception in gesture ") + what);
  }
}

// The longer axis wins and a tie counts as horizontal, so (-50, 50) is Left. Positive y is Up.
SwipeDirection DirectionOf(Vec2 d) {
  if (std::fabs(d.x) >= std::fabs(d.y)) return d.x < 0 ? SwipeDirection::Left : SwipeDirection::Right;
  return d.y < 0 ? SwipeDirection::Down : SwipeDirection::Up;
}

}  // namespace

// ---------------------------------------------------------------- fingers and filters

Vec2 Finger::ScreenPositionAgo(double secondsAgo) const {
  if (snapshots.empty()) return screenPosition;
  // The small addition lets a snapshot match even if rounding puts its age just above the wanted
  // one. With snapshots at ages 0, 0.1 and 0.2, asking for 0.05 ago at age 0.2 looks for 0.15 and
  // gives the position at 0.1.
  double at = age - secondsAgo + 1e-9;  // ages are sums of frame deltas
  // Snapshots are in age order; take the last one at or before `at`.
  auto it = std::upper_bound(snapshots.begin(), snapshots.end(), at,
                             [](double a, const FingerSnapshot& s) { return a < s.age; });
  // The wanted time lies before the kept history, so the oldest position has to do.
  if (it == snapshots.begin()) return snapshots.front().screenPosition;
  return (it - 1)->screenPosition;
}

Vec3 Finger::GetWorldPosition(float depth) const {
  return owner_ ? owner_->ToWorld(screenPosition, depth) : Vec3(screenPosition.x, screenPosition.y, depth);
}
Vec3 Finger::GetLastWorldPosition(float depth) const {
  return owner_ ? owner_->ToWorld(lastScreenPosition, depth)
                : Vec3(lastScreenPosition.x, lastScreenPosition.y, depth);
}
Vec3 Finger::GetStartWorldPosition(float depth) const {
  return owner_ ? owner_->ToWorld(startScreenPosition, depth)
                : Vec3(startScreenPosition.x, startScreenPosition.y, depth);
}

bool FingerFilter::Accepts(const Finger& f) const {
  if (ignoreStartedOverGui && f.startedOverGui) return false;
  if (ignoreIsOverGui && f.isOverGui) return false;
  return true;
}

// Lifted fingers are left out. A required count must match exactly: with 2 required and 3 accepted
// the result is empty. Zero or less means no requirement.
std::vector<Finger*> FingerFilter::Get(const Gestures& g) const {
  std::vector<Finger*> out;
  for (Finger* f : g.fingers())
    if (f->set && Accepts(*f)) out.push_back(f);
  if (requiredFingerCount > 0 && static_cast<int>(out.size()) != requiredFingerCount) out.clear();
  return out;
}

// ---------------------------------------------------------------- the layer

Gestures::Gestures(Engine& engine) : engine_(engine), input_(engine.Service<Input>()) {
  // The system captures this, so the destructor has to remove it.
  system_ = engine_.AddSystem(Phase::Input, [this] { Update(); }, 10);
}

Gestures::~Gestures() {
  engine_.RemoveSystem(system_);
  for (auto& r : selectables_)
    if (auto* s = r.get()) {
      // Selectables can outlive the layer, so their selection state is reset here, without
      // callbacks.
      s->selected_ = false;
      s->finger_ = -1;
    }
}

Gestures& Gestures::Current() { return Engine::Get().Service<Gestures>(); }

bool Gestures::IsOverUI(Vec2 screen) const {
  if (!overUI_) return false;
  // Stays false if the predicate throws.
  bool over = false;
  Guarded("isOverUI", [&] { over = overUI_(screen); });
  return over;
}

int Gestures::AddPicker(Picker p, int priority) {
  int id = ++nextPicker_;
  PickerEntry e{id, priority, std::move(p)};
  // Keeps the pickers in descending priority. Of equals, the one added first stays first: adding a
  // 5 to 10, 5, 0 puts it after the existing 5.
  auto it = std::upper_bound(pickers_.begin(), pickers_.end(), priority,
                             [](int pr, const PickerEntry& x) { return pr > x.priority; });
  pickers_.insert(it, std::move(e));
  return id;
}

void Gestures::RemovePicker(int id) {
  std::erase_if(pickers_, [id](const PickerEntry& e) { return e.id == id; });
}

Vec3 Gestures::ToWorld(Vec2 screen, float depth) const {
  if (!screenToWorld_) return {screen.x, screen.y, depth};
  // Set up front, so a throwing converter still yields the screen position with the depth as z.
  Vec3 w{screen.x, screen.y, depth};
  Guarded("screenToWorld", [&] { w = screenToWorld_(screen, depth); });
  return w;
}

Finger* Gestures::FindFinger(int index) const {
  for (Finger* f : live_)
    if (f->index == index) return f;
  return nullptr;
}

void Gestures::Register(Selectable* s) {
  for (auto& r : selectables_)
    if (r.get() == s) return;
  selectables_.emplace_back(s);
}

void Gestures::Unregister(Selectable* s) {
  // Clears out references to destroyed selectables in the same pass.
  std::erase_if(selectables_, [s](const Ref<Selectable>& r) { return !r || r.get() == s; });
}

void Gestures::Select(Selectable& s, Finger* by) {
  // The others are deselected first, so their onDeselect handlers run before this object's
  // onSelect.
  if (singleSelection)
    for (Selectable* other : selected())
      if (other != &s) Deselect(*other);
  // Already selected: a new finger takes over the object, but no callback is raised again.
  if (s.selected_) {
    if (by) s.finger_ = by->index;
    return;
  }
  s.selected_ = true;
  s.finger_ = by ? by->index : -1;
  // The object's own handler may destroy it; the reference then turns null and the layer's handler
  // is skipped.
  Ref<Selectable> keep(&s);
  // A selection made without a finger raises no onSelect, as the handlers need one to refer to.
  if (by) {
    Guarded("onSelect", [&] { s.onSelect(*by); });
    if (keep) Guarded("onSelect", [&] { onSelect(s, *by); });
  }
}

void Gestures::Deselect(Selectable& s) {
  if (!s.selected_) return;
  // Cleared before the callbacks, so a handler that deselects the same object again returns at the
  // check above.
  s.selected_ = false;
  s.finger_ = -1;
  Ref<Selectable> keep(&s);
  Guarded("onDeselect", [&] { s.onDeselect(); });
  if (keep) Guarded("onDeselect", [&] { onDeselect(s); });
}

void Gestures::DeselectAll() {
  for (Selectable* s : selected()) Deselect(*s);
}

std::vector<Selectable*> Gestures::selected() const {
  std::vector<Selectable*> out;
  for (auto& r : selectables_)
    if (auto* s = r.get(); s && s->selected_) out.push_back(s);
  return out;
}

Finger* Gestures::NewFinger(const Touch& t) {
  Finger* f = nullptr;
  // Reuses a finger that is no longer live. Pointers to a finger stay valid while the pool exists,
  // but after its lift the same object may come back as another touch.
  for (auto& p : pool_)
    if (std::find(live_.begin(), live_.end(), p.get()) == live_.end()) {
      f = p.get();
      break;
    }
  if (!f) {
    pool_.push_back(std::make_unique<Finger>());
    f = pool_.back().get();
  }
  std::vector<FingerSnapshot> keep;
  // Carries the snapshot buffer across the reset, so a reused finger keeps its allocated capacity.
  keep.swap(f->snapshots);
  *f = Finger{};
  keep.clear();
  f->snapshots.swap(keep);
  f->owner_ = this;
  f->index = t.fingerId;
  f->set = true;
  f->startScreenPosition = f->lastScreenPosition = f->screenPosition = t.position;
  f->startedOverGui = f->isOverGui = IsOverUI(t.position);
  live_.push_back(f);
  return f;
}

// Adds the current position and trims the history. One snapshot at or beyond the edge of the
// window is kept, so that a lookup there still finds an earlier position. With a window of 1 s, an
// age of 1.25 and snapshots at 0, 0.2 and 0.3, only the one at 0 goes.
void Gestures::Record(Finger& f) {
  f.snapshots.push_back({f.age, f.screenPosition});
  // Drop what is older than the history window, and bound the count.
  size_t drop = 0;
  while (drop + 1 < f.snapshots.size() && f.age - f.snapshots[drop + 1].age >= settings.historySeconds) ++drop;
  // At least two snapshots are kept, however small the setting.
  size_t cap = std::max<size_t>(settings.maxSnapshots, 2);
  if (f.snapshots.size() - drop > cap) drop = f.snapshots.size() - cap;
  if (drop) f.snapshots.erase(f.snapshots.begin(), f.snapshots.begin() + static_cast<long>(drop));
}

void Gestures::TrySelect(Finger& f) {
  if (!selectionFilter.Accepts(f)) return;
  Selectable* hit = nullptr;
  for (auto& p : pickers_) {
    Object* o = nullptr;
    Guarded("picker", [&] { o = p.fn(f.screenPosition); });
    // A picker that finds nothing, or an object without an active Selectable, passes the search on
    // to the next one.
    if (!o) continue;
    if (auto* s = o->GetComponentInParent<Selectable>(); s && s->isActiveAndEnabled()) {
      hit = s;
      break;
    }
  }
  if (hit) {
    Select(*hit, &f);
  }
}

void Gestures::Lift(Finger& f, bool cancelled) {
  // The flags are complete before the first callback, so each handler sees the final state of the
  // finger.
  f.set = false;
  f.up = true;
  f.cancelled = cancelled;
  const double now = engine_.time().unscaledTime;
  // A cancelled finger is neither a tap nor a swipe, but onFingerUp and onSelectUp are still
  // raised for it.
  if (!cancelled) {
    // Uses the farthest distance reached, so a finger that moves away and comes back is not a tap.
    if (f.age <= settings.tapMaxSeconds && f.maxDistance <= settings.tapMaxMovement) {
      f.tap = true;
      bool chained = now - lastTapTime_ <= settings.multiTapSeconds &&
                     Vec2::Distance(lastTapPosition_, f.screenPosition) <= settings.multiTapDistance;
      // Each tap is compared with the one just before it, in time and place. Three quick taps on
      // one spot count 1, 2, 3, and a late or distant one starts again at 1.
      f.tapCount = chained ? lastTapCount_ + 1 : 1;
      lastTapTime_ = now;
      lastTapPosition_ = f.screenPosition;
      lastTapCount_ = f.tapCount;
    }
    // A finger younger than the window is measured over its whole life: 60 units in 0.1 s make 600
    // per second. At age 0 the window is 0, which rules out a division by zero and a swipe.
    double window = std::min(f.age, settings.swipeWindowSeconds);
    Vec2 delta = f.screenPosition - f.ScreenPositionAgo(window);
    float dist = delta.Length();
    float speed = window > 0 ? static_cast<float>(dist / window) : 0;
    if (dist >= settings.swipeMinDistance && speed >= settings.swipeMinSpeed && window > 0) {
      f.swipe = true;
      f.swipeDirection = DirectionOf(delta);
    }
  }
  Guarded("onFingerUp", [&] { onFingerUp(f); });
  if (f.tap) Guarded("onFingerTap", [&] { onFingerTap(f); });
  if (f.swipe) Guarded("onFingerSwipe", [&] { onFingerSwipe(f); });

  bool selectedSomething = false;
  for (Selectable* s : selected()) {
    if (s->finger_ != f.index) continue;
    selectedSomething = true;
    Ref<Selectable> keep(s);
    Guarded("onSelectUp", [&] { s->onSelectUp(f); });
    // An object that stays selected is detached from the finger, so a later finger with the same
    // index does not drag it.
    if (keep && s->deselectOnUp) Deselect(*s);
    else if (keep) s->finger_ = -1;
  }
  // If this finger held a selection, for example because the tap has just selected the object,
  // nothing is cleared.
  if (f.tap && !selectedSomething && deselectOnEmptyTap && selectionFilter.Accepts(f)) {
    // A tap on nothing selectable clears the selection, unless it landed on a selected object.
    bool onSelected = false;
    // Unlike in TrySelect, the first object found ends the search, whether it is selectable or
    // not.
    for (auto& p : pickers_) {
      Object* o = nullptr;
      Guarded("picker", [&] { o = p.fn(f.screenPosition); });
      if (o) {
        auto* s = o->GetComponentInParent<Selectable>();
        onSelected = s && s->isSelected();
        break;
      }
    }
    if (!onSelected) DeselectAll();
  }
}

void Gestures::Update() {
  // Unscaled time, so gestures keep working when the time scale is 0.
  const double dt = engine_.time().unscaledDeltaTime;
  // Fingers lifted in the previous update go only now, which leaves their up, tap and swipe flags
  // readable until then.
  std::erase_if(live_, [](Finger* f) { return f->up; });
  std::erase_if(selectables_, [](const Ref<Selectable>& r) { return !r; });

  const auto& touches = input_.touches();
  // Fingers whose touch disappeared without ending (input reset) end as cancelled.
  for (Finger* f : std::vector<Finger*>(live_)) {
    if (!input_.FindTouch(f->index)) {
      // Makes both positions equal, so the cancelled finger shows no movement.
      f->lastScreenPosition = f->screenPosition;
      Lift(*f, true);
    }
  }
  for (const Touch& t : touches) {
    Finger* f = FindFinger(t.fingerId);
    // A finger lifted in this pass keeps its index until the next update, so another touch entry
    // with the same id has to wait.
    if (f && f->up) continue;
    if (!f) {
      // A touch that is already over when first seen creates no finger and raises no callbacks.
      if (t.phase == TouchPhase::Ended || t.phase == TouchPhase::Canceled) continue;
      f = NewFinger(t);
      // The first snapshot, at age 0, gives a later swipe its starting point.
      Record(*f);
      Guarded("onFingerDown", [&] { onFingerDown(*f); });
      TrySelect(*f);
      continue;
    }
    f->age += dt;
    f->lastScreenPosition = f->screenPosition;
    f->screenPosition = t.position;
    f->maxDistance = std::max(f->maxDistance, Vec2::Distance(f->startScreenPosition, t.position));
    f->isOverGui = IsOverUI(t.position);
    f->old = f->age > settings.tapMaxSeconds;
    // Must come before Lift, which reads the snapshots to measure a swipe.
    Record(*f);
    if (t.phase == TouchPhase::Ended || t.phase == TouchPhase::Canceled) {
      Lift(*f, t.phase == TouchPhase::Canceled);
      continue;
    }
    Guarded("onFingerUpdate", [&] { onFingerUpdate(*f); });
    if (f->ScreenDelta() == Vec2{}) continue;
    for (Selectable* s : selected()) {
      if (s->finger_ != f->index) continue;
      Ref<Selectable> keep(s);
      if (s->dragTranslate) {
        // Converts both positions at the object's drag depth and moves it by the difference, so it
        // keeps its offset from the finger.
        Vec3 d = ToWorld(f->screenPosition, s->dragDepth) - ToWorld(f->lastScreenPosition, s->dragDepth);
        s->transform().Translate(d);
      }
      if (keep) Guarded("onDrag", [&] { s->onDrag(*f); });
    }
  }
}

// ---------------------------------------------------------------- selectables

void Selectable::OnEnable() { engine().Service<Gestures>().Register(this); }

// Deselects before unregistering, so the object leaves the list with its selection cleared and its
// handlers told. If there is no gesture layer, nothing needs undoing.
void Selectable::OnDisable() {
  if (auto* g = engine().FindService<Gestures>()) {
    g->Deselect(*this);
    g->Unregister(this);
  }
}

}  // namespace zv
