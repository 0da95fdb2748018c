#pragma once
// Textures: pixels in memory, uploaded to a premultiplied copy by Apply() for the rasteriser.
//
// Pixel (0, 0) is the bottom-left corner and rows run upwards, as in screen space. Get/SetPixels
// use straight alpha. Like a GPU texture, drawing uses what was last applied; codecs and Resize
// apply for you.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/math.h"

namespace zv {

enum class TextureFormat { RGB24, RGBA32, ARGB32 = RGBA32 };  // ARGB32 differs only in GPU byte order
enum class WrapMode { Clamp, Repeat };
enum class FilterMode { Point, Bilinear };
enum class ResizeFilter { Bilinear, Box };

// Bounds every image allocation: decoders and constructors refuse larger sizes up front.
// 64 Mpixel is 256 MB of RGBA, already far past any photo or drawing the app handles.
struct ImageLimits {
  static constexpr int kMaxSide = 16384;
  static constexpr int64_t kMaxPixels = 64ll * 1024 * 1024;
  static bool Allowed(int64_t w, int64_t h) {
    return w > 0 && h > 0 && w <= kMaxSide && h <= kMaxSide && w * h <= kMaxPixels;
  }
};

class Texture {
 public:
  // Null when the size is out of bounds. New textures are transparent black (opaque black for RGB24).
  static std::shared_ptr<Texture> Create(int width, int height, TextureFormat format = TextureFormat::RGBA32,
                                         bool mipmaps = false, std::string* error = nullptr);
  // Takes straight-alpha pixels, bottom row first; applies at once.
  static std::shared_ptr<Texture> FromPixels(int width, int height, std::vector<Color32> pixels,
                                             TextureFormat format = TextureFormat::RGBA32,
                                             std::string* error = nullptr, bool mipmaps = false);

  int width() const { return width_; }
  int height() const { return height_; }
  TextureFormat format() const { return format_; }
  bool hasAlpha() const { return format_ != TextureFormat::RGB24; }
  const std::string& name() const { return name_; }
  void SetName(std::string n) { name_ = std::move(n); }
  WrapMode wrapMode() const { return wrap_; }
  void SetWrapMode(WrapMode w) { wrap_ = w; }
  FilterMode filterMode() const { return filter_; }
  void SetFilterMode(FilterMode f) { filter_ = f; }
  bool mipmaps() const { return mipmaps_; }
  int mipmapCount() const { return int(levels_.size()); }
  bool destroyed() const { return destroyed_; }

  Color32 GetPixel32(int x, int y) const;  // clamped into range
  Color GetPixel(int x, int y) const;
  // Bilinear at normalised (u, v) with the texture's wrap mode.
  Color GetPixelBilinear(float u, float v) const;
  void SetPixel(int x, int y, Color c);
  void SetPixel32(int x, int y, Color32 c);
  const std::vector<Color32>& GetPixels32() const { return pixels_; }
  std::vector<Color> GetPixels() const;
  // False when the count does not match width * height.
  bool SetPixels32(const std::vector<Color32>& pixels);
  bool SetPixels(const std::vector<Color>& pixels);
  // Rectangle variants (x, y, w, h inside the texture).
  std::vector<Color32> GetPixels32(int x, int y, int w, int h) const;
  bool SetPixels32(int x, int y, int w, int h, const std::vector<Color32>& pixels);
  void Fill(Color c);
  Color32* data() { return pixels_.data(); }

  // Uploads the pixels (premultiplied, mip chain when enabled) for drawing.
  void Apply(bool updateMipmaps = true);
  // Uploads only a changed area (x, y, w, h; clipped), for tools that paint a little each frame.
  void ApplyArea(int x, int y, int w, int h, bool updateMipmaps = true);
  // Reallocates to a new size, keeping the format; pixels become undefined (cleared).
  bool Reinitialize(int width, int height);
  // Rescales the content to a new size, keeping the format; applies.
  bool Resize(int width, int height, ResizeFilter filter = ResizeFilter::Bilinear);
  std::shared_ptr<Texture> Clone() const;
  // Frees the pixels; the texture reads as destroyed and draws as nothing.
  void Destroy();

  // Uploaded data for the rasteriser: level 0 is the full size.
  struct Level {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;  // premultiplied, bottom row first
  };
  const Level* level(int i) const { return i >= 0 && i < int(levels_.size()) ? &levels_[i] : nullptr; }
  // Builds the uploaded mip chain of a texture without mipmaps the first time it is drawn
  // shrunk to half or less; the next Apply drops it again. Main thread (drawing) only.
  void EnsureDrawMips() const;
  // Bumped on every Apply, so caches of derived data know when to refresh.
  uint64_t version() const { return version_; }

 private:
  Texture() = default;
  int width_ = 0, height_ = 0;
  TextureFormat format_ = TextureFormat::RGBA32;
  bool mipmaps_ = false;
  bool destroyed_ = false;
  WrapMode wrap_ = WrapMode::Clamp;
  FilterMode filter_ = FilterMode::Bilinear;
  std::string name_;
  std::vector<Color32> pixels_;
  mutable std::vector<Level> levels_;
  uint64_t version_ = 0;
};

using TexturePtr = std::shared_ptr<Texture>;

// Resamples straight-alpha pixels (bilinear or box, alpha-weighted so transparent texels do not
// bleed colour). Exposed for the codecs and thumbnails.
std::vector<Color32> ResamplePixels(const std::vector<Color32>& src, int sw, int sh, int dw, int dh,
                                    ResizeFilter filter);

}  // namespace zv
