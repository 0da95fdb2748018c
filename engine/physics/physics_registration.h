#pragma once
// Registers the physics components with a component registry, for documents. A template so this
// module does not depend on the document layer; call it with ComponentRegistry::Global() from a
// translation unit that includes engine/serial/document.h (references between components are
// read there).
#include "engine/physics/collider.h"
#include "engine/physics/collider2d.h"
#include "engine/physics/hinge_joint2d.h"
#include "engine/physics/pointer_events2d.h"
#include "engine/physics/rigidbody.h"
#include "engine/physics/rigidbody2d.h"
#include "engine/physics/spring_joint.h"

namespace zv {

template <class Registry>
void RegisterPhysicsComponents(Registry& r) {
  r.template Register<Rigidbody2D>("Rigidbody2D")
      .Bindable("WakeUp", &Rigidbody2D::WakeUp)
      .Bindable("Sleep", &Rigidbody2D::Sleep)
      .Bindable("SetIsKinematic", &Rigidbody2D::SetIsKinematic)
      .Bindable("SetGravityScale", &Rigidbody2D::SetGravityScale);
  r.template Register<CircleCollider2D>("CircleCollider2D").Bindable("SetIsTrigger", &Collider2D::SetIsTrigger);
  r.template Register<BoxCollider2D>("BoxCollider2D").Bindable("SetIsTrigger", &Collider2D::SetIsTrigger);
  r.template Register<PolygonCollider2D>("PolygonCollider2D").Bindable("SetIsTrigger", &Collider2D::SetIsTrigger);
  r.template Register<HingeJoint2D>("HingeJoint2D");
  r.template Register<PointerEvents2D>("PointerEvents2D");
  r.template Register<Rigidbody>("Rigidbody")
      .Bindable("WakeUp", &Rigidbody::WakeUp)
      .Bindable("Sleep", &Rigidbody::Sleep)
      .Bindable("SetIsKinematic", &Rigidbody::SetIsKinematic)
      .Bindable("SetUseGravity", &Rigidbody::SetUseGravity);
  r.template Register<SphereCollider>("SphereCollider").Bindable("SetIsTrigger", &Collider::SetIsTrigger);
  r.template Register<BoxCollider>("BoxCollider").Bindable("SetIsTrigger", &Collider::SetIsTrigger);
  r.template Register<SpringJoint>("SpringJoint");
}

}  // namespace zv
