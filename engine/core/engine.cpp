/*
 * Runs the game loop and owns the objects, scenes, systems and coroutine routines it drives. Frame
 * advances the clock, then takes components through start, fixed, update and late-update passes,
 * with registered systems and routine resumes in between. Waking a component puts it on the active
 * list, which the passes walk; disabling blanks its slot, and compaction closes the gaps as the
 * frame ends. Destroy requests are queued and carried out late in the frame, so code running
 * earlier can still use the objects. Exceptions from component callbacks are logged and don't end
 * the frame.
 */
#include "engine/core/engine.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "engine/core/log.h"

namespace zv {

namespace {
// Set by the newest engine's constructor and cleared by that engine's destructor; an older engine
// doesn't become current again.
Engine* g_current = nullptr;

// Takes the lambda as a template argument, so these frequent calls need no std::function as Guard
// does. `c` must not be null, because the error path calls ToString on it.
template <class F>
inline void GuardCall(const Component* c, const char* what, F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    Log::Error("Exception in " + c->ToString() + "." + what + ": " + e.what());
  } catch (...) {
    Log::Error("Exception in " + c->ToString() + "." + what);
  }
}
}  // namespace

// One started coroutine. `owner` serves for identity comparison, while `ownerRef` tells whether
// that component still exists. Once `finished` is set the coroutine frame is gone and `h` is null;
// the entry stays in the list until ResumeRoutines erases it.
struct Engine::RoutineState {
  Routine::Handle h;
  Component* owner = nullptr;
  Ref<Component> ownerRef;
  std::shared_ptr<RoutineStatus> status;
  uint64_t id = 0;
  int64_t suspendFrame = 0;
  bool running = false;
  bool finished = false;
};

Engine::Engine(EngineConfig config) : config_(std::move(config)), started_(std::chrono::steady_clock::now()) {
  if (g_current) Log::Warning("A second engine was created; the newest one is current");
  // Set before the worker pool and scene manager are built, so Current() already returns this
  // engine during their construction.
  g_current = this;
  time_.fixedDeltaTime = config_.fixedDeltaTime;
  workers_ = std::make_unique<WorkerPool>(config_.workerThreads);
  scenes_ = std::make_unique<SceneManager>(*this);
}

Engine::~Engine() {
  // Roots are marked before any is destroyed, so a handler that runs during teardown can't find or
  // reactivate a root still waiting its turn.
  shuttingDown_ = true;
  // Objects first: their components may still talk to services.
  for (auto& o : objects_)
    if (o && !o->transform().parent()) o->pendingDestroy_ = true;
  std::vector<Object*> roots;
  for (auto& o : objects_)
    if (o && !o->transform().parent()) roots.push_back(o.get());
  for (auto* r : roots) DestroyImmediate(r);
  objects_.clear();
  // Coroutine frames are not freed by the list itself, so those that haven't finished are
  // destroyed by hand.
  for (auto& r : routines_)
    if (!r->finished && r->h) r->h.destroy();
  routines_.clear();
  // Jobs finish before the pool goes, and the main queue is cleared after that, so entries posted
  // by the last jobs are dropped rather than run.
  workers_->WaitIdle();
  workers_.reset();
  mainQueue_.Clear();
  for (int p = 0; p < static_cast<int>(Phase::Count); ++p) systems_[p].clear();
  // Services in reverse order of creation.
  for (auto it = serviceOrder_.rbegin(); it != serviceOrder_.rend(); ++it) services_.erase(*it);
  scenes_.reset();
  if (g_current == this) g_current = nullptr;
}

Engine* Engine::Current() { return g_current; }
Engine& Engine::Get() {
  // Calling this without an engine ends the process; code that may run without one checks
  // Current() first.
  if (!g_current) std::terminate();
  return *g_current;
}

double Engine::realtimeSinceStartup() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
}

// Returns false if `fn` threw, so the caller can react to the failure. Unlike GuardCall it accepts
// a null component and logs "?" for it.
bool Engine::Guard(const Component* c, const char* what, const std::function<void()>& fn) {
  try {
    fn();
    return true;
  } catch (const std::exception& e) {
    Log::Error("Exception in " + (c ? c->ToString() : std::string("?")) + "." + what + ": " + e.what());
  } catch (...) {
    Log::Error("Exception in " + (c ? c->ToString() : std::string("?")) + "." + what);
  }
  return false;
}

// ---------------------------------------------------------------- frame

