/*
 * Maps names and C++ types to the factories, methods and events registered for them, and runs
 * event calls authored in documents. Register() goes through Entry(), which files one
 * ComponentType under both keys; Find() then serves either key under the same lock.
 * InvokePersistent() needs no lookup, since its calls already hold method pointers.
 */
#include "engine/serial/component_registry.h"

#include <cxxabi.h>

#include "engine/core/engine.h"

#include <cstdlib>

namespace zv {

const char* ArgKindName(ArgKind k) {
  switch (k) {
    case ArgKind::None: return "no";
    case ArgKind::Bool: return "bool";
    case ArgKind::Int: return "int";
    case ArgKind::Float: return "float";
    case ArgKind::String: return "string";
  }
  return "?";
}

ComponentRegistry& ComponentRegistry::Global() {
  // Allocated once and not deleted, so type pointers hold until the process ends, static
  // destructors included.
  static ComponentRegistry* r = new ComponentRegistry();
  return *r;
}

ComponentType& ComponentRegistry::Entry(std::string name, std::type_index type) {
  std::lock_guard lock(mu_);
  auto it = byName_.find(name);
  // Registering a name again reuses its ComponentType, so pointers handed out earlier now show the
  // new factory.
  if (it == byName_.end()) {
    auto t = std::make_unique<ComponentType>();
    t->name = name;
    it = byName_.emplace(std::move(name), std::move(t)).first;
  }
  it->second->type = type;
  byType_[type] = it->second.get();
  return *it->second;
}

const ComponentType* ComponentRegistry::Find(std::string_view name) const {
  std::lock_guard lock(mu_);
  auto it = byName_.find(name);
  return it == byName_.end() ? nullptr : it->second.get();
}

const ComponentType* ComponentRegistry::Find(std::type_index type) const {
  std::lock_guard lock(mu_);
  auto it = byType_.find(type);
  return it == byType_.end() ? nullptr : it->second;
}

std::string ComponentRegistry::NameOf(std::type_index type) const {
  if (const ComponentType* t = Find(type)) return t->name;
  int status = 0;
  // The demangler allocates its result with malloc, hence the free below, which accepts null too.
  char* d = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string out = (status == 0 && d) ? d : type.name();
  std::free(d);
  return out;
}

std::unique_ptr<Component> ComponentRegistry::Create(const ComponentType& type) const {
  std::unique_ptr<Component> c = type.create();
  // The component is handed the entry's own characters, which last because entries stay in the
  // registry.
  c->SetRegisteredTypeName(type.name.c_str());
  return c;
}

Component* ComponentRegistry::Add(Object& o, std::string_view name) const {
  const ComponentType* t = Find(name);
  if (!t) return nullptr;
  Component* c = t->add(o);
  c->SetRegisteredTypeName(t->name.c_str());
  return c;
}

void PersistentEventBase::InvokePersistent(const BindArg* eventArg) const {
  // Copied: a call may add or clear authored calls of this event.
  std::vector<PersistentCall> calls = calls_;
  for (const PersistentCall& call : calls) {
    Tracked* target = call.target.get();
    // A target destroyed since binding reads as null here, and its call is skipped.
    if (!target || !call.method) continue;
    const BindArg& arg = call.passEventArg && eventArg ? *eventArg : call.arg;
    auto* owner = dynamic_cast<Component*>(target);
    Engine::Guard(owner, call.method->name.c_str(), [&] { call.method->call(*target, arg); });
  }
}

}  // namespace zv
