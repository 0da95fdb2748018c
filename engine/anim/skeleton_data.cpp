/*
 * Looks up parts of a rig by name. A skin holds one table of attachments per slot index, while the
 * other lists are scanned from the front. A miss gives null or -1, which callers must test before
 * using.
 */
#include "engine/anim/skeleton_data.h"

#include "engine/anim/animation.h"
#include "engine/render/material.h"
#include "engine/render/texture.h"

namespace zv::anim {

const Attachment* Skin::Find(int slot, std::string_view attachmentName) const {
  // A slot of -1 from a failed FindSlot simply finds nothing.
  if (slot < 0 || size_t(slot) >= slots_.size()) return nullptr;
  auto& m = slots_[size_t(slot)];
  auto it = m.find(attachmentName);
  return it == m.end() ? nullptr : it->second.get();
}

void Skin::Add(int slot, std::shared_ptr<const Attachment> a) {
  if (slot < 0 || size_t(slot) >= slots_.size() || !a) return;
  std::string key = a->name;
  // A second attachment with the same name in a slot replaces the first.
  slots_[size_t(slot)][std::move(key)] = std::move(a);
}

size_t Skin::AttachmentCount() const {
  size_t n = 0;
  for (auto& m : slots_) n += m.size();
  return n;
}

SkeletonData::SkeletonData() = default;
SkeletonData::~SkeletonData() = default;

namespace {
template <class V>
int IndexByName(const V& v, std::string_view n) {
  // The first match wins. The result is a position in the list, which Skeleton uses directly to
  // index its own bones, slots and constraints.
  for (size_t i = 0; i < v.size(); ++i)
    if (v[i].name == n) return int(i);
  return -1;
}
}  // namespace

int SkeletonData::FindBone(std::string_view n) const { return IndexByName(bones, n); }
int SkeletonData::FindSlot(std::string_view n) const { return IndexByName(slots, n); }
int SkeletonData::FindTransformConstraint(std::string_view n) const {
  return IndexByName(transformConstraints, n);
}
int SkeletonData::FindEvent(std::string_view n) const { return IndexByName(events, n); }
int SkeletonData::FindRegion(std::string_view n) const { return IndexByName(regions, n); }

const Skin* SkeletonData::FindSkin(std::string_view n) const {
  for (auto& s : skins)
    if (s->name() == n) return s.get();
  return nullptr;
}

Animation* SkeletonData::FindAnimation(std::string_view n) const {
  for (auto& a : animations)
    if (a->name() == n) return a.get();
  return nullptr;
}

}  // namespace zv::anim
