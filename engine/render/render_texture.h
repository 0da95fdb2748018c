#pragma once
// Render textures: an off-screen premultiplied target cameras can draw into and images can show.
#include <memory>
#include <string>

#include "engine/render/raster_target.h"

namespace zv {

class RenderTexture {
 public:
  // Null when the size is out of bounds. The depth flag is kept for callers that ask for it;
  // drawing is ordered by sorting, not by a depth buffer.
  static std::shared_ptr<RenderTexture> Create(int width, int height, int depthBits = 0);

  int width() const { return target_.width(); }
  int height() const { return target_.height(); }
  int depth() const { return depth_; }
  bool hasDepthBuffer() const { return depth_ > 0; }
  const std::string& name() const { return name_; }
  void SetName(std::string n) { name_ = std::move(n); }
  bool IsCreated() const { return !released_; }
  // Frees the pixels; a later draw into it recreates them at the same size.
  void Release();
  bool Resize(int width, int height);

  RasterTarget& target();
  const RasterTarget& target() const { return target_; }

  // Read-back of an area (clipped) into a texture at (dstX, dstY); applies it.
  bool ReadPixels(Texture& dst, IRect area, int dstX = 0, int dstY = 0) const;
  TexturePtr ToTexture(TextureFormat format = TextureFormat::RGBA32) const;

 private:
  RasterTarget target_;
  int w_ = 0, h_ = 0;
  int depth_ = 0;
  bool released_ = false;
  std::string name_;
};
using RenderTexturePtr = std::shared_ptr<RenderTexture>;

// Draws a texture scaled over the whole render texture, replacing its pixels.
void Blit(const Texture& src, RenderTexture& dst);
void Blit(const RenderTexture& src, RenderTexture& dst);

}  // namespace zv
