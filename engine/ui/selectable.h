#pragma once
// Controls: button, toggle and toggle group, slider, scroll view, input field, and a component
// that exposes raw pointer events to documents.
#include <string>
#include <vector>

#include "engine/core/ref.h"
#include "engine/serial/document.h"
#include "engine/serial/persistent_event.h"
#include "engine/serial/reflect.h"
#include "engine/ui/graphic.h"
#include "engine/ui/ui_behaviour.h"

namespace zv::ui {

struct ColorBlock {
  Color normalColor = Color::White();
  Color highlightedColor = Color::FromBytes(245, 245, 245);
  Color pressedColor = Color::FromBytes(200, 200, 200);
  Color selectedColor = Color::FromBytes(245, 245, 245);
  Color disabledColor = Color::FromBytes(200, 200, 200, 128);
  float colorMultiplier = 1;
  ZV_FIELDS(normalColor, highlightedColor, pressedColor, selectedColor, disabledColor, colorMultiplier)
};

enum class Transition { None = 0, ColorTint = 1 };

// Base of the controls: interactable (with the canvas groups above), a target graphic tinted by
// state, pressed while a pointer that went down on it is held.
class Selectable : public UIBehaviour {
 public:
  bool interactable = true;
  Transition transition = Transition::ColorTint;
  ColorBlock colors;
  Ref<Graphic> targetGraphic;
  ZV_FIELDS(interactable, transition, colors, targetGraphic)

  uint32_t HandledEvents() const override { return kPointerDown | kPointerUp; }
  bool IsInteractable() const;
  void SetInteractable(bool on);
  bool isPressed() const { return pressCount_ > 0; }
  // The target graphic, or the graphic on this object when none is set.
  Graphic* graphic() const;

  void OnPointerDown(PointerEventData& e) override;
  void OnPointerUp(PointerEventData& e) override;

 protected:
  void OnEnable() override { ApplyTint(); }
  void OnDisable() override;
  void Update() override;  // groups can change interactability at any time
  void ApplyTint();

 private:
  int pressCount_ = 0;
  bool lastInteractable_ = true;
};

class Button : public Selectable {
 public:
  PersistentEvent<> onClick;
  uint32_t HandledEvents() const override { return Selectable::HandledEvents() | kPointerClick; }
  void OnPointerClick(PointerEventData& e) override;
  // What a click does, from code.
  void Press();
};

class ToggleGroup;

class Toggle : public Selectable {
 public:
  bool isOn = true;
  Ref<Graphic> checkmark;  // shown while on
  Ref<ToggleGroup> group;
  PersistentEvent<bool> onValueChanged;
  ZV_FIELDS_WITH_BASE(Selectable, isOn, checkmark, group)

  uint32_t HandledEvents() const override { return Selectable::HandledEvents() | kPointerClick; }
  void SetIsOn(bool on) { Set(on, true); }
  void SetIsOnWithoutNotify(bool on) { Set(on, false); }
  void SetGroup(ToggleGroup* g);
  void OnPointerClick(PointerEventData& e) override;

 protected:
  void Start() override;
  void OnEnable() override;
  void OnDisable() override;

 private:
  friend class ToggleGroup;
  void Set(bool on, bool notify);
  void ShowMark();
  bool registered_ = false;
};

// At most one toggle of the group is on; with allowSwitchOff false, one always is.
class ToggleGroup : public UIBehaviour {
 public:
  bool allowSwitchOff = false;
  ZV_FIELDS(allowSwitchOff)

  bool AnyTogglesOn() const;
  std::vector<Toggle*> ActiveToggles() const;  // those on
  const std::vector<Ref<Toggle>>& toggles() const { return toggles_; }
  void SetAllTogglesOff(bool notify = true);
  void NotifyToggleOn(Toggle& t, bool notify = true);
  void RegisterToggle(Toggle& t);
  void UnregisterToggle(Toggle& t);
  void EnsureValidState();

 protected:
  void Start() override { EnsureValidState(); }

 private:
  std::vector<Ref<Toggle>> toggles_;
};

enum class SliderDirection { LeftToRight = 0, RightToLeft, BottomToTop, TopToBottom };

class Slider : public Selectable {
 public:
  float minValue = 0;
  float maxValue = 1;
  bool wholeNumbers = false;
  float value = 0;
  SliderDirection direction = SliderDirection::LeftToRight;
  Ref<RectTransform> fillRect;    // stretched from the start to the value
  Ref<RectTransform> handleRect;  // moved to the value
  PersistentEvent<float> onValueChanged;
  ZV_FIELDS_WITH_BASE(Selectable, minValue, maxValue, wholeNumbers, value, direction, fillRect, handleRect)

  uint32_t HandledEvents() const override { return Selectable::HandledEvents() | kBeginDrag | kDrag | kEndDrag; }
  void SetValue(float v) { Set(v, true); }
  void SetValueWithoutNotify(float v) { Set(v, false); }
  float normalizedValue() const;
  void SetNormalizedValue(float n) { Set(minValue + (maxValue - minValue) * Clamp01(n), true); }
  void SetMinValue(float v) { minValue = v; Set(value, true); }
  void SetMaxValue(float v) { maxValue = v; Set(value, true); }

  void OnPointerDown(PointerEventData& e) override;
  void OnBeginDrag(PointerEventData&) override {}
  void OnDrag(PointerEventData& e) override;
  void OnEndDrag(PointerEventData&) override {}

 protected:
  void Start() override { Set(value, false); }

