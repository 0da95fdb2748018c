/*
 * Checks the engine's frame loop from outside: the order of component callbacks, deferred
 * destruction, weak handles, time, object searches, scene loads and system phases. Probe
 * components append "tag:callback" to the fixture's event list through g_events, and the tests
 * compare that list with the expected sequence after each step. Most tests clear the list between
 * steps, so each comparison covers one step alone. Frame(0.0) runs a frame without advancing time,
 * which keeps fixed steps out of the sequence.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/engine.h"
#include "engine/core/log.h"

using namespace zv;

namespace {
// Points at the running fixture's list; while it is null, Rec drops the event.
std::vector<std::string>* g_events = nullptr;

// Records each lifecycle callback under its tag, so several probes can share one list. With
// throwInUpdate set, Update records itself first and then throws.
class Probe : public Component {
 public:
  explicit Probe(std::string tag) : tag_(std::move(tag)) {}
  std::string tag_;
  bool throwInUpdate = false;

 protected:
  void Rec(const char* what) {
    if (g_events) g_events->push_back(tag_ + ":" + what);
  }
  void Awake() override { Rec("Awake"); }
  void OnEnable() override { Rec("OnEnable"); }
  void Start() override { Rec("Start"); }
  void Update() override {
    Rec("Update");
    if (throwInUpdate) throw std::runtime_error("boom");
  }
  void LateUpdate() override { Rec("LateUpdate"); }
  void FixedUpdate() override { Rec("FixedUpdate"); }
  void OnDisable() override { Rec("OnDisable"); }
  void OnDestroy() override { Rec("OnDestroy"); }
};

class LifecycleTest : public ::testing::Test {
 protected:
  // Stderr is silenced because some tests cause errors on purpose; the capture sink keeps the log
  // text for them to check. The sink goes in before the engine is built, so it also sees messages
  // from construction.
  void SetUp() override {
    g_events = &events;
    Log::SetStderr(false);
    capture = std::make_shared<CaptureSink>();
    Log::AddSink(capture);
    EngineConfig cfg;
    cfg.fixedDeltaTime = 0.02;
    engine = std::make_unique<Engine>(cfg);
  }
  void TearDown() override {
    // The engine goes first: components destroyed with it may still record events and log, so the
    // list pointer and the sink must outlast it.
    engine.reset();
    Log::RemoveSink(capture);
    Log::SetStderr(true);
    g_events = nullptr;
  }
  std::vector<std::string> events;
  std::shared_ptr<CaptureSink> capture;
  std::unique_ptr<Engine> engine;
};
}  // namespace

TEST_F(LifecycleTest, OrderFromWakeToDestroy) {
  Object* o = engine->CreateObject("A");
  o->AddComponent<Probe>("p");
  EXPECT_EQ(events, (std::vector<std::string>{"p:Awake", "p:OnEnable"}));
  events.clear();
  // A delta of 0.02 equals the configured fixed step, hence exactly one FixedUpdate.
  engine->Frame(0.02);  // Start, then one fixed step, then the first Update
  EXPECT_EQ(events, (std::vector<std::string>{"p:Start", "p:FixedUpdate", "p:Update", "p:LateUpdate"}));
  events.clear();
  engine->Destroy(o);
  EXPECT_TRUE(events.empty()) << "destruction is deferred";
  // The object still gets Update and LateUpdate in the frame that destroys it; OnDisable and
  // OnDestroy come after them.
  engine->Frame(0.0);
  EXPECT_EQ(events, (std::vector<std::string>{"p:Update", "p:LateUpdate", "p:OnDisable", "p:OnDestroy"}));
}

// The child is active itself, but its parent is not, so adding the component must not wake it.
// Activating the parent then triggers Awake and OnEnable at once, without a frame. It is switched
// off again before any frame has run, so even Start must not appear.
TEST_F(LifecycleTest, InactiveObjectWakesOnlyWhenActivated) {
  Object* parent = engine->CreateObject("Parent");
  parent->SetActive(false);
  Object* child = engine->CreateObject("Child", &parent->transform());
  child->AddComponent<Probe>("c");
  EXPECT_TRUE(events.empty());
  EXPECT_FALSE(child->activeInHierarchy());
  parent->SetActive(true);
  EXPECT_EQ(events, (std::vector<std::string>{"c:Awake", "c:OnEnable"}));
  events.clear();
  parent->SetActive(false);
  EXPECT_EQ(events, (std::vector<std::string>{"c:OnDisable"}));
  events.clear();
  engine->Frame(0.0);
  EXPECT_TRUE(events.empty()) << "no Start or Update while inactive";
}

TEST_F(LifecycleTest, DisabledComponentAwakesButDoesNotEnable) {
  Object* o = engine->CreateObject("A");
  // Inactive while the component is added, since Awake and OnEnable would otherwise run inside
  // AddComponent, before SetEnabled(false) could take effect.
  o->SetActive(false);
  auto* p = o->AddComponent<Probe>("p");
  p->SetEnabled(false);
  o->SetActive(true);
  EXPECT_EQ(events, (std::vector<std::string>{"p:Awake"}));
  events.clear();
  p->SetEnabled(true);
  EXPECT_EQ(events, (std::vector<std::string>{"p:OnEnable"}));
}

// Separates the two stages of destruction. Destroy marks the parent and its child at once, which
// hides them from the find calls, while handles to them still resolve. After the frame the handles
// to the objects and to the component all read as none, and the object count is back to zero.
TEST_F(LifecycleTest, DestroyedHandlesReadAsNoneAfterTheFrame) {
  Object* parent = engine->CreateObject("Parent");
  Object* child = engine->CreateObject("Child", &parent->transform());
  auto* comp = child->AddComponent<Probe>("c");
  Ref<Object> rp(parent), rc(child);
  Ref<Probe> rcomp(comp);
  engine->Destroy(parent);
  EXPECT_TRUE(rp) << "still there until the end of the frame";
  EXPECT_TRUE(rc->pendingDestroy()) << "children go with their parent";
  EXPECT_EQ(engine->FindObjectOfType<Probe>(), nullptr) << "find skips what is pending destruction";
  EXPECT_EQ(engine->Find("Child"), nullptr);
  engine->Frame(0.0);
  EXPECT_FALSE(rp);
  EXPECT_FALSE(rc);
  EXPECT_FALSE(rcomp);
  EXPECT_EQ(engine->ObjectCount(), 0u);
}

TEST_F(LifecycleTest, DestroyComponentKeepsObject) {
  Object* o = engine->CreateObject("A");
  auto* p = o->AddComponent<Probe>("p");
  Ref<Probe> r(p);
  engine->Destroy(p);
  // GetComponent skips the component as soon as it is marked, although the handle stays valid
  // until the frame ends.
  EXPECT_EQ(o->GetComponent<Probe>(), nullptr);
  engine->Frame(0.0);
  EXPECT_FALSE(r);
  EXPECT_TRUE(o->components().empty());
  EXPECT_EQ(engine->Find("A"), o);
}

// The log entry must name the object and the callback that threw. Looking for b:LateUpdate proves
// two things: the other object's component still ran, and the frame went on to its later phase.
TEST_F(LifecycleTest, ExceptionIsLoggedWithNameAndFrameGoesOn) {
  Object* a = engine->CreateObject("Thrower");
  a->AddComponent<Probe>("a")->throwInUpdate = true;
  Object* b = engine->CreateObject("Other");
  b->AddComponent<Probe>("b");
  engine->Frame(0.0);
  EXPECT_TRUE(capture->Contains("Exception in Thrower (")) << capture->Joined();
  EXPECT_TRUE(capture->Contains("Update: boom"));
  EXPECT_NE(std::find(events.begin(), events.end(), "b:LateUpdate"), events.end());
}

// The probe wakes inside AddComponent, in the middle of the Update phase. It must not get
// LateUpdate in that same frame, because Start has not run yet; Start comes first in the next one.
TEST_F(LifecycleTest, ComponentAddedDuringUpdateStartsNextFrame) {
  struct Spawner : Component {
    bool done = false;
    void Update() override {
      // Without this guard, every frame would add another probe and the second comparison would
      // fail.
      if (!done) {
        done = true;
        gameObject().AddComponent<Probe>("late");
      }
    }
  };
  engine->CreateObject("S")->AddComponent<Spawner>();
  engine->Frame(0.0);
  EXPECT_EQ(events, (std::vector<std::string>{"late:Awake", "late:OnEnable"}))
      << "no LateUpdate before Start";
  events.clear();
  engine->Frame(0.0);
  EXPECT_EQ(events, (std::vector<std::string>{"late:Start", "late:Update", "late:LateUpdate"}));
}

TEST_F(LifecycleTest, FixedStepsAreBoundedPerFrame) {
  Object* o = engine->CreateObject("A");
  o->AddComponent<Probe>("p");
  // Gets Start out of the way, so that the next frame holds only regular callbacks.
  engine->Frame(0.0);
  events.clear();
  // Without a limit, 0.3 / 0.02 would give about 15 steps, well above the eight allowed.
  engine->Frame(0.3);  // delta is capped, and at most eight steps run
  long fixed = std::count(events.begin(), events.end(), "p:FixedUpdate");
  EXPECT_GE(fixed, 1);
  EXPECT_LE(fixed, 8);
}

TEST_F(LifecycleTest, TimeScaleZeroFreezesScaledTime) {
  engine->Frame(0.1);
  double t = engine->time().time;
  engine->time().timeScale = 0;
  engine->Frame(0.1);
  // Scaled time must not move in the second frame, while unscaled time adds both deltas: 0.1 + 0.1
  // = 0.2.
  EXPECT_DOUBLE_EQ(engine->time().time, t);
  EXPECT_DOUBLE_EQ(engine->time().unscaledTime, 0.2);
  EXPECT_EQ(engine->time().frameCount, 2);
}

// The hidden object carries a probe too, so the searches must leave it out unless inactive objects
// are asked for: one match by default, two with true.
TEST_F(LifecycleTest, FindByTagAndTypeAndGetInChildren) {
  Object* root = engine->CreateObject("Root");
  root->SetTag("Activity");
  Object* kid = engine->CreateObject("Kid", &root->transform());
  Object* hidden = engine->CreateObject("Hidden", &root->transform());
  hidden->SetActive(false);
  hidden->AddComponent<Probe>("h");
  kid->AddComponent<Probe>("k");
  EXPECT_EQ(engine->FindWithTag("Activity"), root);
  EXPECT_EQ(root->GetComponentInChildren<Probe>()->tag_, "k");
  EXPECT_EQ(root->GetComponentsInChildren<Probe>().size(), 1u);
  EXPECT_EQ(root->GetComponentsInChildren<Probe>(true).size(), 2u);
  EXPECT_EQ(engine->FindObjectsOfType<Probe>().size(), 1u);
  // The search starts at the object itself, so kid finds its own probe although root has none.
  EXPECT_EQ(kid->GetComponentInParent<Probe>()->tag_, "k");
  EXPECT_EQ(root->transform().Find("Kid"), &kid->transform());
  EXPECT_EQ(kid->Path(), "Root/Kid");
}

TEST_F(LifecycleTest, SceneLoadReplacesObjectsButKeepsPersistentOnes) {
  int loads = 0;
  engine->scenes().AddToBuildList("One", "one.json");
  engine->scenes().AddToBuildList("Two", "two.json");
  // The loader stands in for reading a document, so the two file names need not exist. It creates
  // one object named after the scene, which shows whose objects are present.
  engine->scenes().SetLoader([&](Scene& s, const std::string& file, std::string*) {
    ++loads;
    engine->CreateObject("From " + s.name());
    return true;
  });
  ASSERT_TRUE(engine->scenes().LoadScene("One"));
  engine->Frame(0.0);
  ASSERT_NE(engine->Find("From One"), nullptr);
  Object* keep = engine->CreateObject("Keep");
  engine->DontDestroyOnLoad(keep);
  Ref<Object> old(engine->Find("From One"));
  std::string loaded;
  // Added after the first load, so it can only report the second.
  engine->scenes().sceneLoaded.Add([&](Scene& s) { loaded = s.name(); });
  ASSERT_TRUE(engine->scenes().LoadScene("Two"));
  EXPECT_TRUE(old) << "the load happens on the next frame";
  engine->Frame(0.0);
  // The object made by the first load is gone, while the one passed to DontDestroyOnLoad survives
  // the same change of scene.
  EXPECT_FALSE(old);
  EXPECT_EQ(loaded, "Two");
  EXPECT_EQ(engine->scenes().activeSceneName(), "Two");
  EXPECT_NE(engine->Find("Keep"), nullptr);
  EXPECT_NE(engine->Find("From Two"), nullptr);
  EXPECT_EQ(loads, 2);
  EXPECT_FALSE(engine->scenes().LoadScene("Three"));
}

// The first system adds another to the phase that is being run. If the list changed under the
// loop, a system could be skipped or run twice, so the counts must show one run each and none yet
// for the newcomer.
TEST_F(LifecycleTest, SystemAddedWhileItsPhaseRunsJoinsAfterIt) {
  int a = 0, b = 0, added = 0;
  engine->AddSystem(Phase::Update, [&] {
    ++a;
    // Adds only on the first run, so the count of 1 after the second frame comes from a single
    // system.
    if (a == 1) engine->AddSystem(Phase::Update, [&] { ++added; }, -10);
  });
  engine->AddSystem(Phase::Update, [&] { ++b; }, 5);
  engine->Frame(0);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 1) << "no system runs twice because of the insert";
  EXPECT_EQ(added, 0);
  engine->Frame(0);
  EXPECT_EQ(added, 1);
  EXPECT_EQ(a, 2);
}
