#pragma once
// Waits across frames that end in a call back; each runs as a routine on the given component
// and ends with it.
#include <functional>

#include "engine/core/engine.h"

namespace Activities::Core::CoroutineHelperExtensions {

// Waits `time` seconds of scaled time (frozen at time scale 0), then calls back.
zv::RoutineHandle WaitAndCallback(zv::Component* c, float time, std::function<void()> callback);
// Tests the condition every frame; when it holds, calls back once and ends.
zv::RoutineHandle DoWhen(zv::Component* c, std::function<bool()> condition, std::function<void()> callback);
// Calls back every frame while the condition holds; ends when it first fails.
zv::RoutineHandle DoWhile(zv::Component* c, std::function<bool()> condition, std::function<void()> callback);
inline void SafeCall(const std::function<void()>& action) {
  if (action) action();
}

}  // namespace Activities::Core::CoroutineHelperExtensions
