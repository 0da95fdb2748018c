#pragma once
// Canvas2D: the rasteriser's drawing API over a RasterTarget. The render system draws sprites,
// meshes, particles and world text through it; the UI canvas and the skeletal runtime draw
// through it too.
//
//   RasterTarget& frame = engine.Service<RenderService>().screen();   // or a RenderTexture's
//   Canvas2D c(frame);
//   Paint p(tex.get(), {1, 1, 1, 0.5f});                            // texture and tint
//   c.DrawImage({100, 200, 256, 256}, {0, 0, 1, 1}, p);            // axis-aligned fast path
//   c.DrawQuad(corners, p);                                       // any four corners
//   c.DrawTriangles(vertices, indices, p);                        // meshes, fills, gradients
//   c.DrawText("Hello <b>you</b>", {0, 0, 400, 100}, style);      // layout + draw
//   c.PushClip({0, 0, 500, 500}); c.SetMask(&mask); ... c.SetMask(nullptr); c.PopClip();
//
// A stencil-like mask: draw the mask graphic into a scratch RasterTarget, take
// CoverageMask::FromAlpha, and SetMask it while drawing the masked children (Multiply nests
// masks). A render texture is drawn with Paint::renderSource. Material shading comes from
// PaintFor(ResolveMaterial(material, block, texture), tint).
//
// Coordinates are target pixels, y-up, (0, 0) at the bottom-left; a pixel is covered when its
// centre is inside the shape (shared edges are drawn once, so meshes have no seams). Colours are
// straight alpha; the target holds premultiplied pixels and blends source-over:
// out = src + dst * (1 - srcA). Texture coordinates are normalised with (0, 0) at the texture's
// bottom-left. Textures are sampled nearest or bilinear (the texture's filter unless the paint
// says otherwise), clamped or repeated, from the mip level that suits the scale. Triangles
// interpolate uv and colour affinely in screen space. Main thread only.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/core/parallel.h"
#include "engine/render/material.h"
#include "engine/render/raster_target.h"
#include "engine/render/text_layout.h"
#include "engine/render/texture.h"

namespace zv {

struct Vertex2D {
  Vec2 pos;
  Vec2 uv;
  Color color = Color::White();
};

struct Paint {
  Paint() = default;
  explicit Paint(const Texture* t, Color tint = Color::White()) : texture(t), color(tint) {}

  const Texture* texture = nullptr;        // null (and no renderSource): flat colour
  const RasterTarget* renderSource = nullptr;  // draw a render texture's pixels instead
  Color color = Color::White();            // tint, times vertex colours
  std::optional<FilterMode> filter;        // default: the texture's, bilinear for render sources
  WrapMode wrap = WrapMode::Clamp;         // used for render sources; textures use their own
  Shading shading;
};

// The paint for a material (with an optional property block) over a renderer's texture and tint.
// The returned paint points into `resolved`, which must outlive the draw.
Paint PaintFor(const ResolvedMaterial& resolved, Color tint);

class Canvas2D {
 public:
  explicit Canvas2D(RasterTarget& target);
  RasterTarget& target() { return *target_; }

  void Clear(Color c);

  // Clip rectangles intersect with those pushed before.
  void PushClip(IRect r);
  void PopClip();
  IRect clip() const { return clips_.back(); }
  // Every draw is multiplied by the mask's coverage and limited to its area. Not owned.
  void SetMask(const CoverageMask* mask) { mask_ = mask; }
  const CoverageMask* mask() const { return mask_; }

  void FillRect(Rect r, Color c, BlendMode blend = BlendMode::Alpha);
  // dst in pixels; uv in normalised texture space (negative sizes flip).
  void DrawImage(Rect dst, Rect uv, const Paint& paint);
  // Corners in order around the quad (e.g. bottom-left, bottom-right, top-right, top-left).
  void DrawQuad(const Vertex2D (&v)[4], const Paint& paint);
  void DrawTriangles(std::span<const Vertex2D> vertices, std::span<const uint32_t> indices, const Paint& paint);
  void DrawTriangles(std::span<const Vertex2D> vertices, std::span<const uint16_t> indices, const Paint& paint);

  // Glyphs in their run colours (times alpha) and inline images, moved by offset.
  void DrawText(const TextLayout& layout, Vec2 offset = {}, float alpha = 1.0f);
  TextLayout DrawText(std::string_view text, Rect box, const TextStyle& style, FontSet& fonts = FontSet::Default(),
                      const InlineImageResolver& images = {});

  // The threads large draws split their rows over (default: the shared pool; null: the caller's
  // thread only). The pixels are the same either way.
  void SetPool(ForkJoin* pool) { pool_ = pool; }

  struct Setup;  // per-draw state, internal to the rasteriser

  struct Stats {
    uint64_t draws = 0;
    uint64_t pixels = 0;
  };
  const Stats& stats() const { return stats_; }
  void ResetStats() { stats_ = {}; }

 private:
  // What DrawTriangles draws: a triangle, or a quad made of two (planes: the corners whose uv
  // and colour planes it uses; null for a triangle's own).
  struct Piece {
    const Vertex2D* corners[4];
    int count;
    const Vertex2D* planes[3] = {nullptr, nullptr, nullptr};
  };
  struct Layer;
  struct PolyRows;
  // A convex polygon of 3 or 4 corners in either winding; uv and colour planes through pa, pb, pc
  // (default: the first three corners).
  void Polygon(Setup& s, const Vertex2D* const* corners, int count, const Vertex2D* pa = nullptr,
               const Vertex2D* pb = nullptr, const Vertex2D* pc = nullptr);
  // The set-up of Polygon (into `layer`, front to back, instead of the target when given); false
  // when it draws nothing. `local` holds a tinted copy of s that out may point to.
  bool SetupPolygon(Setup& s, Setup& local, const Vertex2D* const* corners, int count, const Vertex2D* pa,
                    const Vertex2D* pb, const Vertex2D* pc, const Layer* layer, PolyRows& out) const;
  // Its rows in [yLo, yHi). Touches only those rows, so bands can run on several threads.
  void PolygonRows(const PolyRows& rows, int yLo, int yHi, const Layer* layer, uint64_t& pixels) const;
  // Triangles (a, b, c) and (d, e, f) as one quad when they make a convex one with a single
  // affine uv mapping and one colour.
  bool QuadOf(const Setup& s, std::span<const Vertex2D> v, uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e,
              uint32_t f, Piece& out) const;
  // Draws heavily overlapping pieces front to back through a layer; false when that does not
  // apply (nothing drawn).
  bool DrawLayered(Setup& s, std::span<const Piece> pieces);
  bool Prepare(const Paint& p, Setup& s) const;
  IRect EffectiveClip() const;
  void Glyph(const GlyphBitmap& g, int penX, int baseY, uint32_t color);

  RasterTarget* target_;
  std::vector<IRect> clips_;
  const CoverageMask* mask_ = nullptr;
  ForkJoin* pool_;
  Stats stats_;
};

}  // namespace zv
