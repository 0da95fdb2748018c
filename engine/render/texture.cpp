/*
 * Keeps an image in two forms: straight-alpha pixels_ for reading and editing, and premultiplied
 * levels_ with optional mips. The pixel setters and Fill change only pixels_, so a call to Apply
 * or ApplyArea must follow before levels_ shows the edit. Creating, reinitializing and resizing
 * call Apply themselves. Destroy empties both forms and zeroes the size, after which edits and
 * Apply have no effect. ResamplePixels does the filtering for Resize and works on plain pixel
 * vectors.
 */
#include "engine/render/texture.h"

#include <cstring>

#include "engine/render/pixel.h"

namespace zv {

namespace {

// Callers run this before allocating or changing a field, so a refused size leaves an existing
// texture as it was. The error pointer may be null.
bool CheckSize(int w, int h, std::string* error) {
  if (ImageLimits::Allowed(w, h)) return true;
  if (error) *error = "texture size " + std::to_string(w) + "x" + std::to_string(h) + " is out of bounds";
  return false;
}

// Overrides whatever alpha the caller passed for RGB24, so those pixels keep their full colour
// when premultiplied.
Color32 Opaque(Color32 c, TextureFormat f) {
  if (f == TextureFormat::RGB24) c.a = 255;
  return c;
}

// Half-size box step for the mip chain (odd sizes keep the last row or column).
Texture::Level Halve(const Texture::Level& s) {
  Texture::Level d;
  // A side stops at 1 while the other goes on shrinking: 8x2 becomes 4x1, then 2x1, then 1x1.
  d.width = std::max(1, s.width / 2);
  d.height = std::max(1, s.height / 2);
  d.pixels.resize(size_t(d.width) * d.height);
  for (int y = 0; y < d.height; ++y) {
    // When a side is already 1 the clamp makes both samples the same row, which avoids reading
    // past the level.
    int y0 = std::min(y * 2, s.height - 1), y1 = std::min(y * 2 + 1, s.height - 1);
    const uint32_t* r0 = &s.pixels[size_t(y0) * s.width];
    const uint32_t* r1 = &s.pixels[size_t(y1) * s.width];
    uint32_t* out = &d.pixels[size_t(y) * d.width];
    for (int x = 0; x < d.width; ++x) {
      int x0 = std::min(x * 2, s.width - 1), x1 = std::min(x * 2 + 1, s.width - 1);
      uint32_t a = r0[x0], b = r0[x1], c = r1[x0], e = r1[x1];
      auto ch = [&](int sh) {
        // Adding 2 before the shift rounds to nearest: 1, 1, 0, 0 gives 4 >> 2 = 1 instead of 0.
        // Since the channels are premultiplied, transparent pixels add no colour of their own.
        return (((a >> sh) & 255) + ((b >> sh) & 255) + ((c >> sh) & 255) + ((e >> sh) & 255) + 2) >> 2;
      };
      out[x] = px::Pack(ch(0), ch(8), ch(16), ch(24));
    }
  }
  return d;
}

}  // namespace

std::shared_ptr<Texture> Texture::Create(int width, int height, TextureFormat format, bool mipmaps,
                                         std::string* error) {
  if (!CheckSize(width, height, error)) return nullptr;
  std::shared_ptr<Texture> t(new Texture());
  t->width_ = width;
  t->height_ = height;
  t->format_ = format;
  t->mipmaps_ = mipmaps;
  // Starts as transparent black, or opaque black for RGB24.
  t->pixels_.assign(size_t(width) * height, Opaque(Color32{0, 0, 0, 0}, format));
  t->Apply();
  return t;
}

std::shared_ptr<Texture> Texture::FromPixels(int width, int height, std::vector<Color32> pixels,
                                             TextureFormat format, std::string* error, bool mipmaps) {
  if (!CheckSize(width, height, error)) return nullptr;
  // The count is checked before the move because later indexing relies on exactly width * height
  // pixels.
  if (pixels.size() != size_t(width) * height) {
    if (error) *error = "pixel count does not match the texture size";
    return nullptr;
  }
  std::shared_ptr<Texture> t(new Texture());
  t->width_ = width;
  t->height_ = height;
  t->format_ = format;
  t->mipmaps_ = mipmaps;
  t->pixels_ = std::move(pixels);
  if (format == TextureFormat::RGB24)
    for (auto& p : t->pixels_) p.a = 255;
  t->Apply();
  return t;
}

Color32 Texture::GetPixel32(int x, int y) const {
  if (pixels_.empty()) return {};
  // Reads outside the image return the nearest edge pixel, while writes outside it are ignored.
  x = std::clamp(x, 0, width_ - 1);
  y = std::clamp(y, 0, height_ - 1);
  return pixels_[size_t(y) * width_ + x];
}

Color Texture::GetPixel(int x, int y) const { return px::ToColor(GetPixel32(x, y)); }

Color Texture::GetPixelBilinear(float u, float v) const {
  if (pixels_.empty()) return Color::Clear();
  // Pixel centres lie at half positions, hence the 0.5. With width 4 and u = 0.5, fx is 1.5,
  // halfway between pixels 1 and 2.
  float fx = u * width_ - 0.5f, fy = v * height_ - 0.5f;
  int x0 = int(std::floor(fx)), y0 = int(std::floor(fy));
  float tx = fx - x0, ty = fy - y0;
  auto at = [&](int x, int y) {
    if (wrap_ == WrapMode::Repeat) {
      // The remainder of a negative number is negative in C++, so the width is added and the
      // remainder taken again: -1 in a width of 4 becomes 3. Without Repeat, GetPixel clamps to
      // the edge.
      x = ((x % width_) + width_) % width_;
      y = ((y % height_) + height_) % height_;
    }
    Color c = GetPixel(x, y);
    return Color{c.r * c.a, c.g * c.a, c.b * c.a, c.a};  // blend premultiplied
  };
  Color a = Color::Lerp(at(x0, y0), at(x0 + 1, y0), tx);
  Color b = Color::Lerp(at(x0, y0 + 1), at(x0 + 1, y0 + 1), tx);
  Color c = Color::Lerp(a, b, ty);
  // Leaves before the division that undoes the premultiplying, which would divide by zero here.
  if (c.a <= 0) return Color::Clear();
  return {c.r / c.a, c.g / c.a, c.b / c.a, c.a};
}

void Texture::SetPixel(int x, int y, Color c) { SetPixel32(x, y, px::ToColor32(c)); }

void Texture::SetPixel32(int x, int y, Color32 c) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  pixels_[size_t(y) * width_ + x] = Opaque(c, format_);
}

