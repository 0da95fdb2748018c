/*
 * Stores pixels premultiplied for drawing and converts them to straight alpha when they are read
 * out as colours, textures or PNG. Areas given to the clear and read methods are clipped to the
 * target first, because row() does no bounds checks. Capture builds on ReadInto and EncodePng on
 * ReadPixels, so the conversion follows the same rule on each path. CoverageMask keeps one byte
 * per pixel, addressed in the same screen coordinates as the target.
 */
#include "engine/render/raster_target.h"

#include <algorithm>
#include <cstring>

#include "engine/core/parallel.h"
#include "engine/render/image_codec.h"
#include "engine/render/pixel.h"

namespace zv {

IRect IRect::Intersect(const IRect& o) const {
  int x0 = std::max(x, o.x), y0 = std::max(y, o.y);
  int x1 = std::min(xMax(), o.xMax()), y1 = std::min(yMax(), o.yMax());
  // Separate or merely touching rectangles give zero size, never a negative one: spans 0..4 and
  // 4..8 meet at x 4 and count as empty.
  if (x1 <= x0 || y1 <= y0) return {x0, y0, 0, 0};
  return {x0, y0, x1 - x0, y1 - y0};
}

bool RasterTarget::Resize(int width, int height) {
  if (!ImageLimits::Allowed(width, height)) return false;
  width_ = width;
  height_ = height;
  pixels_.assign(size_t(width) * height, 0);
  return true;
}

void RasterTarget::Clear(Color c) {
  std::fill(pixels_.begin(), pixels_.end(), px::PremultipliedFrom(c));
}

void RasterTarget::Clear(Color c, IRect area) {
  area = area.Intersect(bounds());
  if (area.empty()) return;
  const uint32_t v = px::PremultipliedFrom(c);
  // A whole screen is megabytes of stores: split it into bands of rows over the raster threads.
  const int rows = int64_t(area.width) * area.height >= (1 << 18) ? 64 : area.height;
  // From 512 x 512 pixels up, the bands hold 64 rows: 1920 x 1080 makes 17, the last with 56 rows.
  // Smaller areas are a single band. Bands share no row, so they need no locking.
  ForkJoin::Shared().Run((area.height + rows - 1) / rows, [&](int b) {
    const int y0 = area.y + b * rows, y1 = std::min(area.yMax(), y0 + rows);
    for (int y = y0; y < y1; ++y) std::fill_n(row(y) + area.x, area.width, v);
  });
}

uint32_t RasterTarget::GetPremultiplied(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  return pixels_[size_t(y) * width_ + x];
}

Color32 RasterTarget::GetPixel32(int x, int y) const { return px::Unpremultiply(GetPremultiplied(x, y)); }

std::vector<Color32> RasterTarget::ReadPixels(IRect area) const {
  area = area.Intersect(bounds());
  std::vector<Color32> out;
  if (area.empty()) return out;
  out.resize(size_t(area.width) * area.height);
  for (int y = 0; y < area.height; ++y) {
    const uint32_t* s = row(area.y + y) + area.x;
    Color32* d = &out[size_t(y) * area.width];
    for (int x = 0; x < area.width; ++x) d[x] = px::Unpremultiply(s[x]);
  }
  return out;
}

bool RasterTarget::ReadInto(Texture& dst, IRect area, int dstX, int dstY) const {
  // Reading from x -10 into dstX 0 starts at source x 0 and dstX 10, so pixels keep their offset
  // within the area.
  IRect src = area.Intersect(bounds());
  // Shift the destination by what clipping removed, then clip to the texture.
  dstX += src.x - area.x;
  dstY += src.y - area.y;
  IRect d = IRect{dstX, dstY, src.width, src.height}.Intersect({0, 0, dst.width(), dst.height()});
  if (d.empty() || src.empty()) return false;
  // Clipping at the texture's left or bottom edge moves the source start too: dstX -5 skips the
  // first five source columns.
  int sx = src.x + (d.x - dstX), sy = src.y + (d.y - dstY);
  bool opaque = !dst.hasAlpha();
  Color32* tp = dst.data();
  for (int y = 0; y < d.height; ++y) {
    const uint32_t* s = row(sy + y) + sx;
    Color32* o = tp + size_t(d.y + y) * dst.width() + d.x;
    for (int x = 0; x < d.width; ++x) {
      Color32 c = px::Unpremultiply(s[x]);
      // A format without alpha gets 255, whatever the target held.
      if (opaque) c.a = 255;
      o[x] = c;
    }
  }
  dst.Apply();
  return true;
}

TexturePtr RasterTarget::Capture(IRect area, TextureFormat format) const {
  // An area partly outside the target gives a smaller texture, not a padded one.
  IRect a = area.Intersect(bounds());
  if (a.empty()) return nullptr;
  auto tex = Texture::Create(a.width, a.height, format);
  if (!tex) return nullptr;
  ReadInto(*tex, a, 0, 0);
  return tex;
}

bool RasterTarget::EncodePng(std::vector<uint8_t>& out, std::string& error, bool alpha) const {
  if (width_ == 0) {
    error = "PNG: empty frame";
    return false;
  }
  // PNG stores straight alpha, so the premultiplied buffer cannot be passed on directly.
  std::vector<Color32> pixels = ReadPixels(bounds());
  PngOptions o;
  o.alpha = alpha;
  return zv::EncodePng(pixels.data(), width_, height_, o, out, error);
}

void CoverageMask::Reset(IRect area, uint8_t fill) {
  // A negative or oversized area becomes an empty one, and at() then reports 0 everywhere.
  if (area.width < 0 || area.height < 0 || !ImageLimits::Allowed(std::max(area.width, 1), std::max(area.height, 1)))
    area = {};
  area_ = area;
  cov_.assign(size_t(std::max(area.width, 0)) * std::max(area.height, 0), fill);
}

CoverageMask CoverageMask::FromAlpha(const RasterTarget& src, IRect area) {
  CoverageMask m;
  m.Reset(area, 0);
  IRect a = area.Intersect(src.bounds());
  for (int y = a.y; y < a.yMax(); ++y) {
    const uint32_t* s = src.row(y);
    uint8_t* d = m.row(y);
    for (int x = a.x; x < a.xMax(); ++x) d[x - area.x] = uint8_t(px::A(s[x]));
  }
  return m;
}

void CoverageMask::Multiply(const CoverageMask& other) {
  for (int y = area_.y; y < area_.yMax(); ++y) {
    uint8_t* d = row(y);
    // Outside the other mask at() gives 0, so coverage there is wiped while this mask keeps its
    // area. Two values of 128 combine to 64.
    for (int x = area_.x; x < area_.xMax(); ++x) d[x - area_.x] = uint8_t(px::Div255(d[x - area_.x] * other.at(x, y)));
  }
}

}  // namespace zv
