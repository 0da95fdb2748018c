/*
 * Turns font data into shaped glyph runs with HarfBuzz and into 8-bit coverage bitmaps with
 * FreeType. Load reads a file and hands the bytes to FromMemory, which builds both libraries'
 * objects over that one byte buffer. Shape yields glyph indices and positions, and those indices
 * are what Glyph rasterises and caches. Shaping buffer, current face size and glyph cache are
 * mutable state of each font, used here without a lock.
 */
#include "engine/render/font.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H
#include <hb-ot.h>
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <mutex>

#include "engine/core/log.h"

namespace zv {

namespace {
constexpr size_t kMaxCachedGlyphs = 8192;
constexpr size_t kMaxFontBytes = 64u << 20;

// Started once, on first use. A failed start stays null for the rest of the process, so FromMemory
// checks it before making a face.
FT_Library Library() {
  static FT_Library lib = [] {
    FT_Library l = nullptr;
    if (FT_Init_FreeType(&l) != 0) l = nullptr;
    return l;
  }();
  return lib;
}
}  // namespace

// The face and the blob point into bytes without copying it. The destructor body runs before
// members are destroyed, so both are released while bytes still exists.
struct Font::Impl {
  std::vector<uint8_t> bytes;
  FT_Face face = nullptr;
  hb_blob_t* blob = nullptr;
  hb_face_t* hbFace = nullptr;
  hb_font_t* hbFont = nullptr;
  hb_buffer_t* buffer = nullptr;
  int currentSize = 0;
  ~Impl() {
    if (buffer) hb_buffer_destroy(buffer);
    if (hbFont) hb_font_destroy(hbFont);
    if (hbFace) hb_face_destroy(hbFace);
    if (blob) hb_blob_destroy(blob);
    if (face) FT_Done_Face(face);
  }
  bool SetSize(int px) {
    if (px == currentSize) return true;
    if (FT_Set_Pixel_Sizes(face, 0, FT_UInt(px)) != 0) return false;
    // Recorded only after success, so a failed size is tried again next time.
    currentSize = px;
    return true;
  }
};

Font::~Font() = default;

std::shared_ptr<Font> Font::Load(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open font " + path;
    return nullptr;
  }
  in.seekg(0, std::ios::end);
  auto size = in.tellg();
  // tellg gives -1 on failure, which the first test catches before the cast to size_t could make
  // it huge.
  if (size <= 0 || size_t(size) > kMaxFontBytes) {
    error = "font file has a bad size: " + path;
    return nullptr;
  }
  in.seekg(0);
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  in.read(reinterpret_cast<char*>(bytes.data()), size);
  if (!in) {
    error = "cannot read font " + path;
    return nullptr;
  }
  return FromMemory(std::move(bytes), error);
}