void Engine::Frame(double dt) {
  // A NaN, infinite or negative step counts as zero, since adding it would spoil the running
  // clocks for good.
  if (!std::isfinite(dt) || dt < 0) dt = 0;
  time_.unscaledDeltaTime = dt;
  time_.unscaledTime += dt;
  double scale = std::isfinite(time_.timeScale) && time_.timeScale > 0 ? time_.timeScale : 0;
  // The cap applies before scaling. With dt 0.5, a maximum of 0.1 and a scale of 0.5, game time
  // moves 0.05 while unscaledTime moves the full 0.5. A zero, negative or non-finite scale freezes
  // game time.
  time_.deltaTime = std::min(dt, time_.maximumDeltaTime) * scale;
  time_.time += time_.deltaTime;
  ++time_.frameCount;

  scenes_->ProcessPending();
  // Computed after the pending scene work, so a levelLoadTime changed there already counts in this
  // frame.
  time_.timeSinceLevelLoad = time_.time - time_.levelLoadTime;

  RunStarts();  // what woke since the last frame starts before its first fixed step
  RunFixedSteps();
  RunSystems(Phase::Input);
  RunSystems(Phase::Host);
  mainQueue_.Drain();
  RunSystems(Phase::MainQueue);
  // Second pass, for components enabled during the fixed steps, the input and host systems or the
  // main queue; they start before their first Update.
  RunStarts();
  RunUpdates(0);
  RunSystems(Phase::Update);
  ResumeRoutines(false);
  RunSystems(Phase::Routines);
  RunSystems(Phase::Animation);
  RunUpdates(1);
  RunSystems(Phase::LateUpdate);
  RunSystems(Phase::Render);
  ResumeRoutines(true);
  RunSystems(Phase::EndOfFrame);
  RunSystems(Phase::Recorder);
  // Nothing in the frame walks components after this, so their memory can go; compaction comes
  // last because this step leaves holes behind.
  FlushDestroyed();
  RunSystems(Phase::Destroy);
  CompactActive();
}

// Spends scaled frame time in whole fixed steps and carries the rest over. A delta of 0.05 with a
// step of 0.02 runs two steps and leaves 0.01 for the next frame.
void Engine::RunFixedSteps() {
  fixedAccumulator_ += time_.deltaTime;
  int steps = 0;
  double fdt = time_.fixedDeltaTime > 0 ? time_.fixedDeltaTime : 0.02;
  // The small tolerance keeps rounding from repeated subtraction from delaying a step that is due.
  while (fixedAccumulator_ + 1e-9 >= fdt) {
    if (steps >= config_.maxFixedStepsPerFrame) {
      fixedAccumulator_ = 0;  // a long frame must not spiral
      break;
    }
    fixedAccumulator_ -= fdt;
    time_.fixedTime += fdt;
    time_.inFixedStep = true;
    RunUpdates(2);
    RunSystems(Phase::FixedStep);
    time_.inFixedStep = false;
    ++steps;
  }
}

SystemId Engine::AddSystem(Phase phase, std::function<void()> fn, int order) {
  SystemId id = ++nextSystemId_;
  SystemEntry e{id, order, std::move(fn), true};
  if (runningPhase_ == static_cast<int>(phase)) {
    // Inserting now would shift the running list; it joins once the phase is done.
    addedSystems_.emplace_back(phase, std::move(e));
    return id;
  }
  auto& v = systems_[static_cast<int>(phase)];
  // upper_bound places the entry after those of equal order, so systems with the same order run in
  // the sequence they were added.
  auto it = std::upper_bound(v.begin(), v.end(), order, [](int o, const SystemEntry& s) { return o < s.order; });
  v.insert(it, std::move(e));
  return id;
}

// Marks the entry dead rather than erasing it, because a system may remove itself or another while
// the list is being walked. RunSystems skips dead entries and erases them after its loop.
void Engine::RemoveSystem(SystemId id) {
  for (auto& v : systems_)
    for (auto& s : v)
      if (s.id == id) s.live = false;
  for (auto& [p, s] : addedSystems_)
    if (s.id == id) s.live = false;
}

