#pragma once
// A spring between a point of this object's body (anchor, local space) and a point of the
// connected body (connectedAnchor, its local space) or of the world (world space) when there is
// none. It pulls when the ends are further apart than maxDistance plus tolerance and pushes when
// nearer than minDistance minus tolerance, with force spring * stretch, less damper * the closing
// speed. With autoConfigureConnectedAnchor the connected anchor is placed where the anchor is
// when the joint is made (or the anchor or body is set); an explicit connected anchor turns it off.
#include "engine/core/object.h"
#include "engine/physics/physics_types.h"

namespace zv {

class PhysicsWorld;
class Rigidbody;

class SpringJoint : public Component {
 public:
  Vec3 anchor() const { return anchor_; }
  void SetAnchor(Vec3 a);
  Vec3 connectedAnchor() const { return connectedAnchor_; }
  void SetConnectedAnchor(Vec3 a);
  Rigidbody* connectedBody() const { return connected_.get(); }
  void SetConnectedBody(Rigidbody* rb);
  bool autoConfigureConnectedAnchor() const { return autoConfigure_; }
  void SetAutoConfigureConnectedAnchor(bool on);

  float spring = 10;
  float damper = 0.2f;
  float minDistance = 0;
  float maxDistance = 0;
  float tolerance = 0.025f;

  Vec3 WorldAnchor() const;
  Vec3 WorldConnectedAnchor() const;

  // Authored fields, read before the component wakes.
  template <class V>
  void ZvFields(V& v) {
    v("anchor", anchor_);
    v("connectedAnchor", connectedAnchor_);
    v("connectedBody", connected_);
    v("autoConfigureConnectedAnchor", autoConfigure_);
    v("spring", spring);
    v("damper", damper);
    v("minDistance", minDistance);
    v("maxDistance", maxDistance);
    v("tolerance", tolerance);
  }

 protected:
  void OnEnable() override;
  void OnDisable() override;

 private:
  friend class PhysicsWorld;
  void Configure();
  void Apply(float dt);  // before a step

  PhysicsWorld* world_ = nullptr;
  size_t worldIndex_ = SIZE_MAX;
  Vec3 anchor_{};
  Vec3 connectedAnchor_{};
  Ref<Rigidbody> connected_;
  bool hadConnected_ = false;
  Vec3 lastConnectedWorld_{};
  bool autoConfigure_ = true;
};

}  // namespace zv
