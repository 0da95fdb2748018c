#pragma once
// The UI form of a rig. It poses like the world form (same state API, same animation step) and
// its canvas draws it in hierarchy order, with the skeleton's origin at the rect transform's
// pivot, clipped by masks and faded by canvas groups like any graphic. Skeleton data units are
// world units; `canvasScale` canvas units show one (100: a rig loaded at 0.01 a pixel shows at
// its pixel size). Its colour and the companion graphic's tint multiply the skeleton's.
//
//   auto* g = o->AddComponent<SkeletonGraphic>();   // adds the RectTransform and the drawer
//   g->skeletonData = data;  g->Initialize(true);
//   g->state()->SetAnimation(1, "blink", true);
#include <memory>
#include <vector>

#include "engine/anim/skeleton_animation.h"
#include "engine/ui/graphic.h"

namespace zv::anim {

class SkeletonGraphic : public SkeletonComponent {
 public:
  Color color = Color::White();
  float canvasScale = 100;
  ZV_FIELDS_WITH_BASE(SkeletonComponent, color, canvasScale)

  // Skeleton space <-> world through this object's transform and the canvas scale.
  Vec3 SkeletonToWorld(Vec2 p) const override;
  Vec2 WorldToSkeleton(Vec3 w) const override;

  void BuildMesh() override;
  // The posed mesh in skeleton space, one material per sub-mesh (atlas pages).
  const Mesh& mesh() const { return mesh_; }
  const std::vector<MaterialPtr>& materials() const { return materials_; }

 protected:
  void Awake() override;

 private:
  Mesh mesh_;
  std::vector<MaterialPtr> materials_;
};

// What the canvas draws for a SkeletonGraphic on the same object; added with it. Its material,
// when set, replaces the atlas pages' (the page texture stays).
class SkeletonGraphicDrawer : public ui::Graphic {
 public:
  SkeletonGraphicDrawer() { raycastTarget = false; }
  void DrawGraphic(const ui::UiDrawContext& ctx) override;

 private:
  std::vector<Vertex2D> scratch_;
};

}  // namespace zv::anim
