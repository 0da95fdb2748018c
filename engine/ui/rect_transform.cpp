/*
 * Computes a rectangle and its pivot position from the parent's rect, and copies that position
 * into the Transform. rect() goes through layout(), which asks parentRect() and so climbs the
 * parents on each call, until a canvas root or a parent without a RectTransform ends the chain.
 * Setters change the fields first and call Relayout() last, since it writes what the fields give
 * at that moment.
 */
#include "engine/ui/rect_transform.h"

namespace zv::ui {

RectLayout ComputeRectLayout(Rect p, Vec2 a0, Vec2 a1, Vec2 q, Vec2 s, Vec2 pivot) {
  // Example on x: a parent from -100 with width 200, anchors 0 and 1, s -20, q 0 and pivot 0.5
  // give width 180, local position 0 and a rect starting at -90.
  Vec2 size{(a1.x - a0.x) * p.width + s.x, (a1.y - a0.y) * p.height + s.y};
  Vec2 anchorPoint{p.x + p.width * (a0.x + (a1.x - a0.x) * pivot.x),
                   p.y + p.height * (a0.y + (a1.y - a0.y) * pivot.y)};
  RectLayout out;
  out.localPosition = anchorPoint + q;
  out.rect = {-pivot.x * size.x, -pivot.y * size.y, size.x, size.y};
  return out;
}

void RectTransform::SetOffsetMin(Vec2 v) {
  Vec2 off = v - offsetMin();
  sizeDelta -= off;
  // The (1 - pivot) share keeps offsetMax() where it was: with pivot 0.5, moving the edge from -50
  // to -30 takes the size from 100 to 80 and the position from 0 to 10.
  anchoredPosition += Vec2{off.x * (1 - pivot.x), off.y * (1 - pivot.y)};
  Relayout();
}

void RectTransform::SetOffsetMax(Vec2 v) {
  Vec2 off = v - offsetMax();
  sizeDelta += off;
  anchoredPosition += Vec2{off.x * pivot.x, off.y * pivot.y};
  Relayout();
}

void RectTransform::SetSizeWithCurrentAnchors(int axis, float size) {
  Rect p = parentRect();
  if (axis == 0)
    sizeDelta.x = size - p.width * (anchorMax.x - anchorMin.x);
  else
    sizeDelta.y = size - p.height * (anchorMax.y - anchorMin.y);
  Relayout();
}

Rect RectTransform::parentRect() const {
  Transform* parent = transform().parent();
  if (!parent) return {};
  auto* prt = parent->gameObject().GetComponent<RectTransform>();
  return prt ? prt->rect() : Rect{};
}

RectLayout RectTransform::layout() const {
  if (canvasRoot_) return {rootRect_, {transform().localPosition().x, transform().localPosition().y}};
  return ComputeRectLayout(parentRect(), anchorMin, anchorMax, anchoredPosition, sizeDelta, pivot);
}

Rect RectTransform::rect() const { return layout().rect; }

void RectTransform::GetLocalCorners(Vec3 out[4]) const {
  Rect r = rect();
  out[0] = {r.x, r.y, 0};
  out[1] = {r.x, r.yMax(), 0};
  out[2] = {r.xMax(), r.yMax(), 0};
  out[3] = {r.xMax(), r.y, 0};
}

void RectTransform::GetWorldCorners(Vec3 out[4]) const {
  GetLocalCorners(out);
  for (int i = 0; i < 4; ++i) out[i] = transform().TransformPoint(out[i]);
}

Vec2 RectTransform::ScreenCenter() const { return toScreen_.Apply(rect().center()); }

bool RectTransform::ScreenToLocal(Vec2 screen, Vec2& local) const {
  Affine2 inv;
  if (!placed() || !toScreen_.Inverse(inv)) return false;
  local = inv.Apply(screen);
  return true;
}

void RectTransform::Relayout() {
  // Top-level rects (world canvases, loose elements) keep their authored placement.
  if (canvasRoot_ || !transform().parent() || !transform().parent()->gameObject().GetComponent<RectTransform>())
    return;
  Vec2 lp = layout().localPosition;
  Vec3 cur = transform().localPosition();
  if (cur.x != lp.x || cur.y != lp.y) transform().SetLocalPosition({lp.x, lp.y, cur.z});
}

}  // namespace zv::ui
