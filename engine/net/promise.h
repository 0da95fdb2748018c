#pragma once
// Promises: a value or an error that arrives later, settled exactly once.
//
//   client.Fetch(req).Then([](const HttpResponse& r) { return r.body; })
//                    .Catch([](const std::string& err) { Log::Error(err); });
//   std::string body = co_await client.Fetch(req).Then(...);   // inside a routine
//
// Continuations run on the thread that settles the promise (the main thread for everything the
// engine settles: completions arrive through the main-thread queue). A continuation added to a
// promise that has already settled runs at once.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "engine/core/routine.h"

namespace zv::net {

// The error of a promise rejected with text.
class PromiseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Text of any exception_ptr, for log lines and handles' error text.
inline std::string ErrorText(const std::exception_ptr& e) {
  if (!e) return {};
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "unknown error";
  }
}

template <class T>
class Promise;

namespace detail {
template <class X>
struct IsPromise : std::false_type {};
template <class X>
struct IsPromise<Promise<X>> : std::true_type {};
template <class X>
struct Unwrap {
  using type = X;
};
template <class X>
struct Unwrap<Promise<X>> {
  using type = X;
};
template <class T>
using Slot = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
}  // namespace detail

template <class T>
class Promise {
  using Stored = detail::Slot<T>;

  struct State {
    bool settled = false;
    std::optional<Stored> value;
    std::exception_ptr error;
    std::vector<std::function<void()>> callbacks;
  };

 public:
  using ValueType = T;

  Promise() : s_(std::make_shared<State>()) {}

  static Promise Resolved(Stored v = Stored{}) {
    Promise p;
    p.SettleValue(std::move(v));
    return p;
  }
  static Promise Rejected(std::string text) {
    Promise p;
    p.Reject(std::move(text));
    return p;
  }
  static Promise Rejected(std::exception_ptr e) {
    Promise p;
    p.Reject(std::move(e));
    return p;
  }

  // Resolve and Reject return false when the promise had already settled; nothing changes then.
  template <class U = T>
    requires(!std::is_void_v<U>)
  bool Resolve(U v) {
    return SettleValue(Stored(std::move(v)));
  }
  template <class U = T>
    requires std::is_void_v<U>
  bool Resolve() {
    return SettleValue(Stored{});
  }
  bool Reject(std::exception_ptr e) {
    if (!e) e = std::make_exception_ptr(PromiseError("rejected"));
    if (s_->settled) return false;
    s_->error = std::move(e);
    return Finish();
  }
  bool Reject(std::string text) { return Reject(std::make_exception_ptr(PromiseError(std::move(text)))); }
  bool Reject(const char* text) { return Reject(std::string(text)); }

  bool IsPending() const { return !s_->settled; }
  bool IsSettled() const { return s_->settled; }
  bool IsResolved() const { return s_->settled && !s_->error; }
  bool IsRejected() const { return s_->settled && s_->error != nullptr; }

  // Only when resolved.
  template <class U = T>
    requires(!std::is_void_v<U>)
  const U& Value() const {
    if (!IsResolved()) throw PromiseError("promise is not resolved");
    return *s_->value;
  }
  std::exception_ptr Error() const { return s_->error; }
  std::string ErrorText() const { return net::ErrorText(s_->error); }

  // Runs fn once when the promise settles, however it settles.
  void OnSettled(std::function<void()> fn) const {
    if (s_->settled) {
      fn();
      return;
    }
    s_->callbacks.push_back(std::move(fn));
  }

  // f takes the value (nothing for Promise<void>) and returns a value, nothing or a promise.
  // A throw from f rejects the result; a rejection here passes on without calling f.
  template <class F>
  auto Then(F f) const {
    using R = typename std::conditional_t<std::is_void_v<T>, std::invoke_result<F>,
                                          std::invoke_result<F, const Stored&>>::type;
    using Out = typename detail::Unwrap<R>::type;
    Promise<Out> next;
    OnSettled([ws = Weak(), next, f = std::move(f)]() mutable {
      Promise self(ws.lock());
      if (self.s_->error) {
        next.Reject(self.s_->error);
        return;
      }
      try {
        if constexpr (detail::IsPromise<R>::value) {
          R inner = Call(f, self);
          inner.Forward(next);
        } else if constexpr (std::is_void_v<R>) {
          Call(f, self);
          next.Resolve();
        } else {
          next.Resolve(Call(f, self));
        }
      } catch (...) {
        next.Reject(std::current_exception());
      }
    });
    return next;
  }

  // f takes the error text (or the exception_ptr). When f returns a value of T the result
  // resolves with it (recovery); when f returns nothing the result keeps the rejection.
  template <class F>
  Promise<T> Catch(F f) const {
    Promise<T> next;
    OnSettled([ws = Weak(), next, f = std::move(f)]() mutable {
      Promise self(ws.lock());
      if (!self.s_->error) {
        self.Forward(next);
        return;
      }
      try {
        using R = decltype(CallError(f, self.s_->error));
        if constexpr (std::is_void_v<R>) {
          CallError(f, self.s_->error);
          next.Reject(self.s_->error);
        } else if constexpr (std::is_void_v<T>) {
          CallError(f, self.s_->error);
          next.Resolve();
        } else {
          next.Resolve(CallError(f, self.s_->error));
        }
      } catch (...) {
        next.Reject(std::current_exception());
      }
    });
    return next;
  }

  // f runs on either outcome; the result settles as this one did (or rejects if f throws).
  template <class F>
  Promise<T> Finally(F f) const {
    Promise<T> next;
    OnSettled([ws = Weak(), next, f = std::move(f)]() mutable {
      Promise self(ws.lock());
      try {
        f();
      } catch (...) {
        next.Reject(std::current_exception());
        return;
      }
      self.Forward(next);
    });
    return next;
  }

