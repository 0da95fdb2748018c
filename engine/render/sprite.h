#pragma once
// A sprite: a rectangle of a texture with a pivot, sized in world units by pixels per unit.
#include <memory>
#include <string>

#include "engine/render/texture.h"

namespace zv {

class Sprite {
 public:
  // rect in texture pixels (bottom-left origin); pivot normalised within the rect. Null when the
  // texture is missing, the rect leaves the texture or pixelsPerUnit is not positive.
  static std::shared_ptr<Sprite> Create(TexturePtr texture, Rect rect, Vec2 pivot = {0.5f, 0.5f},
                                        float pixelsPerUnit = 100.0f, std::string* error = nullptr);
  // The whole texture, centred pivot.
  static std::shared_ptr<Sprite> FromTexture(TexturePtr texture, float pixelsPerUnit = 100.0f);

  const TexturePtr& texture() const { return texture_; }
  Rect rect() const { return rect_; }
  Vec2 normalizedPivot() const { return pivot_; }
  Vec2 pivot() const { return {pivot_.x * rect_.width, pivot_.y * rect_.height}; }  // in pixels
  float pixelsPerUnit() const { return ppu_; }
  const std::string& name() const { return name_; }
  void SetName(std::string n) { name_ = std::move(n); }
  // Local bounds in world units, pivot at the origin.
  Rect localBounds() const;
  Vec2 size() const { return {rect_.width / ppu_, rect_.height / ppu_}; }
  // The rect in normalised texture coordinates (at the time of the call: textures can be resized).
  Rect uvRect() const;

 private:
  TexturePtr texture_;
  Rect rect_;
  Vec2 pivot_;
  float ppu_ = 100;
  std::string name_;
};

using SpritePtr = std::shared_ptr<Sprite>;

}  // namespace zv
