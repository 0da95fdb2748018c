#pragma once
// The engine's content system: Engine::Service<ContentService>().system(). Its cache lives in
// the persistent folder ("<persistentDir>/content"); documents instantiate as templates.
#include <memory>

#include "engine/content/content_system.h"
#include "engine/core/engine.h"

namespace zv::content {

class ContentService : public EngineService {
 public:
  explicit ContentService(Engine& engine);
  ContentSystem& system() { return *system_; }

 private:
  std::unique_ptr<ContentSystem> system_;
};

}  // namespace zv::content
