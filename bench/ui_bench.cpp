// UI costs: a pointer raycast through 2,000 elements (target below 0.1 ms) and a full shell
// screen, bars, 30 buttons and their labels, laid out and drawn at 1080x1920 (below 4 ms).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>

#include "engine/core/engine.h"
#include "engine/core/log.h"
#include "engine/render/raster_target.h"
#include "engine/render/sprite.h"
#include "engine/ui/canvas.h"
#include "engine/ui/graphic.h"
#include "engine/ui/selectable.h"
#include "engine/ui/ui_service.h"

namespace zv {
namespace {

using namespace zv::ui;

// The screen size fixes the coordinates used below: the grids, the ray points and the raster
// target all assume 1080x1920.
std::unique_ptr<Engine> MakeEngine() {
  Log::SetStderr(false);
  EngineConfig cfg;
  cfg.screenWidth = 1080;
  cfg.screenHeight = 1920;
  return std::make_unique<Engine>(cfg);
}

// With equal anchors, size is the element's own size. With anchors spread apart it is added to the
// stretched span, so a zero size fills the parent. Callers that position by a corner pass their
// own pivot in place of the centre.
RectTransform* Place(Object* o, Vec2 anchorMin, Vec2 anchorMax, Vec2 pos, Vec2 size, Vec2 pivot = {0.5f, 0.5f}) {
  auto* rt = o->AddComponent<RectTransform>();
  rt->anchorMin = anchorMin;
  rt->anchorMax = anchorMax;
  rt->anchoredPosition = pos;
  rt->sizeDelta = size;
  rt->pivot = pivot;
  return rt;
}

Canvas* MakeCanvas(Engine& e) {
  Object* o = e.CreateObject("Canvas");
  o->AddComponent<RectTransform>();
  auto* c = o->AddComponent<Canvas>();
  o->AddComponent<CanvasScaler>();
  return c;
}

// 2,000 raycast targets: 50 panels of 40 cells, some under groups that do not block.
void BM_Raycast2000(benchmark::State& state) {
  auto e = MakeEngine();
  Canvas* c = MakeCanvas(*e);
  for (int p = 0; p < 50; ++p) {
    Object* panel = e->CreateObject("Panel" + std::to_string(p), &c->transform());
    // Five columns of 216 and ten rows of 192 tile the 1080x1920 screen exactly.
    Place(panel, {0, 0}, {0, 0}, {float(p % 5) * 216, float(p / 5) * 192}, {216, 192}, {0, 0});
    // Panels 0, 7, 14 and so on to 49 get the group: eight panels, or 320 cells that a ray passes
    // through.
    if (p % 7 == 0) panel->AddComponent<CanvasGroup>()->blocksRaycasts = false;
    for (int i = 0; i < 40; ++i) {
      Object* cell = e->CreateObject("Cell", &panel->transform());
      // Eight columns of 27 fill the panel's width. Cells are one unit smaller than their pitch,
      // so a few random points fall into the gaps.
      Place(cell, {0, 0}, {0, 0}, {float(i % 8) * 27, float(i / 8) * 38}, {26, 37}, {0, 0});
      cell->AddComponent<Image>();
    }
  }
  UiService& ui = UiService::Of(*e);
  // Nothing moves after this one layout, so the loop times raycasts alone.
  ui.Layout();
  // The panels carry no graphic and are not expected in the count: 50 * 40 = 2,000 cells. A
  // different number would make the timing meaningless.
  if (ui.elementCount() != 2000) state.SkipWithError("expected 2,000 elements");
  std::mt19937 rng(3);
  // The points are drawn up front to keep the generator out of the timing. The count is a power of
  // two, so i & 1023 wraps the index without a division.
  std::vector<Vec2> points(1024);
  for (auto& p : points) p = {float(rng() % 1080), float(rng() % 1920)};
  size_t i = 0, hits = 0;
  for (auto _ : state) {
    auto h = ui.Raycast(points[i++ & 1023]);
    hits += h.has_value();
    benchmark::DoNotOptimize(h);
  }
  // Shows how the timing splits between hits and misses; the fraction depends on the gaps and the
  // non-blocking panels.
  state.counters["hit_fraction"] = double(hits) / double(state.iterations());
}
BENCHMARK(BM_Raycast2000)->Unit(benchmark::kMicrosecond);

// The worst case: a miss scans every element.
void BM_Raycast2000Miss(benchmark::State& state) {
  auto e = MakeEngine();
  Canvas* c = MakeCanvas(*e);
  for (int i = 0; i < 2000; ++i) {
    Object* o = e->CreateObject("Cell", &c->transform());
    // Forty columns and fifty rows end at x = 1079 and y = 1499, so the ray at (1079.5, 1919.5)
    // lies beyond every cell.
    Place(o, {0, 0}, {0, 0}, {float(i % 40) * 27, float(i / 40) * 30}, {26, 29}, {0, 0});
    o->AddComponent<Image>();
  }
  UiService& ui = UiService::Of(*e);
  ui.Layout();
  for (auto _ : state) benchmark::DoNotOptimize(ui.Raycast({1079.5f, 1919.5f}));
}
BENCHMARK(BM_Raycast2000Miss)->Unit(benchmark::kMicrosecond);

// Nothing changes between calls, so this is the cost of laying out an unchanged, flat tree of
// 2,000 elements.
void BM_Layout2000(benchmark::State& state) {
  auto e = MakeEngine();
  Canvas* c = MakeCanvas(*e);
  for (int i = 0; i < 2000; ++i) {
    Object* o = e->CreateObject("Cell", &c->transform());
    Place(o, {0, 0}, {0, 0}, {float(i % 40) * 27, float(i / 40) * 30}, {26, 29}, {0, 0});
    o->AddComponent<Image>();
  }
  UiService& ui = UiService::Of(*e);
  for (auto _ : state) ui.Layout();
}
BENCHMARK(BM_Layout2000)->Unit(benchmark::kMicrosecond);

// A rounded rectangle with soft edges.
SpritePtr RoundedSprite(int w, int h, Color32 c) {
  std::vector<Color32> px(size_t(w) * h);
  float r = std::min(w, h) / 4.0f;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // dx and dy measure how far the pixel centre lies outside the inner rectangle, which is the
      // sprite shrunk by r on each side. They are zero inside it, so the distance below rounds
      // only the corners.
      float dx = std::max(0.0f, std::fabs(x + 0.5f - w / 2.0f) - (w / 2.0f - r));
      float dy = std::max(0.0f, std::fabs(y + 0.5f - h / 2.0f) - (h / 2.0f - r));
      // For 128x128, r is 32. The middle of the left edge has dx = 31.5 and gets alpha 0.5, the
      // next pixel in is already opaque, and the corner pixel, about 44.5 away, is transparent.
      float a = std::clamp(r - std::sqrt(dx * dx + dy * dy), 0.0f, 1.0f);
      px[size_t(y) * w + x] = {uint8_t(c.r ^ (x & 8)), c.g, c.b, uint8_t(a * 255)};
    }
  return Sprite::FromTexture(Texture::FromPixels(w, h, std::move(px), TextureFormat::RGBA32, nullptr, true));
}

// A page-select screen: a full-screen background, a top bar with a title and three icon
// buttons, a bottom bar with a label, and a 5 x 6 grid of 30 buttons with labels. With
// nativeArt the sprites are authored at the reference resolution (drawn 1:1, as shipped art
// is); without, small sprites are stretched (every pixel sampled bilinearly).
void BM_ShellScreen(benchmark::State& state) {
  const bool nativeArt = state.range(0) != 0;
  auto e = MakeEngine();
  Canvas* c = MakeCanvas(*e);
  // The native sizes here and in the next two lines equal the rectangles the sprites are placed
  // in, 1080x1920, 190x220 and 120x120, so changing a layout size means changing the art size too.
  SpritePtr bgSprite = nativeArt ? RoundedSprite(1080, 1920, {70, 110, 190, 255}) : RoundedSprite(256, 256, {70, 110, 190, 255});
  SpritePtr button = nativeArt ? RoundedSprite(190, 220, {250, 200, 60, 255}) : RoundedSprite(128, 128, {250, 200, 60, 255});
  SpritePtr icon = nativeArt ? RoundedSprite(120, 120, {255, 255, 255, 255}) : RoundedSprite(64, 64, {255, 255, 255, 255});
  Object* bg = e->CreateObject("Background", &c->transform());
  Place(bg, {0, 0}, {1, 1}, {}, {});
  bg->AddComponent<Image>()->sprite = bgSprite;
  // The label stretches over its whole parent and centres its text, so it needs no position of its
  // own.
  auto label = [&](Object* parent, const std::string& text, int size) {
    Object* t = e->CreateObject("Label", &parent->transform());
    Place(t, {0, 0}, {1, 1}, {}, {});
    auto* tx = t->AddComponent<Text>();
    tx->text = text;
    tx->fontSize = size;
    tx->alignment = TextAnchor::MiddleCenter;
    tx->color = {0.1f, 0.1f, 0.2f, 1};
  };
  Object* top = e->CreateObject("TopBar", &c->transform());
  // Anchored along the top edge with the pivot at its top, so the bar spans the full width and
  // hangs 180 down. The bottom bar mirrors this with 200 upwards.
  Place(top, {0, 1}, {1, 1}, {}, {0, 180}, {0.5f, 1});
  top->AddComponent<Image>()->color = {0.15f, 0.2f, 0.35f, 1};
  label(top, "Choose a page", 64);
  for (int i = 0; i < 3; ++i) {
    Object* b = e->CreateObject("Icon", &top->transform());
    // The first icon sits 100 from the left edge. The other two are anchored to the right edge at
    // -100 and -240, which leaves a gap of 20 between their 120-wide boxes.
    Place(b, {i == 0 ? 0.0f : 1.0f, 0.5f}, {i == 0 ? 0.0f : 1.0f, 0.5f}, {i == 0 ? 100.0f : -100.0f - (i - 1) * 140, 0},
          {120, 120});
    b->AddComponent<Image>()->sprite = icon;
    b->AddComponent<Button>();
  }
  Object* bottom = e->CreateObject("BottomBar", &c->transform());
  Place(bottom, {0, 0}, {1, 0}, {}, {0, 200}, {0.5f, 0});
  bottom->AddComponent<Image>()->color = {0.15f, 0.2f, 0.35f, 1};
  label(bottom, "Page 1 of 4", 48);
  for (int i = 0; i < 30; ++i) {
    Object* b = e->CreateObject("Page" + std::to_string(i), &c->transform());
    // Measured from the top left corner, with y negative downwards. The pitch of 210 by 250 leaves
    // gaps of 20 and 30 around the 190x220 buttons, and button 7 lands at (540, -550).
    Place(b, {0, 1}, {0, 1}, {120 + float(i % 5) * 210, -300 - float(i / 5) * 250}, {190, 220}, {0, 1});
    b->AddComponent<Image>()->sprite = button;
    b->AddComponent<Button>();
    label(b, "Page " + std::to_string(i + 1), 36);
  }
  UiService& ui = UiService::Of(*e);
  RasterTarget screen(1080, 1920);
  for (auto _ : state) {
    // Layout and drawing are timed together because the target in the file header is for the whole
    // screen.
    ui.Layout();
    ui.DrawOverlays(screen);
    benchmark::DoNotOptimize(screen.data());
  }
  state.counters["elements"] = double(ui.elementCount());
}
BENCHMARK(BM_ShellScreen)->ArgName("nativeArt")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zv

BENCHMARK_MAIN();
