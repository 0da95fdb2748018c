#pragma once
// Golden-image comparison: renders are compared to PNGs in tests/golden/. With
// ZV_UPDATE_GOLDEN=1 a missing or differing golden is (re)written instead, for review.
#include <string>

#include "engine/render/raster_target.h"

namespace zv::testing {

struct GoldenResult {
  bool ok = false;
  std::string message;
};

// Tolerance: every channel within maxDiff, except up to `looseFraction` of pixels within 48
// (glyph edges vary a little between FreeType builds).
GoldenResult CompareGolden(const RasterTarget& frame, const std::string& name, int maxDiff = 3,
                           double looseFraction = 0.004);
std::string GoldenDir();

}  // namespace zv::testing
