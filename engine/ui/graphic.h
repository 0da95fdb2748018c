#pragma once
// Graphics: what a canvas draws and what pointer raycasts hit.
//
// A Graphic draws into its rect transform's rectangle, tinted by its colour, the canvas groups'
// alpha and the tint its selectable sets. Without a sprite or texture an image is a flat
// rectangle of its colour. Modifiers on the same object change how it draws: a UIGradient
// blends two colours across it; a Mask (or RectMask2D) clips its children to its rectangle; an
// AspectRatioFitter resizes it to a ratio before layout.
#include <optional>
#include <string>

#include "engine/render/canvas_2d.h"
#include "engine/render/material.h"
#include "engine/render/render_assets.h"
#include "engine/render/render_texture.h"
#include "engine/render/sprite.h"
#include "engine/serial/reflect.h"
#include "engine/ui/affine2.h"
#include "engine/ui/rect_transform.h"

namespace zv::ui {

class UIGradient;

// What a graphic draws with, set up by the canvas for each element.
struct UiDrawContext {
  Canvas2D& canvas;
  Affine2 toScreen;         // element space to target pixels
  Rect rect;                // the element's rectangle in its own space
  float alpha = 1;          // product of the canvas groups above
  float pixelScale = 1;     // target pixels per element unit (for text sizes)
  const UIGradient* gradient = nullptr;

  // A textured (or flat, with a null texture) rectangle of element space.
  void DrawRect(Rect local, Rect uv, const Paint& paint) const;
  // A convex fan around vertex 0, positions in element space.
  void DrawFan(const Vertex2D* vertices, size_t count, const Paint& paint) const;
  Color GradientAt(Vec2 local, Color base) const;
};

class Graphic : public UIBehaviour {
 public:
  Color color = Color::White();
  bool raycastTarget = true;
  MaterialPtr material;
  ZV_FIELDS(color, raycastTarget, material)

  UiRole role() const override { return UiRole::Graphic; }
  void SetColor(Color c) { color = c; }
  RectTransform* rectTransform() const { return GetComponent<RectTransform>(); }

  // The tint a selectable's state sets (times the colour) and an extra alpha (toggle marks).
  void SetStateTint(Color c) { stateTint_ = c; }
  Color stateTint() const { return stateTint_; }
  void SetCrossAlpha(float a) { crossAlpha_ = a; }
  float crossAlpha() const { return crossAlpha_; }
  // The colour drawn, before the canvas groups' alpha.
  Color drawColor() const {
    Color c = color * stateTint_;
    c.a *= crossAlpha_;
    return c;
  }

  virtual void DrawGraphic(const UiDrawContext& ctx);
  // Whether a point of the element's space (inside its rect) hits; images may refine this.
  virtual bool HitTest(Vec2 /*local*/, Rect /*rect*/) const { return true; }

 protected:
  Paint BasePaint(const TexturePtr& texture, const UiDrawContext& ctx, std::optional<ResolvedMaterial>& holder) const;

 private:
  Color stateTint_ = Color::White();
  float crossAlpha_ = 1;
};

enum class ImageType { Simple = 0, Sliced = 1, Tiled = 2, Filled = 3 };
enum class FillMethod { Horizontal = 0, Vertical = 1, Radial90 = 2, Radial180 = 3, Radial360 = 4 };

class Image : public Graphic {
 public:
  SpritePtr sprite;
  ImageType type = ImageType::Simple;  // sliced and tiled draw as simple
  bool preserveAspect = false;
  FillMethod fillMethod = FillMethod::Radial360;
  float fillAmount = 1;
  bool fillClockwise = true;
  int fillOrigin = 0;  // horizontal: 0 left, 1 right; vertical: 0 bottom, 1 top; radial 360: 0 bottom, 1 right, 2 top, 3 left
  ZV_FIELDS_WITH_BASE(Graphic, sprite, type, preserveAspect, fillMethod, fillAmount, fillClockwise, fillOrigin)

