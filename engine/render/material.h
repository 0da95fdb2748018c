#pragma once
// Materials: a shader kind with named texture, colour and float properties, and property
// blocks that renderers lay over a shared material without copying it.
//
// Shader kinds are small CPU shading functions run per pixel by the rasteriser, on the
// premultiplied texel after sampling and before the tint (vertex colour x "_Color"):
//   Unlit        texel + "_EmissionColor" x texel alpha
//   Fill         rgb moves toward "_FillColor" by "_FillPhase" (0 keeps the texel, 1 is flat colour)
//   Mask         texel x alpha of "_MaskTex" at the same uv; ReverseMask uses 1 - that alpha
//   Grayscale    rgb moves toward its luminance by "_GrayscaleAmount"
//   Gradient     texel x a four-edge gradient: "_Color1" top, "_Color2" bottom, "_Color3" right,
//                "_Color4" left; "_Ratio" shifts both blends (u + ratio, v + ratio, clamped)
// Each kind also blends (alpha source-over or additive).
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/render/texture.h"

namespace zv {

enum class ShaderKind { Unlit, Fill, Mask, ReverseMask, Grayscale, Gradient };
enum class BlendMode { Alpha, Additive };

// Document names: "unlit", "fill", "mask", "reverse_mask", "grayscale", "gradient".
std::string_view ShaderKindName(ShaderKind k);
std::optional<ShaderKind> ShaderKindFromName(std::string_view name);

// Named property values; a small list, looked up by name.
class PropertySet {
 public:
  void SetColor(std::string_view name, Color c);
  void SetFloat(std::string_view name, float v);
  void SetTexture(std::string_view name, TexturePtr t);
  const Color* FindColor(std::string_view name) const;
  const float* FindFloat(std::string_view name) const;
  const TexturePtr* FindTexture(std::string_view name) const;
  bool empty() const { return colors_.empty() && floats_.empty() && textures_.empty(); }
  void Clear();

 private:
  std::vector<std::pair<std::string, Color>> colors_;
  std::vector<std::pair<std::string, float>> floats_;
  std::vector<std::pair<std::string, TexturePtr>> textures_;
};

class Material;
using MaterialPtr = std::shared_ptr<Material>;

class Material {
 public:
  static MaterialPtr Create(ShaderKind shader = ShaderKind::Unlit, std::string name = "");
  MaterialPtr Clone() const;  // named "<name> (Instance)", properties copied, textures shared
  void Destroy() { destroyed_ = true; props_.Clear(); }
  bool destroyed() const { return destroyed_; }

  const std::string& name() const { return name_; }
  void SetName(std::string n) { name_ = std::move(n); }
  ShaderKind shader() const { return shader_; }
  void SetShader(ShaderKind k) { shader_ = k; }
  BlendMode blend() const { return blend_; }
  void SetBlend(BlendMode b) { blend_ = b; }

  // True when the shader declares the property or it was set on this material.
  bool HasProperty(std::string_view name) const;
  void SetColor(std::string_view name, Color c) { props_.SetColor(name, c); }
  void SetFloat(std::string_view name, float v) { props_.SetFloat(name, v); }
  void SetTexture(std::string_view name, TexturePtr t) { props_.SetTexture(name, std::move(t)); }
  // Unset properties read as the shader's defaults (white colour, 0 float, no texture).
  Color GetColor(std::string_view name) const;
  float GetFloat(std::string_view name) const;
  TexturePtr GetTexture(std::string_view name) const;

  Color color() const { return GetColor("_Color"); }
  void SetColor(Color c) { SetColor("_Color", c); }
  TexturePtr mainTexture() const { return GetTexture("_MainTex"); }
  void SetMainTexture(TexturePtr t) { SetTexture("_MainTex", std::move(t)); }
  const PropertySet& properties() const { return props_; }

 private:
  std::string name_;
  ShaderKind shader_ = ShaderKind::Unlit;
  BlendMode blend_ = BlendMode::Alpha;
  PropertySet props_;
  bool destroyed_ = false;
};

// Per-renderer overrides; values here win over the material's.
class MaterialPropertyBlock {
 public:
  void SetColor(std::string_view name, Color c) { props_.SetColor(name, c); }
  void SetFloat(std::string_view name, float v) { props_.SetFloat(name, v); }
  void SetTexture(std::string_view name, TexturePtr t) { props_.SetTexture(name, std::move(t)); }
  // Falls back to `fallback` when the block lacks the property.
  Color GetColor(std::string_view name, Color fallback = Color::White()) const;
  float GetFloat(std::string_view name, float fallback = 0) const;
  TexturePtr GetTexture(std::string_view name) const;
  bool HasColor(std::string_view n) const { return props_.FindColor(n) != nullptr; }
  bool HasFloat(std::string_view n) const { return props_.FindFloat(n) != nullptr; }
  bool HasTexture(std::string_view n) const { return props_.FindTexture(n) != nullptr; }
  bool isEmpty() const { return props_.empty(); }
  void Clear() { props_.Clear(); }
  const PropertySet& properties() const { return props_; }

 private:
  PropertySet props_;
};

// Everything the rasteriser's per-pixel shading needs, resolved once per draw.
struct Shading {
  ShaderKind kind = ShaderKind::Unlit;
  BlendMode blend = BlendMode::Alpha;
  Color emission = Color::Clear();       // Unlit: rgb added (times texel alpha)
  Color fillColor = Color::White();      // Fill
  float fillPhase = 0;
  TexturePtr mask;                       // Mask, ReverseMask
  float grayscale = 0;                   // Grayscale
  Color gradient[4] = {Color::White(), Color::White(), Color::White(), Color::White()};  // top, bottom, right, left
  float ratio = 0;
};

// The material's shading with the block laid over it. The main texture is resolved alongside:
// the block's "_MainTex", else `rendererTexture` (a sprite's), else the material's.
struct ResolvedMaterial {
  Shading shading;
  TexturePtr mainTexture;
  Color color = Color::White();  // "_Color"
};
ResolvedMaterial ResolveMaterial(const Material* material, const MaterialPropertyBlock* block,
                                 const TexturePtr& rendererTexture);

}  // namespace zv
