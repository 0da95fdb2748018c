/*
 * Tests materials as named property sets and how they are resolved into the values used for
 * drawing. A shader kind decides which properties exist from the start, setters add or change
 * values, and ResolveMaterial merges the material with an optional property block and an optional
 * sprite texture. The tests fix the precedence between those sources, the defaults for unset
 * values and the independence of clones.
 */
#include <gtest/gtest.h>

#include "engine/render/material.h"

namespace zv {
namespace {

TEST(Material, ShadersDeclareTheirProperties) {
  struct Case {
    ShaderKind kind;
    const char* prop;
    bool has;
  };
  // The false rows matter as much as the true ones: they show that a property of one shader is not
  // reported for all of them.
  const Case cases[] = {
      {ShaderKind::Unlit, "_MainTex", true},        {ShaderKind::Unlit, "_Color", true},
      {ShaderKind::Unlit, "_MaskTex", false},       {ShaderKind::Unlit, "_EmissionColor", true},
      {ShaderKind::Mask, "_MaskTex", true},         {ShaderKind::ReverseMask, "_MaskTex", true},
      {ShaderKind::Fill, "_FillColor", true},       {ShaderKind::Fill, "_FillPhase", true},
      {ShaderKind::Grayscale, "_GrayscaleAmount", true}, {ShaderKind::Gradient, "_Color3", true},
      {ShaderKind::Gradient, "_Ratio", true},       {ShaderKind::Grayscale, "_Ratio", false},
  };
  for (const Case& c : cases) {
    auto m = Material::Create(c.kind);
    EXPECT_EQ(m->HasProperty(c.prop), c.has) << ShaderKindName(c.kind) << " " << c.prop;
  }
  auto m = Material::Create(ShaderKind::Unlit);
  // Setting a name the shader does not declare adds it to this material.
  m->SetFloat("_Custom", 2);
  EXPECT_TRUE(m->HasProperty("_Custom"));
  m->Destroy();
  // Even a declared property is gone after Destroy, though the pointer can still be queried.
  EXPECT_FALSE(m->HasProperty("_MainTex"));
  for (ShaderKind k : {ShaderKind::Unlit, ShaderKind::Fill, ShaderKind::Mask, ShaderKind::ReverseMask,
                       ShaderKind::Grayscale, ShaderKind::Gradient})
    EXPECT_EQ(ShaderKindFromName(ShaderKindName(k)), k);
  // An unknown name must give an empty result rather than fall back to some default kind.
  EXPECT_FALSE(ShaderKindFromName("toon"));
}

TEST(Material, CloneCopiesValuesAndSharesTextures) {
  auto tex = Texture::Create(2, 2);
  auto m = Material::Create(ShaderKind::Fill, "skin");
  m->SetColor("_FillColor", {1, 0, 0, 1});
  m->SetFloat("_FillPhase", 0.5f);
  m->SetMainTexture(tex);
  auto c = m->Clone();
  EXPECT_EQ(c->name(), "skin (Instance)");
  // Changed on the clone only; the original has to keep its 0.5.
  c->SetFloat("_FillPhase", 1);
  EXPECT_EQ(m->GetFloat("_FillPhase"), 0.5f);
  EXPECT_EQ(c->GetColor("_FillColor"), (Color{1, 0, 0, 1}));
  // Compares pointers: the clone refers to the same texture, not to a copy of its pixels.
  EXPECT_EQ(c->mainTexture(), tex);
  EXPECT_EQ(Material::Create()->GetColor("_Color"), Color::White()) << "unset colours read white";
  EXPECT_EQ(Material::Create()->mainTexture(), nullptr);
}

TEST(Material, BlockOverridesMaterialAndMainTextureHasAnOrder) {
  // Size and content are irrelevant here, because the checks compare which texture object was
  // chosen.
  auto matTex = Texture::Create(1, 1), spriteTex = Texture::Create(1, 1), blockTex = Texture::Create(1, 1);
  auto mask = Texture::Create(1, 1);
  auto m = Material::Create(ShaderKind::Mask);
  m->SetMainTexture(matTex);
  m->SetTexture("_MaskTex", mask);
  m->SetColor({0, 1, 0, 1});
  EXPECT_EQ(ResolveMaterial(m.get(), nullptr, nullptr).mainTexture, matTex);
  EXPECT_EQ(ResolveMaterial(m.get(), nullptr, spriteTex).mainTexture, spriteTex) << "a sprite's texture wins";
  MaterialPropertyBlock b;
  b.SetColor("_Color", {1, 0, 0, 1});
  b.SetTexture("_MainTex", blockTex);
  // The block sets only colour and main texture, so the red replaces the material's green while
  // shader kind and mask still come from the material.
  ResolvedMaterial r = ResolveMaterial(m.get(), &b, spriteTex);
  EXPECT_EQ(r.mainTexture, blockTex) << "a block's _MainTex wins over both";
  EXPECT_EQ(r.color, (Color{1, 0, 0, 1}));
  EXPECT_EQ(r.shading.kind, ShaderKind::Mask);
  EXPECT_EQ(r.shading.mask, mask);
  // A name the block does not hold returns the caller's fallback.
  EXPECT_EQ(b.GetFloat("_Ratio", 7), 7.0f);
  b.Clear();
  EXPECT_TRUE(b.isEmpty());
  // Gradient colours and ratio, clamped fill phase.
  auto g = Material::Create(ShaderKind::Gradient);
  // Property names count from 1 and the array from 0, so _Color1 arrives in gradient[0].
  g->SetColor("_Color1", {1, 0, 0, 1});
  g->SetFloat("_Ratio", 0.25f);
  r = ResolveMaterial(g.get(), nullptr, nullptr);
  EXPECT_EQ(r.shading.gradient[0], (Color{1, 0, 0, 1}));
  EXPECT_EQ(r.shading.ratio, 0.25f);
  auto f = Material::Create(ShaderKind::Fill);
  // The clamp is checked on the resolved value, where 3 becomes 1.
  f->SetFloat("_FillPhase", 3);
  EXPECT_EQ(ResolveMaterial(f.get(), nullptr, nullptr).shading.fillPhase, 1.0f);
}

}  // namespace
}  // namespace zv
