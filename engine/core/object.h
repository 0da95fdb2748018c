#pragma once
// Scene objects, their transforms and components.
//
// An Object lives in one scene and owns its components. Its Transform holds the local placement
// and the hierarchy. Components get lifecycle calls from the Engine in a fixed order:
//   Awake (at instantiation, when the object is active in the hierarchy), OnEnable, Start (before
//   the first Update after waking), Update, LateUpdate, FixedUpdate, OnDisable, OnDestroy,
//   OnApplicationPause. Destroy is deferred to the end of the frame.
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "engine/core/math.h"
#include "engine/core/ref.h"
#include "engine/core/routine.h"

namespace zv {

class Engine;
class Object;
class Component;
class Scene;

class Transform {
 public:
  explicit Transform(Object* owner) : owner_(owner) {}

  Object& gameObject() const { return *owner_; }

  Vec3 localPosition() const { return localPosition_; }
  void SetLocalPosition(Vec3 p);
  Quat localRotation() const { return localRotation_; }
  void SetLocalRotation(Quat q);
  Vec3 localEulerAngles() const { return localRotation_.EulerAngles(); }
  void SetLocalEulerAngles(Vec3 e) { SetLocalRotation(Quat::Euler(e)); }
  Vec3 localScale() const { return localScale_; }
  void SetLocalScale(Vec3 s);

  Vec3 position() const;
  void SetPosition(Vec3 p);
  Quat rotation() const;
  void SetRotation(Quat q);
  Vec3 eulerAngles() const { return rotation().EulerAngles(); }
  void SetEulerAngles(Vec3 e) { SetRotation(Quat::Euler(e)); }
  Vec3 lossyScale() const;
  void SetPositionAndRotation(Vec3 p, Quat q) { SetPosition(p); SetRotation(q); }
  void Translate(Vec3 d) { SetPosition(position() + d); }
  void Rotate(Vec3 eulerDeg) { SetLocalRotation(localRotation_ * Quat::Euler(eulerDeg)); }
  void LookAt(Vec3 worldTarget, Vec3 up = Vec3::Up());

  Vec3 right() const { return rotation() * Vec3{1, 0, 0}; }
  Vec3 up() const { return rotation() * Vec3{0, 1, 0}; }
  Vec3 forward() const { return rotation() * Vec3{0, 0, 1}; }

  const Mat4& localToWorldMatrix() const;
  Mat4 worldToLocalMatrix() const { return localToWorldMatrix().Inverse(); }
  Vec3 TransformPoint(Vec3 p) const { return localToWorldMatrix().MultiplyPoint3x4(p); }
  Vec3 InverseTransformPoint(Vec3 p) const { return worldToLocalMatrix().MultiplyPoint3x4(p); }
  Vec3 TransformDirection(Vec3 d) const { return rotation() * d; }
  Vec3 InverseTransformDirection(Vec3 d) const { return rotation().Inverse() * d; }

  // Hierarchy
  Transform* parent() const { return parent_; }
  // worldPositionStays keeps the world placement; otherwise the local values are kept.
  void SetParent(Transform* newParent, bool worldPositionStays = true);
  size_t childCount() const { return children_.size(); }
  Transform* GetChild(size_t i) const { return i < children_.size() ? children_[i] : nullptr; }
  const std::vector<Transform*>& children() const { return children_; }
  // Direct child by name, or a path of names separated by '/'.
  Transform* Find(std::string_view nameOrPath) const;
  int GetSiblingIndex() const;
  void SetSiblingIndex(int index);
  void SetAsFirstSibling() { SetSiblingIndex(0); }
  void SetAsLastSibling() { SetSiblingIndex(1 << 30); }
  bool IsChildOf(const Transform* other) const;
  Transform* root();

  // Notified when the placement changes (layout, physics sync); cheap flag polled by systems.
  uint32_t changeStamp() const { return changeStamp_; }

 private:
  friend class Object;
  friend class Engine;
  void MarkDirty();
  Object* owner_;
  Transform* parent_ = nullptr;
  std::vector<Transform*> children_;
  Vec3 localPosition_{};
  Quat localRotation_{};
  Vec3 localScale_{1, 1, 1};
  mutable Mat4 world_{};
  mutable bool dirty_ = true;
  uint32_t changeStamp_ = 0;
};

class Object : public Tracked {
 public:
  ~Object() override;

  const std::string& name() const { return name_; }
  void SetName(std::string n) { name_ = std::move(n); }
  const std::string& tag() const { return tag_; }
  void SetTag(std::string t) { tag_ = std::move(t); }
  bool CompareTag(std::string_view t) const { return tag_ == t; }
  int layer() const { return layer_; }
  void SetLayer(int l) { layer_ = l; }
  void SetLayerRecursively(int l);

  bool activeSelf() const { return activeSelf_; }
  bool activeInHierarchy() const { return activeInHierarchy_; }
  void SetActive(bool on);

  Transform& transform() { return transform_; }
  const Transform& transform() const { return transform_; }
  Engine& engine() const { return *engine_; }
  Scene* scene() const { return scene_; }
  bool pendingDestroy() const { return pendingDestroy_; }

