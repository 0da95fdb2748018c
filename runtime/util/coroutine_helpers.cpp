/*
 * Starts a small coroutine on the given component for each kind of wait and returns its handle. A
 * null component gives an empty handle, and an empty callback is skipped.
 */
#include "runtime/util/coroutine_helpers.h"

namespace Activities::Core::CoroutineHelperExtensions {

zv::RoutineHandle WaitAndCallback(zv::Component* c, float time, std::function<void()> callback) {
  if (!c) return {};
  // The values are passed as parameters, not captured, because parameters move into the
  // coroutine's own frame. Captures would live in the temporary lambda, which is gone before the
  // wait is over.
  return c->StartRoutine([](float t, std::function<void()> cb) -> zv::Routine {
    co_await zv::Seconds(t);
    if (cb) cb();
  }(time, std::move(callback)));
}

// An empty condition counts as not yet true, so the routine keeps waiting and the callback does
// not run.
zv::RoutineHandle DoWhen(zv::Component* c, std::function<bool()> condition, std::function<void()> callback) {
  if (!c) return {};
  return c->StartRoutine([](std::function<bool()> cond, std::function<void()> cb) -> zv::Routine {
    while (!(cond && cond())) co_await zv::NextFrame();
    if (cb) cb();
  }(std::move(condition), std::move(callback)));
}

// The condition is tested before each call, so one that is false at the start, or empty, gives no
// call at all.
zv::RoutineHandle DoWhile(zv::Component* c, std::function<bool()> condition, std::function<void()> callback) {
  if (!c) return {};
  return c->StartRoutine([](std::function<bool()> cond, std::function<void()> cb) -> zv::Routine {
    while (cond && cond()) {
      if (cb) cb();
      co_await zv::NextFrame();
    }
  }(std::move(condition), std::move(callback)));
}

}  // namespace Activities::Core::CoroutineHelperExtensions
