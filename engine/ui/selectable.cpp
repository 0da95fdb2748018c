/*
 * Turns pointer events into control state, shows that state through graphics and anchors, and
 * reports it through events. Button, toggle, slider and input field build on the press count and
 * tint of Selectable. A change of value is stored and shown before its event is invoked, so
 * listeners see the new state. Toggles switch each other through their ToggleGroup, which holds
 * the registered ones. Scroll views move their content from the drag and wheel handlers, while
 * LateUpdate() adds inertia and reports movement.
 */
#include "engine/ui/selectable.h"

#include <algorithm>
#include <cmath>

#include "engine/core/engine.h"
#include "engine/input/joystick.h"
#include "engine/render/text_layout.h"
#include "engine/ui/canvas.h"
#include "engine/ui/ui_service.h"

namespace zv::ui {

// ---------------------------------------------------------------- Selectable

bool Selectable::IsInteractable() const { return interactable && GroupsAllowInteraction(gameObject()); }

void Selectable::SetInteractable(bool on) {
  interactable = on;
  ApplyTint();
}

Graphic* Selectable::graphic() const {
  if (Graphic* g = targetGraphic.get()) return g;
  return GetComponent<Graphic>();
}

void Selectable::ApplyTint() {
  // Stored even when no tint follows, because Update() compares against it and would otherwise
  // call this again on every frame.
  lastInteractable_ = IsInteractable();
  if (transition != Transition::ColorTint) return;
  Graphic* g = graphic();
  if (!g) return;
  // Disabled wins over pressed. The multiplier can brighten a colour, but each channel is capped
  // at 1: 0.75 times 2 gives 1, not 1.5.
  Color c = !lastInteractable_ ? colors.disabledColor : isPressed() ? colors.pressedColor : colors.normalColor;
  float m = colors.colorMultiplier;
  g->SetStateTint({std::min(1.0f, c.r * m), std::min(1.0f, c.g * m), std::min(1.0f, c.b * m), std::min(1.0f, c.a * m)});
}

void Selectable::OnDisable() {
  // A press still held when the control is disabled is forgotten, so the control does not come
  // back pressed.
  pressCount_ = 0;
  if (Graphic* g = graphic(); g && transition == Transition::ColorTint) g->SetStateTint(Color::White());
}

void Selectable::Update() {
  if (IsInteractable() != lastInteractable_) ApplyTint();
}

void Selectable::OnPointerDown(PointerEventData&) {
  ++pressCount_;
  ApplyTint();
}

void Selectable::OnPointerUp(PointerEventData&) {
  // Presses are counted, so with two pointers down the control stays pressed until both are up.
  // The floor of zero covers an up that arrives after OnDisable() has cleared the count.
  pressCount_ = std::max(0, pressCount_ - 1);
  ApplyTint();
}

// ---------------------------------------------------------------- Button

void Button::OnPointerClick(PointerEventData&) { Press(); }

void Button::Press() {
  if (!isActiveAndEnabled() || !IsInteractable()) return;
  onClick.Invoke();
}

// ---------------------------------------------------------------- Toggle

void Toggle::Start() { ShowMark(); }

void Toggle::OnEnable() {
  Selectable::OnEnable();
  if (ToggleGroup* g = group.get()) {
    // Registration has to come before the notification. AnyTogglesOn() looks at registered toggles
    // only, so a toggle being switched off would otherwise find none on and turn itself back on.
    g->RegisterToggle(*this);
    if (isOn) g->NotifyToggleOn(*this, false);
  }
  ShowMark();
}

void Toggle::OnDisable() {
  Selectable::OnDisable();
  if (ToggleGroup* g = group.get()) g->UnregisterToggle(*this);
}

void Toggle::SetGroup(ToggleGroup* g) {
  if (ToggleGroup* old = group.get()) old->UnregisterToggle(*this);
  group = Ref<ToggleGroup>(g);
  // While the toggle is inactive only the reference is stored; OnEnable() registers it later.
  if (g && isActiveAndEnabled()) {
    g->RegisterToggle(*this);
    if (isOn) g->NotifyToggleOn(*this);
  }
}

void Toggle::Set(bool on, bool notify) {
  if (isOn == on) return;
  isOn = on;
  ToggleGroup* g = group.get();
  if (g && g->isActiveAndEnabled() && isActiveAndEnabled()) {
    // A group that may not be left empty keeps its last toggle on.
    if (isOn || (!g->AnyTogglesOn() && !g->allowSwitchOff)) {
      // isOn was already false when AnyTogglesOn() ran, so only the other toggles counted.
      // Switching off the last one therefore ends with isOn true again, and with notify the event
      // carries true.
      isOn = true;
      // This toggle is on by now, so those switched off by the call find one on in the group and
      // stay off.
      g->NotifyToggleOn(*this, notify);
    }
  }
  ShowMark();
  if (notify) onValueChanged.Invoke(isOn);
}

void Toggle::ShowMark() {
  if (Graphic* m = checkmark.get()) m->SetCrossAlpha(isOn ? 1.0f : 0.0f);
}

void Toggle::OnPointerClick(PointerEventData&) {
  if (isActiveAndEnabled() && IsInteractable()) SetIsOn(!isOn);
}

// ---------------------------------------------------------------- ToggleGroup

bool ToggleGroup::AnyTogglesOn() const {
  for (auto& t : toggles_)
    if (t && t->isOn) return true;
  return false;
}

std::vector<Toggle*> ToggleGroup::ActiveToggles() const {
  std::vector<Toggle*> out;
  for (auto& t : toggles_)
    if (t && t->isOn) out.push_back(t.get());
  return out;
}

void ToggleGroup::NotifyToggleOn(Toggle& on, bool notify) {
  // Set() can invoke listeners that register or unregister toggles, which would invalidate a loop
  // over toggles_ itself.
  auto copy = toggles_;
  for (auto& t : copy)
    if (t && t.get() != &on && t->isOn) t->Set(false, notify);
}

void ToggleGroup::SetAllTogglesOff(bool notify) {
  bool old = allowSwitchOff;
  // Without this, Set() would turn the last toggle straight back on. The group's own setting is
  // restored after the loop.
  allowSwitchOff = true;
  auto copy = toggles_;
  for (auto& t : copy)
    if (t) t->Set(false, notify);
  allowSwitchOff = old;
}

void ToggleGroup::RegisterToggle(Toggle& t) {
  std::erase_if(toggles_, [](const Ref<Toggle>& r) { return !r; });
  for (auto& r : toggles_)
    if (r.get() == &t) return;
  toggles_.emplace_back(&t);
}

void ToggleGroup::UnregisterToggle(Toggle& t) {
  std::erase_if(toggles_, [&](const Ref<Toggle>& r) { return !r || r.get() == &t; });
}

void ToggleGroup::EnsureValidState() {
  std::erase_if(toggles_, [](const Ref<Toggle>& r) { return !r; });
  // An empty choice is settled by the first registered toggle, with its event. If several are on,
  // the earliest registered one stays and the rest go off silently.
  if (!allowSwitchOff && !AnyTogglesOn() && !toggles_.empty()) toggles_.front()->SetIsOn(true);
  auto on = ActiveToggles();
  for (size_t i = 1; i < on.size(); ++i) on[i]->SetIsOnWithoutNotify(false);
}

// ---------------------------------------------------------------- Slider

float Slider::normalizedValue() const {
  if (Approximately(minValue, maxValue)) return 0;
  return Clamp01((value - minValue) / (maxValue - minValue));
}

void Slider::Set(float v, bool notify) {
  float lo = std::min(minValue, maxValue), hi = std::max(minValue, maxValue);
  // std::clamp needs lo <= hi, hence the sorted bounds, and it passes NaN through, so NaN is
  // replaced by the lower bound first.
  if (std::isnan(v)) v = lo;
  v = std::clamp(v, lo, hi);
  if (wholeNumbers) v = std::round(v);
  bool changed = v != value;
  value = v;
  // Runs even for an unchanged value, because SetMinValue() and SetMaxValue() change where the
  // same value lies in the range.
  UpdateVisuals();
  if (changed && notify) onValueChanged.Invoke(value);
}

void Slider::UpdateVisuals() {
  bool reverse = direction == SliderDirection::RightToLeft || direction == SliderDirection::TopToBottom;
  bool horizontal = direction == SliderDirection::LeftToRight || direction == SliderDirection::RightToLeft;
  float n = normalizedValue();
  auto setAxis = [&](Vec2& v, float x) { (horizontal ? v.x : v.y) = x; };
  if (RectTransform* f = fillRect.get()) {
    // With n = 0.3 the fill spans anchors 0 to 0.3, or 0.7 to 1 when reversed, and the handle gets
    // both anchors at 0.3 or 0.7. The other axis keeps its authored anchors.
    setAxis(f->anchorMin, reverse ? 1 - n : 0);
    setAxis(f->anchorMax, reverse ? 1 : n);
    f->Relayout();
  }
  if (RectTransform* h = handleRect.get()) {
    setAxis(h->anchorMin, reverse ? 1 - n : n);
    setAxis(h->anchorMax, reverse ? 1 - n : n);
    h->Relayout();
  }
}

void Slider::FromPointer(Vec2 screen) {
  // The track is the parent rect of the handle, else that of the fill, else this object's own.
  // UpdateVisuals() sets anchors as fractions of that parent, so the pointer has to be measured in
  // the same rect.
  RectTransform* area = nullptr;
  for (RectTransform* r : {handleRect.get(), fillRect.get()})
    if (r && r->transform().parent())
      if ((area = r->transform().parent()->gameObject().GetComponent<RectTransform>())) break;
  if (!area) area = GetComponent<RectTransform>();
  Vec2 local;
  if (!area || !area->ScreenToLocal(screen, local)) return;
  Rect r = area->rect();
  bool horizontal = direction == SliderDirection::LeftToRight || direction == SliderDirection::RightToLeft;
  float len = horizontal ? r.width : r.height;
  if (len <= 0) return;
  // Example: a track from -50 with width 100 and local.x 25 give t = 0.75, which becomes 0.25 for
  // RightToLeft.
  float t = horizontal ? (local.x - r.x) / len : (local.y - r.y) / len;
  if (direction == SliderDirection::RightToLeft || direction == SliderDirection::TopToBottom) t = 1 - t;
  SetNormalizedValue(t);
}

void Slider::OnPointerDown(PointerEventData& e) {
  Selectable::OnPointerDown(e);
  if (IsInteractable()) FromPointer(e.position);
}

void Slider::OnDrag(PointerEventData& e) {
  if (IsInteractable()) FromPointer(e.position);
}

// ---------------------------------------------------------------- ScrollRect

RectTransform* ScrollRect::view() const {
  if (RectTransform* v = viewport.get()) return v;
  return GetComponent<RectTransform>();
}

Rect ScrollRect::viewBounds() const {
  RectTransform* v = view();
  return v ? v->rect() : Rect{};
}

Rect ScrollRect::contentBounds() const {
  RectTransform* c = content.get();
  RectTransform* v = view();
  if (!c || !v) return {};
  // The viewport's rect stands in as the parent rect, so the result holds for content that is a
  // direct child of the viewport.
  RectLayout l = ComputeRectLayout(v->rect(), c->anchorMin, c->anchorMax, c->anchoredPosition, c->sizeDelta, c->pivot);
  return {l.localPosition.x + l.rect.x, l.localPosition.y + l.rect.y, l.rect.width, l.rect.height};
}

Vec2 ScrollRect::normalizedPosition() const {
  Rect cb = contentBounds(), vb = viewBounds();
  auto axis = [](float cMin, float cSize, float vMin, float vSize) {
    // Content that fits has nothing to scroll and would divide by zero or a negative size, so the
    // answer is just 0 or 1.
    if (cSize <= vSize + 1e-4f) return vMin > cMin + 1e-4f ? 1.0f : 0.0f;
    return (vMin - cMin) / (cSize - vSize);
  };
  return {axis(cb.x, cb.width, vb.x, vb.width), axis(cb.y, cb.height, vb.y, vb.height)};
}

void ScrollRect::SetNormalizedPosition(Vec2 p) {
  RectTransform* c = content.get();
  if (!c) return;
  Rect cb = contentBounds(), vb = viewBounds();
  Vec2 hidden{cb.width - vb.width, cb.height - vb.height};
  // Inverts normalizedPosition(). With content 300 wide, a view 100 wide from 0 and p.x 0.25, 200
  // is hidden and the content's left edge goes to -50. Adding the delta to anchoredPosition works
  // because the content moves one for one with it.
  Vec2 delta{(vb.x - p.x * hidden.x) - cb.x, (vb.y - p.y * hidden.y) - cb.y};
  if (hidden.x <= 0) delta.x = 0;
  if (hidden.y <= 0) delta.y = 0;
  MoveContent(c->anchoredPosition + delta);
}

Vec2 ScrollRect::Clamp(Vec2 anchored) const {
  RectTransform* c = content.get();
  if (!c || movementType == MovementType::Unrestricted) return anchored;
  Rect cb = contentBounds(), vb = viewBounds();
  Vec2 shift = anchored - c->anchoredPosition;
  cb.x += shift.x;
  cb.y += shift.y;
  auto fix = [](float cMin, float cSize, float vMin, float vSize) {
    float cMax = cMin + cSize, vMax = vMin + vSize;
    // Content at least as large as the view has to cover it, while smaller content has to stay
    // inside. Example: content 300 wide placed at 20 in a view from 0 gets -20, which closes the
    // gap on the left.
    if (cSize >= vSize) {
      if (cMin > vMin) return vMin - cMin;
      if (cMax < vMax) return vMax - cMax;
    } else {
      if (cMin < vMin) return vMin - cMin;
      if (cMax > vMax) return vMax - cMax;
    }
    return 0.0f;
  };
  return anchored + Vec2{fix(cb.x, cb.width, vb.x, vb.width), fix(cb.y, cb.height, vb.y, vb.height)};
}

void ScrollRect::MoveContent(Vec2 anchored) {
  if (RectTransform* c = content.get()) c->SetAnchoredPosition(anchored);
}

void ScrollRect::OnBeginDrag(PointerEventData& e) {
  RectTransform* v = view();
  if (!content || !v || !v->ScreenToLocal(e.position, dragStartLocal_)) return;
  dragging_ = true;
  velocity_ = {};
  dragStartContent_ = content->anchoredPosition;
}

void ScrollRect::OnDrag(PointerEventData& e) {
  RectTransform* c = content.get();
  Vec2 local;
  if (!dragging_ || !c || !view()->ScreenToLocal(e.position, local)) return;
  // Measured from the start of the drag rather than added up per event, so content held at an edge
  // by Clamp() lines up with the pointer again once it returns.
  Vec2 pos = dragStartContent_ + (local - dragStartLocal_);
  if (!horizontal) pos.x = c->anchoredPosition.x;
  if (!vertical) pos.y = c->anchoredPosition.y;
  MoveContent(Clamp(pos));
}

void ScrollRect::OnEndDrag(PointerEventData&) { dragging_ = false; }

void ScrollRect::OnScroll(PointerEventData&, Vec2 delta) {
  RectTransform* c = content.get();
  if (!c) return;
  Vec2 d = delta * scrollSensitivity;
  if (!horizontal) d.x = 0;
  if (!vertical) d.y = 0;
  // Leftover inertia would otherwise keep moving the content in LateUpdate() after the wheel step.
  StopMovement();
  MoveContent(Clamp(c->anchoredPosition + Vec2{-d.x, d.y}));
}

void ScrollRect::LateUpdate() {
  RectTransform* c = content.get();
  if (!c) return;
  float dt = float(engine().time().unscaledDeltaTime);
  Vec2 pos = c->anchoredPosition;
  if (dt > 0) {
    if (dragging_ && inertia) {
      Vec2 v = (pos - prevAnchored_) / dt;
      // Blends towards the latest speed, by 0.2 for a 0.02 s frame, so one uneven frame before
      // release does not decide the whole throw.
      float k = std::min(1.0f, dt * 10);
      velocity_ = velocity_ + (v - velocity_) * k;
    } else if (!dragging_ && inertia && (velocity_.x != 0 || velocity_.y != 0)) {
      // Raising the rate to dt makes the decay independent of frame rate: at 0.135, a speed of
      // 1000 falls to 135 after one second, however many frames that took.
      velocity_ = velocity_ * std::pow(std::clamp(decelerationRate, 0.0f, 1.0f), dt);
      if (!horizontal) velocity_.x = 0;
      if (!vertical) velocity_.y = 0;
      Vec2 want = pos + velocity_ * dt;
      Vec2 got = Clamp(want);
      // Clamp() changed this axis, so the content has hit an edge and its speed there ends.
      if (got.x != want.x) velocity_.x = 0;
      if (got.y != want.y) velocity_.y = 0;
      if (velocity_.Length() < 1) velocity_ = {};
      MoveContent(got);
      pos = got;
    } else if (!inertia) {
      velocity_ = {};
    }
  }
  // Comparing with the last seen position also catches moves made by drags, the wheel or code, and
  // reports them at most once per frame.
  if (pos != prevAnchored_) {
    prevAnchored_ = pos;
    onValueChanged.Invoke(normalizedPosition());
  }
}

// ---------------------------------------------------------------- InputField

namespace {

// Decodes one UTF-8 sequence at s[i]; invalid bytes read as U+FFFD, one byte each.
uint32_t NextCodepoint(std::string_view s, size_t& i) {
  unsigned char c = s[i];
  // The top bits of the first byte give the length; 0 marks a byte that cannot start a sequence.
  // The caller must pass i < s.size(), and i advances on every path, so loops over a string end.
  int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > s.size()) {
    ++i;
    return 0xFFFD;
  }
  // The mask keeps the payload bits of the first byte. Example: C3 A9 has n = 2, so C3 gives 3,
  // and 3 << 6 joined with 29 hex is E9.
  uint32_t cp = n == 1 ? c : c & (0x7F >> n);
  for (int k = 1; k < n; ++k) {
    unsigned char d = s[i + k];
    if ((d >> 6) != 2) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (d & 0x3F);
  }
  i += n;
  return cp;
}

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

size_t CountCodepoints(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size();) {
    NextCodepoint(s, i);
    ++n;
  }
  return n;
}

