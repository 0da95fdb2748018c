#pragma once
// The render system: the screen framebuffer, the cameras and renderers that draw into it, and
// screen capture. Attached to the engine as a service; it draws in the frame's Render phase:
// every enabled camera by depth into its target (or the screen), each with the renderers its
// culling mask accepts, in sorting order (see renderer.h).
#include <functional>
#include <string>
#include <vector>

#include "engine/core/engine.h"
#include "engine/core/ref.h"
#include "engine/render/camera.h"
#include "engine/render/raster_target.h"
#include "engine/render/renderer.h"

namespace zv {

class RenderService : public EngineService {
 public:
  explicit RenderService(Engine& e);
  ~RenderService() override;

  // The screen framebuffer at the configured screen size; holds the last rendered frame.
  RasterTarget& screen();
  uint64_t framesRendered() const { return frames_; }

  // Draws every enabled camera; the engine calls it in the Render phase.
  void RenderFrame();
  void RenderCamera(Camera& camera);

  std::vector<Camera*> cameras() const;  // enabled, by depth then enable order
  Camera* mainCamera() const;

  // Screen capture of the last rendered frame. CaptureScreen reads now (after rendering, e.g.
  // from an end-of-frame routine); RequestCapture reads at the end of this frame and calls back.
  TexturePtr CaptureScreen(IRect area) const;
  bool ReadScreenPixels(Texture& dst, IRect area, int dstX = 0, int dstY = 0) const;
  void RequestCapture(IRect area, std::function<void(TexturePtr)> done);

  // The current frame as PNG (rendering one first when none was rendered yet).
  bool EncodeScreenPng(std::vector<uint8_t>& out, std::string& error);
  bool SaveScreenshot(const std::string& path, std::string* error = nullptr);

  // Registry, kept by the components themselves.
  void Register(Renderer* r);
  void Unregister(Renderer* r);
  void Register(Camera* c);
  void Unregister(Camera* c);
  uint64_t NextSerial() { return ++serial_; }

 private:
  void EnsureScreenSize();
  Engine& engine_;
  RasterTarget screen_;
  std::vector<Ref<Renderer>> renderers_;
  std::vector<Ref<Camera>> cameras_;
  struct Capture {
    IRect area;
    std::function<void(TexturePtr)> done;
  };
  std::vector<Capture> captures_;
  SystemId renderSystem_ = 0, endSystem_ = 0;
  uint64_t frames_ = 0;
  uint64_t serial_ = 0;
};

// Writes the current frame of the engine of this process as a PNG file (zvhost's "screenshot"
// step). False, with the reason logged, when there is no engine or the write fails.
bool SaveScreenshot(const std::string& path);

}  // namespace zv