  void SetSprite(SpritePtr s) { sprite = std::move(s); }
  void SetFillAmount(float f) { fillAmount = Clamp01(f); }
  // The rectangle drawn inside `rect` (smaller when preserving the sprite's aspect).
  Rect DrawnRect(Rect rect) const;
  void DrawGraphic(const UiDrawContext& ctx) override;
};

class RawImage : public Graphic {
 public:
  TexturePtr texture;
  RenderTexturePtr renderTexture;  // drawn instead of texture when set
  Rect uvRect{0, 0, 1, 1};
  ZV_FIELDS_WITH_BASE(Graphic, texture, renderTexture, uvRect)

  void DrawGraphic(const UiDrawContext& ctx) override;
};

// TextAnchor: rows upper, middle, lower; columns left, centre, right.
enum class TextAnchor {
  UpperLeft = 0, UpperCenter, UpperRight, MiddleLeft, MiddleCenter, MiddleRight, LowerLeft, LowerCenter, LowerRight
};

class Text : public Graphic {
 public:
  std::string text;
  int fontSize = 32;
  TextAnchor alignment = TextAnchor::UpperLeft;
  bool wrap = true;
  bool richText = true;
  bool bold = false;
  float lineSpacing = 1;
  ZV_FIELDS_WITH_BASE(Graphic, text, fontSize, alignment, wrap, richText, bold, lineSpacing)

  // Finds the images of "<q=name>" tags (set at run time: the records come from content).
  InlineImageResolver inlineImages;

  Text() { raycastTarget = false; }
  void SetText(std::string t) { text = std::move(t); }
  TextStyle Style(float pixelScale) const;
  // Width the text takes on one line, in element units.
  float preferredWidth();
  void DrawGraphic(const UiDrawContext& ctx) override;

 private:
  struct CacheKey {
    std::string text;
    TextStyle style;
    float w = 0, h = 0;
  };
  std::optional<CacheKey> cacheKey_;
  TextLayout cache_;
};

// A source texture (or render texture, e.g. video or camera frames) shown through a mask
// sprite's alpha; reverse shows it where the mask is clear.
class MaskingImage : public Graphic {
 public:
  TexturePtr source;
  RenderTexturePtr sourceRender;
  SpritePtr mask;
  bool reverse = false;
  ZV_FIELDS_WITH_BASE(Graphic, source, sourceRender, mask, reverse)

  void DrawGraphic(const UiDrawContext& ctx) override;
};

enum class GradientDirection { Vertical = 0, Horizontal = 1 };

// Two colours across the graphic on this object: color1 at the top (or left), color2 at the
// bottom (or right), times the graphic's colour.
class UIGradient : public UIBehaviour {
 public:
  Color color1 = Color::White();
  Color color2 = Color::Black();
  GradientDirection direction = GradientDirection::Vertical;
  ZV_FIELDS(color1, color2, direction)
  UiRole role() const override { return UiRole::Gradient; }
};

// Clips the children to this rectangle (the graphic on the object draws unless hidden).
class Mask : public UIBehaviour {
 public:
  bool showMaskGraphic = true;
  ZV_FIELDS(showMaskGraphic)
  UiRole role() const override { return UiRole::Mask; }
};
class RectMask2D : public Mask {};

enum class AspectMode { None = 0, WidthControlsHeight, HeightControlsWidth, FitInParent, EnvelopeParent };

class AspectRatioFitter : public UIBehaviour {
 public:
  AspectMode aspectMode = AspectMode::None;
  float aspectRatio = 1;  // width over height
  ZV_FIELDS(aspectMode, aspectRatio)
  UiRole role() const override { return UiRole::Fitter; }
  void SetAspectRatio(float r) { aspectRatio = r; }
  // Adjusts the rect transform for a parent of this size.
  void Apply(RectTransform& rt, Vec2 parentSize) const;
};

}  // namespace zv::ui
