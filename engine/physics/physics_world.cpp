/*
 * Runs the 3D simulation on top of Bullet and turns its contact points into enter and exit events.
 * A step copies outside transform changes into Bullet, simulates, writes the moved bodies back,
 * then compares this step's touching pairs with those of the last one. Change stamps on bodies and
 * colliders tell outside moves from the world's own writes, so the order of these stages matters.
 * Components add themselves to index-tracked lists, and events reach them through Refs because a
 * handler may destroy what the next one needs.
 */
#include "engine/physics/physics_world.h"

#include <btBulletDynamicsCommon.h>

#include <algorithm>
#include <cmath>

#include "engine/physics/bullet_convert.h"
#include "engine/physics/collider.h"
#include "engine/physics/rigidbody.h"
#include "engine/physics/spring_joint.h"

namespace zv {

namespace {
// Bullet keeps manifold points a little apart; nearer than this counts as touching.
constexpr float kTouchDistance = 0.01f;

// Copies the components into Refs before any handler runs, so a handler may add or remove
// components without disturbing the loop. The body's object is added only when it differs from the
// collider's, or its listeners would be called twice.
std::vector<Ref<Component>> EventTargets(Collider* c) {
  std::vector<Ref<Component>> out;
  for (auto& comp : c->gameObject().components()) out.emplace_back(comp.get());
  if (Rigidbody* rb = c->attachedRigidbody(); rb && &rb->gameObject() != &c->gameObject())
    for (auto& comp : rb->gameObject().components()) out.emplace_back(comp.get());
  return out;
}

template <class F>
void Notify(Collider* c, const char* what, F&& f) {
  for (auto& ref : EventTargets(c)) {
    Component* comp = ref.get();
    // Checked just before each call: an earlier handler may have destroyed or disabled this
    // component.
    if (!comp || !comp->isActiveAndEnabled()) continue;
    if (auto* l = dynamic_cast<CollisionListener*>(comp)) Engine::Guard(comp, what, [&] { f(*l); });
  }
}
}  // namespace

template <class T>
void PhysicsWorld::AddIndexed(std::vector<T*>& v, T* item) {
  // SIZE_MAX means not listed, so registering twice does nothing.
  if (item->worldIndex_ != SIZE_MAX) return;
  item->worldIndex_ = v.size();
  v.push_back(item);
}
template <class T>
void PhysicsWorld::RemoveIndexed(std::vector<T*>& v, T* item) {
  size_t index = item->worldIndex_;
  if (index >= v.size() || v[index] != item) return;
  // The last item fills the gap, so removal takes constant time but does not keep the order.
  // Removing index 1 of 4 moves item 3 to index 1. When the item is itself the last, the index
  // written here is its own, which is why SIZE_MAX is set at the very end.
  v[index] = v.back();
  v[index]->worldIndex_ = index;
  v.pop_back();
  item->worldIndex_ = SIZE_MAX;
}

PhysicsWorld::PhysicsWorld(Engine& engine) : engine_(engine) {
  config_ = std::make_unique<btDefaultCollisionConfiguration>();
  dispatcher_ = std::make_unique<btCollisionDispatcher>(config_.get());
  broadphase_ = std::make_unique<btDbvtBroadphase>();
  solver_ = std::make_unique<btSequentialImpulseConstraintSolver>();
  world_ = std::make_unique<btDiscreteDynamicsWorld>(dispatcher_.get(), broadphase_.get(), solver_.get(), config_.get());
  world_->setGravity({0, -9.81f, 0});
  world_->setForceUpdateAllAabbs(false);  // sleeping and static objects keep theirs
  system_ = engine_.AddSystem(Phase::FixedStep, [this] { Step(fixedDeltaTime()); });
}

PhysicsWorld::~PhysicsWorld() {
  // The system's callback captures this, so it goes before anything is torn down.
  engine_.RemoveSystem(system_);
  // Components outlive the world only at shutdown: take their objects out and cut them loose.
  for (auto* rb : bodies_) {
    rb->RemoveFromWorld();
    rb->world_ = nullptr;
    rb->worldIndex_ = SIZE_MAX;
  }
  for (auto* c : colliders_) {
    if (c->static_) world_->removeCollisionObject(c->static_.get());
    c->world_ = nullptr;
    c->worldIndex_ = SIZE_MAX;
  }
  for (auto* j : joints_) {
    j->world_ = nullptr;
    j->worldIndex_ = SIZE_MAX;
  }
  // Bullet's world holds raw pointers to the solver, broadphase, dispatcher and configuration, so
  // it is destroyed before them.
  world_.reset();
  solver_.reset();
  broadphase_.reset();
  dispatcher_.reset();
  config_.reset();
}

float PhysicsWorld::fixedDeltaTime() const {
  double dt = engine_.time().fixedDeltaTime;
  // A zero, negative or NaN delta falls back to 0.02 s, as Step would ignore it.
  return dt > 0 ? static_cast<float>(dt) : 0.02f;
}

Vec3 PhysicsWorld::gravity() const { return FromBt(world_->getGravity()); }

void PhysicsWorld::SetGravity(Vec3 g) {
  if (!std::isfinite(g.x) || !std::isfinite(g.y) || !std::isfinite(g.z)) return;
  world_->setGravity(ToBt(g));  // bodies without gravity opt out of this
  for (auto* rb : bodies_)
    if (rb->body_ && !rb->kinematic_) rb->body_->activate(true);
}

void PhysicsWorld::Register(Rigidbody* rb) { AddIndexed(bodies_, rb); }
void PhysicsWorld::Unregister(Rigidbody* rb) { RemoveIndexed(bodies_, rb); }
void PhysicsWorld::Register(Collider* c) { AddIndexed(colliders_, c); }
void PhysicsWorld::Unregister(Collider* c) { RemoveIndexed(colliders_, c); }
void PhysicsWorld::Register(SpringJoint* j) { AddIndexed(joints_, j); }
void PhysicsWorld::Unregister(SpringJoint* j) { RemoveIndexed(joints_, j); }

void PhysicsWorld::Step(float dt) {
  // Written as !(dt > 0) so that NaN is rejected too.
  if (!(dt > 0) || !std::isfinite(dt)) return;
  SyncIn(dt);
  world_->stepSimulation(dt, 0);  // exactly one step of dt
  SyncOut();
  // Comes last because listeners may move or destroy objects; by now the transforms hold the
  // result of the step.
  FindContacts();
}

void PhysicsWorld::SyncIn(float dt) {
  for (auto* rb : bodies_) {
    uint32_t s = rb->transform().changeStamp();
    // A pose that is not finite leaves the stamp alone, so the body is looked at again in each
    // step until its pose is usable.
    if (s == rb->stamp_ || !FinitePose(rb->transform().position(), rb->transform().rotation())) continue;
    rb->stamp_ = s;
    btTransform t = ToBt(rb->transform().position(), rb->transform().rotation());
    rb->body_->setWorldTransform(t);
    if (!rb->kinematic_) {
      // Without this, Bullet would still hold the old pose as the start of the motion. A kinematic
      // body keeps the old one on purpose: Bullet derives its velocity from the difference.
      rb->body_->setInterpolationWorldTransform(t);
      rb->body_->activate(true);
    }
    // Automatic box updates are off for sleeping and static objects, so a moved one needs its box
    // refreshed here or the broadphase would look for it in the old place.
    if (rb->inWorld_) world_->updateSingleAabb(rb->body_.get());
  }
  std::vector<Collider*> cols = colliders_;  // a sync may rebind and edit the list
  for (auto* c : cols)
    if (c->worldIndex_ != SIZE_MAX) c->SyncFromTransform();
  // Springs run after the poses are synced, so their forces start from the new placements.
  std::vector<SpringJoint*> joints = joints_;
  for (auto* j : joints) j->Apply(dt);
}

void PhysicsWorld::SyncOut() {
  for (auto* rb : bodies_) {
    // Kinematic bodies are driven by their transforms, and a sleeping body has not moved.
    if (rb->kinematic_ || !rb->body_->isActive()) continue;
    const btTransform& t = rb->body_->getWorldTransform();
    Transform& tr = rb->transform();
    tr.SetPositionAndRotation(FromBt(t.getOrigin()), FromBt(t.getRotation()));
    // Stamped after the write, otherwise the next SyncIn would take this move for an outside
    // change and wake the body. The body's colliders are stamped for the same reason.
    rb->stamp_ = tr.changeStamp();
    for (auto* c : rb->colliders_) c->stamp_ = c->transform().changeStamp();
  }
}

void PhysicsWorld::FindContacts() {
  // A static collider's object points straight at its collider; a body's object points at the
  // Rigidbody, and the child index of the contact selects the collider.
  auto ColliderOf = [](const btCollisionObject* o, int childIndex) -> Collider* {
    if (o->getUserIndex() == kStaticColliderTag) return static_cast<Collider*>(o->getUserPointer());
    if (o->getUserIndex() == kRigidbodyTag) return static_cast<Rigidbody*>(o->getUserPointer())->ColliderAt(childIndex);
    return nullptr;
  };
  // Touching pairs of this step, without handles yet: most of them were touching before.
  struct Touch {
    Pair key;
    Collider *a, *b;
    Vec3 point, normal;
    int count;
  };
  std::vector<Touch> now;
  int n = dispatcher_->getNumManifolds();
  for (int i = 0; i < n; ++i) {
    btPersistentManifold* m = dispatcher_->getManifoldByIndexInternal(i);
    for (int k = 0; k < m->getNumContacts(); ++k) {
      const btManifoldPoint& pt = m->getContactPoint(k);
      if (pt.getDistance() > kTouchDistance) continue;
      Collider* a = ColliderOf(m->getBody0(), pt.m_index0);
      Collider* b = ColliderOf(m->getBody1(), pt.m_index1);
      if (!a || !b || a == b) continue;
      Vec3 nrm = FromBt(pt.m_normalWorldOnB);  // from body1 towards body0
      // Orders the pair by serial, so the same two colliders give the same key whichever way
      // Bullet lists them. With serials 7 and 3, a becomes 3 and b becomes 7, and the flipped
      // normal still points from b to a.
      if (a->serial() > b->serial()) {
        std::swap(a, b);
        nrm = -nrm;
      }
      now.push_back({{a->serial(), b->serial()}, a, b, FromBt(pt.getPositionWorldOnB()), nrm, 1});
    }
  }
  std::sort(now.begin(), now.end(), [](const Touch& x, const Touch& y) { return x.key < y.key; });
  // Merges equal neighbours in place, adding up the contact points: keys A, A, B become A with
  // count 2 and B with count 1. The first entry's point and normal stand for the pair.
  size_t w = 0;
  for (size_t r = 0; r < now.size(); ++r) {
    if (w > 0 && now[w - 1].key == now[r].key) ++now[w - 1].count;
    else now[w++] = now[r];
  }
  now.resize(w);

  auto velocityAt = [](Collider* col, Vec3 p) {
    Rigidbody* rb = col->attachedRigidbody();
    if (!rb || !rb->body()) return Vec3{};
    // Bullet wants the offset from the centre of mass, not a world position.
    return FromBt(rb->body()->getVelocityInLocalPoint(ToBt(p) - rb->body()->getCenterOfMassPosition()));
  };
  std::vector<Contact> next, enters, exits;
  next.reserve(now.size());
  // Walks two lists sorted by key side by side. If 1-2 and 1-3 touched before and 1-3 and 2-4
  // touch now, 1-2 exits, 1-3 stays and 2-4 enters.
  size_t p = 0;
  for (const Touch& t : now) {
    while (p < touching_.size() && touching_[p].key < t.key) exits.push_back(std::move(touching_[p++]));
    Contact c;
    if (p < touching_.size() && touching_[p].key == t.key) {
      // A continuing contact keeps its Refs and the relative velocity from its beginning, which
      // the exit event later reports.
      c = std::move(touching_[p++]);
    } else {
      c.key = t.key;
      c.a = t.a;
      c.b = t.b;
      c.relVel = velocityAt(t.b, t.point) - velocityAt(t.a, t.point);
      enters.push_back(c);
      enters.back().point = t.point;
      enters.back().normal = t.normal;
      enters.back().count = t.count;
    }
    // Refreshed in each step, so an exit reports the last point at which the pair touched.
    c.point = t.point;
    c.normal = t.normal;
    c.count = t.count;
    next.push_back(std::move(c));
  }
  while (p < touching_.size()) exits.push_back(std::move(touching_[p++]));
  // Replaced before any handler runs; the events below work from local lists.
  touching_ = std::move(next);
  for (auto& c : enters) Deliver(c, true);
  for (auto& c : exits) Deliver(c, false);
}

void PhysicsWorld::Deliver(const Contact& c, bool enter) {
  for (int side = 0; side < 2; ++side) {
    Collider* self = (side == 0 ? c.a : c.b).get();
    Collider* other = (side == 0 ? c.b : c.a).get();
    // Read anew for each side: if the first side's handler destroys either collider, the second
    // side gets no event.
    if (!self || !other) continue;
    if (self->isTrigger() || other->isTrigger()) {
      if (enter)
        Notify(self, "OnTriggerEnter", [&](CollisionListener& l) { l.OnTriggerEnter(*other); });
      else
        Notify(self, "OnTriggerExit", [&](CollisionListener& l) { l.OnTriggerExit(*other); });
      continue;
    }
    Collision col;
    col.collider = other;
    col.otherCollider = self;
    col.rigidbody = other->attachedRigidbody();
    col.gameObject = &other->gameObject();
    col.otherName = other->gameObject().name();
    col.otherLayer = other->gameObject().layer();
    col.point = c.point;
    // The stored normal points towards a and the velocity is b minus a, which suits a as receiver;
    // for b both are negated.
    col.normal = side == 0 ? c.normal : -c.normal;
    col.relativeVelocity = side == 0 ? c.relVel : -c.relVel;
    col.contactCount = c.count;
    if (enter)
      Notify(self, "OnCollisionEnter", [&](CollisionListener& l) { l.OnCollisionEnter(col); });
    else
      Notify(self, "OnCollisionExit", [&](CollisionListener& l) { l.OnCollisionExit(col); });
  }
}

std::vector<Collider*> PhysicsWorld::OverlapSphere(Vec3 center, float radius, uint32_t layerMask) {
  std::vector<Collider*> out;
  if (!std::isfinite(center.x) || !std::isfinite(center.y) || !std::isfinite(center.z) || !std::isfinite(radius) ||
      radius < 0)
    return out;
  // The minimum size lets radius 0 work as a point test.
  btSphereShape sphere(std::max(radius, 1e-4f));
  btCollisionObject query;
  query.setCollisionShape(&sphere);
  query.setWorldTransform(btTransform(btQuaternion::getIdentity(), ToBt(center)));
  struct Callback : btCollisionWorld::ContactResultCallback {
    const btCollisionObject* self;
    uint32_t mask;
    std::vector<Collider*>* out;
    btScalar addSingleResult(btManifoldPoint& cp, const btCollisionObjectWrapper* w0, int, int,
                             const btCollisionObjectWrapper* w1, int, int) override {
      // Bullet may report the query object on either side.
      const btCollisionObjectWrapper* other = w0->getCollisionObject() == self ? w1 : w0;
      if (cp.getDistance() > 0) return 0;
      // Uses the shape's pointer rather than the object's, since one body can carry the shapes of
      // several colliders.
      auto* c = static_cast<Collider*>(other->getCollisionShape()->getUserPointer());
      // A collider can yield several contact points, hence the search for one already listed.
      if (c && LayerInMask(c->gameObject().layer(), mask) && std::find(out->begin(), out->end(), c) == out->end())
        out->push_back(c);
      return 0;
    }
  } cb;
  cb.self = &query;
  cb.mask = layerMask;
  cb.out = &out;
  world_->contactTest(&query, cb);
  return out;
}

PhysicsWorld& Physics::World() { return Engine::Get().Service<PhysicsWorld>(); }

}  // namespace zv
