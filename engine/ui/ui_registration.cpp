/*
 * Puts the UI component types into the global registry, with the events and methods that can be
 * bound by name, and lets a host drive the UI. TapObject finds its object through FindByPath, lays
 * the canvases out to learn where it is, then hands a touch to the Input service, where the
 * pointer code picks it up like one from a finger. TypeText passes its characters to the
 * UiService's keyboard. Both return false on failure and fill the error string if one was given.
 */
#include "engine/ui/ui_registration.h"

#include "engine/core/log.h"
#include "engine/input/input.h"
#include "engine/serial/component_registry.h"
#include "engine/ui/canvas.h"
#include "engine/ui/graphic.h"
#include "engine/ui/localized_text.h"
#include "engine/ui/selectable.h"
#include "engine/ui/ui_sample_receiver.h"
#include "engine/ui/ui_service.h"

namespace zv {

void RegisterUiComponents() {
  using namespace ui;
  // The quoted names are separate from the C++ identifiers: a method can be renamed in code while
  // its string stays, but a changed string changes the name it is registered under.
  auto& r = ComponentRegistry::Global();
  r.Register<RectTransform>("RectTransform");
  r.Register<Canvas>("Canvas");
  r.Register<CanvasScaler>("CanvasScaler");
  r.Register<CanvasGroup>("CanvasGroup").Bindable("SetAlpha", &CanvasGroup::SetAlpha);
  r.Register<Image>("Image").Bindable("SetFillAmount", &Image::SetFillAmount);
  r.Register<RawImage>("RawImage");
  r.Register<Text>("Text").Bindable("SetText", &Text::SetText);
  r.Register<MaskingImage>("MaskingImage");
  r.Register<UIGradient>("UIGradient");
  r.Register<Mask>("Mask");
  r.Register<RectMask2D>("RectMask2D");
  r.Register<AspectRatioFitter>("AspectRatioFitter").Bindable("SetAspectRatio", &AspectRatioFitter::SetAspectRatio);
  r.Register<Button>("Button")
      .Event("onClick", &Button::onClick)
      .Bindable("Press", &Button::Press)
      .Bindable("SetInteractable", &Button::SetInteractable);
  r.Register<Toggle>("Toggle")
      .Event("onValueChanged", &Toggle::onValueChanged)
      .Bindable("SetIsOn", &Toggle::SetIsOn)
      .Bindable("SetIsOnWithoutNotify", &Toggle::SetIsOnWithoutNotify)
      .Bindable("SetInteractable", &Toggle::SetInteractable);
  r.Register<ToggleGroup>("ToggleGroup");
  r.Register<Slider>("Slider")
      .Event("onValueChanged", &Slider::onValueChanged)
      .Bindable("SetValue", &Slider::SetValue)
      .Bindable("SetValueWithoutNotify", &Slider::SetValueWithoutNotify)
      .Bindable("SetInteractable", &Slider::SetInteractable);
  r.Register<ScrollRect>("ScrollRect")
      .Event("onValueChanged", &ScrollRect::onValueChanged)
      .Bindable("StopMovement", &ScrollRect::StopMovement)
      .Bindable("SetHorizontalNormalizedPosition", &ScrollRect::SetHorizontalNormalizedPosition)
      .Bindable("SetVerticalNormalizedPosition", &ScrollRect::SetVerticalNormalizedPosition);
  r.Register<InputField>("InputField")
      .Event("onValueChanged", &InputField::onValueChanged)
      .Event("onEndEdit", &InputField::onEndEdit)
      .Bindable("SetText", &InputField::SetText)
      .Bindable("ActivateInputField", &InputField::ActivateInputField)
      .Bindable("DeactivateInputField", &InputField::DeactivateInputField);
  r.Register<PointerEvents>("PointerEvents")
      .Event("onPointerDown", &PointerEvents::onPointerDown)
      .Event("onPointerUp", &PointerEvents::onPointerUp)
      .Event("onClick", &PointerEvents::onClick)
      .Event("onBeginDrag", &PointerEvents::onBeginDrag)
      .Event("onDrag", &PointerEvents::onDrag)
      .Event("onEndDrag", &PointerEvents::onEndDrag);
  r.Register<JoystickView>("JoystickView");
  r.Register<EventSystem>("EventSystem");
  r.Register<LocalizedText>("LocalizedText").Bindable("SetTerm", &LocalizedText::SetTerm);
  RegisterUiSampleReceiver();
}

namespace ui {

// "Canvas/TopBar/Close" splits into the root "Canvas" and the rest "TopBar/Close". Roots may share
// a name, so one that is inactive or lacks the rest does not end the search.
Object* FindByPath(Engine& engine, std::string_view path) {
  if (path.empty()) return nullptr;
  size_t slash = path.find('/');
  std::string_view rootName = path.substr(0, slash);
  std::string_view rest = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
  for (Object* root : engine.RootObjects(nullptr)) {
    if (root->name() != rootName || !root->activeInHierarchy()) continue;
    if (rest.empty()) return root;
    Transform* t = root->transform().Find(rest);
    if (t && t->gameObject().activeInHierarchy() && !t->gameObject().pendingDestroy()) return &t->gameObject();
  }
  return nullptr;
}

bool TapObject(Engine& engine, const std::string& path, std::string* error) {
  auto fail = [&](std::string m) {
    if (error) *error = std::move(m);
    return false;
  };
  Object* o = FindByPath(engine, path);
  if (!o) return fail("tap: no active object at \"" + path + "\"");
  auto* rt = o->GetComponent<RectTransform>();
  if (!rt) return fail("tap: \"" + path + "\" is not a UI object");
  UiService& ui = UiService::Of(engine);
  // The object may have been created or moved since the last frame, and placed() and the centre
  // rest on the latest layout pass.
  ui.Layout();
  if (!rt->placed()) return fail("tap: \"" + path + "\" is not on an active canvas");
  Vec2 c = rt->ScreenCenter();
  int w = engine.config().screenWidth, h = engine.config().screenHeight;
  // Written as a negated test so that a NaN centre is refused too. On a 400 pixel wide screen x =
  // 399.5 passes and 400 does not.
  if (!(c.x >= 0 && c.y >= 0 && c.x < w && c.y < h))
    return fail("tap: \"" + path + "\" is off screen at (" + std::to_string(c.x) + ", " + std::to_string(c.y) + ")");
  // The tap goes where a finger would: tell the script when something else would take it.
  auto hit = ui.Raycast(c);
  // A hit on a child, such as a button's label, counts as reaching the object. Both cases only
  // warn, and the tap is still sent.
  if (!hit)
    Log::Warning("tap: nothing at the centre of \"" + path + "\" takes pointers (clipped, or no raycast target)");
  else if (hit->object != o && !hit->object->transform().IsChildOf(&o->transform()))
    Log::Warning("tap: \"" + path + "\" is covered by \"" + hit->object->Path() + "\"");
  // A finger nobody else holds, so the tap does not end a held touch.
  int finger = 0;
  while (engine.Service<Input>().FindTouch(finger)) ++finger;
  // With fingers 0 and 1 held, the search above stops at 2.
  engine.Service<Input>().Tap(c, finger);
  return true;
}

// Type refuses before it changes the field, so after a false result none of the text has been
// entered.
bool TypeText(Engine& engine, std::string_view text, std::string* error) {
  if (UiService::Of(engine).Type(text)) return true;
  if (error) *error = "type: the on-screen keyboard is not raised";
  return false;
}

}  // namespace ui
}  // namespace zv
