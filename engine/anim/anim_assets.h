#pragma once
// The skeletal runtime in the asset database and in documents.
//
// Asset type "SkeletonData": "file" is the skeleton JSON (its atlas pages beside it); "scale"
// (default 0.01) turns skeleton units into world units.
// Component types: "SkeletonAnimation", "SkeletonGraphic" (with its "SkeletonGraphicDrawer"),
// "BoneFollower"; their authored fields are the public members ("skeletonData" takes the key of
// a SkeletonData asset).
#include "engine/anim/skeleton_data.h"
#include "engine/assets/asset_database.h"
#include "engine/serial/reflect.h"

namespace zv::anim {

class SkeletonDataAsset : public Asset {
 public:
  SkeletonDataPtr data;
};

// Idempotent.
void RegisterAnimAssets(AssetDatabase& db = AssetDatabase::Instance());
void RegisterAnimComponents();

}  // namespace zv::anim

namespace zv {
// A skeleton data field reads an asset key; it is written as null (the asset is named by the
// document, not by the data).
template <>
struct JsonCodec<anim::SkeletonDataPtr> {
  static constexpr bool kReadsNull = true;
  static bool Read(const json::Value& v, anim::SkeletonDataPtr& out, ReadContext& ctx) {
    AssetHandle<anim::SkeletonDataAsset> h;
    if (!JsonCodec<AssetHandle<anim::SkeletonDataAsset>>::Read(v, h, ctx)) return false;
    out = h ? h->data : nullptr;
    return true;
  }
  static void Write(json::Writer& w, const anim::SkeletonDataPtr&) { w.Null(); }
};
}  // namespace zv
