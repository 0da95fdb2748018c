/*
 * Drives rigs through a frame: the service steps its registered components in the animation phase
 * and builds their meshes in the render phase. A step advances the animation state, applies it to
 * the local pose, lets handlers adjust that, and then computes world transforms. A component gets
 * its skeleton on waking when the data is set or cached, and otherwise from the loader's callback;
 * until then stepping does nothing. Handlers may rebuild or disable rigs in the middle of a pass,
 * which shapes much of the order here.
 */
#include "engine/anim/skeleton_animation.h"

#include <algorithm>

#include "engine/anim/skeleton_mesh.h"
#include "engine/core/app.h"
#include "engine/core/files.h"
#include "engine/core/log.h"

namespace zv::anim {

// --- SkeletonComponent

bool SkeletonComponent::Initialize(bool overwrite) {
  if (skeleton_ && !overwrite) return true;
  if (stepping_) {
    // Only the first pair replaced during a step is parked, because that state is the one still
    // running Update. A pair built and replaced within the same step can go at once.
    if (!oldState_) {
      oldSkeleton_ = std::move(skeleton_);
      oldState_ = std::move(state_);
    }
  }
  skeleton_.reset();
  state_.reset();
  if (!skeletonData) return false;
  skeleton_ = std::make_unique<Skeleton>(skeletonData);
  state_ = std::make_unique<AnimationState>(skeletonData);
  // The default skin needs no call, as attachment lookup falls back to it.
  if (!initialSkinName.empty() && initialSkinName != "default" && !skeleton_->SetSkin(initialSkinName))
    Log::Warning("anim: " + ToString() + ": no skin \"" + initialSkinName + "\"");
  // The Skeleton constructor resolved attachments with no skin set, so setup attachments found
  // only in the chosen skin are picked up here.
  skeleton_->SetSlotsToSetupPose();
  if (!animationName.empty()) state_->SetAnimation(0, animationName, loop);
  // Pose before raising onRebuild, so its listeners see the first frame of the animation and not
  // the setup pose.
  state_->Apply(*skeleton_);
  skeleton_->UpdateWorldTransform();
  onRebuild(*this);
  return true;
}

void SkeletonComponent::SetAnimationName(const std::string& name) {
  if (state_) {
    TrackEntry* cur = state_->GetCurrent(0);
    if (cur && !cur->IsEmptyAnimation() && cur->animation().name() == name) {
      animationName = name;
      return;
    }
    // A name the state can't play returns early and leaves animationName as it was. With no state
    // yet, the name is just stored for Initialize to play.
    if (name.empty()) state_->ClearTrack(0);
    else if (!state_->SetAnimation(0, name, loop)) return;
  }
  animationName = name;
}

const std::string& SkeletonComponent::AnimationName() const {
  // Once a state exists, track 0 decides the answer, so animations set directly on the state are
  // reported and the stored name is not.
  if (state_)
    if (TrackEntry* cur = state_->GetCurrent(0); cur && !cur->IsEmptyAnimation()) return cur->animation().name();
  static const std::string none;
  return state_ ? none : animationName;
}

void SkeletonComponent::Awake() {
  if (skeletonData) {
    Initialize();
    return;
  }
  if (skeletonDataFile.empty()) return;
  std::string path = skeletonDataFile;
  if (path.front() != '/') {
    auto joined = files::SafeJoin(Application::dataPath(), skeletonDataFile);
    if (!joined) {
      loadError_ = "skeleton file \"" + skeletonDataFile + "\" leaves the data folder";
      Log::Error("anim: " + ToString() + ": " + loadError_);
      return;
    }
    path = *joined;
  }
  if (auto cached = SkeletonLoader::Cached(path, dataScale)) {
    skeletonData = cached;
    Initialize();
    return;
  }
  loading_ = true;
  // The component may be destroyed while the load runs, so the callback goes through a Ref and
  // gives up when it is empty.
  Ref<SkeletonComponent> self(this);
  SkeletonLoader::Load(engine(), path, dataScale, [self](SkeletonDataPtr d, const std::string& err) {
    SkeletonComponent* c = self.get();
    if (!c) return;
    c->loading_ = false;
    if (!d) {
      c->loadError_ = err;
      Log::Error("anim: " + c->ToString() + ": " + err);
      return;
    }
    c->skeletonData = std::move(d);
    // Overwrites because a skeleton may have been built by other code during the load.
    c->Initialize(true);
  });
}

void SkeletonComponent::OnEnable() { engine().Service<AnimService>().Register(this); }
void SkeletonComponent::OnDisable() {
  if (auto* s = engine().FindService<AnimService>()) s->Unregister(this);
}
void SkeletonComponent::OnDestroy() {
  if (auto* s = engine().FindService<AnimService>()) s->Unregister(this);
}

void SkeletonComponent::Step(float delta) {
  if (!state_) return;
  stepping_ = true;
  // A handler run by Update may call Initialize and replace state_. The flag makes Initialize park
  // the old pair, which keeps this pointer valid until Update returns; the pair is then freed
  // below.
  AnimationState* st = state_.get();
  st->Update(delta * timeScale);
  stepping_ = false;
  oldSkeleton_.reset();
  oldState_.reset();
  // Checked again, since a rebuild without data leaves no state. After a successful rebuild, the
  // new state is the one applied.
  if (!state_) return;
  state_->Apply(*skeleton_);
  onUpdateLocal(*this);
  skeleton_->UpdateWorldTransform();
  onUpdateComplete(*this);
}

// --- SkeletonAnimation

void SkeletonAnimation::Awake() {
  MeshRenderer* r = GetComponent<MeshRenderer>();
  if (!r) r = gameObject().AddComponent<MeshRenderer>();
  renderer_ = r;
  // The renderer is set up before the base Awake, which may build the skeleton and raise onRebuild
  // straight away.
  r->SetMesh(mesh_);
  SkeletonComponent::Awake();
}

void SkeletonAnimation::SetMaterialOverride(const MaterialPtr& original, MaterialPtr replacement) {
  if (auto* r = renderer_.get()) r->SetMaterialOverride(original, std::move(replacement));
}

void SkeletonAnimation::BuildMesh() {
  MeshRenderer* r = renderer_.get();
  if (!r) return;
  if (!skeleton_) {
    if (!mesh_->vertices.empty()) mesh_->Clear();
    return;
  }
  skeleton_->UpdateWorldTransform();
  std::vector<MaterialPtr> before = materials_;
  BuildSkeletonMesh(*skeleton_, *mesh_, materials_);
  if (r->mesh() != mesh_) r->SetMesh(mesh_);
  // Sets materials only when the list changed or the renderer holds a different one, so a list
  // replaced from outside is put back.
  if (materials_ != before || r->sharedMaterials() != materials_) r->SetSharedMaterials(materials_);
}

// --- BoneFollower

void BoneFollower::Awake() {
  if (!skeletonComponent) skeletonComponent = GetComponentInParent<SkeletonComponent>();
}

void BoneFollower::Follow() {
  SkeletonComponent* sc = skeletonComponent.get();
  Skeleton* sk = sc ? sc->skeleton() : nullptr;
  if (!sk || boneName.empty()) {
    bone_ = nullptr;
    return;
  }
  if (boneSkeleton_ != sk || !bone_ || bone_->name() != boneName) {
    bone_ = sk->FindBone(boneName);
    boneSkeleton_ = sk;
  }
  if (!bone_) return;
  Vec3 p = sc->SkeletonToWorld(bone_->SkeletonPosition());
  if (!followZPosition) p.z = transform().position().z;
  transform().SetPosition(p);
  if (followBoneRotation) {
    float flip = (sk->scaleX < 0) != (sk->scaleY < 0) ? -1.0f : 1.0f;
    transform().SetRotation(sc->transform().rotation() * Quat::Euler(0, 0, bone_->WorldRotation() * flip));
  }
}

// --- AnimService

AnimService::AnimService(Engine& e) : engine_(e) {
  animSystem_ = e.AddSystem(Phase::Animation, [this] { StepAll(float(engine_.time().deltaTime)); });
  // Before the render service draws (order 0).
  meshSystem_ = e.AddSystem(Phase::Render, [this] { BuildAllMeshes(); }, -100);
}

AnimService::~AnimService() {
  // Both systems captured this, so they must be gone before the service is.
  engine_.RemoveSystem(animSystem_);
  engine_.RemoveSystem(meshSystem_);
}

void AnimService::Register(SkeletonComponent* c) {
  // Ignores a component already listed, which would otherwise be stepped twice a frame.
  for (auto& r : live_)
    if (r.get() == c) return;
  live_.emplace_back(c);
}

void AnimService::Unregister(SkeletonComponent* c) {
  // Empties the entry instead of erasing it, so a loop over live_ keeps its place. StepAll removes
  // empty entries, and Count includes them until then.
  for (auto& r : live_)
    if (r.get() == c) r.reset();
}

void AnimService::StepAll(float delta) {
  std::erase_if(live_, [](const Ref<SkeletonComponent>& r) { return !r; });
  // Handlers may enable others: iterate a copy.
  auto now = live_;
  for (auto& r : now) {
    SkeletonComponent* c = r.get();
    // Unregister doesn't touch the copy, so this check is what skips a rig disabled earlier in the
    // same pass.
    if (!c || !c->isActiveAndEnabled()) continue;
    Engine::Guard(c, "animation", [&] { c->Step(delta); });
  }
}

void AnimService::BuildAllMeshes() {
  for (auto& r : live_) {
    SkeletonComponent* c = r.get();
    if (!c || !c->isActiveAndEnabled()) continue;
    Engine::Guard(c, "skeleton mesh", [&] { c->BuildMesh(); });
  }
}

}  // namespace zv::anim
