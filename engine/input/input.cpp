/*
 * Turns queued device events into one frame's touch, mouse, key and accelerometer state. The
 * injection calls queue into pending_, and the polled state does not change until Update runs in
 * the engine's input phase. Update first clears the last frame's edges and deltas, then applies
 * the queue in order, holding back events whose finger, key or button has already changed this
 * frame. Touches live in held_ between frames and are copied to touches_ at the end, so readers
 * see a finished frame.
 */
#include "engine/input/input.h"

#include <algorithm>
#include <cctype>
#include <iterator>

#include "engine/core/log.h"

namespace zv {

namespace {

// Indexed by the Key value, so the order must match the enum. The assert below checks just the
// count, and two swapped names would pass it.
constexpr std::string_view kKeyNames[] = {
    "None",
    "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M",
    "N", "O", "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z",
    "0", "1", "2", "3", "4", "5", "6", "7", "8", "9",
    "Escape", "Space", "Return", "Backspace", "Tab", "LeftArrow", "RightArrow", "UpArrow", "DownArrow",
};
static_assert(std::size(kKeyNames) == static_cast<size_t>(Key::Count));

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // The casts matter: std::tolower is undefined for a negative char other than EOF.
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

bool ValidKey(Key k) { return k != Key::None && static_cast<int>(k) < static_cast<int>(Key::Count); }
bool ValidButton(int b) { return b >= 0 && b < 3; }

}  // namespace

Key KeyFromName(std::string_view name) {
  for (size_t i = 1; i < std::size(kKeyNames); ++i)
    if (SameName(kKeyNames[i], name)) return static_cast<Key>(i);
  if (SameName(name, "Enter")) return Key::Return;
  // "Alpha7" gives Alpha0 + 7, which relies on the digit keys being consecutive in the enum. A
  // plain "7" has already matched in the table.
  if (name.size() == 6 && SameName(name.substr(0, 5), "Alpha") && name[5] >= '0' && name[5] <= '9')
    return static_cast<Key>(static_cast<int>(Key::Alpha0) + (name[5] - '0'));
  return Key::None;
}

std::string_view KeyName(Key k) {
  auto i = static_cast<size_t>(k);
  return i < std::size(kKeyNames) ? kKeyNames[i] : kKeyNames[0];
}

Input::Input(Engine& engine) : engine_(engine) {
  system_ = engine_.AddSystem(Phase::Input, [this] { Update(); }, 0);
}

// The registered callback holds this, so it must not outlive the object.
Input::~Input() { engine_.RemoveSystem(system_); }

Input& Input::Current() { return Engine::Get().Service<Input>(); }

const Touch* Input::FindTouch(int fingerId) const {
  for (auto& t : touches_)
    if (t.fingerId == fingerId) return &t;
  return nullptr;
}

bool Input::GetMouseButton(int b) const { return ValidButton(b) && buttons_[b]; }
bool Input::GetMouseButtonDown(int b) const { return ValidButton(b) && buttonsDown_[b]; }
bool Input::GetMouseButtonUp(int b) const { return ValidButton(b) && buttonsUp_[b]; }
bool Input::GetKey(Key k) const { return ValidKey(k) && keys_[static_cast<int>(k)]; }
bool Input::GetKeyDown(Key k) const { return ValidKey(k) && keysDown_[static_cast<int>(k)]; }
bool Input::GetKeyUp(Key k) const { return ValidKey(k) && keysUp_[static_cast<int>(k)]; }
bool Input::anyKeyDown() const {
  for (bool d : keysDown_)
    if (d) return true;
  for (bool d : buttonsDown_)
    if (d) return true;
  // Touches are checked too, because a finger other than 0 presses no simulated button.
  for (auto& t : touches_)
    if (t.phase == TouchPhase::Began) return true;
  return false;
}

// ---------------------------------------------------------------- injection

void Input::Push(Pending p) {
  // When Update does not run for a while, the newest kMaxPending events survive.
  if (pending_.size() >= kMaxPending) {
    Log::Warning("Input: too many pending events; dropping the oldest");
    pending_.pop_front();
  }
  pending_.push_back(p);
}

void Input::PressFinger(int id, Vec2 s) { Push({Ev::Press, id, Vec3(s), true}); }
void Input::MoveFinger(int id, Vec2 s) { Push({Ev::Move, id, Vec3(s), true}); }
// With hasPos false, ApplyTouch leaves the finger where it was instead of reading the zero vector
// as a move to the corner.
void Input::ReleaseFinger(int id) { Push({Ev::Release, id, {}, false}); }
void Input::ReleaseFinger(int id, Vec2 s) { Push({Ev::Release, id, Vec3(s), true}); }
void Input::CancelFinger(int id) { Push({Ev::Cancel, id, {}, false}); }
void Input::Tap(Vec2 s, int id) {
  PressFinger(id, s);
  ReleaseFinger(id);
}
void Input::SetMousePosition(Vec2 s) { Push({Ev::MouseMove, 0, Vec3(s), true}); }
void Input::PressMouse(int b) {
  if (ValidButton(b)) Push({Ev::MouseDown, b, {}, false});
}
void Input::ReleaseMouse(int b) {
  if (ValidButton(b)) Push({Ev::MouseUp, b, {}, false});
}
void Input::Scroll(Vec2 d) { Push({Ev::Scroll, 0, Vec3(d), true}); }
void Input::PressKey(Key k) {
  if (ValidKey(k)) Push({Ev::KeyDown, static_cast<int>(k), {}, false});
}
void Input::ReleaseKey(Key k) {
  if (ValidKey(k)) Push({Ev::KeyUp, static_cast<int>(k), {}, false});
}
void Input::TapKey(Key k) {
  PressKey(k);
  ReleaseKey(k);
}
void Input::SetAcceleration(Vec3 g) { Push({Ev::Accel, 0, g, true}); }
void Input::RequestQuit() { engine_.RequestQuit(); }

void Input::Reset() {
  // Cleared first, so that no stale press comes before the releases queued below. Those apply at
  // the next Update; until then the polled state still shows everything held.
  pending_.clear();
  for (auto& h : held_)
    if (h.touch.phase != TouchPhase::Ended && h.touch.phase != TouchPhase::Canceled)
      Push({Ev::Cancel, h.touch.fingerId, {}, false});
  // When finger 0 simulates the mouse, both a Cancel and a MouseUp are queued. The Cancel lifts
  // button 0, and the MouseUp then finds it up and does nothing.
  for (int b = 0; b < kButtons; ++b)
    if (buttons_[b]) Push({Ev::MouseUp, b, {}, false});
  for (int k = 1; k < static_cast<int>(Key::Count); ++k)
    if (keys_[k]) Push({Ev::KeyUp, k, {}, false});
}

// ---------------------------------------------------------------- the input phase

Input::Held* Input::FindHeld(int id) {
  for (auto& h : held_)
    if (h.touch.fingerId == id) return &h;
  return nullptr;
}

void Input::MouseFromTouch(const Touch& t) {
  if (!simulateMouseWithTouches || t.fingerId != 0) return;
  mousePosition_ = t.position;
  if (t.phase == TouchPhase::Began) {
    buttons_[0] = true;
    buttonsDown_[0] = true;
  } else if (t.phase == TouchPhase::Ended || t.phase == TouchPhase::Canceled) {
    buttons_[0] = false;
    buttonsUp_[0] = true;
  }
}

void Input::ApplyTouch(const Pending& p, double now) {
  Held* h = FindHeld(p.id);
  Vec2 pos = p.v.xy();
  switch (p.ev) {
    case Ev::Press:
      if (h) {
        // A second press of a held finger is a move there.
        Pending m = p;
        m.ev = Ev::Move;
        ApplyTouch(m, now);
        return;
      }
      held_.push_back({{p.id, pos, {}, 0, TouchPhase::Began}, now, now});
      MouseFromTouch(held_.back().touch);
      return;
    case Ev::Move:
      // Moving to the same place changes nothing, so the touch stays Stationary and its time since
      // the last change keeps growing.
      if (!h || pos == h->touch.position) return;
      h->touch.deltaPosition += pos - h->touch.position;
      h->touch.position = pos;
      if (h->touch.phase != TouchPhase::Began) h->touch.phase = TouchPhase::Moved;
      // Measured from changeBase because lastChange may already be this frame's. With the last
      // change at 1.00 and two moves applied at 1.04, both give 0.04; from lastChange the second
      // would give 0.
      h->touch.deltaTime = now - h->changeBase;
      h->lastChange = now;
      MouseFromTouch(h->touch);
      return;
    case Ev::Release:
    case Ev::Cancel:
      if (!h) return;
      if (p.hasPos && pos != h->touch.position) {
        h->touch.deltaPosition += pos - h->touch.position;
        h->touch.position = pos;
      }
      h->touch.phase = p.ev == Ev::Release ? TouchPhase::Ended : TouchPhase::Canceled;
      h->touch.deltaTime = now - h->changeBase;
      h->lastChange = now;
      MouseFromTouch(h->touch);
      return;
    default:
      return;
  }
}

void Input::Update() {
  const double now = engine_.time().unscaledTime;
  // Ended touches stayed for one frame so that readers could see them. They go before new events
  // apply, or a press reusing the finger id would be taken as a move of the old touch.
  std::erase_if(held_, [](const Held& h) {
    return h.touch.phase == TouchPhase::Ended || h.touch.phase == TouchPhase::Canceled;
  });
  for (auto& h : held_) {
    h.touch.phase = TouchPhase::Stationary;
    h.touch.deltaPosition = {};
    h.changeBase = h.lastChange;
  }
  std::fill(std::begin(buttonsDown_), std::end(buttonsDown_), false);
  std::fill(std::begin(buttonsUp_), std::end(buttonsUp_), false);
  std::fill(std::begin(keysDown_), std::end(keysDown_), false);
  std::fill(std::begin(keysUp_), std::end(keysUp_), false);
  scroll_ = {};

  // What already took its one press or release this frame, and what must wait (keeps order).
  std::vector<int> changedFingers, blockedFingers, changedKeys, blockedKeys, changedButtons, blockedButtons;
  auto has = [](const std::vector<int>& v, int x) { return std::find(v.begin(), v.end(), x) != v.end(); };
  std::deque<Pending> later;
  // If finger 0's press, move and release are queued together, the press applies now and the other
  // two wait. Next frame both apply, giving one Ended touch whose delta includes the move. Other
  // fingers are not delayed.
  while (!pending_.empty()) {
    Pending p = pending_.front();
    pending_.pop_front();
    switch (p.ev) {
      case Ev::Press:
      case Ev::Move:
      case Ev::Release:
      case Ev::Cancel: {
        if (has(blockedFingers, p.id) || (has(changedFingers, p.id))) {
          later.push_back(p);
          if (!has(blockedFingers, p.id)) blockedFingers.push_back(p.id);
          break;
        }
        ApplyTouch(p, now);
        // Moves do not use up the finger's turn, so several moves and a release can merge into one
        // frame.
        if (p.ev != Ev::Move) changedFingers.push_back(p.id);
        break;
      }
      case Ev::KeyDown:
      case Ev::KeyUp: {
        if (has(blockedKeys, p.id) || has(changedKeys, p.id)) {
          later.push_back(p);
          if (!has(blockedKeys, p.id)) blockedKeys.push_back(p.id);
          break;
        }
        bool down = p.ev == Ev::KeyDown;
        // Leaving before changedKeys is marked means a repeated KeyDown does not delay the KeyUp
        // behind it.
        if (keys_[p.id] == down) break;  // already in that state
        keys_[p.id] = down;
        (down ? keysDown_ : keysUp_)[p.id] = true;
        changedKeys.push_back(p.id);
        break;
      }
      case Ev::MouseDown:
      case Ev::MouseUp: {
        if (has(blockedButtons, p.id) || has(changedButtons, p.id)) {
          later.push_back(p);
          if (!has(blockedButtons, p.id)) blockedButtons.push_back(p.id);
          break;
        }
        bool down = p.ev == Ev::MouseDown;
        if (buttons_[p.id] == down) break;
        buttons_[p.id] = down;
        (down ? buttonsDown_ : buttonsUp_)[p.id] = true;
        changedButtons.push_back(p.id);
        break;
      }
      // These have no per-frame limit: the last position or acceleration wins, while scrolls add
      // up.
      case Ev::MouseMove: mousePosition_ = p.v.xy(); break;
      case Ev::Scroll: scroll_ += p.v.xy(); break;
      case Ev::Accel: acceleration_ = p.v; break;
    }
  }
  // The loop emptied pending_, so this leaves just the events held back, in order and ahead of
  // later pushes.
  pending_.swap(later);

  touches_.clear();
  // These are copies rebuilt each Update, so a pointer from FindTouch must not be kept across
  // frames.
  for (auto& h : held_) touches_.push_back(h.touch);
}

}  // namespace zv
