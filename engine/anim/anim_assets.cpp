/*
 * Connects the skeletal runtime to the asset database and the component registry. Loading reads
 * the skeleton file with the scale from the asset's parameters and wraps the resulting data in an
 * asset object. A failed load returns null and leaves its message in the caller's error string
 * when one was passed.
 */
#include "engine/anim/anim_assets.h"

#include <mutex>

#include "engine/anim/skeleton_animation.h"
#include "engine/anim/skeleton_graphic.h"
#include "engine/anim/skeleton_json.h"
#include "engine/serial/component_registry.h"
#include "engine/serial/document.h"

namespace zv::anim {

namespace {
std::unique_ptr<Asset> LoadSkeletonDataAsset(const AssetSource& src, std::string* error) {
  if (src.file.empty()) {
    if (error) *error = "a SkeletonData asset needs a \"file\"";
    return nullptr;
  }
  SkeletonReadOptions o;
  o.scale = float(src.params["scale"].AsDouble(0.01));
  auto r = LoadSkeletonFile(src.file, o);
  if (!r) {
    if (error) *error = r.error;
    return nullptr;
  }
  auto a = std::make_unique<SkeletonDataAsset>();
  a->data = r.data;
  return a;
}
}  // namespace

void RegisterAnimAssets(AssetDatabase& db) {
  if (db.HasLoader("SkeletonData")) return;
  db.RegisterLoader("SkeletonData", LoadSkeletonDataAsset);
}

void RegisterAnimComponents() {
  static std::once_flag once;
  // The component registry is global, so a process-wide flag is enough, even with racing threads.
  // The loader registration asks its database instead, as a second database needs a loader of its
  // own.
  std::call_once(once, [] {
    auto& r = ComponentRegistry::Global();
    r.Register<SkeletonAnimation>("SkeletonAnimation").Bindable("SetAnimationName", &SkeletonComponent::SetAnimationName);
    r.Register<SkeletonGraphic>("SkeletonGraphic").Bindable("SetAnimationName", &SkeletonComponent::SetAnimationName);
    r.Register<SkeletonGraphicDrawer>("SkeletonGraphicDrawer");
    r.Register<BoneFollower>("BoneFollower");
  });
}

}  // namespace zv::anim
