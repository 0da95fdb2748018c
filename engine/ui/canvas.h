#pragma once
// Canvases and canvas groups.
//
// A screen-overlay canvas covers the screen and draws after every camera; a camera canvas covers
// its camera's view and draws with that camera (into its target, so a camera rendering into a
// recorder's texture renders the canvas at that size); a world-space canvas is a rectangle in
// the world drawn by its camera (the main camera when none is set). A CanvasScaler on the canvas
// scales layouts authored at a reference resolution to the real one. Overlay canvases sort by
// sorting order above the others; camera and world canvases sort by camera depth, then sorting
// layer and order. A nested canvas with overrideSorting sorts on its own.
#include "engine/core/ref.h"
#include "engine/render/camera.h"
#include "engine/render/renderer.h"
#include "engine/serial/document.h"
#include "engine/serial/reflect.h"
#include "engine/ui/rect_transform.h"

namespace zv::ui {

enum class RenderMode { ScreenSpaceOverlay = 0, ScreenSpaceCamera = 1, WorldSpace = 2 };

class Canvas : public Renderer {
 public:
  RenderMode renderMode = RenderMode::ScreenSpaceOverlay;
  Ref<Camera> worldCamera;
  float planeDistance = 100;
  bool overrideSorting = false;

  template <class V>
  void ZvFields(V& v) { CanvasFields(*this, v); }
  template <class V>
  void ZvFields(V& v) const { CanvasFields(*this, v); }
  template <class S, class V>
  static void CanvasFields(S& s, V& v) {
    Renderer::RendererFields(s, v);
    v("renderMode", s.renderMode);
    v("worldCamera", s.worldCamera);
    v("planeDistance", s.planeDistance);
    v("overrideSorting", s.overrideSorting);
  }

  bool isRootCanvas() const;
  Canvas* rootCanvas();
  // The mode that applies: a camera canvas without a camera acts as an overlay.
  RenderMode effectiveMode() const;
  // The camera that draws and raycasts this canvas (null for overlays).
  Camera* eventCamera() const;
  // Canvas units to screen pixels, as of the last layout pass.
  float scaleFactor() const { return scaleFactor_; }
  // Size in canvas units (the root rect).
  Vec2 size() const { return {rootRect_.width, rootRect_.height}; }

  void Draw(RenderContext& ctx) override;
  Vec3 SortPoint() const override;

 protected:
  void Awake() override;
  void OnEnable() override;
  void OnDisable() override;

 private:
  friend class UiService;
  float scaleFactor_ = 1;
  Rect rootRect_;
  uint64_t uiSerial_ = 0;
};

enum class ScaleMode { ConstantPixelSize = 0, ScaleWithScreenSize = 1 };

class CanvasScaler : public UIBehaviour {
 public:
  ScaleMode uiScaleMode = ScaleMode::ScaleWithScreenSize;
  Vec2 referenceResolution{1080, 1920};
  float matchWidthOrHeight = 0;  // 0 width, 1 height, between: a geometric blend
  float scaleFactor = 1;         // ConstantPixelSize
  ZV_FIELDS(uiScaleMode, referenceResolution, matchWidthOrHeight, scaleFactor)

  float ScaleFor(Vec2 screenPixels) const;
};

class CanvasGroup : public UIBehaviour {
 public:
  float alpha = 1;
  bool interactable = true;
  bool blocksRaycasts = true;
  bool ignoreParentGroups = false;
  ZV_FIELDS(alpha, interactable, blocksRaycasts, ignoreParentGroups)

  UiRole role() const override { return UiRole::Group; }
  void SetAlpha(float a) { alpha = a; }
};

// Whether groups above (and on) this object let it be used: every enabled group up to one that
// ignores its parents must be interactable.
bool GroupsAllowInteraction(const Object& o);

}  // namespace zv::ui
