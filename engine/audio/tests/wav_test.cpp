/*
 * Builds WAV images in memory or in temporary folders and checks the decoder, the 16-bit writer
 * and the clips loaded from them. Table-driven cases share one loop each: layouts that must decode
 * are compared sample by sample, and malformed ones must fail with a specific reason. The clip
 * tests cover wrap-around access, refused formats and asynchronous loading, where a worker pool
 * does the reading and draining the main queue publishes the result.
 */
#include "engine/audio/wav.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "engine/audio/audio_clip.h"
#include "engine/audio/tests/audio_test_util.h"
#include "engine/core/files.h"
#include "engine/core/log.h"
#include "engine/core/main_queue.h"

using namespace zv;
using zv::test::WavBuilder;

namespace {

// Mutes the log's stderr output while a test runs. TearDown also runs after a fatal assertion, so
// the output comes back for later tests; it is set to true whatever it was before.
class QuietLog : public ::testing::Test {
 protected:
  void SetUp() override { Log::SetStderr(false); }
  void TearDown() override { Log::SetStderr(true); }
};

// ---------------------------------------------------------------- writing and reading back

using AudioWavRoundTrip = QuietLog;

TEST_F(AudioWavRoundTrip, SixteenBitMonoAndStereoComeBackWithinOneStep) {
  std::string dir = test::TempDir("roundtrip");
  for (int channels : {1, 2}) {
    SCOPED_TRACE(channels);
    std::vector<float> in = test::Sine(441, 22050, 500, 0.8f, channels);
    // Becomes 32767 on writing and reads back as 32767/32768, about 0.99997. That is within
    // 1/32767 of 1.0 but far from the 1.5 put in, which is why the comparison loop below starts at
    // 1.
    in[0] = 1.5f;    // clamped
    // Scales to exactly -32768, the one full-scale value that 16 bits can hold, and so returns as
    // -1.0.
    in[1] = -1.0f;   // full scale
    std::string path = dir + "/rt" + std::to_string(channels) + ".wav";
    std::string err;
    ASSERT_TRUE(wav::WriteFile16(path, in, channels, 22050, &err)) << err;

    auto bytes = files::ReadBytes(path);
    ASSERT_TRUE(bytes);
    ASSERT_EQ(bytes->size(), 44 + 2 * in.size());  // the canonical header, nothing else
    EXPECT_EQ(std::string(bytes->begin(), bytes->begin() + 4), "RIFF");
    // The first chunk starts after the 12-byte RIFF header. Its 8-byte chunk header and 16-byte
    // body put the data chunk at 36.
    EXPECT_EQ(std::string(bytes->begin() + 12, bytes->begin() + 16), "fmt ");
    EXPECT_EQ(std::string(bytes->begin() + 36, bytes->begin() + 40), "data");

    wav::WavData w;
    ASSERT_TRUE(wav::ReadFile(path, &w, &err)) << err;
    EXPECT_EQ(w.channels, channels);
    EXPECT_EQ(w.sampleRate, 22050);
    EXPECT_EQ(w.bitsPerSample, 16);
    ASSERT_EQ(w.samples.size(), in.size());
    EXPECT_NEAR(w.samples[0], 1.0f, 1.0f / 32767);
    for (size_t i = 1; i < in.size(); ++i) ASSERT_NEAR(w.samples[i], in[i], 1.0f / 32767) << i;
  }
  std::filesystem::remove_all(dir);
}

// ---------------------------------------------------------------- layouts that must decode

struct LayoutCase {
  const char* name;
  std::vector<uint8_t> file;
  int channels;
  // Interleaved, so its size is frames times channels.
  std::vector<float> expect;
  // Zero for the float layouts, whose values must come back exactly.
  float tolerance;
};

// Takes ints so that characters and values such as 0x80 can be mixed without narrowing errors.
// Each is cut to its low 8 bits.
std::vector<uint8_t> Bytes(std::initializer_list<int> v) {
  std::vector<uint8_t> out;
  for (int b : v) out.push_back(uint8_t(b));
  return out;
}

TEST(AudioWavDecode, EveryPcmAndFloatLayout) {
  // Copies the float's own memory, so it yields the file's byte order on a little-endian host.
  auto f32 = [](std::initializer_list<float> v) {
    std::vector<uint8_t> out;
    for (float f : v) {
      uint8_t b[4];
      std::memcpy(b, &f, 4);
      out.insert(out.end(), b, b + 4);
    }
    return out;
  };
  // The integer cases encode the same four levels at each width. In 16 bits, bytes 0, 0x40 make
  // 0x4000, and 16384/32768 is 0.5; 0xC000 is -16384, giving -0.5; 0x8000 gives -1. The 8-bit form
  // is centred on 128, so 192 becomes 64/128. The 24-in-32 case is scaled by its 32-bit container,
  // not by its valid bits.
  std::vector<LayoutCase> cases = {
      {"8-bit unsigned", WavBuilder().Chunk("fmt ", WavBuilder::Fmt(1, 1, 8000, 8)).Chunk("data", Bytes({128, 192, 64, 0})).Finish(),
       1, {0, 0.5f, -0.5f, -1}, 1e-6f},
      {"16-bit", WavBuilder().Chunk("fmt ", WavBuilder::Fmt(1, 1, 8000, 16)).Chunk("data", Bytes({0, 0, 0, 0x40, 0, 0xC0, 0, 0x80})).Finish(),
       1, {0, 0.5f, -0.5f, -1}, 1e-6f},
      {"24-bit", WavBuilder().Chunk("fmt ", WavBuilder::Fmt(1, 1, 8000, 24)).Chunk("data", Bytes({0, 0, 0, 0, 0, 0x40, 0, 0, 0xC0, 0, 0, 0x80})).Finish(),
       1, {0, 0.5f, -0.5f, -1}, 1e-6f},
      {"32-bit", WavBuilder().Chunk("fmt ", WavBuilder::Fmt(1, 1, 8000, 32)).Chunk("data", Bytes({0, 0, 0, 0, 0, 0, 0, 0x40, 0, 0, 0, 0xC0, 0, 0, 0, 0x80})).Finish(),
       1, {0, 0.5f, -0.5f, -1}, 1e-6f},
      {"32-bit float stereo", WavBuilder().Chunk("fmt ", WavBuilder::Fmt(3, 2, 8000, 32)).Chunk("data", f32({0.25f, -0.75f, 1, -1})).Finish(),
       2, {0.25f, -0.75f, 1, -1}, 0},
      {"extensible 24 in 32", WavBuilder().Chunk("fmt ", WavBuilder::FmtExtensible(1, 1, 8000, 32, 24)).Chunk("data", Bytes({0, 0, 0, 0x40})).Finish(),
       1, {0.5f}, 1e-6f},
      {"extensible float", WavBuilder().Chunk("fmt ", WavBuilder::FmtExtensible(3, 1, 8000, 32, 32)).Chunk("data", f32({-0.125f})).Finish(),
       1, {-0.125f}, 0},
      // Other chunks anywhere, an odd-sized one with its pad byte, data before fmt.
      {"chunks in any order", WavBuilder().Chunk("LIST", Bytes({1, 2, 3})).Chunk("data", Bytes({0, 0x40})).Chunk("junk", {}).Chunk("fmt ", WavBuilder::Fmt(1, 1, 8000, 16)).Finish(),
       1, {0.5f}, 1e-6f},
      // The declared RIFF size stops the walk before junk, but never cuts a chunk short.
      {"junk after the RIFF end", [] {
         auto f = WavBuilder().Chunk("fmt ", WavBuilder::Fmt(1, 1, 8000, 16)).Chunk("data", Bytes({0, 0x40})).Finish();
         // This header claims 0xFFFFFFFF bytes, so a walk that reached it would fail with "runs
         // past the end".
         f.insert(f.end(), {'j', 'u', 'n', 'k', 0xFF, 0xFF, 0xFF, 0xFF});
         return f;
       }(),
       1, {0.5f}, 1e-6f},
      {"RIFF size too small", [] {
         auto f = WavBuilder().Chunk("fmt ", WavBuilder::Fmt(1, 1, 8000, 16)).Chunk("data", Bytes({0, 0x40, 0, 0xC0})).Finish();
         // The declared end becomes 30 + 8 = 38. The data chunk starts at 36, before that end, so
         // it is still read whole, up to the real end of the file.
         f[4] = 30;  // ends inside the data chunk
         f[5] = 0;
         return f;
       }(),
       1, {0.5f, -0.5f}, 1e-6f},
      // A partial frame at the end is dropped, not read.
      {"trailing partial frame", WavBuilder().Chunk("fmt ", WavBuilder::Fmt(1, 2, 8000, 16)).Chunk("data", Bytes({0, 0x40, 0, 0xC0, 0x11})).Finish(),
       2, {0.5f, -0.5f}, 1e-6f},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    wav::WavData w;
    std::string err;
    // A fatal check, because w holds nothing to compare after a failed decode.
    ASSERT_TRUE(wav::Decode(c.file, &w, &err)) << err;
    EXPECT_EQ(w.channels, c.channels);
    EXPECT_EQ(w.sampleRate, 8000);
    ASSERT_EQ(w.samples.size(), c.expect.size());
    for (size_t i = 0; i < c.expect.size(); ++i) EXPECT_NEAR(w.samples[i], c.expect[i], c.tolerance) << i;
  }
}

// ---------------------------------------------------------------- files that must be refused

TEST(AudioWavDecode, MalformedFilesAreRefusedWithAReason) {
  // This and pcm are valid together, so each case built on them fails for the one thing it
  // changes.
  auto fmt16 = WavBuilder::Fmt(1, 1, 8000, 16);
  auto pcm = Bytes({0, 0, 0, 0x40});
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    const char* error;
  };
  std::vector<uint8_t> truncated = WavBuilder().Chunk("fmt ", fmt16).Chunk("data", pcm).Finish();
  // The data chunk still claims 4 bytes but only 1 is left.
  truncated.resize(truncated.size() - 3);
  // The expected text names the check that must fire, so the table also pins the order of Decode's
  // checks. ADPCM has 4-bit samples as well as a foreign tag, and the tag must be reported first.
  // The rate of 4000000000 does not fit a signed 32-bit int and would look negative if converted
  // before its range check.
  std::vector<Case> cases = {
      {"empty", {}, "short header"},
      {"short header", Bytes({'R', 'I', 'F', 'F', 4, 0, 0, 0}), "short header"},
      {"not RIFF", Bytes({'R', 'I', 'F', 'X', 4, 0, 0, 0, 'W', 'A', 'V', 'E'}), "not a RIFF/WAVE"},
      {"data runs past the end", WavBuilder().Chunk("fmt ", fmt16).Chunk("data", pcm, 4000).Finish(), "chunk 'data' at offset 36 runs past the end"},
      {"truncated data", truncated, "runs past the end"},
      {"fmt claims 4 GB", WavBuilder().Chunk("fmt ", fmt16, 0xFFFFFFF0).Finish(), "chunk 'fmt ' at offset 12 runs past the end"},
      {"half a chunk header", WavBuilder().Chunk("fmt ", fmt16).Chunk("data", pcm).Raw("LI").Finish(), "truncated chunk header"},
      {"ADPCM", WavBuilder().Chunk("fmt ", WavBuilder::Fmt(2, 1, 8000, 4, 1)).Chunk("data", pcm).Finish(), "unsupported format 0x0002"},
      {"mu-law in extensible", WavBuilder().Chunk("fmt ", WavBuilder::FmtExtensible(7, 1, 8000, 8, 8)).Chunk("data", pcm).Finish(), "unsupported format 0x0007"},
      {"zero channels", WavBuilder().Chunk("fmt ", WavBuilder::Fmt(1, 0, 8000, 16, 2)).Chunk("data", pcm).Finish(), "zero channels"},
      {"absurd channels", WavBuilder().Chunk("fmt ", WavBuilder::Fmt(1, 300, 8000, 16)).Chunk("data", pcm).Finish(), "300 channels"},
      {"zero rate", WavBuilder().Chunk("fmt ", WavBuilder::Fmt(1, 1, 0, 16)).Chunk("data", pcm).Finish(), "sample rate 0 out of range"},
      {"absurd rate", WavBuilder().Chunk("fmt ", WavBuilder::Fmt(1, 1, 4000000000u, 16)).Chunk("data", pcm).Finish(), "out of range"},
      {"12-bit", WavBuilder().Chunk("fmt ", WavBuilder::Fmt(1, 1, 8000, 12, 2)).Chunk("data", pcm).Finish(), "12-bit PCM"},
      {"block align lies", WavBuilder().Chunk("fmt ", WavBuilder::Fmt(1, 2, 8000, 16, 2)).Chunk("data", pcm).Finish(), "block align 2"},
      {"fmt too short", WavBuilder().Chunk("fmt ", Bytes({1, 0, 1, 0})).Chunk("data", pcm).Finish(), "fmt chunk too short"},
      {"no fmt", WavBuilder().Chunk("data", pcm).Finish(), "no fmt chunk"},
      {"no data", WavBuilder().Chunk("fmt ", fmt16).Finish(), "no data chunk"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    wav::WavData w;
    std::string err;
    EXPECT_FALSE(wav::Decode(c.file, &w, &err));
    // A substring match is enough, as some messages go on with byte counts.
    EXPECT_NE(err.find(c.error), std::string::npos) << err;
    // rfind with position 0 matches only at the start, which makes this a prefix test.
    EXPECT_EQ(err.rfind("WAV: ", 0), 0u) << err;
  }
}

// Every cut of a valid file either decodes or is refused; none reads past its bytes (the
// sanitizer build makes that a hard failure).
TEST(AudioWavDecode, EveryTruncationIsHandled) {
  // The odd-sized first chunk, the extensible fmt and the 24-bit stereo data put a pad byte, the
  // extension fields and multi-byte samples in the path of the cuts.
  auto file = WavBuilder().Chunk("LIST", Bytes({1, 2, 3})).Chunk("fmt ", WavBuilder::FmtExtensible(1, 2, 8000, 24, 24))
                  .Chunk("data", std::vector<uint8_t>(60, 0x7F)).Finish();
  // The bound is inclusive, so the uncut file is tried as well.
  for (size_t n = 0; n <= file.size(); ++n) {
    // A separate vector of n bytes makes any over-read leave the allocation. A span over the whole
    // file would hide it.
    std::vector<uint8_t> cut(file.begin(), file.begin() + n);
    wav::WavData w;
    std::string err;
    bool ok = wav::Decode(cut, &w, &err);
    EXPECT_TRUE(ok || !err.empty()) << n;
  }
}

// ---------------------------------------------------------------- clips

using AudioClipTest = QuietLog;

TEST_F(AudioClipTest, GetAndSetDataWrapAroundTheEnd) {
  // Four frames of two channels, eight floats in all. Offsets count frames while the lengths
  // passed to SetData and GetData count floats.
  auto clip = AudioClip::Create("c", 4, 2, 8000);
  ASSERT_TRUE(clip);
  EXPECT_EQ(clip->length(), 4.0 / 8000);
  const float in[6] = {1, 2, 3, 4, 5, 6};
  ASSERT_TRUE(clip->SetData(in, 6, 3));  // frame 3, then wraps to frames 0 and 1
  float out[8];
  ASSERT_TRUE(clip->GetData(out, 8, 0));
  // Frame 3 received 1, 2, frame 0 received 3, 4 and frame 1 received 5, 6. Frame 2 was never
  // written and keeps its initial zeros.
  EXPECT_EQ(std::vector<float>(out, out + 8), (std::vector<float>{3, 4, 5, 6, 0, 0, 1, 2}));
  EXPECT_FALSE(clip->GetData(out, 2, 4));  // offset past the end
  // The handle remains usable after Destroy: the clip reports no samples and refuses reads.
  clip->Destroy();
  EXPECT_TRUE(clip->destroyed());
  EXPECT_EQ(clip->samples(), 0u);
  EXPECT_FALSE(clip->GetData(out, 2, 0));
}

TEST_F(AudioClipTest, CreateRefusesOutOfRangeFormats) {
  EXPECT_FALSE(AudioClip::Create("c", 10, 0, 48000));
  EXPECT_FALSE(AudioClip::Create("c", 10, 1, 0));
  EXPECT_FALSE(AudioClip::Create("c", size_t(1) << 40, 2, 48000));  // never allocated
  // An empty clip is valid, unlike zero channels or a zero rate.
  EXPECT_TRUE(AudioClip::Create("c", 0, 1, 48000));
}

TEST_F(AudioClipTest, AsyncLoadCompletesOnTheMainQueue) {
  std::string dir = test::TempDir("load");
  std::string good = dir + "/good.wav", bad = dir + "/bad.wav";
  ASSERT_TRUE(wav::WriteFile16(good, std::vector<float>{0.5f, -0.5f, 0.25f, 0}, 2, 16000, nullptr));
  // The length is explicit because the text contains zero bytes that would end a C string. The
  // image is a bare 12-byte RIFF header, so it passes the signature check and then fails for want
  // of a fmt chunk.
  ASSERT_TRUE(files::WriteAtomic(bad, std::string("RIFF\x04\0\0\0WAVE", 12)));

  WorkerPool workers(2);
  MainQueue queue;
  auto ok = AudioClip::CreateUnloaded("good");
  auto failed = AudioClip::CreateUnloaded("bad");
  auto dropped = AudioClip::CreateUnloaded("dropped");
  int done = 0;
  ok->LoadWavAsync(good, workers, queue, [&](AudioClip&) { ++done; });
  failed->LoadWavAsync(bad, workers, queue, [&](AudioClip&) { ++done; });
  dropped->LoadWavAsync(good, workers, queue, [&](AudioClip&) { ++done; });
  // Happens before Drain, so whether or not a worker has already read the file, its completion
  // must find the clip destroyed and leave it alone.
  dropped->Destroy();  // before its completion runs
  EXPECT_EQ(ok->loadState(), AudioLoadState::Loading);
  // Without this wait, Drain could run before the workers had queued their results, and the counts
  // below would depend on timing.
  workers.WaitIdle();
  EXPECT_EQ(ok->loadState(), AudioLoadState::Loading);  // nothing lands outside the main queue
  EXPECT_EQ(done, 0);
  queue.Drain();
  // Success and failure both call back; the destroyed clip does not.
  EXPECT_EQ(done, 2);
  EXPECT_EQ(ok->loadState(), AudioLoadState::Loaded);
  EXPECT_EQ(ok->channels(), 2);
  EXPECT_EQ(ok->frequency(), 16000);
  // Four interleaved values over two channels are 2 frames.
  EXPECT_EQ(ok->samples(), 2u);
  EXPECT_EQ(failed->loadState(), AudioLoadState::Failed);
  EXPECT_NE(failed->loadError().find("no fmt chunk"), std::string::npos) << failed->loadError();
  EXPECT_TRUE(dropped->destroyed());
  EXPECT_EQ(dropped->samples(), 0u);
  std::filesystem::remove_all(dir);
}

}  // namespace
