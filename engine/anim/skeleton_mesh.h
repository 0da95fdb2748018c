#pragma once
// Turns a posed skeleton into one triangle mesh in skeleton space: every visible attachment in
// draw order, vertex colours = skeleton colour x slot colour x attachment colour, and a new
// sub-mesh wherever the material changes (atlas page or blend), so a MeshRenderer draws it with
// one material per sub-mesh.
#include <vector>

#include "engine/anim/skeleton.h"
#include "engine/render/material.h"
#include "engine/render/mesh_renderer.h"

namespace zv::anim {

// Fills `mesh` and `materials` (one per sub-mesh); reuses their storage.
void BuildSkeletonMesh(const Skeleton& skeleton, Mesh& mesh, std::vector<MaterialPtr>& materials);

}  // namespace zv::anim
