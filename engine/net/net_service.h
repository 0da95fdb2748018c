#pragma once
// The engine's HTTP client and promise timers, one per engine: Engine::Service<NetService>().
// file:// URLs reach only the engine's data, persistent and temporary folders (any local file
// when none is configured).
#include <memory>

#include "engine/core/engine.h"
#include "engine/net/http_client.h"
#include "engine/net/promise.h"

namespace zv::net {

class NetService : public EngineService {
 public:
  explicit NetService(Engine& engine);
  ~NetService() override;

  HttpClient& http() { return *http_; }
  // Advanced with the frame's scaled delta in the main-queue step, so WithTimeout(p, s, timers())
  // stands still while the app is paused.
  Timers& timers() { return timers_; }
  // Test hosts, file roots and CA for requests sent from now on.
  void Configure(HttpClientOptions options);

 private:
  Engine& engine_;
  std::unique_ptr<HttpClient> http_;
  Timers timers_;
  SystemId system_ = 0;
};

}  // namespace zv::net
