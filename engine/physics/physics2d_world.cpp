/*
 * Runs the Box2D simulation for the engine. Each fixed step copies changed transforms in, advances
 * the world, writes awake bodies back and then delivers contact events. Contacts that Box2D
 * reports are queued by QueueContact and reach listeners in DeliverEvents, after the step, when
 * bodies and fixtures may be changed again. Bodies, colliders and joints register themselves in
 * lists that don't own them, and transform stamps tell outside edits from the world's own writes.
 * Queries and pointer dispatch read the same Box2D state and get from fixtures to colliders
 * through user data.
 */
#include "engine/physics/physics2d_world.h"

#include <box2d/box2d.h>

#include <algorithm>
#include <cmath>

#include "engine/core/log.h"
#include "engine/physics/collider2d.h"
#include "engine/physics/hinge_joint2d.h"
#include "engine/physics/rigidbody2d.h"

namespace zv {

namespace {
// Box2D cannot cast an unbounded ray.
constexpr float kMaxRayDistance = 1e6f;

Collider2D* ColliderOf(b2Fixture* f) { return reinterpret_cast<Collider2D*>(f->GetUserData().pointer); }


// Components of the collider's object, and of its body's object when that is another one.
std::vector<Ref<Component>> EventTargets(Collider2D* c) {
  // Holds Refs instead of raw pointers because a handler may destroy components that are still to
  // be visited.
  std::vector<Ref<Component>> out;
  for (auto& comp : c->gameObject().components()) out.emplace_back(comp.get());
  if (Rigidbody2D* rb = c->attachedRigidbody(); rb && &rb->gameObject() != &c->gameObject())
    for (auto& comp : rb->gameObject().components()) out.emplace_back(comp.get());
  return out;
}

// Calls f on each target that implements I. The target list is taken up front, and each entry is
// checked again just before its call, since an earlier handler may have destroyed or disabled it.
template <class I, class F>
void Notify(Collider2D* c, const char* what, F&& f) {
  for (auto& ref : EventTargets(c)) {
    Component* comp = ref.get();
    if (!comp || !comp->isActiveAndEnabled()) continue;
    if (auto* l = dynamic_cast<I*>(comp)) Engine::Guard(comp, what, [&] { f(*l); });
  }
}
}  // namespace

template <class T>
void Physics2DWorld::AddIndexed(std::vector<T*>& v, T* item) {
  // SIZE_MAX marks an item that is in no list, so registering twice has no effect.
  if (item->worldIndex_ != SIZE_MAX) return;
  item->worldIndex_ = v.size();
  v.push_back(item);
}
template <class T>
void Physics2DWorld::RemoveIndexed(std::vector<T*>& v, T* item) {
  size_t index = item->worldIndex_;
  if (index >= v.size() || v[index] != item) return;
  // The last item fills the gap, which avoids a search but changes the order: removing B from A,
  // B, C, D leaves A, D, C.
  v[index] = v.back();
  v[index]->worldIndex_ = index;
  v.pop_back();
  // Must come last: when the item is itself the last one, the lines above have just written its
  // old index back.
  item->worldIndex_ = SIZE_MAX;
}

Rigidbody2D* RaycastHit2D::rigidbody() const { return collider ? collider->attachedRigidbody() : nullptr; }
Transform* RaycastHit2D::transform() const { return collider ? &collider->transform() : nullptr; }

class Physics2DWorld::Listener : public b2ContactListener, public b2DestructionListener {
 public:
  explicit Listener(Physics2DWorld& w) : w_(w) {}
  void BeginContact(b2Contact* c) override { Report(c, true); }
  void EndContact(b2Contact* c) override { Report(c, false); }
  void SayGoodbye(b2Joint* j) override {
    if (auto* hj = reinterpret_cast<HingeJoint2D*>(j->GetUserData().pointer)) hj->Forget();
  }
  void SayGoodbye(b2Fixture* f) override {
    // Called for fixtures that go down with their body. Without the erase the collider would later
    // destroy a freed fixture.
    if (Collider2D* c = ColliderOf(f)) std::erase(c->fixtures_, f);
  }