std::vector<Color> Texture::GetPixels() const {
  std::vector<Color> out(pixels_.size());
  for (size_t i = 0; i < out.size(); ++i) out[i] = px::ToColor(pixels_[i]);
  return out;
}

bool Texture::SetPixels32(const std::vector<Color32>& pixels) {
  // The size must match exactly; otherwise nothing is written.
  if (pixels.size() != pixels_.size() || destroyed_) return false;
  for (size_t i = 0; i < pixels.size(); ++i) pixels_[i] = Opaque(pixels[i], format_);
  return true;
}

bool Texture::SetPixels(const std::vector<Color>& pixels) {
  if (pixels.size() != pixels_.size() || destroyed_) return false;
  for (size_t i = 0; i < pixels.size(); ++i) pixels_[i] = Opaque(px::ToColor32(pixels[i]), format_);
  return true;
}

std::vector<Color32> Texture::GetPixels32(int x, int y, int w, int h) const {
  std::vector<Color32> out;
  // The rectangle must lie wholly inside the image. It is not clipped, and a bad one returns an
  // empty vector.
  if (x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > width_ || y + h > height_) return out;
  out.resize(size_t(w) * h);
  for (int r = 0; r < h; ++r)
    std::memcpy(&out[size_t(r) * w], &pixels_[size_t(y + r) * width_ + x], size_t(w) * sizeof(Color32));
  return out;
}

bool Texture::SetPixels32(int x, int y, int w, int h, const std::vector<Color32>& pixels) {
  // Both checks come before the first write, so a refused call changes no pixels.
  if (x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > width_ || y + h > height_) return false;
  if (pixels.size() != size_t(w) * h) return false;
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) pixels_[size_t(y + r) * width_ + x + c] = Opaque(pixels[size_t(r) * w + c], format_);
  return true;
}

void Texture::Fill(Color c) {
  Color32 v = Opaque(px::ToColor32(c), format_);
  std::fill(pixels_.begin(), pixels_.end(), v);
}

