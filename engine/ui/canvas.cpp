/*
 * Registers canvases with the UI service and works out which camera draws each one. Render mode
 * and camera come from the topmost canvas above, so a nested canvas follows its root. Draw and
 * SortPoint both rely on effectiveMode and eventCamera. The scaler and the group check at the end
 * stand apart from that path.
 */
#include "engine/ui/canvas.h"

#include <cmath>

#include "engine/ui/ui_service.h"

namespace zv::ui {

void Canvas::Awake() {
  if (!GetComponent<RectTransform>()) gameObject().AddComponent<RectTransform>();
}

void Canvas::OnEnable() {
  Renderer::OnEnable();
  static uint64_t serial = 0;
  // The counter is shared by all canvases and grows on each enable, so a canvas enabled again gets
  // a new, higher number.
  uiSerial_ = ++serial;
  UiService::Of(engine()).Register(this);
}

void Canvas::OnDisable() {
  Renderer::OnDisable();
  if (auto* ui = engine().FindService<UiService>()) ui->Unregister(this);
}

bool Canvas::isRootCanvas() const {
  Transform* p = transform().parent();
  return !p || !p->gameObject().GetComponentInParent<Canvas>();
}

Canvas* Canvas::rootCanvas() {
  Canvas* root = this;
  // The walk does not stop at the first canvas found: later hits overwrite earlier ones, so the
  // topmost wins.
  for (Transform* p = transform().parent(); p; p = p->parent())
    if (auto* c = p->gameObject().GetComponent<Canvas>()) root = c;
  return root;
}

RenderMode Canvas::effectiveMode() const {
  const Canvas* root = const_cast<Canvas*>(this)->rootCanvas();
  if (root->renderMode == RenderMode::ScreenSpaceCamera && !root->worldCamera) return RenderMode::ScreenSpaceOverlay;
  return root->renderMode;
}

Camera* Canvas::eventCamera() const {
  const Canvas* root = const_cast<Canvas*>(this)->rootCanvas();
  switch (effectiveMode()) {
    case RenderMode::ScreenSpaceOverlay: return nullptr;
    case RenderMode::ScreenSpaceCamera: return root->worldCamera.get();
    case RenderMode::WorldSpace: return root->worldCamera ? root->worldCamera.get() : Camera::main();
  }
  return nullptr;
}

void Canvas::Draw(RenderContext& ctx) {
  if (effectiveMode() == RenderMode::ScreenSpaceOverlay) return;
  // A null event camera never equals a context's camera, so such a canvas draws nowhere.
  if (&ctx.camera != eventCamera()) return;
  if (auto* ui = engine().FindService<UiService>()) ui->DrawCanvas(*this, ctx.canvas);
}

Vec3 Canvas::SortPoint() const {
  if (effectiveMode() == RenderMode::ScreenSpaceCamera) {
    if (Camera* cam = eventCamera())
      return cam->transform().position() + cam->transform().forward() * const_cast<Canvas*>(this)->rootCanvas()->planeDistance;
  }
  return transform().position();
}

float CanvasScaler::ScaleFor(Vec2 screen) const {
  if (uiScaleMode == ScaleMode::ConstantPixelSize) return scaleFactor > 0 ? scaleFactor : 1;
  if (referenceResolution.x <= 0 || referenceResolution.y <= 0 || screen.x <= 0 || screen.y <= 0) return 1;
  // Blending logarithms makes the mix geometric: 2160x1920 against 1080x1920 gives 1 and 0, and a
  // match of 0.5 yields 2^0.5, about 1.41.
  float lw = std::log2(screen.x / referenceResolution.x);
  float lh = std::log2(screen.y / referenceResolution.y);
  return std::exp2(Lerp(lw, lh, Clamp01(matchWidthOrHeight)));
}

bool GroupsAllowInteraction(const Object& o) {
  for (const Transform* t = &o.transform(); t; t = t->parent()) {
    for (auto& c : t->gameObject().components()) {
      auto* g = dynamic_cast<CanvasGroup*>(c.get());
      if (!g || !g->isActiveAndEnabled()) continue;
      // Tested before ignoreParentGroups, so a group that ignores its parents can still block by
      // itself.
      if (!g->interactable) return false;
      if (g->ignoreParentGroups) return true;
    }
  }
  return true;
}

}  // namespace zv::ui
