#pragma once
// The shared audio player of an activity scene: song, voice-over, two effect channels, a
// carry-over channel that survives StopAllSound, and a pool of instrument sources.
#include <array>
#include <vector>

#include "engine/audio/audio_source.h"
#include "engine/core/ref.h"
#include "engine/serial/document.h"
#include "runtime/shell/shell_interfaces.h"
#include "runtime/util/singleton.h"

namespace Activities::Core {

class SoundManager : public Singleton<SoundManager>, public SoundManagerInterface {
 public:
  zv::Ref<zv::AudioSource> songSource;
  zv::Ref<zv::AudioSource> sfxSource;
  zv::Ref<zv::AudioSource> sfxSourceAlt;
  zv::Ref<zv::AudioSource> voSource;
  zv::Ref<zv::AudioSource> carryOverSource;
  zv::Ref<zv::AudioLowPassFilter> songLowPassFilter;
  float songVolume = 1, voVolume = 1, sfxVolume = 1;
  ZV_FIELDS(songSource, sfxSource, sfxSourceAlt, voSource, carryOverSource, songLowPassFilter, songVolume, voVolume,
            sfxVolume)

  static constexpr float MIN_CUTOFF = 250, MAX_CUTOFF = 5000;
  static constexpr std::array<float, 8> kInstrumentPitches = {1.f, 1.1223f, 1.2599f, 1.3352f,
                                                              1.4985f, 1.682f, 1.8881f, 2.f};
  int lastInstrumentPitchIndex = 0;
  std::vector<zv::Ref<zv::AudioSource>> readyInstruments;  // a stack: the back is the top
  std::vector<zv::Ref<zv::AudioSource>> inUseInstruments;

  // Voice-over
  float PlayVo(const zv::ClipPtr& clip);
  float PlayVo(const zv::ClipPtr& clip, float vol);
  float PlayRandomVo(const std::vector<zv::ClipPtr>& clips);
  float PlayRandomVo(const std::vector<zv::ClipPtr>& clips, float vol);
  void StopVo();
  void PauseVo();
  void ResumeVo();
  void SetVoVolume();

  // Effects
  void PlaySfx(const zv::ClipPtr& clip);
  float PlaySfx(const zv::ClipPtr& clip, bool varyPitch, float vol);
  void PlayRandomSfx(const std::vector<zv::ClipPtr>& clips);
  float PlayRandomSFX(const std::vector<zv::ClipPtr>& clips, bool varyPitch, float vol);
  void StopSfx();
  void SetSfxVolume();

  // Song
  void PlaySong(const zv::ClipPtr& clip, bool loop);
  void PlayRandomSong(const std::vector<zv::ClipPtr>& clips);
  void StopSong() override;
  void SetSongVolume();
  void ZeroSongVolume();
  float GetSongLength() const;
  float GetSongTime() const;
  bool IsSongPlaying() const;
  void SongLowPass(bool enabled);
  void UpdateSongLowPass(float ratio);

  // Carry-over and instruments
  void PlayCarryOver(const zv::ClipPtr& clip);
  void PlayRandomCarryOver(const std::vector<zv::ClipPtr>& clips);
  void PlayInstrument(const zv::ClipPtr& clip);
  void StopInstruments();

  // Whole manager
  void SetVolumes(float vSong, float vVo, float vSfx);
  void SetAllVolumes() override;
  void StopAllSound() override;
  void DisableSound();
  static float GetClipLength(const zv::ClipPtr& clip);

  // Fades. A new Play, Stop or fade on a source cancels the fade running on it, so a fade-out
  // started earlier never silences a clip played after it.
  void FadeOutSong(float time);
  void FadeInSong(float time);
  void FadeOutVo(float time);
  void FadeInVo(float time);
  void FadeOutSfx(float time);
  void FadeInSfx(float time);
  bool IsFading(const zv::AudioSource* s) const;

 protected:
  void Start() override;
  void OnDisable() override;

 private:
  struct Fade {
    zv::AudioSource* source;
    zv::RoutineHandle handle;
  };
  zv::AudioSource* PickSfxSource();
  void CancelFade(zv::AudioSource* s);
  void StartFade(zv::AudioSource* s, bool in, float time);
  zv::Routine FadeOut(zv::Ref<zv::AudioSource> s, float time);
  zv::Routine FadeIn(zv::Ref<zv::AudioSource> s, float time);
  std::vector<Fade> fades_;
};

// Copies its three volumes into the scene's sound manager when it wakes.
class SetVolumes : public zv::Component {
 public:
  float songVolume = 1, voVolume = 1, sfxVolume = 1;
  ZV_FIELDS(songVolume, voVolume, sfxVolume)

 protected:
  void Awake() override;
};

}  // namespace Activities::Core
