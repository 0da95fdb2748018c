// The flowchart runtime: long chains of commands that continue at once (target: 100,000 in
// below 0.1 s), and reading a large flowchart from a document.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/core/engine.h"
#include "engine/core/log.h"
#include "engine/flow/builtin_commands.h"
#include "engine/flow/flow_components.h"
#include "engine/flow/flowchart.h"
#include "engine/serial/document.h"

namespace {

using namespace zv;

class Tick : public Command {
 public:
  static inline int64_t count = 0;
  void OnEnter() override {
    ++count;
    Continue();
  }
};

// One run of a block of `n` commands; the block is built once.
void BM_ImmediateChain(benchmark::State& state) {
  Log::SetStderr(false);
  RegisterFlowComponents();
  Engine engine;
  Flowchart* f = engine.CreateObject("F")->AddComponent<Flowchart>();
  Block& b = f->AddBlock("Chain");
  const int n = static_cast<int>(state.range(0));
  for (int i = 0; i < n; ++i) b.Add<Tick>();
  for (auto _ : state) {
    Tick::count = 0;
    f->ExecuteBlock(b);
    if (Tick::count != n || b.IsExecuting()) state.SkipWithError("the chain did not run through");
  }
  state.SetItemsProcessed(state.iterations() * n);
  Log::SetStderr(true);
}
BENCHMARK(BM_ImmediateChain)->Arg(100000)->Unit(benchmark::kMillisecond);

// The same length of built-in SetVariable commands (variable lookup and arithmetic per step).
void BM_SetVariableChain(benchmark::State& state) {
  Log::SetStderr(false);
  RegisterFlowComponents();
  Engine engine;
  Flowchart* f = engine.CreateObject("F")->AddComponent<Flowchart>();
  for (int i = 0; i < 8; ++i) f->SetVariable("v" + std::to_string(i), 0);
  Block& b = f->AddBlock("Chain");
  const int n = static_cast<int>(state.range(0));
  for (int i = 0; i < n; ++i) {
    auto* s = b.Add<flow::SetVariable>();
    s->key = "v7";
    s->op = flow::SetOperator::Add;
    s->value = 1;
  }
  for (auto _ : state) f->ExecuteBlock(b);
  state.SetItemsProcessed(state.iterations() * n);
  Log::SetStderr(true);
}
BENCHMARK(BM_SetVariableChain)->Arg(100000)->Unit(benchmark::kMillisecond);

// Instantiating a flowchart of `n` commands from a compiled document.
void BM_InstantiateFlowchart(benchmark::State& state) {
  Log::SetStderr(false);
  RegisterFlowComponents();
  RegisterTemplateAssets();
  Engine engine;
  const int n = static_cast<int>(state.range(0));
  std::string cmds;
  for (int i = 0; i < n; ++i) {
    if (i) cmds += ",";
    cmds += R"({"type":"Wait","fields":{"duration":0.5}})";
  }
  std::string doc = R"({"format":"zv-document/1","objects":[{"id":1,"name":"F","components":[)"
                    R"({"id":2,"type":"Flowchart","fields":{"blocks":[{"name":"B","commands":[)" +
                    cmds + "]}]}}]}]}";
  std::string err;
  auto t = CompileDocument(doc, "bench.json", "", &err);
  if (!t) {
    state.SkipWithError(err.c_str());
    return;
  }
  for (auto _ : state) {
    DocumentResult r = Instantiate(engine, *t);
    if (!r.ok) state.SkipWithError(r.error.c_str());
    state.PauseTiming();
    for (Object* o : r.roots) engine.DestroyImmediate(o);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
  Log::SetStderr(true);
}
BENCHMARK(BM_InstantiateFlowchart)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
