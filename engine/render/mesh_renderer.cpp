/*
 * Draws triangle meshes by transforming the vertices to screen space once, then issuing one
 * triangle draw per sub-mesh with its own material. Mesh supplies clamped index ranges, so a bad
 * range cannot read past the index array.
 */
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

std::span<const uint32_t> Mesh::SubMeshIndices(size_t i) const {
  const std::span<const uint32_t> all(triangles);
  if (subMeshes.empty()) return i == 0 ? all : std::span<const uint32_t>{};
  if (i >= subMeshes.size()) return {};
  // With 12 indices, the range {6, 12} is cut to 6 entries from 6, and {20, 6} becomes an empty
  // range at 12.
  const size_t start = std::min<size_t>(subMeshes[i].indexStart, all.size());
  return all.subspan(start, std::min<size_t>(subMeshes[i].indexCount, all.size() - start));
}

Rect Mesh::LocalBounds2D() const {
  if (vertices.empty()) return {};
  // Starts from a real vertex, so the box need not contain the origin.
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
  // Kept between draws to reuse its memory.
  scratch_.resize(m.vertices.size());
  for (size_t i = 0; i < m.vertices.size(); ++i) {
    Vec3 s = ctx.ToScreen(l2w.MultiplyPoint3x4(m.vertices[i]));
    scratch_[i].pos = {s.x, s.y};
    scratch_[i].uv = i < m.uv.size() ? m.uv[i] : Vec2{};
    scratch_[i].color = i < m.colors.size() ? m.colors[i] : Color::White();
  }
  for (size_t i = 0; i < m.subMeshCount(); ++i) {
    const std::span<const uint32_t> indices = m.SubMeshIndices(i);
    if (indices.size() < 3) continue;
    // No renderer texture is passed, so the main texture comes from the block or material.
    ResolvedMaterial rm = ResolveMaterial(DrawMaterial(i), block(), nullptr);
    ctx.canvas.DrawTriangles(scratch_, indices, PaintFor(rm, color));
  }
}

}  // namespace zv
