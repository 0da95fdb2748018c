#include "engine/net/net_service.h"

namespace zv::net {

NetService::NetService(Engine& engine) : engine_(engine) {
  // file:// reads the app's own folders only, once they are known.
  HttpClientOptions o;
  for (auto* dir : {&engine.config().dataDir, &engine.config().persistentDir, &engine.config().tempDir})
    if (!dir->empty()) o.fileRoots.push_back(*dir);
  http_ = std::make_unique<HttpClient>(engine.mainQueue(), std::move(o));
  system_ = engine.AddSystem(Phase::MainQueue, [this] { timers_.Advance(engine_.time().deltaTime); }, -100);
}

NetService::~NetService() { engine_.RemoveSystem(system_); }

void NetService::Configure(HttpClientOptions options) {
  http_->SetOptions(std::move(options));
}

}  // namespace zv::net
