#pragma once
// A test world: an engine on a virtual clock at a fixed step, documents loaded into it, the log
// captured. Tests of any module that needs scenes start from here.
#include <memory>
#include <string>

#include "engine/core/engine.h"
#include "engine/core/log.h"
#include "engine/serial/document.h"

namespace zv::testing {

class TestWorld {
 public:
  explicit TestWorld(EngineConfig config = {}, double step = 1.0 / 60);
  ~TestWorld();

  Engine& engine() { return *engine_; }
  CaptureSink& log() { return *log_; }

  // Loads a document into the active scene; the result says what went wrong.
  DocumentResult Load(std::string_view documentText, const std::string& name = "test.json");
  DocumentResult LoadFile(const std::string& file);

  // Runs frames of the fixed step (a time scale of 0 freezes scaled time, not the frames).
  void Frames(int n);
  // Runs frames until `seconds` of unscaled time have passed.
  void Seconds(double seconds);

 private:
  std::unique_ptr<Engine> engine_;
  std::shared_ptr<CaptureSink> log_ = std::make_shared<CaptureSink>();
  double step_;
};

}  // namespace zv::testing
