/*
 * Runs an Engine with its Physics2DWorld and checks how bodies, colliders, ray casts, contact and
 * pointer events and hinge joints behave over simulated time. The fixture builds a new engine for
 * each test; its helpers make box colliders without a body or round bodies, and advance time in
 * frames of 0.02 s. A test sets up a scene, runs frames or calls the world directly, then compares
 * transforms, query results or what small listener components have recorded. Objects and
 * components are held here as raw pointers but belong to the engine, so they must not be used
 * after it, or the object, is gone.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/core/engine.h"
#include "engine/core/log.h"
#include "engine/physics/collider2d.h"
#include "engine/physics/hinge_joint2d.h"
#include "engine/physics/physics2d_world.h"
#include "engine/physics/pointer_events2d.h"
#include "engine/physics/rigidbody2d.h"

using namespace zv;

namespace {

// Records contact callbacks in the order they arrive, so a test can check how often an event came
// as well as what it carried. The three enter vectors grow together: entry i of each describes the
// same contact.
struct ContactLog : Component, CollisionListener2D {
  std::vector<std::string> enters, exits, triggers;
  std::vector<int> layers;
  std::vector<Vec2> normals;
  bool destroySelfOnHit = false;
  void OnCollisionEnter2D(const Collision2D& c) override {
    enters.push_back(c.otherName);
    layers.push_back(c.otherLayer);
    normals.push_back(c.normal);
    // Runs inside the contact callback, so the physics code is still busy with this object when
    // its destruction is asked for.
    if (destroySelfOnHit) engine().Destroy(&gameObject());
  }
  void OnCollisionExit2D(const Collision2D& c) override { exits.push_back(c.otherName); }
  void OnTriggerEnter2D(Collider2D& other) override { triggers.push_back(other.name()); }
};

// Writes presses and releases into one list, with the pointer id in the text, so a single
// comparison checks kind, id and order: pointer 3 pressed and released gives "down3", "up3".
struct PressLog : Component, PointerTarget2D {
  std::vector<std::string> events;
  void OnPointerDown(const PointerEvent2D& e) override { events.push_back("down" + std::to_string(e.pointerId)); }
  void OnPointerUp(const PointerEvent2D& e) override { events.push_back("up" + std::to_string(e.pointerId)); }
};

class Physics2DTest : public ::testing::Test {
 protected:
  // Stderr is silenced and the sink added before the engine exists, so messages from its
  // construction are captured too.
  void SetUp() override {
    Log::SetStderr(false);
    capture = std::make_shared<CaptureSink>();
    Log::AddSink(capture);
    EngineConfig cfg;
    // Equals the frame time that Run passes, so frame length and physics step match and times in
    // the tests can be turned into step counts.
    cfg.fixedDeltaTime = 0.02;
    cfg.workerThreads = 1;
    engine = std::make_unique<Engine>(cfg);
    world = &engine->Service<Physics2DWorld>();
  }
  // The engine goes first, while the sink is still attached and stderr still off, so messages
  // logged during its shutdown stay out of the test output. The world pointer is dead from then
  // on.
  void TearDown() override {
    engine.reset();
    Log::RemoveSink(capture);
    Log::SetStderr(true);
  }
  void Run(double seconds) {
    // Adding 0.5 before the cast rounds to the nearest count, so a quotient a hair under a whole
    // number does not lose a frame. Run(0.5) gives 25.5, cut to 25 frames.
    for (int i = 0; i < static_cast<int>(seconds / 0.02 + 0.5); ++i) engine->Frame(0.02);
  }
  // Adds no Rigidbody2D, so the collider is static. The position is the box's centre: size {20, 1}
  // at the origin has its top at y = 0.5.
  Object* Box(const char* name, Vec2 at, Vec2 size, int layer = 0) {
    Object* o = engine->CreateObject(name);
    o->SetLayer(layer);
    o->transform().SetPosition(at);
    o->AddComponent<BoxCollider2D>()->SetSize(size);
    return o;
  }
  // The body is added before the collider, so the collider finds it on the object at once; the
  // opposite order has its own test below.
  Object* Ball(const char* name, Vec2 at, RigidbodyType2D type = RigidbodyType2D::Dynamic) {
    Object* o = engine->CreateObject(name);
    o->transform().SetPosition(at);
    o->AddComponent<Rigidbody2D>()->SetBodyType(type);
    o->AddComponent<CircleCollider2D>()->SetRadius(0.5f);
    return o;
  }
  std::shared_ptr<CaptureSink> capture;
  std::unique_ptr<Engine> engine;
  // Borrowed from the engine and valid only as long as it lives.
  Physics2DWorld* world = nullptr;
};

}  // namespace

TEST_F(Physics2DTest, FallingBodyLandsOnGroundAndSleeps) {
  Box("Ground", {0, 0}, {20, 1});
  Object* ball = Ball("Ball", {0, 5});
  auto* rb = ball->GetComponent<Rigidbody2D>();
  Run(0.5);
  // Half a second of free fall covers 0.5 * 9.81 * 0.25, about 1.23, which puts the ball near
  // 3.77.
  EXPECT_LT(ball->transform().position().y, 4.0f);  // the transform follows the body
  EXPECT_FALSE(rb->IsSleeping());
  // The limit of 300 frames, 6 s, makes a ball that stays awake fail the next check instead of
  // looping for ever.
  for (int i = 0; i < 300 && !rb->IsSleeping(); ++i) engine->Frame(0.02);
  EXPECT_TRUE(rb->IsSleeping());
  // Ground top 0.5 plus ball radius 0.5 gives 1.0.
  EXPECT_NEAR(ball->transform().position().y, 1.0f, 0.03f);  // resting on the ground's top at 0.5

  rb->WakeUp();
  EXPECT_FALSE(rb->IsSleeping());
}

// One table covers the three body types: a dynamic body falls, a kinematic one moves by its
// velocity alone, and a static one ignores even a velocity it has been given.
TEST_F(Physics2DTest, BodyTypesUnderGravity) {
  struct Case {
    RigidbodyType2D type;
    Vec2 velocity;
    Vec2 expectedMove;  // after 1 s; NAN y means "fell"
  };
  const Case cases[] = {
      {RigidbodyType2D::Dynamic, {0, 0}, {0, NAN}},
      {RigidbodyType2D::Kinematic, {0, 0}, {0, 0}},
      {RigidbodyType2D::Kinematic, {2, 1}, {2, 1}},
      {RigidbodyType2D::Static, {2, 1}, {0, 0}},
  };
  for (const Case& c : cases) {
    Object* o = Ball("Body", {0, 10}, c.type);
    o->GetComponent<Rigidbody2D>()->SetVelocity(c.velocity);
    Run(1.0);
    Vec3 p = o->transform().position();
    EXPECT_NEAR(p.x, c.expectedMove.x, 1e-3f) << int(c.type);
    // NAN does not compare equal to itself, so the marker needs isnan. The fall is checked loosely
    // because stepping differs from the closed formula: 50 steps that update velocity before
    // position would drop 5.00, not 4.905.
    if (std::isnan(c.expectedMove.y))
      EXPECT_NEAR(p.y, 10 - 0.5f * 9.81f, 0.3f);
    else
      EXPECT_NEAR(p.y, 10 + c.expectedMove.y, 1e-3f) << int(c.type);
    engine->Destroy(o);
    // A frame of zero length lets the destruction go through without advancing time, before the
    // next case puts its body in the same place.
    engine->Frame(0);
  }
}

TEST_F(Physics2DTest, SwitchingToKinematicStopsTheFall) {
  Object* o = Ball("Actor", {0, 10});
  auto* rb = o->GetComponent<Rigidbody2D>();
  Run(0.5);
  rb->SetIsKinematic(true);
  // A kinematic body keeps moving by its velocity, so the speed gained in the fall has to be
  // cleared for it to stand still.
  rb->SetVelocity({0, 0});
  float y = o->transform().position().y;
  Run(0.5);
  EXPECT_FLOAT_EQ(o->transform().position().y, y);
  rb->SetIsKinematic(false);
  Run(0.2);
  // From rest, 0.2 s of falling covers about 0.196, so a drop of 0.1 leaves room for stepping
  // error.
  EXPECT_LT(o->transform().position().y, y - 0.1f);
}

// With mass 2 and step 0.02, Force gives 1 * 0.02 / 2 = 0.01, Acceleration leaves out the mass
// (0.02), Impulse leaves out the time (0.5) and VelocityChange leaves out both (1.0).
TEST_F(Physics2DTest, AddForceModes) {
  world->SetGravity({0, 0});
  struct Case {
    ForceMode mode;
    float expectedVx;  // mass 2, force (1, 0), one step of 0.02 s
  };
  const Case cases[] = {
      {ForceMode::Force, 0.01f},
      {ForceMode::Acceleration, 0.02f},
      {ForceMode::Impulse, 0.5f},
      {ForceMode::VelocityChange, 1.0f},
  };
  for (const Case& c : cases) {
    Object* o = Ball("Body", {0, 0});
    auto* rb = o->GetComponent<Rigidbody2D>();
    rb->SetMass(2);
    rb->AddForce({1, 0}, c.mode);
    // Steps the world directly instead of running a frame, so exactly one step acts on the force.
    world->Step(0.02f);
    EXPECT_NEAR(rb->velocity().x, c.expectedVx, 1e-4f) << int(c.mode);
    world->Step(0.02f);  // forces do not carry over to the next step
    EXPECT_NEAR(rb->velocity().x, c.expectedVx, 1e-4f) << int(c.mode);
    // No frame runs between cases, so the body is removed at once; otherwise the next one would
    // start on top of it at the origin.
    engine->DestroyImmediate(o);
  }
}

// Pushes along a frozen axis, a free axis and the frozen rotation together, so the free y motion
// proves that the forces did arrive.
TEST_F(Physics2DTest, ConstraintsHoldAgainstForces) {
  world->SetGravity({0, 0});
  Object* o = engine->CreateObject("Plank");
  auto* rb = o->AddComponent<Rigidbody2D>();
  o->AddComponent<BoxCollider2D>()->SetSize({2, 0.5f});
  rb->SetConstraints(kFreezeRotation2D | kFreezePositionX2D);
  rb->AddTorque(50, ForceMode::Impulse);
  rb->AddForce({10, 10}, ForceMode::VelocityChange);
  Run(0.5);
  EXPECT_NEAR(o->transform().position().x, 0, 1e-5f);
  // The free axis keeps its full speed: 10 for 0.5 s is 5.
  EXPECT_NEAR(o->transform().position().y, 5, 0.05f);
  EXPECT_NEAR(rb->rotation(), 0, 1e-4f);
  EXPECT_FLOAT_EQ(rb->angularVelocity(), 0);
}

TEST_F(Physics2DTest, TransformMovedFromOutsideTeleportsTheBodyAndWakesIt) {
  Box("Ground", {0, 0}, {20, 1});
  Object* ball = Ball("Ball", {0, 1});
  auto* rb = ball->GetComponent<Rigidbody2D>();
  // The ball starts at its resting height, so it only has to settle; the ASSERT after the loop
  // matters because waking means nothing for a body that was never asleep.
  for (int i = 0; i < 200 && !rb->IsSleeping(); ++i) engine->Frame(0.02);
  ASSERT_TRUE(rb->IsSleeping());
  ball->transform().SetPosition({NAN, 8, 0});  // ignored rather than handed to the solver
  engine->Frame(0.02);
  EXPECT_NEAR(rb->position().x, 0, 1e-4f);
  ball->transform().SetPosition({5, 8, 0});
  engine->Frame(0.02);
  EXPECT_FALSE(rb->IsSleeping());
  EXPECT_NEAR(rb->position().x, 5, 1e-4f);
  // Below 8 after a single frame: the moved body is simulated in the same frame that picks up its
  // new position.
  EXPECT_LT(rb->position().y, 8.0f);
  // A drop of 7 takes about 1.2 s, so 2 s also covers settling. At x = 5 the ball is still over
  // the ground, which reaches to 10.
  Run(2);
  EXPECT_NEAR(ball->transform().position().y, 1.0f, 0.03f);
}

TEST_F(Physics2DTest, ColliderShapesFollowScaleOffsetAndParentBody) {
  Object* circle = engine->CreateObject("Circle");
  circle->transform().SetLocalScale({2, 3, 1});
  auto* cc = circle->AddComponent<CircleCollider2D>();
  cc->SetRadius(0.5f);
  cc->SetOffset({1, 0});
  Bounds b = cc->bounds();
  EXPECT_NEAR(b.center.x, 2, 1e-4f);  // offset scaled too
  // The larger scale is 3, so the radius becomes 0.5 * 3 = 1.5 and the width 3.
  EXPECT_NEAR(b.size().x, 3, 1e-4f);  // radius by the larger of x and y
  EXPECT_NEAR(b.size().y, 3, 1e-4f);

  Object* box = Box("Box", {0, 0}, {2, 1});
  box->transform().SetLocalEulerAngles({0, 0, 90});
  box->transform().SetLocalScale({1, 2, 1});
  engine->Frame(0.02);  // scale and rotation reach the shape at the next step
  Bounds bb = box->GetComponent<BoxCollider2D>()->bounds();
  // Size {2, 1} scaled by {1, 2} is 2 by 2, and a quarter turn leaves that unchanged; without the
  // scale the rotated box would measure 1 by 2.
  EXPECT_NEAR(bb.size().x, 2, 1e-3f);
  EXPECT_NEAR(bb.size().y, 2, 1e-3f);

  // A collider on a child moves with the parent's body and adds to its shape.
  world->SetGravity({0, 0});
  Object* parent = engine->CreateObject("Cart");
  parent->transform().SetPosition({0, 20});
  auto* rb = parent->AddComponent<Rigidbody2D>();
  Object* wheel = engine->CreateObject("Wheel", &parent->transform());
  wheel->transform().SetLocalPosition({1, 0, 0});
  auto* wc = wheel->AddComponent<CircleCollider2D>();
  // The wheel has no body of its own, so its collider attaches to the one on its parent.
  EXPECT_EQ(wc->attachedRigidbody(), rb);
  rb->SetVelocity({1, 0});
  Run(1);
  // The wheel starts 1 to the right of the cart and both travel 1, so its centre ends at 2.
  EXPECT_NEAR(wc->bounds().center.x, 2, 1e-3f);
  EXPECT_NEAR(wc->bounds().center.y, 20, 1e-3f);
  EXPECT_NEAR(wheel->transform().position().x, 2, 1e-3f);

  // Removing the body leaves the child collider static where it is.
  rb->SetEnabled(false);
  // Read without a frame in between: disabling the body detaches its colliders at once.
  EXPECT_EQ(wc->attachedRigidbody(), nullptr);
  EXPECT_TRUE(wc->OverlapPoint({2, 20}));

  // A body added after its collider takes the collider over.
  Object* late = engine->CreateObject("Late");
  late->transform().SetPosition({0, 40});
  auto* lc = late->AddComponent<BoxCollider2D>();
  auto* lrb = late->AddComponent<Rigidbody2D>();
  EXPECT_EQ(lc->attachedRigidbody(), lrb);
  EXPECT_EQ(lrb->attachedColliders().size(), 1u);
}

TEST_F(Physics2DTest, PolygonColliderTakesConcaveOutlinesAndRefusesBadOnes) {
  Object* o = engine->CreateObject("L");
  auto* pc = o->AddComponent<PolygonCollider2D>();
  // The outline is an L whose missing corner is the square from (1, 1) to (2, 2). A convex hull of
  // the same points would cover part of that corner.
  ASSERT_TRUE(pc->SetPoints({{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}}));
  EXPECT_TRUE(pc->OverlapPoint({0.5f, 1.5f}));
  EXPECT_TRUE(pc->OverlapPoint({1.5f, 0.5f}));
  EXPECT_FALSE(pc->OverlapPoint({1.5f, 1.5f}));  // the notch

  // In order: fewer than three points, points on one line with no area, a coordinate that is not
  // finite, and one point over the limit.
  const std::vector<std::vector<Vec2>> bad = {
      {{0, 0}, {1, 1}},
      {{0, 0}, {1, 1}, {2, 2}},
      {{0, 0}, {1, 0}, {NAN, 1}},
      std::vector<Vec2>(PolygonCollider2D::kMaxPoints + 1, Vec2{1, 1}),
  };
  for (auto& pts : bad) {
    // Clearing first makes each outline produce its own message; otherwise the first one would
    // satisfy the check for the rest.
    capture->Clear();
    EXPECT_FALSE(pc->SetPoints(pts)) << pts.size();
    EXPECT_TRUE(capture->Contains("PolygonCollider2D on 'L'"));
  }
  EXPECT_TRUE(pc->OverlapPoint({0.5f, 1.5f}));  // the old outline stays
}

// The boxes span 1.5 to 2.5, 3.5 to 4.5 and 5.5 to 6.5 on x, and expected distances run from the
// origin to the near face: 5.5 - 3 = 2.5 for "Far". No frame runs, so the queries must see
// colliders that were only just created.
TEST_F(Physics2DTest, RaycastHitsNearestColliderInMask) {
  Box("Near", {2, 0}, {1, 1}, 8);
  Box("Middle", {4, 0}, {1, 1}, 9);
  Box("Far", {6, 0}, {1, 1}, 8);
  struct Case {
    Vec2 origin;
    float distance;
    uint32_t mask;
    const char* expected;  // null: no hit
    float expectedDistance;
  };
  const Case cases[] = {
      {{0, 0}, INFINITY, kAllLayers, "Near", 1.5f},
      {{0, 0}, INFINITY, 1u << 9, "Middle", 3.5f},
      {{0, 0}, 1.0f, kAllLayers, nullptr, 0},
      {{0, 0}, INFINITY, 1u << 10, nullptr, 0},
      {{3, 0}, INFINITY, 1u << 8, "Far", 2.5f},
      {{2, 0}, 1.0f, kAllLayers, "Near", 0},  // starts inside
      {{0, 2}, INFINITY, kAllLayers, nullptr, 0},
  };
  for (const Case& c : cases) {
    RaycastHit2D hit = Physics2D::Raycast(c.origin, {1, 0}, c.distance, c.mask);
    if (!c.expected) {
      EXPECT_FALSE(hit) << c.origin.x << "," << c.origin.y;
      continue;
    }
    ASSERT_TRUE(hit) << c.expected;
    EXPECT_EQ(hit.collider->name(), c.expected);
    EXPECT_NEAR(hit.distance, c.expectedDistance, 1e-3f) << c.expected;
  }
  RaycastHit2D hit = Physics2D::Raycast({0, 0}, {1, 0});
  EXPECT_NEAR(hit.point.x, 1.5f, 1e-3f);
  EXPECT_NEAR(hit.normal.x, -1, 1e-4f);
  // A zero direction leaves only the start point to test, and no collider covers the origin.
  EXPECT_FALSE(Physics2D::Raycast({0, 0}, {0, 0}));
  // A camera ray into the screen has no x/y direction but still picks what is under it.
  RaycastHit2D under = Physics2D::Raycast({2.2f, 0.1f}, {0, 0}, INFINITY, kAllLayers);
  ASSERT_TRUE(under);
  EXPECT_EQ(under.collider->name(), "Near");
  // A collider without a body still gives a valid hit, so callers must check the hit's body for
  // null.
  EXPECT_EQ(under.rigidbody(), nullptr);
  EXPECT_FALSE(Physics2D::Raycast({NAN, 0}, {1, 0}));
}

TEST_F(Physics2DTest, RaycastSkipsDisabledCollidersAtOnce) {
  // Cast, disable the hit, cast again, enable: all within one frame, as a grid walker does.
  Object* under = Box("Under", {0, 0}, {1, 1}, 8);
  Box("Next", {1, 0}, {1, 1}, 8);
  // The origin lies inside "Under", so the first cast hits it at distance 0.
  auto first = Physics2D::Raycast({0, 0}, {1, 0}, 1, 1u << 8);
  ASSERT_TRUE(first);
  EXPECT_EQ(first.collider->name(), "Under");
  first.collider->SetEnabled(false);
  auto second = Physics2D::Raycast({0, 0}, {1, 0}, 1, 1u << 8);
  first.collider->SetEnabled(true);
  ASSERT_TRUE(second);
  EXPECT_EQ(second.collider->name(), "Next");
  // "Next" is centred at 1 and 1 wide, so its near face is at 0.5.
  EXPECT_NEAR(second.distance, 0.5f, 1e-3f);
  EXPECT_EQ(Physics2D::Raycast({0, 0}, {1, 0}, 1, 1u << 8).collider.get(), under->GetComponent<Collider2D>());
}

TEST_F(Physics2DTest, CollisionEnterReportsTheWallOncePerContact) {
  world->SetGravity({0, 0});
  Object* wall = Box("WallRight", {3, 0}, {1, 10}, 12);
  auto* wallLog = wall->AddComponent<ContactLog>();
  Object* ball = Ball("Ball", {0, 0});
  ball->SetLayer(4);
  auto* log = ball->AddComponent<ContactLog>();
  auto* rb = ball->GetComponent<Rigidbody2D>();
  rb->SetVelocity({5, 0});
  // The wall's face is at 2.5 and the ball's radius is 0.5, so they touch when the centre reaches
  // 2, after 0.4 s.
  Run(0.5);
  // An ASSERT, because normals[0] is read below and an empty vector would make that undefined.
  ASSERT_EQ(log->enters, std::vector<std::string>{"WallRight"});
  EXPECT_EQ(log->layers, std::vector<int>{12});
  EXPECT_NEAR(log->normals[0].x, -1, 1e-3f);  // points from the wall towards the ball
  EXPECT_EQ(wallLog->enters, std::vector<std::string>{"Ball"});
  EXPECT_EQ(wallLog->layers, std::vector<int>{4});

  // Pressed against the wall for a while: still one contact.
  for (int i = 0; i < 25; ++i) {
    // A force lasts for one step, so it is applied again before each frame to keep up the
    // pressure.
    rb->AddForce({20, 0});
    engine->Frame(0.02);
  }
  EXPECT_EQ(log->enters.size(), 1u);
  EXPECT_TRUE(log->exits.empty());

  // Leave and come back: a second contact.
  rb->SetVelocity({-5, 0});
  Run(0.3);
  EXPECT_EQ(log->exits, std::vector<std::string>{"WallRight"});
  rb->SetVelocity({5, 0});
  // The ball moved about 1.5 away in 0.3 s; 0.5 s at the same speed covers 2.5, enough to reach
  // the wall again.
  Run(0.5);
  EXPECT_EQ(log->enters.size(), 2u);
}

TEST_F(Physics2DTest, ConcaveColliderReportsOneContactForItsPieces) {
  world->SetGravity({0, 0});
  // A U-shaped cup of several pieces; a ball dropped into its notch touches two of them.
  Object* cup = engine->CreateObject("Cup");
  cup->AddComponent<PolygonCollider2D>()->SetPoints({{-2, 0}, {2, 0}, {2, 2}, {1, 2}, {0.3f, 0.5f}, {-0.3f, 0.5f}, {-1, 2}, {-2, 2}});
  // With a single piece the test would prove nothing about merging, so the split is checked first.
  ASSERT_GT(cup->GetComponent<PolygonCollider2D>()->fixtures().size(), 1u);
  Object* ball = Ball("Ball", {0, 3});
  auto* log = ball->AddComponent<ContactLog>();
  ball->GetComponent<Rigidbody2D>()->SetVelocity({0, -4});
  // The ball stops on the two slopes with its centre near y = 1.04, just clear of the floor of the
  // notch. It gets there in about 0.5 s, and the remaining second shows that no further enter or
  // exit follows.
  Run(1.5);
  EXPECT_EQ(log->enters, std::vector<std::string>{"Cup"});
  EXPECT_TRUE(log->exits.empty());
}

TEST_F(Physics2DTest, TriggersReportTriggerEnterAndDoNotBlock) {
  world->SetGravity({0, 0});
  Object* zone = Box("Zone", {3, 0}, {1, 10});
  zone->GetComponent<Collider2D>()->SetIsTrigger(true);
  Object* ball = Ball("Ball", {0, 0});
  auto* log = ball->AddComponent<ContactLog>();
  ball->GetComponent<Rigidbody2D>()->SetVelocity({5, 0});
  Run(1.5);
  EXPECT_EQ(log->triggers, std::vector<std::string>{"Zone"});
  EXPECT_TRUE(log->enters.empty());
  // Unhindered, 5 * 1.5 takes the ball to 7.5, well past the zone's far side at 3.5.
  EXPECT_GT(ball->transform().position().x, 5);
}

TEST_F(Physics2DTest, PointerPressReachesTheTopmostCollidersComponents) {
  Object* back = Box("Back", {0, 0}, {4, 4});
  auto* backLog = back->AddComponent<PressLog>();
  Object* front = Box("Front", {1, 0}, {1, 1});
  // Box places objects at z = 0, so "Front" is moved to z = -1; where the two overlap, the lower z
  // is picked.
  front->transform().SetPosition({1, 0, -1});
  auto* frontLog = front->AddComponent<PressLog>();
  auto* events = front->AddComponent<PointerEvents2D>();
  int bound = 0;
  // Counts through the event component, while PressLog on the same object listens through the
  // interface: one press has to reach both.
  events->onPointerDown.Add([&](const PointerEvent2D& e) { bound += e.collider->name() == "Front"; });

  EXPECT_EQ(world->PickCollider2D({1, 0}), front->GetComponent<Collider2D>());
  EXPECT_EQ(world->DispatchPointer({1, 0}, true, 3), front->GetComponent<Collider2D>());
  EXPECT_EQ(bound, 1);
  // Released elsewhere: the up still goes to the pressed object.
  world->DispatchPointer({-1.5f, 0}, false, 3);
  // The release point lies over "Back" but outside "Front", so the target comes from the press
  // stored for pointer 3, not from what is under the pointer now.
  EXPECT_EQ(frontLog->events, (std::vector<std::string>{"down3", "up3"}));
  EXPECT_TRUE(backLog->events.empty());

  world->DispatchPointer({-1.5f, 0}, true, 0);
  world->DispatchPointer({-1.5f, 0}, false, 0);
  EXPECT_EQ(backLog->events, (std::vector<std::string>{"down0", "up0"}));

  EXPECT_EQ(world->DispatchPointer({10, 10}, true, 1), nullptr);
  EXPECT_EQ(world->DispatchPointer({10, 10}, false, 1), nullptr);
  EXPECT_EQ(world->DispatchPointer({0, 0}, false, 7), nullptr);  // never pressed

  // A disabled component and an object destroyed while pressed get nothing.
  frontLog->SetEnabled(false);
  world->DispatchPointer({1, 0}, true, 2);
  engine->DestroyImmediate(front);
  // "Back" still lies under this point, yet the release is not handed on to it. The front's
  // component pointers are dead here.
  EXPECT_EQ(world->DispatchPointer({1, 0}, false, 2), nullptr);
}

TEST_F(Physics2DTest, HingeJointHoldsBodyToWorldOrConnectedBody) {
  Object* a = Ball("Pinned", {2, 5});
  auto* hinge = a->AddComponent<HingeJoint2D>();
  Run(1);
  EXPECT_TRUE(hinge->isJoined());
  EXPECT_NEAR(a->transform().position().x, 2, 0.02f);  // auto-configured: held where it was
  EXPECT_NEAR(a->transform().position().y, 5, 0.02f);

  hinge->SetConnectedAnchor({3, 6});  // world point, no connected body
  EXPECT_FALSE(hinge->autoConfigureConnectedAnchor());
  // Moving the anchor does not teleport the ball: the joint pulls it from (2, 5) to (3, 6) over
  // the following steps.
  Run(2);
  EXPECT_NEAR(a->transform().position().x, 3, 0.05f);
  EXPECT_NEAR(a->transform().position().y, 6, 0.05f);

  // Dragging by a kinematic body: the pinned point follows it.
  Object* handle = Ball("Handle", {0, 0}, RigidbodyType2D::Kinematic);
  // The joint brings both centres together, and two solid balls would push each other apart; as a
  // trigger the handle does not.
  handle->GetComponent<Collider2D>()->SetIsTrigger(true);
  hinge->SetConnectedBody(handle->GetComponent<Rigidbody2D>());
  // With a connected body the anchor is a point on that body, and zero is its centre, which is why
  // the two positions should agree below.
  hinge->SetConnectedAnchor({0, 0});
  handle->GetComponent<Rigidbody2D>()->SetVelocity({1, 0});
  Run(2);
  EXPECT_NEAR(a->transform().position().x, handle->transform().position().x, 0.1f);
  EXPECT_NEAR(a->transform().position().y, handle->transform().position().y, 0.1f);
}

// Removes a joint's connected body, an object inside its own contact callback, and a jointed body
// between frames, then checks that the world's body count follows.
TEST_F(Physics2DTest, DestroyingObjectsMidSimulationIsSafe) {
  Box("Ground", {0, 0}, {20, 1});
  Object* anchorBody = Ball("Anchor", {0, 6}, RigidbodyType2D::Kinematic);
  Object* hanging = Ball("Hanging", {1, 6});
  auto* hinge = hanging->AddComponent<HingeJoint2D>();
  hinge->SetConnectedBody(anchorBody->GetComponent<Rigidbody2D>());
  Object* popper = Ball("Popper", {3, 4});
  popper->AddComponent<ContactLog>()->destroySelfOnHit = true;
  Object* child = engine->CreateObject("ChildShape", &popper->transform());
  child->AddComponent<BoxCollider2D>();
  Ref<Object> popperRef(popper);
  // The popper has dropped only about 0.44 of its way to the ground, so it is still alive when the
  // bodies are counted.
  Run(0.3);
  ASSERT_TRUE(hinge->isJoined());
  size_t before = world->bodyCount();

  engine->Destroy(anchorBody);  // the hinge falls back to the world
  Run(2);
  EXPECT_TRUE(hinge->isJoined());
  EXPECT_NEAR(hanging->transform().position().y, 6, 0.3f);
  EXPECT_FALSE(popperRef);  // destroyed from its own contact event
  // The anchor and the popper are gone; the hanging ball remains.
  EXPECT_EQ(world->bodyCount(), before - 2);

  engine->DestroyImmediate(hanging);
  Run(0.2);
  EXPECT_EQ(world->bodyCount(), before - 3);
  // The sink was not cleared during the test, so this covers each message since SetUp.
  EXPECT_FALSE(capture->Contains("Exception"));
}
