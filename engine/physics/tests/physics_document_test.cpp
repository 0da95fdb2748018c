/*
 * Loads scene documents from JSON text into a running engine and checks what reaches the 2D and 3D
 * physics components. A shared fixture registers the component types, starts an engine and
 * captures the log. The tests inspect the loaded values first, then step frames to see how the
 * simulation behaves with them. One uses good input with a reference between objects, the other a
 * wrongly typed field and senseless values.
 */
#include <gtest/gtest.h>

#include <box2d/box2d.h>

#include <memory>
#include <string>

#include "engine/assets/asset_database.h"
#include "engine/core/engine.h"
#include "engine/core/log.h"
#include "engine/physics/physics2d_world.h"
#include "engine/physics/physics_registration.h"
#include "engine/physics/physics_world.h"
#include "engine/serial/document.h"

using namespace zv;

namespace {
class PhysicsDocumentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Log::SetStderr(false);
    log = std::make_shared<CaptureSink>();
    Log::AddSink(log);
    // Registered before any load, because documents name their components by type string.
    RegisterPhysicsComponents(ComponentRegistry::Global());
    RegisterTemplateAssets();
    EngineConfig cfg;
    cfg.workerThreads = 1;
    engine = std::make_unique<Engine>(cfg);
  }
  void TearDown() override {
    // The engine goes first, while the assets and the log sink are still there for its shutdown.
    engine.reset();
    AssetDatabase::Instance().Clear();
    Log::RemoveSink(log);
    Log::SetStderr(true);
  }
  std::shared_ptr<CaptureSink> log;
  std::unique_ptr<Engine> engine;
};
}  // namespace

TEST_F(PhysicsDocumentTest, AuthoredFieldsAndReferencesReachTheBodies) {
  // The $ref of 4 is the id of Handle's Rigidbody2D component, not of the Handle object, which is
  // 3.
  const std::string doc = R"({"format":"zv-document/1","objects":[
    {"id":1,"name":"Ground","transform":{"position":[0,-1,0]},
     "components":[{"id":2,"type":"BoxCollider2D","fields":{"size":[10,1]}}]},
    {"id":3,"name":"Handle","transform":{"position":[0,3,0]},
     "components":[{"id":4,"type":"Rigidbody2D","fields":{"bodyType":1}}]},
    {"id":5,"name":"Actor","layer":7,"transform":{"position":[1,3,0]},
     "components":[{"id":6,"type":"Rigidbody2D","fields":{"mass":2.5,"gravityScale":0.5,"constraints":4}},
                   {"id":7,"type":"CircleCollider2D","fields":{"radius":0.25,"offset":[0,0.5]}},
                   {"id":8,"type":"HingeJoint2D","fields":{"connectedBody":{"$ref":4},
                      "autoConfigureConnectedAnchor":false,"connectedAnchor":[1,0]}}]},
    {"id":9,"name":"Ball","transform":{"position":[0,5,0]},
     "components":[{"id":10,"type":"Rigidbody","fields":{"isKinematic":true,"useGravity":false}},
                   {"id":11,"type":"SphereCollider","fields":{"radius":2,"isTrigger":true}},
                   {"id":12,"type":"SpringJoint","fields":{"spring":20,"damper":1,"tolerance":0.05}}]}]})";
  DocumentResult r = LoadDocumentText(*engine, doc, "physics.json");
  ASSERT_TRUE(r) << r.error;
  Object* actor = engine->Find("Actor");
  auto* rb = actor->GetComponent<Rigidbody2D>();
  ASSERT_NE(rb->body(), nullptr);
  EXPECT_FLOAT_EQ(rb->body()->GetMass(), 2.5f);
  EXPECT_FLOAT_EQ(rb->gravityScale(), 0.5f);
  EXPECT_TRUE(rb->freezeRotation());
  // The circle's offset adds to the actor's height, 3 + 0.5 = 3.5, and a radius of 0.25 gives a
  // width of 0.5.
  Bounds b = actor->GetComponent<Collider2D>()->bounds();
  EXPECT_NEAR(b.center.y, 3.5f, 1e-4f);
  EXPECT_NEAR(b.size().x, 0.5f, 1e-4f);
  auto* hinge = actor->GetComponent<HingeJoint2D>();
  EXPECT_EQ(hinge->connectedBody(), engine->Find("Handle")->GetComponent<Rigidbody2D>());
  EXPECT_TRUE(engine->Find("Handle")->GetComponent<Rigidbody2D>()->isKinematic());
  // Fifty steps of 0.02 make one second, enough for gravity to move the actor well past the
  // tolerance if the hinge did not hold.
  for (int i = 0; i < 50; ++i) engine->Frame(0.02);
  EXPECT_TRUE(hinge->isJoined());
  EXPECT_NEAR(actor->transform().position().x, 1, 0.02f);  // held at the handle's (1, 0)
  EXPECT_NEAR(actor->transform().position().y, 3, 0.02f);

  Object* ball = engine->Find("Ball");
  EXPECT_TRUE(ball->GetComponent<Rigidbody>()->isKinematic());
  // Ball is kinematic and still at y = 5, so its radius of 2 reaches down to y = 3 and covers the
  // probe. It is a trigger, so overlap queries must count triggers.
  EXPECT_EQ(Physics::OverlapSphere({0, 3.5f, 0}, 0.1f).size(), 1u);
  EXPECT_FLOAT_EQ(ball->GetComponent<SpringJoint>()->spring, 20);
}

TEST_F(PhysicsDocumentTest, BadFieldsAreLoadErrorsOrHarmless) {
  DocumentResult r = LoadDocumentText(*engine,
      R"({"format":"zv-document/1","objects":[{"id":1,"components":[{"type":"Rigidbody2D","fields":{"mass":"heavy"}}]}]})",
      "bad.json");
  EXPECT_FALSE(r);
  // The message has to carry the path of the offending field.
  EXPECT_NE(r.error.find("fields.mass"), std::string::npos) << r.error;

  // Values that parse but make no sense are tamed when the body is made.
  r = LoadDocumentText(*engine, R"({"format":"zv-document/1","objects":[{"id":1,"name":"Odd","components":[
        {"type":"Rigidbody2D","fields":{"mass":-3,"bodyType":9,"drag":-5}},
        {"type":"PolygonCollider2D","fields":{"points":[[0,0],[1,1]]}},
        {"type":"Rigidbody","fields":{"mass":0}},
        {"type":"BoxCollider","fields":{"size":[-2,1,1]}}]}]})",
      "odd.json");
  ASSERT_TRUE(r) << r.error;
  auto* rb = engine->Find("Odd")->GetComponent<Rigidbody2D>();
  // A mass of -3 becomes 1, body type 9 becomes Dynamic and a drag of -5 becomes 0.
  EXPECT_FLOAT_EQ(rb->mass(), 1);
  EXPECT_EQ(rb->bodyType(), RigidbodyType2D::Dynamic);
  EXPECT_FLOAT_EQ(rb->drag(), 0);
  // Two points enclose no area, which is logged with the object's name while the load still
  // succeeds.
  EXPECT_TRUE(log->Contains("PolygonCollider2D on 'Odd'"));
  for (int i = 0; i < 20; ++i) engine->Frame(0.02);
  EXPECT_TRUE(std::isfinite(engine->Find("Odd")->transform().position().y));
}