 private:
  void Report(b2Contact* c, bool begin) {
    Collider2D* a = ColliderOf(c->GetFixtureA());
    Collider2D* b = ColliderOf(c->GetFixtureB());
    if (!a || !b) return;
    bool trigger = c->GetFixtureA()->IsSensor() || c->GetFixtureB()->IsSensor();
    Vec2 point{}, normal{};
    // Sensor contacts have no manifold points. Then the position of fixture A's body stands in for
    // the contact point and the normal stays zero.
    if (c->GetManifold()->pointCount > 0) {
      b2WorldManifold wm;
      c->GetWorldManifold(&wm);
      point = {wm.points[0].x, wm.points[0].y};
      normal = {wm.normal.x, wm.normal.y};
    } else {
      b2Vec2 pa = c->GetFixtureA()->GetBody()->GetPosition();
      point = {pa.x, pa.y};
    }
    w_.QueueContact(a, b, begin, trigger, point, normal);
  }
  Physics2DWorld& w_;
};

Physics2DWorld::Physics2DWorld(Engine& engine) : engine_(engine) {
  world_ = std::make_unique<b2World>(b2Vec2(0.0f, -9.81f));
  listener_ = std::make_unique<Listener>(*this);
  world_->SetContactListener(listener_.get());
  world_->SetDestructionListener(listener_.get());
  b2BodyDef gd;
  // A default definition gives a static body at the origin, so its local space equals world space.
  // Hinges without a connected body attach to it.
  ground_ = world_->CreateBody(&gd);
  system_ = engine_.AddSystem(Phase::FixedStep, [this] { Step(static_cast<float>(engine_.time().fixedDeltaTime)); });
}

Physics2DWorld::~Physics2DWorld() {
  // The system's callback captures this, so it has to go before the members do.
  engine_.RemoveSystem(system_);
  // Components outlive the world only at shutdown; leave them nothing to free.
  for (auto* rb : bodies_) { rb->body_ = nullptr; rb->world_ = nullptr; rb->colliders_.clear(); rb->worldIndex_ = SIZE_MAX; }
  for (auto* c : colliders_) {
    c->fixtures_.clear(); c->ownBody_ = nullptr; c->rigidbody_ = nullptr; c->world_ = nullptr; c->worldIndex_ = SIZE_MAX;
  }
  for (auto* j : joints_) { j->joint_ = nullptr; j->world_ = nullptr; j->worldIndex_ = SIZE_MAX; }
  world_->SetContactListener(nullptr);
  world_->SetDestructionListener(nullptr);
  world_.reset();
}

Vec2 Physics2DWorld::gravity() const {
  b2Vec2 g = world_->GetGravity();
  return {g.x, g.y};
}

void Physics2DWorld::SetGravity(Vec2 g) {
  if (!std::isfinite(g.x) || !std::isfinite(g.y)) return;
  world_->SetGravity({g.x, g.y});
  // A sleeping body isn't integrated and would not react to the new gravity until something woke
  // it.
  for (auto* rb : bodies_)
    if (rb->body_) rb->body_->SetAwake(true);
}

size_t Physics2DWorld::bodyCount() const { return bodies_.size(); }

void Physics2DWorld::Register(Rigidbody2D* rb) {
  AddIndexed(bodies_, rb);
  for (auto* j : joints_)  // joints waiting for a body; those on a destroyed one were told
    if (!j->joint_) j->MarkDirty();
}
void Physics2DWorld::Unregister(Rigidbody2D* rb) { RemoveIndexed(bodies_, rb); }
void Physics2DWorld::Register(Collider2D* c) { AddIndexed(colliders_, c); }
void Physics2DWorld::Unregister(Collider2D* c) { RemoveIndexed(colliders_, c); }
void Physics2DWorld::Register(HingeJoint2D* j) { AddIndexed(joints_, j); }
void Physics2DWorld::Unregister(HingeJoint2D* j) { RemoveIndexed(joints_, j); }

void Physics2DWorld::Step(float dt) {
  // Written as a negated comparison so that NaN is turned away along with zero and negative steps.
  if (!(dt > 0) || !std::isfinite(dt)) return;
  SyncIn();
  stepping_ = true;
  // 8 velocity and 3 position iterations. Box2D is locked during this call, so bodies, fixtures
  // and joints can't be created or destroyed from its callbacks.
  world_->Step(dt, 8, 3);
  stepping_ = false;
  SyncOut();
  // Runs after SyncOut so that handlers see the transforms this step produced.
  DeliverEvents();
}

// The order matters: bodies take their new poses first, colliders then compare their frames
// against those poses, and joints come last because they read anchors and angles from both bodies.
void Physics2DWorld::SyncIn() {
  for (auto* rb : bodies_) {
    uint32_t s = rb->transform().changeStamp();
    // SyncOut stores the stamp of its own writes, so a difference here means the transform was
    // changed elsewhere. A non-finite pose leaves stamp_ alone and is tried again next step.
    if (s != rb->stamp_ && FinitePose(rb->transform().position(), rb->transform().rotation())) {
      rb->stamp_ = s;
      Vec3 p = rb->transform().position();
      Vec3 r = rb->transform().rotation() * Vec3{1, 0, 0};
      rb->body_->SetTransform({p.x, p.y}, std::atan2(r.y, r.x));
      if (rb->type_ != RigidbodyType2D::Static) rb->body_->SetAwake(true);
    }
    rb->BeforeStep();
  }
  // A collider's sync may rebind it, which edits this list; walk a copy.
  std::vector<Collider2D*> cols = colliders_;
  for (auto* c : cols)
    if (c->worldIndex_ != SIZE_MAX) c->SyncFromTransform();
  for (auto* j : joints_)
    if (j->dirty_) j->Rebuild();
}

void Physics2DWorld::SyncOut() {
  for (auto* rb : bodies_) {
    rb->AfterStep();
    b2Body* b = rb->body_;
    // Static bodies follow their transform and not the other way round; sleeping ones have no new
    // pose to write.
    if (rb->type_ == RigidbodyType2D::Static || !b->IsAwake()) continue;
    Transform& t = rb->transform();
    b2Vec2 p = b->GetPosition();
    Vec3 cur = t.position();
    // Box2D has no depth, so the transform keeps its own z, which PickCollider2D uses for
    // ordering.
    t.SetPositionAndRotation({p.x, p.y, cur.z}, Quat::AngleAxis(b->GetAngle() * kRad2Deg, {0, 0, 1}));
    rb->stamp_ = t.changeStamp();
    // Moving the body's transform also changes the stamps of colliders below it. Taking them over
    // here stops the next SyncIn from treating that as an edit.
    for (auto* c : rb->colliders_) c->stamp_ = c->transform().changeStamp();
  }
}

// Turns fixture contacts into one event pair per pair of colliders by counting touching fixtures.
// If two pieces of a polygon touch a box, the count goes 1, 2 and the first queues the enter; on
// leaving it goes 1, 0 and the last queues the exit.
void Physics2DWorld::QueueContact(Collider2D* a, Collider2D* b, bool begin, bool trigger, Vec2 point, Vec2 normal) {
  // Ordered so that serials 3 and 7 give the same key whichever comes first. minmax returns
  // references to the temporaries, so the pair type is spelled out to copy the values; auto would
  // leave them dangling.
  std::pair<uint64_t, uint64_t> key = std::minmax(a->serial(), b->serial());
  if (begin) {
    if (++touching_[key] > 1) return;
  } else {
    auto it = touching_.find(key);
    // An end with no counted begin has nothing to close.
    if (it == touching_.end()) return;
    if (--it->second > 0) return;
    touching_.erase(it);
  }
  ContactEvent e;
  e.a = a;
  e.b = b;
  // Names and layers are copied now, so the event reports them as they were at the contact.
  e.nameA = a->gameObject().name();
  e.nameB = b->gameObject().name();
  e.layerA = a->gameObject().layer();
  e.layerB = b->gameObject().layer();
  e.point = point;
  e.normal = normal;
  e.begin = begin;
  e.trigger = trigger;
  if (begin) {
    // Velocity of the body at the contact point, spin included. It is taken here because by
    // delivery time the solver has already changed it. Exit events leave both velocities at their
    // defaults.
    auto vel = [&](Collider2D* c) {
      b2Body* body = c->hostBody();
      if (!body) return Vec2{};
      b2Vec2 v = body->GetLinearVelocityFromWorldPoint({point.x, point.y});
      return Vec2{v.x, v.y};
    };
    e.velA = vel(a);
    e.velB = vel(b);
  }
  events_.push_back(std::move(e));
}

void Physics2DWorld::DeliverEvents() {
  if (events_.empty()) return;
  std::vector<ContactEvent> events;
  // Handlers can cause new contacts to be queued, for example by disabling a touching collider.
  // Those land in the emptied events_ and wait for the next delivery instead of growing the list
  // being walked.
  events.swap(events_);
  for (auto& e : events) {
    for (int side = 0; side < 2; ++side) {
      Collider2D* self = (side == 0 ? e.a : e.b).get();
      Collider2D* other = (side == 0 ? e.b : e.a).get();
      // Either collider may have been destroyed since the event was queued, even by the handler
      // for the first side.
      if (!self || !other) continue;
      if (e.trigger) {
        if (e.begin)
          Notify<CollisionListener2D>(self, "OnTriggerEnter2D", [&](CollisionListener2D& l) { l.OnTriggerEnter2D(*other); });
        else
          Notify<CollisionListener2D>(self, "OnTriggerExit2D", [&](CollisionListener2D& l) { l.OnTriggerExit2D(*other); });
        continue;
      }
      Collision2D col;
      col.collider = other;
      col.otherCollider = self;
      col.rigidbody = other->attachedRigidbody();
      col.gameObject = &other->gameObject();
      col.otherName = side == 0 ? e.nameB : e.nameA;
      col.otherLayer = side == 0 ? e.layerB : e.layerA;
      col.point = e.point;
      // Each side gets the normal pointing from the other collider towards itself: for (1,0) from
      // a to b, a receives (-1,0) and b receives (1,0).
      col.normal = side == 0 ? -e.normal : e.normal;  // Box2D's normal points from a to b
      // The other's velocity minus one's own: with a at rest and b moving at (-3,0), a receives
      // (-3,0) and b receives (3,0).
      col.relativeVelocity = side == 0 ? e.velB - e.velA : e.velA - e.velB;
      if (e.begin)
        Notify<CollisionListener2D>(self, "OnCollisionEnter2D", [&](CollisionListener2D& l) { l.OnCollisionEnter2D(col); });
      else
        Notify<CollisionListener2D>(self, "OnCollisionExit2D", [&](CollisionListener2D& l) { l.OnCollisionExit2D(col); });
    }
  }
}

// ---------------------------------------------------------------- queries

std::vector<Collider2D*> Physics2DWorld::OverlapPointAll(Vec2 p, uint32_t layerMask) {
  std::vector<Collider2D*> out;
  if (!std::isfinite(p.x) || !std::isfinite(p.y)) return out;
  struct Query : b2QueryCallback {
    b2Vec2 p;
    uint32_t mask;
    std::vector<Collider2D*>* out;
    bool ReportFixture(b2Fixture* f) override {
      Collider2D* c = ColliderOf(f);
      // The box query yields candidates by bounding box, so the exact point test follows. The
      // search through out keeps a collider with several fixtures from being listed twice.
      if (c && LayerInMask(c->gameObject().layer(), mask) && f->TestPoint(p) &&
          std::find(out->begin(), out->end(), c) == out->end())
        out->push_back(c);
      // Returning true continues the query; false would end it at the first fixture.
      return true;
    }
  } q;
  q.p = {p.x, p.y};
  q.mask = layerMask;
  q.out = &out;
  // A tiny box around the point, since Box2D's broad phase is queried by area.
  b2AABB box;
  box.lowerBound = {p.x - 1e-4f, p.y - 1e-4f};
  box.upperBound = {p.x + 1e-4f, p.y + 1e-4f};
  world_->QueryAABB(&q, box);
  return out;
}

Collider2D* Physics2DWorld::OverlapPoint(Vec2 p, uint32_t layerMask) {
  auto all = OverlapPointAll(p, layerMask);
  if (all.empty()) return nullptr;
  // The query order depends on Box2D's tree, so the lowest serial, the collider enabled first, is
  // taken to give a stable answer.
  return *std::min_element(all.begin(), all.end(), [](Collider2D* a, Collider2D* b) { return a->serial() < b->serial(); });
}

RaycastHit2D Physics2DWorld::Raycast(Vec2 origin, Vec2 direction, float distance, uint32_t layerMask) {
  RaycastHit2D hit;
  // NaN and negative distances return an empty hit. An infinite distance passes and is cut to
  // kMaxRayDistance below.
  if (!std::isfinite(origin.x) || !std::isfinite(origin.y) || !std::isfinite(direction.x) ||
      !std::isfinite(direction.y) || std::isnan(distance) || distance < 0)
    return hit;
  Vec2 d = direction.Normalized();
  distance = std::min(distance, kMaxRayDistance);

  // A ray that starts inside a collider hits it at once, whatever its direction: a camera ray
  // straight into the screen has none in x and y.
  if (Collider2D* inside = OverlapPoint(origin, layerMask)) {
    hit.collider = inside;
    hit.point = origin;
    hit.normal = -d;
    return hit;
  }
  // Box2D asserts on a ray of zero length, so this has to return before the cast.
  if (distance <= 0 || d == Vec2{}) return hit;

  struct Cast : b2RayCastCallback {
    uint32_t mask;
    Collider2D* best = nullptr;
    b2Vec2 point, normal;
    float fraction = 1;
    float ReportFixture(b2Fixture* f, const b2Vec2& p, const b2Vec2& n, float frac) override {
      Collider2D* c = ColliderOf(f);
      if (!c || !LayerInMask(c->gameObject().layer(), mask)) return -1;  // ignore, go on
      best = c;
      point = p;
      normal = n;
      fraction = frac;
      // Returning the fraction clips the ray there, so a later report can't be farther away and
      // best may simply be overwritten.
      return frac;  // keep only nearer hits
    }
  } cast;
  cast.mask = layerMask;
  Vec2 end = origin + d * distance;
  world_->RayCast(&cast, {origin.x, origin.y}, {end.x, end.y});
  if (!cast.best) return hit;
  hit.collider = cast.best;
  hit.point = {cast.point.x, cast.point.y};
  hit.normal = {cast.normal.x, cast.normal.y};
  hit.fraction = cast.fraction;
  // The fraction is relative to the capped distance: 0.25 of a 10 unit ray is 2.5.
  hit.distance = cast.fraction * distance;
  return hit;
}

// The smallest z wins, and equal z goes to the highest serial, unlike OverlapPoint. Among z 0
// serial 4, z 0 serial 9 and z -1 serial 2, the last is picked; without it, serial 9.
Collider2D* Physics2DWorld::PickCollider2D(Vec2 p, uint32_t layerMask) {
  Collider2D* best = nullptr;
  float bestZ = 0;
  for (Collider2D* c : OverlapPointAll(p, layerMask)) {
    float z = c->transform().position().z;
    if (!best || z < bestZ || (z == bestZ && c->serial() > best->serial())) {
      best = c;
      bestZ = z;
    }
  }
  return best;
}

// Pairs each release with its press through pressed_, keyed by pointer id. The release goes to the
// collider that was pressed, even if the pointer has since moved off it.
Collider2D* Physics2DWorld::DispatchPointer(Vec2 worldPoint, bool down, int pointerId) {
  PointerEvent2D ev;
  ev.pointerId = pointerId;
  ev.worldPoint = worldPoint;
  Collider2D* target = nullptr;
  if (down) {
    target = PickCollider2D(worldPoint);
    if (!target) {
      // A press on empty space forgets an earlier target, so the coming release isn't sent to it.
      pressed_.erase(pointerId);
      return nullptr;
    }
    pressed_[pointerId] = target;
    ev.collider = target;
    Notify<PointerTarget2D>(target, "OnPointerDown", [&](PointerTarget2D& t) { t.OnPointerDown(ev); });
  } else {
    auto it = pressed_.find(pointerId);
    if (it == pressed_.end()) return nullptr;
    target = it->second.get();
    // Erased before the handlers run, since they might dispatch pointers themselves and change the
    // map. The target is null if it was destroyed while pressed.
    pressed_.erase(it);
    if (!target) return nullptr;
    ev.collider = target;
    Notify<PointerTarget2D>(target, "OnPointerUp", [&](PointerTarget2D& t) { t.OnPointerUp(ev); });
  }
  return target;
}

Physics2DWorld& Physics2D::World() { return Engine::Get().Service<Physics2DWorld>(); }

}  // namespace zv
