// The sound manager's channel rules, instrument pitches, fades and stop rules.
#include "runtime/shell/sound_manager.h"

#include <gtest/gtest.h>

#include "engine/audio/audio_clip.h"
#include "engine/core/random.h"
#include "engine/testing/test_world.h"

namespace Activities::Core {
namespace {

// Wires five audio sources into a manager, calls its play, fade and stop methods, and reads the
// outcome from the sources. Clips are generated with a name and a length, so the name on a source
// tells which call reached it. Fades and finished notes need world time, which the tests advance
// themselves; their songs last 10 s so that a source falls silent because of a fade or stop and
// not because its clip ran out. Random pitches are seeded where a test depends on them.
class SoundManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zv::Object* o = world.engine().CreateObject("SoundManager");
    auto src = [&](const char* name) {
      zv::Object* c = world.engine().CreateObject(name, &o->transform());
      auto* s = c->AddComponent<zv::AudioSource>();
      // Otherwise a source could start by itself and the playing checks would not speak for the
      // manager.
      s->SetPlayOnAwake(false);
      return zv::Ref<zv::AudioSource>(s);
    };
    zv::Ref<zv::AudioSource> song = src("song"), sfx = src("sfx"), alt = src("sfxAlt"), vo = src("vo"),
                             carry = src("carry");
    sm = o->AddComponent<SoundManager>();
    sm->songSource = song;
    sm->sfxSource = sfx;
    sm->sfxSourceAlt = alt;
    sm->voSource = vo;
    sm->carryOverSource = carry;
    // The sources have to be assigned before this frame, since the manager's Start runs in it.
    world.Frames(1);  // Start
  }
  // Builds a mono clip by sample count: 0.5 s gives 24000 samples at 48000 per second. It is
  // static so that the case table's lambdas, which capture nothing, can call it.
  static zv::ClipPtr Clip(const char* name, double seconds = 2) {
    return zv::AudioClip::Create(name, static_cast<size_t>(seconds * 48000), 1, 48000);
  }
  static std::string ClipOn(const zv::Ref<zv::AudioSource>& s) { return s->clip() ? s->clip()->name() : ""; }

  zv::testing::TestWorld world;
  SoundManager* sm = nullptr;
};

TEST_F(SoundManagerTest, EffectsUseTheAlternateSourceWhileTheFirstPlays) {
  sm->PlaySfx(Clip("a"));
  sm->PlaySfx(Clip("b"));
  // With both sources busy, the third effect replaces b on the alternate one; the first source is
  // never cut off.
  sm->PlaySfx(Clip("c"));
  EXPECT_EQ(ClipOn(sm->sfxSource), "a");
  EXPECT_EQ(ClipOn(sm->sfxSourceAlt), "c");
  EXPECT_TRUE(sm->sfxSource->isPlaying());
  EXPECT_TRUE(sm->sfxSourceAlt->isPlaying());
}

TEST_F(SoundManagerTest, VariedPitchStaysOnTheSourceForTheNextEffect) {
  zv::Random::InitState(7);
  // The result is the clip's length in seconds, not a volume or pitch.
  EXPECT_FLOAT_EQ(sm->PlaySfx(Clip("a", 0.5), true, 0.3f), 0.5f);
  float pitch = sm->sfxSource->pitch();
  EXPECT_GE(pitch, 0.9f);
  EXPECT_LE(pitch, 1.1f);
  EXPECT_FLOAT_EQ(sm->sfxSource->volume(), 0.3f);
  // Frees the first source so that b lands there and not on the alternate. The varied pitch then
  // carries over, while the volume goes back to the manager's setting.
  sm->StopSfx();
  sm->PlaySfx(Clip("b"));
  EXPECT_FLOAT_EQ(sm->sfxSource->pitch(), pitch);
  EXPECT_FLOAT_EQ(sm->sfxSource->volume(), sm->sfxVolume);
}

TEST_F(SoundManagerTest, MissingOrEmptyClipsPlayNothing) {
  // A length of 0 is the answer for an empty list or a null clip, so a caller waiting for the
  // sound waits for nothing.
  EXPECT_EQ(sm->PlayRandomVo({}), 0);
  EXPECT_EQ(sm->PlayVo(nullptr), 0);
  EXPECT_EQ(sm->PlaySfx(nullptr, true, 1), 0);
  EXPECT_EQ(sm->PlayRandomSFX({}, false, 1), 0);
  sm->PlaySong(nullptr, true);
  EXPECT_FALSE(sm->voSource->isPlaying());
  EXPECT_FALSE(sm->songSource->isPlaying());
  EXPECT_FALSE(sm->sfxSource->isPlaying());
}

