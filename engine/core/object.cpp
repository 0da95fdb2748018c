/*
 * Keeps the object tree consistent: placement, parent links, scene membership and active state.
 * Setters store local values and mark the whole subtree dirty; world matrices are rebuilt from the
 * parent chain when next read. Active state works the other way and is pushed down at once, with
 * the engine told of each object that changes. Components hand waking, enabling and routines to
 * the engine, and waking comes before enabling.
 */
#include "engine/core/object.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>

#include "engine/core/engine.h"
#include "engine/core/log.h"

namespace zv {

// ---------------------------------------------------------------- Transform

void Transform::MarkDirty() {
  // Moves even when the matrix is already dirty, so a poller sees each change although nobody read
  // the matrix in between.
  ++changeStamp_;
  if (dirty_) {
    // Descendants are already dirty (a clean child implies a clean parent), but their stamps
    // still need to move for systems that sync placements.
    for (auto* c : children_) c->MarkDirty();
    return;
  }
  dirty_ = true;
  for (auto* c : children_) c->MarkDirty();
}

void Transform::SetLocalPosition(Vec3 p) {
  localPosition_ = p;
  MarkDirty();
}
void Transform::SetLocalRotation(Quat q) {
  localRotation_ = q.Normalized();
  MarkDirty();
}
void Transform::SetLocalScale(Vec3 s) {
  localScale_ = s;
  MarkDirty();
}

const Mat4& Transform::localToWorldMatrix() const {
  if (dirty_) {
    Mat4 local = Mat4::TRS(localPosition_, localRotation_, localScale_);
    // Reading the parent first also cleans its ancestors, which keeps the rule that a clean child
    // has a clean parent. The parent goes on the left so that the local placement applies first.
    world_ = parent_ ? parent_->localToWorldMatrix() * local : local;
    dirty_ = false;
  }
  return world_;
}

Vec3 Transform::position() const {
  const Mat4& m = localToWorldMatrix();
  return {m(0, 3), m(1, 3), m(2, 3)};
}

// Converts the world point into the parent's space. Under an unrotated parent at (10, 0, 0) with
// scale 2, world (14, 0, 0) is stored as (2, 0, 0).
void Transform::SetPosition(Vec3 p) {
  SetLocalPosition(parent_ ? parent_->InverseTransformPoint(p) : p);
}

// Multiplies quaternions up the chain instead of reading the cached matrix, whose axes also carry
// scale. The result is not cached, so the cost grows with depth.
Quat Transform::rotation() const {
  return parent_ ? (parent_->rotation() * localRotation_).Normalized() : localRotation_;
}

void Transform::SetRotation(Quat q) {
  SetLocalRotation(parent_ ? parent_->rotation().Inverse() * q : q);
}

// A per-axis product that ignores rotation, so it is only approximate when a rotated child sits
// under a non-uniformly scaled parent.
Vec3 Transform::lossyScale() const {
  return parent_ ? Vec3::Scale(parent_->lossyScale(), localScale_) : localScale_;
}

void Transform::LookAt(Vec3 target, Vec3 upDir) {
  Vec3 d = target - position();
  if (d.SqrLength() < 1e-12f) return;
  SetRotation(Quat::LookRotation(d, upDir));
}

// The walk starts at this transform, so it counts as its own child; SetParent relies on that to
// refuse parenting to itself.
bool Transform::IsChildOf(const Transform* other) const {
  for (const Transform* t = this; t; t = t->parent_)
    if (t == other) return true;
  return false;
}

Transform* Transform::root() {
  Transform* t = this;
  while (t->parent_) t = t->parent_;
  return t;
}

void Transform::SetParent(Transform* np, bool worldStays) {
  if (np == parent_) return;
  // A cycle would make the walks up the parent chain and down the children endless.
  if (np && np->IsChildOf(this)) {
    Log::Error("SetParent: '" + owner_->name() + "' cannot become a child of its own descendant");
    return;
  }
  Vec3 wp{}, ws{};
  Quat wr{};
  // World values must be read before the links change, since they are computed through the old
  // parent.
  if (worldStays) {
    wp = position();
    wr = rotation();
    ws = lossyScale();
  }
  if (parent_) {
    auto& v = parent_->children_;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
  }
  parent_ = np;
  if (np) {
    np->children_.push_back(this);
    // A child lives in its parent's scene (so kept objects keep their children).
    Scene* s = np->owner_->scene_;
    std::vector<Transform*> stack{this};
    while (!stack.empty()) {
      Transform* t = stack.back();
      stack.pop_back();
      t->owner_->scene_ = s;
      for (auto* c : t->children_) stack.push_back(c);
    }
  }
  dirty_ = false;  // force propagation below
  MarkDirty();
  if (worldStays) {
    SetPosition(wp);
    SetRotation(wr);
    Vec3 ps = np ? np->lossyScale() : Vec3{1, 1, 1};
    // World scale 6 under a parent scale of 2 becomes local 3. Where the parent scale is about
    // zero, the world value is kept instead of dividing.
    auto div = [](float a, float b) { return std::fabs(b) > 1e-9f ? a / b : a; };
    SetLocalScale({div(ws.x, ps.x), div(ws.y, ps.y), div(ws.z, ps.z)});
  }
  // Comes last, so that the engine hears of an active change with links and placement already
  // final. A root counts as having an active parent.
  owner_->UpdateActiveInHierarchy(np ? np->owner_->activeInHierarchy() : true);
}

// Each step takes the first matching child and does not go back to try a later sibling of the same
// name. An empty path returns this transform, and a trailing slash is ignored.
Transform* Transform::Find(std::string_view path) const {
  const Transform* cur = this;
  while (!path.empty()) {
    auto slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    const Transform* next = nullptr;
    for (auto* c : cur->children_)
      if (c->owner_->name() == part && !c->owner_->pendingDestroy()) {
        next = c;
        break;
      }
    if (!next) return nullptr;
    cur = next;
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return const_cast<Transform*>(cur);
}

int Transform::GetSiblingIndex() const {
  if (!parent_) {
    // Among the roots of the scene, by creation order.
    auto roots = owner_->engine().RootObjects(owner_->scene());
    for (size_t i = 0; i < roots.size(); ++i)
      if (roots[i] == owner_) return static_cast<int>(i);
    return 0;
  }
  auto& v = parent_->children_;
  return static_cast<int>(std::find(v.begin(), v.end(), this) - v.begin());
}

// The index counts positions after removal and is clamped to the shortened list: moving A to 5 in
// [A, B, C] gives [B, C, A]. SetAsLastSibling depends on this clamp. Roots are left alone.
void Transform::SetSiblingIndex(int index) {
  if (!parent_) return;
  auto& v = parent_->children_;
  v.erase(std::remove(v.begin(), v.end(), this), v.end());
  size_t i = index < 0 ? 0 : std::min(static_cast<size_t>(index), v.size());
  v.insert(v.begin() + static_cast<long>(i), this);
  // Order does not affect the matrix, so only the stamp moves and nothing is marked dirty.
  ++changeStamp_;
}

// ---------------------------------------------------------------- Object

Object::Object(Engine* e, Scene* s, std::string name) : engine_(e), scene_(s), name_(std::move(name)) {}

Object::~Object() = default;

void Object::SetLayerRecursively(int l) {
  layer_ = l;
  for (auto* c : transform_.children()) c->gameObject().SetLayerRecursively(l);
}

void Object::SetActive(bool on) {
  if (activeSelf_ == on) return;
  activeSelf_ = on;
  Transform* p = transform_.parent();
  UpdateActiveInHierarchy(p ? p->gameObject().activeInHierarchy() : true);
}

void Object::UpdateActiveInHierarchy(bool parentActive) {
  bool now = parentActive && activeSelf_;
  // Children depend on this object only through this result, so if it is unchanged the subtree is
  // too. An object switched off itself stops the walk when its parent toggles.
  if (now == activeInHierarchy_) {
    return;
  }
  activeInHierarchy_ = now;
  engine_->OnObjectActiveChanged(this);
  for (auto* c : transform_.children()) c->gameObject().UpdateActiveInHierarchy(now);
}

Component* Object::Attach(std::unique_ptr<Component> c, bool wake) {
  Component* raw = c.get();
  // Must be set before waking, because the component reaches its object and engine through this
  // pointer.
  raw->object_ = this;
  components_.push_back(std::move(c));
  if (wake && activeInHierarchy_ && !pendingDestroy_) {
    engine_->WakeComponent(raw);
    // Read after waking, so a component switched off while it wakes is not enabled.
    if (raw->enabled_) engine_->EnableComponent(raw);
  }
  return raw;
}

// Looks only at the component's own flags; Component::pendingDestroy() also counts its object.
bool Object::IsComponentDestroyed(const Component* c) { return c->pendingDestroy_ || c->destroyed_; }

// Includes the root's own name, whereas Find starts from the children, so the result cannot be
// passed unchanged to the root's Find.
std::string Object::Path() const {
  std::string p = name_;
  for (const Transform* t = transform_.parent(); t; t = t->parent()) p = t->gameObject().name() + "/" + p;
  return p;
}

// ---------------------------------------------------------------- Component

Component::~Component() = default;

void Component::SetEnabled(bool on) {
  if (enabled_ == on) return;
  enabled_ = on;
  // The new flag is kept even when no engine call follows. The null test must come first because
  // pendingDestroy() dereferences object_.
  if (!object_ || !object_->activeInHierarchy() || pendingDestroy()) return;
  if (on) {
    object_->engine().WakeComponent(this);
    object_->engine().EnableComponent(this);
  } else {
    object_->engine().DisableComponent(this);
  }
}

std::string Component::TypeName() const {
  if (registeredType_) return registeredType_;
  const char* mangled = typeid(*this).name();
  int status = 0;
  // Returns a malloc'd buffer, or null on failure, when the mangled name is used instead. The text
  // is copied before the free, and freeing null does nothing.
  char* d = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string out = (status == 0 && d) ? d : mangled;
  std::free(d);
  // Drop our own namespace prefix for readable log lines.
  if (out.rfind("zv::", 0) == 0) out = out.substr(4);
  return out;
}

std::string Component::ToString() const {
  return (object_ ? object_->name() : std::string("?")) + " (" + TypeName() + ")";
}

// The routine calls go through object_, so the component must already be attached; a constructor
// is too early.
RoutineHandle Component::StartRoutine(Routine r) { return engine().StartRoutine(this, std::move(r)); }
void Component::StopRoutine(const RoutineHandle& h) { engine().StopRoutine(h); }
void Component::StopAllRoutines() { engine().StopAllRoutines(this); }

}  // namespace zv
