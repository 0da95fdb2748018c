#pragma once
// Scenes: the build list read from the data folder, loading by name (replacing every loaded scene
// on the next frame), the active scene, reload, scene-loaded events and objects kept across loads.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/event.h"

namespace zv {

class Engine;

class Scene {
 public:
  Scene(std::string name, int buildIndex) : name_(std::move(name)), buildIndex_(buildIndex) {}
  const std::string& name() const { return name_; }
  int buildIndex() const { return buildIndex_; }
  bool isLoaded() const { return loaded_; }

 private:
  friend class SceneManager;
  std::string name_;
  int buildIndex_;
  bool loaded_ = false;
};

struct BuildScene {
  std::string name;  // file name without extension
  std::string file;  // full path of the document
  int index = 0;
};

class SceneManager {
 public:
  // Fills a freshly created scene from a document file; returns false with an error text.
  using Loader = std::function<bool(Scene& scene, const std::string& file, std::string* error)>;

  explicit SceneManager(Engine& e);

  // Reads the build list: every "*.json" in `folder`, in name order, or the names listed in
  // `folder`/build.json ({"scenes": ["ActivityLoader", ...]}) when that file exists.
  bool ReadBuildList(const std::string& folder);
  void AddToBuildList(std::string name, std::string file);
  const std::vector<BuildScene>& buildList() const { return build_; }
  int sceneCountInBuildSettings() const { return static_cast<int>(build_.size()); }
  // Exact name match; callers do their own case-insensitive search on buildList().
  const BuildScene* FindInBuild(std::string_view name) const;

  void SetLoader(Loader l) { loader_ = std::move(l); }

  // Schedules the load for the start of the next frame; false when the name is not in the build.
  bool LoadScene(std::string_view name);
  bool LoadScene(int buildIndex);
  bool ReloadActive();
  bool loadPending() const { return pending_ >= 0; }

  // An empty scene created in code (tests, hosts without documents).
  Scene& CreateScene(std::string name);
  Scene* activeScene() const { return active_.get(); }
  std::string activeSceneName() const { return active_ ? active_->name() : ""; }
  Scene* persistentScene() const { return persistent_.get(); }

  Event<Scene&> sceneLoaded;
  Event<Scene&> sceneUnloaded;
  // Runs after a load to sweep assets nobody references (the asset database installs it).
  std::function<void()> unloadUnusedAssets;
  void UnloadUnusedAssets() {
    if (unloadUnusedAssets) unloadUnusedAssets();
  }

  // Called by the engine at the start of a frame.
  void ProcessPending();

 private:
  friend class Engine;
  Engine& engine_;
  std::vector<BuildScene> build_;
  Loader loader_;
  int pending_ = -1;
  std::unique_ptr<Scene> active_;
  std::unique_ptr<Scene> persistent_;
  std::vector<std::unique_ptr<Scene>> retired_;
};

}  // namespace zv
