#pragma once
// The engine: owns the scenes, their objects, time, routines, the main-thread queue, the worker
// pool and the services other modules attach (render, audio, physics, HTTP...).
//
// One frame, in this order:
//   scene load if one is pending; fixed steps (FixedUpdate, then FixedStep systems) bounded per
//   frame; Input systems; Host systems (notifications); the main-thread queue; Start of newly woken
//   components, then Update; routines waiting for the next frame, timed waits and conditions;
//   Animation systems (skeletons, tweens); LateUpdate; Render systems; end-of-frame routines and
//   EndOfFrame systems (screen capture); Recorder systems; deferred destruction.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "engine/core/event.h"
#include "engine/core/main_queue.h"
#include "engine/core/object.h"
#include "engine/core/routine.h"
#include "engine/core/scene.h"
#include "engine/core/time.h"

namespace zv {

enum class Phase {
  FixedStep,
  Input,
  Host,
  MainQueue,
  Update,
  Routines,
  Animation,
  LateUpdate,
  Render,
  EndOfFrame,
  Recorder,
  Destroy,
  Count
};

struct EngineConfig {
  std::string dataDir;         // read-only data: built-in scenes, resources, sample content
  std::string persistentDir;   // app's persistent folder (prefs, caches)
  std::string tempDir;         // app's temporary folder
  int screenWidth = 1080;
  int screenHeight = 1920;
  double fixedDeltaTime = 0.02;
  int maxFixedStepsPerFrame = 8;
  unsigned workerThreads = 0;
};

// Base of engine-wide services that modules attach (one per type).
class EngineService {
 public:
  virtual ~EngineService() = default;
};

using SystemId = uint64_t;

class Engine {
 public:
  explicit Engine(EngineConfig config = {});
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The engine of this process (one at a time). Null when none exists.
  static Engine* Current();
  static Engine& Get();

  const EngineConfig& config() const { return config_; }
  EngineConfig& mutableConfig() { return config_; }

  // Runs one frame with this real (unscaled) delta in seconds.
  void Frame(double unscaledDelta);

  // --- time
  TimeState& time() { return time_; }
  const TimeState& time() const { return time_; }
  double realtimeSinceStartup() const;

  // --- objects
  Object* CreateObject(std::string name, Transform* parent = nullptr);
  // Destroyed at the end of the frame; children go with their parent.
  void Destroy(Object* o);
  void Destroy(Component* c);
  // Destroys at once (scene unload, shutdown). Use Destroy() from game code.
  void DestroyImmediate(Object* o);
  void DontDestroyOnLoad(Object* o);
  // Wakes the components of a tree attached with AttachUnawake (documents, templates).
  void WakeTree(Object* root);

  // Active objects by name, in creation order; none when absent.
  Object* Find(std::string_view name) const;
  Object* FindWithTag(std::string_view tag) const;
  std::vector<Object*> FindObjectsWithTag(std::string_view tag) const;
  // Objects of every loaded scene (and the kept ones), skipping those pending destruction.
  template <class T>
  T* FindObjectOfType(bool includeInactive = false) const {
    for (auto& o : objects_) {
      if (!o || o->pendingDestroy() || (!includeInactive && !o->activeInHierarchy())) continue;
      for (auto& c : o->components())
        if (auto* t = dynamic_cast<T*>(c.get()); t && !c->pendingDestroy() &&
                                                   (includeInactive || c->enabled()))
          return t;
    }
    return nullptr;
  }
  template <class T>
  std::vector<T*> FindObjectsOfType(bool includeInactive = false) const {
    std::vector<T*> out;
    for (auto& o : objects_) {
      if (!o || o->pendingDestroy() || (!includeInactive && !o->activeInHierarchy())) continue;
      for (auto& c : o->components())
        if (auto* t = dynamic_cast<T*>(c.get()); t && !c->pendingDestroy() &&
                                                   (includeInactive || c->enabled()))
          out.push_back(t);
    }
    return out;
  }
  size_t ObjectCount() const { return liveObjects_; }
  std::vector<Object*> RootObjects(const Scene* scene) const;