bool IsDigit(uint32_t c) { return c >= '0' && c <= '9'; }
bool IsAsciiLetter(uint32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

// Judges one character against the text accepted so far, which is why a minus passes only while
// cur is empty and a second point is refused. Control characters and U+FFFD, which stands for
// invalid bytes, are refused for every content type.
bool InputField::Accepts(uint32_t c, const std::string& cur) const {
  if (characterLimit > 0 && CountCodepoints(cur) >= size_t(characterLimit)) return false;
  if (c < 0x20 || c == 0x7F || c == 0xFFFD) return false;
  switch (contentType) {
    case ContentType::Standard:
    case ContentType::Autocorrected:
    case ContentType::Password: return true;
    case ContentType::IntegerNumber: return IsDigit(c) || (c == '-' && cur.empty());
    case ContentType::DecimalNumber:
      return IsDigit(c) || (c == '-' && cur.empty()) || (c == '.' && cur.find('.') == std::string::npos);
    case ContentType::Pin: return IsDigit(c);
    case ContentType::Alphanumeric: return IsDigit(c) || IsAsciiLetter(c);
    case ContentType::Name: return IsAsciiLetter(c) || c >= 0x80 || c == ' ' || c == '\'' || c == '-';
    case ContentType::EmailAddress:
      if (c == '@') return cur.find('@') == std::string::npos;
      return IsDigit(c) || IsAsciiLetter(c) || std::string_view("!#$%&'*+-/=?^_`{|}~.").find(char(c)) != std::string_view::npos;
  }
  return true;
}

void InputField::Assign(std::string t, bool notify) {
  std::string out;
  for (size_t i = 0; i < t.size();) {
    uint32_t cp = NextCodepoint(t, i);
    // Checked against out, not the old text, so the limit and the position rules apply to the new
    // string: as a DecimalNumber, "1.2.3" becomes "1.23".
    if (Accepts(cp, out)) AppendUtf8(out, cp);
  }
  bool changed = out != text;
  text = std::move(out);
  Refresh();
  if (changed && notify) onValueChanged.Invoke(text);
}

void InputField::Append(std::string_view utf8) {
  std::string next = text;
  for (size_t i = 0; i < utf8.size();) {
    uint32_t cp = NextCodepoint(utf8, i);
    if (Accepts(cp, next)) AppendUtf8(next, cp);
  }
  // If every character was refused there is no change and no event.
  if (next == text) return;
  text = std::move(next);
  Refresh();
  onValueChanged.Invoke(text);
}

void InputField::Backspace() {
  if (text.empty()) return;
  // Steps back over UTF-8 continuation bytes to the start of the last character, so C3 A9 is
  // removed as a whole and no broken sequence is left.
  size_t i = text.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(text[i]) >> 6) == 2) --i;
  text.erase(i);
  Refresh();
  onValueChanged.Invoke(text);
}

