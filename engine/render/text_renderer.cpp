/*
 * Draws world-placed text by laying it out at its current on-screen pixel size, and keeps that
 * layout until one of the compared inputs changes.
 */
#include "engine/render/text_renderer.h"

#include <cmath>

namespace zv {

void TextRenderer::Draw(RenderContext& ctx) {
  if (text.empty()) return;
  Vec3 pos = transform().position();
  Vec3 scale = transform().lossyScale();
  float ppu = ctx.PixelsPerUnitAt(pos);
  // The negated test also rejects NaN, which a plain ppu <= 0 would let through.
  if (!(ppu > 0)) return;
  int px = int(std::lround(fontSize * std::fabs(scale.y) * ppu));
  if (px < 1) return;
  px = std::min(px, TextLimits{}.maxSize);
  Vec3 s = ctx.ToScreen(pos);
  float w = size.x * std::fabs(scale.x) * ppu, h = size.y * std::fabs(scale.y) * ppu;
  // Laid out around the origin and moved to the anchor, so moving the object costs no layout.
  bool same = cachedText_ == text && cachedPx_ == px && cachedW_ == w && cachedH_ == h && cachedColor_ == color &&
              cachedBold_ == bold && cachedRich_ == richText && cachedAlign_ == alignment &&
              cachedVAlign_ == verticalAlignment && cachedSpacing_ == lineSpacing;
  // A style input added to the layout must be both compared above and stored below, or a change to
  // it would leave the old layout on screen.
  if (!same) {
    TextStyle st;
    st.size = px;
    st.color = color;
    st.bold = bold;
    st.richText = richText;
    st.align = alignment;
    st.valign = verticalAlignment;
    // A zero width turns wrapping off and leaves the text aligned on the anchor itself.
    st.wrap = w > 0;
    st.lineSpacing = lineSpacing;
    layout_ = LayoutText(text, {-w / 2, -h / 2, w, h}, st, FontSet::Default(), images);
    cachedText_ = text;
    cachedPx_ = px;
    cachedW_ = w;
    cachedH_ = h;
    cachedColor_ = color;
    cachedBold_ = bold;
    cachedRich_ = richText;
    cachedAlign_ = alignment;
    cachedVAlign_ = verticalAlignment;
    cachedSpacing_ = lineSpacing;
  }
  ctx.canvas.DrawText(layout_, {s.x, s.y});
}

}  // namespace zv