  // --- scenes
  SceneManager& scenes() { return *scenes_; }

  // --- systems and services
  SystemId AddSystem(Phase phase, std::function<void()> fn, int order = 0);
  void RemoveSystem(SystemId id);
  template <class T>
  T& Service() {
    auto it = services_.find(std::type_index(typeid(T)));
    if (it != services_.end()) return *static_cast<T*>(it->second.get());
    auto s = std::make_unique<T>(*this);
    T* raw = s.get();
    services_.emplace(std::type_index(typeid(T)), std::move(s));
    serviceOrder_.push_back(std::type_index(typeid(T)));
    return *raw;
  }
  template <class T>
  T* FindService() const {
    auto it = services_.find(std::type_index(typeid(T)));
    return it == services_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

  MainQueue& mainQueue() { return mainQueue_; }
  WorkerPool& workers() { return *workers_; }

  // Application pause and focus, from the host.
  void SetApplicationPaused(bool paused);
  Event<> onQuitRequested;
  void RequestQuit() { quitRequested_ = true; onQuitRequested(); }
  bool quitRequested() const { return quitRequested_; }

  // --- routines (used by Component)
  RoutineHandle StartRoutine(Component* owner, Routine r);
  void StopRoutine(const RoutineHandle& h);
  void StopAllRoutines(Component* owner);
  size_t RoutineCount() const;

  // Guarded call into system code: an exception is logged with the component's name.
  static bool Guard(const Component* c, const char* what, const std::function<void()>& fn);

 private:
  friend class Object;
  friend class Component;
  friend class SceneManager;
  struct SystemEntry {
    SystemId id;
    int order;
    std::function<void()> fn;
    bool live;
  };
  struct RoutineState;

  void RunSystems(Phase p);
  void RunFixedSteps();
  void RunStarts();
  void RunUpdates(int which);  // 0 Update, 1 LateUpdate, 2 FixedUpdate
  void ResumeRoutines(bool endOfFrame);
  void ResumeRoutine(RoutineState& r);
  void FlushDestroyed();
  void CompactActive();

  // Lifecycle plumbing
  void WakeComponent(Component* c);
  void EnableComponent(Component* c);
  void DisableComponent(Component* c);
  void DestroyComponentNow(Component* c);
  void OnObjectActiveChanged(Object* o);
  void MarkPendingDestroy(Object* o);
  void UnloadSceneObjects(bool keepPersistent);

  EngineConfig config_;
  TimeState time_;
  std::chrono::steady_clock::time_point started_;
  std::vector<std::unique_ptr<Object>> objects_;
  size_t liveObjects_ = 0;
  std::vector<Component*> active_;      // enabled components, in enable order
  size_t activeHoles_ = 0;
  std::vector<Ref<Component>> pendingStart_;
  std::vector<Ref<Object>> destroyObjects_;
  std::vector<Ref<Component>> destroyComponents_;
  std::vector<SystemEntry> systems_[static_cast<int>(Phase::Count)];
  std::vector<std::pair<Phase, SystemEntry>> addedSystems_;  // added while a phase runs
  int runningPhase_ = -1;
  SystemId nextSystemId_ = 0;
  std::map<std::type_index, std::unique_ptr<EngineService>> services_;
  std::vector<std::type_index> serviceOrder_;
  std::vector<std::unique_ptr<RoutineState>> routines_;
  uint64_t nextRoutineId_ = 0;
  bool inRoutinePass_ = false;
  MainQueue mainQueue_;
  std::unique_ptr<WorkerPool> workers_;
  std::unique_ptr<SceneManager> scenes_;
  double fixedAccumulator_ = 0;
  bool quitRequested_ = false;
  bool shuttingDown_ = false;
};

}  // namespace zv