void Texture::Apply(bool updateMipmaps) {
  if (destroyed_) return;
  // Starts over when the stored base level no longer has the texture's size; otherwise its buffer
  // is reused.
  if (levels_.empty() || levels_[0].width != width_ || levels_[0].height != height_) {
    levels_.assign(1, Level{width_, height_, {}});
  }
  Level& base = levels_[0];
  base.pixels.resize(pixels_.size());
  const Color32* s = pixels_.data();
  uint32_t* d = base.pixels.data();
  for (size_t i = 0, n = pixels_.size(); i < n; ++i) d[i] = px::Premultiply(s[i]);
  if (mipmaps_ && updateMipmaps) {
    // Cuts the chain back to the base before halving, or the new levels would be added after the
    // old ones. If mips are on but updateMipmaps is false, the smaller levels keep their earlier
    // content.
    levels_.resize(1);
    while (levels_.back().width > 1 || levels_.back().height > 1) levels_.push_back(Halve(levels_.back()));
  } else if (!mipmaps_) {
    // Drops any levels EnsureDrawMips added, since they were made from the previous pixels. It can
    // build them again on demand.
    levels_.resize(1);
  }
  ++version_;
}

void Texture::ApplyArea(int x, int y, int w, int h, bool updateMipmaps) {
  // A partial update needs a base level of the right size to write into, so without one the whole
  // image is converted.
  if (destroyed_ || levels_.empty() || levels_[0].width != width_ || levels_[0].height != height_) return Apply(updateMipmaps);
  // Unlike the block setters, this clips: x = -2 with w = 5 updates columns 0 to 2.
  int x0 = std::max(x, 0), y0 = std::max(y, 0), x1 = std::min(x + w, width_), y1 = std::min(y + h, height_);
  if (x0 >= x1 || y0 >= y1) return;
  Level& base = levels_[0];
  for (int r = y0; r < y1; ++r) {
    const Color32* s = &pixels_[size_t(r) * width_];
    uint32_t* d = &base.pixels[size_t(r) * width_];
    for (int c = x0; c < x1; ++c) d[c] = px::Premultiply(s[c]);
  }
  if (mipmaps_ && updateMipmaps) {
    levels_.resize(1);
    while (levels_.back().width > 1 || levels_.back().height > 1) levels_.push_back(Halve(levels_.back()));
  }
  ++version_;
}

// Builds the smaller levels on demand for a texture that holds just its base. An existing chain or
// a 1x1 image is left alone, and version_ stays the same because the picture has not changed.
void Texture::EnsureDrawMips() const {
  if (destroyed_ || levels_.size() != 1 || (levels_[0].width <= 1 && levels_[0].height <= 1)) return;
  while (levels_.back().width > 1 || levels_.back().height > 1) levels_.push_back(Halve(levels_.back()));
}

// Discards the old content, whereas Resize resamples it.
bool Texture::Reinitialize(int width, int height) {
  if (destroyed_ || !CheckSize(width, height, nullptr)) return false;
  width_ = width;
  height_ = height;
  pixels_.assign(size_t(width) * height, Opaque(Color32{0, 0, 0, 0}, format_));
  levels_.clear();
  Apply();
  return true;
}

bool Texture::Resize(int width, int height, ResizeFilter filter) {
  if (destroyed_ || !CheckSize(width, height, nullptr)) return false;
  // Must run while width_ and height_ still describe the old pixels.
  pixels_ = ResamplePixels(pixels_, width_, height_, width, height, filter);
  width_ = width;
  height_ = height;
  levels_.clear();
  Apply();
  return true;
}

std::shared_ptr<Texture> Texture::Clone() const {
  std::shared_ptr<Texture> t(new Texture(*this));
  return t;
}

// The object itself stays alive for its remaining holders. The zero size makes SetPixel32 and the
// block calls fail their range checks.
void Texture::Destroy() {
  destroyed_ = true;
  pixels_ = {};
  levels_ = {};
  width_ = height_ = 0;
  ++version_;
}

