/*
 * Reads and writes a material's "_MaskTex" property. A null material, or one without that
 * property, reads as null and ignores the write.
 */
#pragma once
// Access to a material's mask texture.
#include "engine/render/material.h"

namespace Activities::Core::MaterialUtils {

inline zv::TexturePtr GetMaskTexture(const zv::Material* m) {
  if (!m || !m->HasProperty("_MaskTex")) return nullptr;
  return m->GetTexture("_MaskTex");
}
inline void SetMaskTexture(zv::Material* m, zv::TexturePtr t) {
  if (m && m->HasProperty("_MaskTex")) m->SetTexture("_MaskTex", std::move(t));
}

}  // namespace Activities::Core::MaterialUtils
