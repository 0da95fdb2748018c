// Physics steps: 200 spheres dropped into a box with four walls (3D), the same balls floating on
// springs and pushed every step, and 200 2D bodies dropped into a box. Each iteration is one engine
// frame with one fixed step (sync in, step, sync out, events); the scene is rebuilt every
// kStepsPerRun steps so the bodies stay awake and piling up instead of asleep.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "engine/core/engine.h"
#include "engine/core/log.h"
#include "engine/physics/collider.h"
#include "engine/physics/collider2d.h"
#include "engine/physics/physics2d_world.h"
#include "engine/physics/physics_world.h"
#include "engine/physics/rigidbody.h"
#include "engine/physics/rigidbody2d.h"
#include "engine/physics/spring_joint.h"

namespace {

constexpr int kBodies = 200;
constexpr int kStepsPerRun = 150;  // 3 s of simulation
constexpr double kDt = 0.02;

std::unique_ptr<zv::Engine> MakeEngine() {
  zv::Log::SetStderr(false);
  zv::EngineConfig cfg;
  cfg.fixedDeltaTime = kDt;
  cfg.workerThreads = 1;
  return std::make_unique<zv::Engine>(cfg);
}

void Wall3D(zv::Engine& e, zv::Vec3 at, zv::Vec3 size) {
  zv::Object* o = e.CreateObject("Wall");
  o->transform().SetPosition(at);
  o->AddComponent<zv::BoxCollider>()->SetSize(size);
}

// A 4 x 4 box with a floor and four walls, balls in a grid above it.
void BuildSpheresInBox(zv::Engine& e) {
  Wall3D(e, {0, -0.5f, 0}, {5, 1, 5});
  Wall3D(e, {-2.5f, 3, 0}, {1, 6, 5});
  Wall3D(e, {2.5f, 3, 0}, {1, 6, 5});
  Wall3D(e, {0, 3, -2.5f}, {5, 6, 1});
  Wall3D(e, {0, 3, 2.5f}, {5, 6, 1});
  for (int i = 0; i < kBodies; ++i) {
    zv::Object* o = e.CreateObject("Ball");
    o->transform().SetPosition({-1.5f + 0.6f * (i % 6), 0.5f + 0.6f * (i / 36), -1.5f + 0.6f * ((i / 6) % 6)});
    o->AddComponent<zv::Rigidbody>();
    o->AddComponent<zv::SphereCollider>()->SetRadius(0.25f);
  }
}

// Floating balls tethered by springs and pushed by a tilt force each step.
struct Tilt : zv::Component {
  zv::Rigidbody* rb = nullptr;
  int frame = 0;
  void FixedUpdate() override {
    ++frame;
    rb->AddForce({0.3f * ((frame / 25) % 2 ? 1.0f : -1.0f), 0.1f, 0}, zv::ForceMode::VelocityChange);
  }
};

void BuildTetheredBalls(zv::Engine& e) {
  e.Service<zv::PhysicsWorld>().SetGravity({0, 0, 0});
  Wall3D(e, {0, -0.5f, 0}, {12, 1, 12});
  Wall3D(e, {-6, 3, 0}, {1, 6, 12});
  Wall3D(e, {6, 3, 0}, {1, 6, 12});
  Wall3D(e, {0, 3, -6}, {12, 6, 1});
  Wall3D(e, {0, 3, 6}, {12, 6, 1});
  for (int i = 0; i < kBodies; ++i) {
    zv::Object* o = e.CreateObject("Ball");
    o->transform().SetPosition({-4.5f + 0.9f * (i % 10), 1 + 0.9f * (i / 40), -2 + 0.9f * ((i / 10) % 4)});
    auto* rb = o->AddComponent<zv::Rigidbody>();
    o->AddComponent<zv::SphereCollider>()->SetRadius(0.3f);
    auto* spring = o->AddComponent<zv::SpringJoint>();
    spring->spring = 10;
    spring->damper = 1;
    spring->tolerance = 0.05f;
    o->AddComponent<Tilt>()->rb = rb;
  }
}

void Build2D(zv::Engine& e) {
  auto wall = [&](zv::Vec2 at, zv::Vec2 size) {
    zv::Object* o = e.CreateObject("Wall");
    o->transform().SetPosition(at);
    o->AddComponent<zv::BoxCollider2D>()->SetSize(size);
  };
  wall({0, -0.5f}, {12, 1});
  wall({-6, 6}, {1, 12});
  wall({6, 6}, {1, 12});
  for (int i = 0; i < kBodies; ++i) {
    zv::Object* o = e.CreateObject("Body");
    o->transform().SetPosition({-5 + 0.5f * (i % 20), 0.5f + 0.55f * (i / 20)});
    o->AddComponent<zv::Rigidbody2D>();
    if (i % 2)
      o->AddComponent<zv::CircleCollider2D>()->SetRadius(0.2f);
    else
      o->AddComponent<zv::BoxCollider2D>()->SetSize({0.4f, 0.4f});
  }
}

template <void (*Build)(zv::Engine&)>
void BM_Step(benchmark::State& state) {
  std::unique_ptr<zv::Engine> e;
  int steps = kStepsPerRun;
  for (auto _ : state) {
    if (steps == kStepsPerRun) {
      state.PauseTiming();
      e.reset();
      e = MakeEngine();
      Build(*e);
      steps = 0;
      state.ResumeTiming();
    }
    e->Frame(kDt);
    ++steps;
  }
  state.counters["bodies"] = kBodies;
}

void BM_Step3D_200SpheresInBox(benchmark::State& s) { BM_Step<BuildSpheresInBox>(s); }
void BM_Step3D_200TetheredBalls(benchmark::State& s) { BM_Step<BuildTetheredBalls>(s); }
void BM_Step2D_200Bodies(benchmark::State& s) { BM_Step<Build2D>(s); }

}  // namespace

BENCHMARK(BM_Step3D_200SpheresInBox)->Unit(benchmark::kMicrosecond)->Iterations(3000)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_Step3D_200TetheredBalls)->Unit(benchmark::kMicrosecond)->Iterations(3000)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_Step2D_200Bodies)->Unit(benchmark::kMicrosecond)->Iterations(3000)->Repetitions(3)->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