// Filters premultiplied values and converts back at the end, so hidden colour in transparent
// pixels doesn't bleed into the edges. If src doesn't match its stated size, the output has the
// requested size but no filtered content.
std::vector<Color32> ResamplePixels(const std::vector<Color32>& src, int sw, int sh, int dw, int dh,
                                    ResizeFilter filter) {
  std::vector<Color32> out(size_t(dw) * dh);
  if (src.size() != size_t(sw) * sh || sw <= 0 || sh <= 0) return out;
  struct P { float r, g, b, a; };
  auto pm = [&](int x, int y) {
    const Color32& c = src[size_t(y) * sw + x];
    float a = c.a / 255.0f;
    return P{c.r * a, c.g * a, c.b * a, float(c.a)};
  };
  auto unpm = [](P p) {
    // Alpha below 0.5 would round to 0 anyway, and returning here avoids dividing by a value near
    // zero.
    if (p.a < 0.5f) return Color32{0, 0, 0, 0};
    float k = 255.0f / p.a;
    auto b = [](float v) { return uint8_t(std::clamp(v + 0.5f, 0.0f, 255.0f)); };
    return Color32{b(p.r * k), b(p.g * k), b(p.b * k), b(p.a)};
  };
  if (filter == ResizeFilter::Bilinear) {
    float sx = float(sw) / dw, sy = float(sh) / dh;
    for (int y = 0; y < dh; ++y) {
      // Maps pixel centre to pixel centre. Going from 4 rows to 2, row 0 gives 0.5 * 2 - 0.5 =
      // 0.5, halfway between source rows 0 and 1.
      float fy = (y + 0.5f) * sy - 0.5f;
      int y0 = int(std::floor(fy));
      float ty = fy - y0;
      // The fraction is taken before clamping, so at the borders both samples become the same edge
      // row and the blend has no effect.
      int ya = std::clamp(y0, 0, sh - 1), yb = std::clamp(y0 + 1, 0, sh - 1);
      for (int x = 0; x < dw; ++x) {
        float fx = (x + 0.5f) * sx - 0.5f;
        int x0 = int(std::floor(fx));
        float tx = fx - x0;
        int xa = std::clamp(x0, 0, sw - 1), xb = std::clamp(x0 + 1, 0, sw - 1);
        P a = pm(xa, ya), b = pm(xb, ya), c = pm(xa, yb), d = pm(xb, yb);
        auto l = [&](float p, float q, float r, float s) {
          return (p + (q - p) * tx) + ((r + (s - r) * tx) - (p + (q - p) * tx)) * ty;
        };
        out[size_t(y) * dw + x] = unpm({l(a.r, b.r, c.r, d.r), l(a.g, b.g, c.g, d.g), l(a.b, b.b, c.b, d.b),
                                        l(a.a, b.a, c.a, d.a)});
      }
    }
    return out;
  }
  // Box: exact area average, separable (rows first into a float buffer).
  std::vector<P> tmp(size_t(dw) * sh);
  // Source pixels covered by one output pixel, in each direction.
  double kx = double(sw) / dw, ky = double(sh) / dh;
  for (int y = 0; y < sh; ++y) {
    for (int x = 0; x < dw; ++x) {
      double x0 = x * kx, x1 = (x + 1) * kx;
      P acc{0, 0, 0, 0};
      double wsum = 0;
      for (int i = int(x0); i < sw && i < x1; ++i) {
        // The weight is the overlap of source pixel i with the output span. From 3 pixels to 2,
        // the first output covers 0 to 1.5 and takes weights 1 and 0.5.
        double w = std::min<double>(i + 1, x1) - std::max<double>(i, x0);
        if (w <= 0) continue;
        P p = pm(i, y);
        acc.r += float(p.r * w); acc.g += float(p.g * w); acc.b += float(p.b * w); acc.a += float(p.a * w);
        wsum += w;
      }
      // Dividing by the summed weights keeps brightness right when the span is cut off at the
      // image edge.
      float inv = wsum > 0 ? float(1.0 / wsum) : 0.0f;
      tmp[size_t(y) * dw + x] = {acc.r * inv, acc.g * inv, acc.b * inv, acc.a * inv};
    }
  }
  // The column pass reads tmp, which is already dw wide but still sh high. Rounding to bytes
  // happens only here, so the two passes don't add up rounding errors.
  for (int y = 0; y < dh; ++y) {
    double y0 = y * ky, y1 = (y + 1) * ky;
    for (int x = 0; x < dw; ++x) {
      P acc{0, 0, 0, 0};
      double wsum = 0;
      for (int j = int(y0); j < sh && j < y1; ++j) {
        double w = std::min<double>(j + 1, y1) - std::max<double>(j, y0);
        if (w <= 0) continue;
        const P& p = tmp[size_t(j) * dw + x];
        acc.r += float(p.r * w); acc.g += float(p.g * w); acc.b += float(p.b * w); acc.a += float(p.a * w);
        wsum += w;
      }
      float inv = wsum > 0 ? float(1.0 / wsum) : 0.0f;
      out[size_t(y) * dw + x] = unpm({acc.r * inv, acc.g * inv, acc.b * inv, acc.a * inv});
    }
  }
  return out;
}

}  // namespace zv
