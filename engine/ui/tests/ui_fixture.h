/*
 * Gives each test an engine of its own, with helpers to build canvases and boxes, step frames and
 * ask what lies under a point. SetUp reads screenW and screenH, so a derived fixture must set them
 * before it runs. The input and ui pointers belong to that engine and must not be used once
 * TearDown has reset it.
 */
#pragma once
// A small engine with helpers that build canvases and boxes in screen pixels.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/core/engine.h"
#include "engine/core/log.h"
#include "engine/input/input.h"
#include "engine/ui/canvas.h"
#include "engine/ui/graphic.h"
#include "engine/ui/selectable.h"
#include "engine/ui/ui_service.h"

namespace zv::ui::testing {

class UiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Log::SetStderr(false);
    EngineConfig cfg;
    cfg.screenWidth = screenW;
    cfg.screenHeight = screenH;
    engine = std::make_unique<Engine>(cfg);
    input = &engine->Service<Input>();
    ui = &UiService::Of(*engine);
  }
  void TearDown() override {
    engine.reset();
    Log::SetStderr(true);
  }
  void Frame() { engine->Frame(1.0 / 60); }

  Canvas* MakeCanvas(const std::string& name, int order = 0) {
    Object* o = engine->CreateObject(name);
    o->AddComponent<RectTransform>();
    auto* c = o->AddComponent<Canvas>();
    c->SetSortingOrder(order);
    return c;
  }
  // A rect with its lower-left corner at (x, y) in its parent's lower-left space.
  template <class G = Image>
  G* Box(const std::string& name, Object* parent, Rect r) {
    Object* o = engine->CreateObject(name, &parent->transform());
    auto* rt = o->AddComponent<RectTransform>();
    // With both anchors on one point the parent's size adds nothing, so sizeDelta is the box's
    // full width and height.
    rt->anchorMin = rt->anchorMax = {0, 0};
    rt->pivot = {0, 0};
    rt->anchoredPosition = {r.x, r.y};
    rt->sizeDelta = {r.width, r.height};
    return o->template AddComponent<G>();
  }
  Object* HitAt(Vec2 p) {
    auto h = ui->Raycast(p);
    return h ? h->object : nullptr;
  }
  // A miss gives an empty string, so a test can compare names without a null check.
  std::string HitName(Vec2 p) {
    Object* o = HitAt(p);
    return o ? o->name() : "";
  }

  int screenW = 400, screenH = 800;
  std::unique_ptr<Engine> engine;
  Input* input = nullptr;
  UiService* ui = nullptr;
};

}  // namespace zv::ui::testing
