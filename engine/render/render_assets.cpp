/*
 * Turns asset definitions into textures, sprites, materials and render textures, and makes the
 * render components known by name. A loader fills a parameter struct from the definition, checks
 * it, builds the render object and wraps it in an Asset for the database. On failure it returns
 * null and, if the caller passed an error string, leaves the reason there. Loaders are registered
 * per database, components once per process.
 */
#include "engine/render/render_assets.h"

#include <mutex>

#include "engine/core/files.h"
#include "engine/render/camera.h"
#include "engine/render/image_codec.h"
#include "engine/render/mesh_renderer.h"
#include "engine/render/particle_system.h"
#include "engine/render/point_light.h"
#include "engine/render/sprite_renderer.h"
#include "engine/render/text_renderer.h"
#include "engine/serial/component_registry.h"

namespace zv {

namespace {

// Modes stay plain text here; ApplyTextureParams checks them, so its error can quote the bad
// value. The initialisers are the defaults for members a definition leaves out.
struct TextureParams {
  std::string wrap = "clamp";
  std::string filter = "bilinear";
  bool mipmaps = false;
  std::string name;
  ZV_FIELDS(wrap, filter, mipmaps, name)
};

// Inherits the texture settings because a sprite may bring its own image file. They take effect
// only in that case.
struct SpriteParams : TextureParams {
  AssetHandle<TextureAsset> texture;
  std::optional<Rect> rect;
  Vec2 pivot{0.5f, 0.5f};
  float pixelsPerUnit = 100.0f;
  ZV_FIELDS_WITH_BASE(TextureParams, texture, rect, pivot, pixelsPerUnit)
};

// The optional colour separates "not given", which leaves the new material's own colour, from a
// colour that was written out.
struct MaterialParams {
  std::string shader = "unlit";
  std::string blend = "alpha";
  std::optional<Color> color;
  OrderedMap<std::string, Color> colors;
  OrderedMap<std::string, float> floats;
  OrderedMap<std::string, AssetHandle<TextureAsset>> textures;
  AssetHandle<TextureAsset> mainTexture;
  ZV_FIELDS(shader, blend, color, colors, floats, textures, mainTexture)
};

struct RenderTextureParams {
  int width = 256, height = 256, depth = 0;
  ZV_FIELDS(width, height, depth)
};

template <class P>
bool ReadParams(const AssetSource& src, P& p, std::string* error) {
  std::string err;
  // A definition without a parameter object is valid: p keeps its defaults and the loader decides
  // whether they are enough.
  if (!src.params.IsObject()) return true;
  // The reason goes into a local string first because error may be null.
  if (ReadRecord(src.params, p, &err)) return true;
  if (error) *error = src.id + ": " + err;
  return false;
}

bool ApplyTextureParams(const AssetSource& src, const TextureParams& p, Texture& t, std::string* error) {
  if (p.wrap == "clamp") t.SetWrapMode(WrapMode::Clamp);
  else if (p.wrap == "repeat") t.SetWrapMode(WrapMode::Repeat);
  else {
    if (error) *error = src.id + ": wrap must be \"clamp\" or \"repeat\", not \"" + p.wrap + "\"";
    return false;
  }
  if (p.filter == "bilinear") t.SetFilterMode(FilterMode::Bilinear);
  else if (p.filter == "point") t.SetFilterMode(FilterMode::Point);
  else {
    if (error) *error = src.id + ": filter must be \"bilinear\" or \"point\", not \"" + p.filter + "\"";
    return false;
  }
  // The id is the fallback name because RenderAssetCodec writes an object's name as its "$asset"
  // key; an unnamed texture would be written as null.
  t.SetName(p.name.empty() ? src.id : p.name);
  return true;
}

// Mipmaps are requested while decoding, unlike wrap and filter, which are set on the finished
// texture. A read failure is reported under the asset id, a decoding failure under the file name.
TexturePtr LoadTextureFile(const AssetSource& src, bool mipmaps, std::string* error) {
  auto bytes = files::ReadBytes(src.file);
  if (!bytes) {
    if (error) *error = src.id + ": cannot read " + src.file;
    return nullptr;
  }
  std::string err;
  TexturePtr t = LoadTexture(*bytes, err, mipmaps);
  if (!t && error) *error = files::FileName(src.file) + ": " + err;
  return t;
}

std::unique_ptr<Asset> LoadTextureAsset(const AssetSource& src, std::string* error) {
  TextureParams p;
  if (!ReadParams(src, p, error)) return nullptr;
  if (src.file.empty()) {
    if (error) *error = src.id + ": a texture needs a file";
    return nullptr;
  }
  TexturePtr t = LoadTextureFile(src, p.mipmaps, error);
  // The modes are checked only after decoding, so a bad image is reported before a bad wrap or
  // filter.
  if (!t || !ApplyTextureParams(src, p, *t, error)) return nullptr;
  auto a = std::make_unique<TextureAsset>();
  a->texture = std::move(t);
  return a;
}

std::unique_ptr<Asset> LoadSpriteAsset(const AssetSource& src, std::string* error) {
  SpriteParams p;
  if (!ReadParams(src, p, error)) return nullptr;
  TexturePtr t;
  // A file wins when the definition gives both a file and a texture.
  if (!src.file.empty()) {
    t = LoadTextureFile(src, p.mipmaps, error);
    if (!t || !ApplyTextureParams(src, p, *t, error)) return nullptr;
  } else if (p.texture && p.texture->texture) {
    // The sprite shares the texture asset's object. Its own wrap, filter, mipmaps and name are not
    // applied, as that would change the texture for its other users.
    t = p.texture->texture;
  } else {
    if (error) *error = src.id + ": a sprite needs a file or a texture";
    return nullptr;
  }
  // The default rectangle covers the whole image, so it can be worked out only once the texture is
  // loaded.
  Rect r = p.rect.value_or(Rect{0, 0, float(t->width()), float(t->height())});
  std::string err;
  SpritePtr s = Sprite::Create(t, r, p.pivot, p.pixelsPerUnit, &err);
  if (!s) {
    if (error) *error = src.id + ": " + err;
    return nullptr;
  }
  // Named by id so that a field holding this sprite can be written back as a reference to the
  // asset.
  s->SetName(src.id);
  auto a = std::make_unique<SpriteAsset>();
  a->sprite = std::move(s);
  return a;
}

std::unique_ptr<Asset> LoadMaterialAsset(const AssetSource& src, std::string* error) {
  MaterialParams p;
  if (!ReadParams(src, p, error)) return nullptr;
  auto kind = ShaderKindFromName(p.shader);
  if (!kind) {
    if (error) *error = src.id + ": unknown shader \"" + p.shader + "\"";
    return nullptr;
  }
  // Checked before the material is made, so below anything other than "additive" can be taken as
  // alpha.
  if (p.blend != "alpha" && p.blend != "additive") {
    if (error) *error = src.id + ": blend must be \"alpha\" or \"additive\"";
    return nullptr;
  }
  MaterialPtr m = Material::Create(*kind, src.id);
  m->SetBlend(p.blend == "additive" ? BlendMode::Additive : BlendMode::Alpha);
  if (p.color) m->SetColor(*p.color);
  for (const auto& [k, c] : p.colors) m->SetColor(k, c);
  for (const auto& [k, f] : p.floats) m->SetFloat(k, f);
  // An entry with an empty handle still sets its key, to a null texture.
  for (const auto& [k, t] : p.textures) m->SetTexture(k, t ? t->texture : nullptr);
  // Set last, and only when given, so a definition without it leaves the entries from the textures
  // map alone.
  if (p.mainTexture) m->SetMainTexture(p.mainTexture->texture);
  auto a = std::make_unique<MaterialAsset>();
  a->material = std::move(m);
  return a;
}

std::unique_ptr<Asset> LoadRenderTextureAsset(const AssetSource& src, std::string* error) {
  RenderTextureParams p;
  if (!ReadParams(src, p, error)) return nullptr;
  RenderTexturePtr rt = RenderTexture::Create(p.width, p.height, p.depth);
  if (!rt) {
    if (error) *error = src.id + ": render texture size " + std::to_string(p.width) + "x" + std::to_string(p.height) +
                        " is out of bounds";
    return nullptr;
  }
  // As with sprites, the id as name is what the codec writes for a reference.
  rt->SetName(src.id);
  auto a = std::make_unique<RenderTextureAsset>();
  a->renderTexture = std::move(rt);
  return a;
}

}  // namespace

void RegisterRenderAssets(AssetDatabase& db) {
  // "Texture" stands for the four loaders, which are registered together. A database that already
  // has a loader of that name gets none of them.
  if (db.HasLoader("Texture")) return;
  db.RegisterLoader("Texture", LoadTextureAsset);
  db.RegisterLoader("Sprite", LoadSpriteAsset);
  db.RegisterLoader("Material", LoadMaterialAsset);
  db.RegisterLoader("RenderTexture", LoadRenderTextureAsset);
}

void RegisterRenderComponents() {
  static std::once_flag once;
  // The registry is global, so one pass serves the whole process; a second thread calling
  // meanwhile waits until the names are in.
  std::call_once(once, [] {
    auto& r = ComponentRegistry::Global();
    // These strings are the type names used in documents, so renaming one breaks the documents
    // that use it.
    r.Register<Camera>("Camera").Bindable("Render", &Camera::Render);
    r.Register<SpriteRenderer>("SpriteRenderer");
    r.Register<MeshRenderer>("MeshRenderer");
    r.Register<TextRenderer>("TextRenderer");
    // "Play" and "Stop" bind the forms without arguments, because default arguments are not part
    // of a member function pointer.
    r.Register<ParticleSystem>("ParticleSystem")
        .Bindable("Play", static_cast<void (ParticleSystem::*)()>(&ParticleSystem::PlayAll))
        .Bindable("Stop", static_cast<void (ParticleSystem::*)()>(&ParticleSystem::StopAll))
        .Bindable("Emit", &ParticleSystem::Emit);
    r.Register<PointLight>("PointLight");
    r.Register<SortingGroup>("SortingGroup");
  });
}

}  // namespace zv
