/*
 * Shows a posed skeleton on a UI canvas. BuildMesh turns the pose into a skeleton-space mesh and
 * its list of materials; the drawer, on the same object, reads both when the canvas draws,
 * multiplies positions by canvasScale, maps them to the screen and paints each sub-mesh.
 */
#include "engine/anim/skeleton_graphic.h"

#include <algorithm>

#include "engine/anim/skeleton_mesh.h"

namespace zv::anim {

void SkeletonGraphic::Awake() {
  // The base Awake runs last, when the rect transform and drawer already exist.
  if (!GetComponent<ui::RectTransform>()) gameObject().AddComponent<ui::RectTransform>();
  if (!GetComponent<SkeletonGraphicDrawer>()) gameObject().AddComponent<SkeletonGraphicDrawer>();
  SkeletonComponent::Awake();
}

Vec3 SkeletonGraphic::SkeletonToWorld(Vec2 p) const {
  return transform().TransformPoint({p.x * canvasScale, p.y * canvasScale, 0});
}

Vec2 SkeletonGraphic::WorldToSkeleton(Vec3 w) const {
  const Vec2 l = transform().InverseTransformPoint(w).xy();
  // A zero scale has no inverse, so the origin is returned instead of dividing by zero.
  return canvasScale != 0 ? Vec2{l.x / canvasScale, l.y / canvasScale} : Vec2{};
}

void SkeletonGraphic::BuildMesh() {
  if (!skeleton_) {
    if (!mesh_.vertices.empty()) mesh_.Clear();
    materials_.clear();
    return;
  }
  skeleton_->color = color;
  // World transforms must be current before the mesh is built from them.
  skeleton_->UpdateWorldTransform();
  BuildSkeletonMesh(*skeleton_, mesh_, materials_);
}

void SkeletonGraphicDrawer::DrawGraphic(const ui::UiDrawContext& ctx) {
  const SkeletonGraphic* g = GetComponent<SkeletonGraphic>();
  if (!g || !g->isActiveAndEnabled() || !g->valid()) return;
  const Mesh& m = g->mesh();
  if (m.vertices.empty() || m.triangles.size() < 3) return;
  const float k = g->canvasScale;
  scratch_.resize(m.vertices.size());
  for (size_t i = 0; i < m.vertices.size(); ++i) {
    const Vec2 local{m.vertices[i].x * k, m.vertices[i].y * k};
    const Color c = i < m.colors.size() ? m.colors[i] : Color::White();
    scratch_[i] = {ctx.toScreen.Apply(local), i < m.uv.size() ? m.uv[i] : Vec2{}, ctx.GradientAt(local, c)};
  }
  Color tint = drawColor();
  tint.a *= ctx.alpha;
  const auto& pages = g->materials();
  if (pages.empty()) return;
  for (size_t i = 0; i < m.subMeshCount(); ++i) {
    const std::span<const uint32_t> indices = m.SubMeshIndices(i);
    if (indices.size() < 3) continue;
    // Sub-meshes beyond the material list reuse its last entry: with two materials, sub-mesh 4
    // takes pages[1].
    const Material* page = pages[std::min(i, pages.size() - 1)].get();
    const Material* use = material && !material->destroyed() ? material.get() : page;
    ResolvedMaterial rm = ResolveMaterial(use, nullptr, page ? page->mainTexture() : nullptr);
    ctx.canvas.DrawTriangles(scratch_, indices, PaintFor(rm, tint));
  }
}

}  // namespace zv::anim
