#pragma once
// Application, device and screen queries, in the spirit of the usual engine statics.
#include <string>

namespace zv {

enum class ScreenOrientation { Portrait = 1, PortraitUpsideDown = 2, LandscapeLeft = 3, LandscapeRight = 4 };

namespace Application {
std::string persistentDataPath();   // the app's writable folder
std::string dataPath();             // the read-only data folder (built-in scenes, resources)
std::string temporaryCachePath();
std::string platform();             // "Linux"
std::string version();              // engine version text
std::string operatingSystem();      // e.g. "Linux 6.1.0 x86_64"
int targetFrameRate();
void SetTargetFrameRate(int fps);
bool isEditor();
void Quit();
}  // namespace Application

namespace Screen {
int width();
int height();
void SetResolution(int w, int h);
ScreenOrientation orientation();
void SetOrientation(ScreenOrientation o);
int sleepTimeout();                 // -1: never sleep
void SetSleepTimeout(int t);
constexpr int NeverSleep = -1;
}  // namespace Screen

// Crash-report metadata: a key/value store, each change written to the log.
namespace CrashMetadata {
void Set(const std::string& key, const std::string& value);
std::string Get(const std::string& key);
}  // namespace CrashMetadata

}  // namespace zv
