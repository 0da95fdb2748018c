/*
 * Keeps the build list and swaps the active scene. LoadScene and ReloadActive only record an index
 * in pending_; ProcessPending does the work later, so code that asks for a load goes on running in
 * the old scene. It unloads the old objects, raises sceneUnloaded, puts the new Scene in place,
 * runs the loader, sweeps unused assets and raises sceneLoaded last. Replaced Scene objects move
 * to retired_ instead of being freed there, so pointers to them stay valid.
 */
#include "engine/core/scene.h"

#include <algorithm>

#include "engine/core/engine.h"
#include "engine/core/files.h"
#include "engine/core/log.h"

namespace zv {

SceneManager::SceneManager(Engine& e) : engine_(e), persistent_(std::make_unique<Scene>("DontDestroyOnLoad", -1)) {
  persistent_->loaded_ = true;
}

bool SceneManager::ReadBuildList(const std::string& folder) {
  build_.clear();
  std::vector<std::string> names;
  std::string listFile = files::Join(folder, "build.json");
  if (auto text = files::ReadText(listFile)) {
    // A tiny reader for {"scenes": ["A", "B"]}: names are plain identifiers.
    auto p = text->find("\"scenes\"");
    if (p != std::string::npos) {
      auto open = text->find('[', p), close = text->find(']', p);
      if (open != std::string::npos && close != std::string::npos) {
        std::string body = text->substr(open + 1, close - open - 1);
        size_t i = 0;
        // Takes the text between each pair of quotes: for "A", "B" the first pair is at 0 and 2,
        // the search resumes at 3 and finds the next pair at 5 and 7. An unpaired quote ends the
        // scan.
        while ((i = body.find('"', i)) != std::string::npos) {
          size_t j = body.find('"', i + 1);
          if (j == std::string::npos) break;
          names.push_back(body.substr(i + 1, j - i - 1));
          i = j + 1;
        }
      }
    }
  } else {
    for (auto& f : files::List(folder))
      if (files::Extension(f) == ".json" && f != "build.json") names.push_back(f.substr(0, f.size() - 5));
  }
  for (auto& n : names) {
    std::string file = files::Join(folder, n + ".json");
    if (!files::Exists(file)) {
      Log::Warning("Scene in build list has no file: " + file);
      continue;
    }
    AddToBuildList(n, file);
  }
  return !build_.empty();
}

void SceneManager::AddToBuildList(std::string name, std::string file) {
  // A repeated name replaces the file but keeps its index, so an index always equals the position
  // in build_.
  for (auto& b : build_)
    if (b.name == name) {
      b.file = std::move(file);
      return;
    }
  build_.push_back({std::move(name), std::move(file), static_cast<int>(build_.size())});
}

const BuildScene* SceneManager::FindInBuild(std::string_view name) const {
  for (auto& b : build_)
    if (b.name == name) return &b;
  return nullptr;
}

bool SceneManager::LoadScene(std::string_view name) {
  const BuildScene* b = FindInBuild(name);
  if (!b) {
    Log::Error("Scene '" + std::string(name) + "' is not in the build list");
    return false;
  }
  // A second request before the load happens overwrites the first.
  pending_ = b->index;
  return true;
}

bool SceneManager::LoadScene(int index) {
  if (index < 0 || index >= static_cast<int>(build_.size())) {
    Log::Error("Scene index " + std::to_string(index) + " is not in the build list");
    return false;
  }
  pending_ = index;
  return true;
}

bool SceneManager::ReloadActive() {
  if (!active_ || active_->buildIndex() < 0) return false;
  return LoadScene(active_->buildIndex());
}

// Switches at once, without waiting for a frame, and does not unload any objects. The index of -1
// makes ReloadActive return false for such a scene.
Scene& SceneManager::CreateScene(std::string name) {
  if (active_) {
    sceneUnloaded(*active_);
    active_->loaded_ = false;
    retired_.push_back(std::move(active_));
  }
  active_ = std::make_unique<Scene>(std::move(name), -1);
  active_->loaded_ = true;
  return *active_;
}

void SceneManager::ProcessPending() {
  if (pending_ < 0) return;
  int index = pending_;
  // Cleared before any callback runs, so a loader or event handler can request another load
  // without losing it.
  pending_ = -1;
  // A copy, because a callback that changes the build list could invalidate a reference into it.
  const BuildScene b = build_[static_cast<size_t>(index)];
  engine_.UnloadSceneObjects(true);
  if (active_) {
    sceneUnloaded(*active_);
    active_->loaded_ = false;
    retired_.push_back(std::move(active_));
  }
  active_ = std::make_unique<Scene>(b.name, b.index);
  engine_.time().levelLoadTime = engine_.time().time;
  if (loader_) {
    std::string err;
    // A failed load is only logged; the new scene stays active and sceneLoaded is still raised.
    if (!loader_(*active_, b.file, &err)) Log::Error("Scene '" + b.name + "' failed to load: " + err);
  }
  active_->loaded_ = true;
  Log::Debug("Scene document in place: " + b.name);
  // Swept after the loader has run, so that assets the new scene has taken up already count as
  // used.
  UnloadUnusedAssets();
  sceneLoaded(*active_);
}

}  // namespace zv
