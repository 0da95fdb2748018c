#pragma once
// Engine time. Time is driven from outside: the host (or zvhost, or a test) runs one frame with a
// delta. Scaled time stands still at time scale 0, so every wait and time-out of the system pauses.
#include <chrono>
#include <cstdint>
#include <string>

namespace zv {

struct TimeState {
  double time = 0;               // scaled time since start
  double deltaTime = 0;          // scaled delta of this frame
  double unscaledTime = 0;
  double unscaledDeltaTime = 0;
  double timeScale = 1;
  double fixedDeltaTime = 0.02;
  double fixedTime = 0;
  double timeSinceLevelLoad = 0;
  double levelLoadTime = 0;      // scaled time at the last scene load
  double maximumDeltaTime = 1.0 / 3.0;
  int64_t frameCount = 0;
  int targetFrameRate = -1;
  bool inFixedStep = false;
};

// Static access to the current engine's time, in the spirit of the usual engine API.
namespace Time {
double time();
double deltaTime();
double unscaledTime();
double unscaledDeltaTime();
double timeScale();
void SetTimeScale(double s);
double fixedDeltaTime();
double fixedTime();
double timeSinceLevelLoad();
double realtimeSinceStartup();  // wall clock since the engine was created
int64_t frameCount();
}  // namespace Time

// Wall-clock stopwatch for real-time measurements.
class Stopwatch {
 public:
  void Start();
  void Stop();
  void Reset();
  void Restart() { Reset(); Start(); }
  bool IsRunning() const { return running_; }
  double ElapsedSeconds() const;
  int64_t ElapsedMilliseconds() const { return static_cast<int64_t>(ElapsedSeconds() * 1000); }

 private:
  using Clock = std::chrono::steady_clock;
  bool running_ = false;
  Clock::time_point start_{};
  double accumulated_ = 0;
};

// Formats the local date and time with "yyyy", "MM", "dd", "HH", "mm", "ss", "fff" tokens,
// e.g. FormatLocalTime("yyyy-MM-dd_HH-mm-ss").
std::string FormatLocalTime(const std::string& pattern);
std::string FormatTime(const std::string& pattern, std::chrono::system_clock::time_point t);

}  // namespace zv