void Engine::RunSystems(Phase p) {
  auto& v = systems_[static_cast<int>(p)];
  if (v.empty()) return;
  runningPhase_ = static_cast<int>(p);
  for (size_t i = 0; i < v.size(); ++i) {
    if (!v[i].live) continue;
    auto fn = v[i].fn;
    try {
      fn();
    } catch (const std::exception& e) {
      Log::Error(std::string("Exception in engine system: ") + e.what());
    }
  }
  runningPhase_ = -1;
  std::erase_if(v, [](const SystemEntry& s) { return !s.live; });
  // Entries added to the phase while it ran join now, so their first call comes the next time the
  // phase runs. Those removed in the meantime are dropped.
  if (!addedSystems_.empty()) {
    auto added = std::move(addedSystems_);
    addedSystems_.clear();
    for (auto& [phase, e] : added) {
      if (!e.live) continue;
      auto& list = systems_[static_cast<int>(phase)];
      auto it = std::upper_bound(list.begin(), list.end(), e.order,
                                 [](int o, const SystemEntry& s) { return o < s.order; });
      list.insert(it, std::move(e));
    }
  }
}

// Swaps the queue out and repeats until it stays empty, so a component enabled by another's Start
// also starts in this call.
void Engine::RunStarts() {
  while (!pendingStart_.empty()) {
    std::vector<Ref<Component>> batch;
    batch.swap(pendingStart_);
    for (auto& ref : batch) {
      Component* c = ref.get();
      // A component disabled before its turn is skipped, and EnableComponent queues it again
      // later. One queued twice through off and on again starts once, thanks to `started_`.
      if (!c || c->destroyed_ || c->started_ || !c->enabledState_) continue;
      // Set before the call, so a Start that throws is not retried.
      c->started_ = true;
      GuardCall(c, "Start", [&] { c->Start(); });
    }
  }
}

// `which` selects the callback: 0 Update, 1 LateUpdate, anything else FixedUpdate.
void Engine::RunUpdates(int which) {
  // The count is fixed up front, so components enabled during the pass wait for the next one.
  // Access goes by index because enabling can reallocate the vector, and disabled components show
  // up as null.
  size_t n = active_.size();
  for (size_t i = 0; i < n; ++i) {
    Component* c = active_[i];
    if (!c || !c->started_) continue;
    switch (which) {
      case 0: GuardCall(c, "Update", [&] { c->Update(); }); break;
      case 1: GuardCall(c, "LateUpdate", [&] { c->LateUpdate(); }); break;
      default: GuardCall(c, "FixedUpdate", [&] { c->FixedUpdate(); }); break;
    }
  }
}

// Closes gaps in place and rewrites the stored indices. [A, null, B] becomes [A, B] and B's index
// goes from 2 to 1. This must not run during a pass over `active_`, as shifted entries would be
// skipped.
void Engine::CompactActive() {
  if (activeHoles_ == 0) return;
  size_t w = 0;
  for (size_t r = 0; r < active_.size(); ++r) {
    Component* c = active_[r];
    if (!c) continue;
    c->activeIndex_ = w;
    active_[w++] = c;
  }
  active_.resize(w);
  activeHoles_ = 0;
  // Objects list: drop the empty slots, keeping creation order.
  size_t ow = 0;
  for (size_t r = 0; r < objects_.size(); ++r) {
    if (!objects_[r]) continue;
    // DestroyImmediate finds an object's slot through this index, so it has to follow every move.
    objects_[r]->index_ = ow;
    if (ow != r) objects_[ow] = std::move(objects_[r]);
    ++ow;
  }
  objects_.resize(ow);
}

// ---------------------------------------------------------------- objects

Object* Engine::CreateObject(std::string name, Transform* parent) {
  Scene* s = scenes_->activeScene();
  // An object needs a scene, so one is created when none is active.
  if (!s) s = &scenes_->CreateScene("Untitled");
  auto o = std::unique_ptr<Object>(new Object(this, s, std::move(name)));
  Object* raw = o.get();
  raw->index_ = objects_.size();
  objects_.push_back(std::move(o));
  ++liveObjects_;
  if (parent) raw->transform().SetParent(parent, false);
  return raw;
}

void Engine::WakeComponent(Component* c) {
  if (c->awoken_ || c->destroyed_) return;
  // Set first, so Awake runs at most once even if it throws or leads back here.
  c->awoken_ = true;
  GuardCall(c, "Awake", [&] { c->Awake(); });
}

