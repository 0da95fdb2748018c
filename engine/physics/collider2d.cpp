/*
 * Turns collider components into Box2D fixtures and keeps those in step with the transforms. Bind
 * picks the host body, either that of a Rigidbody2D on the object or an ancestor or a static body
 * created here; Rebuild then asks the subclass's BuildShapes for shapes in that body's space and
 * makes one fixture per shape. SyncFromTransform, run by the world before a step, rebinds when the
 * hierarchy changed and rebuilds when the collider moved relative to its body. Geometry setters go
 * through Rebuild, while friction, bounciness and trigger state are written straight to live
 * fixtures.
 */
#include "engine/physics/collider2d.h"

#include <box2d/box2d.h>

#include <algorithm>
#include <cmath>

#include "engine/core/engine.h"
#include "engine/core/log.h"
#include "engine/physics/physics2d_world.h"
#include "engine/physics/polygon_decompose.h"
#include "engine/physics/rigidbody2d.h"

namespace zv {

namespace {
// Below this Box2D welds vertices together and shapes degenerate.
constexpr float kMinExtent = 2 * b2_linearSlop;

// Radians between world x and the rotated local x axis, seen in the xy plane. A quarter turn about
// z sends (1,0,0) to (0,1,0), and atan2(1, 0) gives about 1.571.
float AngleOf(const Transform& t) {
  Vec3 r = t.rotation() * Vec3{1, 0, 0};
  return std::atan2(r.y, r.x);
}
bool Finite(Vec2 v) { return std::isfinite(v.x) && std::isfinite(v.y); }

// Box2D welds vertices closer than half a slop and falls back to a unit box when too few are
// left, so thin or tiny pieces are left out instead.
bool UsablePiece(const std::vector<Vec2>& piece) {
  // The area's sign depends on the winding, so its size is what gets compared.
  if (std::fabs(PolygonSignedArea(piece)) < kMinExtent * kMinExtent) return false;
  // Compares all pairs, not just neighbours, because welding can join any two vertices of the
  // piece.
  for (size_t i = 0; i < piece.size(); ++i)
    for (size_t k = i + 1; k < piece.size(); ++k)
      if (Vec2::Distance(piece[i], piece[k]) <= b2_linearSlop) return false;
  return true;
}

// Expects a convex piece of at most b2_maxPolygonVertices points that passed UsablePiece. Set
// copies the points, so the local vector may go.
std::unique_ptr<b2Shape> MakePolygon(const std::vector<Vec2>& piece) {
  auto poly = std::make_unique<b2PolygonShape>();
  std::vector<b2Vec2> v;
  for (Vec2 p : piece) v.push_back({p.x, p.y});
  poly->Set(v.data(), static_cast<int32>(v.size()));
  return poly;
}

// The body's pose as a matrix with unit scale. Since a body has no scale, multiplying a collider's
// world matrix by the inverse leaves the collider's scale in the result.
Mat4 BodyFrame(const b2Body* b) {
  return Mat4::TRS({b->GetPosition().x, b->GetPosition().y, 0}, Quat::AngleAxis(b->GetAngle() * kRad2Deg, {0, 0, 1}),
                   {1, 1, 1});
}
}  // namespace

// Carries collider-space points to body space for BuildShapes. Points enter at z 0 and the
// resulting z is dropped. Circles can't be stretched by a matrix, so they take radiusScale
// instead.
struct Collider2D::ShapeFrame {
  Mat4 toBody;  // collider space (with scale) to body space
  float radiusScale = 1;
  b2Vec2 Map(Vec2 p) const {
    Vec3 q = toBody.MultiplyPoint3x4({p.x, p.y, 0});
    return {q.x, q.y};
  }
};

// ---------------------------------------------------------------- Collider2D

void Collider2D::OnEnable() {
  // Authored values come in unchecked.
  if (!Finite(offset_)) offset_ = {};
  friction_ = std::isfinite(friction_) ? std::max(0.0f, friction_) : 0.4f;
  // clamp returns a NaN unchanged, as both of its comparisons fail, so the finite test has to come
  // first.
  bounciness_ = std::isfinite(bounciness_) ? std::clamp(bounciness_, 0.0f, 1.0f) : 0.0f;
  world_ = &engine().Service<Physics2DWorld>();
  // Zero means no serial was given yet. Disabling and enabling again keeps the first one, so the
  // picking order stays stable.
  if (serial_ == 0) serial_ = world_->NextColliderSerial();
  world_->Register(this);
  Bind();
}

void Collider2D::OnDisable() {
  // Null before the first enable, and after the world's destructor cleared it; in both cases there
  // is nothing to release.
  if (!world_) return;
  Unbind();
  world_->Unregister(this);
}

b2Body* Collider2D::hostBody() const { return rigidbody_ ? rigidbody_->body_ : ownBody_; }

// Walks from the object itself to the root and takes the first Rigidbody2D that has a live body.
// One without a body is passed over, so an ancestor further up can still be chosen.
static Rigidbody2D* FindBody(Transform& t) {
  for (Transform* p = &t; p; p = p->parent())
    if (auto* rb = p->gameObject().GetComponent<Rigidbody2D>(); rb && rb->body())
      return rb;
  return nullptr;
}

// Expects no binding to be held, since ownBody_ is overwritten. SyncFromTransform therefore calls
// Unbind first.
void Collider2D::Bind() {
  if (!world_) return;
  rigidbody_ = FindBody(transform());
  if (rigidbody_) {
    rigidbody_->Attach(this);
  } else {
    b2BodyDef d;
    d.type = b2_staticBody;
    Vec3 p = transform().position();
    // A non-finite pose leaves the definition at the origin with angle zero, because Box2D asserts
    // on an invalid position.
    if (FinitePose(p, transform().rotation())) {
      d.position = {p.x, p.y};
      d.angle = AngleOf(transform());
    }
    ownBody_ = world_->b2world()->CreateBody(&d);
  }
  Rebuild();
}

// Fixtures go first, while hostBody() can still find their body; clearing the pointers earlier
// would leave fixtures behind that point back at this collider.
void Collider2D::Unbind() {
  DropFixtures();
  if (rigidbody_) {
    rigidbody_->Detach(this);
    rigidbody_->ApplyMass();
    rigidbody_ = nullptr;
  }
  if (ownBody_) {
    world_->b2world()->DestroyBody(ownBody_);
    ownBody_ = nullptr;
  }
}

void Collider2D::DropFixtures() {
  b2Body* host = hostBody();
  // Box2D doesn't call SayGoodbye for fixtures destroyed explicitly, so the list isn't edited
  // during this loop. Destroying a touching fixture does fire EndContact, which can queue an exit
  // event.
  for (b2Fixture* f : fixtures_)
    if (host) host->DestroyFixture(f);
  fixtures_.clear();
}

// Does nothing while unbound; values changed meanwhile are picked up by the next Bind. Must not
// run inside b2World::Step, when fixtures can't be created or destroyed.
void Collider2D::Rebuild() {
  b2Body* host = hostBody();
  if (!world_ || !host) return;
  DropFixtures();
  ShapeFrame frame;
  // With an unrotated body at (5,0) and a collider at (6,0) with scale 2, local (0.5,0) is world
  // (7,0) and maps to (2,0) in body space.
  frame.toBody = BodyFrame(host).Inverse() * transform().localToWorldMatrix();
  Vec3 s = transform().lossyScale();
  // The sign is dropped so that mirroring can't give a negative radius: scale (-2,3) gives 3.
  frame.radiusScale = std::max(std::fabs(s.x), std::fabs(s.y));
  // The frame and stamp used here are what FrameChanged and SyncFromTransform compare against
  // later.
  builtFrame_ = frame.toBody;
  stamp_ = transform().changeStamp();

  std::vector<std::unique_ptr<b2Shape>> shapes;
  BuildShapes(frame, shapes);
  for (auto& shape : shapes) {
    b2FixtureDef fd;
    // CreateFixture clones the shape, so the unique_ptr can free this one afterwards.
    fd.shape = shape.get();
    fd.density = 1;
    fd.friction = friction_;
    fd.restitution = bounciness_;
    fd.isSensor = isTrigger_;
    // Leads from a fixture back to its collider in contact callbacks and queries.
    fd.userData.pointer = reinterpret_cast<uintptr_t>(this);
    fixtures_.push_back(host->CreateFixture(&fd));
  }
  if (rigidbody_) rigidbody_->ApplyMass();
}

bool Collider2D::FrameChanged() const {
  b2Body* host = hostBody();
  if (!host) return false;
  // A collider that moves rigidly with its body gives the same relative frame up to rounding. The
  // tolerance absorbs that: elements up to 1 may differ by 0.0001, and an element of 200 by 0.02.
  Mat4 now = BodyFrame(host).Inverse() * transform().localToWorldMatrix();
  for (int i = 0; i < 16; ++i)
    if (std::fabs(now.m[i] - builtFrame_.m[i]) > 1e-4f * std::max(1.0f, std::fabs(builtFrame_.m[i]))) return true;
  return false;
}

void Collider2D::SyncFromTransform() {
  uint32_t s = transform().changeStamp();
  if (s == stamp_) return;
  // Stored before the pose is checked, so a non-finite pose is not looked at again until the
  // transform changes once more.
  stamp_ = s;
  if (FindBody(transform()) != rigidbody_) {  // moved under another body, or out of one
    Unbind();
    Bind();
    return;
  }
  if (!FinitePose(transform().position(), transform().rotation())) return;
  if (ownBody_) {
    Vec3 p = transform().position();
    // The static body moves before the frame is compared. Plain movement and turning then cancel
    // out and keep the fixtures, while a change of scale still rebuilds them.
    ownBody_->SetTransform({p.x, p.y}, AngleOf(transform()));
  }
  if (FrameChanged()) Rebuild();
}

void Collider2D::SetIsTrigger(bool on) {
  isTrigger_ = on;
  for (b2Fixture* f : fixtures_) f->SetSensor(on);
}

void Collider2D::SetOffset(Vec2 o) {
  if (!Finite(o)) return;
  offset_ = o;
  Rebuild();
}

void Collider2D::SetFriction(float f) {
  if (!std::isfinite(f)) return;
  friction_ = std::max(0.0f, f);
  for (b2Fixture* fx : fixtures_) fx->SetFriction(friction_);
}

void Collider2D::SetBounciness(float b) {
  if (!std::isfinite(b)) return;
  bounciness_ = std::clamp(b, 0.0f, 1.0f);
  for (b2Fixture* fx : fixtures_) fx->SetRestitution(bounciness_);
}

// Reads the fixtures at their body's current pose, so x and y follow the last sync or step, while
// z comes from the transform. The limits start inverted at infinity so that the first point sets
// them all.
Bounds Collider2D::bounds() const {
  Vec3 at = transform().position();
  if (fixtures_.empty()) return {at, {}};
  float lox = INFINITY, loy = INFINITY, hix = -INFINITY, hiy = -INFINITY;
  auto add = [&](b2Vec2 p, float r) {
    lox = std::min(lox, p.x - r);
    loy = std::min(loy, p.y - r);
    hix = std::max(hix, p.x + r);
    hiy = std::max(hiy, p.y + r);
  };
  for (const b2Fixture* f : fixtures_) {
    const b2Transform& xf = f->GetBody()->GetTransform();
    const b2Shape* shape = f->GetShape();
    if (shape->GetType() == b2Shape::e_circle) {
      auto* c = static_cast<const b2CircleShape*>(shape);
      add(b2Mul(xf, c->m_p), c->m_radius);
    } else if (shape->GetType() == b2Shape::e_polygon) {
      auto* poly = static_cast<const b2PolygonShape*>(shape);
      // Radius 0 leaves Box2D's thin polygon skin out of the box.
      for (int i = 0; i < poly->m_count; ++i) add(b2Mul(xf, poly->m_vertices[i]), 0);
    }
  }
  return Bounds::FromMinMax({lox, loy, at.z}, {hix, hiy, at.z});
}

bool Collider2D::OverlapPoint(Vec2 p) const {
  for (const b2Fixture* f : fixtures_)
    if (f->TestPoint({p.x, p.y})) return true;
  return false;
}

// ---------------------------------------------------------------- shapes

void CircleCollider2D::SetRadius(float r) {
  if (!std::isfinite(r)) return;
  radius_ = std::fabs(r);
  Rebuild();
}

void CircleCollider2D::BuildShapes(const ShapeFrame& frame, std::vector<std::unique_ptr<b2Shape>>& out) const {
  // Adds no shape; the collider stays bound but has no fixtures until a later rebuild succeeds.
  if (!std::isfinite(radius_) || !std::isfinite(frame.radiusScale)) return;
  auto c = std::make_unique<b2CircleShape>();
  c->m_p = frame.Map(offset());
  // Radius 0.5 under scale (2,3) becomes 1.5. A zero radius or scale is raised to kMinExtent.
  c->m_radius = std::max(std::fabs(radius_) * frame.radiusScale, kMinExtent);
  out.push_back(std::move(c));
}

void BoxCollider2D::SetSize(Vec2 s) {
  if (!Finite(s)) return;
  size_ = {std::fabs(s.x), std::fabs(s.y)};
  Rebuild();
}

void BoxCollider2D::BuildShapes(const ShapeFrame& frame, std::vector<std::unique_ptr<b2Shape>>& out) const {
  // Corners go through the full frame, so rotation and scale relative to the body are kept.
  if (!Finite(size_)) return;
  // Half extents: size (2,1) gives 1 and 0.5. The minimum applies before scaling, so a strongly
  // shrunk box can still be dropped by UsablePiece below.
  float hx = std::max(std::fabs(size_.x) * 0.5f, kMinExtent), hy = std::max(std::fabs(size_.y) * 0.5f, kMinExtent);
  Vec2 o = offset();
  std::vector<Vec2> pts;
  for (Vec2 c : {Vec2{-hx, -hy}, Vec2{hx, -hy}, Vec2{hx, hy}, Vec2{-hx, hy}}) {
    b2Vec2 p = frame.Map(o + c);
    pts.push_back({p.x, p.y});
  }
  for (auto& piece : DecomposePolygon(pts, b2_maxPolygonVertices))
    if (UsablePiece(piece)) out.push_back(MakePolygon(piece));
}

bool PolygonCollider2D::SetPoints(std::vector<Vec2> pts) {
  if (pts.size() < 3 || pts.size() > kMaxPoints) {
    Log::Error("PolygonCollider2D on '" + name() + "': " + std::to_string(pts.size()) +
               " points (3 to " + std::to_string(kMaxPoints) + " allowed)");
    return false;
  }
  // A trial run whose pieces are discarded, done in local space. BuildShapes decomposes again once
  // offset and scale are in.
  if (DecomposePolygon(pts, b2_maxPolygonVertices).empty()) {
    Log::Error("PolygonCollider2D on '" + name() + "': the outline has no area, crosses itself or is not finite");
    return false;
  }
  // Reached after both checks, which is what keeps the old outline on failure.
  points_ = std::move(pts);
  Rebuild();
  return true;
}

void PolygonCollider2D::BuildShapes(const ShapeFrame& frame, std::vector<std::unique_ptr<b2Shape>>& out) const {
  // Authored outlines arrive without SetPoints' checks.
  if (points_.size() < 3 || points_.size() > kMaxPoints) {
    if (!reported_) Log::Error("PolygonCollider2D on '" + name() + "': " + std::to_string(points_.size()) + " points (3 to " + std::to_string(kMaxPoints) + " allowed)");
    reported_ = true;
    return;
  }
  std::vector<Vec2> mapped;
  mapped.reserve(points_.size());
  for (Vec2 p : points_) {
    // The offset is added before mapping, so it scales and turns with the outline: offset (1,0)
    // under scale 2 shifts it by 2.
    b2Vec2 q = frame.Map(p + offset());
    mapped.push_back({q.x, q.y});
  }
  for (auto& piece : DecomposePolygon(mapped, b2_maxPolygonVertices))
    if (UsablePiece(piece)) out.push_back(MakePolygon(piece));
}

}  // namespace zv
