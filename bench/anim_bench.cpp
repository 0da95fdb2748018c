// 20 skeletons of 50 bones, four tracks each (a cross-fade always running on track 0), posed and
// drawn at 1080x1920. Targets: posing below 1 ms a frame, drawing below 4 ms.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/anim/skeleton_animation.h"
#include "engine/anim/skeleton_json.h"
#include "engine/core/engine.h"
#include "engine/core/log.h"
#include "engine/render/camera.h"
#include "engine/render/render_system.h"

using namespace zv;
using namespace zv::anim;

namespace {

constexpr int kSkeletons = 20;
constexpr int kBones = 50;
constexpr float kFrame = 1.0f / 60;

// Seven chains of seven bones under the root; one 48x48 region per bone.
std::string RigJson() {
  std::string s = R"({"format": "zv-skeleton/1", "name": "bench",
    "atlas": {"pages": [{"file": "bench.png", "size": [256, 256], "regions": {)";
  // Sixteen 64x64 regions tile the 256x256 page in four columns: i = 5 gives column 1, row 1, so
  // r5 is [64, 64, 64, 64].
  for (int i = 0; i < 16; ++i) {
    if (i) s += ",";
    s += "\"r" + std::to_string(i) + "\": [" + std::to_string(i % 4 * 64) + ", " + std::to_string(i / 4 * 64) + ", 64, 64]";
  }
  s += R"(}}]}, "bones": [{"name": "b0"})";
  for (int i = 1; i < kBones; ++i) {
    // A chain starts at bones 1, 8, 15 and so on up to 43. These hang from b0 at x from -60 to 60,
    // for example (7 / 7 - 3) * 20 = -40 for bone 8; the others sit 24 above their parent.
    int chainStart = (i - 1) % 7 == 0;
    std::string parent = chainStart ? "b0" : "b" + std::to_string(i - 1);
    float x = chainStart ? float((i - 1) / 7 - 3) * 20 : 0, y = chainStart ? 10 : 24;
    s += ", {\"name\": \"b" + std::to_string(i) + "\", \"parent\": \"" + parent + "\", \"x\": " + std::to_string(x) +
         ", \"y\": " + std::to_string(y) + "}";
  }
  s += "], \"slots\": [";
  for (int i = 0; i < kBones; ++i) {
    if (i) s += ",";
    s += "{\"name\": \"s" + std::to_string(i) + "\", \"bone\": \"b" + std::to_string(i) + "\", \"attachment\": \"a\"}";
  }
  s += "], \"skins\": {\"default\": {";
  for (int i = 0; i < kBones; ++i) {
    if (i) s += ",";
    // The 50 slots share 16 regions, so the index wraps: slot 17 uses r1.
    s += "\"s" + std::to_string(i) + "\": {\"a\": {\"region\": \"r" + std::to_string(i % 16) + "\", \"width\": 48, \"height\": 48}}";
  }
  s += "}}, \"animations\": {";
  const char* names[] = {"body", "body2", "face", "layer", "eyes"};
  for (int a = 0; a < 5; ++a) {
    if (a) s += ",";
    s += "\"" + std::string(names[a]) + "\": {\"bones\": {";
    // Starts at 1, so the root b0 has no keys in any of the five animations.
    for (int i = 1; i < kBones; ++i) {
      if (i > 1) s += ",";
      // Amplitudes run from 5 to 24 degrees and differ by bone and animation: bone 3 in body2 gets
      // 5 + (21 + 3) % 20 = 9.
      float amp = float(5 + (i * 7 + a * 3) % 20);
      // The keys at 0, 0.5 and 1 leave the value out, so the loop starts and ends on the same
      // pose.
      s += "\"b" + std::to_string(i) + "\": {\"rotate\": [{\"time\": 0}, {\"time\": 0.25, \"value\": " + std::to_string(amp) +
           "}, {\"time\": 0.5}, {\"time\": 0.75, \"value\": " + std::to_string(-amp) + "}, {\"time\": 1}]";
      if (i % 2 == 0)
        s += ", \"translate\": [{\"time\": 0}, {\"time\": 0.5, \"x\": 2, \"y\": 1}, {\"time\": 1}]";
      s += "}";
    }
    s += "}}";
  }
  s += "}}";
  return s;
}

struct Scene {
  Engine engine;
  RenderService* rs = nullptr;
  AnimService* anim = nullptr;
  std::vector<SkeletonAnimation*> rigs;
  int frame = 0;

  Scene() : engine(Config()) {
    Log::SetMinLevel(LogLevel::Warning);
    auto r = ReadSkeletonJson(RigJson());
    if (!r) throw std::runtime_error(r.error);
    std::vector<Color32> px(256 * 256);
    // The first four columns of each 64-pixel tile get alpha 0, so every region has a transparent
    // edge as well as opaque texels.
    for (int y = 0; y < 256; ++y)
      for (int x = 0; x < 256; ++x)
        px[size_t(y * 256 + x)] = {uint8_t(x), uint8_t(y), uint8_t(128 + (x ^ y) % 64), uint8_t((x % 64 < 4) ? 0 : 255)};
    SetPageTexture(*r.data, 0, Texture::FromPixels(256, 256, std::move(px)));
    SkeletonDataPtr data = r.data;

    Object* camObj = engine.CreateObject("Camera");
    // Centred on half of 1080x1920, so world coordinates match pixels counted from the lower left
    // corner.
    camObj->transform().SetPosition({540, 960, -10});
    auto* cam = camObj->AddComponent<Camera>();
    cam->orthographicSize = 960;  // one unit per pixel
    rs = &engine.Service<RenderService>();
    anim = &engine.Service<AnimService>();
    for (int i = 0; i < kSkeletons; ++i) {
      Object* o = engine.CreateObject("Rig" + std::to_string(i));
      // Four columns by five rows: rig 5 lands in column 1, row 1, at (405, 560).
      o->transform().SetPosition({float(135 + (i % 4) * 270), float(200 + (i / 4) * 360), 0});
      auto* c = o->AddComponent<SkeletonAnimation>();
      c->skeletonData = data;
      // Swap reads the current entry of track 0 without a null check, so that track must hold an
      // animation from the start.
      c->animationName = "body";
      c->Initialize(true);
      c->state()->SetAnimation(1, "face", true);
      c->state()->SetAnimation(2, "layer", true)->alpha = 0.5f;
      c->state()->SetAnimation(3, "eyes", true);
      // Start the rigs at different times so the cross-fades overlap.
      c->state()->Update(float(i) * 0.13f);
      rigs.push_back(c);
    }
  }
  // Static because the constructor calls it to initialise the engine, before the scene itself
  // exists.
  static EngineConfig Config() {
    EngineConfig cfg;
    cfg.screenWidth = 1080;
    cfg.screenHeight = 1920;
    return cfg;
  }
  // Every 30 frames track 0 swaps animations with a 0.3 s fade, so half the time it mixes.
  void Swap() {
    // The counter rises once per call and belongs to the shared scene, so it carries on from one
    // benchmark to the next. At 1/60 s a frame, a 0.3 s fade covers 18 of the 30 frames between
    // swaps.
    if (++frame % 30 != 0) return;
    for (auto* c : rigs) {
      const char* next = c->state()->GetCurrent(0)->animation().name() == "body" ? "body2" : "body";
      c->state()->SetAnimation(0, next, true)->mixDuration = 0.3f;
    }
  }
};

// Built on the first call and then shared by all benchmarks here. They call it before their timing
// loop, so the setup isn't measured, but any state one of them changes is seen by those that run
// later.
Scene& TheScene() {
  static Scene s;
  return s;
}

void BM_Pose(benchmark::State& st) {
  Scene& s = TheScene();
  for (auto _ : st) {
    s.Swap();
    s.anim->StepAll(kFrame);
  }
  st.SetLabel("20 skeletons x 50 bones x 4 tracks");
}
BENCHMARK(BM_Pose)->Unit(benchmark::kMicrosecond);

void BM_BuildMeshes(benchmark::State& st) {
  // Neither swaps nor steps, so each iteration builds from the pose the scene was left in.
  Scene& s = TheScene();
  for (auto _ : st) s.anim->BuildAllMeshes();
}
BENCHMARK(BM_BuildMeshes)->Unit(benchmark::kMicrosecond);

// Mesh build plus the render service's frame at 1080x1920 (clear included).
void BM_Draw(benchmark::State& st) {
  Scene& s = TheScene();
  for (auto _ : st) {
    s.anim->BuildAllMeshes();
    s.rs->RenderFrame();
  }
  st.SetLabel("1080x1920, 1000 attachments");
}
BENCHMARK(BM_Draw)->Unit(benchmark::kMillisecond);

// The same with nearest sampling: what the bilinear texel fetch costs.
void BM_DrawNearest(benchmark::State& st) {
  Scene& s = TheScene();
  // All rigs hold the same skeleton data, so changing the filter through the first one changes it
  // for all twenty.
  auto& tex = *s.rigs[0]->skeletonData->pages[0].texture;
  tex.SetFilterMode(FilterMode::Point);
  for (auto _ : st) {
    s.anim->BuildAllMeshes();
    s.rs->RenderFrame();
  }
  // The scene outlives this benchmark; without this, later ones would draw with nearest sampling.
  tex.SetFilterMode(FilterMode::Bilinear);
}
BENCHMARK(BM_DrawNearest)->Unit(benchmark::kMillisecond);

void BM_WholeFrame(benchmark::State& st) {
  Scene& s = TheScene();
  for (auto _ : st) {
    s.Swap();
    s.engine.Frame(kFrame);
  }
}
BENCHMARK(BM_WholeFrame)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
