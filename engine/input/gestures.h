#pragma once
// The gesture layer over the touches: fingers with their screen-position history, filters, taps,
// swipes, and the selection and dragging of Selectable objects. Other modules install the hooks it
// needs: whether a screen point is over UI (the UI module), what object is under a screen point
// (physics and UI pickers) and where a screen point lies in the world (the render module's camera).
#include <functional>
#include <memory>
#include <vector>

#include "engine/core/engine.h"
#include "engine/core/event.h"
#include "engine/input/input.h"

namespace zv {

class Gestures;
class Selectable;

struct FingerSnapshot {
  double age = 0;
  Vec2 screenPosition;
};

enum class SwipeDirection { None, Left, Right, Up, Down };

class Finger {
 public:
  int index = 0;              // the touch's finger id
  bool set = false;           // down now
  bool up = false;            // lifted (or cancelled) this frame
  bool cancelled = false;
  bool tap = false;           // this frame's lift was a tap
  int tapCount = 0;           // taps in a row at about the same place
  bool swipe = false;         // this frame's lift was a swipe
  SwipeDirection swipeDirection = SwipeDirection::None;
  bool startedOverGui = false;
  bool isOverGui = false;
  bool old = false;           // held longer than a tap may last
  double age = 0;             // unscaled seconds since it went down
  float maxDistance = 0;      // farthest it got from where it started, in pixels
  Vec2 startScreenPosition;
  Vec2 lastScreenPosition;    // last frame's
  Vec2 screenPosition;
  std::vector<FingerSnapshot> snapshots;  // oldest first, bounded

  Vec2 ScreenDelta() const { return screenPosition - lastScreenPosition; }
  Vec2 SwipeScreenDelta() const { return screenPosition - startScreenPosition; }
  // Where the finger was `secondsAgo` ago (the oldest kept point when the history is shorter).
  Vec2 ScreenPositionAgo(double secondsAgo) const;
  // Through the installed camera; `depth` is the distance in front of it.
  Vec3 GetWorldPosition(float depth = 10) const;
  Vec3 GetLastWorldPosition(float depth = 10) const;
  Vec3 GetWorldDelta(float depth = 10) const { return GetWorldPosition(depth) - GetLastWorldPosition(depth); }
  Vec3 GetStartWorldPosition(float depth = 10) const;

 private:
  friend class Gestures;
  const Gestures* owner_ = nullptr;
};

// Which fingers a gesture listens to.
struct FingerFilter {
  bool ignoreStartedOverGui = true;
  bool ignoreIsOverGui = false;
  int requiredFingerCount = 0;  // 0: any number
  bool Accepts(const Finger& f) const;
  // The fingers down now that pass; empty when the count is required and not met.
  std::vector<Finger*> Get(const Gestures& g) const;
};

struct GestureSettings {
  double tapMaxSeconds = 0.25;
  float tapMaxMovement = 25;       // pixels
  double multiTapSeconds = 0.3;
  float multiTapDistance = 50;     // pixels
  float swipeMinDistance = 100;    // pixels
  float swipeMinSpeed = 0;         // pixels a second
  double swipeWindowSeconds = 0.5; // only the last part of the gesture counts for a swipe
  double historySeconds = 2;
  size_t maxSnapshots = 600;
};

class Gestures : public EngineService {
 public:
  using ScreenPredicate = std::function<bool(Vec2 screen)>;
  using Picker = std::function<Object*(Vec2 screen)>;
  using ScreenToWorld = std::function<Vec3(Vec2 screen, float depth)>;

  explicit Gestures(Engine& engine);
  ~Gestures() override;

  static Gestures& Current();

  GestureSettings settings;
  // Fingers that may select and drag selectables.
  FingerFilter selectionFilter;
  // Selecting one selectable deselects the others.
  bool singleSelection = true;
  // A tap on nothing selectable deselects everything.
  bool deselectOnEmptyTap = true;

  // --- hooks from other modules
  void SetOverUI(ScreenPredicate isOverUI) { overUI_ = std::move(isOverUI); }
  bool IsOverUI(Vec2 screen) const;
  // Pickers are asked in order of priority (higher first); the first object found wins.
  int AddPicker(Picker p, int priority = 0);
  void RemovePicker(int id);
  // Without a camera, screen pixels are world units at the given depth.
  void SetScreenToWorld(ScreenToWorld fn) { screenToWorld_ = std::move(fn); }
  Vec3 ToWorld(Vec2 screen, float depth = 10) const;

  // --- fingers. Those lifted this frame stay listed (up = true) until the next frame.
  const std::vector<Finger*>& fingers() const { return live_; }
  Finger* FindFinger(int index) const;

  // --- events
  Event<Finger&> onFingerDown;
  Event<Finger&> onFingerUpdate;  // each frame while down
  Event<Finger&> onFingerUp;      // every finger that lifts, whatever started it
  Event<Finger&> onFingerTap;
  Event<Finger&> onFingerSwipe;
  Event<Selectable&, Finger&> onSelect;
  Event<Selectable&> onDeselect;

  // --- selection
  void Select(Selectable& s, Finger* by = nullptr);
  void Deselect(Selectable& s);
  void DeselectAll();
  std::vector<Selectable*> selected() const;

  // The engine's input phase, after Input.
  void Update();

 private:
  friend class Selectable;
  friend class Finger;
  struct PickerEntry {
    int id;
    int priority;
    Picker fn;
  };
  void Register(Selectable* s);
  void Unregister(Selectable* s);
  Finger* NewFinger(const Touch& t);
  void Lift(Finger& f, bool cancelled);
  void TrySelect(Finger& f);
  void Record(Finger& f);

  Engine& engine_;
  Input& input_;
  SystemId system_ = 0;
  ScreenPredicate overUI_;
  ScreenToWorld screenToWorld_;
  std::vector<PickerEntry> pickers_;
  int nextPicker_ = 0;
  std::vector<std::unique_ptr<Finger>> pool_;
  std::vector<Finger*> live_;
  std::vector<Ref<Selectable>> selectables_;
  // The last tap, for counting taps in a row.
  double lastTapTime_ = -1e9;
  Vec2 lastTapPosition_;
  int lastTapCount_ = 0;
};

// A component the gesture layer can select with a finger and drag.
class Selectable : public Component {
 public:
  bool deselectOnUp = true;   // deselected when the selecting finger lifts
  bool dragTranslate = false; // follows the selecting finger in the world
  float dragDepth = 10;       // distance in front of the camera used for the drag

  bool isSelected() const { return selected_; }
  // The finger holding the selection, or -1.
  int selectingFinger() const { return finger_; }

  Event<Finger&> onSelect;
  Event<Finger&> onSelectUp;  // the selecting finger lifted
  Event<Finger&> onDrag;      // the selecting finger moved
  Event<> onDeselect;

 protected:
  void OnEnable() override;
  void OnDisable() override;

 private:
  friend class Gestures;
  bool selected_ = false;
  int finger_ = -1;
};

}  // namespace zv
