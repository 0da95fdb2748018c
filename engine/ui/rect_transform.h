#pragma once
// Rect transforms: a rectangle placed relative to the parent's rectangle by anchors, a pivot,
// an anchored position and a size delta. The rectangle and the object's local position follow
// from the parent's rectangle each time they are asked for (nothing derived is stored), and the
// UI layout pass writes the position into the object's Transform so world queries agree.
//
// Parent rect P, anchors a0..a1, pivot p, anchored position q, size delta s:
//   size        = (a1 - a0) * P.size + s
//   local pivot = P.min + P.size * (a0 + (a1 - a0) * p) + q      (the Transform's position)
//   rect        = (-p * size, size), relative to the pivot
#include "engine/core/math.h"
#include "engine/serial/reflect.h"
#include "engine/ui/affine2.h"
#include "engine/ui/ui_behaviour.h"

namespace zv::ui {

struct RectLayout {
  Rect rect;           // in the element's own space, pivot at the origin
  Vec2 localPosition;  // the pivot in the parent's space
};
RectLayout ComputeRectLayout(Rect parentRect, Vec2 anchorMin, Vec2 anchorMax, Vec2 anchoredPosition, Vec2 sizeDelta,
                             Vec2 pivot);

class RectTransform : public UIBehaviour {
 public:
  Vec2 anchorMin{0.5f, 0.5f};
  Vec2 anchorMax{0.5f, 0.5f};
  Vec2 anchoredPosition{};
  Vec2 sizeDelta{100, 100};
  Vec2 pivot{0.5f, 0.5f};
  ZV_FIELDS(anchorMin, anchorMax, anchoredPosition, sizeDelta, pivot)

  UiRole role() const override { return UiRole::RectTransform; }

  void SetAnchorMin(Vec2 v) { anchorMin = v; Relayout(); }
  void SetAnchorMax(Vec2 v) { anchorMax = v; Relayout(); }
  void SetAnchoredPosition(Vec2 v) { anchoredPosition = v; Relayout(); }
  void SetSizeDelta(Vec2 v) { sizeDelta = v; Relayout(); }
  void SetPivot(Vec2 v) { pivot = v; Relayout(); }

  // Edges relative to the anchors: the lower-left and upper-right corners' offsets.
  Vec2 offsetMin() const { return anchoredPosition - Vec2{sizeDelta.x * pivot.x, sizeDelta.y * pivot.y}; }
  Vec2 offsetMax() const {
    return anchoredPosition + Vec2{sizeDelta.x * (1 - pivot.x), sizeDelta.y * (1 - pivot.y)};
  }
  void SetOffsetMin(Vec2 v);
  void SetOffsetMax(Vec2 v);
  // Sets the size along one axis (0 x, 1 y) keeping the anchors.
  void SetSizeWithCurrentAnchors(int axis, float size);

  // The parent's rect (zero-sized at the origin without a parent rect transform).
  Rect parentRect() const;
  Rect rect() const;
  RectLayout layout() const;
  float width() const { return rect().width; }
  float height() const { return rect().height; }
  // Bottom-left, top-left, top-right, bottom-right, in world space and in the element's space.
  void GetWorldCorners(Vec3 out[4]) const;
  void GetLocalCorners(Vec3 out[4]) const;

  // The map from this element's space to screen pixels as of the last layout pass, and whether
  // it was placed on an active canvas then.
  const Affine2& toScreen() const { return toScreen_; }
  bool placed() const { return placedPass_ != 0 && placedPass_ == currentPass_; }
  Vec2 ScreenCenter() const;
  // Screen point to this element's space; false when it was not placed or is degenerate.
  bool ScreenToLocal(Vec2 screen, Vec2& local) const;

  // Writes the local position into the Transform (the canvas places its own root).
  void Relayout();

 protected:
  void Awake() override { Relayout(); }

 private:
  friend class UiService;
  friend class Canvas;
  Affine2 toScreen_;
  uint64_t placedPass_ = 0;
  static inline uint64_t currentPass_ = 0;
  bool canvasRoot_ = false;  // placed by its canvas
  Rect rootRect_;            // the canvas's own rect when canvasRoot_
};

}  // namespace zv::ui