// `enabled_` is the requested setting, `enabledState_` the one in effect. They meet here once the
// component is awake, not being destroyed and active in the hierarchy.
void Engine::EnableComponent(Component* c) {
  if (c->enabledState_ || !c->awoken_ || c->destroyed_ || c->pendingDestroy_) return;
  if (!c->enabled_ || !c->object_->activeInHierarchy()) return;
  c->enabledState_ = true;
  c->activeIndex_ = active_.size();
  active_.push_back(c);
  // Queued before OnEnable runs; if OnEnable disables the component again, RunStarts sees that and
  // skips it.
  if (!c->started_) pendingStart_.emplace_back(c);
  GuardCall(c, "OnEnable", [&] { c->OnEnable(); });
}

// Blanks the slot instead of erasing it, so a pass in progress and the indices of other components
// stay valid. Routines stop before OnDisable runs, and a later enable doesn't bring them back.
void Engine::DisableComponent(Component* c) {
  if (!c->enabledState_) return;
  c->enabledState_ = false;
  if (c->activeIndex_ < active_.size() && active_[c->activeIndex_] == c) {
    active_[c->activeIndex_] = nullptr;
    ++activeHoles_;
  }
  c->activeIndex_ = SIZE_MAX;
  StopAllRoutines(c);
  GuardCall(c, "OnDisable", [&] { c->OnDisable(); });
}

// Handles the components of this one object and doesn't descend to its children.
void Engine::OnObjectActiveChanged(Object* o) {
  if (o->pendingDestroy_) return;
  if (o->activeInHierarchy()) {
    // Copy: a component's Awake may add components.
    std::vector<Component*> comps;
    for (auto& c : o->components_) comps.push_back(c.get());
    for (Component* c : comps) {
      if (c->pendingDestroy_) continue;
      WakeComponent(c);
      // Checked again because Awake may have switched the component or its object off.
      if (c->enabled_ && o->activeInHierarchy()) EnableComponent(c);
    }
  } else {
    std::vector<Component*> comps;
    for (auto& c : o->components_) comps.push_back(c.get());
    for (Component* c : comps) DisableComponent(c);
  }
}

void Engine::WakeTree(Object* root) {
  // Pre-order over one shared stack: wake runs in hierarchy order, and a document of thousands of
  // objects costs no allocation per object. Awake may add components (woken as they attach) or
  // children (visited, since they join before we read the child list).
  std::vector<Object*> stack{root};
  while (!stack.empty()) {
    Object* o = stack.back();
    stack.pop_back();
    if (!o || !o->activeInHierarchy() || o->pendingDestroy_) continue;
    size_t n = o->components_.size();
    for (size_t i = 0; i < n && i < o->components_.size(); ++i) {
      Component* c = o->components_[i].get();
      if (c->pendingDestroy_) continue;
      WakeComponent(c);
      if (c->enabled_ && o->activeInHierarchy()) EnableComponent(c);
    }
    const auto& kids = o->transform().children();
    // Pushed in reverse so the first child is popped first: for children A and B, A's whole
    // subtree wakes before B.
    for (size_t k = kids.size(); k-- > 0;) stack.push_back(&kids[k]->gameObject());
  }
}

// Marks the whole subtree at once, so a later Destroy on a child is ignored instead of queued
// twice.
void Engine::MarkPendingDestroy(Object* o) {
  o->pendingDestroy_ = true;
  for (auto* c : o->transform().children()) MarkPendingDestroy(&c->gameObject());
}

// From here the Find methods skip the object, but its components keep updating until
// FlushDestroyed removes them.
void Engine::Destroy(Object* o) {
  if (!o || o->pendingDestroy_) return;
  MarkPendingDestroy(o);
  destroyObjects_.emplace_back(o);
}

void Engine::Destroy(Component* c) {
  if (!c || c->pendingDestroy_) return;
  c->pendingDestroy_ = true;
  // Held as a Ref because the component may go with its object before the queue is handled.
  destroyComponents_.emplace_back(c);
}

void Engine::DestroyComponentNow(Component* c) {
  if (c->destroyed_) return;
  DisableComponent(c);
  StopAllRoutines(c);
  // A component that never woke gets no OnDestroy.
  if (c->awoken_) GuardCall(c, "OnDestroy", [&] { c->OnDestroy(); });
  StopAllRoutines(c);  // OnDestroy must not leave a routine behind
  c->destroyed_ = true;
  c->MarkDead();
}

