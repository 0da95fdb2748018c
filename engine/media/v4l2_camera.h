#pragma once
// A camera on a V4L2 device (/dev/videoN), captured in YUYV on the device's own thread.
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/media/camera_device.h"

namespace zv::media {

class V4l2CameraDevice : public CameraDevice {
 public:
  // One device per capture-capable /dev/video* node.
  static std::vector<CameraDevicePtr> Probe(Engine& engine);
  V4l2CameraDevice(Engine& engine, std::string path, std::string name);
  ~V4l2CameraDevice() override;

 protected:
  void BeginCapture() override;
  void EndCapture() override;
  bool Poll(double unscaledDelta, std::string& error) override;

 private:
  void Run();
  std::string path_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<uint8_t> pending_;
  int pendingW_ = 0, pendingH_ = 0;
  bool fresh_ = false;
  std::string error_;
};

}  // namespace zv::media
