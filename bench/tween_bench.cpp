// 5,000 tweens running: one frame of tween stepping should stay below 1 ms.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "engine/core/engine.h"
#include "engine/core/log.h"
#include "engine/tween/transform_tweens.h"
#include "engine/tween/tween_manager.h"

using namespace zv;

namespace {

constexpr int kTweens = 5000;

struct World {
  std::unique_ptr<Engine> engine;
  std::vector<float> values;

  World() : values(kTweens, 0.0f) {
    Log::SetStderr(false);
    engine = std::make_unique<Engine>();
  }
};

// A mix of what screens animate: moves, scales, turns and plain floats, all looping forever.
void MakeMixed(World& w) {
  auto& tm = w.engine->Service<TweenManager>();
  for (int i = 0; i < kTweens; ++i) {
    Object* o = w.engine->CreateObject("o");
    Transform& t = o->transform();
    const Ease ease = static_cast<Ease>(i % static_cast<int>(Ease::Count));
    Tween tw;
    switch (i % 4) {
      case 0: tw = tweens::LocalMove(t, {float(i), 5, 0}, 1.5f); break;
      case 1: tw = tweens::Scale(t, 2.0f, 0.8f); break;
      case 2: tw = tweens::LocalRotateZ(t, 90, 1.2f); break;
      default: {
        float* v = &w.values[i];
        tw = tm.To([v] { return *v; }, [v](float x) { *v = x; }, 1.0f, 2.0f);
      }
    }
    tw.SetEase(ease).SetLoops(-1, LoopType::Yoyo);
  }
}

void BM_Step5000Tweens(benchmark::State& state) {
  World w;
  MakeMixed(w);
  auto& tm = w.engine->Service<TweenManager>();
  for (auto _ : state) tm.Step(1.0 / 60, 1.0 / 60);
  state.SetItemsProcessed(state.iterations() * kTweens);
}
BENCHMARK(BM_Step5000Tweens)->Unit(benchmark::kMicrosecond);

// The whole engine frame with those tweens, so the per-frame system overhead is counted too.
void BM_EngineFrame5000Tweens(benchmark::State& state) {
  World w;
  MakeMixed(w);
  for (auto _ : state) w.engine->Frame(1.0 / 60);
  state.SetItemsProcessed(state.iterations() * kTweens);
}
BENCHMARK(BM_EngineFrame5000Tweens)->Unit(benchmark::kMicrosecond);

// 5,000 tweens nested 10 at a time in 500 looping sequences.
void BM_Step5000TweensInSequences(benchmark::State& state) {
  World w;
  auto& tm = w.engine->Service<TweenManager>();
  for (int s = 0; s < kTweens / 10; ++s) {
    Sequence seq = tm.NewSequence();
    for (int k = 0; k < 10; ++k) {
      float* v = &w.values[s * 10 + k];
      Tween t = tm.To([v] { return *v; }, [v](float x) { *v = x; }, float(k), 0.2f);
      if (k % 2) seq.Join(t);
      else seq.Append(t);
    }
    seq.SetLoops(-1, LoopType::Yoyo);
  }
  for (auto _ : state) tm.Step(1.0 / 60, 1.0 / 60);
  state.SetItemsProcessed(state.iterations() * kTweens);
}
BENCHMARK(BM_Step5000TweensInSequences)->Unit(benchmark::kMicrosecond);

// Creating and finishing short tweens: the churn of buttons popping in and out.
void BM_Create5000ShortTweens(benchmark::State& state) {
  World w;
  auto& tm = w.engine->Service<TweenManager>();
  for (auto _ : state) {
    for (int i = 0; i < kTweens; ++i) {
      float* v = &w.values[i];
      tm.To([v] { return *v; }, [v](float x) { *v = x; }, 1.0f, 0.01f);
    }
    tm.Step(0.02, 0.02);
  }
  state.SetItemsProcessed(state.iterations() * kTweens);
}
BENCHMARK(BM_Create5000ShortTweens)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
