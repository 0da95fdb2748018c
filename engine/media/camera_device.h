#pragma once
// Camera devices: a file-backed camera (a video or an image sequence decoded with FFmpeg, looping
// at its own frame rate) and a V4L2 camera where the machine has one. Starts complete on the main
// thread once the first frame is in the preview texture, which is then updated every frame.
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/engine.h"
#include "engine/core/event.h"
#include "engine/media/frame_stream.h"
#include "engine/render/texture.h"

namespace zv::media {


enum class CameraFacing { Any, Front, Rear };

class CameraDevice {
 public:
  using StartFn = std::function<void(bool ok, const TexturePtr& preview)>;
  enum class State { Stopped, Starting, Running };

  virtual ~CameraDevice();
  const std::string& name() const { return name_; }
  bool isFrontFacing() const { return front_; }
  bool hasFlash() const { return hasFlash_; }
  bool flashOn() const { return flash_; }
  // False (and nothing changes) on a camera without a flash.
  bool SetFlash(bool on);

  State state() const { return state_; }
  bool isRunning() const { return state_ == State::Running; }
  // Asynchronous: `done` runs on the main thread with the preview texture once the first frame
  // arrived, or with false when the start failed or was stopped first. On a running camera it
  // completes (next frame) at once.
  void Start(StartFn done);
  void Stop();
  const TexturePtr& previewTexture() const { return preview_; }
  int64_t framesDelivered() const { return frames_; }
  // The last frame as straight RGBA, bottom row first (for the face detector).
  const std::vector<uint8_t>& lastFrame() const { return last_; }
  int frameWidth() const { return width_; }
  int frameHeight() const { return height_; }
  Event<CameraDevice&> onFrame;  // after each new frame reached the preview texture

  // The service's per-frame step (main thread).
  void Tick(double unscaledDelta);

 protected:
  CameraDevice(Engine& engine, std::string name, bool front, bool flash);
  // Backend: begin producing frames; Poll returns true when a new frame was put in `last_`
  // (with width_/height_), sets `error` when the device failed.
  virtual void BeginCapture() = 0;
  virtual void EndCapture() = 0;
  virtual bool Poll(double unscaledDelta, std::string& error) = 0;
  virtual double startDelay() const { return 0; }
  virtual std::string startFailure() const { return {}; }

  Engine& engine_;
  std::vector<uint8_t> last_;
  int width_ = 0, height_ = 0;

 private:
  void Complete(bool ok);
  std::string name_;
  bool front_, hasFlash_, flash_ = false;
  State state_ = State::Stopped;
  double startWait_ = 0;
  bool capturing_ = false;
  std::vector<StartFn> waiting_;
  TexturePtr preview_;
  int64_t frames_ = 0;
};

struct FileCameraConfig {
  std::string name = "File Camera";
  std::string path;            // video file or image sequence ("frames/%03d.png") or one image
  bool frontFacing = false;
  bool hasFlash = false;
  double fps = 30;             // for image sequences and stills
  double startDelay = 0;       // seconds (unscaled) before the first frame
  std::string failStart;       // non-empty: starts fail with this message
};

class FileCameraDevice : public CameraDevice {
 public:
  FileCameraDevice(Engine& engine, FileCameraConfig config);
  ~FileCameraDevice() override;
  const FileCameraConfig& config() const { return config_; }

 protected:
  void BeginCapture() override;
  void EndCapture() override;
  bool Poll(double unscaledDelta, std::string& error) override;
  double startDelay() const override { return config_.startDelay; }
  std::string startFailure() const override { return config_.failStart; }

 private:
  FileCameraConfig config_;
  std::unique_ptr<FrameStream> stream_;
  StreamFrame held_;  // its buffer goes back to the decoder with the next frame
  double clock_ = 0;
  int64_t cycle_ = 0;
};

using CameraDevicePtr = std::shared_ptr<CameraDevice>;

// The engine's cameras. Devices come from configuration (file cameras) and from the machine
// (V4L2 devices under /dev, probed on request).
class CameraService : public EngineService {
 public:
  explicit CameraService(Engine& engine);
  ~CameraService() override;

  CameraDevicePtr AddFileCamera(FileCameraConfig config);
  // "front=clip.mp4,flash;rear=frames/%03d.png,fps=12,delay=0.5;rear=x.mp4,fail=busy". False
  // with `error` (and nothing added) when a part does not parse.
  bool Configure(std::string_view spec, std::string* error = nullptr);
  // Adds a V4L2 device for each /dev/video* that captures; returns how many.
  int ProbeV4l2();
  void Clear();

  const std::vector<CameraDevicePtr>& devices() const { return devices_; }
  // Devices facing that way (all for Any), in order of addition.
  std::vector<CameraDevicePtr> Query(CameraFacing facing) const;
  // The first of the facing, else the first of any; null when there is no camera.
  CameraDevicePtr Select(CameraFacing facing) const;

  // Asks for "android.permission.CAMERA" through the permission service.
  void RequestPermission(std::function<void(bool granted)> done);

 private:
  Engine& engine_;
  std::vector<CameraDevicePtr> devices_;
  SystemId system_ = 0;
};

// One camera for a capture screen: start (front or rear, with fallback), switch, stop. Starts
// and switches are serialised: each begins when the one before has completed.
class CameraController {
 public:
  explicit CameraController(CameraService& service);
  ~CameraController();

  void Start(bool front, std::function<void(bool ok)> done = {});
  // Stops the current device and starts the one facing the other way. Completes with false, and
  // changes nothing, with fewer than two cameras.
  void Switch(std::function<void(bool ok)> done = {});
  void Stop();

  const CameraDevicePtr& device() const { return device_; }
  bool isRunning() const { return device_ && device_->isRunning(); }
  bool isFrontFacing() const { return device_ && device_->isFrontFacing(); }
  bool isSwitchSupported() const { return service_.devices().size() >= 2; }
  TexturePtr previewTexture() const { return device_ ? device_->previewTexture() : nullptr; }
  bool busy() const { return running_; }

 private:
  using Op = std::function<void(std::function<void()> next)>;
  void Enqueue(Op op);
  void RunNext();
  void StartDevice(CameraDevicePtr dev, std::function<void(bool)> done, std::function<void()> next);

  CameraService& service_;
  CameraDevicePtr device_;
  std::deque<Op> ops_;
  bool running_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace zv::media
