/*
 * Drives buttons, scroll views, toggles, sliders, text fields and a joystick view with simulated
 * fingers, then checks the events they raise and the state they end in. The fixture supplies a
 * canvas and a log of click names, and each test builds its own controls on it. Input goes in
 * through `input`, and a Frame() follows before the result is read, so a gesture is a series of
 * input changes with a frame after each. New controls also get a frame before the first touch, so
 * that they are laid out when it lands. The last test loads its objects and a method binding from
 * JSON and taps by path.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/input/gestures.h"
#include "engine/input/joystick.h"
#include "engine/serial/component_registry.h"
#include "engine/serial/document.h"
#include "engine/ui/tests/ui_fixture.h"
#include "engine/ui/ui_registration.h"
#include "engine/ui/ui_sample_receiver.h"

namespace zv::ui {
namespace {

class UiControlsTest : public testing::UiTest {
 protected:
  void SetUp() override {
    // The base goes first because MakeCanvas works on the engine it sets up.
    UiTest::SetUp();
    canvas = MakeCanvas("Canvas");
  }
  // A null parent puts the button directly on the canvas. The listener copies `name`, since the
  // reference may be gone by the time a click arrives, and logs into the fixture, so `clicks`
  // holds names in click order.
  Button* MakeButton(const std::string& name, Rect r, Object* parent = nullptr) {
    Image* img = Box(name, parent ? parent : &canvas->gameObject(), r);
    auto* b = img->gameObject().AddComponent<Button>();
    b->onClick.AddListener([this, name] { clicks.push_back(name); });
    return b;
  }
  // Press, move through `path`, release at the last point; one frame each.
  void Stroke(std::vector<Vec2> path, int finger = 0) {
    // The path needs at least one point, as front() and back() are undefined on an empty vector.
    // One point gives a press frame and a release frame; three points give four frames.
    input->PressFinger(finger, path.front());
    Frame();
    for (size_t i = 1; i < path.size(); ++i) {
      input->MoveFinger(finger, path[i]);
      Frame();
    }
    // The last move already had its own frame at this point, so the release adds no further
    // movement.
    input->ReleaseFinger(finger, path.back());
    Frame();
  }
  Canvas* canvas = nullptr;
  std::vector<std::string> clicks;
};

TEST_F(UiControlsTest, ClickOnlyWhenPressAndReleaseLandOnTheSameControl) {
  MakeButton("A", {0, 0, 100, 100});
  MakeButton("B", {200, 0, 100, 100});
  Button* withIcon = MakeButton("C", {0, 200, 100, 100});
  // The icon covers (10, 210) to (50, 250) on screen. The last case presses it at (20, 220) and
  // releases at (80, 280), on the button but off the icon, so the press has to count for the
  // button.
  Box("Icon", &withIcon->gameObject(), {10, 10, 40, 40});
  Frame();
  struct Case {
    const char* what;
    std::vector<Vec2> path;
    std::vector<std::string> clicks;
  };
  const Case cases[] = {
      {"press and release on A", {{50, 50}}, {"A"}},
      {"press A, release on B", {{50, 50}, {250, 50}}, {}},
      {"press A, slide off and back", {{50, 50}, {150, 50}, {60, 60}}, {"A"}},
      {"press on nothing, release on A", {{150, 150}, {50, 50}}, {}},
      {"press the icon, release on its button", {{20, 220}, {80, 280}}, {"C"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one log, so a click left from an earlier case would fail the next one.
    clicks.clear();
    Stroke(c.path);
    EXPECT_EQ(clicks, c.clicks);
  }
}

TEST_F(UiControlsTest, CancelledTouchAndDisabledButtonDoNotClick) {
  Button* a = MakeButton("A", {0, 0, 100, 100});
  Frame();
  input->PressFinger(0, {50, 50});
  Frame();
  EXPECT_TRUE(a->isPressed());
  // A cancel ends the press without a release: the pressed state goes, and no click may follow.
  input->CancelFinger(0);
  Frame();
  EXPECT_FALSE(a->isPressed());
  a->SetInteractable(false);
  Stroke({{50, 50}});
  // A group that is not interactable disables what it holds.
  a->SetInteractable(true);
  // The button's own flag is on again by now, so the group alone has to stop this click and give
  // the disabled tint checked below.
  canvas->gameObject().AddComponent<CanvasGroup>()->interactable = false;
  Stroke({{50, 50}});
  // One check covers all three attempts, because the log is not cleared between them.
  EXPECT_TRUE(clicks.empty());
  EXPECT_EQ(a->graphic()->stateTint(), a->colors.disabledColor);
}

TEST_F(UiControlsTest, DragThresholdDecidesBetweenClickAndScroll) {
  // A scroll view with a button in its content.
  Image* view = Box("View", &canvas->gameObject(), {0, 0, 200, 200});
  view->gameObject().AddComponent<Mask>();
  // The content is 600 tall in a view of 200, so it can travel 400. At y = -400 its top edge is at
  // -400 + 600 = 200, level with the top of the view, which is normalized position 1; y = 0 is
  // position 0.
  auto* content = Box("Content", &view->gameObject(), {0, -400, 200, 600})->GetComponent<RectTransform>();
  auto* scroll = view->gameObject().AddComponent<ScrollRect>();
  scroll->content = Ref<RectTransform>(content);
  scroll->horizontal = false;
  // Without inertia the content stops with the finger, so exact positions can be compared after
  // the release.
  scroll->inertia = false;
  // With the content at -400, y = 450 puts the item at 50 to 150 on screen, under the press at
  // (100, 100).
  MakeButton("Item", {0, 450, 200, 100}, &content->gameObject());
  Frame();
  // The strokes below are chosen around this value, 9 px on one side and 11 on the other, so they
  // mean nothing if it changes.
  ASSERT_EQ(ui->dragThreshold, 10);

  Stroke({{100, 100}, {100, 109}});  // 9 px: still a click
  EXPECT_EQ(clicks, std::vector<std::string>{"Item"});
  EXPECT_FLOAT_EQ(content->anchoredPosition.y, -400);

  clicks.clear();
  Stroke({{100, 100}, {100, 105}, {100, 111}, {100, 160}});  // past 10 px: a drag, no click
  EXPECT_TRUE(clicks.empty());
  EXPECT_FALSE(scroll->dragging());
  // The drag starts where the threshold was crossed, then follows the finger.
  EXPECT_NEAR(content->anchoredPosition.y, -400 + 49, 1e-3);
  EXPECT_NEAR(scroll->verticalNormalizedPosition(), 1 - 49.0f / 400, 1e-4);

  // Clamped: content never leaves the view, and the horizontal axis is off.
  Stroke({{100, 100}, {120, 120}, {400, 790}});
  // The content had 351 left to travel and the finger goes up 670 more after (120, 120), so it
  // stops at 0. The 280 px sideways leave x alone.
  EXPECT_NEAR(content->anchoredPosition.y, 0, 1e-3);
  EXPECT_FLOAT_EQ(content->anchoredPosition.x, 0);
  EXPECT_NEAR(scroll->verticalNormalizedPosition(), 0, 1e-4);
  scroll->SetVerticalNormalizedPosition(1);
  EXPECT_NEAR(content->anchoredPosition.y, -400, 1e-3);

  // Without a drag handler above, moving far still clicks when released on the control.
  clicks.clear();
  // This button hangs on the canvas, to the right of the scroll view, so its 260 px stroke passes
  // no ScrollRect.
  Button* plain = MakeButton("Plain", {250, 0, 100, 300});
  Frame();
  Stroke({{300, 20}, {300, 200}, {300, 280}});
  EXPECT_EQ(clicks, std::vector<std::string>{"Plain"});
  (void)plain;
}

TEST_F(UiControlsTest, PressedTintAndGesturesSeeTheUI) {
  auto& gestures = engine->Service<Gestures>();
  Button* a = MakeButton("A", {0, 0, 100, 100});
  Frame();
  input->PressFinger(0, {50, 50});
  // The second finger lands on empty canvas, to show that startedOverGui is kept for each finger
  // and not for the whole screen.
  input->PressFinger(1, {300, 300});
  Frame();
  EXPECT_EQ(a->graphic()->stateTint(), a->colors.pressedColor);
  ASSERT_NE(gestures.FindFinger(0), nullptr);
  EXPECT_TRUE(gestures.FindFinger(0)->startedOverGui);
  EXPECT_FALSE(gestures.FindFinger(1)->startedOverGui);
  input->ReleaseFinger(0, {50, 50});
  input->ReleaseFinger(1, {300, 300});
  Frame();
  EXPECT_EQ(a->graphic()->stateTint(), a->colors.normalColor);
  EXPECT_EQ(clicks, std::vector<std::string>{"A"});
  // Listeners added in code go with RemoveAllListeners; the control keeps working.
  a->onClick.RemoveAllListeners();
  Stroke({{50, 50}});
  EXPECT_EQ(clicks, std::vector<std::string>{"A"});
}

TEST_F(UiControlsTest, JoystickViewFollowsTheStick) {
  auto* stick = engine->CreateObject("Stick")->AddComponent<zv::Joystick>();
  stick->area = {0, 0, 200, 400};
  stick->radius = 50;
  Object* view = engine->CreateObject("StickView", &canvas->transform());
  // Anchors at opposite corners and a zero sizeDelta make the view cover the whole canvas.
  view->AddComponent<RectTransform>()->anchorMax = {1, 1};
  view->GetComponent<RectTransform>()->anchorMin = {0, 0};
  view->GetComponent<RectTransform>()->sizeDelta = {0, 0};
  auto* jv = view->AddComponent<JoystickView>();
  auto* bg = Box("Background", view, {0, 0, 100, 100})->GetComponent<RectTransform>();
  bg->pivot = {0.5f, 0.5f};
  // The view is handed its background but not the stick; nothing in this test links the two by
  // hand.
  jv->background = Ref<RectTransform>(bg);
  Frame();
  Frame();
  EXPECT_FALSE(bg->gameObject().activeSelf());  // hidden while idle
  input->PressFinger(0, {120, 150});
  Frame();
  Frame();
  ASSERT_TRUE(bg->gameObject().activeSelf());
  // The comparison is with the centre the stick reports and not with the press point, so it holds
  // wherever the stick puts its centre.
  Vec2 c = bg->ScreenCenter();
  EXPECT_NEAR(c.x, stick->center().x, 0.5f);
  EXPECT_NEAR(c.y, stick->center().y, 0.5f);
}

TEST_F(UiControlsTest, StartedOverAnotherControl) {
  Button* a = MakeButton("A", {0, 0, 100, 100});
  Button* b = MakeButton("B", {200, 0, 100, 100});
  Box("Icon", &a->gameObject(), {10, 10, 20, 20});
  Frame();
  input->PressFinger(3, {15, 15});
  Frame();
  EXPECT_FALSE(ui->StartedOverOtherControl(3, a->gameObject()));  // its own child
  EXPECT_TRUE(ui->StartedOverOtherControl(3, b->gameObject()));
  EXPECT_TRUE(ui->IsPointerOverUI(3));
  // The lift is over B, yet B still counts the finger as foreign: what matters is where the touch
  // began.
  input->ReleaseFinger(3, {250, 50});
  Frame();
  EXPECT_TRUE(ui->StartedOverOtherControl(3, b->gameObject()));  // still known on the lift frame
  Frame();
  EXPECT_FALSE(ui->StartedOverOtherControl(3, b->gameObject()));
  // Finger 7 was never pressed, and an unknown finger started over nothing.
  EXPECT_FALSE(ui->StartedOverOtherControl(7, b->gameObject()));
}

TEST_F(UiControlsTest, TogglesInAGroupAndWithoutNotify) {
  auto* group = canvas->gameObject().AddComponent<ToggleGroup>();
  std::vector<Toggle*> t;
  std::vector<std::string> events;
  for (int i = 0; i < 3; ++i) {
    Image* img = Box("T" + std::to_string(i), &canvas->gameObject(), {float(i) * 100, 0, 90, 90});
    Image* mark = Box("Mark", &img->gameObject(), {10, 10, 20, 20});
    auto* tog = img->gameObject().AddComponent<Toggle>();
    // Set before the listener is added, so the initial state leaves no event in the log.
    tog->isOn = i == 0;
    tog->checkmark = Ref<Graphic>(mark);
    tog->SetGroup(group);
    tog->onValueChanged.AddListener([&events, i](bool on) { events.push_back(std::to_string(i) + (on ? "+" : "-")); });
    t.push_back(tog);
  }
  Frame();
  Stroke({{150, 50}});
  // The toggle that loses its place reports first, then the new one.
  EXPECT_EQ(events, (std::vector<std::string>{"0-", "1+"}));
  EXPECT_TRUE(t[1]->isOn);
  EXPECT_FALSE(t[0]->isOn);
  EXPECT_FLOAT_EQ(t[0]->checkmark->crossAlpha(), 0);
  EXPECT_FLOAT_EQ(t[1]->checkmark->crossAlpha(), 1);
  events.clear();
  // The last toggle on stays on unless the group allows none.
  Stroke({{150, 50}});
  EXPECT_TRUE(t[1]->isOn);
  group->allowSwitchOff = true;
  t[1]->SetIsOnWithoutNotify(false);
  EXPECT_FALSE(group->AnyTogglesOn());
  // The tap on the toggle that had to stay on still reported "1+", while SetIsOnWithoutNotify
  // added nothing.
  EXPECT_EQ(events, std::vector<std::string>{"1+"});
}

TEST_F(UiControlsTest, SliderValuesFromPointerAndCode) {
  Image* bg = Box("Slider", &canvas->gameObject(), {0, 0, 200, 40});
  // The fill starts with no size of its own; the slider shows its value by moving the fill's right
  // anchor, from 0 to 1.
  Image* fill = Box("Fill", &bg->gameObject(), {0, 0, 0, 0});
  auto* fillRt = fill->GetComponent<RectTransform>();
  auto* s = bg->gameObject().AddComponent<Slider>();
  s->fillRect = Ref<RectTransform>(fillRt);
  s->minValue = 0;
  s->maxValue = 10;
  s->wholeNumbers = true;
  std::vector<float> values;
  s->onValueChanged.AddListener([&](float v) { values.push_back(v); });
  Frame();
  // On a width of 200 for 0 to 10, x = 50 gives 2.5 and x = 150 gives 7.5, which rounds to 8. x =
  // 400 is past the end and gives the maximum, and the release there adds no fourth event.
  Stroke({{50, 20}, {150, 20}, {400, 20}});
  EXPECT_EQ(values, (std::vector<float>{3, 8, 10}));  // 2.5 rounds away from zero
  EXPECT_FLOAT_EQ(fillRt->anchorMax.x, 1);
  values.clear();
  // 4.4 is rounded to 4 here as well, and 4 / 10 puts the fill's anchor at 0.4.
  s->SetValueWithoutNotify(4.4f);
  EXPECT_FLOAT_EQ(s->value, 4);
  EXPECT_FLOAT_EQ(fillRt->anchorMax.x, 0.4f);
  // A value below the minimum is clamped before it is reported, so the listener gets 0 and not -5.
  s->SetValue(-5);
  EXPECT_EQ(values, std::vector<float>{0});
  s->SetInteractable(false);
  Stroke({{150, 20}});
  EXPECT_EQ(values, std::vector<float>{0});
}

TEST_F(UiControlsTest, InputFieldContentTypesLimitAndKeyboard) {
  Image* img = Box("Field", &canvas->gameObject(), {0, 0, 300, 60});
  Text* label = Box<Text>("Text", &img->gameObject(), {0, 0, 300, 60});
  auto* f = img->gameObject().AddComponent<InputField>();
  f->textComponent = Ref<Text>(label);
  f->contentType = ContentType::Alphanumeric;
  f->characterLimit = 5;
  std::vector<std::string> changed, ended;
  f->onValueChanged.AddListener([&](std::string s) { changed.push_back(s); });
  f->onEndEdit.AddListener([&](std::string s) { ended.push_back(s); });
  Frame();
  std::string err;
  // With no field focused there is nowhere to type, so the call fails and the message names the
  // keyboard.
  EXPECT_FALSE(TypeText(*engine, "x", &err));
  EXPECT_NE(err.find("keyboard"), std::string::npos);

  Stroke({{100, 30}});
  EXPECT_TRUE(f->isFocused());
  EXPECT_TRUE(ui->keyboard().visible);
  EXPECT_TRUE(TypeText(*engine, "ab c-1<2345"));  // space, '-' and '<' refused; limit 5
  EXPECT_EQ(f->text, "abc12");
  // Two backspaces turn "abc12" into "abc", the 9 is appended, and the newline ends the edit:
  // onEndEdit fires, the keyboard hides and focus is lost.
  EXPECT_TRUE(TypeText(*engine, "\b\b9\n"));
  EXPECT_EQ(f->text, "abc9");
  EXPECT_EQ(ended, std::vector<std::string>{"abc9"});
  EXPECT_FALSE(ui->keyboard().visible);
  EXPECT_FALSE(f->isFocused());
  EXPECT_EQ(changed.back(), "abc9");

  f->contentType = ContentType::Standard;
  // Zero means no limit: the nine characters set next are kept whole.
  f->characterLimit = 0;
  f->SetText("<b>hi</b>");
  EXPECT_EQ(label->text, "&lt;b&gt;hi&lt;/b&gt;");  // typed text is never markup
  f->contentType = ContentType::Password;
  f->SetTextWithoutNotify("héllo");
  // Five stars for five characters, although "é" takes two bytes in UTF-8: the mask counts
  // characters, not bytes.
  EXPECT_EQ(label->text, "*****");
}

TEST_F(UiControlsTest, TapObjectByPathRunsTheBoundMethod) {
  // The document names its components by type, so the types must be registered before it is
  // loaded.
  RegisterUiComponents();
  const char* doc = R"({"format": "zv-document/1", "objects": [
    {"id": 1, "name": "Menu", "components": [
      {"id": 2, "type": "RectTransform"}, {"id": 3, "type": "Canvas"},
      {"id": 4, "type": "UiSampleReceiver"}]},
    {"id": 10, "name": "Bar", "parent": 1, "components": [
      {"id": 11, "type": "RectTransform", "fields": {"anchorMin": [0, 1], "anchorMax": [1, 1], "pivot": [0.5, 1],
                                                    "sizeDelta": [0, 100]}}, {"id": 12, "type": "Image"}]},
    {"id": 20, "name": "Hello", "parent": 10, "components": [
      {"id": 21, "type": "RectTransform", "fields": {"anchoredPosition": [-100, 0], "sizeDelta": [80, 80]}},
      {"id": 22, "type": "Image"}, {"id": 23, "type": "Button"}]}],
    "bindings": [{"source": {"$ref": 23}, "event": "onClick", "target": {"$ref": 4}, "method": "SayHello"}]})";
  std::string err;
  DocumentResult loaded = LoadDocumentText(*engine, doc, "menu.json");
  ASSERT_TRUE(loaded) << loaded.error;
  Frame();
  auto* receiver = engine->FindObjectOfType<UiSampleReceiver>();
  ASSERT_NE(receiver, nullptr);
  ASSERT_TRUE(TapObject(*engine, "Menu/Bar/Hello", &err)) << err;
  // Two frames, as many as a one-point Stroke runs for its press and its release.
  Frame();
  Frame();
  EXPECT_EQ(receiver->clicks, 1);

  EXPECT_FALSE(TapObject(*engine, "Menu/Bar/Nope", &err));
  EXPECT_NE(err.find("Menu/Bar/Nope"), std::string::npos);
  EXPECT_FALSE(TapObject(*engine, "", &err));
  // Hello stays active itself, but an inactive parent is enough to make it impossible to tap.
  engine->Find("Bar")->SetActive(false);
  EXPECT_FALSE(TapObject(*engine, "Menu/Bar/Hello", &err));
}

}  // namespace
}  // namespace zv::ui
