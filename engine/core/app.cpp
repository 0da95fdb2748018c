/*
 * Answers application and screen queries by forwarding to the current engine's config and clock.
 * Without an engine the getters fall back to fixed values and the setters that need one do
 * nothing. Orientation, sleep timeout and crash metadata live in one process-wide state object
 * instead, so they outlast any single engine.
 */
#include "engine/core/app.h"

#include <sys/utsname.h>

#include <map>
#include <mutex>

#include "engine/core/engine.h"
#include "engine/core/log.h"

namespace zv {

namespace {
// `mu` guards `crash` alone; orientation and sleepTimeout are read and written without it.
struct AppState {
  ScreenOrientation orientation = ScreenOrientation::Portrait;
  int sleepTimeout = -2;  // system setting
  std::mutex mu;
  std::map<std::string, std::string> crash;
};
// Built on first use, so static initialisation order in other files doesn't matter.
AppState& S() {
  static AppState s;
  return s;
}
}  // namespace

namespace Application {
std::string persistentDataPath() { return Engine::Current() ? Engine::Get().config().persistentDir : ""; }
std::string dataPath() { return Engine::Current() ? Engine::Get().config().dataDir : ""; }
std::string temporaryCachePath() { return Engine::Current() ? Engine::Get().config().tempDir : ""; }
std::string platform() { return "Linux"; }
std::string version() { return "0.1.0"; }
std::string operatingSystem() {
  utsname u{};
  if (uname(&u) != 0) return "Linux";
  return std::string(u.sysname) + " " + u.release + " " + u.machine;
}
int targetFrameRate() { return Engine::Current() ? Engine::Get().time().targetFrameRate : -1; }
void SetTargetFrameRate(int fps) {
  if (Engine::Current()) Engine::Get().time().targetFrameRate = fps;
}
bool isEditor() { return false; }
void Quit() {
  if (Engine::Current()) Engine::Get().RequestQuit();
}
}  // namespace Application

namespace Screen {
int width() { return Engine::Current() ? Engine::Get().config().screenWidth : 0; }
int height() { return Engine::Current() ? Engine::Get().config().screenHeight : 0; }
void SetResolution(int w, int h) {
  if (!Engine::Current() || w <= 0 || h <= 0) return;
  Engine::Get().mutableConfig().screenWidth = w;
  Engine::Get().mutableConfig().screenHeight = h;
}
ScreenOrientation orientation() { return S().orientation; }
// Swaps width and height just when the change crosses between portrait and landscape: 1080x1920
// becomes 1920x1080 on Portrait to LandscapeLeft, but stays put on Portrait to PortraitUpsideDown.
// With no engine the orientation is still stored, without a swap.
void SetOrientation(ScreenOrientation o) {
  ScreenOrientation old = S().orientation;
  S().orientation = o;
  bool wasPortrait = old == ScreenOrientation::Portrait || old == ScreenOrientation::PortraitUpsideDown;
  bool isPortrait = o == ScreenOrientation::Portrait || o == ScreenOrientation::PortraitUpsideDown;
  if (wasPortrait != isPortrait && Engine::Current()) {
    auto& c = Engine::Get().mutableConfig();
    std::swap(c.screenWidth, c.screenHeight);
  }
}
int sleepTimeout() { return S().sleepTimeout; }
void SetSleepTimeout(int t) { S().sleepTimeout = t; }
}  // namespace Screen

namespace CrashMetadata {
void Set(const std::string& key, const std::string& value) {
  {
    // The inner scope releases the lock before logging, so slow log output doesn't hold up other
    // callers.
    std::lock_guard lk(S().mu);
    S().crash[key] = value;
  }
  Log::Debug("Crash metadata: " + key + " = " + value);
}
// An unknown key and a key stored with empty text both give "".
std::string Get(const std::string& key) {
  std::lock_guard lk(S().mu);
  auto it = S().crash.find(key);
  return it == S().crash.end() ? "" : it->second;
}
}  // namespace CrashMetadata

}  // namespace zv
