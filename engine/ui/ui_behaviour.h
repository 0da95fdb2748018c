#pragma once
// The base of UI components and the pointer events the event system sends them.
//
// The event system looks for a handler of each event by walking up from the object under the
// pointer: the first active UI component that declares the event (HandledEvents) takes it.
#include <cstdint>

#include "engine/core/object.h"

namespace zv::ui {

class UiService;

struct PointerEventData {
  int pointerId = 0;       // finger id; -1 for the mouse
  Vec2 position;           // screen pixels, y-up
  Vec2 delta;              // since the last event of this pointer
  Vec2 pressPosition;
  Object* pressHit = nullptr;    // what the raycast hit when the pointer went down
  Object* currentHit = nullptr;  // what it hits now
  bool dragging = false;
  bool eligibleForClick = false;
};

enum UiEvent : uint32_t {
  kPointerDown = 1u << 0,
  kPointerUp = 1u << 1,
  kPointerClick = 1u << 2,
  kBeginDrag = 1u << 3,
  kDrag = 1u << 4,
  kEndDrag = 1u << 5,
  kScroll = 1u << 6,
};

// What a component is to the layout walk, so it needs one virtual call and no casts per type.
enum class UiRole : uint8_t { Other, RectTransform, Graphic, Group, Mask, Fitter, Gradient };

class UIBehaviour : public Component {
 public:
  virtual UiRole role() const { return UiRole::Other; }
  virtual uint32_t HandledEvents() const { return 0; }

  virtual void OnPointerDown(PointerEventData&) {}
  virtual void OnPointerUp(PointerEventData&) {}
  virtual void OnPointerClick(PointerEventData&) {}
  virtual void OnBeginDrag(PointerEventData&) {}
  virtual void OnDrag(PointerEventData&) {}
  virtual void OnEndDrag(PointerEventData&) {}
  virtual void OnScroll(PointerEventData&, Vec2 /*scrollDelta*/) {}
};

}  // namespace zv::ui
