/*
 * Adjusts UI rectangles and copies parts of the screen into textures. The setters change one
 * component of an offset or size and keep the other. Both captures first reduce the rectangle to
 * pixel bounds with ScreenBounds, derive an integer area from them, and leave the size checks and
 * the copy to Read.
 */
#include "runtime/util/ui_helpers.h"

#include <algorithm>
#include <cmath>

#include "engine/core/log.h"
#include "engine/render/render_system.h"
#include "engine/ui/graphic.h"

namespace Activities::Core::Helpers {

// The value is an inset from the top: 20 stores an upper offset y of -20.
void SetRectTop(zv::ui::RectTransform& r, float top) {
  zv::Vec2 m = r.offsetMax();
  r.SetOffsetMax({m.x, -top});
}
void SetRectBottom(zv::ui::RectTransform& r, float bottom) {
  zv::Vec2 m = r.offsetMin();
  r.SetOffsetMin({m.x, bottom});
}
void SetRectWidth(zv::ui::RectTransform& r, float w) { r.SetSizeDelta({w, r.sizeDelta.y}); }
void SetRectHeight(zv::ui::RectTransform& r, float h) { r.SetSizeDelta({r.sizeDelta.x, h}); }

void SetColorAlphaOnImage(zv::ui::RectTransform& r, float alpha) {
  if (auto* img = r.gameObject().GetComponent<zv::ui::Image>()) img->SetColor(img->color.WithAlpha(alpha));
}

namespace {
// Bounds of the rectangle on screen, in pixels from the bottom-left.
zv::Rect ScreenBounds(const zv::ui::RectTransform& r) {
  zv::Vec3 corners[4];
  r.GetLocalCorners(corners);
  // Inverted limits let the first corner replace all four; taking min and max over every corner
  // also covers rotated or flipped rectangles.
  float x0 = 1e30f, y0 = 1e30f, x1 = -1e30f, y1 = -1e30f;
  for (auto& c : corners) {
    zv::Vec2 s = r.toScreen().Apply({c.x, c.y});
    x0 = std::min(x0, s.x);
    y0 = std::min(y0, s.y);
    x1 = std::max(x1, s.x);
    y1 = std::max(y1, s.y);
  }
  return {x0, y0, x1 - x0, y1 - y0};
}

zv::TexturePtr Read(zv::IRect area, zv::TextureFormat format) {
  zv::Engine* e = zv::Engine::Current();
  // An area truncated to nothing gives null before a texture is created.
  if (!e || area.width <= 0 || area.height <= 0) return nullptr;
  auto tex = zv::Texture::Create(area.width, area.height, format, true);
  if (!tex) return nullptr;
  e->Service<zv::RenderService>().ReadScreenPixels(*tex, area);
  tex->Apply();
  return tex;
}
}  // namespace

zv::TexturePtr CaptureAreaAsTexture(zv::ui::RectTransform& rect, float aspect, zv::TextureFormat format) {
  zv::Rect b = ScreenBounds(rect);
  // The height test guards the division; a zero height goes on to h = -2, which Read turns into
  // null.
  if (b.height > 0 && std::fabs(b.width / b.height - 0.5625f) > 1e-3f)
    zv::Log::Warning("Capture area aspect ratio is different from 0.5625f which is the expected");
  // Bounds 802 high with aspect 0.5625 give h = 800 and w = 450.
  int h = static_cast<int>(b.height - 2);
  int w = static_cast<int>(h * aspect);
  // The start adds the aspect value itself on x, as the callers' stored captures expect.
  zv::IRect area{static_cast<int>(b.x + aspect), static_cast<int>(b.y + 1), w, h};
  return Read(area, format);
}

zv::TexturePtr CaptureSquareTexture(zv::ui::RectTransform& rect, zv::ui::Canvas*, zv::TextureFormat format) {
  zv::Rect b = ScreenBounds(rect);
  zv::IRect area{static_cast<int>(b.x), static_cast<int>(b.y), static_cast<int>(b.width), static_cast<int>(b.height)};
  return Read(area, format);
}

}  // namespace Activities::Core::Helpers
