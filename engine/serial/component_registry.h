#pragma once
// The component registry: the only way documents (and code that names a type) create components.
//
//   ComponentRegistry::Global().Register<TemplateActivity>("NS_Template.TemplateActivity")
//       .Bindable("FavoriteActivity", &TemplateActivity::FavoriteActivity)
//       .Event("onFavorite", &TemplateActivity::onFavorite);
//
// A type's authored fields come from its ZV_FIELDS; its bindable methods take no argument or one
// bool, int, float or string; its events are PersistentEvent members.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

#include "engine/core/object.h"
#include "engine/serial/persistent_event.h"
#include "engine/serial/reflect.h"

namespace zv {

struct ComponentEvent {
  std::string name;
  ArgKind passedArg = ArgKind::None;
  std::function<PersistentEventBase*(Component&)> get;
};

struct ComponentType {
  std::string name;
  std::type_index type = typeid(void);
  std::function<std::unique_ptr<Component>()> create;
  std::function<Component*(Object&)> add;  // attaches and wakes, as AddComponent does
  // Null for a type without ZV_FIELDS: its authored fields are ignored.
  bool (*readFields)(const json::Value& fields, Component& c, ReadContext& ctx) = nullptr;
  void (*writeFields)(json::Writer& w, const Component& c) = nullptr;
  std::map<std::string, BindableMethod, std::less<>> methods;
  std::map<std::string, ComponentEvent, std::less<>> events;

  const BindableMethod* FindMethod(std::string_view m) const {
    auto it = methods.find(m);
    return it == methods.end() ? nullptr : &it->second;
  }
  const ComponentEvent* FindEvent(std::string_view e) const {
    auto it = events.find(e);
    return it == events.end() ? nullptr : &it->second;
  }
};

template <class T>
class ComponentTypeBuilder;

class ComponentRegistry {
 public:
  static ComponentRegistry& Global();

  // Registers T under `name` (again: replaces the earlier entry's factory and fields).
  template <class T>
  ComponentTypeBuilder<T> Register(std::string name);

  const ComponentType* Find(std::string_view name) const;
  const ComponentType* Find(std::type_index type) const;
  template <class T>
  const ComponentType* Find() const {
    return Find(std::type_index(typeid(T)));
  }
  // The registered name of a C++ type, else its demangled name (for messages).
  std::string NameOf(std::type_index type) const;

  // Creates a registered component on `o`; it wakes as AddComponent's do. Null for an unknown
  // name.
  Component* Add(Object& o, std::string_view name) const;
  // A fresh, unattached instance (what documents attach before they wake a tree).
  std::unique_ptr<Component> Create(const ComponentType& type) const;

 private:
  ComponentType& Entry(std::string name, std::type_index type);

  mutable std::mutex mu_;
  // Entries are never removed, so pointers to them stay valid.
  std::map<std::string, std::unique_ptr<ComponentType>, std::less<>> byName_;
  std::unordered_map<std::type_index, ComponentType*> byType_;
};

template <class T>
class ComponentTypeBuilder {
 public:
  explicit ComponentTypeBuilder(ComponentType& t) : t_(t) {}

  // Methods of T or of a base of T, taking nothing or one bool, int, float or string.
  template <class R, class C>
  ComponentTypeBuilder& Bindable(std::string name, R (C::*method)()) {
    static_assert(std::is_base_of_v<C, T>, "a method of the registered type or of its base");
    return AddNoArgMethod(std::move(name), [method](T& t) { (t.*method)(); });
  }
  template <class R, class C>
  ComponentTypeBuilder& Bindable(std::string name, R (C::*method)() const) {
    static_assert(std::is_base_of_v<C, T>, "a method of the registered type or of its base");
    return AddNoArgMethod(std::move(name), [method](T& t) { (t.*method)(); });
  }
  template <class R, class C, class A>
  ComponentTypeBuilder& Bindable(std::string name, R (C::*method)(A)) {
    static_assert(std::is_base_of_v<C, T>, "a method of the registered type or of its base");
    return AddArgMethod<A>(std::move(name), [method](T& t, A a) { (t.*method)(std::forward<A>(a)); });
  }
  template <class R, class C, class A>
  ComponentTypeBuilder& Bindable(std::string name, R (C::*method)(A) const) {
    static_assert(std::is_base_of_v<C, T>, "a method of the registered type or of its base");
    return AddArgMethod<A>(std::move(name), [method](T& t, A a) { (t.*method)(std::forward<A>(a)); });
  }

  template <class C, class... Args>
  ComponentTypeBuilder& Event(std::string name, PersistentEvent<Args...> C::*member) {
    static_assert(std::is_base_of_v<C, T>, "an event of the registered type or of its base");
    ComponentEvent& e = t_.events[name];
    e.name = std::move(name);
    e.passedArg = PersistentEvent<Args...>::kPassedArg;
    e.get = [member](Component& c) -> PersistentEventBase* { return &(static_cast<T&>(c).*member); };
    return *this;
  }

  // Takes the bindable methods and events of an already registered base type.
  ComponentTypeBuilder& Inherits(std::string_view baseName) {
    if (const ComponentType* base = ComponentRegistry::Global().Find(baseName)) {
      for (const auto& [n, m] : base->methods) t_.methods.try_emplace(n, m);
      for (const auto& [n, e] : base->events) t_.events.try_emplace(n, e);
    }
    return *this;
  }

  const ComponentType& type() const { return t_; }

 private:
  static T& Self(Tracked& t) { return static_cast<T&>(static_cast<Component&>(t)); }

  template <class F>
  ComponentTypeBuilder& AddNoArgMethod(std::string name, F f) {
    BindableMethod& m = t_.methods[name];
    m.name = std::move(name);
    m.arg = ArgKind::None;
    m.call = [f](Tracked& target, const BindArg&) { f(Self(target)); };
    return *this;
  }

  template <class A, class F>
  ComponentTypeBuilder& AddArgMethod(std::string name, F f) {
    constexpr ArgKind kind = ArgKindOf<A>();
    static_assert(kind != ArgKind::None, "a bindable argument is a bool, int, float or string");
    using D = std::remove_cvref_t<A>;
    BindableMethod& m = t_.methods[name];
    m.name = std::move(name);
    m.arg = kind;
    m.call = [f](Tracked& target, const BindArg& a) {
      if constexpr (kind == ArgKind::Bool) {
        f(Self(target), std::get<bool>(a));
      } else if constexpr (kind == ArgKind::Int) {
        f(Self(target), static_cast<D>(std::get<int>(a)));
      } else if constexpr (kind == ArgKind::Float) {
        f(Self(target), static_cast<D>(std::get<float>(a)));
      } else {
        D s(std::get<std::string>(a));
        f(Self(target), std::move(s));
      }
    };
    return *this;
  }
  ComponentType& t_;
};

template <class T>
ComponentTypeBuilder<T> ComponentRegistry::Register(std::string name) {
  static_assert(std::is_base_of_v<Component, T>, "registered types are components");
  ComponentType& t = Entry(std::move(name), std::type_index(typeid(T)));
  t.create = [] { return std::unique_ptr<Component>(new T()); };
  t.add = [](Object& o) -> Component* { return o.AddComponent<T>(); };
  if constexpr (Reflected<T>) {
    t.readFields = [](const json::Value& fields, Component& c, ReadContext& ctx) {
      return ReadFields(fields, static_cast<T&>(c), ctx);
    };
    t.writeFields = [](json::Writer& w, const Component& c) { WriteFields(w, static_cast<const T&>(c)); };
  }
  return ComponentTypeBuilder<T>(t);
}

}  // namespace zv
