#pragma once
// Scene components of the skeletal runtime.
//
// SkeletonComponent owns a Skeleton and its AnimationState and steps them in the frame's
// animation step: delta = scaled frame delta x timeScale (then the state's and each entry's
// scales). Before rendering it rebuilds its mesh from the pose, so bone writes made in LateUpdate
// still show. SkeletonAnimation draws in the world through a MeshRenderer on the same object
// (its material override map swaps page materials per renderer); SkeletonGraphic
// (skeleton_graphic.h) is the same rig drawn by a UI canvas. BoneFollower puts its object on a
// bone every frame.
#include <memory>
#include <string>
#include <vector>

#include "engine/anim/animation_state.h"
#include "engine/anim/skeleton.h"
#include "engine/anim/skeleton_loader.h"
#include "engine/core/engine.h"
#include "engine/core/event.h"
#include "engine/core/object.h"
#include "engine/render/mesh_renderer.h"
#include "engine/serial/reflect.h"

namespace zv::anim {

class SkeletonComponent : public Component {
 public:
  // Set before the component wakes, or call Initialize(true) after changing. When only a file
  // is given (relative to the data folder, or absolute) it loads in the background and the
  // skeleton appears when it is ready.
  SkeletonDataPtr skeletonData;
  std::string skeletonDataFile;
  float dataScale = 0.01f;  // skeleton units (pixels) to world units, used with skeletonDataFile
  std::string initialSkinName;
  std::string animationName;  // played on track 0 at initialisation
  bool loop = true;
  float timeScale = 1;
  ZV_FIELDS(skeletonData, skeletonDataFile, dataScale, initialSkinName, animationName, loop, timeScale)

  // Builds the skeleton and state from skeletonData; true when valid. Keeps an existing pair
  // unless `overwrite`.
  bool Initialize(bool overwrite = false);
  bool valid() const { return skeleton_ != nullptr; }
  Skeleton* skeleton() const { return skeleton_.get(); }
  AnimationState* state() const { return state_.get(); }
  // Error of the last load or initialisation; empty when fine.
  const std::string& loadError() const { return loadError_; }

  // The single-animation convenience: plays `name` on track 0 with `loop` (empty clears it).
  // Setting the name that plays already does nothing.
  void SetAnimationName(const std::string& name);
  const std::string& AnimationName() const;

  // Skeleton space <-> world, through this object's transform.
  virtual Vec3 SkeletonToWorld(Vec2 p) const { return transform().TransformPoint({p.x, p.y, 0}); }
  virtual Vec2 WorldToSkeleton(Vec3 w) const { return transform().InverseTransformPoint(w).xy(); }

  // After the state posed the local values (before world transforms), and after world transforms.
  Event<SkeletonComponent&> onUpdateLocal, onUpdateComplete;
  // Raised when the skeleton is (re)built.
  Event<SkeletonComponent&> onRebuild;

  // The frame's animation step and pre-render mesh build; run by the anim service.
  void Step(float delta);
  virtual void BuildMesh() = 0;

 protected:
  void Awake() override;
  void OnEnable() override;
  void OnDisable() override;
  void OnDestroy() override;

  std::unique_ptr<Skeleton> skeleton_;
  std::unique_ptr<AnimationState> state_;
  std::string loadError_;
  bool loading_ = false;

 private:
  // A rebuild from inside this rig's own callbacks must not free the state that is dispatching.
  bool stepping_ = false;
  std::unique_ptr<Skeleton> oldSkeleton_;
  std::unique_ptr<AnimationState> oldState_;
};

class SkeletonAnimation : public SkeletonComponent {
 public:
  MeshRenderer* meshRenderer() const { return renderer_.get(); }
  // The renderer's override map: wherever `original` (an atlas page material) would draw,
  // `replacement` draws instead.
  void SetMaterialOverride(const MaterialPtr& original, MaterialPtr replacement);
  void BuildMesh() override;

 protected:
  void Awake() override;

 private:
  Ref<MeshRenderer> renderer_;
  MeshPtr mesh_ = std::make_shared<Mesh>();
  std::vector<MaterialPtr> materials_;
};

class BoneFollower : public Component {
 public:
  Ref<SkeletonComponent> skeletonComponent;  // the rig; defaults to one on the parent chain
  std::string boneName;
  bool followBoneRotation = true;
  bool followZPosition = false;  // false keeps this object's own z
  ZV_FIELDS(skeletonComponent, boneName, followBoneRotation, followZPosition)

  // True when the bone was found this frame.
  bool valid() const { return bone_ != nullptr; }
  void Follow();

 protected:
  void Awake() override;
  void LateUpdate() override { Follow(); }

 private:
  Bone* bone_ = nullptr;
  const Skeleton* boneSkeleton_ = nullptr;
};

// Keeps the live skeleton components and runs them in the animation and render phases.
class AnimService : public EngineService {
 public:
  explicit AnimService(Engine& e);
  ~AnimService() override;
  void Register(SkeletonComponent* c);
  void Unregister(SkeletonComponent* c);
  size_t Count() const { return live_.size(); }
  // The animation step of every live rig, and the mesh builds before rendering. Public for
  // benchmarks and tools that drive rigs without frames.
  void StepAll(float delta);
  void BuildAllMeshes();

 private:
  Engine& engine_;
  std::vector<Ref<SkeletonComponent>> live_;
  SystemId animSystem_ = 0, meshSystem_ = 0;
};

}  // namespace zv::anim
