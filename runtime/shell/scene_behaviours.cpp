/*
 * Holds independent scene components, most of them polling input or time once per frame. The
 * largest drags 2D bodies: Update opens and closes one drag per finger, and FixedUpdate steers a
 * small helper body that is hinged to the dragged one. The drags map is the state those two share,
 * and disabling the component ends all drags. Objects that implement DragMessageReceiver hear when
 * a drag starts and when EndDrag closes it.
 */
#include "runtime/shell/scene_behaviours.h"

#include <algorithm>
#include <cmath>

#include "engine/core/app.h"
#include "engine/physics/collider2d.h"
#include "engine/physics/physics2d_world.h"
#include "engine/render/camera.h"
#include "engine/ui/canvas.h"
#include "engine/ui/ui_service.h"

namespace Activities::Core {

namespace {
zv::Input& In() { return zv::Input::Current(); }
float Dt(const zv::Component& c) { return static_cast<float>(c.engine().time().deltaTime); }
}  // namespace

// ---- DragRigidBody2D

void DragRigidBody2D::Start() {
  drags.clear();
  // FixedUpdate divides by the damping, so zero cannot stay.
  if (dragDamping == 0) {
    zv::Log::Warning("Drag damping is set to 0! This is unsupported behavior. Setting dragDamping to 1...");
    dragDamping = 1;
  }
  // A template set in the scene wins over the built-in file. If neither is there, BeginDrag
  // returns early and nothing can be dragged.
  if (!dragPrefab) {
    std::string err;
    dragPrefab = zv::LoadTemplate(zv::files::Join(engine().config().dataDir, kBuiltInPrefab), &err);
    if (!dragPrefab) zv::Log::Error("DragRigidBody2D: " + err);
  }
}

void DragRigidBody2D::OnDisable() {
  for (auto& [id, d] : drags) {
    // The body outlives the drag, so it gets its own constraints back before the entry is dropped.
    if (d.draggedRigidbody) d.draggedRigidbody->SetConstraints(d.oldConstraints);
    if (d.dragObject) engine().Destroy(d.dragObject.get());
  }
  drags.clear();
}

void DragRigidBody2D::BeginDrag(const zv::Touch& t) {
  zv::Camera* cam = GetComponent<zv::Camera>();
  if (!cam) cam = zv::Camera::main();
  if (!cam || !dragPrefab) return;
  zv::Vec3 world = cam->ScreenToWorldPoint({t.position.x, t.position.y, 0});
  zv::Vec3 forward = cam->transform().forward();
  auto hit = zv::Physics2D::Raycast({world.x, world.y}, {forward.x, forward.y}, INFINITY, draggableLayers);
  zv::Collider2D* col = hit.collider.get();
  zv::Rigidbody2D* rb = col ? col->attachedRigidbody() : nullptr;
  if (!rb) return;
  DragInfo d;
  d.draggedTransform = zv::Ref<zv::Object>(&rb->gameObject());
  d.draggedRigidbody = zv::Ref<zv::Rigidbody2D>(rb);
  // Saved before the freeze below, since this is what the end of the drag restores.
  d.oldConstraints = rb->constraints();
  if (freezeRotation) rb->SetConstraints(d.oldConstraints | zv::kFreezeRotation2D);
  // The grab point in the body's own space; as connected anchor it keeps the hinge at the spot
  // that was touched.
  d.localPickOffset = rb->transform().InverseTransformPoint(world);
  zv::InstantiateOptions opt;
  opt.position = world;
  opt.rotation = rb->transform().rotation();
  zv::DocumentResult r = zv::Instantiate(engine(), *dragPrefab, opt);
  zv::HingeJoint2D* joint = r.root() ? r.root()->GetComponentInChildren<zv::HingeJoint2D>() : nullptr;
  if (!joint) {
    zv::Log::Error("DragRigidBody2D: the drag template has no hinge joint");
    if (r.root()) engine().Destroy(r.root());
    // No entry is stored for a failed drag, so EndDrag would never undo the freeze.
    rb->SetConstraints(d.oldConstraints);
    return;
  }
  joint->SetAnchor({0, 0});
  joint->SetConnectedAnchor({d.localPickOffset.x, d.localPickOffset.y});
  joint->SetConnectedBody(rb);
  d.dragObject = zv::Ref<zv::Object>(r.root());
  d.draggedJoint = zv::Ref<zv::HingeJoint2D>(joint);
  drags[t.fingerId] = d;
  for (auto* recv : rb->gameObject().GetComponents<DragMessageReceiver>()) recv->OnStartDrag();
}

void DragRigidBody2D::EndDrag(int fingerId) {
  auto it = drags.find(fingerId);
  if (it == drags.end()) return;
  // Copied because the erase destroys the entry, and erased before the receivers run so that they
  // find the drag already gone.
  DragInfo d = it->second;
  drags.erase(it);
  if (d.draggedRigidbody) d.draggedRigidbody->SetConstraints(d.oldConstraints);
  if (d.dragObject) engine().Destroy(d.dragObject.get());
  if (d.draggedTransform)
    for (auto* recv : d.draggedTransform->GetComponents<DragMessageReceiver>()) recv->OnStopDrag();
}

void DragRigidBody2D::Update() {
  for (const zv::Touch& t : In().touches()) {
    if (t.phase == zv::TouchPhase::Began && !drags.count(t.fingerId)) {
      BeginDrag(t);
    } else if (t.phase == zv::TouchPhase::Ended || t.phase == zv::TouchPhase::Canceled) {
      // A cancelled touch ends its drag too, or the body would stay pinned to a lost finger.
      EndDrag(t.fingerId);
    }
  }
  // A drag whose body went away ends.
  for (auto it = drags.begin(); it != drags.end();) {
    if (!it->second.draggedRigidbody || !it->second.dragObject) {
      int id = it->first;
      // Step on before EndDrag erases this entry; the other iterators of a std::map stay valid.
      ++it;
      EndDrag(id);
    } else {
      ++it;
    }
  }
}

void DragRigidBody2D::FixedUpdate() {
  zv::Camera* cam = GetComponent<zv::Camera>();
  if (!cam) cam = zv::Camera::main();
  if (!cam) return;
  const float step = static_cast<float>(engine().time().fixedDeltaTime);
  for (auto& [id, d] : drags) {
    const zv::Touch* t = In().FindTouch(id);
    // Only a finger that is held or moving steers; began and ended touches are handled in Update.
    if (!t || (t->phase != zv::TouchPhase::Moved && t->phase != zv::TouchPhase::Stationary)) continue;
    zv::HingeJoint2D* joint = d.draggedJoint.get();
    zv::Object* dragObj = d.dragObject.get();
    if (!joint || !dragObj) continue;
    if (snapToCenter) {
      zv::Vec2 a = joint->connectedAnchor();
      // The share of the remaining offset removed in this step. With snapSpeed 3 and a 0.02 s step
      // it is 0.06, so the anchor eases towards the body's origin; the clamp keeps it from
      // overshooting.
      float k = zv::Clamp01(snapSpeed * step);
      joint->SetConnectedAnchor({a.x + (0 - a.x) * k, a.y + (0 - a.y) * k});
    }
    zv::Vec3 s = cam->WorldToScreenPoint(dragObj->transform().position());
    float dx = t->position.x - s.x, dy = t->position.y - s.y;
    // Distance in screen pixels, which sets the speed: the farther the helper lags behind the
    // finger, the faster it moves.
    float distance = std::sqrt(dx * dx + dy * dy);
    zv::Vec3 dir{dx, dy, -s.z};
    float len = std::sqrt(dir.x * dir.x + dir.y * dir.y + dir.z * dir.z);
    if (len > 0) dir = {dir.x / len, dir.y / len, dir.z / len};
    // With dx = 30, dy = 40, s.z = 0 and damping 10, the distance is 50, the direction (0.6, 0.8)
    // and the velocity (3, 4). A nonzero s.z takes part in the normalising and so lowers the speed
    // in the plane.
    zv::Vec2 v{dir.x * (distance / dragDamping), dir.y * (distance / dragDamping)};
    // Adds the reference body's velocity, so the drag keeps up with a moving frame.
    if (relativeToRigidbody) {
      zv::Vec2 rv = relativeToRigidbody->velocity();
      v = {v.x + rv.x, v.y + rv.y};
    }
    if (auto* rb = dragObj->GetComponentInChildren<zv::Rigidbody2D>()) rb->SetVelocity(v);
  }
}

// ---- DragSensitivity

void DragSensitivity::Start() {
  // A share of the screen width, rounded up to whole pixels: 1.5 percent of 1080 is 16.2, which
  // gives 17.
  const int px = static_cast<int>(std::ceil(screenPercent / 100.0f * static_cast<float>(engine().config().screenWidth)));
  if (zv::Object* es = engine().Find("EventSystem"))
    if (auto* s = es->GetComponent<zv::ui::EventSystem>()) s->pixelDragThreshold = px;
  // The service gets the same threshold even when the scene has no EventSystem object.
  zv::ui::UiService::Of(engine()).dragThreshold = px;
}

// ---- BlockDragEvents

void BlockDragEvents::OnStartDrag() {
  isDragging = true;
  // Each drag is timed from zero.
  dragTime = 0;
  if (dragTimeIndicatorTextMesh) dragTimeIndicatorTextMesh->SetText("0");
  if (auto* own = GetComponent<zv::SpriteRenderer>()) originalIndicatorColor = own->color;
  if (dragIndicatorRenderer) dragIndicatorRenderer->color = dragColor;
}

void BlockDragEvents::OnStopDrag() {
  isDragging = false;
  dragTime = 0;
  if (dragTimeIndicatorTextMesh) dragTimeIndicatorTextMesh->SetText("0");
  if (dragIndicatorRenderer) dragIndicatorRenderer->color = originalIndicatorColor;
}

void BlockDragEvents::Update() {
  if (!isDragging) return;
  dragTime += Dt(*this);
  if (dragTimeIndicatorTextMesh) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", dragTime);
    dragTimeIndicatorTextMesh->SetText(buf);
  }
}

