#pragma once
// Triangle meshes and their renderer. Producers that rebuild geometry every frame (the skeletal
// runtime) write the public arrays in place and call MarkChanged(); a MeshRenderer draws
// sub-mesh i with material i (the last material when there are fewer), each material's main
// texture sampled at the vertex uvs and tinted by the vertex colours.
//
//   auto mesh = std::make_shared<Mesh>();
//   mesh->vertices = {...};  mesh->uv = {...};  mesh->colors = {...};  mesh->triangles = {...};
//   mesh->subMeshes = {{0, 6}, {6, 12}};   // optional: index ranges per material
//   renderer->SetMesh(mesh);  renderer->SetSharedMaterials({atlasPage0, atlasPage1});
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/render/renderer.h"

namespace zv {

class Mesh {
 public:
  std::string name;
  std::vector<Vec3> vertices;     // local space
  std::vector<Vec2> uv;           // one per vertex; missing ones read (0, 0)
  std::vector<Color> colors;      // one per vertex; missing ones read white
  std::vector<uint32_t> triangles;  // three indices per triangle
  struct SubMesh {
    uint32_t indexStart = 0, indexCount = 0;
  };
  std::vector<SubMesh> subMeshes;  // empty: one sub-mesh of every index

  size_t subMeshCount() const { return subMeshes.empty() ? 1 : subMeshes.size(); }
  // Sub-mesh i's indices, clamped to the index array (a range past its end is empty).
  std::span<const uint32_t> SubMeshIndices(size_t i) const;

  void Clear();
  void MarkChanged() { ++version_; }
  uint64_t version() const { return version_; }
  Rect LocalBounds2D() const;

 private:
  uint64_t version_ = 0;
};
using MeshPtr = std::shared_ptr<Mesh>;

class MeshRenderer : public Renderer {
 public:
  const MeshPtr& mesh() const { return mesh_; }
  void SetMesh(MeshPtr m) { mesh_ = std::move(m); }
  Color color = Color::White();  // times every vertex colour

  void Draw(RenderContext& ctx) override;

  template <class V>
  void ZvFields(V& v) { Fields(*this, v); }
  template <class V>
  void ZvFields(V& v) const { Fields(*this, v); }
  template <class S, class V>
  static void Fields(S& s, V& v) {
    RendererFields(s, v);
    v("color", s.color);
  }

 private:
  MeshPtr mesh_;
  std::vector<Vertex2D> scratch_;
};

}  // namespace zv