// Works in separate sweeps over the tree: disable everything, then run OnDestroy, then free. No
// object in the tree is freed by these sweeps while handlers of the others are still running.
void Engine::DestroyImmediate(Object* o) {
  if (!o) return;
  MarkPendingDestroy(o);
  // Post-order list of the tree: children before their parent.
  std::vector<Object*> order;
  // Each entry pairs an object with the index of its next child to visit. A root R with children A
  // and B gives the order A, B, R.
  std::vector<std::pair<Object*, size_t>> stack{{o, 0}};
  while (!stack.empty()) {
    auto& [obj, i] = stack.back();
    auto& kids = obj->transform().children();
    if (i < kids.size()) {
      Object* k = &kids[i]->gameObject();
      // Advanced before push_back, which may reallocate the stack and leave `obj` and `i`
      // dangling.
      ++i;
      stack.push_back({k, 0});
    } else {
      order.push_back(obj);
      stack.pop_back();
    }
  }
  for (Object* obj : order)
    for (auto& c : obj->components_) DisableComponent(c.get());
  // Reads the size on each turn, so components added by an OnDestroy are destroyed as well.
  for (Object* obj : order)
    for (size_t i = 0; i < obj->components_.size(); ++i) DestroyComponentNow(obj->components_[i].get());
  // Unlinks the root from its surviving parent, which would otherwise keep a pointer to freed
  // memory.
  if (Transform* p = o->transform().parent()) {
    auto& v = p->children_;
    v.erase(std::remove(v.begin(), v.end(), &o->transform()), v.end());
    o->transform().parent_ = nullptr;
  }
  for (Object* obj : order) {
    obj->MarkDead();
    size_t idx = obj->index_;
    // Frees the slot if it still holds this object, which keeps the live count from dropping
    // twice.
    if (idx < objects_.size() && objects_[idx].get() == obj) {
      objects_[idx].reset();  // frees the object and its components
      ++activeHoles_;         // triggers a compaction of the object list too
      --liveObjects_;
    }
  }
}

void Engine::FlushDestroyed() {
  // Destruction may destroy more (OnDestroy handlers): loop until settled.
  for (int guard = 0; guard < 64 && (!destroyObjects_.empty() || !destroyComponents_.empty()); ++guard) {
    // Requests made while this batch runs land in the emptied queue and are handled in the next
    // round. After 64 rounds the remainder waits for the next call.
    std::vector<Ref<Component>> comps;
    comps.swap(destroyComponents_);
    for (auto& ref : comps) {
      Component* c = ref.get();
      if (!c) continue;  // went with its object
      Object* o = c->object_;
      DestroyComponentNow(c);
      auto& v = o->components_;
      v.erase(std::remove_if(v.begin(), v.end(), [&](auto& p) { return p.get() == c; }), v.end());
    }
    std::vector<Ref<Object>> objs;
    objs.swap(destroyObjects_);
    for (auto& r : objs)
      if (Object* o = r.get()) DestroyImmediate(o);
  }
}

// Moves the whole hierarchy from its root down, even when given a child, because
// UnloadSceneObjects decides by the root's scene.
void Engine::DontDestroyOnLoad(Object* o) {
  if (!o) return;
  Object* root = &o->transform().root()->gameObject();
  Scene* ps = scenes_->persistentScene();
  std::vector<Transform*> stack{&root->transform()};
  while (!stack.empty()) {
    Transform* t = stack.back();
    stack.pop_back();
    t->gameObject().scene_ = ps;
    for (auto* c : t->children()) stack.push_back(c);
  }
}

void Engine::UnloadSceneObjects(bool keepPersistent) {
  // Settles earlier requests first, so the roots gathered next don't include objects already
  // queued for destruction. The closing flush handles what OnDestroy handlers requested.
  FlushDestroyed();
  std::vector<Object*> roots;
  for (auto& o : objects_)
    if (o && !o->transform().parent() && !(keepPersistent && o->scene() == scenes_->persistentScene()))
      roots.push_back(o.get());
  // Refs, since destroying one root may take another with it.
  std::vector<Ref<Object>> refs(roots.begin(), roots.end());
  for (auto& r : refs)
    if (Object* o = r.get()) DestroyImmediate(o);
  FlushDestroyed();
}

// Scans linearly in creation order and returns the first match; inactive objects are not found.
Object* Engine::Find(std::string_view name) const {
  for (auto& o : objects_)
    if (o && !o->pendingDestroy() && o->activeInHierarchy() && o->name() == name) return o.get();
  return nullptr;
}

Object* Engine::FindWithTag(std::string_view tag) const {
  for (auto& o : objects_)
    if (o && !o->pendingDestroy() && o->activeInHierarchy() && o->tag() == tag) return o.get();
  return nullptr;
}

