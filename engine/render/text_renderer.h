#pragma once
// Text placed in the world: laid out at the pixel size its world size has on screen, so glyphs
// stay crisp, and anchored at the object's position by the alignments. Rotation is not applied.
#include <string>

#include "engine/render/renderer.h"
#include "engine/render/text_layout.h"

namespace zv {

class TextRenderer : public Renderer {
 public:
  std::string text;
  float fontSize = 0.5f;   // em height in world units
  Color color = Color::White();
  bool bold = false;
  bool richText = true;
  TextAlign alignment = TextAlign::Center;
  TextVAlign verticalAlignment = TextVAlign::Middle;
  Vec2 size{0, 0};         // box in world units around the position; width 0: no wrapping
  float lineSpacing = 1.0f;
  InlineImageResolver images;

  void Draw(RenderContext& ctx) override;

  template <class V>
  void ZvFields(V& v) { Fields(*this, v); }
  template <class V>
  void ZvFields(V& v) const { Fields(*this, v); }
  template <class S, class V>
  static void Fields(S& s, V& v) {
    RendererFields(s, v);
    v("text", s.text);
    v("fontSize", s.fontSize);
    v("color", s.color);
    v("bold", s.bold);
    v("richText", s.richText);
    v("alignment", s.alignment);
    v("verticalAlignment", s.verticalAlignment);
    v("size", s.size);
    v("lineSpacing", s.lineSpacing);
  }
  // The layout of the last draw (for tests and hit boxes), in target pixels.
  const TextLayout& lastLayout() const { return layout_; }

 private:
  TextLayout layout_;
  std::string cachedText_;
  int cachedPx_ = -1;
  float cachedW_ = -1, cachedH_ = -1;
  Color cachedColor_;
  bool cachedBold_ = false, cachedRich_ = true;
  TextAlign cachedAlign_ = TextAlign::Left;
  TextVAlign cachedVAlign_ = TextVAlign::Top;
  float cachedSpacing_ = 1;
  Vec2 cachedOrigin_;
};

}  // namespace zv
