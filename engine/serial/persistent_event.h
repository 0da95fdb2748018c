#pragma once
// Events that documents bind to. A PersistentEvent holds the calls a document authored (a target,
// a registered bindable method, an optional constant argument) and the listeners code adds at
// run time; Invoke calls the authored ones first, in document order, then the run-time ones.
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "engine/core/event.h"
#include "engine/core/ref.h"

namespace zv {

enum class ArgKind : uint8_t { None, Bool, Int, Float, String };
const char* ArgKindName(ArgKind k);  // "no", "bool", "int", "float", "string"

// The constant argument of a binding, or the argument an event passes on.
using BindArg = std::variant<std::monostate, bool, int, float, std::string>;

template <class A>
constexpr ArgKind ArgKindOf() {
  using D = std::remove_cvref_t<A>;
  if constexpr (std::is_same_v<D, bool>) {
    return ArgKind::Bool;
  } else if constexpr (std::is_integral_v<D> || std::is_enum_v<D>) {
    return ArgKind::Int;
  } else if constexpr (std::is_floating_point_v<D>) {
    return ArgKind::Float;
  } else if constexpr (std::is_convertible_v<const D&, std::string_view>) {
    return ArgKind::String;
  } else {
    return ArgKind::None;
  }
}

template <class A>
BindArg ToBindArg(const A& a) {
  constexpr ArgKind k = ArgKindOf<A>();
  if constexpr (k == ArgKind::Bool) {
    return BindArg(static_cast<bool>(a));
  } else if constexpr (k == ArgKind::Int) {
    return BindArg(static_cast<int>(a));
  } else if constexpr (k == ArgKind::Float) {
    return BindArg(static_cast<float>(a));
  } else if constexpr (k == ArgKind::String) {
    return BindArg(std::string(std::string_view(a)));
  } else {
    return BindArg();
  }
}

// A method a type registered as callable from documents.
struct BindableMethod {
  std::string name;
  ArgKind arg = ArgKind::None;
  // `target` is of the registering type; `a` holds a value of kind `arg`.
  std::function<void(Tracked& target, const BindArg& a)> call;
};

struct PersistentCall {
  Ref<Tracked> target;
  const BindableMethod* method = nullptr;
  BindArg arg;
  bool passEventArg = false;  // no constant: the method takes what the event passes
};

class PersistentEventBase {
 public:
  virtual ~PersistentEventBase() = default;
  void AddPersistentCall(PersistentCall call) { calls_.push_back(std::move(call)); }
  size_t PersistentCallCount() const { return calls_.size(); }
  void ClearPersistentCalls() { calls_.clear(); }

 protected:
  // Calls whose target is gone are skipped; each call is guarded.
  void InvokePersistent(const BindArg* eventArg) const;

 private:
  std::vector<PersistentCall> calls_;
};

template <class... Args>
class PersistentEvent : public PersistentEventBase {
 public:
  // What an authored call without a constant can take from this event.
  static constexpr ArgKind kPassedArg = [] {
    if constexpr (sizeof...(Args) == 1) {
      return ArgKindOf<Args...>();
    } else {
      return ArgKind::None;
    }
  }();

  ListenerId AddListener(std::function<void(Args...)> fn) { return listeners_.Add(std::move(fn)); }
  void RemoveListener(ListenerId id) { listeners_.Remove(id); }
  // Run-time listeners only; authored calls stay.
  void RemoveAllListeners() { listeners_.RemoveAll(); }
  size_t ListenerCount() const { return listeners_.Count(); }

  void Invoke(Args... args) {
    if constexpr (kPassedArg != ArgKind::None) {
      BindArg a = ToBindArg(args...);
      InvokePersistent(&a);
    } else {
      InvokePersistent(nullptr);
    }
    listeners_.Invoke(args...);
  }
  void operator()(Args... args) { Invoke(args...); }

 private:
  Event<Args...> listeners_;
};

}  // namespace zv
