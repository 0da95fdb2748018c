#pragma once
// Text layout: shaping, line breaking and alignment into positioned glyphs and inline images.
//
// Rich mode understands <color=#rrggbb> / <color=#rrggbbaa> / <color=name> ... </color>,
// <size=n> (pixels) or <size=n%> ... </size>, <b> ... </b>, <q=name> (an inline image, square
// unless the resolver gives its shape), and the entities &lt; &gt; &amp;. Unknown tags stay as
// text. Plain mode draws every character as written; EscapeRichText makes user text safe to
// splice into rich text.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/render/font.h"
#include "engine/render/texture.h"

namespace zv {

enum class TextAlign { Left, Center, Right };
enum class TextVAlign { Top, Middle, Bottom };

struct TextStyle {
  int size = 32;  // pixels
  Color color = Color::White();
  bool bold = false;
  TextAlign align = TextAlign::Left;
  TextVAlign valign = TextVAlign::Top;
  bool wrap = true;
  float lineSpacing = 1.0f;
  bool richText = true;
};

// Bounds on what one text may ask for; over the caps the rest is dropped with a warning.
struct TextLimits {
  size_t maxBytes = 16384;
  int maxSize = 300;     // <size> clamps into [1, maxSize]
  int maxImages = 64;
  int maxDepth = 32;     // nesting of tags
  int maxLines = 1000;
  size_t maxImageName = 64;
};

struct InlineImage {
  TexturePtr texture;
  Rect uv{0, 0, 1, 1};
};
// Finds an inline image by name; nullopt draws nothing but keeps the space.
using InlineImageResolver = std::function<std::optional<InlineImage>(std::string_view name)>;

struct PlacedGlyph {
  GlyphPtr bitmap;
  float x = 0, y = 0;  // pen position on the baseline, y-up
  Color color;
};
struct PlacedImage {
  std::string name;
  InlineImage image;  // texture null when unresolved
  Rect rect;          // y-up
  Color color;
};
struct TextLine {
  float baseline = 0;
  float x = 0, width = 0;  // after alignment
  float ascent = 0, descent = 0;
};

struct TextLayout {
  std::vector<PlacedGlyph> glyphs;
  std::vector<PlacedImage> images;
  std::vector<TextLine> lines;
  Rect bounds;             // of the laid-out lines, y-up
  float preferredWidth = 0;  // widest line without wrapping constraints of the box
  std::vector<std::string> warnings;
};

// One styled span from the rich-text parser: text, or an image when imageName is set.
struct RichRun {
  std::string text;
  int size = 32;
  Color color;
  bool bold = false;
  std::string imageName;
  bool isImage() const { return !imageName.empty(); }
};
std::vector<RichRun> ParseRichText(std::string_view text, const TextStyle& style, const TextLimits& limits,
                                   std::vector<std::string>* warnings = nullptr);
std::string EscapeRichText(std::string_view plain);
// Tags removed, entities decoded: what the text reads as.
std::string StripRichText(std::string_view text);

// Lays text out inside `box` (y-up; lines start at the top). Wrapping uses the box width.
TextLayout LayoutText(std::string_view text, Rect box, const TextStyle& style, FontSet& fonts = FontSet::Default(),
                      const InlineImageResolver& images = {}, const TextLimits& limits = {});

}  // namespace zv
