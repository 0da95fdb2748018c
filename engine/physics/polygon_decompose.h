#pragma once
// Splits a simple polygon into convex pieces a physics shape can take.
#include <cstddef>
#include <vector>

#include "engine/core/math.h"

namespace zv {

// Signed area, positive for counter-clockwise outlines.
float PolygonSignedArea(const std::vector<Vec2>& pts);
bool PolygonIsConvex(const std::vector<Vec2>& pts);

// Counter-clockwise convex pieces of at most maxVertices (>= 3) each: the outline itself (fanned
// into parts when it has too many vertices) when convex, else triangles by ear clipping. Empty
// when the outline has fewer than three usable points, no area or crosses itself so that no ear
// can be cut.
std::vector<std::vector<Vec2>> DecomposePolygon(std::vector<Vec2> pts, size_t maxVertices);

}  // namespace zv
