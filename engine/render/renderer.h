#pragma once
// The base of everything a camera draws, sorting layers and sorting groups.
//
// Draw order within a camera: sorting layer (by its place in SortingLayers), then order in layer,
// then distance from the camera (farther first), then the order renderers were enabled. A
// SortingGroup makes its subtree sort as one unit at the group's layer and order; inside the
// group the same rules apply.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/object.h"
#include "engine/render/canvas_2d.h"
#include "engine/render/material.h"
#include "engine/serial/reflect.h"

namespace zv {

class Camera;

// Names in draw order; "Default" is always present. Unknown names sort as "Default".
namespace SortingLayers {
void Set(const std::vector<std::string>& namesInOrder);
const std::vector<std::string>& Names();
int ValueOf(const std::string& name);  // position in the order
}  // namespace SortingLayers

// What a renderer draws with: the camera's canvas and projection.
struct RenderContext {
  Canvas2D& canvas;
  const Camera& camera;
  IRect viewport;
  // World point to target pixels (y-up), z = depth along the camera's forward axis.
  Vec3 ToScreen(Vec3 world) const;
  // Screen pixels per world unit at a point (for text and particles).
  float PixelsPerUnitAt(Vec3 world) const;
};

class Renderer : public Component {
 public:
  const std::string& sortingLayerName() const { return sortingLayerName_; }
  void SetSortingLayerName(std::string n) { sortingLayerName_ = std::move(n); }
  int sortingOrder() const { return sortingOrder_; }
  void SetSortingOrder(int o) { sortingOrder_ = o; }

  // The shared materials, one per sub-mesh (sprites use the first).
  const MaterialPtr& sharedMaterial() const;
  void SetSharedMaterial(MaterialPtr m);
  const std::vector<MaterialPtr>& sharedMaterials() const { return materials_; }
  void SetSharedMaterials(std::vector<MaterialPtr> m) { materials_ = std::move(m); }
  // This renderer's own copy of the first material, made on first use (it then replaces the
  // shared one here, as changes must not leak into other renderers).
  MaterialPtr material();
  void SetMaterial(MaterialPtr m) { SetSharedMaterial(std::move(m)); }

  // Drawing uses `replacement` wherever `original` is assigned (runtime texture swaps that must
  // not touch shared assets). A null replacement removes the entry.
  void SetMaterialOverride(const MaterialPtr& original, MaterialPtr replacement);
  MaterialPtr GetMaterialOverride(const MaterialPtr& original) const;
  void ClearMaterialOverrides() { overrides_.clear(); }

  // Property blocks are copied in and out, as blocks are values.
  void SetPropertyBlock(const MaterialPropertyBlock& b) { block_ = b; }
  void GetPropertyBlock(MaterialPropertyBlock& out) const { out = block_ ? *block_ : MaterialPropertyBlock{}; }
  bool HasPropertyBlock() const { return block_.has_value() && !block_->isEmpty(); }
  void ClearPropertyBlock() { block_.reset(); }

  // Drawn by a camera in the last rendered frame.
  bool isVisible() const { return visible_; }

  // Called by the render system for each camera that sees this renderer.
  virtual void Draw(RenderContext& ctx) = 0;
  // The point whose camera distance orders equal layers and orders.
  virtual Vec3 SortPoint() const { return transform().position(); }

  // The material that draws sub-mesh `i`, after overrides; null means the default unlit.
  const Material* DrawMaterial(size_t i = 0) const;
  const MaterialPropertyBlock* block() const { return HasPropertyBlock() ? &*block_ : nullptr; }
  uint64_t enableSerial() const { return enableSerial_; }
  void MarkVisible(bool v) { visible_ = v; }

  // Authored fields: "material" fills the first slot when "materials" leaves it empty.
  template <class V>
  void ZvFields(V& v) { RendererFields(*this, v); }
  template <class V>
  void ZvFields(V& v) const { RendererFields(*this, v); }
  template <class S, class V>
  static void RendererFields(S& s, V& v) {
    v("sortingLayerName", s.sortingLayerName_);
    v("sortingOrder", s.sortingOrder_);
    v("material", s.authoredMaterial_);
    v("materials", s.materials_);
  }

 protected:
  void OnEnable() override;
  void OnDisable() override;

 private:
  std::string sortingLayerName_ = "Default";
  int sortingOrder_ = 0;
  std::vector<MaterialPtr> materials_;
  std::vector<std::pair<MaterialPtr, MaterialPtr>> overrides_;
  std::optional<MaterialPropertyBlock> block_;
  MaterialPtr authoredMaterial_;
  bool ownsInstance_ = false;
  bool visible_ = false;
  uint64_t enableSerial_ = 0;
};

class SortingGroup : public Component {
 public:
  std::string sortingLayerName = "Default";
  int sortingOrder = 0;
  ZV_FIELDS(sortingLayerName, sortingOrder)
};

}  // namespace zv
