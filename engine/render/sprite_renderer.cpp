/*
 * Turns a sprite into four world corners, projects them to target pixels and draws them as one
 * textured quad.
 */
#include "engine/render/sprite_renderer.h"

namespace zv {

bool SpriteRenderer::WorldCorners(Vec3 (&out)[4]) const {
  if (!sprite_) return false;
  Rect b = sprite_->localBounds();
  float x0 = b.x, x1 = b.xMax(), y0 = b.y, y1 = b.yMax();
  // Bounds of -0.5 to 1.5 become 0.5 to -1.5; the uv order in Draw stays fixed, so the image
  // mirrors about the pivot.
  if (flipX) {
    x0 = -x0;
    x1 = -x1;
  }
  if (flipY) {
    y0 = -y0;
    y1 = -y1;
  }
  const Mat4& m = transform().localToWorldMatrix();
  out[0] = m.MultiplyPoint3x4({x0, y0, 0});
  out[1] = m.MultiplyPoint3x4({x1, y0, 0});
  out[2] = m.MultiplyPoint3x4({x1, y1, 0});
  out[3] = m.MultiplyPoint3x4({x0, y1, 0});
  return true;
}

void SpriteRenderer::Draw(RenderContext& ctx) {
  Vec3 w[4];
  // WorldCorners comes first because the later tests dereference sprite_.
  if (!WorldCorners(w) || !sprite_->texture() || sprite_->texture()->destroyed()) return;
  ResolvedMaterial rm = ResolveMaterial(DrawMaterial(0), block(), sprite_->texture());
  Paint paint = PaintFor(rm, color);
  Rect uv = sprite_->uvRect();
  const Vec2 uvs[4] = {{uv.x, uv.y}, {uv.xMax(), uv.y}, {uv.xMax(), uv.yMax()}, {uv.x, uv.yMax()}};
  Vertex2D v[4];
  for (int i = 0; i < 4; ++i) {
    Vec3 s = ctx.ToScreen(w[i]);
    v[i] = {{s.x, s.y}, uvs[i], Color::White()};
  }
  ctx.canvas.DrawQuad(v, paint);
}

}  // namespace zv
