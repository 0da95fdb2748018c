#pragma once
// A test world holding the built-in shell document and a stand-in activity, with helpers that
// tap the shell's buttons through input injection.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/audio/audio_source.h"
#include "engine/input/input.h"
#include "engine/physics/physics_registration.h"
#include "engine/render/render_assets.h"
#include "engine/serial/component_registry.h"
#include "engine/testing/test_world.h"
#include "engine/ui/ui_registration.h"
#include "engine/ui/ui_service.h"
#include "runtime/activity.h"
#include "runtime/shell/shell_installer.h"
#include "runtime/shell/shell_registration.h"

namespace Activities::Core::testing {

// An activity that keeps its lifecycle to itself: no loader, no host messages.
class StandInActivity : public Activity {
 public:
  int starts = 0;
  void Init(std::shared_ptr<ActivityLoadParams> p) override { SetActivityParams(std::move(p)); }
  void StartActivity() override { ++starts; }
  void ResetActivity() override {}
};

inline void RegisterForShellTests() {
  zv::RegisterRenderAssets();
  zv::RegisterRenderComponents();
  auto& r = zv::ComponentRegistry::Global();
  r.Register<zv::AudioSource>("AudioSource");
  r.Register<zv::AudioLowPassFilter>("AudioLowPassFilter");
  zv::RegisterPhysicsComponents(r);
  zv::RegisterUiComponents();
  RegisterShellComponents();
}

inline zv::EngineConfig ShellConfig() {
  zv::EngineConfig c;
  c.dataDir = ZV_SOURCE_DATA_DIR;
  return c;
}

class ShellTest : public ::testing::Test {
 protected:
  ShellTest() : world(ShellConfig()) {}
  void SetUp() override {
    RegisterForShellTests();
    zv::Object* a = world.engine().CreateObject("Activity");
    activity = a->AddComponent<StandInActivity>();
    auto r = ShellInstaller::Install(world.engine(), "shell/Shell.json");
    ASSERT_TRUE(r) << r.error;
    world.Frames(1);
  }
  void SetParams(PlaybackMode mode, bool forceCards = false) {
    auto p = std::make_shared<ActivityLoadParams>();
    p->playbackMode = mode;
    p->forceCards = forceCards;
    activity->SetActivityParams(p);
  }
  // Taps the object at `path` and runs the frames of the press and the release.
  void Tap(const std::string& path) {
    world.Frames(1);  // layout of what changed since the last frame
    std::string err;
    ASSERT_TRUE(zv::ui::TapObject(world.engine(), path, &err)) << path << ": " << err;
    world.Frames(2);
  }
  bool Active(const std::string& path) { return zv::ui::FindByPath(world.engine(), path) != nullptr; }

  zv::testing::TestWorld world;
  StandInActivity* activity = nullptr;
};

}  // namespace Activities::Core::testing
