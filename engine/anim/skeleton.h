#pragma once
// A skeleton instance: the live pose of one rig. Bones hold a local pose that animations and code
// write and a skeleton-space (world) transform computed by UpdateWorldTransform. Slots hold their
// colour and current attachment; the draw order is a permutation of the slots.
//
// Skeleton space is the rig's own space (the renderer's transform places it in the scene); the
// skeleton's x, y and scale place the root inside it.
#include <memory>
#include <string_view>
#include <vector>

#include "engine/anim/skeleton_data.h"

namespace zv::anim {

class Skeleton;

class Bone {
 public:
  const BoneData& data() const { return *data_; }
  const std::string& name() const { return data_->name; }
  Bone* parent() const { return parent_; }
  int index() const { return data_->index; }

  // Local pose, in the parent's space. Animations overwrite what they key each frame; code may
  // write any of these between frames.
  float x = 0, y = 0, rotation = 0, scaleX = 1, scaleY = 1, shearX = 0, shearY = 0;

  // Skeleton-space affine transform: [a b; c d] and the origin.
  float a = 1, b = 0, c = 0, d = 1, worldX = 0, worldY = 0;

  void SetToSetupPose();
  Vec2 SkeletonPosition() const { return {worldX, worldY}; }
  Vec2 LocalToSkeleton(Vec2 p) const { return {a * p.x + b * p.y + worldX, c * p.x + d * p.y + worldY}; }
  // Inverse of LocalToSkeleton; the origin for a degenerate (zero-scale) bone.
  Vec2 SkeletonToLocal(Vec2 p) const;
  // Skeleton-space direction of the bone's x axis, in degrees.
  float WorldRotation() const;

 private:
  friend class Skeleton;
  void UpdateWorld(float rootX, float rootY, float rootScaleX, float rootScaleY);
  const BoneData* data_ = nullptr;
  Bone* parent_ = nullptr;
};

class Slot {
 public:
  const SlotData& data() const { return *data_; }
  const std::string& name() const { return data_->name; }
  Bone& bone() const { return *bone_; }
  int index() const { return data_->index; }

  Color color = Color::White();
  const Attachment* attachment() const { return attachment_; }
  const std::string& attachmentName() const;

  void SetToSetupPose();

 private:
  friend class Skeleton;
  const SlotData* data_ = nullptr;
  Bone* bone_ = nullptr;
  Skeleton* skeleton_ = nullptr;
  const Attachment* attachment_ = nullptr;
};

class TransformConstraint {
 public:
  const TransformConstraintData& data() const { return *data_; }
  const std::string& name() const { return data_->name; }
  Bone& bone() const { return *bone_; }
  Bone& target() const { return *target_; }
  float translateMix = 1;  // writable between frames

 private:
  friend class Skeleton;
  const TransformConstraintData* data_ = nullptr;
  Bone* bone_ = nullptr;
  Bone* target_ = nullptr;
};

class Skeleton {
 public:
  explicit Skeleton(SkeletonDataPtr data);
  Skeleton(const Skeleton&) = delete;
  Skeleton& operator=(const Skeleton&) = delete;

  const SkeletonData& data() const { return *data_; }
  const SkeletonDataPtr& dataPtr() const { return data_; }

  // Pointers stay valid for the skeleton's lifetime.
  std::vector<Bone>& bones() { return bones_; }
  const std::vector<Bone>& bones() const { return bones_; }
  std::vector<Slot>& slots() { return slots_; }
  const std::vector<Slot>& slots() const { return slots_; }
  std::vector<TransformConstraint>& transformConstraints() { return constraints_; }
  const std::vector<TransformConstraint>& transformConstraints() const { return constraints_; }
  std::vector<Slot*>& drawOrder() { return drawOrder_; }
  const std::vector<Slot*>& drawOrder() const { return drawOrder_; }

  Bone* FindBone(std::string_view name);
  Slot* FindSlot(std::string_view name);
  TransformConstraint* FindTransformConstraint(std::string_view name);
  Bone* rootBone() { return bones_.empty() ? nullptr : &bones_[0]; }

  // Skins: attachments are looked up in the skin first, then in the default skin. Setting a skin
  // re-resolves each slot's current attachment name in it. False for an unknown name (no change).
  bool SetSkin(std::string_view name);
  void SetSkin(const Skin* skin);
  const Skin* skin() const { return skin_; }
  const Attachment* GetAttachment(int slot, std::string_view name) const;
  // An empty name clears the slot. False (no change) when the slot or attachment is unknown.
  bool SetAttachment(std::string_view slot, std::string_view attachment);
  bool SetAttachment(Slot& slot, std::string_view attachment);
  void ClearAttachment(Slot& slot);

  void SetToSetupPose();
  void SetBonesToSetupPose();
  void SetSlotsToSetupPose();  // colours, attachments and draw order

  // Bones then transform constraints, in data order.
  void UpdateWorldTransform();

  // Placement of the root inside skeleton space; scale -1 flips.
  float x = 0, y = 0, scaleX = 1, scaleY = 1;
  Color color = Color::White();

  // Skeleton-space bounds of the attachments' vertices (after UpdateWorldTransform).
  Rect Bounds() const;

 private:
  friend class Slot;
  SkeletonDataPtr data_;
  std::vector<Bone> bones_;
  std::vector<Slot> slots_;
  std::vector<TransformConstraint> constraints_;
  std::vector<Slot*> drawOrder_;
  const Skin* skin_ = nullptr;
  std::vector<std::string> attachmentNames_;  // per slot, current name
  std::vector<uint8_t> moved_;                // scratch for constraints
};

// Skeleton-space positions of an attachment's vertices on a slot, x and y per vertex.
void ComputeWorldVertices(const Slot& slot, const Attachment& a, const Skeleton& skeleton, float* out);

}  // namespace zv::anim
