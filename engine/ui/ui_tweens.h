#pragma once
// Tweens of UI properties. Each targets its component (so Kill(&component) stops them) and dies
// with it.
#include "engine/tween/tween_manager.h"
#include "engine/ui/canvas.h"
#include "engine/ui/graphic.h"
#include "engine/ui/rect_transform.h"

namespace zv::tweens {

Tween FadeCanvasGroup(ui::CanvasGroup& g, float to, float duration);
Tween AnchorPos(ui::RectTransform& rt, Vec2 to, float duration);
Tween AnchorPosX(ui::RectTransform& rt, float to, float duration);
Tween AnchorPosY(ui::RectTransform& rt, float to, float duration);
Tween SizeDelta(ui::RectTransform& rt, Vec2 to, float duration);
Tween GraphicColor(ui::Graphic& g, Color to, float duration);
Tween GraphicFade(ui::Graphic& g, float alpha, float duration);
Tween FillAmount(ui::Image& image, float to, float duration);

}  // namespace zv::tweens
