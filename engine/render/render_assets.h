#pragma once
// Render types in the asset database and in documents.
//
// Asset types (definition members beside "type" and "file"):
//   "Texture"        file PNG/JPEG; "wrap" "clamp"|"repeat", "filter" "bilinear"|"point",
//                    "mipmaps" bool, "name"
//   "Sprite"         file PNG/JPEG, or "texture": the id of a loaded Texture asset; "rect"
//                    [x, y, w, h] in pixels (default: all), "pivot" [x, y] normalised (default
//                    centre), "pixelsPerUnit" (100), and the texture members above
//   "Material"       "shader" (see ShaderKindFromName), "blend" "alpha"|"additive", "color",
//                    "colors" {"_FillColor": [r, g, b, a]}, "floats" {"_FillPhase": 0.5},
//                    "textures" {"_MaskTex": "texture asset id"}, "mainTexture" (asset id)
//   "RenderTexture"  "width", "height", "depth"
// Component types, by registry name: "Camera", "SpriteRenderer", "MeshRenderer",
// "TextRenderer", "ParticleSystem", "PointLight", "SortingGroup"; their authored fields are
// the public members (and "sprite", "material", "sortingLayerName", "sortingOrder").
#include <string>

#include "engine/assets/asset_database.h"
#include "engine/render/material.h"
#include "engine/render/render_texture.h"
#include "engine/render/sprite.h"
#include "engine/serial/reflect.h"

namespace zv {

class TextureAsset : public Asset {
 public:
  TexturePtr texture;
};
class SpriteAsset : public Asset {
 public:
  SpritePtr sprite;
};
class MaterialAsset : public Asset {
 public:
  MaterialPtr material;
};
class RenderTextureAsset : public Asset {
 public:
  RenderTexturePtr renderTexture;
};

// Registers the loaders above with `db` and the components with the component registry.
// Idempotent.
void RegisterRenderAssets(AssetDatabase& db = AssetDatabase::Instance());
void RegisterRenderComponents();

// Fields holding render objects read an asset key, as AssetHandle fields do, and write the
// asset's id when the object came from one (else null).
template <class Handle, class AssetT, Handle AssetT::*Member>
struct RenderAssetCodec {
  static constexpr bool kReadsNull = true;
  static bool Read(const json::Value& v, Handle& out, ReadContext& ctx) {
    AssetHandle<AssetT> h;
    if (!JsonCodec<AssetHandle<AssetT>>::Read(v, h, ctx)) return false;
    out = h ? (*h).*Member : Handle{};
    return true;
  }
  static void Write(json::Writer& w, const Handle& h) {
    if (!h || h->name().empty()) return w.Null();
    w.BeginObject();
    w.Key("$asset");
    w.String(h->name());
    w.EndObject();
  }
};

template <>
struct JsonCodec<TexturePtr> : RenderAssetCodec<TexturePtr, TextureAsset, &TextureAsset::texture> {};
template <>
struct JsonCodec<SpritePtr> : RenderAssetCodec<SpritePtr, SpriteAsset, &SpriteAsset::sprite> {};
template <>
struct JsonCodec<MaterialPtr> : RenderAssetCodec<MaterialPtr, MaterialAsset, &MaterialAsset::material> {};
template <>
struct JsonCodec<RenderTexturePtr>
    : RenderAssetCodec<RenderTexturePtr, RenderTextureAsset, &RenderTextureAsset::renderTexture> {};

}  // namespace zv
