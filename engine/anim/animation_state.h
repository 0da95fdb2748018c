#pragma once
// Animation state: tracks of entries that play animations on a skeleton, with cross-fades,
// layering by alpha, queues and callbacks.
//
// Track 0 poses from the setup pose; every higher track moves the pose left by the tracks below
// it toward its own by its alpha. Setting an entry on a busy track cross-fades from the current
// entry over the new entry's mix duration (read every frame); the outgoing entry keeps advancing
// and firing its events while it fades. An empty animation keys nothing, so mixing to it fades
// the track back to what lies beneath. Entries that leave the state put the properties they
// keyed back to setup, so nothing they did lingers.
//
// Events (start, interrupt, complete, end, key events) are queued while the state updates and
// dispatched after it, so handlers may set animations freely. Complete fires at the end of every
// loop (and once for a one-shot or zero-length entry), also while the entry is mixing out.
#include <functional>
#include <limits>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/anim/animation.h"
#include "engine/anim/skeleton_data.h"
#include "engine/core/event.h"

namespace zv::anim {

class Skeleton;
class AnimationState;

struct AnimEvent {
  const std::string& name;
  int intValue;
  float floatValue;
  const std::string& stringValue;
  float time;  // animation time of the key
};

class TrackEntry {
 public:
  const Animation& animation() const { return *animation_; }
  int trackIndex() const { return track_; }
  bool IsEmptyAnimation() const;

  bool loop = false;
  float mixDuration = 0;  // seconds of the cross-fade into this entry; read live
  float alpha = 1;        // weight of this entry's track over the tracks below
  float timeScale = 1;
  // Track time at which the entry ends and leaves its track; infinity by default.
  float trackEnd = std::numeric_limits<float>::infinity();

  float trackTime() const { return trackTime_; }
  // Time inside the animation: wrapped for loops, held at the end for one-shots.
  float animationTime() const;
  // A one-shot that reached its end, or a loop that finished at least one loop.
  bool IsComplete() const;
  float mixTime() const { return mixTime_; }
  // 0..1 progress of the cross-fade into this entry (1 when none).
  float MixFraction() const;
  TrackEntry* mixingFrom() const { return from_.get(); }
  TrackEntry* next() const { return next_.get(); }
  // Left the state (ended, replaced after its fade, cleared).
  bool ended() const { return ended_; }

  // Per-entry callbacks, beside the state's.
  Event<TrackEntry&> onStart, onInterrupt, onComplete, onEnd;
  Event<TrackEntry&, const AnimEvent&> onEvent;

 private:
  friend class AnimationState;
  const Animation* animation_ = nullptr;
  SkeletonDataPtr data_;  // keeps the animation alive while callers hold the entry
  int track_ = 0;
  float trackTime_ = 0;
  bool updated_ = false;    // advanced at least once (its first update includes time 0)
  float mixTime_ = 0;
  float delay_ = 0;          // queued: start when the previous entry's track time reaches this
  float startDelay_ = 0;     // on an empty track: seconds to wait before playing
  bool started_ = false;
  bool ended_ = false;
  bool completedOnce_ = false;
  std::shared_ptr<TrackEntry> from_;
  std::shared_ptr<TrackEntry> next_;
};

using TrackEntryPtr = std::shared_ptr<TrackEntry>;

class AnimationState {
 public:
  // Tracks are bounded so a stray index cannot allocate without limit.
  static constexpr int kMaxTracks = 64;

  explicit AnimationState(SkeletonDataPtr data);
  ~AnimationState();
  AnimationState(const AnimationState&) = delete;
  AnimationState& operator=(const AnimationState&) = delete;

  const SkeletonData& data() const { return *data_; }

  float timeScale = 1;
  float defaultMix = 0;  // mix duration given to new entries

  // Replaces the track's entry (cross-fading from it) and drops what was queued behind it.
  // Null for an unknown name (with a log line) or an out-of-range track.
  TrackEntryPtr SetAnimation(int track, const Animation* animation, bool loop);
  TrackEntryPtr SetAnimation(int track, std::string_view name, bool loop);
  // Queues behind the last entry of the track. delay > 0: starts when the previous entry has
  // played that long; delay <= 0: starts at the previous entry's end (its duration, or the end
  // of the loop running now) plus delay. On an empty track it starts after `delay` seconds.
  TrackEntryPtr AddAnimation(int track, const Animation* animation, bool loop, float delay);
  TrackEntryPtr AddAnimation(int track, std::string_view name, bool loop, float delay);
  // Fades the track out over `mix` seconds.
  TrackEntryPtr SetEmptyAnimation(int track, float mix);
  TrackEntryPtr AddEmptyAnimation(int track, float mix, float delay);
  void SetEmptyAnimations(float mix);
  // Ends the track's entries at once; the properties they keyed go back to setup.
  void ClearTrack(int track);
  void ClearTracks();
  TrackEntry* GetCurrent(int track) const;
  TrackEntryPtr GetCurrentPtr(int track) const;
  int TrackCount() const { return int(tracks_.size()); }

  // Advances every entry by delta x timeScale x the entry's timeScale, starts queued entries,
  // finishes fades, then dispatches the events this produced.
  void Update(float delta);
  // Poses the skeleton's local values (call UpdateWorldTransform afterwards).
  void Apply(Skeleton& skeleton);

  Event<TrackEntry&> onStart, onInterrupt, onComplete, onEnd;
  Event<TrackEntry&, const AnimEvent&> onEvent;

  static const Animation& EmptyAnimation();

 private:
  enum class Kind : uint8_t { Start, Interrupt, Complete, End, Event };
  struct Queued {
    Kind kind;
    TrackEntryPtr entry;
    const EventKey* key = nullptr;
    const std::string* name = nullptr;
  };

  TrackEntryPtr NewEntry(int track, const Animation* a, bool loop);
  void SetCurrent(int track, TrackEntryPtr entry, bool interrupt);
  void UpdateMixingFrom(TrackEntry& to, float delta);
  void Retire(TrackEntryPtr e);  // fires End and remembers its properties for reset
  void RetireQueue(TrackEntryPtr first);
  void Queue(Kind k, const TrackEntryPtr& e) { queue_.push_back({k, e}); }
  void Drain();
  void CollectTimed(TrackEntryPtr e, float lastTime, float time);
  bool ValidTrack(int track) const;

  SkeletonDataPtr data_;
  std::vector<TrackEntryPtr> tracks_;
  std::vector<Queued> queue_;
  std::vector<const Animation*> retired_;  // their properties go back to setup at the next Apply
  std::vector<FiredEvent> scratchEvents_;
  PoseSnapshot base_;
  bool draining_ = false;
};

}  // namespace zv::anim