TEST_F(SoundManagerTest, InstrumentPitchesComeFromTheTableAndNeverRepeat) {
  zv::Random::InitState(42);
  const auto& table = SoundManager::kInstrumentPitches;
  // Starting from 0 means the first note may not use table entry 0 either.
  int prev = 0;
  // No world time passes in this loop, so even notes of 0.2 s are all still sounding at its end.
  for (int i = 0; i < 8; ++i) {
    sm->PlayInstrument(Clip("note", 0.2));
    int idx = sm->lastInstrumentPitchIndex;
    EXPECT_NE(idx, prev) << "note " << i;
    EXPECT_FLOAT_EQ(sm->inUseInstruments.back()->pitch(), table[static_cast<size_t>(idx)]);
    prev = idx;
  }
  // All eight notes still sound: eight sources, none reused yet.
  EXPECT_EQ(sm->inUseInstruments.size(), 8u);
  EXPECT_TRUE(sm->readyInstruments.empty());
}

TEST_F(SoundManagerTest, FinishedInstrumentSourcesAreReused) {
  sm->PlayInstrument(Clip("n1", 0.1));
  sm->PlayInstrument(Clip("n2", 0.1));
  zv::AudioSource* first = sm->inUseInstruments.front().get();
  // Outlasts both 0.1 s notes, so their sources are free for the third: one is taken, one stays
  // ready, and no new one is made.
  world.Seconds(0.5);
  sm->PlayInstrument(Clip("n3", 0.1));
  EXPECT_EQ(sm->inUseInstruments.size(), 1u);
  EXPECT_EQ(sm->readyInstruments.size(), 1u);
  // Scanned from the last entry, so the first source ends on top of the stack and is taken.
  EXPECT_EQ(sm->inUseInstruments.front().get(), first);
}

TEST_F(SoundManagerTest, StopAllSoundLeavesTheCarryOverPlaying) {
  sm->PlaySong(Clip("song", 10), true);
  sm->PlayVo(Clip("vo"));
  sm->PlaySfx(Clip("fx"));
  sm->PlayInstrument(Clip("note"));
  sm->PlayCarryOver(Clip("carry"));
  sm->StopAllSound();
  EXPECT_FALSE(sm->songSource->isPlaying());
  EXPECT_FALSE(sm->voSource->isPlaying());
  EXPECT_FALSE(sm->sfxSource->isPlaying());
  EXPECT_FALSE(sm->inUseInstruments.front()->isPlaying());
  EXPECT_TRUE(sm->carryOverSource->isPlaying());
}

TEST_F(SoundManagerTest, FadeInEndsAtFullVolumeWhateverTheSongVolume) {
  sm->songVolume = 0.5f;
  sm->PlaySong(Clip("song", 10), true);
  // Silences the source only; the volume setting keeps its 0.5.
  sm->ZeroSongVolume();
  EXPECT_FLOAT_EQ(sm->songVolume, 0.5f);
  sm->FadeInSong(2);
  // Halfway through a fade from 0 to 1 the volume is 0.5. A fade aiming at the song volume of 0.5
  // would be at 0.25 here and fail.
  world.Seconds(1);
  EXPECT_NEAR(sm->songSource->volume(), 0.5f, 0.05f);
  world.Seconds(1.2);
  EXPECT_FLOAT_EQ(sm->songSource->volume(), 1.0f);
  EXPECT_TRUE(sm->songSource->isPlaying());
}

TEST_F(SoundManagerTest, FadeOutLowersThenStops) {
  sm->PlaySong(Clip("song", 10), true);
  sm->FadeOutSong(1);
  world.Seconds(0.5);
  EXPECT_NEAR(sm->songSource->volume(), 0.5f, 0.05f);
  EXPECT_TRUE(sm->songSource->isPlaying());
  world.Seconds(0.6);
  EXPECT_FALSE(sm->songSource->isPlaying());
}

TEST_F(SoundManagerTest, FadeOutRulesForSilentSources) {
  sm->FadeOutVo(1);  // nothing plays: nothing starts
  EXPECT_FALSE(sm->IsFading(sm->voSource.get()));
  sm->PlaySong(Clip("song", 10), true);
  sm->ZeroSongVolume();
  // The song plays at volume 0, so there is nothing to lower: it must stop within a frame instead
  // of after the full second.
  sm->FadeOutSong(1);
  world.Frames(1);
  EXPECT_FALSE(sm->songSource->isPlaying());
}