  // Settles `to` as this one settles.
  void Forward(Promise<T> to) const {
    OnSettled([ws = Weak(), to]() mutable {
      Promise self(ws.lock());
      if (self.s_->error)
        to.Reject(self.s_->error);
      else
        to.SettleValue(*self.s_->value);
    });
  }

  // co_await inside a routine: resumes once settled; yields the value or throws the error.
  struct Awaiter {
    std::shared_ptr<State> s;
    bool await_ready() const noexcept { return s->settled; }
    void await_suspend(Routine::Handle h) const {
      auto st = s;
      h.promise().wait.kind = WaitKind::Until;
      h.promise().wait.pred = [st] { return st->settled; };
    }
    T await_resume() const {
      if (s->error) std::rethrow_exception(s->error);
      if constexpr (!std::is_void_v<T>) return *s->value;
    }
  };
  Awaiter operator co_await() const { return Awaiter{s_}; }

  bool SameAs(const Promise& o) const { return s_ == o.s_; }

  // Continuations hold their source weakly: a promise that never settles must not keep itself
  // alive through its own callbacks. The state is alive whenever they run.
  std::weak_ptr<void> WeakState() const { return s_; }
  static Promise FromWeak(const std::weak_ptr<void>& w) {
    return Promise(std::static_pointer_cast<State>(w.lock()));
  }

 private:
  template <class>
  friend class Promise;
  explicit Promise(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::weak_ptr<State> Weak() const { return s_; }

  bool SettleValue(Stored v) {
    if (s_->settled) return false;
    s_->value.emplace(std::move(v));
    return Finish();
  }
  bool Finish() {
    s_->settled = true;
    auto cbs = std::move(s_->callbacks);
    s_->callbacks.clear();
    for (auto& cb : cbs) cb();
    return true;
  }
  template <class F>
  static decltype(auto) Call(F& f, const Promise& p) {
    if constexpr (std::is_void_v<T>)
      return f();
    else
      return f(*p.s_->value);
  }
  template <class F>
  static decltype(auto) CallError(F& f, const std::exception_ptr& e) {
    if constexpr (std::is_invocable_v<F, const std::exception_ptr&>)
      return f(e);
    else
      return f(net::ErrorText(e));
  }

  std::shared_ptr<State> s_;
};

// Resolves with every value in order once all resolve; rejects with the first rejection.
template <class T>
auto All(const std::vector<Promise<T>>& ps) {
  using Out = std::conditional_t<std::is_void_v<T>, void, std::vector<T>>;
  Promise<Out> all;
  if (ps.empty()) {
    if constexpr (std::is_void_v<T>)
      all.Resolve();
    else
      all.Resolve(Out{});
    return all;
  }
  struct Gather {
    size_t left;
    std::vector<std::optional<detail::Slot<T>>> values;
  };
  auto g = std::make_shared<Gather>(Gather{ps.size(), std::vector<std::optional<detail::Slot<T>>>(ps.size())});
  for (size_t i = 0; i < ps.size(); ++i) {
    ps[i].OnSettled([w = ps[i].WeakState(), i, g, all]() mutable {
      auto p = Promise<T>::FromWeak(w);
      if (p.IsRejected()) {
        all.Reject(p.Error());
        return;
      }
      if constexpr (!std::is_void_v<T>) g->values[i] = p.Value();
      if (--g->left == 0 && all.IsPending()) {
        if constexpr (std::is_void_v<T>) {
          all.Resolve();
        } else {
          std::vector<T> out;
          out.reserve(g->values.size());
          for (auto& v : g->values) out.push_back(std::move(*v));
          all.Resolve(std::move(out));
        }
      }
    });
  }
  return all;
}

// Deadlines on a clock the owner advances, normally with the frame's scaled delta so that
// time-outs stand still while the app is paused.
class Timers {
 public:
  using Id = uint64_t;
  Id After(double seconds, std::function<void()> fn) {
    Id id = ++next_;
    due_.emplace(std::make_pair(now_ + (seconds > 0 ? seconds : 0), id), std::move(fn));
    return id;
  }
  void Cancel(Id id) {
    for (auto it = due_.begin(); it != due_.end(); ++it)
      if (it->first.second == id) {
        due_.erase(it);
        return;
      }
  }
  // Moves the clock on and runs what fell due, in order of their deadlines.
  void Advance(double dt) {
    if (dt > 0) now_ += dt;
    while (!due_.empty() && due_.begin()->first.first <= now_) {
      auto fn = std::move(due_.begin()->second);
      due_.erase(due_.begin());
      fn();
    }
  }
  double Now() const { return now_; }
  size_t Pending() const { return due_.size(); }

 private:
  double now_ = 0;
  Id next_ = 0;
  std::map<std::pair<double, Id>, std::function<void()>> due_;
};

// A promise that settles as p does, or rejects with "timed out after N s" first. The timers
// must outlive p.
template <class T>
Promise<T> WithTimeout(const Promise<T>& p, double seconds, Timers& timers) {
  Promise<T> out;
  if (p.IsSettled()) {
    p.Forward(out);
    return out;
  }
  auto id = timers.After(seconds, [out, seconds]() mutable {
    char buf[64];
    std::snprintf(buf, sizeof buf, "timed out after %g s", seconds);
    out.Reject(std::string(buf));
  });
  Timers* t = &timers;
  p.OnSettled([w = p.WeakState(), out, id, t]() mutable {
    auto p = Promise<T>::FromWeak(w);
    if (out.IsPending()) {
      t->Cancel(id);
      p.Forward(out);
    }
  });
  return out;
}

}  // namespace zv::net
