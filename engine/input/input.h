#pragma once
// Per-frame input state: touches, mouse, keys, accelerometer. Devices are not read here: the host,
// zvhost and tests inject events, which the engine's input phase turns into this frame's state.
// Screen positions are pixels with (0, 0) at the bottom-left.
#include <cstdint>
#include <deque>
#include <string_view>
#include <vector>

#include "engine/core/engine.h"
#include "engine/core/math.h"

namespace zv {

enum class TouchPhase { Began, Moved, Stationary, Ended, Canceled };

struct Touch {
  int fingerId = 0;
  Vec2 position;
  Vec2 deltaPosition;      // since the last frame
  double deltaTime = 0;    // unscaled seconds since the last change
  TouchPhase phase = TouchPhase::Began;
};

enum class Key : uint8_t {
  None,
  A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
  Alpha0, Alpha1, Alpha2, Alpha3, Alpha4, Alpha5, Alpha6, Alpha7, Alpha8, Alpha9,
  Escape, Space, Return, Backspace, Tab, LeftArrow, RightArrow, UpArrow, DownArrow,
  Count
};

// "Escape", "R", "7", "Space"... (case-insensitive); Key::None when unknown.
Key KeyFromName(std::string_view name);
std::string_view KeyName(Key k);

class Input : public EngineService {
 public:
  explicit Input(Engine& engine);
  ~Input() override;

  static Input& Current();

  // --- this frame's state
  int touchCount() const { return static_cast<int>(touches_.size()); }
  const Touch& GetTouch(int i) const { return touches_.at(static_cast<size_t>(i)); }
  const std::vector<Touch>& touches() const { return touches_; }
  const Touch* FindTouch(int fingerId) const;

  Vec2 mousePosition() const { return mousePosition_; }
  Vec2 mouseScrollDelta() const { return scroll_; }
  bool GetMouseButton(int button) const;
  bool GetMouseButtonDown(int button) const;
  bool GetMouseButtonUp(int button) const;

  bool GetKey(Key k) const;
  bool GetKeyDown(Key k) const;
  bool GetKeyUp(Key k) const;
  bool anyKeyDown() const;

  // Gravity included, in g; a device lying flat reads (0, 0, -1).
  Vec3 acceleration() const { return acceleration_; }

  // Finger 0 also moves the mouse and presses its left button.
  bool simulateMouseWithTouches = true;

  // --- injection. Events apply at the next input phase, in order; a finger, key or button takes
  // one press or release per frame, so a press and release sent together show up as two frames.
  void PressFinger(int fingerId, Vec2 screen);
  void MoveFinger(int fingerId, Vec2 screen);
  void ReleaseFinger(int fingerId);
  void ReleaseFinger(int fingerId, Vec2 screen);
  void CancelFinger(int fingerId);
  // Press now, release on the following frame.
  void Tap(Vec2 screen, int fingerId = 0);
  void SetMousePosition(Vec2 screen);
  void PressMouse(int button = 0);
  void ReleaseMouse(int button = 0);
  void Scroll(Vec2 delta);
  void PressKey(Key k);
  void ReleaseKey(Key k);
  void TapKey(Key k);  // down this frame, up the next
  void SetAcceleration(Vec3 g);
  // The platform's back or close: asks the engine to quit.
  void RequestQuit();
  // Drops everything pending and held (scene change, focus loss): held touches end as cancelled.
  void Reset();

  size_t pendingEvents() const { return pending_.size(); }

  // The engine's input phase.
  void Update();

 private:
  enum class Ev : uint8_t { Press, Move, Release, Cancel, MouseDown, MouseUp, MouseMove, Scroll, KeyDown, KeyUp, Accel };
  struct Pending {
    Ev ev;
    int id;  // finger, key or button
    Vec3 v;
    bool hasPos;
  };
  struct Held {
    Touch touch;
    double lastChange = 0;
    double changeBase = 0;  // lastChange as it was when this frame began
  };
  static constexpr int kButtons = 3;
  static constexpr size_t kMaxPending = 4096;
  void Push(Pending p);
  Held* FindHeld(int id);
  void ApplyTouch(const Pending& p, double now);
  void MouseFromTouch(const Touch& t);

  Engine& engine_;
  SystemId system_ = 0;
  std::deque<Pending> pending_;
  std::vector<Held> held_;     // touches live across frames
  std::vector<Touch> touches_; // this frame's view
  Vec2 mousePosition_;
  Vec2 scroll_;
  bool buttons_[kButtons] = {};
  bool buttonsDown_[kButtons] = {};
  bool buttonsUp_[kButtons] = {};
  bool keys_[static_cast<int>(Key::Count)] = {};
  bool keysDown_[static_cast<int>(Key::Count)] = {};
  bool keysUp_[static_cast<int>(Key::Count)] = {};
  Vec3 acceleration_{0, 0, -1};
};

}  // namespace zv