std::vector<Object*> Engine::FindObjectsWithTag(std::string_view tag) const {
  std::vector<Object*> out;
  for (auto& o : objects_)
    if (o && !o->pendingDestroy() && o->activeInHierarchy() && o->tag() == tag) out.push_back(o.get());
  return out;
}

// Unlike the Find methods, this includes inactive objects. A null scene matches every scene.
std::vector<Object*> Engine::RootObjects(const Scene* scene) const {
  std::vector<Object*> out;
  for (auto& o : objects_)
    if (o && !o->pendingDestroy() && !o->transform().parent() && (!scene || o->scene() == scene))
      out.push_back(o.get());
  return out;
}

void Engine::SetApplicationPaused(bool paused) {
  // Collected first, since a handler may enable, disable or destroy components and so change
  // `active_`.
  std::vector<Ref<Component>> comps;
  for (Component* c : active_)
    if (c) comps.emplace_back(c);
  for (auto& r : comps)
    if (Component* c = r.get()) GuardCall(c, "OnApplicationPause", [&] { c->OnApplicationPause(paused); });
}

// ---------------------------------------------------------------- routines

RoutineHandle Engine::StartRoutine(Component* owner, Routine r) {
  if (!r.valid()) return {};
  if (!owner || !owner->isActiveAndEnabled() || owner->pendingDestroy()) {
    Log::Warning("Routine not started: " + (owner ? owner->ToString() : std::string("none")) +
                 " is inactive or destroyed");
    return {};
  }
  auto st = std::make_unique<RoutineState>();
  st->h = r.Release();
  st->owner = owner;
  st->ownerRef = Ref<Component>(owner);
  st->status = std::make_shared<RoutineStatus>();
  st->id = ++nextRoutineId_;
  // Must be set before the first resume, because awaiting a nested routine starts it on this
  // owner.
  st->h.promise().owner = owner;
  RoutineHandle handle(st->status, st->id);
  RoutineState* raw = st.get();
  routines_.push_back(std::move(st));
  // Lets StopAllRoutines return at once for components without routines; each path that finishes a
  // routine with a living owner lowers it again.
  ++owner->routineCount_;
  ResumeRoutine(*raw);  // the first segment runs at once
  return handle;
}

void Engine::ResumeRoutine(RoutineState& r) {
  // Clears the previous wait. A suspension that sets no new one is left as None, which is treated
  // like NextFrame.
  r.h.promise().wait = {};
  // While this is set, the stop methods just mark the routine. Destroying a coroutine frame from
  // inside its own running code would be undefined behaviour.
  r.running = true;
  r.h.resume();
  r.running = false;
  auto& pr = r.h.promise();
  if (pr.error) {
    try {
      std::rethrow_exception(pr.error);
    } catch (const std::exception& e) {
      Log::Error("Exception in routine of " + (r.ownerRef ? r.owner->ToString() : std::string("?")) + ": " +
                 e.what());
    } catch (...) {
      Log::Error("Exception in routine of " + (r.ownerRef ? r.owner->ToString() : std::string("?")));
    }
  }
  // Ends the routine if it completed, threw, or was stopped while running. The status object is
  // shared, so handles and waiting routines see `done` after the frame is gone.
  if (r.h.done() || r.status->stopped || pr.error) {
    r.finished = true;
    r.status->done = true;
    r.h.destroy();
    r.h = nullptr;
    if (Component* c = r.ownerRef.get()) --c->routineCount_;
    return;
  }
  r.suspendFrame = time_.frameCount;
}

// The finished entry stays in the list, so stopping one routine from another doesn't shift the
// entries ResumeRoutines is walking.
void Engine::StopRoutine(const RoutineHandle& h) {
  if (!h.IsRunning()) return;
  for (auto& r : routines_) {
    if (r->id != h.id() || r->finished) continue;
    r->status->stopped = true;
    if (r->running) return;  // it destroys itself when it suspends
    r->finished = true;
    r->status->done = true;
    r->h.destroy();
    r->h = nullptr;
    if (Component* c = r->ownerRef.get()) --c->routineCount_;
    return;
  }
}

void Engine::StopAllRoutines(Component* owner) {
  if (!owner || owner->routineCount_ <= 0) return;
  for (auto& r : routines_) {
    if (r->finished || r->owner != owner) continue;
    r->status->stopped = true;
    if (r->running) continue;
    r->finished = true;
    r->status->done = true;
    r->h.destroy();
    r->h = nullptr;
    --owner->routineCount_;
  }
}

