/*
 * Checks a texture rectangle once at creation, then converts it on request into world units or
 * texture coordinates.
 */
#include "engine/render/sprite.h"

namespace zv {

std::shared_ptr<Sprite> Sprite::Create(TexturePtr texture, Rect rect, Vec2 pivot, float pixelsPerUnit,
                                       std::string* error) {
  auto fail = [&](const char* why) {
    if (error) *error = why;
    return nullptr;
  };
  if (!texture || texture->destroyed()) return fail("sprite needs a texture");
  // Written as a negated comparison so that NaN fails too; infinity needs the second test.
  if (!(pixelsPerUnit > 0) || !std::isfinite(pixelsPerUnit)) return fail("pixels per unit must be positive");
  // The 1e-3 slack lets float rounding at the far edges pass.
  if (!(rect.width > 0 && rect.height > 0) || rect.x < 0 || rect.y < 0 || rect.xMax() > texture->width() + 1e-3f ||
      rect.yMax() > texture->height() + 1e-3f)
    return fail("sprite rect is outside its texture");
  auto s = std::make_shared<Sprite>();
  s->texture_ = std::move(texture);
  s->rect_ = rect;
  s->pivot_ = pivot;
  s->ppu_ = pixelsPerUnit;
  s->name_ = s->texture_->name();
  return s;
}

std::shared_ptr<Sprite> Sprite::FromTexture(TexturePtr texture, float pixelsPerUnit) {
  if (!texture) return nullptr;
  // The size is read here because the move below empties `texture`.
  Rect r{0, 0, float(texture->width()), float(texture->height())};
  return Create(std::move(texture), r, {0.5f, 0.5f}, pixelsPerUnit);
}

Rect Sprite::localBounds() const {
  // A 200x100 rect with a centred pivot at 100 pixels per unit gives {-1, -0.5, 2, 1}.
  return {-pivot_.x * rect_.width / ppu_, -pivot_.y * rect_.height / ppu_, rect_.width / ppu_, rect_.height / ppu_};
}

Rect Sprite::uvRect() const {
  float w = texture_ && texture_->width() ? float(texture_->width()) : 1.0f;
  float h = texture_ && texture_->height() ? float(texture_->height()) : 1.0f;
  return {rect_.x / w, rect_.y / h, rect_.width / w, rect_.height / h};
}

}  // namespace zv
