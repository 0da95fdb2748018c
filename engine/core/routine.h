#pragma once
// Routines: C++20 coroutines owned by a component.
//
//   Routine Blink() {
//     for (;;) { Flash(); co_await Seconds(2); }
//   }
//   StartRoutine(Blink());   // the first segment runs at once
//
// Waits: NextFrame() (a wait of 0 is the next frame too), Seconds(s) on scaled time (frozen at
// time scale 0), RealSeconds(s) on unscaled time, EndOfFrame() after rendering, Until(pred),
// another routine (co_await handle, or co_await SubRoutine() to start one and wait for it).
// A routine stops when its component is disabled or destroyed, or by StopRoutine.
//
// Never write a lambda inside a co_await expression: GCC 12 destroys such a temporary twice.
// Name the awaitable first:  Until ready([&] { return done; });  co_await ready;
// (a test of the build checks the sources for it).
#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>

namespace zv {

class Component;
class RoutineScheduler;

enum class WaitKind { None, NextFrame, Scaled, Real, EndOfFrame, Until };

struct WaitState {
  WaitKind kind = WaitKind::None;
  double target = 0;  // time to resume at, for Scaled and Real
  std::function<bool()> pred;
};

// Shared between a running routine and its handles.
struct RoutineStatus {
  bool done = false;
  bool stopped = false;
};

class RoutineHandle {
 public:
  RoutineHandle() = default;
  explicit RoutineHandle(std::shared_ptr<RoutineStatus> s, uint64_t id) : status_(std::move(s)), id_(id) {}
  bool IsRunning() const { return status_ && !status_->done; }
  bool IsValid() const { return status_ != nullptr; }
  uint64_t id() const { return id_; }
  const std::shared_ptr<RoutineStatus>& status() const { return status_; }
  explicit operator bool() const { return IsRunning(); }

 private:
  std::shared_ptr<RoutineStatus> status_;
  uint64_t id_ = 0;
};

class Routine {
 public:
  struct promise_type {
    WaitState wait;
    Component* owner = nullptr;
    std::exception_ptr error;

    Routine get_return_object() {
      return Routine(std::coroutine_handle<promise_type>::from_promise(*this));
    }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception() { error = std::current_exception(); }
  };
  using Handle = std::coroutine_handle<promise_type>;

  Routine() = default;
  explicit Routine(Handle h) : h_(h) {}
  Routine(Routine&& o) noexcept : h_(o.h_) { o.h_ = nullptr; }
  Routine& operator=(Routine&& o) noexcept {
    if (this != &o) {
      if (h_) h_.destroy();
      h_ = o.h_;
      o.h_ = nullptr;
    }
    return *this;
  }
  Routine(const Routine&) = delete;
  ~Routine() {
    if (h_) h_.destroy();
  }
  Handle Release() {
    Handle h = h_;
    h_ = nullptr;
    return h;
  }
  bool valid() const { return static_cast<bool>(h_); }

  // co_await SubRoutine(): starts it on the same component and waits until it ends.
  struct Awaiter {
    Routine* self;
    std::shared_ptr<RoutineStatus> status;
    bool await_ready() const noexcept { return false; }
    bool await_suspend(Handle h);
    void await_resume() const noexcept {}
  };
  Awaiter operator co_await() && { return Awaiter{this, nullptr}; }

 private:
  Handle h_;
};

namespace detail {
template <WaitKind K>
struct SimpleWait {
  double seconds = 0;
  bool await_ready() const noexcept { return false; }
  void await_suspend(Routine::Handle h) const;
  void await_resume() const noexcept {}
};
}  // namespace detail

using NextFrameWait = detail::SimpleWait<WaitKind::NextFrame>;
using EndOfFrameWait = detail::SimpleWait<WaitKind::EndOfFrame>;
using SecondsWait = detail::SimpleWait<WaitKind::Scaled>;
using RealSecondsWait = detail::SimpleWait<WaitKind::Real>;

inline NextFrameWait NextFrame() { return {}; }
inline EndOfFrameWait EndOfFrame() { return {}; }
inline SecondsWait Seconds(double s) { return {s}; }
inline RealSecondsWait RealSeconds(double s) { return {s}; }

struct Until {
  std::function<bool()> pred;
  explicit Until(std::function<bool()> p) : pred(std::move(p)) {}
  bool await_ready() const { return pred && pred(); }
  void await_suspend(Routine::Handle h) {
    h.promise().wait.kind = WaitKind::Until;
    h.promise().wait.pred = pred;
  }
  void await_resume() const noexcept {}
};

// co_await handle: waits until that routine ends (or was stopped).
struct RoutineWait {
  std::shared_ptr<RoutineStatus> status;
  bool await_ready() const noexcept { return !status || status->done; }
  void await_suspend(Routine::Handle h) const {
    auto s = status;
    h.promise().wait.kind = WaitKind::Until;
    h.promise().wait.pred = [s] { return s->done; };
  }
  void await_resume() const noexcept {}
};
inline RoutineWait operator co_await(const RoutineHandle& h) { return RoutineWait{h.status()}; }

}  // namespace zv
