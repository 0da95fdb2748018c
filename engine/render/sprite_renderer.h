#pragma once
// Draws a sprite at its object's transform: the sprite's rect sized by pixels per unit around
// its pivot, tinted by `color`, flipped about the pivot.
#include "engine/render/renderer.h"
#include "engine/render/sprite.h"

namespace zv {

class SpriteRenderer : public Renderer {
 public:
  const SpritePtr& sprite() const { return sprite_; }
  void SetSprite(SpritePtr s) { sprite_ = std::move(s); }
  Color color = Color::White();
  bool flipX = false;
  bool flipY = false;

  // World-space corners (bottom-left, bottom-right, top-right, top-left); false without a sprite.
  bool WorldCorners(Vec3 (&out)[4]) const;
  void Draw(RenderContext& ctx) override;

  template <class V>
  void ZvFields(V& v) { Fields(*this, v); }
  template <class V>
  void ZvFields(V& v) const { Fields(*this, v); }
  template <class S, class V>
  static void Fields(S& s, V& v) {
    RendererFields(s, v);
    v("sprite", s.sprite_);
    v("color", s.color);
    v("flipX", s.flipX);
    v("flipY", s.flipY);
  }

 private:
  SpritePtr sprite_;
};

}  // namespace zv
