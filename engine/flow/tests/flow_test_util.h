/*
 * Commands report what ran through one shared trace, and the fixture gives each test a cleared
 * trace, a captured log and a new engine. Time passes only when a test calls Run or Frame.
 */
#pragma once
// Test commands and an engine fixture shared by the flow tests.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/core/engine.h"
#include "engine/core/log.h"
#include "engine/flow/builtin_commands.h"
#include "engine/flow/flow_components.h"
#include "engine/flow/flowchart.h"

namespace zv::flowtest {

// Being a static inside an inline function, the vector is one object for all source files that
// include this header.
inline std::vector<std::string>& Trace() {
  static std::vector<std::string> t;
  return t;
}

// Appends its label to the trace and continues at once.
class Record : public Command {
 public:
  std::string label;
  ZV_FIELDS(label)
  Record() = default;
  explicit Record(std::string l) : label(std::move(l)) {}
  void OnEnter() override {
    Trace().push_back(label);
    Continue();
  }
};

// Stays entered until the test continues it; counts its lifecycle calls.
class Hold : public Command {
 public:
  int entered = 0, exited = 0, stopped = 0, started = 0;
  std::function<void()> lastContinuation;
  void OnEnter() override {
    ++entered;
    // Bound to the current entry and replaced by the next one, so a test that wants a stale
    // continuation must copy it first.
    lastContinuation = Continuation();
  }
  void OnExit() override { ++exited; }
  void OnStopExecuting() override { ++stopped; }
  void OnStart() override { ++started; }
};

// Runs before each test, so registering a name again has to be harmless.
inline void RegisterTestCommands() {
  RegisterFlowComponents();
  CommandRegistry::Global().Register<Record>("Test.Record");
  CommandRegistry::Global().Register<Hold>("Test.Hold");
}

class FlowFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterTestCommands();
    Trace().clear();
    Log::SetStderr(false);
    log = std::make_shared<CaptureSink>();
    Log::AddSink(log);
    engine = std::make_unique<Engine>();
  }
  void TearDown() override {
    // The engine goes first, so that what it logs while shutting down still reaches the sink.
    engine.reset();
    Log::RemoveSink(log);
    Log::SetStderr(true);
  }
  Flowchart* NewFlowchart(const std::string& name) {
    return engine->CreateObject(name)->AddComponent<Flowchart>();
  }
  // Frames of 0.1 s.
  void Run(double seconds, double step = 0.1) {
    // Adding 0.5 rounds to the nearest count: 0.7 / 0.1 comes out just below 7 and would be cut to
    // 6 frames.
    int n = static_cast<int>(seconds / step + 0.5);
    for (int i = 0; i < n; ++i) engine->Frame(step);
  }

  std::shared_ptr<CaptureSink> log;
  std::unique_ptr<Engine> engine;
};

}  // namespace zv::flowtest