  // Adds a component; it wakes at once when the object is active in the hierarchy.
  template <class T, class... A>
  T* AddComponent(A&&... args) {
    auto c = std::make_unique<T>(std::forward<A>(args)...);
    T* raw = c.get();
    Attach(std::move(c), true);
    return raw;
  }
  // Attaches without waking; the document loader wakes a whole tree once its fields are set.
  Component* AttachUnawake(std::unique_ptr<Component> c) { return Attach(std::move(c), false); }

  template <class T>
  T* GetComponent() const {
    for (auto& c : components_)
      if (auto* t = dynamic_cast<T*>(c.get()); t && !IsComponentDestroyed(c.get())) return t;
    return nullptr;
  }
  template <class T>
  std::vector<T*> GetComponents() const {
    std::vector<T*> out;
    for (auto& c : components_)
      if (auto* t = dynamic_cast<T*>(c.get()); t && !IsComponentDestroyed(c.get())) out.push_back(t);
    return out;
  }
  // Self first, then descendants depth-first. Inactive objects are skipped unless asked for.
  template <class T>
  T* GetComponentInChildren(bool includeInactive = false) const {
    T* found = nullptr;
    VisitTree(includeInactive, [&](const Object& o) {
      if (!found) found = o.GetComponent<T>();
      return found == nullptr;
    });
    return found;
  }
  template <class T>
  std::vector<T*> GetComponentsInChildren(bool includeInactive = false) const {
    std::vector<T*> out;
    VisitTree(includeInactive, [&](const Object& o) {
      for (auto* t : o.GetComponents<T>()) out.push_back(t);
      return true;
    });
    return out;
  }
  template <class T>
  T* GetComponentInParent() const {
    for (const Transform* t = &transform_; t; t = t->parent())
      if (auto* c = t->gameObject().GetComponent<T>()) return c;
    return nullptr;
  }
  const std::vector<std::unique_ptr<Component>>& components() const { return components_; }

  // "Name" path from the scene root, e.g. "Canvas/TopBar/Close".
  std::string Path() const;

 private:
  friend class Engine;
  friend class Component;
  friend class Transform;
  Object(Engine* e, Scene* s, std::string name);
  Component* Attach(std::unique_ptr<Component> c, bool wake);
  static bool IsComponentDestroyed(const Component* c);
  template <class F>
  void VisitTree(bool includeInactive, F&& f) const {
    if (!includeInactive && !activeInHierarchy_) return;
    if (!f(*this)) return;
    for (auto* ch : transform_.children()) {
      ch->gameObject().VisitTree(includeInactive, f);
    }
  }
  void UpdateActiveInHierarchy(bool parentActive);

  Engine* engine_;
  Scene* scene_;
  std::string name_;
  std::string tag_ = "Untagged";
  int layer_ = 0;
  bool activeSelf_ = true;
  bool activeInHierarchy_ = true;
  bool pendingDestroy_ = false;
  size_t index_ = 0;  // slot in the engine's object list
  Transform transform_{this};
  std::vector<std::unique_ptr<Component>> components_;
};

class Component : public Tracked {
 public:
  Component() = default;
  ~Component() override;

  Object& gameObject() const { return *object_; }
  Transform& transform() const { return object_->transform(); }
  Engine& engine() const { return object_->engine(); }
  const std::string& name() const { return object_->name(); }

  bool enabled() const { return enabled_; }
  void SetEnabled(bool on);
  bool isActiveAndEnabled() const { return enabledState_; }
  bool pendingDestroy() const { return pendingDestroy_ || object_->pendingDestroy(); }

  // The registered type name ("NS_Template.TemplateActivity") or the C++ type's name.
  std::string TypeName() const;
  // "Name (Type)", the print form used in log lines.
  std::string ToString() const;

  template <class T>
  T* GetComponent() const { return object_->GetComponent<T>(); }
  template <class T>
  T* GetComponentInChildren(bool includeInactive = false) const {
    return object_->GetComponentInChildren<T>(includeInactive);
  }
  template <class T>
  std::vector<T*> GetComponentsInChildren(bool includeInactive = false) const {
    return object_->GetComponentsInChildren<T>(includeInactive);
  }
  template <class T>
  T* GetComponentInParent() const { return object_->GetComponentInParent<T>(); }

  // Routines run while this component is enabled and its object active; they die with it.
  RoutineHandle StartRoutine(Routine r);
  void StopRoutine(const RoutineHandle& h);
  void StopAllRoutines();

  // Set by the registry when a document or the code names the type.
  void SetRegisteredTypeName(const char* n) { registeredType_ = n; }

 protected:
  virtual void Awake() {}
  virtual void OnEnable() {}
  virtual void Start() {}
  virtual void Update() {}
  virtual void LateUpdate() {}
  virtual void FixedUpdate() {}
  virtual void OnDisable() {}
  virtual void OnDestroy() {}
  virtual void OnApplicationPause(bool paused) {}

 private:
  friend class Object;
  friend class Engine;
  Object* object_ = nullptr;
  const char* registeredType_ = nullptr;
  bool enabled_ = true;
  bool enabledState_ = false;  // OnEnable ran and OnDisable has not
  bool awoken_ = false;
  bool started_ = false;
  bool pendingDestroy_ = false;
  bool destroyed_ = false;
  int routineCount_ = 0;
  size_t activeIndex_ = SIZE_MAX;  // slot in the engine's list of enabled components
};

}  // namespace zv
