#pragma once
// One embedded engine as every host runs it: the engine with its modules, the built-in scenes of
// the data folder, the host's notification inbox and the receiver of outbound messages.
// zvhost, the C API and the JNI natives are thin layers over this.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/engine.h"
#include "engine/serial/json.h"

namespace zvhost {

struct HostConfig {
  std::string dataDir;        // built-in scenes, resources, sample content
  std::string persistentDir;  // prefs, caches
  std::string tempDir;
  int screenWidth = 1080;
  int screenHeight = 1920;
  std::string firstScene = "ActivityLoader";
  // Settings: content and API hosts (production and staging).
  std::string contentProductionUrl, contentStagingUrl;
  std::string apiProductionUrl, apiStagingUrl;
  std::string audioOut;                  // WAV file of everything heard, empty for none
  std::vector<std::string> microphones;  // microphone device specs
  std::vector<std::string> permissions;  // "android.permission.X=granted|refused|delay:S"
  unsigned workerThreads = 0;

  // Reads the same options from a JSON object (the C API and JNI take it as text).
  bool FromJson(const std::string& json, std::string* error);
  // Fills what is left empty from the checkout: the data folder beside the binary, and folders
  // under the system temporary folder.
  void FillDefaults(const std::string& executablePath);
};

class HostApp {
 public:
  explicit HostApp(HostConfig config);
  ~HostApp();
  HostApp(const HostApp&) = delete;
  HostApp& operator=(const HostApp&) = delete;

  bool Start(std::string* error);
  // Queued; delivered in the next frame's host step.
  void ReceiveNotification(std::string json);
  void Frame(double deltaSeconds);
  // The in-process receiver of outbound messages (used when no Java VM is attached).
  void SetReceiver(std::function<void(const std::string&)> receiver);
  bool SaveScreenshot(const std::string& path, std::string* error);
  // Presses and releases the centre of the UI object at `path` ("Canvas/TopBar/Close").
  bool Tap(const std::string& path, std::string* error);
  // {"x": px, "y": px, "phase": "began|moved|ended|cancelled", "finger": 0}, y from the bottom.
  bool Touch(const zv::json::Value& touch, std::string* error);

  // Records the screen and the listener's mix into an MP4 from the next frame on (on a virtual
  // clock every frame is kept); StopRecording finishes the file and waits for it.
  bool StartRecording(const std::string& path, std::string* error);
  bool StopRecording(std::string* error);

  zv::Engine& engine() { return *engine_; }
  const HostConfig& config() const { return config_; }

 private:
  HostConfig config_;
  std::unique_ptr<zv::Engine> engine_;
  std::vector<std::string> inbox_;
  std::shared_ptr<void> recording_;
};

}  // namespace zvhost
