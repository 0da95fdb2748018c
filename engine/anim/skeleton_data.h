#pragma once
// Skeleton data: the shared, read-only description of a rig (bones, slots, attachments, skins,
// transform constraints, events and animations) and its atlas pages. Many Skeleton instances pose
// one SkeletonData. Indices everywhere are positions in the vectors below; bones are stored
// parents first, so one pass in order computes world transforms.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/core/math.h"

namespace zv {
class Texture;
class Material;
}

namespace zv::anim {

class Animation;

struct BoneData {
  std::string name;
  int index = 0;
  int parent = -1;
  float length = 0;
  // Setup pose, in the parent's space: degrees for rotation and shear.
  float x = 0, y = 0, rotation = 0, scaleX = 1, scaleY = 1, shearX = 0, shearY = 0;
};

enum class SlotBlend : uint8_t { Normal, Additive };

struct SlotData {
  std::string name;
  int index = 0;
  int bone = 0;
  Color color = Color::White();
  std::string attachment;  // setup attachment name; empty for none
  SlotBlend blend = SlotBlend::Normal;
};

// Where an attachment's pixels come from: a rectangle of one atlas page.
struct AtlasRegion {
  std::string name;
  int page = 0;
  // Normalised texture coordinates (v up, as textures are stored) of the rectangle's corners.
  float u0 = 0, v0 = 0, u1 = 0, v1 = 0;
  int width = 0, height = 0;  // in page pixels
};

struct AtlasPage {
  std::string name;
  std::string file;  // relative to the skeleton file's folder
  int width = 0, height = 0;
  bool linear = true;
  std::shared_ptr<Texture> texture;    // null until loaded
  std::shared_ptr<Material> material;  // unlit, main texture = the page
  std::shared_ptr<Material> additive;  // same page, additive blending
};

enum class AttachmentKind : uint8_t { Region, Mesh };

// One bone influence of a weighted mesh vertex, in that bone's space.
struct VertexWeight {
  int bone = 0;
  float x = 0, y = 0, weight = 0;
};

// Regions are stored as four-vertex plain meshes, so drawing has one path.
struct Attachment {
  std::string name;
  AttachmentKind kind = AttachmentKind::Region;
  int region = 0;  // index into SkeletonData::regions
  Color color = Color::White();
  std::vector<float> uvs;            // u, v per vertex, page space
  std::vector<uint16_t> triangles;   // three indices per triangle
  // Plain: x, y per vertex in the slot bone's space. Weighted: empty.
  std::vector<float> vertices;
  // Weighted: per vertex a count, then that many entries of `weights`.
  std::vector<uint8_t> weightCounts;
  std::vector<VertexWeight> weights;
  bool weighted() const { return !weightCounts.empty(); }
  size_t vertexCount() const { return uvs.size() / 2; }
};

// A named set of attachments, by (slot, attachment name).
class Skin {
 public:
  explicit Skin(std::string name, size_t slotCount) : name_(std::move(name)), slots_(slotCount) {}
  const std::string& name() const { return name_; }
  const Attachment* Find(int slot, std::string_view attachmentName) const;
  void Add(int slot, std::shared_ptr<const Attachment> a);
  size_t AttachmentCount() const;

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::string name_;
  std::vector<std::unordered_map<std::string, std::shared_ptr<const Attachment>, Hash, std::equal_to<>>> slots_;
};

// Pulls `bone` toward `target` in skeleton space by translateMix (0: untouched, 1: on target plus
// the offset).
struct TransformConstraintData {
  std::string name;
  int index = 0;
  int bone = 0;
  int target = 0;
  float translateMix = 1;
  float offsetX = 0, offsetY = 0;
};

struct EventData {
  std::string name;
  int intValue = 0;
  float floatValue = 0;
  std::string stringValue;
};

class SkeletonData {
 public:
  std::string name;
  std::vector<BoneData> bones;
  std::vector<SlotData> slots;  // setup draw order
  std::vector<AtlasPage> pages;
  std::vector<AtlasRegion> regions;
  std::vector<std::unique_ptr<Skin>> skins;  // skins[0] is "default"
  std::vector<TransformConstraintData> transformConstraints;
  std::vector<EventData> events;
  std::vector<std::unique_ptr<Animation>> animations;

  SkeletonData();
  ~SkeletonData();
  SkeletonData(const SkeletonData&) = delete;
  SkeletonData& operator=(const SkeletonData&) = delete;

  // Exact, case-sensitive names; -1 or null when absent.
  int FindBone(std::string_view n) const;
  int FindSlot(std::string_view n) const;
  int FindTransformConstraint(std::string_view n) const;
  int FindEvent(std::string_view n) const;
  int FindRegion(std::string_view n) const;
  const Skin* FindSkin(std::string_view n) const;
  const Skin* defaultSkin() const { return skins.empty() ? nullptr : skins[0].get(); }
  Animation* FindAnimation(std::string_view n) const;
};

using SkeletonDataPtr = std::shared_ptr<const SkeletonData>;

}  // namespace zv::anim
