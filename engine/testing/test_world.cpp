/*
 * Steps an engine by a fixed time per call and captures its log instead of printing it, so tests
 * can load documents and advance time repeatably.
 */
#include "engine/testing/test_world.h"

#include <cmath>

namespace zv::testing {

// A zero, negative or NaN step falls back to 1/60.
TestWorld::TestWorld(EngineConfig config, double step) : step_(step > 0 ? step : 1.0 / 60) {
  Log::SetStderr(false);
  Log::AddSink(log_);
  engine_ = std::make_unique<Engine>(std::move(config));
  RegisterTemplateAssets();
  InstallDocuments(*engine_);
}

TestWorld::~TestWorld() {
  // The engine goes first, while the sink is still attached, so what it logs on shutdown is
  // captured too.
  engine_.reset();
  Log::RemoveSink(log_);
  Log::SetStderr(true);
}

DocumentResult TestWorld::Load(std::string_view text, const std::string& name) {
  return LoadDocumentText(*engine_, text, name);
}

DocumentResult TestWorld::LoadFile(const std::string& file) { return LoadDocument(*engine_, file); }

void TestWorld::Frames(int n) {
  for (int i = 0; i < n; ++i) engine_->Frame(step_);
}

// Rounds to whole frames: 2.1 s at 1/60 is 126 frames.
void TestWorld::Seconds(double s) { Frames(static_cast<int>(std::lround(s / step_))); }

}  // namespace zv::testing
