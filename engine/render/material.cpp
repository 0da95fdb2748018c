/*
 * Stores named material properties and merges them into the flat record used for one draw.
 * PropertySet keeps three short lists searched by name, and both Material and
 * MaterialPropertyBlock read through it, differing in what they return for a missing name.
 * ResolveMaterial then combines block, renderer texture, material and defaults, in an order that
 * differs for the main texture. Shader names, declared properties and default colours are small
 * tables in code, so a new shader kind has to be added to several of them.
 */
#include "engine/render/material.h"

#include <algorithm>

namespace zv {

namespace {

// A linear search by exact name, null when absent. The pointer is into the list, so adding an
// entry may invalidate it.
template <class V>
V* FindIn(std::vector<std::pair<std::string, V>>& list, std::string_view name) {
  for (auto& [k, v] : list)
    if (k == name) return &v;
  return nullptr;
}
template <class V>
const V* FindIn(const std::vector<std::pair<std::string, V>>& list, std::string_view name) {
  for (auto& [k, v] : list)
    if (k == name) return &v;
  return nullptr;
}
// Overwrites an existing entry in place, so a name occurs at most once per list. The three lists
// are separate: one name can hold both a colour and a float.
template <class V>
void SetIn(std::vector<std::pair<std::string, V>>& list, std::string_view name, V value) {
  if (V* v = FindIn(list, name)) *v = std::move(value);
  else list.emplace_back(std::string(name), std::move(value));
}

// Properties each shader declares, so HasProperty answers before anything is set.
bool Declares(ShaderKind k, std::string_view n) {
  // Shared by all shader kinds, so they are answered before the switch.
  if (n == "_MainTex" || n == "_Color") return true;
  switch (k) {
    case ShaderKind::Unlit: return n == "_EmissionColor";
    case ShaderKind::Fill: return n == "_FillColor" || n == "_FillPhase";
    case ShaderKind::Mask:
    case ShaderKind::ReverseMask: return n == "_MaskTex";
    case ShaderKind::Grayscale: return n == "_GrayscaleAmount";
    case ShaderKind::Gradient:
      return n == "_Ratio" || n == "_Color1" || n == "_Color2" || n == "_Color3" || n == "_Color4";
  }
  return false;
}

Color DefaultColor(std::string_view n) {
  // Black adds nothing, so an unset emission leaves the texel alone; white is the neutral value
  // for a tint.
  if (n == "_EmissionColor") return Color::Black().WithAlpha(0);
  return Color::White();
}

}  // namespace

std::string_view ShaderKindName(ShaderKind k) {
  switch (k) {
    case ShaderKind::Unlit: return "unlit";
    case ShaderKind::Fill: return "fill";
    case ShaderKind::Mask: return "mask";
    case ShaderKind::ReverseMask: return "reverse_mask";
    case ShaderKind::Grayscale: return "grayscale";
    case ShaderKind::Gradient: return "gradient";
  }
  // Reached only by a value outside the enum.
  return "unlit";
}

// Compares against ShaderKindName, so the two directions cannot disagree. The match is
// case-sensitive, and a kind left out of this list cannot be found by name.
std::optional<ShaderKind> ShaderKindFromName(std::string_view name) {
  for (ShaderKind k : {ShaderKind::Unlit, ShaderKind::Fill, ShaderKind::Mask, ShaderKind::ReverseMask,
                       ShaderKind::Grayscale, ShaderKind::Gradient})
    if (ShaderKindName(k) == name) return k;
  return std::nullopt;
}

void PropertySet::SetColor(std::string_view name, Color c) { SetIn(colors_, name, c); }
void PropertySet::SetFloat(std::string_view name, float v) { SetIn(floats_, name, v); }
void PropertySet::SetTexture(std::string_view name, TexturePtr t) { SetIn(textures_, name, std::move(t)); }
const Color* PropertySet::FindColor(std::string_view name) const { return FindIn(colors_, name); }
const float* PropertySet::FindFloat(std::string_view name) const { return FindIn(floats_, name); }
const TexturePtr* PropertySet::FindTexture(std::string_view name) const { return FindIn(textures_, name); }
void PropertySet::Clear() {
  colors_.clear();
  floats_.clear();
  textures_.clear();
}

MaterialPtr Material::Create(ShaderKind shader, std::string name) {
  auto m = std::make_shared<Material>();
  m->shader_ = shader;
  m->name_ = std::move(name);
  return m;
}

MaterialPtr Material::Clone() const {
  // Copies the whole object, including shader and blend, so later property changes on one do not
  // show on the other. Cloning "Glow" gives "Glow (Instance)".
  auto m = std::make_shared<Material>(*this);
  m->name_ = name_ + " (Instance)";
  return m;
}

bool Material::HasProperty(std::string_view name) const {
  // A destroyed material has no properties, not even the ones its shader declares.
  if (destroyed_) return false;
  return Declares(shader_, name) || props_.FindColor(name) || props_.FindFloat(name) || props_.FindTexture(name);
}

// A misspelt name reads like an unset one; HasProperty can tell whether a name is known.
Color Material::GetColor(std::string_view name) const {
  const Color* c = props_.FindColor(name);
  return c ? *c : DefaultColor(name);
}
float Material::GetFloat(std::string_view name) const {
  const float* f = props_.FindFloat(name);
  return f ? *f : 0.0f;
}
TexturePtr Material::GetTexture(std::string_view name) const {
  const TexturePtr* t = props_.FindTexture(name);
  // A texture explicitly set to null reads the same as one never set.
  return t ? *t : nullptr;
}

Color MaterialPropertyBlock::GetColor(std::string_view name, Color fallback) const {
  const Color* c = props_.FindColor(name);
  return c ? *c : fallback;
}
float MaterialPropertyBlock::GetFloat(std::string_view name, float fallback) const {
  const float* f = props_.FindFloat(name);
  return f ? *f : fallback;
}
TexturePtr MaterialPropertyBlock::GetTexture(std::string_view name) const {
  const TexturePtr* t = props_.FindTexture(name);
  return t ? *t : nullptr;
}

ResolvedMaterial ResolveMaterial(const Material* material, const MaterialPropertyBlock* block,
                                 const TexturePtr& rendererTexture) {
  ResolvedMaterial r;
  // A destroyed material counts as none: the draw falls back to unlit, alpha blending and default
  // values, though the block still applies. This must precede the lookups below, which all test
  // the pointer.
  if (material && material->destroyed()) material = nullptr;
  auto color = [&](std::string_view n) {
    if (block)
      if (const Color* c = block->properties().FindColor(n)) return *c;
    return material ? material->GetColor(n) : DefaultColor(n);
  };
  auto number = [&](std::string_view n) {
    if (block)
      if (const float* f = block->properties().FindFloat(n)) return *f;
    return material ? material->GetFloat(n) : 0.0f;
  };
  auto texture = [&](std::string_view n) -> TexturePtr {
    if (block)
      if (const TexturePtr* t = block->properties().FindTexture(n)) return *t;
    // Reached only when the block has no entry; a null texture stored in the block still hides the
    // material's.
    return material ? material->GetTexture(n) : nullptr;
  };
  Shading& s = r.shading;
  s.kind = material ? material->shader() : ShaderKind::Unlit;
  s.blend = material ? material->blend() : BlendMode::Alpha;
  r.color = color("_Color");
  // Looked up on its own because the renderer's texture ranks between block and material, which
  // the texture helper would not allow for.
  const TexturePtr* blockMain = block ? block->properties().FindTexture("_MainTex") : nullptr;
  r.mainTexture = blockMain ? *blockMain : (rendererTexture ? rendererTexture : texture("_MainTex"));
  // Fills only the fields this kind uses; the others keep their Shading defaults.
  switch (s.kind) {
    case ShaderKind::Unlit: s.emission = color("_EmissionColor"); break;
    case ShaderKind::Fill:
      s.fillColor = color("_FillColor");
      // Keeps the blend weight within 0 to 1, so a phase of 1.4 acts as 1.
      s.fillPhase = Clamp01(number("_FillPhase"));
      break;
    case ShaderKind::Mask:
    case ShaderKind::ReverseMask: s.mask = texture("_MaskTex"); break;
    case ShaderKind::Grayscale: s.grayscale = Clamp01(number("_GrayscaleAmount")); break;
    case ShaderKind::Gradient:
      s.gradient[0] = color("_Color1");
      s.gradient[1] = color("_Color2");
      s.gradient[2] = color("_Color3");
      s.gradient[3] = color("_Color4");
      // Passed on unclamped, unlike the phase and the grayscale amount.
      s.ratio = number("_Ratio");
      break;
  }
  return r;
}

}  // namespace zv
