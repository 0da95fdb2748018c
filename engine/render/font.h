#pragma once
// Fonts: FreeType rasterises glyphs, HarfBuzz shapes text. Glyph bitmaps are cached per
// (glyph, pixel size); layouts hold them by shared pointer, so clearing the cache is safe.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zv {

struct GlyphBitmap {
  int width = 0, height = 0;
  int left = 0;  // from the pen position to the first column
  int top = 0;   // from the baseline up to the top row
  std::vector<uint8_t> coverage;  // rows top-down, width bytes each
};
using GlyphPtr = std::shared_ptr<const GlyphBitmap>;

struct ShapedGlyph {
  uint32_t glyph = 0;
  uint32_t cluster = 0;  // byte offset of the source character in the shaped text
  float advance = 0, xOffset = 0, yOffset = 0;  // pixels
};

struct FontMetrics {
  float ascender = 0;   // above the baseline, positive
  float descender = 0;  // below the baseline, positive
  float lineHeight = 0; // baseline to baseline
};

class Font {
 public:
  static constexpr int kMinPixelSize = 1;
  static constexpr int kMaxPixelSize = 512;

  static std::shared_ptr<Font> Load(const std::string& path, std::string& error);
  static std::shared_ptr<Font> FromMemory(std::vector<uint8_t> bytes, std::string& error);
  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  const std::string& familyName() const { return family_; }
  bool bold() const { return bold_; }
  FontMetrics Metrics(int pixelSize) const;
  // Shapes one run of UTF-8 text (left to right) at a pixel size.
  void Shape(std::string_view utf8, int pixelSize, std::vector<ShapedGlyph>& out);
  // Null for a glyph with no pixels (a space).
  GlyphPtr Glyph(uint32_t glyph, int pixelSize, bool embolden = false);
  size_t cachedGlyphs() const { return cache_.size(); }
  void ClearCache() { cache_.clear(); }

 private:
  Font() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string family_;
  bool bold_ = false;
  std::unordered_map<uint64_t, GlyphPtr> cache_;
};
using FontPtr = std::shared_ptr<Font>;

// A regular and a bold face. Default() loads the system's sans-serif pair once.
struct FontSet {
  FontPtr regular;
  FontPtr bold;  // may be null: bold is then synthesised
  static FontSet& Default();
  static constexpr const char* kDefaultRegular = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  static constexpr const char* kDefaultBold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
};

}  // namespace zv
