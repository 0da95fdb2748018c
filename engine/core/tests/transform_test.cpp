/*
 * Checks how local position, rotation and scale combine into world placement, and how reparenting
 * and sibling order change it. The transform tests build small hierarchies in the fixture's Engine
 * and compare results by component; the last test needs only Quat. Angles are in degrees.
 */
#include <gtest/gtest.h>

#include "engine/core/engine.h"
#include "engine/core/log.h"

using namespace zv;

namespace {
// The tolerance is absolute and applies to each component on its own.
void ExpectNear(Vec3 a, Vec3 b, float eps = 1e-4f) {
  EXPECT_NEAR(a.x, b.x, eps);
  EXPECT_NEAR(a.y, b.y, eps);
  EXPECT_NEAR(a.z, b.z, eps);
}

class TransformTest : public ::testing::Test {
 protected:
  Engine engine;
};
}  // namespace

TEST_F(TransformTest, WorldPlacementThroughParents) {
  Object* p = engine.CreateObject("P");
  p->transform().SetLocalPosition({10, 0, 0});
  p->transform().SetLocalEulerAngles({0, 0, 90});
  p->transform().SetLocalScale({2, 2, 2});
  Object* c = engine.CreateObject("C", &p->transform());
  c->transform().SetLocalPosition({1, 0, 0});
  // Scale, then rotate, then move: (1,0,0) doubles to (2,0,0), turns 90 degrees about z to
  // (0,2,0), and lands at (10,2,0).
  ExpectNear(c->transform().position(), {10, 2, 0});
  ExpectNear(c->transform().lossyScale(), {2, 2, 2});
  ExpectNear(c->transform().eulerAngles(), {0, 0, 90});
  ExpectNear(p->transform().InverseTransformPoint({10, 2, 0}), {1, 0, 0});
  // Moving the parent moves the child (cached world matrices are invalidated).
  p->transform().SetPosition({0, 0, 0});
  ExpectNear(c->transform().position(), {0, 2, 0});
}

TEST_F(TransformTest, SetParentKeepsWorldPlacementOrLocalValues) {
  Object* p = engine.CreateObject("P");
  p->transform().SetLocalPosition({5, 5, 0});
  p->transform().SetLocalScale({2, 2, 1});
  Object* a = engine.CreateObject("A");
  a->transform().SetLocalPosition({1, 1, 0});
  // Keeping world placement rewrites the local values: (1 - 5) / 2 = -2. With false the local
  // (1,1,0) stays and the world position becomes 5 + 2 * 1 = 7.
  a->transform().SetParent(&p->transform(), true);
  ExpectNear(a->transform().position(), {1, 1, 0});
  ExpectNear(a->transform().localPosition(), {-2, -2, 0});
  ExpectNear(a->transform().lossyScale(), {1, 1, 1});
  Object* b = engine.CreateObject("B");
  b->transform().SetLocalPosition({1, 1, 0});
  b->transform().SetParent(&p->transform(), false);
  ExpectNear(b->transform().localPosition(), {1, 1, 0});
  ExpectNear(b->transform().position(), {7, 7, 0});
}

TEST_F(TransformTest, SiblingIndexAndCyclesRefused) {
  Log::SetStderr(false);
  Object* p = engine.CreateObject("P");
  Object* a = engine.CreateObject("A", &p->transform());
  Object* b = engine.CreateObject("B", &p->transform());
  Object* c = engine.CreateObject("C", &p->transform());
  // The order becomes C, A, B, so the other two shift up by one.
  c->transform().SetSiblingIndex(0);
  EXPECT_EQ(p->transform().GetChild(0), &c->transform());
  EXPECT_EQ(a->transform().GetSiblingIndex(), 1);
  EXPECT_EQ(b->transform().GetSiblingIndex(), 2);
  // A is already a child of P, so this would close a loop; P must remain a root.
  p->transform().SetParent(&a->transform());
  EXPECT_EQ(p->transform().parent(), nullptr);
  Log::SetStderr(true);
}

TEST(QuatTest, EulerRoundTripsAndLookRotation) {
  struct Case { Vec3 euler; };
  // Angles must come back in the same form they went in: 270 may not return as -90, though both
  // describe the same rotation.
  for (Case c : {Case{{0, 0, 0}}, Case{{30, 0, 0}}, Case{{0, 45, 0}}, Case{{0, 0, 270}}, Case{{10, 20, 30}}}) {
    Quat q = Quat::Euler(c.euler);
    ExpectNear(q.EulerAngles(), c.euler, 1e-3f);
  }
  Quat look = Quat::LookRotation({1, 0, 0});
  ExpectNear(look * Vec3{0, 0, 1}, {1, 0, 0});
  ExpectNear(Quat::Euler(0, 0, 90) * Vec3{1, 0, 0}, {0, 1, 0});
}
