/*
 * Compares a rendered frame with a stored PNG, pixel by pixel, and reports a pass or a message
 * saying what differed. The frame is encoded up front, because the same bytes are written either
 * as the new golden or as the "actual" image kept in the build directory for inspection. Pixels
 * are compared on decoded values rather than file bytes, so a change in PNG compression alone does
 * not fail a test.
 */
#include "golden_util.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "engine/render/image_codec.h"

namespace zv::testing {

std::string GoldenDir() { return std::string(ZV_TEST_SOURCE_DIR) + "/tests/golden"; }

GoldenResult CompareGolden(const RasterTarget& frame, const std::string& name, int maxDiff, double looseFraction) {
  const std::string path = GoldenDir() + "/" + name + ".png";
  // Only the exact value "1" turns updating on; "0" or "true" leaves it off.
  const bool update = std::getenv("ZV_UPDATE_GOLDEN") && std::string(std::getenv("ZV_UPDATE_GOLDEN")) == "1";
  std::vector<uint8_t> actualPng;
  std::string err;
  if (!frame.EncodePng(actualPng, err)) return {false, "encode: " + err};
  auto write = [&](const std::string& p) {
    // An ofstream does not create missing directories, so they are made first.
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(actualPng.data()), std::streamsize(actualPng.size()));
  };
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (update) {
      write(path);
      return {true, "written " + path};
    }
    write(std::string(ZV_BUILD_DATA_DIR) + "/golden-actual/" + name + ".png");
    return {false, "missing golden " + path + " (run with ZV_UPDATE_GOLDEN=1 to create it)"};
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  DecodedImage expected;
  if (!DecodePng(bytes, expected, err)) return {false, "golden decode: " + err};
  std::vector<Color32> actual = frame.ReadPixels(frame.bounds());
  bool sizeOk = expected.width == frame.width() && expected.height == frame.height();
  size_t loose = 0, bad = 0;
  int worst = 0;
  if (sizeOk) {
    // Pixels are paired by index, which is only meaningful once the sizes match; otherwise the
    // loop is skipped.
    for (size_t i = 0; i < actual.size(); ++i) {
      // If just one of the two is transparent, colour is ignored but alpha still counts: alpha 0
      // against 200 gives d = 200.
      const Color32 a = actual[i], e = expected.pixels[i];
      // Colour of a fully transparent pixel does not matter.
      int d = std::max({std::abs(a.a - e.a), a.a && e.a ? std::abs(a.r - e.r) : 0, a.a && e.a ? std::abs(a.g - e.g) : 0,
                        a.a && e.a ? std::abs(a.b - e.b) : 0});
      worst = std::max(worst, d);
      // With the default maxDiff of 3, a difference of 3 passes, 4 to 48 is loose, and a single
      // pixel at 49 fails the image.
      if (d > 48) ++bad;
      else if (d > maxDiff) ++loose;
    }
  }
  // The product is truncated: a 64 x 64 frame has 4096 pixels, and 0.004 of that is 16.38, so 16
  // loose pixels pass and 17 fail.
  bool ok = sizeOk && bad == 0 && loose <= size_t(looseFraction * double(actual.size()));
  if (ok) return {true, ""};
  // Reached only when out of tolerance, so an update run leaves goldens that still match
  // untouched.
  if (update) {
    write(path);
    return {true, "rewritten " + path};
  }
  std::string actualPath = std::string(ZV_BUILD_DATA_DIR) + "/golden-actual/" + name + ".png";
  write(actualPath);
  return {false, sizeOk ? "differs from " + path + ": worst channel difference " + std::to_string(worst) + ", " +
                              std::to_string(loose) + " loose and " + std::to_string(bad) + " bad pixels; actual in " +
                              actualPath
                        : "size differs from " + path};
}

}  // namespace zv::testing
