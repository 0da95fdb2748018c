/*
 * Builds tweens that animate UI component properties through the current TweenManager. Each
 * function pairs a getter and a setter over a Ref to the component, then passes the tween to Own,
 * which ties it to that component. The two single-axis position functions share AnchorAxis.
 */
#include "engine/ui/ui_tweens.h"

namespace zv::tweens {

namespace {
// Upcasts to the Tracked base, so every component type is registered as a target through the same
// kind of pointer.
template <class C>
Tween Own(Tween t, C& c) {
  return t.SetTarget(static_cast<const Tracked*>(&c));
}
}  // namespace

Tween FadeCanvasGroup(ui::CanvasGroup& g, float to, float duration) {
  // The lambdas run on later frames, when the group may be gone, so they capture a Ref and test
  // it: a dead group reads as 0 and ignores writes.
  Ref<ui::CanvasGroup> r(&g);
  return Own(TweenManager::Current().To([r] { return r ? r->alpha : 0.0f; },
                                        [r](float v) { if (r) r->alpha = v; }, to, duration), g);
}

Tween AnchorPos(ui::RectTransform& rt, Vec2 to, float duration) {
  Ref<ui::RectTransform> r(&rt);
  return Own(TweenManager::Current().To([r] { return r ? r->anchoredPosition : Vec2{}; },
                                        [r](Vec2 v) { if (r) r->SetAnchoredPosition(v); }, to, duration), rt);
}

// The accessors carry the whole Vec2 and axis selects the component to drive, 0 for x and 1 for y.
static Tween AnchorAxis(ui::RectTransform& rt, int axis, float to, float duration) {
  Ref<ui::RectTransform> r(&rt);
  return Own(TweenManager::Current().ToAxis([r] { return r ? r->anchoredPosition : Vec2{}; },
                                            [r](Vec2 v) { if (r) r->SetAnchoredPosition(v); }, axis, to, duration),
             rt);
}
Tween AnchorPosX(ui::RectTransform& rt, float to, float duration) { return AnchorAxis(rt, 0, to, duration); }
Tween AnchorPosY(ui::RectTransform& rt, float to, float duration) { return AnchorAxis(rt, 1, to, duration); }

Tween SizeDelta(ui::RectTransform& rt, Vec2 to, float duration) {
  Ref<ui::RectTransform> r(&rt);
  return Own(TweenManager::Current().To([r] { return r ? r->sizeDelta : Vec2{}; },
                                        [r](Vec2 v) { if (r) r->SetSizeDelta(v); }, to, duration), rt);
}

Tween GraphicColor(ui::Graphic& g, Color to, float duration) {
  Ref<ui::Graphic> r(&g);
  return Own(TweenManager::Current().To([r] { return r ? r->color : Color{}; },
                                        [r](Color c) { if (r) r->color = c; }, to, duration), g);
}

Tween GraphicFade(ui::Graphic& g, float alpha, float duration) {
  // ToAlpha takes Color accessors but a float goal, unlike GraphicColor, whose goal is a full
  // Color.
  Ref<ui::Graphic> r(&g);
  return Own(TweenManager::Current().ToAlpha([r] { return r ? r->color : Color{}; },
                                             [r](Color c) { if (r) r->color = c; }, alpha, duration), g);
}

Tween FillAmount(ui::Image& image, float to, float duration) {
  Ref<ui::Image> r(&image);
  return Own(TweenManager::Current().To([r] { return r ? r->fillAmount : 0.0f; },
                                        [r](float v) { if (r) r->SetFillAmount(v); }, to, duration), image);
}

}  // namespace zv::tweens
