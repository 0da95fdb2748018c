/*
 * Holds an off-screen pixel target that can be freed and brought back at the same size, and copies
 * images over it. Release drops the pixels but leaves w_ and h_ alone; the next non-const target()
 * call allocates from them.
 */
#include "engine/render/render_texture.h"

#include "engine/render/canvas_2d.h"

namespace zv {

std::shared_ptr<RenderTexture> RenderTexture::Create(int width, int height, int depthBits) {
  if (!ImageLimits::Allowed(width, height)) return nullptr;
  auto rt = std::make_shared<RenderTexture>();
  rt->w_ = width;
  rt->h_ = height;
  rt->depth_ = std::max(0, depthBits);
  rt->target_.Resize(width, height);
  return rt;
}

void RenderTexture::Release() {
  target_ = RasterTarget();
  released_ = true;
}

bool RenderTexture::Resize(int width, int height) {
  // The stored size changes only once the target accepts the new one, so a refused resize leaves
  // target() with the old dimensions.
  if (!target_.Resize(width, height)) return false;
  w_ = width;
  h_ = height;
  released_ = false;
  return true;
}

RasterTarget& RenderTexture::target() {
  if (released_) {
    target_.Resize(w_, h_);
    released_ = false;
  }
  return target_;
}

bool RenderTexture::ReadPixels(Texture& dst, IRect area, int dstX, int dstY) const {
  return target_.ReadInto(dst, area, dstX, dstY);
}

TexturePtr RenderTexture::ToTexture(TextureFormat format) const { return target_.Capture(target_.bounds(), format); }

namespace {
void BlitPaint(const Paint& p, RenderTexture& dst) {
  RasterTarget& t = dst.target();
  t.Clear(Color::Clear());
  Canvas2D c(t);
  c.DrawImage({0, 0, float(t.width()), float(t.height())}, {0, 0, 1, 1}, p);
}
}  // namespace

void Blit(const Texture& src, RenderTexture& dst) {
  Paint p;
  p.texture = &src;
  p.filter = FilterMode::Bilinear;
  BlitPaint(p, dst);
}

void Blit(const RenderTexture& src, RenderTexture& dst) {
  // BlitPaint clears the destination before it samples, so drawing a render texture onto itself
  // would first erase the source.
  if (&src == &dst) return;
  Paint p;
  p.renderSource = &src.target();
  BlitPaint(p, dst);
}

}  // namespace zv
