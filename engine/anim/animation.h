#pragma once
// Animations: key-framed timelines over bones, slots, the draw order, transform constraints and
// events. Bone values are relative to the setup pose (degrees added, offsets added, scales
// multiplied), so one animation fits rigs of other proportions.
//
// Posing is additive around a base: each timeline moves a property from its value at the start of
// the track (`base`) toward the key value by `weight`. With one entry at weight 1 that is simply
// the key value; cross-fades and layers are sums of weighted moves. Discrete properties
// (attachments, draw order) switch only when their owner's weight is at least one half.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/math.h"

namespace zv::anim {

class Skeleton;
class SkeletonData;

enum class CurveKind : uint8_t { Linear, Stepped, Bezier };

// The easing from one key to the next. Bezier control points are in 0..1 of the segment.
struct Curve {
  CurveKind kind = CurveKind::Linear;
  float cx1 = 0, cy1 = 0, cx2 = 1, cy2 = 1;
  // Eased fraction for a linear fraction t in 0..1.
  float Apply(float t) const;
};

enum class TimelineKind : uint8_t {
  Rotate, Translate, Scale, Shear,  // bones
  Attachment, Color,                // slots
  DrawOrder,
  ConstraintMix,
  Event
};

// Identifies one posed property, so a state can reset what its entries drive.
struct PropertyId {
  TimelineKind kind;
  int target;
  bool operator==(const PropertyId&) const = default;
};

// Number keys: `stride` floats per key (rotate 1, translate/scale/shear 2, colour 4, mix 1).
struct CurveTimeline {
  TimelineKind kind = TimelineKind::Rotate;
  int target = 0;  // bone, slot or constraint index
  int stride = 1;
  std::vector<float> times;
  std::vector<float> values;
  std::vector<Curve> curves;  // curve from key i to key i + 1
  // Value at `time` (held before the first and after the last key) into out[0..stride).
  void Evaluate(float time, float* out) const;
};

struct AttachmentTimeline {
  int slot = 0;
  std::vector<float> times;
  std::vector<std::optional<std::string>> names;  // nullopt clears the slot
};

struct DrawOrderTimeline {
  std::vector<float> times;
  std::vector<std::vector<int>> orders;  // slot indices, back to front; empty: setup order
};

struct EventKey {
  float time = 0;
  int event = 0;
  int intValue = 0;
  float floatValue = 0;
  std::string stringValue;
};

// What an event timeline hands to the state when its key time passes.
struct FiredEvent {
  const EventKey* key = nullptr;
  const std::string* name = nullptr;
};

// The pose values a track starts from: local bone values, slot colours, constraint mixes.
struct PoseSnapshot {
  std::vector<float> bones;  // 7 floats per bone: x, y, rotation, scaleX, scaleY, shearX, shearY
  std::vector<Color> slotColors;
  std::vector<float> mixes;
  // Per bone, the rotation the first entry of the track aimed at: later entries blend toward
  // it by the short way round, so a fade between two angles never spins through the base.
  std::vector<float> rotationRef;
  std::vector<uint8_t> hasRotationRef;
  void Capture(const Skeleton& s);
};

class Animation {
 public:
  Animation(std::string name, float duration) : name_(std::move(name)), duration_(duration) {}

  const std::string& name() const { return name_; }
  float duration() const { return duration_; }

  std::vector<CurveTimeline> curves;
  std::vector<AttachmentTimeline> attachments;
  std::optional<DrawOrderTimeline> drawOrder;
  std::vector<EventKey> events;  // sorted by time

  // Moves every keyed property from `base` toward its value at `time` by `weight` (nothing for a
  // weight of 0). Loops wrap the time into the duration; one-shots hold the last frame. Discrete
  // keys (attachments, draw order) apply when `discrete`.
  void Apply(Skeleton& skeleton, PoseSnapshot& base, float time, bool loop, float weight,
             bool discrete) const;
  // Sets every property this animation keys back to the setup pose.
  void ResetToSetup(Skeleton& skeleton) const;
  // Events whose time lies in (lastTime, time], unwrapping loops; lastTime < 0 includes time 0.
  void CollectEvents(const SkeletonData& data, float lastTime, float time, bool loop,
                     std::vector<FiredEvent>& out) const;

  // Recomputed by the reader after timelines are added.
  const std::vector<PropertyId>& properties() const { return properties_; }
  void IndexProperties();

 private:
  std::string name_;
  float duration_;
  std::vector<PropertyId> properties_;
};

// Wraps an angle in degrees into [-180, 180).
float WrapDegrees(float d);

}  // namespace zv::anim
