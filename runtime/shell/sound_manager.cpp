/*
 * Plays the song, voice-over, effects and instrument notes of a scene on separate audio sources.
 * Play calls take a source, cancel a fade running on it where one can exist, then stop it, swap
 * the clip and start it. Fades run as routines that change the volume frame by frame, and fades_
 * records which source each one works on. Instrument sources move between inUseInstruments and
 * readyInstruments, so finished ones are reused before new ones are created. The volume fields are
 * only stored levels, which reach a source through the Set...Volume methods or a play call.
 */
#include "runtime/shell/sound_manager.h"

#include <algorithm>

#include "engine/core/random.h"
#include "runtime/util/helpers.h"

namespace Activities::Core {

namespace {
// Returns a pointer into v, so it is valid only while v is unchanged; an empty list gives null,
// which callers treat as nothing to play. The index relies on Range leaving out its upper bound:
// three clips must give 0, 1 or 2.
template <class T>
const T* PickRandom(const std::vector<T>& v) {
  if (v.empty()) return nullptr;
  return &v[static_cast<size_t>(zv::Random::Range(0, static_cast<int>(v.size())))];
}
}  // namespace

void SoundManager::Start() {
  readyInstruments.clear();
  inUseInstruments.clear();
  SetAllVolumes();
  SongLowPass(false);
}

// Destroys the whole object of each pooled instrument, not just its audio source, since
// PlayInstrument created that object for it. References whose source is already gone yield null
// and are skipped.
void SoundManager::OnDisable() {
  for (auto it = inUseInstruments.rbegin(); it != inUseInstruments.rend(); ++it)
    if (auto* s = it->get()) engine().Destroy(&s->gameObject());
  for (auto it = readyInstruments.rbegin(); it != readyInstruments.rend(); ++it)
    if (auto* s = it->get()) engine().Destroy(&s->gameObject());
  inUseInstruments.clear();
  readyInstruments.clear();
  fades_.clear();
}

// ---- fades

bool SoundManager::IsFading(const zv::AudioSource* s) const {
  // A finished fade can stay in the list until the next CancelFade, so a matching source alone
  // does not prove that a fade is running. The stored pointer is only compared, never followed.
  for (auto& f : fades_)
    if (f.source == s && f.handle.IsRunning()) return true;
  return false;
}

void SoundManager::CancelFade(zv::AudioSource* s) {
  if (!s) return;
  for (auto it = fades_.begin(); it != fades_.end();) {
    // Entries of other sources are dropped too once their routine has ended, which keeps the list
    // from growing. Only a routine still running is stopped.
    if (it->source == s || !it->handle.IsRunning()) {
      if (it->handle.IsRunning()) StopRoutine(it->handle);
      it = fades_.erase(it);
    } else {
      ++it;
    }
  }
}

void SoundManager::StartFade(zv::AudioSource* s, bool in, float time) {
  if (!s) return;
  // Cancelling first keeps one fade per source; two at once would both write the volume in each
  // frame.
  CancelFade(s);
  zv::Ref<zv::AudioSource> r(s);
  zv::RoutineHandle h = StartRoutine(in ? FadeIn(r, time) : FadeOut(r, time));
  // A routine may be over already: a fade-out of a source at volume 0 never reaches its first
  // wait, so there is nothing to record.
  if (h.IsRunning()) fades_.push_back({s, h});
}

zv::Routine SoundManager::FadeOut(zv::Ref<zv::AudioSource> s, float time) {
  if (!s) co_return;
  // The step is based on the starting volume, which makes the fade linear. From 0.8 over 2 s with
  // frames of 0.5 s, each step is 0.8 * 0.5 / 2 = 0.2, so four steps reach 0.
  const float start = s->volume();
  for (;;) {
    if (!s) co_return;
    if (!(s->volume() > 0)) break;
    float dt = static_cast<float>(engine().time().deltaTime);
    // A zero or negative time empties the source at once.
    float step = time > 0 ? start * dt / time : s->volume();
    s->SetVolume(std::max(0.0f, s->volume() - step));
    co_await zv::NextFrame();
  }
  s->Stop();
}

// Restarts the clip from silence and climbs to 1, whatever level is stored for the channel. Over 2
// s with frames of 0.5 s each step is 0.25; a time of zero or less reaches 1 in one step.
zv::Routine SoundManager::FadeIn(zv::Ref<zv::AudioSource> s, float time) {
  if (!s) co_return;
  s->SetVolume(0);
  s->Play();
  // The reference is tested again after each wait, because the source may have been destroyed
  // between frames.
  while (s && s->volume() < 1) {
    float dt = static_cast<float>(engine().time().deltaTime);
    float step = time > 0 ? dt / time : 1.0f;
    s->SetVolume(std::min(1.0f, s->volume() + step));
    co_await zv::NextFrame();
  }
}

void SoundManager::FadeOutSong(float time) { StartFade(songSource.get(), false, time); }
void SoundManager::FadeInSong(float time) { StartFade(songSource.get(), true, time); }
void SoundManager::FadeOutVo(float time) {
  // Unlike the other fade-outs this one needs a playing source, so an idle voice channel keeps its
  // volume.
  if (voSource && voSource->isPlaying()) StartFade(voSource.get(), false, time);
}
void SoundManager::FadeInVo(float time) { StartFade(voSource.get(), true, time); }
void SoundManager::FadeOutSfx(float time) {
  StartFade(sfxSource.get(), false, time);
  StartFade(sfxSourceAlt.get(), false, time);
}
void SoundManager::FadeInSfx(float time) {
  StartFade(sfxSource.get(), true, time);
  StartFade(sfxSourceAlt.get(), true, time);
}

// ---- voice-over

float SoundManager::PlayVo(const zv::ClipPtr& clip) { return PlayVo(clip, voVolume); }

float SoundManager::PlayVo(const zv::ClipPtr& clip, float vol) {
  if (!clip || !voSource) return 0;
  // The fade has to go before the volume is set, or its next step would lower the new level again.
  // A null clip has already returned 0 above and leaves the current voice playing.
  CancelFade(voSource.get());
  voSource->SetVolume(vol);
  voSource->Stop();
  voSource->SetClip(clip);
  voSource->Play();
  return GetClipLength(clip);
}

float SoundManager::PlayRandomVo(const std::vector<zv::ClipPtr>& clips) { return PlayRandomVo(clips, voVolume); }
float SoundManager::PlayRandomVo(const std::vector<zv::ClipPtr>& clips, float vol) {
  const zv::ClipPtr* c = PickRandom(clips);
  return c ? PlayVo(*c, vol) : 0;
}
void SoundManager::StopVo() {
  if (!voSource) return;
  CancelFade(voSource.get());
  voSource->Stop();
}
void SoundManager::PauseVo() {
  if (voSource) voSource->Pause();
}
void SoundManager::ResumeVo() {
  if (voSource) voSource->UnPause();
}
void SoundManager::SetVoVolume() {
  if (voSource) voSource->SetVolume(voVolume);
}

// ---- effects

zv::AudioSource* SoundManager::PickSfxSource() {
  // The second channel is used only while the first is busy. A third effect started while both are
  // playing therefore cuts off the one on sfxSourceAlt.
  zv::AudioSource* s = sfxSource.get();
  if (s && s->isPlaying() && sfxSourceAlt) s = sfxSourceAlt.get();
  return s;
}

void SoundManager::PlaySfx(const zv::ClipPtr& clip) {
  if (!clip) return;
  // This overload resets both effect channels to the stored level, so an effect still sounding on
  // the other channel changes too. The overload with vol touches only the source it picks.
  SetSfxVolume();
  zv::AudioSource* s = PickSfxSource();
  if (!s) return;
  CancelFade(s);
  s->Stop();
  s->SetClip(clip);
  s->Play();
}

float SoundManager::PlaySfx(const zv::ClipPtr& clip, bool varyPitch, float vol) {
  if (!clip) return 0;
  zv::AudioSource* s = PickSfxSource();
  if (!s) return 0;
  CancelFade(s);
  s->SetVolume(vol);
  if (varyPitch) s->SetPitch(zv::Random::Range(0.9f, 1.1f));
  s->Stop();
  s->SetClip(clip);
  s->Play();
  return GetClipLength(clip);
}

void SoundManager::PlayRandomSfx(const std::vector<zv::ClipPtr>& clips) {
  if (const zv::ClipPtr* c = PickRandom(clips)) PlaySfx(*c);
}
float SoundManager::PlayRandomSFX(const std::vector<zv::ClipPtr>& clips, bool varyPitch, float vol) {
  const zv::ClipPtr* c = PickRandom(clips);
  return c ? PlaySfx(*c, varyPitch, vol) : 0;
}
void SoundManager::StopSfx() {
  for (auto* s : {sfxSource.get(), sfxSourceAlt.get()}) {
    if (!s) continue;
    CancelFade(s);
    s->Stop();
  }
}
void SoundManager::SetSfxVolume() {
  if (sfxSource) sfxSource->SetVolume(sfxVolume);
  if (sfxSourceAlt) sfxSourceAlt->SetVolume(sfxVolume);
}

// ---- song

void SoundManager::PlaySong(const zv::ClipPtr& clip, bool loop) {
  if (!clip || !songSource) return;
  CancelFade(songSource.get());
  songSource->SetVolume(songVolume);
  songSource->Stop();
  songSource->SetClip(clip);
  songSource->SetLoop(loop);
  songSource->Play();
}
void SoundManager::PlayRandomSong(const std::vector<zv::ClipPtr>& clips) {
  if (const zv::ClipPtr* c = PickRandom(clips)) PlaySong(*c, false);
}
void SoundManager::StopSong() {
  if (!songSource) return;
  CancelFade(songSource.get());
  songSource->Stop();
}
void SoundManager::SetSongVolume() {
  if (songSource) songSource->SetVolume(songVolume);
}
void SoundManager::ZeroSongVolume() {
  if (songSource) songSource->SetVolume(0);
}
float SoundManager::GetSongLength() const { return songSource ? GetClipLength(songSource->clip()) : 0; }
float SoundManager::GetSongTime() const { return songSource ? static_cast<float>(songSource->time()) : 0; }
bool SoundManager::IsSongPlaying() const { return songSource && songSource->isPlaying(); }
void SoundManager::SongLowPass(bool enabled) {
  if (songLowPassFilter) songLowPassFilter->SetEnabled(enabled);
}
void SoundManager::UpdateSongLowPass(float ratio) {
  if (!songLowPassFilter) return;
  // Each call moves the cutoff a tenth of the way to its target, so the speed depends on how often
  // it is called. With ratio 1 the target is 5000: from 1000 the cutoff goes to 1400, then to
  // 1760.
  float target = Helpers::Remap(ratio, 0, 1, MIN_CUTOFF, MAX_CUTOFF);
  float cur = songLowPassFilter->cutoffFrequency();
  songLowPassFilter->SetCutoffFrequency(cur + (target - cur) * 0.1f);
}

// ---- carry-over and instruments

void SoundManager::PlayCarryOver(const zv::ClipPtr& clip) {
  // No fade is cancelled here because none of the fade methods works on this source.
  if (!clip || !carryOverSource) return;
  carryOverSource->Stop();
  carryOverSource->SetClip(clip);
  carryOverSource->Play();
}
void SoundManager::PlayRandomCarryOver(const std::vector<zv::ClipPtr>& clips) {
  if (const zv::ClipPtr* c = PickRandom(clips)) PlayCarryOver(*c);
}

void SoundManager::PlayInstrument(const zv::ClipPtr& clip) {
  // Walks backwards so that erasing an entry does not shift those still to be visited. Destroyed
  // sources are dropped and finished ones become ready; playing ones stay, so a new note never
  // cuts off an earlier one.
  for (size_t i = inUseInstruments.size(); i-- > 0;) {
    zv::AudioSource* s = inUseInstruments[i].get();
    if (!s) {
      inUseInstruments.erase(inUseInstruments.begin() + static_cast<std::ptrdiff_t>(i));
    } else if (!s->isPlaying()) {
      readyInstruments.push_back(inUseInstruments[i]);
      inUseInstruments.erase(inUseInstruments.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  zv::AudioSource* src = nullptr;
  // Ready sources may have been destroyed meanwhile, so entries are popped until a live one turns
  // up or the stack is empty.
  while (!readyInstruments.empty() && !src) {
    src = readyInstruments.back().get();
    readyInstruments.pop_back();
  }
  if (!src) {
    zv::Object* o = engine().CreateObject("Instrument", &transform());
    src = o->AddComponent<zv::AudioSource>();
    src->SetPlayOnAwake(false);
    src->SetVolume(1);
    src->SetLoop(false);
  }
  src->Stop();
  src->SetClip(clip);
  lastInstrumentPitchIndex = Helpers::GetUniqueRandom(lastInstrumentPitchIndex, static_cast<int>(kInstrumentPitches.size()));
  src->SetPitch(kInstrumentPitches[static_cast<size_t>(lastInstrumentPitchIndex)]);
  src->Play();
  inUseInstruments.emplace_back(src);
}

void SoundManager::StopInstruments() {
  // Stopped sources stay in this list; the next PlayInstrument finds them idle and moves them to
  // the ready stack.
  for (auto& r : inUseInstruments)
    if (auto* s = r.get()) s->Stop();
}

// ---- whole manager

void SoundManager::SetVolumes(float vSong, float vVo, float vSfx) {
  // Stores the levels without touching a source. What is playing keeps its volume until
  // SetAllVolumes or a single Set...Volume call.
  songVolume = vSong;
  voVolume = vVo;
  sfxVolume = vSfx;
}
void SoundManager::SetAllVolumes() {
  SetSongVolume();
  SetVoVolume();
  SetSfxVolume();
}
void SoundManager::StopAllSound() {
  StopSong();
  StopVo();
  StopSfx();
  StopInstruments();
}
void SoundManager::DisableSound() {
  StopAllSound();
  for (auto* s : {songSource.get(), voSource.get(), sfxSource.get()})
    if (s) s->SetEnabled(false);
  for (auto& r : inUseInstruments)
    if (auto* s = r.get()) s->SetEnabled(false);
  for (auto& r : readyInstruments)
    if (auto* s = r.get()) s->SetEnabled(false);
}
float SoundManager::GetClipLength(const zv::ClipPtr& clip) { return clip ? static_cast<float>(clip->length()) : 0; }

void SetVolumes::Awake() {
  // Levels that arrive before the manager's Start are applied by the SetAllVolumes call there.
  if (auto* m = SoundManager::Instance()) m->SetVolumes(songVolume, voVolume, sfxVolume);
}

}  // namespace Activities::Core
