#pragma once
// The UI service: lays out the canvases, draws them, raycasts pointers against them and turns
// the input module's touches (and the mouse) into pointer events.
//
// Each layout pass walks every canvas once, in sibling order, and keeps a flat list of its
// graphics with their screen rectangles, clip and group state: raycasts scan those lists from
// the top canvas down, so they cost a few comparisons per element. Passes run in the input phase
// (before pointer events) and in the render phase (after animation and LateUpdate).
//
// Pointers: a press goes to the first handler of PointerDown (else Click) above the graphic hit;
// a click needs the release to hit the same handler; a drag begins once the pointer has moved
// dragThreshold pixels from where it went down, and then the pressed control is released without
// a click.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/engine.h"
#include "engine/core/event.h"
#include "engine/serial/reflect.h"
#include "engine/ui/affine2.h"
#include "engine/ui/canvas.h"
#include "engine/ui/graphic.h"
#include "engine/ui/ui_behaviour.h"

namespace zv {
class Input;
class RasterTarget;
}  // namespace zv

namespace zv::ui {

class InputField;

struct RaycastHit {
  Graphic* graphic = nullptr;
  Object* object = nullptr;
  Canvas* canvas = nullptr;
};

// Settings of the event system for documents; the service works without one.
class EventSystem : public UIBehaviour {
 public:
  int pixelDragThreshold = 10;
  ZV_FIELDS(pixelDragThreshold)

 protected:
  void OnEnable() override;
};

// The on-screen keyboard: raised by an input field, typed into by the host or tests.
struct ScreenKeyboard {
  bool visible = false;
  Ref<InputField> target;
};

class UiService : public EngineService {
 public:
  explicit UiService(Engine& engine);
  ~UiService() override;
  static UiService& Of(Engine& e) { return e.Service<UiService>(); }

  int dragThreshold = 10;  // pixels

  // --- layout and drawing
  // Canvases register while enabled (only root canvases are laid out from here).
  void Register(Canvas* c);
  void Unregister(Canvas* c);
  // Recomputes every canvas's layout and element lists (the phases do it each frame).
  void Layout();
  // Draws the overlay canvases into a target the size of the screen (the render phase draws
  // into the screen framebuffer).
  void DrawOverlays(RasterTarget& target);
  // Draws one canvas's elements (camera and world canvases draw through their camera).
  void DrawCanvas(Canvas& canvas, Canvas2D& c2d);
  size_t elementCount() const;

  // --- raycasts, against the last layout
  std::optional<RaycastHit> Raycast(Vec2 screen) const;
  // Every hit, topmost first.
  std::vector<RaycastHit> RaycastAll(Vec2 screen) const;
  bool IsPointerOverUI(Vec2 screen) const { return Raycast(screen).has_value(); }
  // Whether this pointer (finger id, -1 the mouse) is down over UI now.
  bool IsPointerOverUI(int pointerId) const;
  // What this pointer's press hit, while it is held (and on the frame it lifts); null otherwise.
  Object* PressHit(int pointerId) const;
  // Did this finger go down over a control other than `control` (or its children)?
  bool StartedOverOtherControl(int pointerId, const Object& control) const;
  bool AnyPointerDragging() const;

  // --- keyboard model
  ScreenKeyboard& keyboard() { return keyboard_; }
  Event<bool> onKeyboardVisibility;
  void OpenKeyboard(InputField& field);
  void CloseKeyboard(InputField* field);
  // Types into the focused field: '\b' is backspace, '\n' submits and lowers the keyboard.
  bool Type(std::string_view text);

  // --- pointer processing (the input phase calls it)
  void ProcessPointers();

  struct Element {
    Graphic* graphic;
    Object* object;
    Affine2 inverse;  // screen to element space
    Rect rect;        // element space
    Rect bounds;      // screen
    IRect clip;       // screen; width < 0: none
    float alpha;
    bool raycast;
    bool axisAligned;
    const UIGradient* gradient;
    Affine2 toScreen;
  };
  struct Batch {
    Canvas* canvas = nullptr;  // the canvas that sorts this batch
    Canvas* root = nullptr;
    std::vector<Element> elements;
    int modeRank = 0;          // 1 overlay, 0 camera or world
    float cameraDepth = 0;
    int sortingLayer = 0;
    int sortingOrder = 0;
    uint64_t serial = 0;
    bool onScreen = true;      // raycasts can reach it
  };
  const std::vector<Batch*>& batchesTopFirst() const { return top_; }

 private:
  struct Pointer {
    int id = 0;
    PointerEventData data;
    Ref<UIBehaviour> press;  // gets up (and click)
    Ref<UIBehaviour> drag;   // drag candidate
    Ref<Object> pressHit;
    bool releasedThisFrame = false;
  };
  struct WalkState;
  enum class WalkRoot { None, Canvas, Nested };
  void LayoutCanvas(Canvas& root);
  void Walk(Transform& t, const WalkState& parent, size_t batchIndex,
            std::vector<std::pair<Canvas*, WalkState>>& nested, WalkRoot kind);
  void SortBatches();
  void DrawBatch(const Batch& b, Canvas2D& c2d);
  void EnsureLayout() const;
  Pointer* FindPointer(int id);
  void PointerDown(int id, Vec2 pos);
  void PointerMove(Pointer& p, Vec2 pos);
  void PointerUp(Pointer& p, Vec2 pos, bool cancelled);
  void KeyboardKeys();

  Engine& engine_;
  Input& input_;
  std::vector<Ref<Canvas>> canvases_;
  std::vector<Batch> batches_;  // top_ points into it; rebuilt whole by each pass
  std::vector<Batch*> top_;
  std::vector<Pointer> pointers_;
  ScreenKeyboard keyboard_;
  SystemId inputSystem_ = 0, layoutSystem_ = 0, drawSystem_ = 0, destroySystem_ = 0;
  bool stale_ = true;
  bool mouseDown_ = false;
  Vec2 lastMouse_;
};

// The handler of an event for an object: the first active UI component on it or above it that
// takes the event.
UIBehaviour* FindEventHandler(Object* o, uint32_t event);

}  // namespace zv::ui
