#include "engine/render/mesh_renderer.h"

#include <algorithm>

namespace zv {

void Mesh::Clear() {
  vertices.clear();
  uv.clear();
  colors.clear();
  triangles.clear();
  subMeshes.clear();
  MarkChanged();
}

Rect Mesh::LocalBounds2D() const {
  if (vertices.empty()) return {};
  float x0 = vertices[0].x, x1 = x0, y0 = vertices[0].y, y1 = y0;
  for (const Vec3& v : vertices) {
    x0 = std::min(x0, v.x);
    x1 = std::max(x1, v.x);
    y0 = std::min(y0, v.y);
    y1 = std::max(y1, v.y);
  }
  return {x0, y0, x1 - x0, y1 - y0};
}

void MeshRenderer::Draw(RenderContext& ctx) {
  if (!mesh_ || mesh_->vertices.empty() || mesh_->triangles.size() < 3) return;
  const Mesh& m = *mesh_;
  const Mat4& l2w = transform().localToWorldMatrix();
  scratch_.resize(m.vertices.size());
  for (size_t i = 0; i < m.vertices.size(); ++i) {
    Vec3 s = ctx.ToScreen(l2w.MultiplyPoint3x4(m.vertices[i]));
    scratch_[i].pos = {s.x, s.y};
    scratch_[i].uv = i < m.uv.size() ? m.uv[i] : Vec2{};
    scratch_[i].color = i < m.colors.size() ? m.colors[i] : Color::White();
  }
  std::vector<Mesh::SubMesh> subs = m.subMeshes;
  if (subs.empty()) subs.push_back({0, uint32_t(m.triangles.size())});
  std::span<const uint32_t> all(m.triangles);
  for (size_t i = 0; i < subs.size(); ++i) {
    size_t start = std::min<size_t>(subs[i].indexStart, all.size());
    size_t count = std::min<size_t>(subs[i].indexCount, all.size() - start);
    if (count < 3) continue;
    ResolvedMaterial rm = ResolveMaterial(DrawMaterial(i), block(), nullptr);
    ctx.canvas.DrawTriangles(scratch_, all.subspan(start, count), PaintFor(rm, color));
  }
}

}  // namespace zv
