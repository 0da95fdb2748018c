/*
 * Advances track entries, blends their poses and reports what happened through callbacks. Each
 * track holds a current entry, which links back through from_ to the entries it is fading from and
 * forward through next_ to those queued behind it. Update moves the times, starts queued entries
 * and retires finished ones, while Apply turns the current chains into a pose. Calls that change
 * entries only append to one event queue, and Drain dispatches it once the tracks are consistent.
 * Retired animations wait in a list until the next Apply resets their properties.
 */
#include "engine/anim/animation_state.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "engine/anim/skeleton.h"
#include "engine/core/log.h"

namespace zv::anim {

namespace {
// Fades into fades into fades: beyond this depth the oldest outgoing entries are dropped.
constexpr int kMaxMixDepth = 8;
// A frame longer than many loops of a tiny animation completes it at most this often.
constexpr int kMaxCompletesPerUpdate = 16;
}  // namespace

bool TrackEntry::IsEmptyAnimation() const { return animation_ == &AnimationState::EmptyAnimation(); }

float TrackEntry::animationTime() const {
  float d = animation_->duration();
  if (loop && d > 0) return std::fmod(trackTime_, d);
  return std::min(trackTime_, d);
}

bool TrackEntry::IsComplete() const { return completedOnce_; }

// Without an outgoing entry or a positive mix duration the fade counts as done, which also avoids
// dividing by zero.
float TrackEntry::MixFraction() const {
  if (!from_ || mixDuration <= 0) return 1;
  return std::min(1.0f, mixTime_ / mixDuration);
}

const Animation& AnimationState::EmptyAnimation() {
  static const Animation empty("<empty>", 0);
  // One static instance serves all states, so IsEmptyAnimation can compare addresses.
  return empty;
}

AnimationState::AnimationState(SkeletonDataPtr data) : data_(std::move(data)) {}
AnimationState::~AnimationState() = default;

bool AnimationState::ValidTrack(int track) const {
  if (track >= 0 && track < kMaxTracks) return true;
  Log::Warning("anim: track " + std::to_string(track) + " is out of range (0.." +
               std::to_string(kMaxTracks - 1) + ")");
  return false;
}

TrackEntryPtr AnimationState::NewEntry(int track, const Animation* a, bool loop) {
  auto e = std::make_shared<TrackEntry>();
  e->animation_ = a;
  e->data_ = data_;
  e->track_ = track;
  e->loop = loop;
  e->mixDuration = defaultMix;
  return e;
}

// Queued entries are ended first, then the current one becomes the source of the fade. Outside a
// callback, Start has already been dispatched on return, so an onStart handler added to the
// returned entry comes too late; inside a callback, dispatch waits for the outer Drain.
TrackEntryPtr AnimationState::SetAnimation(int track, const Animation* animation, bool loop) {
  if (!animation || !ValidTrack(track)) return nullptr;
  if (tracks_.size() <= size_t(track)) tracks_.resize(size_t(track) + 1);
  if (auto& cur = tracks_[size_t(track)]) {
    RetireQueue(cur->next_);
    cur->next_.reset();
  }
  auto e = NewEntry(track, animation, loop);
  SetCurrent(track, e, true);
  Drain();
  return e;
}

TrackEntryPtr AnimationState::SetAnimation(int track, std::string_view name, bool loop) {
  const Animation* a = data_->FindAnimation(name);
  if (!a) {
    Log::Warning("anim: no animation \"" + std::string(name) + "\" in skeleton \"" + data_->name + "\"");
    return nullptr;
  }
  return SetAnimation(track, a, loop);
}

TrackEntryPtr AnimationState::AddAnimation(int track, const Animation* animation, bool loop, float delay) {
  if (!animation || !ValidTrack(track)) return nullptr;
  if (tracks_.size() <= size_t(track)) tracks_.resize(size_t(track) + 1);
  TrackEntry* last = tracks_[size_t(track)].get();
  auto e = NewEntry(track, animation, loop);
  // The entry becomes current and fires Start immediately; the delay only holds back its time and
  // its pose.
  if (!last) {
    e->startDelay_ = std::max(0.0f, delay);
    SetCurrent(track, e, false);
    Drain();
    return e;
  }
  while (last->next_) last = last->next_.get();
  if (delay <= 0) {
    float d = last->animation_->duration();
    float end = d;
    // A loop ends at its next whole multiple: with duration 2 and track time 5 the end is 6, and a
    // delay of -0.5 starts the new entry at 5.5.
    if (last->loop && d > 0) end = (std::floor(std::max(0.0f, last->trackTime_) / d) + 1) * d;
    delay = std::max(0.0f, end + delay);
  }
  e->delay_ = delay;
  last->next_ = e;
  return e;
}

TrackEntryPtr AnimationState::AddAnimation(int track, std::string_view name, bool loop, float delay) {
  const Animation* a = data_->FindAnimation(name);
  if (!a) {
    Log::Warning("anim: no animation \"" + std::string(name) + "\" in skeleton \"" + data_->name + "\"");
    return nullptr;
  }
  return AddAnimation(track, a, loop, delay);
}

TrackEntryPtr AnimationState::SetEmptyAnimation(int track, float mix) {
  auto e = SetAnimation(track, &EmptyAnimation(), false);
  // Setting this after the entry has started still works, because the duration is read anew on
  // each update and pose.
  if (e) e->mixDuration = mix;
  return e;
}

TrackEntryPtr AnimationState::AddEmptyAnimation(int track, float mix, float delay) {
  auto e = AddAnimation(track, &EmptyAnimation(), false, delay);
  if (e) e->mixDuration = mix;
  return e;
}

void AnimationState::SetEmptyAnimations(float mix) {
  for (size_t i = 0; i < tracks_.size(); ++i)
    if (tracks_[i]) SetEmptyAnimation(int(i), mix);
}

void AnimationState::ClearTrack(int track) {
  if (track < 0 || size_t(track) >= tracks_.size() || !tracks_[size_t(track)]) return;
  // The track is emptied before any handler runs, so a handler that sets a new animation here
  // isn't overwritten.
  TrackEntryPtr cur = std::move(tracks_[size_t(track)]);
  RetireQueue(cur->next_);
  cur->next_.reset();
  Retire(cur);
  Drain();
}

void AnimationState::ClearTracks() {
  for (size_t i = 0; i < tracks_.size(); ++i) ClearTrack(int(i));
}

TrackEntry* AnimationState::GetCurrent(int track) const {
  return track >= 0 && size_t(track) < tracks_.size() ? tracks_[size_t(track)].get() : nullptr;
}

TrackEntryPtr AnimationState::GetCurrentPtr(int track) const {
  return track >= 0 && size_t(track) < tracks_.size() ? tracks_[size_t(track)] : nullptr;
}

// The track slot must exist already. The old entry isn't ended here: it lives on as from_ until
// the fade completes, so its End event follows later than Interrupt.
void AnimationState::SetCurrent(int track, TrackEntryPtr entry, bool interrupt) {
  TrackEntryPtr old = std::move(tracks_[size_t(track)]);
  tracks_[size_t(track)] = entry;
  if (old) {
    if (interrupt) Queue(Kind::Interrupt, old);
    entry->from_ = std::move(old);
    entry->mixTime_ = 0;
    // Bound the chain of fades.
    TrackEntry* e = entry.get();
    for (int depth = 0; e->from_; ++depth, e = e->from_.get()) {
      // Keeps at most eight entries in a chain, counting the new one. Retire ends the dropped
      // entry together with everything it was still fading from.
      if (depth + 1 >= kMaxMixDepth) {
        Retire(e->from_);
        e->from_.reset();
        break;
      }
    }
  }
  entry->started_ = true;
  Queue(Kind::Start, entry);
}

// Walks from the given entry to ever older ones, unlinking as it goes. The ended_ flag ensures a
// single End event per entry.
void AnimationState::Retire(TrackEntryPtr e) {
  while (e && !e->ended_) {
    e->ended_ = true;
    // Deduplicated, so a state that is never applied stays bounded by the animation count.
    if (std::find(retired_.begin(), retired_.end(), e->animation_) == retired_.end())
      retired_.push_back(e->animation_);
    Queue(Kind::End, e);
    TrackEntryPtr from = std::move(e->from_);
    e->from_.reset();
    e = std::move(from);
  }
}

// Waiting entries never posed the skeleton, so they fire End but aren't listed for a reset.
void AnimationState::RetireQueue(TrackEntryPtr first) {
  while (first) {
    TrackEntryPtr nx = first->next_;
    first->next_.reset();
    if (!first->ended_) {
      first->ended_ = true;
      Queue(Kind::End, first);
    }
    first = std::move(nx);
  }
}

// `last` is -1 on an entry's first update, so keys at time 0 fire. Key events are queued ahead of
// Complete for the same step.
void AnimationState::CollectTimed(TrackEntryPtr e, float last, float time) {
  if (time < last) return;
  const Animation& a = *e->animation_;
  scratchEvents_.clear();
  a.CollectEvents(*data_, last, time, e->loop, scratchEvents_);
  for (auto& f : scratchEvents_) queue_.push_back({Kind::Event, e, f.key, f.name});
  const float d = a.duration();
  int completes = 0;
  if (d <= 0) {
    completes = e->completedOnce_ ? 0 : 1;
  } else if (e->loop) {
    // Counts loop borders crossed: with duration 2, going from 1.5 to 4.5 gives two completes.
    // Clamping `last` keeps the initial -1 from counting as a border.
    float l0 = std::floor(std::max(0.0f, last) / d);
    float l1 = std::floor(time / d);
    completes = int(std::min(float(kMaxCompletesPerUpdate), l1 - l0));
  } else {
    completes = (last < d && time >= d) ? 1 : 0;
  }
  for (int i = 0; i < completes; ++i) Queue(Kind::Complete, e);
  if (completes > 0) e->completedOnce_ = true;
}

void AnimationState::UpdateMixingFrom(TrackEntry& to, float delta) {
  TrackEntryPtr from = to.from_;
  if (!from) return;
  // The oldest fade advances first. The local pointer keeps the outgoing entry alive after it is
  // unlinked below.
  UpdateMixingFrom(*from, delta);
  if (!std::isfinite(from->timeScale)) from->timeScale = 1;
  if (!std::isfinite(to.mixDuration)) to.mixDuration = 0;
  float last = from->updated_ ? from->trackTime_ : -1.0f;
  from->updated_ = true;
  from->trackTime_ += delta * from->timeScale;
  CollectTimed(from, last, from->trackTime_);
  // Fades run on the state's time, not the entry's own timeScale, so a paused entry still fades
  // out. With a mix duration of 0 the outgoing entry advances once more and ends in this update.
  to.mixTime_ += delta;
  if (to.mixTime_ >= to.mixDuration) {
    to.from_.reset();
    Retire(from);
  }
}

void AnimationState::Update(float delta) {
  delta *= timeScale;
  if (!std::isfinite(delta)) delta = 0;
  for (size_t t = 0; t < tracks_.size(); ++t) {
    TrackEntryPtr cur = tracks_[t];
    if (!cur) continue;
    float d = delta;
    if (!std::isfinite(cur->timeScale)) cur->timeScale = 1;
    if (cur->startDelay_ > 0) {
      cur->startDelay_ -= d;
      if (cur->startDelay_ > 0) continue;
      // Time left after the wait is played at once: a delay of 0.1 with a step of 0.25 plays 0.15.
      d = -cur->startDelay_;
      cur->startDelay_ = 0;
    }
    float last = cur->updated_ ? cur->trackTime_ : -1.0f;
    cur->updated_ = true;
    cur->trackTime_ += d * cur->timeScale;
    CollectTimed(cur, last, cur->trackTime_);
    UpdateMixingFrom(*cur, delta);

    if (cur->next_ && cur->trackTime_ >= cur->next_->delay_) {
      TrackEntryPtr nx = std::move(cur->next_);
      cur->next_.reset();
      // The overshoot carries over so queues don't drift. At track time 2.3, delay 2 and timeScale
      // 2, the 0.3 becomes 0.15 seconds, which seeds both the new entry's time and its fade. These
      // must be set after SetCurrent, which zeroes mixTime_.
      float over = cur->trackTime_ - nx->delay_;
      if (cur->timeScale != 0) over /= cur->timeScale;  // back to state seconds
      SetCurrent(int(t), nx, true);
      nx->updated_ = true;
      nx->trackTime_ = over * nx->timeScale;
      CollectTimed(nx, -1, nx->trackTime_);
      nx->mixTime_ = over;
      // At most one queued entry starts per track in an update; the new entry's own queue and
      // trackEnd are checked from the next one on.
      continue;
    }
    if (!cur->next_ && cur->trackTime_ >= cur->trackEnd) {
      tracks_[t].reset();
      Retire(cur);
    }
  }
  Drain();
}

void AnimationState::Apply(Skeleton& sk) {
  for (const Animation* a : retired_) a->ResetToSetup(sk);
  retired_.clear();
  // Live entries are reset too, including those still waiting, because the deltas are added to
  // current values and would otherwise pile up frame after frame.
  for (auto& cur : tracks_)
    for (TrackEntry* e = cur.get(); e; e = e->from_.get()) e->animation_->ResetToSetup(sk);

  for (auto& cur : tracks_) {
    if (!cur || cur->startDelay_ > 0) continue;
    // Captured per track, so a higher track blends from the pose the lower ones have just
    // produced.
    base_.Capture(sk);
    float remaining = cur->alpha >= 0 ? std::min(cur->alpha, 1.0f) : 0.0f;  // NaN reads as 0
    const bool discrete = remaining >= 0.5f;
    TrackEntry* best = nullptr;
    float bestWeight = -1;
    for (TrackEntry* e = cur.get(); e; e = e->from_.get()) {
      // Each entry takes its fraction of what newer ones left, and the oldest takes the rest, so
      // the weights sum to the track's alpha. With alpha 1 and fractions 0.75 and 0.5, three
      // entries get 0.75, 0.125 and 0.125.
      float w = remaining * (e->from_ ? e->MixFraction() : 1.0f);
      remaining -= w;
      e->animation_->Apply(sk, base_, e->trackTime_, e->loop, w, false);
      if (w > bestWeight) {
        bestWeight = w;
        best = e;
      }
    }
    // Discrete keys can't be blended, so the heaviest entry alone applies them; on a tie the newer
    // one wins. Weight 0 skips its curves, which were already added above.
    if (discrete && best) best->animation_->Apply(sk, base_, best->trackTime_, best->loop, 0, true);
  }
}

void AnimationState::Drain() {
  // A handler that changes tracks gets here again; returning lets the outer loop dispatch the new
  // events in order, without recursion.
  if (draining_) return;
  draining_ = true;
  for (size_t i = 0; i < queue_.size(); ++i) {
    // The copy is needed because a growing queue may move its elements, and it also holds the
    // entry alive during the callbacks.
    Queued q = queue_[i];  // handlers may queue more
    TrackEntry& e = *q.entry;
    // Catching here lets the remaining events go out and the draining flag be cleared, without
    // which no later event would be dispatched. A throwing entry callback does skip the state's
    // callback for that event.
    try {
      switch (q.kind) {
        case Kind::Start: e.onStart(e); onStart(e); break;
        case Kind::Interrupt: e.onInterrupt(e); onInterrupt(e); break;
        case Kind::Complete: e.onComplete(e); onComplete(e); break;
        case Kind::End: e.onEnd(e); onEnd(e); break;
        case Kind::Event: {
          AnimEvent ev{*q.name, q.key->intValue, q.key->floatValue, q.key->stringValue, q.key->time};
          e.onEvent(e, ev);
          onEvent(e, ev);
          break;
        }
      }
    } catch (const std::exception& ex) {
      Log::Error(std::string("anim: callback on \"") + e.animation().name() + "\" failed: " + ex.what());
    } catch (...) {
      Log::Error("anim: callback on \"" + e.animation().name() + "\" failed");
    }
  }
  queue_.clear();
  draining_ = false;
}

}  // namespace zv::anim
