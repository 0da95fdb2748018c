/*
 * Connects the audio components of a scene object to the engine's mixer. Enabling a source
 * registers its voice and may start it; disabling stops the voice and takes it out. The listener's
 * statics act on the current engine's mixer and fall back to defaults without one, while its taps
 * are fed through one relay. A low-pass component shares its filter object with the source's voice
 * or with the whole mix.
 */
#include "engine/audio/audio_source.h"

#include "engine/audio/audio_system.h"
#include "engine/audio/spectrum_analyzer.h"
#include "engine/core/engine.h"
#include "engine/core/log.h"

namespace zv {

namespace {
AudioSystem* CurrentSystem() {
  Engine* e = Engine::Current();
  return e ? &e->Service<AudioSystem>() : nullptr;
}
}  // namespace

// ---------------------------------------------------------------- AudioSource

AudioSource::AudioSource() : voice_(std::make_shared<AudioVoice>()) {}

AudioSource::~AudioSource() {
  // Destroyed without the engine's lifecycle (a failed load): never leave the voice registered.
  if (Engine* e = Engine::Current())
    if (auto* s = e->FindService<AudioSystem>()) s->mixer().RemoveVoice(voice_.get());
}

AudioSystem* AudioSource::System() const { return &engine().Service<AudioSystem>(); }

void AudioSource::Awake() {
  // A document may have written anything into the fields.
  voice_->SetVolume(voice_->volume_);
  voice_->SetPitch(voice_->pitch_);
}

void AudioSource::OnEnable() {
  System()->mixer().AddVoice(voice_);
  // Collects the filters enabled before this source. One enabled later adds itself in its own
  // OnEnable, and AddFilter ignores a filter it already has, so either order works.
  for (auto* f : gameObject().GetComponents<AudioLowPassFilter>())
    if (f->isActiveAndEnabled()) voice_->AddFilter(f->filter());
  if (playOnAwake_ && voice_->clip()) voice_->Play();
}

void AudioSource::OnDisable() {
  // Stop also rewinds, so the next enable with playOnAwake starts at frame 0 unless a time is set
  // in between.
  voice_->Stop();
  System()->mixer().RemoveVoice(voice_.get());
}

void AudioSource::Play() {
  if (!isActiveAndEnabled()) {
    Log::Warning("Can not play a disabled audio source: " + ToString());
    return;
  }
  voice_->Play();
}

std::vector<float> AudioSource::GetOutputData(size_t n, int channel) const {
  std::vector<float> out(n);
  voice_->GetOutputData(out.data(), n, channel);
  return out;
}

std::vector<float> AudioSource::GetSpectrumData(size_t n, int channel) const {
  // n & (n - 1) clears the lowest set bit, so 96 & 95 leaves 64 and is refused. The caller still
  // gets n zeros and can index the result.
  if (n < 64 || n > 4096 || (n & (n - 1)) != 0) {
    Log::Error("GetSpectrumData: " + std::to_string(n) + " bins is not a power of two in 64 .. 4096");
    return std::vector<float>(n, 0.0f);
  }
  if (!fft_ || fft_->fftSize() != 2 * n) fft_ = std::make_shared<SpectrumAnalyzer>(2 * n);
  // The largest request, n = 4096, needs 8192 samples, which is exactly what the voice's history
  // holds.
  std::vector<float> recent(2 * n), bins(n);
  voice_->GetOutputData(recent.data(), recent.size(), channel);
  fft_->Spectrum(recent.data(), recent.size(), bins.data());
  return bins;
}

// ---------------------------------------------------------------- AudioListener

bool AudioListener::pause() {
  auto* s = CurrentSystem();
  return s && s->mixer().paused();
}

void AudioListener::SetPause(bool p) {
  if (auto* s = CurrentSystem()) s->mixer().SetPaused(p);
}

float AudioListener::volume() {
  auto* s = CurrentSystem();
  return s ? s->mixer().listenerVolume() : 1.0f;
}

void AudioListener::SetVolume(float v) {
  if (auto* s = CurrentSystem()) s->mixer().SetListenerVolume(v);
}

void AudioListener::AddTap(const AudioTapPtr& tap) {
  if (tap) taps_.push_back(tap);
}

void AudioListener::OnEnable() {
  // One relay per enabled listener; it forwards to the taps that are still held.
  relay_ = MakeAudioTap([this](const AudioBlock& b) {
    bool expired = false;
    // Iterates over a copy because a tap's callback may call AddTap, and growing taps_ would
    // invalidate the iterators.
    auto taps = taps_;
    for (auto& w : taps) {
      if (auto t = w.lock())
        t->Deliver(b);
      else
        expired = true;
    }
    if (expired) std::erase_if(taps_, [](auto& w) { return w.expired(); });
  });
  engine().Service<AudioSystem>().mixer().AddMixTap(relay_);
}

// The mixer holds the relay weakly, so this reset detaches it. taps_ stays, and the next enable
// feeds the same taps again.
void AudioListener::OnDisable() { relay_.reset(); }

// ---------------------------------------------------------------- AudioLowPassFilter

AudioLowPassFilter::AudioLowPassFilter() : filter_(std::make_shared<LowPassFilter>(5000.0f, 1.0f)) {}

void AudioLowPassFilter::SetCutoffFrequency(float hz) {
  filter_->SetCutoff(hz);
  cutoffFrequency_ = filter_->cutoff();
}

void AudioLowPassFilter::SetLowpassResonanceQ(float q) {
  filter_->SetResonanceQ(q);
  lowpassResonanceQ_ = filter_->resonanceQ();
}

void AudioLowPassFilter::Awake() {
  SetCutoffFrequency(cutoffFrequency_);
  SetLowpassResonanceQ(lowpassResonanceQ_);
}

void AudioLowPassFilter::OnEnable() {
  filter_->SetEnabled(true);
  if (auto* src = GetComponent<AudioSource>()) {
    src->voice().AddFilter(filter_);
  } else if (GetComponent<AudioListener>()) {
    engine().Service<AudioSystem>().mixer().AddMixFilter(filter_);
    onMix_ = true;
  }
}

void AudioLowPassFilter::OnDisable() {
  filter_->SetEnabled(false);
  if (auto* src = GetComponent<AudioSource>()) src->voice().RemoveFilter(filter_.get());
  // onMix_ records where the filter went, so it leaves the mix even if the listener component is
  // already gone.
  if (onMix_) engine().Service<AudioSystem>().mixer().RemoveMixFilter(filter_.get());
  onMix_ = false;
}

}  // namespace zv