// ---- ShakeInput

void ShakeInput::Start() { sqrShakeDetectionThreshold = shakeDetectionThreshold * shakeDetectionThreshold; }

void ShakeInput::Update() {
  const float now = static_cast<float>(engine().time().unscaledTime);
  zv::Vec3 a = In().acceleration();
  const float sq = a.x * a.x + a.y * a.y + a.z * a.z;
  // Compares squares to save a square root: a threshold of 3.6 becomes 12.96. The interval stops
  // one shake from firing on every frame, and the far negative start time lets the first one
  // through.
  if (now >= timeSinceLastShake + minShakeInterval && sq >= sqrShakeDetectionThreshold) {
    timeSinceLastShake = now;
    shakeEvent.Invoke();
  }
}

// ---- ParallaxUI

void ParallaxUI::Start() {
  // The rest position; each frame's offset is added to it, so offsets do not pile up.
  startPosition = transform().position();
  if (!backgroundImage) backgroundImage = zv::Ref<zv::ui::Image>(GetComponent<zv::ui::Image>());
}

void ParallaxUI::Update() {
  if (!backgroundImage) return;
  // The larger of the two scales sets the strength of the tilt on both axes.
  const float m = std::max(parallaxScale.x, parallaxScale.y);
  const float dt = Dt(*this);
  zv::Vec3 target = In().acceleration();
  // Critically damped spring towards the reading (0.1 s smoothing).
  auto damp = [dt](float cur, float tgt, float& vel) {
    const float smooth = 0.1f;
    float omega = 2.0f / smooth;
    float x = omega * dt;
    // Approximates exp(-x), which keeps the spring stable at long frame times.
    float e = 1.0f / (1.0f + x + 0.48f * x * x + 0.235f * x * x * x);
    float change = cur - tgt;
    float temp = (vel + omega * change) * dt;
    // Written back through the reference, because the next frame continues from this velocity.
    vel = (vel - omega * temp) * e;
    return tgt + (change + temp) * e;
  };
  acceleration = {damp(acceleration.x, target.x, velocity.x), damp(acceleration.y, target.y, velocity.y),
                  damp(acceleration.z, target.z, velocity.z)};
  zv::Vec3 tilt = zv::Quat::Euler({45, 0, 0}) * acceleration;
  const float k = m * accelerometerScale;
  tilt = {tilt.x * k, tilt.y * k, tilt.z * k};
  zv::Camera* cam = zv::Camera::main();
  const float camX = cam ? cam->transform().position().x : 0;
  // The image shifts against the camera: at scale 0.25 a camera at x = 4 moves it by -1. Height
  // stays at its starting value.
  transform().SetPosition({parallaxScale.x * (0 - camX) + tilt.x + startPosition.x, startPosition.y,
                           tilt.z + startPosition.z});
}

