#pragma once
// A 2D hinge: a point of this object's body (anchor, local space) is pinned to a point of the
// connected body (connectedAnchor, its local space) or of the world (world space) when there is
// none. With autoConfigureConnectedAnchor the connected anchor is placed where the anchor is when
// the joint is made; setting a connected anchor explicitly turns that off.
#include "engine/core/object.h"
#include "engine/physics/physics_types.h"

class b2Joint;

namespace zv {

class Physics2DWorld;
class Rigidbody2D;

class HingeJoint2D : public Component {
 public:
  Vec2 anchor() const { return anchor_; }
  void SetAnchor(Vec2 a);
  Vec2 connectedAnchor() const { return connectedAnchor_; }
  void SetConnectedAnchor(Vec2 a);
  Rigidbody2D* connectedBody() const { return connected_.get(); }
  void SetConnectedBody(Rigidbody2D* rb);
  bool autoConfigureConnectedAnchor() const { return autoConfigure_; }
  void SetAutoConfigureConnectedAnchor(bool on);
  bool enableCollision() const { return enableCollision_; }
  void SetEnableCollision(bool on);

  // The joint exists in the simulation (both bodies are there).
  bool isJoined() const { return joint_ != nullptr; }
  // World position of each end.
  Vec2 WorldAnchor() const;
  Vec2 WorldConnectedAnchor() const;

  // Authored fields, read before the component wakes.
  template <class V>
  void ZvFields(V& v) {
    v("anchor", anchor_);
    v("connectedAnchor", connectedAnchor_);
    v("connectedBody", connected_);
    v("autoConfigureConnectedAnchor", autoConfigure_);
    v("enableCollision", enableCollision_);
  }

 protected:
  void OnEnable() override;
  void OnDisable() override;

 private:
  friend class Physics2DWorld;
  void MarkDirty() { dirty_ = true; }
  void Rebuild();       // before a step, when dirty
  void DestroyJoint();
  void Forget();  // the world destroyed it with a body

  Physics2DWorld* world_ = nullptr;
  b2Joint* joint_ = nullptr;
  size_t worldIndex_ = SIZE_MAX;
  bool dirty_ = true;
  bool configured_ = false;  // the automatic connected anchor was placed
  bool hadConnected_ = false;  // a connected body was set (a lost one means the world)
  Vec2 lastConnectedWorld_{};  // where the connected end was when the joint went

  Vec2 anchor_{};
  Vec2 connectedAnchor_{};
  Ref<Rigidbody2D> connected_;
  bool autoConfigure_ = true;
  bool enableCollision_ = false;
};

}  // namespace zv
