/*
 * Checks polygon splitting by the properties of its result rather than by exact pieces, so the
 * algorithm may cut differently and still pass. Good outlines must give convex, counter-clockwise
 * pieces within the corner limit; unusable ones must give an empty list.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/physics/polygon_decompose.h"

using namespace zv;

namespace {
std::vector<Vec2> RegularPolygon(int n, float r) {
  std::vector<Vec2> v;
  for (int i = 0; i < n; ++i) v.push_back({r * std::cos(2 * kPi * i / n), r * std::sin(2 * kPi * i / n)});
  return v;
}
}  // namespace

TEST(PolygonDecompose, PiecesAreConvexBoundedAndCoverTheArea) {
  struct Case {
    const char* name;
    std::vector<Vec2> pts;
    size_t maxPieces;  // upper bound on the number of pieces
  };
  // The piece limits follow from the cap of 8 corners: one diagonal cuts the 12-gon into two
  // pieces of 7, since both keep the diagonal's ends.
  const std::vector<Case> cases = {
      {"square", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, 1},
      {"clockwise square", {{0, 0}, {0, 1}, {1, 1}, {1, 0}}, 1},
      {"with repeats and collinear points", {{0, 0}, {0.5f, 0}, {1, 0}, {1, 0}, {1, 1}, {0, 1}}, 1},
      {"12-gon", RegularPolygon(12, 2), 2},
      {"L shape", {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}}, 4},
      {"comb", {{0, 0}, {5, 0}, {5, 3}, {4, 3}, {4, 1}, {3, 1}, {3, 3}, {2, 3}, {2, 1}, {1, 1}, {1, 3}, {0, 3}}, 10},
  };
  for (const Case& c : cases) {
    auto pieces = DecomposePolygon(c.pts, 8);
    ASSERT_FALSE(pieces.empty()) << c.name;
    EXPECT_LE(pieces.size(), c.maxPieces) << c.name;
    float area = 0;
    for (auto& p : pieces) {
      EXPECT_LE(p.size(), 8u) << c.name;
      EXPECT_TRUE(PolygonIsConvex(p)) << c.name;
      EXPECT_GT(PolygonSignedArea(p), 0) << c.name;  // counter-clockwise
      area += PolygonSignedArea(p);
    }
    // The areas must add up to the outline's, 3 for the L shape. The clockwise square has a signed
    // area of -1, hence the absolute value.
    EXPECT_NEAR(area, std::fabs(PolygonSignedArea(c.pts)), 1e-3f) << c.name;
  }
}

TEST(PolygonDecompose, UnusableOutlinesGiveNothing) {
  const std::vector<std::vector<Vec2>> cases = {
      {},
      {{0, 0}, {1, 1}},
      {{0, 0}, {1, 1}, {2, 2}, {3, 3}},       // collinear
      {{0, 0}, {0, 0}, {0, 0}},               // one point
      {{0, 0}, {1, 0}, {INFINITY, 1}},        // not finite
      {{0, 0}, {2, 2}, {2, 0}, {0, 2}, {1, -1}},  // crosses itself
  };
  for (auto& pts : cases) EXPECT_TRUE(DecomposePolygon(pts, 8).empty()) << pts.size();
  // A cap of 2 corners cannot hold even a triangle.
  EXPECT_TRUE(DecomposePolygon({{0, 0}, {1, 0}, {0, 1}}, 2).empty());
}