std::shared_ptr<Font> Font::FromMemory(std::vector<uint8_t> bytes, std::string& error) {
  if (!Library()) {
    error = "FreeType failed to start";
    return nullptr;
  }
  if (bytes.empty() || bytes.size() > kMaxFontBytes) {
    error = "font data has a bad size";
    return nullptr;
  }
  std::shared_ptr<Font> f(new Font());
  f->impl_ = std::make_unique<Impl>();
  Impl& m = *f->impl_;
  // Moved into place before the face and blob take its address; bytes must not be resized
  // afterwards. From here an early return frees whatever was already created through Impl's
  // destructor.
  m.bytes = std::move(bytes);
  if (FT_New_Memory_Face(Library(), m.bytes.data(), FT_Long(m.bytes.size()), 0, &m.face) != 0 || !m.face) {
    m.face = nullptr;
    error = "not a font FreeType can read";
    return nullptr;
  }
  if (!FT_IS_SCALABLE(m.face)) {
    error = "only scalable fonts are supported";
    return nullptr;
  }
  m.blob = hb_blob_create(reinterpret_cast<const char*>(m.bytes.data()), unsigned(m.bytes.size()),
                          HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  m.hbFace = hb_face_create(m.blob, 0);
  m.hbFont = hb_font_create(m.hbFace);
  hb_ot_font_set_funcs(m.hbFont);
  m.buffer = hb_buffer_create();
  f->family_ = m.face->family_name ? m.face->family_name : "";
  f->bold_ = (m.face->style_flags & FT_STYLE_FLAG_BOLD) != 0;
  return f;
}

FontMetrics Font::Metrics(int px) const {
  px = std::clamp(px, kMinPixelSize, kMaxPixelSize);
  FT_Face face = impl_->face;
  // Scales design units to pixels. With 1000 units per em, ascender 800, descender -200 and height
  // 900, 20 px gives k = 0.02, so 16, 4 and a line height of 18, raised to 20 so that lines don't
  // overlap.
  float k = float(px) / float(face->units_per_EM);
  FontMetrics m;
  m.ascender = face->ascender * k;
  m.descender = -face->descender * k;
  m.lineHeight = face->height * k;
  if (m.lineHeight < m.ascender + m.descender) m.lineHeight = m.ascender + m.descender;
  return m;
}

void Font::Shape(std::string_view utf8, int px, std::vector<ShapedGlyph>& out) {
  out.clear();
  if (utf8.empty()) return;
  px = std::clamp(px, kMinPixelSize, kMaxPixelSize);
  Impl& m = *impl_;
  hb_buffer_clear_contents(m.buffer);
  hb_buffer_add_utf8(m.buffer, utf8.data(), int(utf8.size()), 0, int(utf8.size()));
  hb_buffer_set_direction(m.buffer, HB_DIRECTION_LTR);
  // Fills in script and language from the text; direction is left to right whatever the script.
  hb_buffer_guess_segment_properties(m.buffer);
  hb_buffer_set_direction(m.buffer, HB_DIRECTION_LTR);
  // Positions come back in 1/64 pixel: at 20 px the em is 1280 units, and an advance of 640
  // becomes 10 pixels below.
  hb_font_set_scale(m.hbFont, px * 64, px * 64);
  hb_shape(m.hbFont, m.buffer, nullptr, 0);
  unsigned n = 0;
  hb_glyph_info_t* info = hb_buffer_get_glyph_infos(m.buffer, &n);
  hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(m.buffer, &n);
  out.resize(n);
  for (unsigned i = 0; i < n; ++i) {
    out[i].glyph = info[i].codepoint;
    // Byte offset into utf8, not a character index; a ligature has one cluster for several
    // characters.
    out[i].cluster = info[i].cluster;
    out[i].advance = pos[i].x_advance / 64.0f;
    out[i].xOffset = pos[i].x_offset / 64.0f;
    out[i].yOffset = pos[i].y_offset / 64.0f;
  }
}

GlyphPtr Font::Glyph(uint32_t glyph, int px, bool embolden) {
  px = std::clamp(px, kMinPixelSize, kMaxPixelSize);
  // Bit 0 is embolden, px starts at bit 1 and the glyph at bit 20, so px must fit in 19 bits.
  // Glyph 5 at 16 px, emboldened, gives 5242880 + 32 + 1 = 5242913.
  uint64_t key = (uint64_t(glyph) << 20) | (uint64_t(px) << 1) | (embolden ? 1 : 0);
  if (auto it = cache_.find(key); it != cache_.end()) return it->second;
  // Drops everything at once instead of tracking use; bitmaps still held through a GlyphPtr
  // survive.
  if (cache_.size() >= kMaxCachedGlyphs) cache_.clear();
  Impl& m = *impl_;
  GlyphPtr result;
  if (m.SetSize(px) && FT_Load_Glyph(m.face, glyph, FT_LOAD_DEFAULT | FT_LOAD_TARGET_LIGHT) == 0) {
    FT_GlyphSlot slot = m.face->glyph;
    // Must precede rendering so that the bitmap's size and bearings include the added weight.
    if (embolden) FT_GlyphSlot_Embolden(slot);
    if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) == 0 && slot->bitmap.width > 0 && slot->bitmap.rows > 0 &&
        slot->bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) {
      auto g = std::make_shared<GlyphBitmap>();
      g->width = int(slot->bitmap.width);
      g->height = int(slot->bitmap.rows);
      g->left = slot->bitmap_left;
      g->top = slot->bitmap_top;
      g->coverage.resize(size_t(g->width) * g->height);
      // Rows are copied one by one because FreeType's pitch can exceed the width; coverage is
      // tightly packed.
      for (int y = 0; y < g->height; ++y)
        std::copy_n(slot->bitmap.buffer + ptrdiff_t(y) * slot->bitmap.pitch, g->width, &g->coverage[size_t(y) * g->width]);
      result = std::move(g);
    }
  }
  // A null result, from a blank glyph such as a space or from a failure, is cached too, so it
  // isn't attempted again until the cache is cleared. Callers must accept null.
  cache_[key] = result;
  return result;
}

// Loaded on the first call and shared afterwards. Either font may be null if its file can't be
// loaded; only a missing regular font is logged.
FontSet& FontSet::Default() {
  static FontSet set = [] {
    FontSet s;
    std::string err;
    s.regular = Font::Load(kDefaultRegular, err);
    if (!s.regular) Log::Error("text: " + err);
    s.bold = Font::Load(kDefaultBold, err);
    return s;
  }();
  return set;
}

}  // namespace zv
