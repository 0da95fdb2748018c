/*
 * Samples keyed timelines and adds the weighted results onto a skeleton's local pose. A caller
 * captures a PoseSnapshot, then applies one or more animations against it; since moves are
 * measured from that snapshot and not from the live values, several entries can be summed. The
 * same timelines yield a deduplicated property list, which drives the reset to the setup pose and
 * must be rebuilt when timelines change. Event keys are gathered separately, from the interval
 * between two track times.
 */
#include "engine/anim/animation.h"

#include <algorithm>
#include <cmath>

#include "engine/anim/skeleton.h"

namespace zv::anim {

// The remainder from fmod keeps the sign of its input, so negative ones are lifted by a full turn:
// -190 gives -10, then 350, and returns 170. An input of 180 returns -180, as the upper bound is
// excluded.
float WrapDegrees(float d) {
  d = std::fmod(d + 180.0f, 360.0f);
  if (d < 0) d += 360.0f;
  return d - 180.0f;
}

float Curve::Apply(float t) const {
  switch (kind) {
    case CurveKind::Linear: return t;
    case CurveKind::Stepped: return t >= 1 ? 1.0f : 0.0f;
    case CurveKind::Bezier: break;
  }
  // Solve x(s) = t for the curve parameter s by bisection (x is monotonic: controls in 0..1).
  auto bez = [](float p1, float p2, float s) {
    float u = 1 - s;
    return 3 * u * u * s * p1 + 3 * u * s * s * p2 + s * s * s;
  };
  // Each pass halves the bracket, so 24 passes pin s down to about 1/2^24 of the segment. The loop
  // relies on x rising with s; a control x outside 0..1 could break that.
  float lo = 0, hi = 1, s = t;
  for (int i = 0; i < 24; ++i) {
    s = (lo + hi) * 0.5f;
    if (bez(cx1, cx2, s) < t) lo = s; else hi = s;
  }
  return bez(cy1, cy2, s);
}

void CurveTimeline::Evaluate(float time, float* out) const {
  const size_t n = times.size();
  const size_t st = size_t(stride);
  if (n == 0) {
    for (size_t k = 0; k < st; ++k) out[k] = 0;
    return;
  }
  // Handling both ends here leaves only times strictly between the first and last key, so the
  // search below finds an index from 1 to n - 1 and prev stays valid.
  if (time <= times[0] || n == 1) {
    for (size_t k = 0; k < st; ++k) out[k] = values[k];
    return;
  }
  if (time >= times[n - 1]) {
    for (size_t k = 0; k < st; ++k) out[k] = values[(n - 1) * st + k];
    return;
  }
  // First key after `time`.
  size_t i = size_t(std::upper_bound(times.begin(), times.end(), time) - times.begin());
  size_t prev = i - 1;
  float span = times[i] - times[prev];
  float f = span > 0 ? (time - times[prev]) / span : 1.0f;
  // The curve stored with the earlier key shapes the segment. With linear keys 10 at time 1 and 30
  // at time 3, time 1.5 gives a fraction of 0.25 and the value 15.
  f = curves[prev].Apply(f);
  for (size_t k = 0; k < st; ++k) {
    float a = values[prev * st + k], b = values[i * st + k];
    out[k] = a + (b - a) * f;
  }
}

// Vectors are resized in place, so a snapshot reused for the next track keeps its storage. Only
// the flags for the rotation references are cleared; the stale reference values are not read until
// an entry sets them again.
void PoseSnapshot::Capture(const Skeleton& s) {
  auto& bs = s.bones();
  bones.resize(bs.size() * 7);
  float* p = bones.data();
  for (auto& b : bs) {
    p[0] = b.x; p[1] = b.y; p[2] = b.rotation; p[3] = b.scaleX; p[4] = b.scaleY;
    p[5] = b.shearX; p[6] = b.shearY;
    p += 7;
  }
  auto& ss = s.slots();
  slotColors.resize(ss.size());
  for (size_t i = 0; i < ss.size(); ++i) slotColors[i] = ss[i].color;
  rotationRef.resize(bs.size());
  hasRotationRef.assign(bs.size(), 0);
  auto& cs = s.transformConstraints();
  mixes.resize(cs.size());
  for (size_t i = 0; i < cs.size(); ++i) mixes[i] = cs[i].translateMix;
}

namespace {
float Time(float time, float duration, bool loop) {
  if (loop && duration > 0) {
    // With a duration of 2, time 5 wraps to 1, time 4 returns 2, and time 0 stays 0.
    float t = std::fmod(time, duration);
    // An exact multiple past zero shows the loop's last frame, not its first.
    if (t == 0 && time > 0) return duration;
    return t;
  }
  return std::min(time, duration);
}

template <class T>
size_t KeyAt(const std::vector<float>& times, float t) {
  // Index of the last key at or before t; SIZE_MAX when t is before the first.
  auto it = std::upper_bound(times.begin(), times.end(), t);
  return it == times.begin() ? SIZE_MAX : size_t(it - times.begin()) - 1;
}
}  // namespace

// Deltas come from `base`, so the order of entries doesn't matter for plain values: from a base of
// 10, a target of 30 at weight 0.25 and one of 50 at 0.75 add 5 and 30, giving 45. The snapshot
// must come from the same skeleton, as its arrays are indexed by the timeline targets.
void Animation::Apply(Skeleton& sk, PoseSnapshot& base, float time, bool loop, float w,
                      bool discrete) const {
  const float t = Time(time, duration_, loop);
  auto& bones = sk.bones();
  float v[4];
  for (auto& tl : curves) {
    // Leaving early also stops an entry without weight from setting the rotation reference for
    // later ones. The discrete part below still runs, so a call with weight 0 and `discrete` set
    // changes only attachments and draw order.
    if (w == 0) break;
    tl.Evaluate(t, v);
    switch (tl.kind) {
      case TimelineKind::Rotate: {
        Bone& b = bones[size_t(tl.target)];
        size_t i = size_t(tl.target);
        float from = base.bones[i * 7 + 2];
        float to = b.data().rotation + v[0];
        float delta;
        // Later targets are measured through the first entry's target. From a base of 0 with
        // targets 170 and then -170, the deltas are 170 and 170 + 20 = 190, so an even blend lands
        // on 180; wrapping each target on its own would give 170 and -170 and blend to 0.
        if (base.hasRotationRef[i]) {
          float ref = base.rotationRef[i];
          delta = WrapDegrees(ref - from) + WrapDegrees(to - ref);
        } else {
          base.hasRotationRef[i] = 1;
          base.rotationRef[i] = to;
          delta = WrapDegrees(to - from);
        }
        b.rotation += w * delta;
        break;
      }
      case TimelineKind::Translate: {
        Bone& b = bones[size_t(tl.target)];
        const float* f = &base.bones[size_t(tl.target) * 7];
        b.x += w * (b.data().x + v[0] - f[0]);
        b.y += w * (b.data().y + v[1] - f[1]);
        break;
      }
      case TimelineKind::Scale: {
        Bone& b = bones[size_t(tl.target)];
        const float* f = &base.bones[size_t(tl.target) * 7];
        b.scaleX += w * (b.data().scaleX * v[0] - f[3]);
        b.scaleY += w * (b.data().scaleY * v[1] - f[4]);
        break;
      }
      case TimelineKind::Shear: {
        Bone& b = bones[size_t(tl.target)];
        const float* f = &base.bones[size_t(tl.target) * 7];
        b.shearX += w * WrapDegrees(b.data().shearX + v[0] - f[5]);
        b.shearY += w * WrapDegrees(b.data().shearY + v[1] - f[6]);
        break;
      }
      case TimelineKind::Color: {
        Slot& s = sk.slots()[size_t(tl.target)];
        const Color& f = base.slotColors[size_t(tl.target)];
        s.color.r += w * (v[0] - f.r);
        s.color.g += w * (v[1] - f.g);
        s.color.b += w * (v[2] - f.b);
        s.color.a += w * (v[3] - f.a);
        break;
      }
      case TimelineKind::ConstraintMix: {
        auto& c = sk.transformConstraints()[size_t(tl.target)];
        c.translateMix += w * (v[0] - base.mixes[size_t(tl.target)]);
        break;
      }
      default: break;
    }
  }
  if (!discrete) return;
  for (auto& at : attachments) {
    size_t k = KeyAt<float>(at.times, t);
    if (k == SIZE_MAX) k = 0;  // before the first key the first key holds
    Slot& s = sk.slots()[size_t(at.slot)];
    if (at.names[k]) sk.SetAttachment(s, *at.names[k]);
    else sk.ClearAttachment(s);
  }
  if (drawOrder && !drawOrder->times.empty()) {
    size_t k = KeyAt<float>(drawOrder->times, t);
    if (k == SIZE_MAX) k = 0;
    auto& order = drawOrder->orders[k];
    auto& dst = sk.drawOrder();
    // An empty list stands for setup order, where the draw position equals the slot index.
    if (order.empty()) {
      for (size_t i = 0; i < dst.size(); ++i) dst[i] = &sk.slots()[i];
    } else {
      for (size_t i = 0; i < dst.size(); ++i) dst[i] = &sk.slots()[size_t(order[i])];
    }
  }
}

// Works from the property list, not the timelines, so a property missing from that list keeps its
// posed value. Run IndexProperties after changing timelines and before relying on this.
void Animation::ResetToSetup(Skeleton& sk) const {
  for (auto& p : properties_) {
    switch (p.kind) {
      case TimelineKind::Rotate: {
        Bone& b = sk.bones()[size_t(p.target)];
        b.rotation = b.data().rotation;
        break;
      }
      case TimelineKind::Translate: {
        Bone& b = sk.bones()[size_t(p.target)];
        b.x = b.data().x;
        b.y = b.data().y;
        break;
      }
      case TimelineKind::Scale: {
        Bone& b = sk.bones()[size_t(p.target)];
        b.scaleX = b.data().scaleX;
        b.scaleY = b.data().scaleY;
        break;
      }
      case TimelineKind::Shear: {
        Bone& b = sk.bones()[size_t(p.target)];
        b.shearX = b.data().shearX;
        b.shearY = b.data().shearY;
        break;
      }
      case TimelineKind::Color: {
        Slot& s = sk.slots()[size_t(p.target)];
        s.color = s.data().color;
        break;
      }
      case TimelineKind::Attachment: {
        Slot& s = sk.slots()[size_t(p.target)];
        if (s.data().attachment.empty()) sk.ClearAttachment(s);
        else sk.SetAttachment(s, s.data().attachment);
        break;
      }
      case TimelineKind::DrawOrder: {
        auto& dst = sk.drawOrder();
        for (size_t i = 0; i < dst.size(); ++i) dst[i] = &sk.slots()[i];
        break;
      }
      case TimelineKind::ConstraintMix: {
        auto& c = sk.transformConstraints()[size_t(p.target)];
        c.translateMix = c.data().translateMix;
        break;
      }
      case TimelineKind::Event: break;
    }
  }
}

void Animation::CollectEvents(const SkeletonData& data, float lastTime, float time, bool loop,
                              std::vector<FiredEvent>& out) const {
  // Time running backwards fires nothing.
  if (events.empty() || time < lastTime) return;
  auto fire = [&](float from, float to, bool includeFrom) {
    for (auto& k : events) {
      // The start is normally excluded, so a key exactly on the border of two updates fires only
      // in the earlier one. A range that starts a loop, or the entry's first update, includes its
      // start so that keys at time 0 fire.
      if ((includeFrom ? k.time >= from : k.time > from) && k.time <= to)
        out.push_back({&k, &data.events[size_t(k.event)].name});
    }
  };
  const bool first = lastTime < 0;
  if (first) lastTime = 0;
  if (!loop || duration_ <= 0) {
    // Clamping to the duration makes the range empty once a one-shot has passed its end, so its
    // last keys don't repeat.
    fire(lastTime, std::min(time, duration_), first);
    return;
  }
  // Unwrap: each loop passed fires its keys once; bounded so a tiny duration cannot spin.
  float loops0 = std::floor(lastTime / duration_);
  float loops1 = std::floor(time / duration_);
  float local0 = lastTime - loops0 * duration_;
  float local1 = time - loops1 * duration_;
  if (loops0 == loops1) {
    fire(local0, local1, first);
    return;
  }
  // Three parts cover the crossing: the rest of the old loop, whole loops between, and the start
  // of the new one. With duration 2, moving from 1.5 to 4.5 fires (1.5, 2], then [0, 2] once, then
  // [0, 0.5]. At most four whole loops fire; more are skipped.
  fire(local0, duration_, first);
  float whole = std::min(loops1 - loops0 - 1, 4.0f);
  for (int i = 0; i < int(whole); ++i) fire(0, duration_, true);
  fire(0, local1, true);
}

// Duplicates are dropped so a property keyed by two timelines is reset once. Events pose nothing
// and are left out; the draw order is a single property, so its target is just 0.
void Animation::IndexProperties() {
  properties_.clear();
  auto add = [&](TimelineKind k, int target) {
    PropertyId id{k, target};
    if (std::find(properties_.begin(), properties_.end(), id) == properties_.end())
      properties_.push_back(id);
  };
  for (auto& c : curves) add(c.kind, c.target);
  for (auto& a : attachments) add(TimelineKind::Attachment, a.slot);
  if (drawOrder) add(TimelineKind::DrawOrder, 0);
}

}  // namespace zv::anim
