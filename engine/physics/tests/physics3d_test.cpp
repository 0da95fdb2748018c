/*
 * Checks the 3D PhysicsWorld through an Engine: falling and sleeping, force modes, explosions,
 * spring joints, sphere queries, contacts and triggers. The fixture gives each test its own engine
 * and advances it in frames of 0.02 s, while its helpers make static boxes or balls with a body.
 * Tests either run whole frames, which also bring transforms and bodies into line, or step the
 * world directly when one exact step matters. Contacts are read back from a listener component
 * that stores what its callbacks received.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/engine.h"
#include "engine/core/log.h"
#include "engine/physics/collider.h"
#include "engine/physics/physics_world.h"
#include "engine/physics/rigidbody.h"
#include "engine/physics/spring_joint.h"

using namespace zv;

namespace {

// Keeps one entry for each callback, so a repeated enter shows up as a longer list. It can also
// ask for the destruction of its own object while the contact is being reported.
struct HitLog : Component, CollisionListener {
  std::vector<std::string> enters, exits, triggers;
  std::vector<int> layers;
  std::vector<Vec3> normals;
  bool destroySelfOnHit = false;
  void OnCollisionEnter(const Collision& c) override {
    enters.push_back(c.otherName);
    layers.push_back(c.otherLayer);
    normals.push_back(c.normal);
    if (destroySelfOnHit) engine().Destroy(&gameObject());
  }
  void OnCollisionExit(const Collision& c) override { exits.push_back(c.otherName); }
  void OnTriggerEnter(Collider& other) override { triggers.push_back(other.name()); }
};

class Physics3DTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Log::SetStderr(false);
    capture = std::make_shared<CaptureSink>();
    Log::AddSink(capture);
    EngineConfig cfg;
    cfg.fixedDeltaTime = 0.02;
    cfg.workerThreads = 1;
    engine = std::make_unique<Engine>(cfg);
    world = &engine->Service<PhysicsWorld>();
  }
  void TearDown() override {
    // The engine is destroyed while the sink still listens, and the world pointer is not valid
    // after this.
    engine.reset();
    Log::RemoveSink(capture);
    Log::SetStderr(true);
  }
  void Run(double seconds) {
    // Rounds to the nearest number of frames: Run(0.3) makes 15.
    for (int i = 0; i < static_cast<int>(seconds / 0.02 + 0.5); ++i) engine->Frame(0.02);
  }
  // Without a Rigidbody the box is static. The position is its centre, so a ground 1 thick at y =
  // -0.5 has its top at 0.
  Object* Wall(const char* name, Vec3 at, Vec3 size, int layer = 0) {
    Object* o = engine->CreateObject(name);
    o->SetLayer(layer);
    o->transform().SetPosition(at);
    o->AddComponent<BoxCollider>()->SetSize(size);
    return o;
  }
  // The body comes before the collider, which therefore attaches to it straight away; the tests
  // change kinematic state, mass or gravity afterwards.
  Object* Ball(const char* name, Vec3 at, float radius = 0.5f) {
    Object* o = engine->CreateObject(name);
    o->transform().SetPosition(at);
    o->AddComponent<Rigidbody>();
    o->AddComponent<SphereCollider>()->SetRadius(radius);
    return o;
  }
  std::shared_ptr<CaptureSink> capture;
  std::unique_ptr<Engine> engine;
  PhysicsWorld* world = nullptr;
};

}  // namespace

TEST_F(Physics3DTest, FallingBodyLandsOnGroundAndSleeps) {
  Wall("Ground", {0, -0.5f, 0}, {20, 1, 20});
  Object* ball = Ball("Ball", {0, 4, 0});
  auto* rb = ball->GetComponent<Rigidbody>();
  Run(0.5);
  EXPECT_LT(ball->transform().position().y, 3.0f);
  // At most 500 frames, 10 s, so a ball that does not fall asleep fails the check below instead of
  // hanging the run.
  for (int i = 0; i < 500 && !rb->IsSleeping(); ++i) engine->Frame(0.02);
  EXPECT_TRUE(rb->IsSleeping());
  EXPECT_NEAR(ball->transform().position().y, 0.5f, 0.03f);
  rb->WakeUp();
  EXPECT_FALSE(rb->IsSleeping());
}

// Three separate settings can each stop the fall, and each is tried alone against the same dynamic
// body, so a failure points to one of them.
TEST_F(Physics3DTest, KinematicAndGravityFreeBodiesDoNotFall) {
  struct Case {
    const char* name;
    bool kinematic, useGravity;
    uint32_t constraints;
    bool falls;
  };
  const Case cases[] = {
      {"dynamic", false, true, kConstraintsNone, true},
      {"kinematic", true, true, kConstraintsNone, false},
      {"no gravity", false, false, kConstraintsNone, false},
      {"frozen y", false, true, kFreezePositionY, false},
  };
  for (const Case& c : cases) {
    Object* o = Ball(c.name, {0, 10, 0});
    auto* rb = o->GetComponent<Rigidbody>();
    rb->SetIsKinematic(c.kinematic);
    rb->SetUseGravity(c.useGravity);
    rb->SetConstraints(c.constraints);
    Run(1);
    float y = o->transform().position().y;
    if (c.falls)
      EXPECT_NEAR(y, 10 - 0.5f * 9.81f, 0.3f) << c.name;
    else
      EXPECT_NEAR(y, 10, 1e-4f) << c.name;
    // Each case starts at the same point, so the last ball must be gone before the next is made.
    engine->DestroyImmediate(o);
  }
}

// The expected speeds are 1 * 0.02 / 2, then 1 * 0.02 without the mass, 1 / 2 without the time,
// and 1 without either.
TEST_F(Physics3DTest, AddForceModes) {
  world->SetGravity({0, 0, 0});
  struct Case {
    ForceMode mode;
    float expectedVx;  // mass 2, force (1, 0, 0), one step of 0.02 s
  };
  const Case cases[] = {
      {ForceMode::Force, 0.01f},
      {ForceMode::Acceleration, 0.02f},
      {ForceMode::Impulse, 0.5f},
      {ForceMode::VelocityChange, 1.0f},
  };
  for (const Case& c : cases) {
    Object* o = Ball("Body", {0, 0, 0});
    auto* rb = o->GetComponent<Rigidbody>();
    rb->SetMass(2);
    rb->SetAngularDrag(0);
    rb->AddForce({1, 0, 0}, c.mode);
    world->Step(0.02f);
    EXPECT_NEAR(rb->velocity().x, c.expectedVx, 1e-4f) << int(c.mode);
    world->Step(0.02f);
    // An unchanged speed shows two things: the force was used up by the first step, and nothing
    // slows the body down by itself.
    EXPECT_NEAR(rb->velocity().x, c.expectedVx, 1e-4f) << int(c.mode);
    engine->DestroyImmediate(o);
  }
}

TEST_F(Physics3DTest, ExplosionPushesBodiesAwayByDistance) {
  world->SetGravity({0, 0, 0});
  // Nearest points at 1, 2, 3 and 6 from the blast, apart so they do not touch.
  std::vector<Rigidbody*> bodies;
  for (float x : {1.25f, 2.25f, 3.25f, 6.25f})
    bodies.push_back(Ball("Ball", {x, 0, 0}, 0.25f)->GetComponent<Rigidbody>());
  // Strength 10, blast at the origin, radius 5 and no upwards shift. Strength falls off linearly
  // with the distance to the ball's surface, not to its centre: 1.25 - 0.25 = 1 for the first.
  for (auto* rb : bodies) rb->AddExplosionForce(10, {0, 0, 0}, 5, 0, ForceMode::Impulse);
  world->Step(0.02f);
  // The factor is 1 - distance / radius, so the three balls in range get 8, 6 and 4.
  EXPECT_NEAR(bodies[0]->velocity().x, 10 * (1 - 1 / 5.0f), 0.05f);
  EXPECT_NEAR(bodies[1]->velocity().x, 10 * (1 - 2 / 5.0f), 0.05f);
  EXPECT_NEAR(bodies[2]->velocity().x, 10 * (1 - 3 / 5.0f), 0.05f);
  EXPECT_FLOAT_EQ(bodies[3]->velocity().x, 0);  // beyond the radius
  for (auto* rb : bodies) EXPECT_NEAR(rb->velocity().y, 0, 1e-5f);

  // The upwards modifier lifts; a radius of 0 reaches any distance at full force.
  Object* far = Ball("Far", {0, 0, 40});
  auto* rb = far->GetComponent<Rigidbody>();
  rb->AddExplosionForce(4, {0, 0, 0}, 0, 10, ForceMode::VelocityChange);
  world->Step(0.02f);
  // The total speed stays 4 at a distance of 40, so the upwards modifier turns the push without
  // making it stronger.
  EXPECT_NEAR(rb->velocity().Length(), 4, 1e-3f);
  // Lowering the blast point by 10 gives a direction near (0, 10, 40), so the speed of 4 splits
  // into about 0.97 up and 3.88 along z.
  EXPECT_GT(rb->velocity().y, 0.5f);
  EXPECT_GT(rb->velocity().z, 3.5f);
}

TEST_F(Physics3DTest, SpringJointPullsBack) {
  world->SetGravity({0, 0, 0});
  Object* ball = Ball("Ball", {1, 2, 3});
  auto* rb = ball->GetComponent<Rigidbody>();
  auto* spring = ball->AddComponent<SpringJoint>();
  spring->spring = 10;
  spring->damper = 1;
  spring->tolerance = 0.05f;
  // Read before any frame has run: the anchor is placed as soon as the component is added.
  EXPECT_EQ(spring->connectedAnchor(), (Vec3{1, 2, 3}));  // the world point where the ball was

  rb->AddForce({3, 0, 0}, ForceMode::VelocityChange);
  Run(0.3);
  float out = ball->transform().position().x;
  // Free flight would cover 0.9 in 0.3 s. The spring has slowed the ball by now, but it must
  // clearly have left its place for the return to mean anything.
  EXPECT_GT(out, 1.4f);
  Run(10);
  // The spring gives no force within its tolerance of 0.05, so the ball may come to rest off the
  // anchor by that much; 0.06 allows for it.
  EXPECT_NEAR(ball->transform().position().x, 1, 0.06f);
  EXPECT_NEAR(ball->transform().position().y, 2, 0.01f);

  // Under gravity it hangs where the spring carries the weight: stretch = m g / k.
  world->SetGravity({0, -9.81f, 0});
  rb->SetMass(1);
  // With mass 1 and damper 1 the swing shrinks by about e^(-t/2), so after 12 s roughly 0.25
  // percent of it is left.
  Run(12);
  // 1 * 9.81 / 10 = 0.981 below the anchor.
  EXPECT_NEAR(ball->transform().position().y, 2 - 0.981f, 0.03f);
}

TEST_F(Physics3DTest, SpringJointToAnotherBodyPullsBoth) {
  world->SetGravity({0, 0, 0});
  Object* a = Ball("A", {0, 0, 0});
  Object* b = Ball("B", {4, 0, 0});
  auto* spring = a->AddComponent<SpringJoint>();
  spring->SetConnectedBody(b->GetComponent<Rigidbody>());
  // Zero is in B's local space, and setting it turns off the automatic anchor, which would
  // otherwise be the point of B's space where A's anchor lies.
  spring->SetConnectedAnchor({0, 0, 0});  // pull the centres together
  spring->minDistance = 2;
  // Equal limits make 2 the rest length, apart from the tolerance: the spring pulls beyond it and
  // pushes below it. The balls start 4 apart.
  spring->maxDistance = 2;
  spring->damper = 2;
  Run(8);
  float gap = b->transform().position().x - a->transform().position().x;
  EXPECT_NEAR(gap, 2, 0.05f);
  // The spring pushes both balls equally and oppositely, and their masses are equal, so the sum of
  // the positions stays 0 + 4: they end near 1 and 3.
  EXPECT_NEAR(a->transform().position().x + b->transform().position().x, 4, 0.01f);  // momentum kept
}

TEST_F(Physics3DTest, OverlapSphereFindsCollidersInMaskAndRange) {
  world->SetGravity({0, 0, 0});
  Wall("Box", {2, 0, 0}, {1, 1, 1}, 8);
  Ball("Near", {0, 1, 0})->SetLayer(8);
  Ball("OtherLayer", {0, -1, 0})->SetLayer(9);
  Ball("Far", {0, 3, 0})->SetLayer(8);
  Object* zone = Wall("Zone", {0, 0, 1.2f}, {1, 1, 1}, 8);
  // Triggers do not block, but the sphere query is expected to return them as well.
  zone->GetComponent<Collider>()->SetIsTrigger(true);
  // A collider on a child object of a body is found as itself.
  Object* parent = Ball("Parent", {-2, 0, 0});
  parent->SetLayer(10);
  Object* arm = engine->CreateObject("Arm", &parent->transform());
  arm->SetLayer(8);
  arm->transform().SetLocalPosition({0.5f, 0, 0});
  arm->AddComponent<BoxCollider>()->SetSize({1, 0.2f, 0.2f});

  // Sorted by name, so the comparisons do not depend on the order in which the query finds
  // colliders.
  auto names = [&](Vec3 c, float r, uint32_t mask) {
    std::vector<std::string> out;
    for (Collider* col : Physics::OverlapSphere(c, r, mask)) out.push_back(col->name());
    std::sort(out.begin(), out.end());
    return out;
  };
  // A collider counts when its nearest point is in range: "Box" starts at 1.5 and is found, "Far"
  // starts at 2.5 and is not. "Arm" spans x from -2 to -1 and is matched by its own layer 8, not
  // by its parent's 10.
  EXPECT_EQ(names({0, 0, 0}, 1.6f, 1u << 8), (std::vector<std::string>{"Arm", "Box", "Near", "Zone"}));
  EXPECT_EQ(names({0, 0, 0}, 1.6f, (1u << 9) | (1u << 10)), (std::vector<std::string>{"OtherLayer", "Parent"}));
  // The closest surfaces are the two balls at 0.5, just out of reach.
  EXPECT_EQ(names({0, 0, 0}, 0.4f, kAllLayers), (std::vector<std::string>{}));
  EXPECT_EQ(names({0, 0, 0}, 1.6f, 0), (std::vector<std::string>{}));
  EXPECT_TRUE(Physics::OverlapSphere({NAN, 0, 0}, 1, kAllLayers).empty());
  EXPECT_TRUE(Physics::OverlapSphere({0, 0, 0}, -1, kAllLayers).empty());
}

TEST_F(Physics3DTest, CollisionEnterReportsTheWallOncePerContact) {
  world->SetGravity({0, 0, 0});
  Object* wall = Wall("WallLeft", {-3, 0, 0}, {1, 10, 10}, 9);
  auto* wallLog = wall->AddComponent<HitLog>();
  Object* ball = Ball("Ball", {0, 0, 0});
  ball->SetLayer(3);
  auto* log = ball->AddComponent<HitLog>();
  auto* rb = ball->GetComponent<Rigidbody>();
  rb->SetVelocity({-5, 0, 0});
  // The wall's face is at -2.5, so the ball touches it at x = -2 after 0.4 s.
  Run(0.6);
  ASSERT_EQ(log->enters, std::vector<std::string>{"WallLeft"});
  EXPECT_EQ(log->layers, std::vector<int>{9});
  EXPECT_NEAR(log->normals[0].x, 1, 1e-3f);  // from the wall towards the ball
  EXPECT_EQ(wallLog->enters, std::vector<std::string>{"Ball"});
  EXPECT_EQ(wallLog->layers, std::vector<int>{3});

  for (int i = 0; i < 25; ++i) {
    // Applied again each frame because a force acts for a single step.
    rb->AddForce({-20, 0, 0});
    engine->Frame(0.02);
  }
  EXPECT_EQ(log->enters.size(), 1u);
  EXPECT_TRUE(log->exits.empty());

  rb->SetVelocity({5, 0, 0});
  Run(0.3);
  EXPECT_EQ(log->exits, std::vector<std::string>{"WallLeft"});
  rb->SetVelocity({-5, 0, 0});
  // The ball retreated about 1.5, and 0.6 s back at the same speed covers 3, so it meets the wall
  // a second time.
  Run(0.6);
  EXPECT_EQ(log->enters.size(), 2u);
}

TEST_F(Physics3DTest, TriggerReportsEnterAndLetsBodiesThrough) {
  world->SetGravity({0, 0, 0});
  Object* zone = Wall("Zone", {3, 0, 0}, {1, 10, 10});
  zone->GetComponent<Collider>()->SetIsTrigger(true);
  Object* ball = Ball("Ball", {0, 0, 0});
  auto* log = ball->AddComponent<HitLog>();
  ball->GetComponent<Rigidbody>()->SetVelocity({5, 0, 0});
  Run(1.5);
  EXPECT_EQ(log->triggers, std::vector<std::string>{"Zone"});
  EXPECT_TRUE(log->enters.empty());
  EXPECT_GT(ball->transform().position().x, 5);

  // A body whose collider is a trigger passes through solid walls, reporting them.
  Wall("Solid", {9, 0, 0}, {1, 10, 10});
  // The ball is at about 7.5 and the wall's face at 8.5, so they do not overlap yet when the
  // collider changes to a trigger.
  ball->GetComponent<Collider>()->SetIsTrigger(true);
  Run(1);
  EXPECT_GT(ball->transform().position().x, 10);
  // The log was not cleared, so the zone from the first half still leads the list.
  EXPECT_EQ(log->triggers, (std::vector<std::string>{"Zone", "Solid"}));
}

TEST_F(Physics3DTest, ShapesFollowScaleAndTransformsMovedFromOutside) {
  world->SetGravity({0, 0, 0});
  Object* o = Ball("Big", {0, 0, 0});
  o->transform().SetLocalScale({1, 3, 2});
  engine->Frame(0.02);
  Bounds b = o->GetComponent<Collider>()->bounds();
  // The largest scale is 3, so the radius is 0.5 * 3 = 1.5 and the size 3.
  EXPECT_NEAR(b.size().x, 3, 1e-3f);  // radius by the largest axis

  o->transform().SetPosition({5, 6, 7});
  engine->Frame(0.02);
  // A position written to the transform reaches the body and its collider in the next frame.
  EXPECT_NEAR(o->GetComponent<Rigidbody>()->position().x, 5, 1e-4f);
  EXPECT_NEAR(o->GetComponent<Collider>()->bounds().center.z, 7, 1e-3f);

  // A body added after its collider takes it over; without the body it is static again.
  Object* late = engine->CreateObject("Late");
  late->transform().SetPosition({0, 20, 0});
  auto* lc = late->AddComponent<SphereCollider>();
  auto* lrb = late->AddComponent<Rigidbody>();
  EXPECT_EQ(lc->attachedRigidbody(), lrb);
  lrb->SetVelocity({1, 0, 0});
  Run(1);
  EXPECT_NEAR(late->transform().position().x, 1, 1e-3f);
  lrb->SetEnabled(false);
  EXPECT_EQ(lc->attachedRigidbody(), nullptr);
  // The collider stays where the body had carried it, one unit along x, and queries still find it
  // there.
  EXPECT_EQ(Physics::OverlapSphere({1, 20, 0}, 0.1f).size(), 1u);

  // Static colliders follow their transform too.
  Object* wall = Wall("Wall", {0, 0, 0}, {1, 1, 1});
  wall->transform().SetPosition({0, 10, 0});
  engine->Frame(0.02);
  EXPECT_EQ(Physics::OverlapSphere({0, 10, 0}, 0.1f).size(), 1u);
  // The old place must be empty, which shows the shape was moved and not added a second time.
  EXPECT_TRUE(Physics::OverlapSphere({0, 0, 0}, 0.1f).empty());
}

TEST_F(Physics3DTest, DestroyingObjectsMidSimulationIsSafe) {
  Wall("Ground", {0, -0.5f, 0}, {20, 1, 20});
  Object* anchor = Ball("Anchor", {0, 5, 0});
  anchor->GetComponent<Rigidbody>()->SetIsKinematic(true);
  Object* hanging = Ball("Hanging", {2, 5, 0});
  auto* spring = hanging->AddComponent<SpringJoint>();
  spring->SetConnectedBody(anchor->GetComponent<Rigidbody>());
  spring->spring = 50;
  spring->damper = 5;
  Object* popper = Ball("Popper", {4, 3, 0});
  popper->AddComponent<HitLog>()->destroySelfOnHit = true;
  Object* child = engine->CreateObject("Part", &popper->transform());
  child->AddComponent<BoxCollider>();
  Ref<Object> popperRef(popper);
  // The popper has fallen only about 0.2 by now, so it still counts among the bodies.
  Run(0.2);
  size_t before = world->bodyCount();

  engine->Destroy(anchor);  // the spring holds on to the world where the anchor was
  Run(3);
  EXPECT_FALSE(popperRef);
  EXPECT_EQ(world->bodyCount(), before - 2);
  EXPECT_NEAR(hanging->transform().position().x, 2, 0.1f);
  // With spring 50 and mass 1 the sag is 9.81 / 50, about 0.2, so the ball hangs near 4.8; had the
  // spring let go, it would lie on the ground.
  EXPECT_GT(hanging->transform().position().y, 3.5f);

  engine->DestroyImmediate(hanging);
  Run(0.2);
  // The hanging ball is the third body to go, after the anchor and the popper.
  EXPECT_EQ(world->bodyCount(), before - 3);
  EXPECT_FALSE(capture->Contains("Exception"));
}