void InputField::Refresh() {
  if (Text* t = textComponent.get()) {
    // Masking happens on a copy, one star per code point rather than per byte; text itself keeps
    // the real input for listeners.
    std::string shown = text;
    if (contentType == ContentType::Password || contentType == ContentType::Pin)
      shown.assign(CountCodepoints(text), '*');
    // Typed text is never markup.
    t->text = t->richText ? EscapeRichText(shown) : shown;
  }
  if (Graphic* p = placeholder.get()) p->SetCrossAlpha(text.empty() ? 1.0f : 0.0f);
}

void InputField::ActivateInputField() {
  if (!isActiveAndEnabled() || !IsInteractable()) return;
  focused_ = true;
  UiService::Of(engine()).OpenKeyboard(*this);
}

void InputField::DeactivateInputField() {
  if (!focused_) return;
  // Cleared before the calls below, so if one of them leads back here the second call returns at
  // once and onEndEdit fires once.
  focused_ = false;
  if (auto* ui = engine().FindService<UiService>()) ui->CloseKeyboard(this);
  onEndEdit.Invoke(text);
}

void InputField::OnPointerClick(PointerEventData&) { ActivateInputField(); }

void InputField::OnDisable() {
  Selectable::OnDisable();
  // Disabling a focused field ends the edit, so onEndEdit fires here too.
  DeactivateInputField();
}

// ---------------------------------------------------------------- JoystickView

void JoystickView::LateUpdate() {
  zv::Joystick* stick = GetComponent<zv::Joystick>();
  if (!stick) stick = engine().FindObjectOfType<zv::Joystick>();
  if (!stick) return;
  bool show = stick->visible();
  auto place = [&](RectTransform* rt, Vec2 screen) {
    if (!rt) return;
    if (rt->gameObject().activeSelf() != show) rt->gameObject().SetActive(show);
    Transform* p = rt->transform().parent();
    auto* prt = p ? p->gameObject().GetComponent<RectTransform>() : nullptr;
    Vec2 local;
    if (!show || !prt || !prt->ScreenToLocal(screen, local)) return;
    // The local position moves one for one with anchoredPosition, so adding the remaining distance
    // puts the pivot on the point for any anchors: at 60 with a target of 75, an anchored 10
    // becomes 25.
    rt->SetAnchoredPosition(rt->anchoredPosition + (local - rt->layout().localPosition));
  };
  place(background.get(), stick->center());
  place(knob.get(), stick->knobPosition());
}

}  // namespace zv::ui
