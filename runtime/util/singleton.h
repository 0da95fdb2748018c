#pragma once
// Scene-level and process-wide single instances.
//
//   class SoundManager : public Singleton<SoundManager> { ... };
//   SoundManager* s = SoundManager::Instance();   // none, with an error line, when absent
//
//   class ActivityRuntime : public RuntimeSingleton<ActivityRuntime> { ... };
//   ActivityRuntime& r = ActivityRuntime::Instance();  // created on first use, kept across loads
#include <string>

#include "engine/core/engine.h"
#include "engine/core/log.h"

namespace Activities::Core {

std::string FullTypeName(const zv::Component& c);
std::string FullTypeNameOf(const std::type_info& t);

template <class T>
class Singleton : public zv::Component {
 public:
  // The first T in the loaded scenes, cached; none (and an error line) when there is none.
  static T* Instance() {
    if (T* t = cache().get()) return t;
    zv::Engine* e = zv::Engine::Current();
    T* found = e ? e->FindObjectOfType<T>(true) : nullptr;
    if (!found) {
      zv::Log::Error("An instance of " + FullTypeNameOf(typeid(T)) + " is needed in the scene, but there is none.");
      return nullptr;
    }
    cache() = zv::Ref<T>(found);
    return found;
  }
  // Like Instance() without the error line, for callers that expect it may be absent.
  static T* InstanceOrNull() {
    if (T* t = cache().get()) return t;
    zv::Engine* e = zv::Engine::Current();
    T* found = e ? e->FindObjectOfType<T>(true) : nullptr;
    if (found) cache() = zv::Ref<T>(found);
    return found;
  }
  ~Singleton() override { cache().reset(); }  // any instance going clears the cache

 private:
  static zv::Ref<T>& cache() {
    static zv::Ref<T> c;
    return c;
  }
};

template <class T>
class RuntimeSingleton : public zv::Component {
 public:
  static T& Instance() {
    if (T* t = cache().get()) return *t;
    zv::Engine& e = zv::Engine::Get();
    zv::Object* o = e.CreateObject(FullTypeNameOf(typeid(T)) + "_Singleton");
    e.DontDestroyOnLoad(o);
    T* t = o->AddComponent<T>();
    cache() = zv::Ref<T>(t);
    return *t;
  }
  static T* Existing() { return cache().get(); }

 private:
  static zv::Ref<T>& cache() {
    static zv::Ref<T> c;
    return c;
  }
};

}  // namespace Activities::Core
