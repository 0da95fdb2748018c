#pragma once
// Premultiplied RGBA8 pixel buffers the rasteriser draws into, and coverage masks.
//
// Screen space: (0, 0) is the bottom-left corner, y grows upwards, pixel (x, y) covers
// [x, x+1) x [y, y+1) and its centre is (x + 0.5, y + 0.5). Row 0 in memory is the bottom row.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/render/texture.h"

namespace zv {

struct IRect {
  int x = 0, y = 0, width = 0, height = 0;
  constexpr bool operator==(const IRect&) const = default;
  constexpr int xMax() const { return x + width; }
  constexpr int yMax() const { return y + height; }
  constexpr bool empty() const { return width <= 0 || height <= 0; }
  IRect Intersect(const IRect& o) const;
};

class RasterTarget {
 public:
  RasterTarget() = default;
  RasterTarget(int width, int height) { Resize(width, height); }
  // Cleared to transparent; false (and unchanged) when the size is out of bounds.
  bool Resize(int width, int height);

  int width() const { return width_; }
  int height() const { return height_; }
  IRect bounds() const { return {0, 0, width_, height_}; }
  uint32_t* row(int y) { return pixels_.data() + size_t(y) * width_; }
  const uint32_t* row(int y) const { return pixels_.data() + size_t(y) * width_; }
  uint32_t* data() { return pixels_.data(); }
  const uint32_t* data() const { return pixels_.data(); }

  void Clear(Color c);
  void Clear(Color c, IRect area);
  uint32_t GetPremultiplied(int x, int y) const;
  Color32 GetPixel32(int x, int y) const;  // straight alpha; transparent outside

  // Straight-alpha copy of an area (clipped to the target), bottom row first.
  std::vector<Color32> ReadPixels(IRect area) const;
  // Copies `area` into `dst` at (dstX, dstY), unpremultiplying; applies the texture.
  // False when nothing overlaps.
  bool ReadInto(Texture& dst, IRect area, int dstX = 0, int dstY = 0) const;
  // A new texture holding `area` (clipped); null when empty.
  TexturePtr Capture(IRect area, TextureFormat format = TextureFormat::RGBA32) const;

  bool EncodePng(std::vector<uint8_t>& out, std::string& error, bool alpha = true) const;

 private:
  int width_ = 0, height_ = 0;
  std::vector<uint32_t> pixels_;
};

// Per-pixel coverage (0..255) in a target's screen space: draws under a mask are multiplied by
// it, and pixels outside the mask's area are not drawn. Built from a mask graphic drawn into a
// scratch target, or filled directly.
class CoverageMask {
 public:
  CoverageMask() = default;
  CoverageMask(IRect area, uint8_t fill = 0) { Reset(area, fill); }
  void Reset(IRect area, uint8_t fill = 0);
  // The alpha of `src` inside `area`.
  static CoverageMask FromAlpha(const RasterTarget& src, IRect area);
  // Intersection with another mask (product), as nested masks combine.
  void Multiply(const CoverageMask& other);

  IRect area() const { return area_; }
  uint8_t at(int x, int y) const {
    if (x < area_.x || y < area_.y || x >= area_.xMax() || y >= area_.yMax()) return 0;
    return cov_[size_t(y - area_.y) * area_.width + (x - area_.x)];
  }
  uint8_t* row(int y) { return cov_.data() + size_t(y - area_.y) * area_.width; }
  const uint8_t* row(int y) const { return cov_.data() + size_t(y - area_.y) * area_.width; }

 private:
  IRect area_;
  std::vector<uint8_t> cov_;
};

}  // namespace zv
