/*
 * Shares skeletons through one static map from (path, scale) to weak references, guarded by a
 * mutex. Load checks it first, then has a worker run LoadNow, which checks again, reads the file
 * and records the result; the answer returns through the main queue. An entry whose last holder is
 * gone reads as null, so the file is loaded afresh.
 */
#include "engine/anim/skeleton_loader.h"

#include <map>
#include <memory>
#include <mutex>

#include "engine/core/engine.h"

namespace zv::anim {

namespace {
struct Cache {
  std::mutex mu;
  std::map<std::pair<std::string, float>, std::weak_ptr<const SkeletonData>> entries;
};
Cache& TheCache() {
  static Cache c;
  return c;
}
}  // namespace

SkeletonDataPtr SkeletonLoader::Cached(const std::string& path, float scale) {
  Cache& c = TheCache();
  std::lock_guard<std::mutex> lock(c.mu);
  auto it = c.entries.find({path, scale});
  return it == c.entries.end() ? nullptr : it->second.lock();
}

SkeletonReadResult SkeletonLoader::LoadNow(const std::string& path, float scale) {
  SkeletonReadResult r;
  if (auto d = Cached(path, scale)) {
    // Other holders share this object, so callers must not change it through the non-const
    // pointer.
    r.data = std::const_pointer_cast<SkeletonData>(d);
    return r;
  }
  SkeletonReadOptions o;
  o.scale = scale;
  r = LoadSkeletonFile(path, o);
  // Failures are not stored, so a later call tries the file again.
  if (r) {
    Cache& c = TheCache();
    std::lock_guard<std::mutex> lock(c.mu);
    c.entries[{path, scale}] = r.data;
  }
  return r;
}

void SkeletonLoader::Load(Engine& engine, const std::string& path, float scale, Done done) {
  if (auto d = Cached(path, scale)) {
    engine.mainQueue().Post([d, done] { done(d, ""); });
    return;
  }
  MainQueue* q = &engine.mainQueue();
  engine.workers().Submit([q, path, scale, done] {
    auto r = LoadNow(path, scale);
    SkeletonDataPtr d = r.data;
    std::string err = r.error;
    q->Post([d, err, done] { done(d, err); });
  });
}

void SkeletonLoader::ClearCache() {
  Cache& c = TheCache();
  std::lock_guard<std::mutex> lock(c.mu);
  c.entries.clear();
}

}  // namespace zv::anim
