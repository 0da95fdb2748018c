#pragma once
// Small shared helpers: random picks, remapping, list layout, scene lookup, texture copies and
// the English indefinite article.
#include <string>
#include <vector>

#include "engine/core/engine.h"
#include "engine/core/math.h"
#include "engine/core/random.h"
#include "engine/render/sprite.h"
#include "engine/render/texture.h"

namespace Activities::Core::Helpers {

float Remap(float value, float from1, float to1, float from2, float to2);
// 0 when count < 2; else a uniform draw from 0..count-1 that differs from `last`.
int GetUniqueRandom(int last, int count);
template <class T>
std::vector<T>& ShuffleArray(std::vector<T>& a) {
  for (size_t i = 0; i < a.size(); ++i) {
    int j = zv::Random::Range(static_cast<int>(i), static_cast<int>(a.size()));
    std::swap(a[i], a[static_cast<size_t>(j)]);
  }
  return a;
}
// Centres a list of equally spaced items on 0.
float GetListOffset(float offset, int index, int length, bool negative);
void DestroyAllChildren(zv::Transform& t);
inline bool IsHighEndDevice() { return false; }  // every device is treated as low end
// A scene of the build whose name equals `name` ignoring letter case.
bool DoesSceneExist(const std::string& name);
// The build's own spelling of that scene name, "" when there is none.
std::string FindSceneInBuild(const std::string& name);
inline zv::Color SetColorAlpha(zv::Color c, float alpha) { return {c.r, c.g, c.b, alpha}; }
// Rounds odd values down: 7 -> 6, -7 -> -8.
inline int GetNearestEvenInt(int to) { return to - (to & 1); }
std::string GetIndefiniteArticle(const std::string& nounPhrase);

zv::TexturePtr CloneTexture2D(const zv::TexturePtr& t);
// A sprite over the whole texture, pivot at the centre.
zv::SpritePtr Texture2DToSprite(const zv::TexturePtr& t);

// For each direct child of `parent`, the T components of that child and its descendants.
template <class T>
std::vector<T*> GetComponentsOnlyInChildren(zv::Transform& parent) {
  std::vector<T*> out;
  for (auto* c : parent.children())
    for (auto* t : c->gameObject().GetComponentsInChildren<T>(true)) out.push_back(t);
  return out;
}

}  // namespace Activities::Core::Helpers
