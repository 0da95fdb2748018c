/*
 * Turns UI elements into Canvas2D calls. A graphic builds its paint through BasePaint, which
 * combines tint, group alpha and material, then hands rectangles or fans in element space to
 * UiDrawContext, which adds the gradient and maps them to target pixels. Text differs: it lays
 * itself out in target pixels and keeps the layout until its text, style or box changes.
 * AspectRatioFitter draws nothing and only rewrites a rect transform from its parent's size.
 */
#include "engine/ui/graphic.h"

#include <algorithm>
#include <cmath>

namespace zv::ui {

// ---------------------------------------------------------------- drawing context

Color UiDrawContext::GradientAt(Vec2 local, Color base) const {
  if (!gradient) return base;
  // The fraction is taken over the element's whole rect, not the part being drawn, so an image
  // filled to half from the left ends at the gradient's midpoint. A zero extent gives 0 instead of
  // a division by zero.
  float t = gradient->direction == GradientDirection::Vertical
                ? (rect.height != 0 ? (local.y - rect.y) / rect.height : 0)
                : (rect.width != 0 ? (local.x - rect.x) / rect.width : 0);
  // color1 at the top (t = 1) or the left (t = 0).
  Color c = gradient->direction == GradientDirection::Vertical ? Color::Lerp(gradient->color2, gradient->color1, Clamp01(t))
                                                               : Color::Lerp(gradient->color1, gradient->color2, Clamp01(t));
  return c * base;
}

void UiDrawContext::DrawRect(Rect local, Rect uv, const Paint& paint) const {
  if (local.width <= 0 || local.height <= 0) return;
  // Without rotation, flipping or a gradient the result is still an upright rectangle of one tint,
  // so scaling its size is enough. Other cases need four separately mapped corners with their own
  // colours.
  if (!gradient && toScreen.AxisAligned()) {
    Vec2 p0 = toScreen.Apply({local.x, local.y});
    Rect dst{p0.x, p0.y, local.width * toScreen.a, local.height * toScreen.d};
    if (!paint.texture && !paint.renderSource && paint.shading.kind == ShaderKind::Unlit)
      canvas.FillRect(dst, paint.color, paint.shading.blend);
    else
      canvas.DrawImage(dst, uv, paint);
    return;
  }
  Vec2 lp[4] = {{local.x, local.y}, {local.xMax(), local.y}, {local.xMax(), local.yMax()}, {local.x, local.yMax()}};
  Vec2 uvs[4] = {{uv.x, uv.y}, {uv.xMax(), uv.y}, {uv.xMax(), uv.yMax()}, {uv.x, uv.yMax()}};
  Vertex2D v[4];
  // Vertex colours hold only the gradient, since the tint is already in the paint.
  for (int i = 0; i < 4; ++i) v[i] = {toScreen.Apply(lp[i]), uvs[i], GradientAt(lp[i], Color::White())};
  canvas.DrawQuad(v, paint);
}

void UiDrawContext::DrawFan(const Vertex2D* vertices, size_t count, const Paint& paint) const {
  if (count < 3) return;
  std::vector<Vertex2D> v(vertices, vertices + count);
  for (auto& x : v) {
    // The colour must come first: the gradient is measured in element space, and the next line
    // overwrites the position with target pixels.
    x.color = GradientAt(x.pos, x.color);
    x.pos = toScreen.Apply(x.pos);
  }
  std::vector<uint16_t> idx;
  idx.reserve((count - 2) * 3);
  // Five vertices give triangles 0-1-2, 0-2-3 and 0-3-4, which is (5 - 2) * 3 = 9 indices.
  for (size_t i = 1; i + 1 < count; ++i) {
    idx.push_back(0);
    idx.push_back(uint16_t(i));
    idx.push_back(uint16_t(i + 1));
  }
  canvas.DrawTriangles(std::span<const Vertex2D>(v), std::span<const uint16_t>(idx), paint);
}

// ---------------------------------------------------------------- Graphic

Paint Graphic::BasePaint(const TexturePtr& texture, const UiDrawContext& ctx,
                         std::optional<ResolvedMaterial>& holder) const {
  Color tint = drawColor();
  tint.a *= ctx.alpha;
  if (material && !material->destroyed()) {
    // The resolved material goes into the caller's holder, so it still exists while the caller
    // draws with the returned paint.
    holder = ResolveMaterial(material.get(), nullptr, texture);
    return PaintFor(*holder, tint);
  }
  return Paint(texture.get(), tint);
}

void Graphic::DrawGraphic(const UiDrawContext& ctx) {
  std::optional<ResolvedMaterial> holder;
  ctx.DrawRect(ctx.rect, {0, 0, 1, 1}, BasePaint(nullptr, ctx, holder));
}

// ---------------------------------------------------------------- Image

Rect Image::DrawnRect(Rect r) const {
  if (!preserveAspect || !sprite || sprite->rect().height <= 0 || r.height <= 0) return r;
  float aspect = sprite->rect().width / sprite->rect().height;
  // A 2:1 sprite in a 300x100 rect is limited by height: it becomes 200 wide and moves in by 50 on
  // the left.
  if (r.width / r.height > aspect) {
    float w = r.height * aspect;
    return {r.x + (r.width - w) / 2, r.y, w, r.height};
  }
  float h = r.width / aspect;
  return {r.x, r.y + (r.height - h) / 2, r.width, h};
}

namespace {

// Where a ray from `c` at `angle` (radians) leaves the rectangle.
Vec2 RayExit(Rect r, Vec2 c, float angle) {
  float dx = std::cos(angle), dy = std::sin(angle);
  float t = 1e30f;
  // The nearest edge along the ray wins. The small thresholds matter when the centre lies on an
  // edge: the cosine of 90 degrees comes out as a tiny nonzero number, and dividing a zero
  // distance by it would pull the exit point back to the centre.
  if (dx > 1e-6f) t = std::min(t, (r.xMax() - c.x) / dx);
  if (dx < -1e-6f) t = std::min(t, (r.x - c.x) / dx);
  if (dy > 1e-6f) t = std::min(t, (r.yMax() - c.y) / dy);
  if (dy < -1e-6f) t = std::min(t, (r.y - c.y) / dy);
  if (t > 1e29f) t = 0;
  return {c.x + dx * t, c.y + dy * t};
}

// The filled part of a radial fill: a fan from the centre along the rectangle's edge.
std::vector<Vec2> RadialFan(Rect r, Vec2 c, float startDeg, float sweepDeg, bool clockwise) {
  std::vector<Vec2> pts{c};
  float dir = clockwise ? -1.0f : 1.0f;
  float start = startDeg * kDeg2Rad, sweep = sweepDeg * kDeg2Rad;
  pts.push_back(RayExit(r, c, start));
  // Corners swept over, in sweep order.
  Vec2 corners[4] = {{r.x, r.y}, {r.xMax(), r.y}, {r.xMax(), r.yMax()}, {r.x, r.yMax()}};
  std::vector<std::pair<float, Vec2>> crossed;
  for (Vec2 k : corners) {
    Vec2 d = k - c;
    // With Radial90 the centre is itself a corner, which has no direction from the centre.
    if (d.Length() < 1e-6f) continue;
    float a = std::atan2(d.y, d.x);
    // Going clockwise from 90 degrees, a corner at 45 gives (45 - 90) * -1 = 45, so it is crossed
    // once the sweep exceeds 45. The loops below bring the value into one turn.
    float rel = (a - start) * dir;  // progress along the sweep
    while (rel < 0) rel += 2 * kPi;
    while (rel >= 2 * kPi) rel -= 2 * kPi;
    // Corners right at either end are left out because the two ray exits already supply those
    // points.
    if (rel > 1e-6f && rel < sweep - 1e-6f) crossed.push_back({rel, k});
  }
  std::sort(crossed.begin(), crossed.end(), [](auto& x, auto& y) { return x.first < y.first; });
  for (auto& [rel, k] : crossed) pts.push_back(k);
  pts.push_back(RayExit(r, c, start + dir * sweep));
  return pts;
}

}  // namespace

void Image::DrawGraphic(const UiDrawContext& ctx) {
  TexturePtr tex = sprite ? sprite->texture() : nullptr;
  Rect uv = sprite ? sprite->uvRect() : Rect{0, 0, 1, 1};
  Rect r = DrawnRect(ctx.rect);
  std::optional<ResolvedMaterial> holder;
  Paint paint = BasePaint(tex, ctx, holder);
  float f = Clamp01(fillAmount);
  if (type != ImageType::Filled || f >= 1) return ctx.DrawRect(r, uv, paint);
  if (f <= 0) return;
  switch (fillMethod) {
    case FillMethod::Horizontal: {
      Rect d = r, u = uv;
      d.width *= f;
      u.width *= f;
      // Rectangle and uv shrink by the same fraction, so the sprite is cropped, not squeezed. At
      // 0.25 from the right, a 200 wide rect at 0 draws 50 units from x = 150, with uv starting at
      // 0.75 of its width.
      if (fillOrigin == 1) {
        d.x = r.xMax() - d.width;
        u.x = uv.xMax() - u.width;
      }
      return ctx.DrawRect(d, u, paint);
    }
    case FillMethod::Vertical: {
      Rect d = r, u = uv;
      d.height *= f;
      u.height *= f;
      if (fillOrigin == 1) {
        d.y = r.yMax() - d.height;
        u.y = uv.yMax() - u.height;
      }
      return ctx.DrawRect(d, u, paint);
    }
    default: break;
  }
  // Wraps any origin into 0..3, negatives included: -1 becomes 3.
  int o = ((fillOrigin % 4) + 4) % 4;
  Vec2 c;
  float start, total;
  if (fillMethod == FillMethod::Radial90) {
    // Origins run bottom left, top left, top right, bottom right. Clockwise from origin 0 sweeps
    // from 90 down to 0 degrees; counter-clockwise starts 90 lower and covers the same quadrant
    // from its other side.
    Vec2 cs[4] = {{r.x, r.y}, {r.x, r.yMax()}, {r.xMax(), r.yMax()}, {r.xMax(), r.y}};
    c = cs[o];
    start = 90.0f - 90.0f * o;
    total = 90;
    if (!fillClockwise) start -= 90;
  } else if (fillMethod == FillMethod::Radial180) {
    // Origins are the middles of the bottom, left, top and right edges. Origin 0 sweeps clockwise
    // from 180 to 0 degrees, over the top.
    Vec2 cs[4] = {{r.center().x, r.y}, {r.x, r.center().y}, {r.center().x, r.yMax()}, {r.xMax(), r.center().y}};
    c = cs[o];
    start = 180.0f - 90.0f * o;
    total = 180;
    if (!fillClockwise) start -= 180;
  } else {
    c = r.center();
    start = -90.0f + 90.0f * o;
    total = 360;
  }
  // For Radial360 from the top, a clockwise quarter gives the centre, the top middle, the top
  // right corner and the right middle.
  std::vector<Vec2> pts = RadialFan(r, c, start, total * f, fillClockwise);
  std::vector<Vertex2D> verts;
  verts.reserve(pts.size());
  for (Vec2 p : pts) {
    // Texture coordinates follow each point's place in the full drawn rectangle, so the sprite
    // stays still while the fill changes.
    Vec2 t{r.width > 0 ? (p.x - r.x) / r.width : 0, r.height > 0 ? (p.y - r.y) / r.height : 0};
    verts.push_back({p, {uv.x + t.x * uv.width, uv.y + t.y * uv.height}, Color::White()});
  }
  ctx.DrawFan(verts.data(), verts.size(), paint);
}

// ---------------------------------------------------------------- RawImage

void RawImage::DrawGraphic(const UiDrawContext& ctx) {
  std::optional<ResolvedMaterial> holder;
  // The plain texture is dropped when a render texture is set, leaving the paint a single source.
  Paint paint = BasePaint(renderTexture ? nullptr : texture, ctx, holder);
  if (renderTexture) paint.renderSource = &renderTexture->target();
  ctx.DrawRect(ctx.rect, uvRect, paint);
}

// ---------------------------------------------------------------- Text

TextStyle Text::Style(float pixelScale) const {
  TextStyle s;
  // The size is in target pixels: 32 at a scale of 1.5 becomes 48, held within 1..300.
  s.size = std::clamp(int(std::lround(fontSize * pixelScale)), 1, 300);
  s.color = drawColor();
  s.bold = bold;
  // The column is the remainder by 3 and the row the quotient: MiddleRight is 5, giving 2 (right)
  // and 1 (middle).
  int a = std::clamp(int(alignment), 0, 8);
  s.align = a % 3 == 0 ? TextAlign::Left : a % 3 == 1 ? TextAlign::Center : TextAlign::Right;
  s.valign = a / 3 == 0 ? TextVAlign::Top : a / 3 == 1 ? TextVAlign::Middle : TextVAlign::Bottom;
  s.wrap = wrap;
  s.lineSpacing = lineSpacing;
  s.richText = richText;
  return s;
}

float Text::preferredWidth() {
  // A scale of 1 makes the measured width come out in element units.
  TextStyle s = Style(1);
  s.wrap = false;
  return LayoutText(text, {0, 0, 1e6f, 1e6f}, s).preferredWidth;
}

namespace {
// Compares the fields that Style fills in. A field added there must be added here too, or a change
// to it would leave the old layout on screen.
bool SameStyle(const TextStyle& a, const TextStyle& b) {
  return a.size == b.size && a.color == b.color && a.bold == b.bold && a.align == b.align && a.valign == b.valign &&
         a.wrap == b.wrap && a.lineSpacing == b.lineSpacing && a.richText == b.richText;
}
}  // namespace

void Text::DrawGraphic(const UiDrawContext& ctx) {
  if (text.empty()) return;
  Rect r = ctx.rect;
  Vec2 c[4] = {ctx.toScreen.Apply({r.x, r.y}), ctx.toScreen.Apply({r.xMax(), r.y}),
               ctx.toScreen.Apply({r.xMax(), r.yMax()}), ctx.toScreen.Apply({r.x, r.yMax()})};
  // The text box is the upright bounding box of the mapped corners: a 100x40 rect turned by 90
  // degrees gives a box 40 wide and 100 high.
  float x0 = c[0].x, y0 = c[0].y, x1 = c[0].x, y1 = c[0].y;
  for (Vec2 p : c) {
    x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
  }
  TextStyle style = Style(ctx.pixelScale);
  float w = x1 - x0, h = y1 - y0;
  // Laying out is the costly part; most labels do not change between frames.
  if (!cacheKey_ || cacheKey_->text != text || cacheKey_->w != w || cacheKey_->h != h ||
      !SameStyle(cacheKey_->style, style)) {
    // Position and group alpha are not in the key and are applied when drawing, so moving or
    // fading a label reuses its layout. The label's own colour is part of the style and forces a
    // new one.
    cache_ = LayoutText(text, {0, 0, w, h}, style, FontSet::Default(), inlineImages);
    cacheKey_ = CacheKey{text, style, w, h};
  }
  ctx.canvas.DrawText(cache_, {x0, y0}, ctx.alpha);
}

// ---------------------------------------------------------------- MaskingImage

void MaskingImage::DrawGraphic(const UiDrawContext& ctx) {
  static const TexturePtr white = Texture::FromPixels(1, 1, {Color32{255, 255, 255, 255}});
  std::optional<ResolvedMaterial> holder;
  Paint paint = BasePaint(sourceRender ? nullptr : (source ? source : white), ctx, holder);
  if (sourceRender) paint.renderSource = &sourceRender->target();
  if (mask && mask->texture()) {
    // Set after BasePaint so that masking replaces the shader kind a material may have chosen.
    paint.shading.kind = reverse ? ShaderKind::ReverseMask : ShaderKind::Mask;
    paint.shading.mask = mask->texture();
  }
  ctx.DrawRect(ctx.rect, {0, 0, 1, 1}, paint);
}

// ---------------------------------------------------------------- AspectRatioFitter

void AspectRatioFitter::Apply(RectTransform& rt, Vec2 parent) const {
  if (aspectRatio <= 0) return;
  switch (aspectMode) {
    case AspectMode::None: return;
    case AspectMode::WidthControlsHeight: {
      // An element's size is its anchor span times the parent's size plus sizeDelta, so the next
      // line solves that for the height. With a width of 300, a ratio of 1.5 and anchors spanning
      // half of a 200 high parent, sizeDelta.y is 200 - 100 = 100.
      float w = (rt.anchorMax.x - rt.anchorMin.x) * parent.x + rt.sizeDelta.x;
      rt.sizeDelta.y = w / aspectRatio - (rt.anchorMax.y - rt.anchorMin.y) * parent.y;
      return;
    }
    case AspectMode::HeightControlsWidth: {
      float h = (rt.anchorMax.y - rt.anchorMin.y) * parent.y + rt.sizeDelta.y;
      rt.sizeDelta.x = h * aspectRatio - (rt.anchorMax.x - rt.anchorMin.x) * parent.x;
      return;
    }
    case AspectMode::FitInParent:
    case AspectMode::EnvelopeParent: {
      if (parent.x <= 0 || parent.y <= 0) return;
      bool wider = parent.x / parent.y > aspectRatio;
      // For a ratio of 1 in a 400x200 parent, fitting takes the height and gives 200x200, while
      // enveloping takes the width and gives 400x400.
      bool fitHeight = aspectMode == AspectMode::FitInParent ? wider : !wider;
      Vec2 size = fitHeight ? Vec2{parent.y * aspectRatio, parent.y} : Vec2{parent.x, parent.x / aspectRatio};
      rt.anchorMin = {0, 0};
      rt.anchorMax = {1, 1};
      rt.anchoredPosition = {};
      // With anchors stretched over the parent, sizeDelta is the difference from the parent's
      // size, so repeating the call with the same parent changes nothing.
      rt.sizeDelta = size - parent;
      return;
    }
  }
}

}  // namespace zv::ui
