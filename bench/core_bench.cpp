// The engine frame: many objects with a per-frame component, many live routines, and creation
// and destruction of object trees.
#include <benchmark/benchmark.h>

#include "engine/core/engine.h"
#include "engine/core/log.h"

namespace {

class Spinner : public zv::Component {
 public:
  float angle = 0;
  void Update() override { angle += 1.0f; }
};

class Waiter : public zv::Component {};

// Never returns; it counts once at the start and once after each wait. The counter is held by
// pointer, so it must live as long as the routine runs.
zv::Routine Loop(int* counter) {
  for (;;) {
    ++*counter;
    // At 1/60 s a frame, 0.05 s is about three frames, so roughly a third of the routines wake in
    // a given frame.
    co_await zv::Seconds(0.05);
  }
}

void BM_Frame10kObjects1kRoutines(benchmark::State& state) {
  zv::Log::SetStderr(false);
  zv::Engine e;
  int counter = 0;
  for (int i = 0; i < 10000; ++i) {
    zv::Object* o = e.CreateObject("o");
    o->AddComponent<Spinner>();
    if (i < 1000) o->AddComponent<Waiter>()->StartRoutine(Loop(&counter));
  }
  // One frame outside the timing, so first-frame work isn't measured.
  e.Frame(1.0 / 60);
  for (auto _ : state) e.Frame(1.0 / 60);
  benchmark::DoNotOptimize(counter);
  state.counters["objects"] = static_cast<double>(e.ObjectCount());
}
BENCHMARK(BM_Frame10kObjects1kRoutines)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_CreateAndDestroyTree1000(benchmark::State& state) {
  zv::Log::SetStderr(false);
  zv::Engine e;
  for (auto _ : state) {
    zv::Object* root = e.CreateObject("root");
    // With the root this makes 1,000 objects, all direct children of it.
    for (int i = 0; i < 999; ++i) e.CreateObject("c", &root->transform())->AddComponent<Spinner>();
    e.Destroy(root);
    // Destruction is completed by the frame, so it must stay inside the timed loop.
    e.Frame(0);
  }
}
BENCHMARK(BM_CreateAndDestroyTree1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
