/*
 * Gives static access to the current engine's clock, measures wall time with a stopwatch and
 * formats dates. The Time functions read the live TimeState of Engine::Current(), and fall back to
 * fixed values when there is no engine. Stopwatch uses a steady clock and ignores the time scale.
 */
#include "engine/core/time.h"

#include <cstring>
#include <ctime>

#include "engine/core/engine.h"

namespace zv {

namespace Time {
static const TimeState* T() {
  Engine* e = Engine::Current();
  return e ? &e->time() : nullptr;
}
double time() { return T() ? T()->time : 0; }
double deltaTime() {
  auto* t = T();
  if (!t) return 0;
  // Code running inside a fixed step sees the step length, such as 0.02, instead of the frame's
  // delta.
  return t->inFixedStep ? t->fixedDeltaTime : t->deltaTime;
}
double unscaledTime() { return T() ? T()->unscaledTime : 0; }
double unscaledDeltaTime() { return T() ? T()->unscaledDeltaTime : 0; }
double timeScale() { return T() ? T()->timeScale : 1; }
void SetTimeScale(double s) {
  // Negative scales become 0, so scaled time cannot run backwards; without an engine the call does
  // nothing.
  if (Engine* e = Engine::Current()) e->time().timeScale = s < 0 ? 0 : s;
}
double fixedDeltaTime() { return T() ? T()->fixedDeltaTime : 0.02; }
double fixedTime() { return T() ? T()->fixedTime : 0; }
double timeSinceLevelLoad() { return T() ? T()->timeSinceLevelLoad : 0; }
double realtimeSinceStartup() {
  Engine* e = Engine::Current();
  return e ? e->realtimeSinceStartup() : 0;
}
int64_t frameCount() { return T() ? T()->frameCount : 0; }
}  // namespace Time

void Stopwatch::Start() {
  // A second Start keeps the original start point. Starting after Stop resumes: runs of 2 s and 3
  // s add up to 5 s.
  if (running_) return;
  running_ = true;
  start_ = Clock::now();
}
void Stopwatch::Stop() {
  if (!running_) return;
  accumulated_ += std::chrono::duration<double>(Clock::now() - start_).count();
  running_ = false;
}
void Stopwatch::Reset() {
  running_ = false;
  accumulated_ = 0;
}
double Stopwatch::ElapsedSeconds() const {
  double s = accumulated_;
  if (running_) s += std::chrono::duration<double>(Clock::now() - start_).count();
  return s;
}

std::string FormatTime(const std::string& pattern, std::chrono::system_clock::time_point tp) {
  std::time_t tt = std::chrono::system_clock::to_time_t(tp);
  std::tm tm{};
  localtime_r(&tt, &tm);
  int ms = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(tp.time_since_epoch()).count() % 1000);
  auto two = [](int v) { return (v < 10 ? "0" : "") + std::to_string(v); };
  std::string out;
  for (size_t i = 0; i < pattern.size();) {
    // Matching is case-sensitive (MM is the month, mm the minutes) and has no escape, so at four
    // minutes past the hour "comma" comes out as "co04a". compare clips at the end of the pattern.
    auto at = [&](const char* tok) { return pattern.compare(i, strlen(tok), tok) == 0; };
    if (at("yyyy")) { out += std::to_string(tm.tm_year + 1900); i += 4; }
    else if (at("MM")) { out += two(tm.tm_mon + 1); i += 2; }
    else if (at("dd")) { out += two(tm.tm_mday); i += 2; }
    else if (at("HH")) { out += two(tm.tm_hour); i += 2; }
    else if (at("mm")) { out += two(tm.tm_min); i += 2; }
    else if (at("ss")) { out += two(tm.tm_sec); i += 2; }
    else if (at("fff")) {
      std::string f = std::to_string(ms);
      // Pads to three digits: 7 becomes "007".
      out += std::string(3 - f.size(), '0') + f;
      i += 3;
    } else { out += pattern[i]; ++i; }
  }
  return out;
}

std::string FormatLocalTime(const std::string& pattern) {
  return FormatTime(pattern, std::chrono::system_clock::now());
}

}  // namespace zv
