/*
 * Builds the content system on the engine's queue, workers and HTTP client and gives it a loader
 * for documents.
 */
#include "engine/content/content_service.h"

#include "engine/content/document_loader.h"
#include "engine/core/files.h"
#include "engine/net/net_service.h"

namespace zv::content {

ContentService::ContentService(Engine& engine) {
  auto& net = engine.Service<net::NetService>();  // created first, so it outlives us
  ContentOptions o;
  std::string base = engine.config().persistentDir.empty() ? engine.config().tempDir : engine.config().persistentDir;
  // With neither folder configured, the cache goes below a path relative to the working directory.
  if (base.empty()) base = "zv-persistent";
  o.cacheDir = files::Join(base, "content");
  system_ = std::make_unique<ContentSystem>(engine.mainQueue(), engine.workers(), net.http(), o);
  system_->SetDocumentLoader(std::make_shared<TemplateDocumentLoader>(engine));
}

}  // namespace zv::content
