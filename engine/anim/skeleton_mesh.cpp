/*
 * Rebuilds the mesh from emptied buffers, walking the slots in draw order. Visible attachments
 * append their vertices and triangles; a change of material closes the running sub-mesh and opens
 * the next, which keeps materials and subMeshes index for index. MarkChanged comes last, once the
 * final sub-mesh has its count.
 */
#include "engine/anim/skeleton_mesh.h"

namespace zv::anim {

void BuildSkeletonMesh(const Skeleton& skeleton, Mesh& mesh, std::vector<MaterialPtr>& materials) {
  mesh.vertices.clear();
  mesh.uv.clear();
  mesh.colors.clear();
  mesh.triangles.clear();
  mesh.subMeshes.clear();
  materials.clear();
  const SkeletonData& data = skeleton.data();
  // Scratch kept per thread, so calls reuse its storage and threads do not share it.
  thread_local std::vector<float> world;
  const Material* current = nullptr;
  bool first = true;
  for (const Slot* slot : skeleton.drawOrder()) {
    const Attachment* a = slot->attachment();
    if (!a) continue;
    Color c = skeleton.color * slot->color * a->color;
    if (c.a <= 0) continue;
    const AtlasPage& page = data.pages[size_t(data.regions[size_t(a->region)].page)];
    const MaterialPtr& m = slot->data().blend == SlotBlend::Additive ? page.additive : page.material;
    // The flag opens the first sub-mesh even for a null material, which would equal current's
    // starting value.
    if (first || m.get() != current) {
      if (!mesh.subMeshes.empty())
        mesh.subMeshes.back().indexCount = uint32_t(mesh.triangles.size()) - mesh.subMeshes.back().indexStart;
      mesh.subMeshes.push_back({uint32_t(mesh.triangles.size()), 0});
      materials.push_back(m);
      current = m.get();
      first = false;
    }
    const size_t n = a->vertexCount();
    world.resize(n * 2);
    ComputeWorldVertices(*slot, *a, skeleton, world.data());
    // Attachment indices count from 0: with 8 vertices already present, index 2 becomes 10.
    const uint32_t base = uint32_t(mesh.vertices.size());
    for (size_t i = 0; i < n; ++i) {
      mesh.vertices.push_back({world[2 * i], world[2 * i + 1], 0});
      mesh.uv.push_back({a->uvs[2 * i], a->uvs[2 * i + 1]});
      mesh.colors.push_back(c);
    }
    for (uint16_t t : a->triangles) mesh.triangles.push_back(base + t);
  }
  if (!mesh.subMeshes.empty())
    mesh.subMeshes.back().indexCount = uint32_t(mesh.triangles.size()) - mesh.subMeshes.back().indexStart;
  mesh.MarkChanged();
}

}  // namespace zv::anim