// ---- small ones

void RotationController::Update() {
  // Turns the referenced rectangle if one is set, otherwise this object.
  zv::Transform& t = rectComponent ? rectComponent->transform() : transform();
  t.Rotate({0, 0, rotateSpeed * Dt(*this)});
}

// Set again every frame, so a turning parent does not carry this object's rotation along.
void UpdateWorldEulerAngles::Update() { transform().SetEulerAngles(worldEulerAngles); }

void MatchParentImageAlpha::Start() {
  image = zv::Ref<zv::ui::Image>(GetComponent<zv::ui::Image>());
  // The parent is looked up once; moving the object under another parent later does not change
  // which image is followed.
  zv::Transform* p = transform().parent();
  parentImage = zv::Ref<zv::ui::Image>(p ? p->gameObject().GetComponent<zv::ui::Image>() : nullptr);
}

void MatchParentImageAlpha::Update() {
  if (image && parentImage) image->color.a = parentImage->color.a;
}

void SetCanvasRenderCameraToMain::Awake() {
  // Bound once, so a later change of main camera is not followed.
  if (auto* c = GetComponent<zv::ui::Canvas>()) c->worldCamera = zv::Ref<zv::Camera>(zv::Camera::main());
}

// The object stays off until other code activates it.
void DisableOnAwake::Awake() { gameObject().SetActive(false); }

void ExitApp::Update() {
  if (In().GetKeyDown(zv::Key::Escape)) {
    zv::Log::Info("Quit app");
    engine().RequestQuit();
  }
}

zv::Key ReloadSceneOnKeyDown::KeyFromCode(int code) {
  // Relies on the key enum listing A to Z in order: code 114 ('r') is A + 17. Upper-case codes are
  // not mapped and give None.
  if (code >= 'a' && code <= 'z') return static_cast<zv::Key>(static_cast<int>(zv::Key::A) + (code - 'a'));
  if (code >= '0' && code <= '9') return static_cast<zv::Key>(static_cast<int>(zv::Key::Alpha0) + (code - '0'));
  switch (code) {
    case 27: return zv::Key::Escape;
    case 32: return zv::Key::Space;
    case 13: return zv::Key::Return;
    case 8: return zv::Key::Backspace;
    case 9: return zv::Key::Tab;
    default: return zv::Key::None;
  }
}

void ReloadSceneOnKeyDown::Update() {
  zv::Key k = KeyFromCode(reloadKey);
  // An unmapped code gives None, which switches the reload off.
  if (k != zv::Key::None && In().GetKeyDown(k)) engine().scenes().ReloadActive();
}

}  // namespace Activities::Core
