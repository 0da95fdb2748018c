/*
 * Turns the shared rig data into one live pose, and that pose into skeleton-space matrices, vertex
 * positions and bounds. The constructor links bones, slots and constraints by index, then applies
 * the setup pose and runs a first world update. After local values change, UpdateWorldTransform
 * has to run before positions, vertices or Bounds reflect them. Each slot's attachment name is
 * kept apart from the pointer it resolves to, so a skin change can look the name up again.
 */
#include "engine/anim/skeleton.h"

#include <cmath>
#include <limits>

namespace zv::anim {

void Bone::SetToSetupPose() {
  const BoneData& s = *data_;
  x = s.x; y = s.y; rotation = s.rotation; scaleX = s.scaleX; scaleY = s.scaleY;
  shearX = s.shearX; shearY = s.shearY;
}

Vec2 Bone::SkeletonToLocal(Vec2 p) const {
  // Solves the 2x2 system through its determinant, after taking off the bone's origin. With a=2,
  // d=4, b=c=0 and origin (1, 1), the point (5, 9) gives det 8 and offsets 4 and 8, so the result
  // is (2, 2).
  float det = a * d - b * c;
  if (std::fabs(det) < 1e-12f) return {};
  float dx = p.x - worldX, dy = p.y - worldY;
  return {(d * dx - b * dy) / det, (a * dy - c * dx) / det};
}

float Bone::WorldRotation() const { return std::atan2(c, a) * kRad2Deg; }

void Bone::UpdateWorld(float rootX, float rootY, float rootSx, float rootSy) {
  // The two axes get their own angles: shearX turns only the x axis and shearY only the y axis, so
  // equal shears act as extra rotation.
  float rx = (rotation + shearX) * kDeg2Rad;
  float ry = (rotation + 90.0f + shearY) * kDeg2Rad;
  float la = std::cos(rx) * scaleX, lc = std::sin(rx) * scaleX;
  float lb = std::cos(ry) * scaleY, ld = std::sin(ry) * scaleY;
  if (!parent_) {
    // The root scale multiplies whole rows, so it acts after the bone's own rotation. With rootSx
    // -1, rootX 10 and x 3, worldX becomes 7.
    a = la * rootSx; b = lb * rootSx;
    c = lc * rootSy; d = ld * rootSy;
    worldX = x * rootSx + rootX;
    worldY = y * rootSy + rootY;
    return;
  }
  const Bone& p = *parent_;
  // Parent matrix times local matrix. The parent must already hold this pass's values, or the
  // child would lag behind it.
  a = p.a * la + p.b * lc;
  b = p.a * lb + p.b * ld;
  c = p.c * la + p.d * lc;
  d = p.c * lb + p.d * ld;
  worldX = p.a * x + p.b * y + p.worldX;
  worldY = p.c * x + p.d * y + p.worldY;
}

const std::string& Slot::attachmentName() const { return skeleton_->attachmentNames_[size_t(index())]; }

void Slot::SetToSetupPose() {
  color = data_->color;
  if (data_->attachment.empty()) skeleton_->ClearAttachment(*this);
  else skeleton_->SetAttachment(*this, data_->attachment);
}

Skeleton::Skeleton(SkeletonDataPtr data) : data_(std::move(data)) {
  const SkeletonData& sd = *data_;
  // Size each vector before taking addresses into it: parent, bone, target and draw order pointers
  // all refer to elements, and a later resize could leave them dangling.
  bones_.resize(sd.bones.size());
  for (size_t i = 0; i < bones_.size(); ++i) {
    bones_[i].data_ = &sd.bones[i];
    bones_[i].parent_ = sd.bones[i].parent >= 0 ? &bones_[size_t(sd.bones[i].parent)] : nullptr;
  }
  slots_.resize(sd.slots.size());
  attachmentNames_.resize(sd.slots.size());
  for (size_t i = 0; i < slots_.size(); ++i) {
    slots_[i].data_ = &sd.slots[i];
    slots_[i].bone_ = &bones_[size_t(sd.slots[i].bone)];
    slots_[i].skeleton_ = this;
  }
  constraints_.resize(sd.transformConstraints.size());
  for (size_t i = 0; i < constraints_.size(); ++i) {
    auto& cd = sd.transformConstraints[i];
    constraints_[i].data_ = &cd;
    constraints_[i].bone_ = &bones_[size_t(cd.bone)];
    constraints_[i].target_ = &bones_[size_t(cd.target)];
  }
  drawOrder_.resize(slots_.size());
  moved_.resize(bones_.size());
  // Needs the links and the sized drawOrder_ and attachmentNames_ from above, because resetting
  // the slots writes to both.
  SetToSetupPose();
  UpdateWorldTransform();
}

Bone* Skeleton::FindBone(std::string_view name) {
  int i = data_->FindBone(name);
  return i < 0 ? nullptr : &bones_[size_t(i)];
}
Slot* Skeleton::FindSlot(std::string_view name) {
  int i = data_->FindSlot(name);
  return i < 0 ? nullptr : &slots_[size_t(i)];
}
TransformConstraint* Skeleton::FindTransformConstraint(std::string_view name) {
  int i = data_->FindTransformConstraint(name);
  return i < 0 ? nullptr : &constraints_[size_t(i)];
}

bool Skeleton::SetSkin(std::string_view name) {
  const Skin* s = data_->FindSkin(name);
  if (!s) return false;
  SetSkin(s);
  return true;
}

void Skeleton::SetSkin(const Skin* skin) {
  // GetAttachment reads skin_, so it is set before the slots are resolved again. Null leaves just
  // the default skin.
  skin_ = skin;
  for (auto& slot : slots_) {
    const std::string& n = attachmentNames_[size_t(slot.index())];
    // A slot whose attachment the new skin lacks keeps its name, so a later skin can fill it.
    slot.attachment_ = n.empty() ? nullptr : GetAttachment(slot.index(), n);
  }
}

const Attachment* Skeleton::GetAttachment(int slot, std::string_view name) const {
  if (skin_)
    if (auto* a = skin_->Find(slot, name)) return a;
  // Skips a second search when the current skin is itself the default one.
  if (auto* def = data_->defaultSkin())
    if (def != skin_) return def->Find(slot, name);
  return nullptr;
}

bool Skeleton::SetAttachment(std::string_view slotName, std::string_view attachment) {
  Slot* s = FindSlot(slotName);
  return s && SetAttachment(*s, attachment);
}

bool Skeleton::SetAttachment(Slot& slot, std::string_view attachment) {
  if (attachment.empty()) {
    ClearAttachment(slot);
    return true;
  }
  const Attachment* a = GetAttachment(slot.index(), attachment);
  if (!a) return false;
  // Pointer and name change only after the lookup succeeds, so a failure leaves both as they were.
  slot.attachment_ = a;
  std::string& n = attachmentNames_[size_t(slot.index())];
  if (n != attachment) n.assign(attachment);
  return true;
}

void Skeleton::ClearAttachment(Slot& slot) {
  slot.attachment_ = nullptr;
  // The name goes too; otherwise the next SetSkin would bring the attachment back.
  attachmentNames_[size_t(slot.index())].clear();
}

void Skeleton::SetToSetupPose() {
  SetBonesToSetupPose();
  SetSlotsToSetupPose();
}

void Skeleton::SetBonesToSetupPose() {
  for (auto& b : bones_) b.SetToSetupPose();
  for (auto& c : constraints_) c.translateMix = c.data_->translateMix;
}

void Skeleton::SetSlotsToSetupPose() {
  for (size_t i = 0; i < slots_.size(); ++i) {
    drawOrder_[i] = &slots_[i];
    slots_[i].SetToSetupPose();
  }
}

void Skeleton::UpdateWorldTransform() {
  // A single forward pass is enough because a parent comes before its children.
  for (auto& b : bones_) b.UpdateWorld(x, y, scaleX, scaleY);
  for (auto& c : constraints_) {
    if (c.translateMix == 0) continue;
    Bone& b = *c.bone_;
    Vec2 t = c.target_->LocalToSkeleton({c.data_->offsetX, c.data_->offsetY});
    // Moves the origin part of the way to the target and leaves the axes alone: from 10 towards 20
    // with a mix of 0.25 gives 12.5.
    b.worldX += (t.x - b.worldX) * c.translateMix;
    b.worldY += (t.y - b.worldY) * c.translateMix;
    // Descendants follow the moved bone; bones are stored parents first.
    std::fill(moved_.begin(), moved_.end(), 0);
    // The constrained bone is only flagged, not recomputed, since UpdateWorld would overwrite the
    // position just mixed. Later bones are recomputed when their parent is flagged, which carries
    // the change down the chain.
    moved_[size_t(b.index())] = 1;
    for (size_t i = size_t(b.index()) + 1; i < bones_.size(); ++i) {
      Bone* p = bones_[i].parent_;
      if (p && moved_[size_t(p->index())]) {
        bones_[i].UpdateWorld(x, y, scaleX, scaleY);
        moved_[i] = 1;
      }
    }
  }
}

void ComputeWorldVertices(const Slot& slot, const Attachment& a, const Skeleton& skeleton, float* out) {
  // The caller provides room for two floats per vertex in out.
  const size_t n = a.vertexCount();
  if (!a.weighted()) {
    const Bone& b = slot.bone();
    const float* v = a.vertices.data();
    for (size_t i = 0; i < n; ++i) {
      float vx = v[2 * i], vy = v[2 * i + 1];
      out[2 * i] = b.a * vx + b.b * vy + b.worldX;
      out[2 * i + 1] = b.c * vx + b.d * vy + b.worldY;
    }
    return;
  }
  auto& bones = skeleton.bones();
  // The weights form one flat run, so w carries on from vertex to vertex and weightCounts says how
  // many belong to each. Influences placing x at 4 with weight 0.75 and at 8 with weight 0.25 give
  // 5.
  const VertexWeight* w = a.weights.data();
  for (size_t i = 0; i < n; ++i) {
    float wx = 0, wy = 0;
    for (int k = 0; k < a.weightCounts[i]; ++k, ++w) {
      const Bone& b = bones[size_t(w->bone)];
      wx += (b.a * w->x + b.b * w->y + b.worldX) * w->weight;
      wy += (b.c * w->x + b.d * w->y + b.worldY) * w->weight;
    }
    out[2 * i] = wx;
    out[2 * i + 1] = wy;
  }
}

Rect Skeleton::Bounds() const {
  // Starts inverted so that the first vertex sets both ends. With no vertices min stays above max,
  // and the result is an empty Rect.
  float minX = std::numeric_limits<float>::infinity(), minY = minX;
  float maxX = -minX, maxY = -minX;
  std::vector<float> buf;
  for (const Slot* s : drawOrder_) {
    const Attachment* a = s->attachment();
    if (!a) continue;
    buf.resize(a->vertexCount() * 2);
    ComputeWorldVertices(*s, *a, *this, buf.data());
    for (size_t i = 0; i < buf.size(); i += 2) {
      minX = std::min(minX, buf[i]); maxX = std::max(maxX, buf[i]);
      minY = std::min(minY, buf[i + 1]); maxY = std::max(maxY, buf[i + 1]);
    }
  }
  if (minX > maxX) return {};
  return {minX, minY, maxX - minX, maxY - minY};
}

}  // namespace zv::anim