// A fade-out still running when a new clip starts must not silence the new clip.
TEST_F(SoundManagerTest, PlayOrStopCancelsARunningFade) {
  struct Case {
    const char* name;
    std::function<void(SoundManager&)> fade;
    std::function<void(SoundManager&)> replay;
    std::function<zv::AudioSource*(SoundManager&)> source;
  };
  const Case cases[] = {
      {"song", [](SoundManager& m) { m.FadeOutSong(1); }, [](SoundManager& m) { m.PlaySong(Clip("new", 10), true); },
       [](SoundManager& m) { return m.songSource.get(); }},
      {"vo", [](SoundManager& m) { m.FadeOutVo(1); }, [](SoundManager& m) { m.PlayVo(Clip("new", 10)); },
       [](SoundManager& m) { return m.voSource.get(); }},
      {"sfx", [](SoundManager& m) { m.FadeOutSfx(1); },
       [](SoundManager& m) { m.StopSfx(); m.PlaySfx(Clip("new", 10)); },
       [](SoundManager& m) { return m.sfxSource.get(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case left playing, so the old effect goes to the first source, the
    // one the case looks at.
    sm->StopAllSound();
    sm->PlaySong(Clip("old", 10), true);
    sm->PlayVo(Clip("old", 10));
    sm->PlaySfx(Clip("old", 10));
    c.fade(*sm);
    world.Seconds(0.5);
    // Song and voice are replayed straight over the fading clip. The effect case stops first,
    // because a busy first source would send the new clip to the alternate.
    c.replay(*sm);
    // Two seconds after the fade began, well past its 1 s length but inside the 10 s clip, so a
    // surviving fade would have silenced the source by now.
    world.Seconds(1.5);
    zv::AudioSource* s = c.source(*sm);
    EXPECT_TRUE(s->isPlaying());
    EXPECT_GT(s->volume(), 0.9f);
  }
}

TEST_F(SoundManagerTest, LowPassMovesATenthOfTheWayPerCall) {
  auto* f = sm->songSource->gameObject().AddComponent<zv::AudioLowPassFilter>();
  sm->songLowPassFilter = zv::Ref<zv::AudioLowPassFilter>(f);
  f->SetCutoffFrequency(5000);
  sm->UpdateSongLowPass(0);  // target 250
  // One call covers a tenth of the gap: (5000 - 250) / 10 = 475, which gives 4525. Reaching the
  // target therefore takes repeated calls.
  EXPECT_NEAR(f->cutoffFrequency(), 5000 - 475, 0.5);
  sm->SongLowPass(false);
  EXPECT_FALSE(f->enabled());
}

TEST_F(SoundManagerTest, DisableSoundSwitchesTheSourcesOff) {
  // Puts a source in the in-use list, which the last check reads; front() on an empty list is
  // undefined.
  sm->PlayInstrument(Clip("note"));
  sm->DisableSound();
  EXPECT_FALSE(sm->songSource->enabled());
  EXPECT_FALSE(sm->voSource->enabled());
  EXPECT_FALSE(sm->sfxSource->enabled());
  EXPECT_TRUE(sm->sfxSourceAlt->enabled());
  EXPECT_FALSE(sm->inUseInstruments.front()->enabled());
}

TEST_F(SoundManagerTest, SceneVolumesTakeEffectOnSetAllVolumes) {
  zv::Object* o = world.engine().CreateObject("volumes");
  // Inactive while the values are filled in, because waking copies them into the manager at once.
  o->SetActive(false);
  auto* v = o->AddComponent<SetVolumes>();
  v->songVolume = 0.2f;
  v->voVolume = 0.3f;
  v->sfxVolume = 0.4f;
  o->SetActive(true);  // wakes: copies into the manager
  // Waking changed only the manager's settings. The source still has its old volume until
  // SetAllVolumes passes them on.
  EXPECT_FLOAT_EQ(sm->songSource->volume(), 1.0f);
  sm->SetAllVolumes();
  EXPECT_FLOAT_EQ(sm->songSource->volume(), 0.2f);
  EXPECT_FLOAT_EQ(sm->voSource->volume(), 0.3f);
  EXPECT_FLOAT_EQ(sm->sfxSource->volume(), 0.4f);
  EXPECT_FLOAT_EQ(sm->sfxSourceAlt->volume(), 0.4f);
}

}  // namespace
}  // namespace Activities::Core
