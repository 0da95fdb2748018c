#pragma once
// Skeleton data by file, shared: one SkeletonData per (path, scale) while anyone holds it. Loads
// read and decode on a worker and finish on the main thread, so the frame never waits on a file.
#include <functional>
#include <string>

#include "engine/anim/skeleton_json.h"

namespace zv {
class Engine;
}

namespace zv::anim {

class SkeletonLoader {
 public:
  using Done = std::function<void(SkeletonDataPtr data, const std::string& error)>;

  // Already loaded (and still held), or null.
  static SkeletonDataPtr Cached(const std::string& path, float scale = 1);
  // Blocking: for tools, tests and load screens. Cached results are shared.
  static SkeletonReadResult LoadNow(const std::string& path, float scale = 1);
  // `done` runs on the main thread in a later frame (never inside this call), also on errors.
  static void Load(Engine& engine, const std::string& path, float scale, Done done);
  static void ClearCache();
};

}  // namespace zv::anim
