#pragma once
// The helpers that work on UI rectangles: layout setters, image alpha and screen captures of an
// area. Captures read the last rendered frame, so callers run them at the end of a frame.
#include "engine/render/texture.h"
#include "engine/ui/rect_transform.h"

namespace zv::ui {
class Canvas;
}

namespace Activities::Core::Helpers {

void SetRectTop(zv::ui::RectTransform& rect, float top);        // upper corner offset y = -top
void SetRectBottom(zv::ui::RectTransform& rect, float bottom);  // lower corner offset y = bottom
void SetRectWidth(zv::ui::RectTransform& rect, float width);    // size delta x
void SetRectHeight(zv::ui::RectTransform& rect, float height);  // size delta y
// Replaces the alpha of the image on the rectangle's object; nothing without an image.
void SetColorAlphaOnImage(zv::ui::RectTransform& rect, float alpha);
// The area's screen rectangle read into a new texture: height = bounds height - 2, width = that
// times `aspect`, starting at (min x + aspect, min y + 1), with mipmaps. Warns when the area is not
// 9:16.
zv::TexturePtr CaptureAreaAsTexture(zv::ui::RectTransform& rect, float aspect, zv::TextureFormat format);
// The area's screen rectangle (its size truncated) read into a new texture with mipmaps.
zv::TexturePtr CaptureSquareTexture(zv::ui::RectTransform& rect, zv::ui::Canvas* canvas, zv::TextureFormat format);

}  // namespace Activities::Core::Helpers
