/*
 * Mixes voices through a tree of groups into one output block at a time. Advance turns elapsed
 * time into a frame count and Mix splits that into blocks. In MixBlock, voices render into a
 * shared scratch buffer and are added to a group's bus; groups then feed their parents, deepest
 * first, until the sum reaches the master. Listener volume, mix filters, mix taps and the device
 * follow in that order. Tap callbacks may call back into the mixer during a block, which is why
 * voice removal depends on mixing_.
 */
#include "engine/audio/audio_mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <set>

#include "engine/core/log.h"

namespace zv {

void AudioTap::Deliver(const AudioBlock& b) {
  if (!fn_) return;
  // An exception let through would cut MixBlock short, leaving mixing_ set and the block
  // unwritten.
  try {
    fn_(b);
  } catch (const std::exception& e) {
    Log::Error(std::string("Audio tap failed: ") + e.what());
  } catch (...) {
    Log::Error("Audio tap failed");
  }
}

AudioMixer::AudioMixer(AudioFormat format)
    : format_(format), master_(std::make_shared<MixerGroup>("Master")) {
  std::string err;
  if (!SetFormat(format, &err)) {
    Log::Error(err + "; using 48000 Hz stereo");
    format_ = {};
    clock_.SetRate(format_.sampleRate);
  }
  device_ = std::make_unique<NullAudioDevice>();
}

AudioMixer::~AudioMixer() {
  if (device_) device_->Close();
}

bool AudioMixer::SetFormat(AudioFormat f, std::string* error) {
  if (f.sampleRate < 8000 || f.sampleRate > 192000 || f.channels < 1 || f.channels > 8) {
    if (error)
      *error = "audio: unsupported output format " + std::to_string(f.sampleRate) + " Hz, " +
               std::to_string(f.channels) + " channels";
    return false;
  }
  // The device is not told: a WAV device opened with another format drops the blocks that follow.
  format_ = f;
  clock_.SetRate(f.sampleRate);
  return true;
}

void AudioMixer::AddVoice(VoicePtr v) {
  if (!v) return;
  for (auto& p : voices_)
    if (p == v) return;
  voices_.push_back(std::move(v));
}

void AudioMixer::RemoveVoice(const AudioVoice* v) {
  for (auto& p : voices_)
    if (p.get() == v) {
      // Moving the last voice into a slot the mix has already passed would leave that voice out of
      // the block, so a mid-mix removal only empties the slot.
      if (mixing_) {
        p.reset();  // a tap callback removed it mid-mix: compact afterwards
        voicesDirty_ = true;
      } else {
        p = std::move(voices_.back());
        voices_.pop_back();
      }
      return;
    }
}

size_t AudioMixer::voiceCount() const {
  return size_t(std::count_if(voices_.begin(), voices_.end(), [](const VoicePtr& v) { return !!v; }));
}

MixerGroupPtr AudioMixer::AddGroup(std::string name, MixerGroup* parent) {
  if (name.empty() || FindGroup(name)) {
    Log::Error("audio: mixer group name '" + name + "' is empty or taken");
    return nullptr;
  }
  auto g = std::make_shared<MixerGroup>(std::move(name));
  g->parent_ = parent ? parent : master_.get();
  groups_.push_back(g);
  orderDirty_ = true;
  return g;
}

MixerGroupPtr AudioMixer::FindGroup(std::string_view name) const {
  if (name == master_->name()) return master_;
  for (auto& g : groups_)
    if (g->name() == name) return g;
  return nullptr;
}

bool AudioMixer::RemoveGroup(std::string_view name) {
  auto it = std::find_if(groups_.begin(), groups_.end(), [&](auto& g) { return g->name() == name; });
  if (it == groups_.end()) return false;
  MixerGroup* gone = it->get();
  for (auto& g : groups_)
    if (g->parent_ == gone) g->parent_ = gone->parent_;
  // Voices may still hold the group; a cleared attached_ makes MixBlock send them to the master.
  gone->attached_ = false;
  gone->parent_ = nullptr;
  groups_.erase(it);
  orderDirty_ = true;
  return true;
}

bool AudioMixer::Configure(const std::vector<MixerGroupDesc>& descs, std::string* error) {
  auto fail = [&](std::string t) {
    if (error) *error = "audio mixer: " + t;
    return false;
  };
  // The entries are checked before the first change, so a rejected list leaves the mixer as it
  // was. A parent must already exist or stand earlier in the list: Steps under a new Sfx is
  // accepted only after Sfx.
  std::set<std::string> seen, known;
  known.insert(master_->name());
  for (auto& g : groups_) known.insert(g->name());
  for (auto& d : descs) {
    if (d.name.empty()) return fail("a group without a name");
    if (!seen.insert(d.name).second) return fail("group '" + d.name + "' listed twice");
    if (d.name == master_->name()) {
      if (!d.parent.empty()) return fail("the master has no parent");
      continue;
    }
    if (!d.parent.empty()) {
      if (d.parent == d.name) return fail("group '" + d.name + "' is its own parent");
      if (!known.count(d.parent)) return fail("group '" + d.name + "' names unknown parent '" + d.parent + "'");
      // An existing group moved under one of its own descendants would make a cycle.
      if (auto g = FindGroup(d.name))
        for (auto p = FindGroup(d.parent); p; p = p->parent_ ? FindGroup(p->parent_->name()) : nullptr)
          if (p == g) return fail("group '" + d.name + "' would be its own ancestor");
    }
    known.insert(d.name);
  }
  for (auto& d : descs) {
    MixerGroupPtr g = FindGroup(d.name);
    // An empty parent means the master, so an existing group listed without one moves back there.
    // Groups missing from the list keep their settings.
    MixerGroup* parent = d.parent.empty() ? master_.get() : FindGroup(d.parent).get();
    if (!g) {
      g = AddGroup(d.name, parent);
    } else if (g != master_ && g->parent_ != parent) {
      g->parent_ = parent;
      orderDirty_ = true;
    }
    g->SetVolumeDb(d.volumeDb);
    g->SetMute(d.mute);
    g->SetNormalize(d.normalize);
  }
  return true;
}

void AudioMixer::SetListenerVolume(float v) {
  // clamp would let NaN through, so non-finite values become silence.
  listenerVolume_ = std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f;
}

void AudioMixer::AddMixFilter(std::shared_ptr<AudioFilter> f) {
  if (f && std::find(mixFilters_.begin(), mixFilters_.end(), f) == mixFilters_.end())
    mixFilters_.push_back(std::move(f));
}

void AudioMixer::RemoveMixFilter(const AudioFilter* f) {
  std::erase_if(mixFilters_, [f](auto& p) { return p.get() == f; });
}

void AudioMixer::AddMixTap(const AudioTapPtr& tap) {
  if (tap) mixTaps_.push_back(tap);
}

void AudioMixer::SetDevice(std::unique_ptr<AudioOutputDevice> d) {
  if (device_) device_->Close();
  device_ = d ? std::move(d) : std::make_unique<NullAudioDevice>();
}

int64_t AudioMixer::Advance(double dt) {
  int64_t n = clock_.Advance(dt);
  if (n > 0) Mix(size_t(n));
  return n;
}

void AudioMixer::Mix(size_t frames) {
  while (frames > 0) {
    // The mix buffers are sized for kBlockFrames, so no block may be longer.
    size_t n = std::min(frames, kBlockFrames);
    MixBlock(n);
    frames -= n;
  }
}

void AudioMixer::SortGroups() {
  for (auto& g : groups_) {
    int d = 0;
    // Counts the steps up to the root; the bound ends the walk even if the links looped. With
    // Steps under Sfx under the master, Steps gets 2 and Sfx 1, so Steps is processed first and
    // Sfx's bus already holds it.
    for (MixerGroup* p = g->parent_; p && d <= int(groups_.size()); p = p->parent_) ++d;
    g->depth_ = d;
  }
  order_.clear();
  for (auto& g : groups_) order_.push_back(g.get());
  std::stable_sort(order_.begin(), order_.end(),
                   [](const MixerGroup* a, const MixerGroup* b) { return a->depth_ > b->depth_; });
  orderDirty_ = false;
}

float* AudioMixer::Bus(MixerGroup* g, size_t samples) {
  if (g->bus_.size() < samples) g->bus_.resize(kBlockFrames * size_t(format_.channels));
  // The first use in a block clears the bus. busUsed_ then also marks the group as having input,
  // and groups without any are skipped.
  if (!g->busUsed_) {
    std::fill(g->bus_.begin(), g->bus_.begin() + samples, 0.0f);
    g->busUsed_ = true;
  }
  return g->bus_.data();
}

void AudioMixer::MixBlock(size_t frames) {
  if (orderDirty_) SortGroups();
  const int C = format_.channels, rate = format_.sampleRate;
  const size_t n = frames * size_t(C);
  if (scratch_.size() < n) scratch_.resize(kBlockFrames * size_t(C));
  if (silence_.size() < n) silence_.assign(kBlockFrames * size_t(C), 0.0f);
  master_->busUsed_ = false;
  for (auto& g : groups_) g->busUsed_ = false;

  mixing_ = true;
  float* tmp = scratch_.data();
  // Indexed because a tap callback may add a voice and reallocate voices_; the new voice still
  // joins this block.
  for (size_t vi = 0; vi < voices_.size(); ++vi) {
    VoicePtr hold = voices_[vi];  // a tap callback may remove it
    AudioVoice* v = hold.get();
    if (!v) continue;
    bool produced = v->Render(tmp, frames, C, rate, paused_);
    if (auto tap = v->tap()) {
      // The tap's timeline stays continuous: silence is delivered too.
      tap->Deliver({produced ? tmp : silence_.data(), frames, C, rate, framesMixed_});
      // Checked only for tapped voices: without a tap a voice goes to the mix regardless.
      if (v->excludedFromMix()) continue;
    }
    if (!produced) continue;
    MixerGroup* g = v->outputGroup().get();
    if (!g || !g->attached()) g = master_.get();
    float* bus = Bus(g, n);
    for (size_t i = 0; i < n; ++i) bus[i] += tmp[i];
  }
  for (MixerGroup* g : order_) {
    if (!g->busUsed_) continue;
    g->Process(g->bus_.data(), frames, C, rate);
    float* up = Bus(g->parent_ ? g->parent_ : master_.get(), n);
    const float* src = g->bus_.data();
    for (size_t i = 0; i < n; ++i) up[i] += src[i];
  }
  float* out = tmp;
  if (master_->busUsed_) {
    master_->Process(master_->bus_.data(), frames, C, rate);
    const float* m = master_->bus_.data();
    const float lv = listenerVolume_;
    for (size_t i = 0; i < n; ++i) out[i] = m[i] * lv;
  } else {
    // Silence still passes through filters, taps and the device, so a recording keeps its length.
    std::fill(out, out + n, 0.0f);
  }
  for (auto& f : mixFilters_)
    if (f->enabled()) f->Process(out, frames, C, rate);
  bool expired = false;
  auto taps = mixTaps_;  // a callback may add taps
  for (auto& w : taps) {
    if (auto tap = w.lock())
      tap->Deliver({out, frames, C, rate, framesMixed_});
    else
      expired = true;
  }
  if (expired) std::erase_if(mixTaps_, [](auto& w) { return w.expired(); });
  // Kept set through the mix taps, since their callbacks may remove voices too.
  mixing_ = false;
  if (voicesDirty_) {
    std::erase_if(voices_, [](const VoicePtr& p) { return !p; });
    voicesDirty_ = false;
  }
  device_->Write(out, frames, C, rate);
  // Advanced last, so the taps of one block see its first frame: after 480 mixed frames the next
  // block reports 480.
  framesMixed_ += int64_t(frames);
}

}  // namespace zv