size_t Engine::RoutineCount() const {
  size_t n = 0;
  for (auto& r : routines_) n += r->finished ? 0 : 1;
  return n;
}

// Runs twice per frame, once after Update and once after rendering with `endOfFrame` true.
// Routines started during a pass are appended beyond `n` and not visited until a later one.
void Engine::ResumeRoutines(bool endOfFrame) {
  if (routines_.empty()) return;
  size_t n = routines_.size();
  for (size_t i = 0; i < n; ++i) {
    RoutineState& r = *routines_[i];
    if (r.finished || r.running) continue;
    if (!r.ownerRef) {  // owner destroyed without a stop
      r.finished = true;
      r.status->done = true;
      r.h.destroy();
      r.h = nullptr;
      continue;
    }
    const WaitState& w = r.h.promise().wait;
    bool ready = false;
    switch (w.kind) {
      case WaitKind::EndOfFrame: ready = endOfFrame; break;
      case WaitKind::None:
      // The frame check gives each routine at most one resume per frame here: one that suspends
      // during Update in frame 10 continues in frame 11, not in the routine pass that follows that
      // Update.
      case WaitKind::NextFrame: ready = !endOfFrame && time_.frameCount > r.suspendFrame; break;
      case WaitKind::Scaled:
        ready = !endOfFrame && time_.frameCount > r.suspendFrame && time_.time + 1e-9 >= w.target;
        break;
      case WaitKind::Real:
        // Uses unscaled time, so this wait keeps running when timeScale is 0, where a Scaled wait
        // stands still.
        ready = !endOfFrame && time_.frameCount > r.suspendFrame && time_.unscaledTime + 1e-9 >= w.target;
        break;
      case WaitKind::Until:
        if (!endOfFrame) {
          try {
            ready = !w.pred || w.pred();
          } catch (const std::exception& e) {
            Log::Error("Exception in a routine's wait condition of " + r.owner->ToString() + ": " + e.what());
            // A condition that throws counts as met, so the routine goes on instead of logging the
            // same error each frame.
            ready = true;
          }
        }
        break;
    }
    if (ready) ResumeRoutine(r);
  }
  std::erase_if(routines_, [](const std::unique_ptr<RoutineState>& r) { return r->finished; });
}

// ---------------------------------------------------------------- awaiters

namespace detail {
// Turns a duration into an absolute target: waiting 0.5 seconds at time 10.0 sets 10.5, and the
// first routine pass in a later frame at or past that resumes it. Zero or negative durations
// become a plain next-frame wait.
template <WaitKind K>
void SimpleWait<K>::await_suspend(Routine::Handle h) const {
  auto& w = h.promise().wait;
  w.kind = K;
  Engine* e = Engine::Current();
  if constexpr (K == WaitKind::Scaled) {
    w.target = (e ? e->time().time : 0) + seconds;
    if (seconds <= 0) w.kind = WaitKind::NextFrame;
  } else if constexpr (K == WaitKind::Real) {
    w.target = (e ? e->time().unscaledTime : 0) + seconds;
    if (seconds <= 0) w.kind = WaitKind::NextFrame;
  }
}
// The template body lives in this file, so the kinds used elsewhere have to be instantiated here.
template struct SimpleWait<WaitKind::NextFrame>;
template struct SimpleWait<WaitKind::EndOfFrame>;
template struct SimpleWait<WaitKind::Scaled>;
template struct SimpleWait<WaitKind::Real>;
}  // namespace detail

// Starts the awaited routine on the same owner and suspends until it is done. Returning false
// continues the caller without suspending, as when the nested routine finished in its first
// segment or couldn't start.
bool Routine::Awaiter::await_suspend(Handle h) {
  Component* owner = h.promise().owner;
  if (!owner) return false;
  RoutineHandle sub = owner->StartRoutine(std::move(*self));
  if (!sub.IsRunning()) return false;
  auto s = sub.status();
  h.promise().wait.kind = WaitKind::Until;
  // Captures the shared status rather than the routine, whose entry may be erased first. The
  // nested routine sits later in the list than its caller, so when it finishes during a routine
  // pass the caller continues in the next frame.
  h.promise().wait.pred = [s] { return s->done; };
  return true;
}

}  // namespace zv
