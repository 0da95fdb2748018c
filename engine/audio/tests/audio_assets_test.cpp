/*
 * Checks that audio clips and mixer settings load through the asset database and reach live
 * sources and groups. Each test gets a new engine and a temporary directory holding one valid WAV
 * file. The asset database is a singleton shared by the tests, so the fixture registers the audio
 * types before each one and clears the database after it.
 */
#include "engine/audio/audio_assets.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/audio/audio_source.h"
#include "engine/audio/audio_system.h"
#include "engine/audio/tests/audio_test_util.h"
#include "engine/audio/wav.h"
#include "engine/core/engine.h"
#include "engine/core/log.h"

using namespace zv;

namespace {

class AudioAssets : public ::testing::Test {
 protected:
  void SetUp() override {
    Log::SetStderr(false);
    engine = std::make_unique<Engine>();
    RegisterAudioAssets(AssetDatabase::Instance());
    dir = test::TempDir("assets");
    // 4410 mono samples at 44100 Hz last 0.1 s, the length the first test expects.
    ASSERT_TRUE(wav::WriteFile16(dir + "/chime.wav", std::vector<float>(4410, 0.25f), 1, 44100, nullptr));
  }
  void TearDown() override {
    AssetDatabase::Instance().Clear();
    engine.reset();
    std::filesystem::remove_all(dir);
    Log::SetStderr(true);
  }
  std::unique_ptr<Engine> engine;
  std::string dir;
};

TEST_F(AudioAssets, ClipAssetsLoadFromWavFilesAndRefuseBadOnes) {
  auto& db = AssetDatabase::Instance();
  std::string err;
  auto h = db.Load<AudioClipAsset>({"sfx/chime", "AudioClip", dir + "/chime.wav", {}}, &err);
  ASSERT_TRUE(h) << err;
  EXPECT_EQ(h->clip->name(), "chime");
  EXPECT_EQ(h->clip->frequency(), 44100);
  EXPECT_DOUBLE_EQ(h->clip->length(), 0.1);
  EXPECT_EQ(db.Find<AudioClipAsset>("sfx/chime").get(), h.get());  // one instance per id

  // Four bytes are enough to look like a WAV but not to fill its header, so the load has to fail
  // in the decoder rather than on a missing file.
  ASSERT_TRUE(files::WriteAtomic(dir + "/broken.wav", std::string("RIFF")));
  EXPECT_FALSE(db.Load({"sfx/broken", "AudioClip", dir + "/broken.wav", {}}, &err));
  EXPECT_NE(err.find("short header"), std::string::npos) << err;
  EXPECT_FALSE(db.Load({"sfx/none", "AudioClip", "", {}}, &err));
  EXPECT_NE(err.find("names no file"), std::string::npos) << err;
}

TEST_F(AudioAssets, SourceFieldsReadFromADocumentAndWriteBack) {
  std::string err;
  ASSERT_TRUE(AssetDatabase::Instance().Load({"chime", "AudioClip", dir + "/chime.wav", {}}, &err)) << err;
  Object* o = engine->CreateObject("Song");
  // The object is inactive while the component is added and its fields are read, so the source
  // wakes with the document's values already in place. Only at that point is the volume of 1.5 cut
  // to 1.
  o->SetActive(false);
  auto* s = o->AddComponent<AudioSource>();
  ASSERT_TRUE(ReadRecord(R"({"clip": "chime", "volume": 1.5, "pitch": 0.5, "loop": true,
                             "outputAudioMixerGroup": "Music", "playOnAwake": false, "unknown": 1})",
                         *s, &err))
      << err;
  o->SetActive(true);
  EXPECT_EQ(s->clip()->name(), "chime");
  EXPECT_EQ(s->volume(), 1.0f);  // brought into range at wake
  EXPECT_EQ(s->pitch(), 0.5f);
  EXPECT_TRUE(s->loop());
  EXPECT_FALSE(s->isPlaying());
  ASSERT_TRUE(s->outputAudioMixerGroup());
  // No mixer document was loaded, so naming the group in the source's record is enough for the
  // mixer to have it.
  EXPECT_EQ(engine->Service<AudioSystem>().mixer().FindGroup("Music"), s->outputAudioMixerGroup());

  std::string out = WriteRecord(*s);
  // The clip was read from a plain string but is written as an asset reference object, while the
  // mixer group stays a plain name.
  EXPECT_NE(out.find(R"("clip":{"$asset":"chime"})"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("outputAudioMixerGroup":"Music")"), std::string::npos) << out;

  auto* other = engine->CreateObject("Other")->AddComponent<AudioSource>();
  // Errors must start with the name of the field at fault, here for an unknown asset id and below
  // for a value of the wrong type.
  EXPECT_FALSE(ReadRecord(R"({"clip": "missing"})", *other, &err));
  EXPECT_NE(err.find("clip: no asset 'missing'"), std::string::npos) << err;
  EXPECT_FALSE(ReadRecord(R"({"outputAudioMixerGroup": 3})", *other, &err));
  EXPECT_NE(err.find("outputAudioMixerGroup: expected mixer group name"), std::string::npos) << err;
}

TEST_F(AudioAssets, MixerAssetConfiguresGroupsTheSourcesAlreadyUse) {
  auto& mixer = engine->Service<AudioSystem>().mixer();
  auto* s = engine->CreateObject("Mic")->AddComponent<AudioSource>();
  std::string err;
  // The source names the group before any mixer asset exists, so ApplyTo has to configure that
  // same group; a replacement would leave the source on an unmuted one.
  ASSERT_TRUE(ReadRecord(R"({"outputAudioMixerGroup": "Muted"})", *s, &err)) << err;
  auto mixerAsset = AssetDatabase::Instance().Load<AudioMixerAsset>(
      {"mixer", "AudioMixer", "",
       json::Parse(R"({"data": {"groups": [
          {"name": "Playback", "volumeDb": -6},
          {"name": "Normalized", "parent": "Playback", "normalize": {"enabled": true, "maxGain": 4}},
          {"name": "Muted", "mute": true}]}})").value},
      &err);
  ASSERT_TRUE(mixerAsset) << err;
  ASSERT_TRUE(mixerAsset->ApplyTo(mixer, &err)) << err;
  EXPECT_TRUE(s->outputAudioMixerGroup()->mute());  // the same group, now configured
  EXPECT_EQ(mixer.FindGroup("Normalized")->normalize().maxGain, 4.0f);
  EXPECT_EQ(mixer.FindGroup("Normalized")->parent(), mixer.FindGroup("Playback").get());
}

}  // namespace