 private:
  void Set(float v, bool notify);
  void FromPointer(Vec2 screen);
  void UpdateVisuals();
};

enum class MovementType { Unrestricted = 0, Elastic = 1, Clamped = 2 };

// A content rectangle dragged inside a viewport. Normalised positions are 0 at the left/bottom
// edge of the content and 1 at the right/top one.
class ScrollRect : public UIBehaviour {
 public:
  Ref<RectTransform> content;
  Ref<RectTransform> viewport;  // this object's rect when none
  bool horizontal = true;
  bool vertical = true;
  MovementType movementType = MovementType::Clamped;
  bool inertia = true;
  float decelerationRate = 0.135f;  // velocity kept after one second
  float scrollSensitivity = 1;
  PersistentEvent<Vec2> onValueChanged;
  ZV_FIELDS(content, viewport, horizontal, vertical, movementType, inertia, decelerationRate, scrollSensitivity)

  uint32_t HandledEvents() const override { return kBeginDrag | kDrag | kEndDrag | kScroll; }

  Vec2 normalizedPosition() const;
  void SetNormalizedPosition(Vec2 p);
  float horizontalNormalizedPosition() const { return normalizedPosition().x; }
  float verticalNormalizedPosition() const { return normalizedPosition().y; }
  void SetHorizontalNormalizedPosition(float x) { SetNormalizedPosition({x, normalizedPosition().y}); }
  void SetVerticalNormalizedPosition(float y) { SetNormalizedPosition({normalizedPosition().x, y}); }
  Vec2 velocity() const { return velocity_; }
  void SetVelocity(Vec2 v) { velocity_ = v; }
  void StopMovement() { velocity_ = {}; }
  bool dragging() const { return dragging_; }
  // The content's rectangle in the viewport's space.
  Rect contentBounds() const;
  Rect viewBounds() const;

  void OnBeginDrag(PointerEventData& e) override;
  void OnDrag(PointerEventData& e) override;
  void OnEndDrag(PointerEventData& e) override;
  void OnScroll(PointerEventData& e, Vec2 delta) override;

 protected:
  void LateUpdate() override;

 private:
  RectTransform* view() const;
  Vec2 Clamp(Vec2 anchored) const;
  void MoveContent(Vec2 anchored);
  bool dragging_ = false;
  Vec2 velocity_;
  Vec2 dragStartContent_;
  Vec2 dragStartLocal_;
  Vec2 prevAnchored_;
};

enum class ContentType {
  Standard = 0, Autocorrected = 1, IntegerNumber = 2, DecimalNumber = 3, Alphanumeric = 4, Name = 5,
  EmailAddress = 6, Password = 7, Pin = 8
};

class InputField : public Selectable {
 public:
  std::string text;
  int characterLimit = 0;  // 0: none (characters, not bytes)
  ContentType contentType = ContentType::Standard;
  Ref<Text> textComponent;
  Ref<Graphic> placeholder;  // shown while the text is empty
  PersistentEvent<std::string> onValueChanged;
  PersistentEvent<std::string> onEndEdit;
  ZV_FIELDS_WITH_BASE(Selectable, text, characterLimit, contentType, textComponent, placeholder)

  uint32_t HandledEvents() const override { return Selectable::HandledEvents() | kPointerClick; }
  void SetText(std::string t) { Assign(std::move(t), true); }
  void SetTextWithoutNotify(std::string t) { Assign(std::move(t), false); }
  // Focuses the field and raises the on-screen keyboard on it.
  void ActivateInputField();
  // Ends editing (onEndEdit) and lowers the keyboard.
  void DeactivateInputField();
  bool isFocused() const { return focused_; }

  // Keyboard model input: characters the content type refuses and those past the limit are
  // dropped. Backspace removes the last character.
  void Append(std::string_view utf8);
  void Backspace();
  void OnPointerClick(PointerEventData& e) override;

 protected:
  void Start() override { Refresh(); }
  void OnDisable() override;

 private:
  friend class UiService;
  void Assign(std::string t, bool notify);
  void Refresh();
  bool Accepts(uint32_t codepoint, const std::string& current) const;
  bool focused_ = false;
};

// Pointer events of this object (and its children that do not take them) for documents.
class PointerEvents : public UIBehaviour {
 public:
  PersistentEvent<> onPointerDown;
  PersistentEvent<> onPointerUp;
  PersistentEvent<> onClick;
  PersistentEvent<> onBeginDrag;
  PersistentEvent<> onDrag;
  PersistentEvent<> onEndDrag;
  bool handleDrag = true;  // off: drags go on to a scroll view above
  ZV_FIELDS(handleDrag)

  uint32_t HandledEvents() const override {
    return kPointerDown | kPointerUp | kPointerClick | (handleDrag ? kBeginDrag | kDrag | kEndDrag : 0u);
  }
  void OnPointerDown(PointerEventData&) override { onPointerDown(); }
  void OnPointerUp(PointerEventData&) override { onPointerUp(); }
  void OnPointerClick(PointerEventData&) override { onClick(); }
  void OnBeginDrag(PointerEventData&) override { onBeginDrag(); }
  void OnDrag(PointerEventData&) override { onDrag(); }
  void OnEndDrag(PointerEventData&) override { onEndDrag(); }
};

// Shows the input module's joystick: places the background at the stick's centre and the knob
// at its position, and hides both while it is idle.
class JoystickView : public UIBehaviour {
 public:
  Ref<RectTransform> background;
  Ref<RectTransform> knob;
  ZV_FIELDS(background, knob)

 protected:
  void LateUpdate() override;
};

}  // namespace zv::ui
