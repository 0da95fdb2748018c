/*
 * Checks the decoder against small clips and a table of URLs. The clip tests share one synthetic
 * recording, made once per suite and deleted after it, and they open it with different options or
 * damage copies of it. Each test pulls results from the decoder until the end and compares
 * pictures, times and sample counts with the numbers the recording was made with.
 */
#include <gtest/gtest.h>

#include <random>

#include "engine/core/engine.h"
#include "engine/core/files.h"
#include "engine/media/tests/media_test_util.h"
#include "engine/media/video_decoder.h"

using namespace zv;
using namespace zv::media;
using namespace zv::media::testing;

TEST(VideoDecoderTest, UrlsAreResolvedOrRefused) {
  struct Case {
    const char* url;
    const char* resolved;  // null: refused
  };
  const Case cases[] = {
      {"/data/clip.mp4", "file:/data/clip.mp4"},
      {"clips/a.mp4", "file:clips/a.mp4"},
      {"file:///data/clip.mp4", "file:/data/clip.mp4"},
      {"https://cdn.example.com/v.mp4", "https://cdn.example.com/v.mp4"},
      {"http://127.0.0.1:8080/v.mp4", "http://127.0.0.1:8080/v.mp4"},
      {"http://localhost/v.mp4", "http://localhost/v.mp4"},
      {"http://example.com/v.mp4", nullptr},
      {"http://127.0.0.1.evil.com/v.mp4", nullptr},
      {"ftp://127.0.0.1/v.mp4", nullptr},
      {"concat:a.mp4|b.mp4", "file:concat:a.mp4|b.mp4"},  // an odd file name, not a protocol
      {"data:video/mp4;base64,AAAA", nullptr},
      {"file://", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    std::string out, err;
    bool ok = ResolveMediaUrl(c.url, out, err);
    EXPECT_EQ(ok, c.resolved != nullptr) << c.url;
    if (ok) EXPECT_EQ(out, c.resolved) << c.url;
    else EXPECT_FALSE(err.empty()) << c.url;
  }
  // Names FFmpeg would take for a protocol stay file names.
  std::string err;
  // The text "No such file" shows that the whole string was looked up as one file name. Were it
  // read as a protocol, the error would concern the parts instead.
  EXPECT_EQ(VideoDecoder::Open("concat:/etc/passwd|/etc/passwd", {}, &err), nullptr);
  EXPECT_NE(err.find("No such file"), std::string::npos) << err;
}

class VideoDecoderClipTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    // The engine is needed only while recording; the tests use just the path kept in clip_.
    Engine e;
    clip_ = RecordSynthetic(e, dir_->path(), 160, 120, 30, 1.0).path;
  }
  static void TearDownTestSuite() { delete dir_; }
  static TempDir* dir_;
  static std::string clip_;
};
TempDir* VideoDecoderClipTest::dir_ = nullptr;
std::string VideoDecoderClipTest::clip_;

TEST_F(VideoDecoderClipTest, PicturesLargerThanTheBoundAreRefusedBeforeDecoding) {
  DecoderOptions o;
  // The clip is 160 wide, so 128 refuses it, while 160 is accepted because the bound is inclusive.
  o.maxSide = 128;
  std::string err;
  EXPECT_EQ(VideoDecoder::Open(clip_, o, &err), nullptr);
  EXPECT_NE(err.find("size"), std::string::npos) << err;
  o.maxSide = 160;
  EXPECT_NE(VideoDecoder::Open(clip_, o, &err), nullptr);
}

TEST_F(VideoDecoderClipTest, RewindGivesTheFirstFrameAgain) {
  DecoderOptions o;
  o.audioRate = 44100;  // resampled from the file's 48 kHz
  o.audioChannels = 1;
  auto dec = VideoDecoder::Open(clip_, o);
  ASSERT_TRUE(dec);
  EXPECT_TRUE(dec->info().hasAudio);
  EXPECT_EQ(dec->info().sourceSampleRate, 48000);
  std::vector<uint8_t> first;
  int frames = 0;
  size_t samples = 0;
  for (auto r = dec->Next(); r != VideoDecoder::Result::End; r = dec->Next()) {
    ASSERT_NE(r, VideoDecoder::Result::Error) << dec->error();
    if (r == VideoDecoder::Result::Video) {
      if (frames == 0) first = dec->frame();
      EXPECT_EQ(dec->frameIndex(), frames);
      // Frame n of a 30 fps clip is due at n / 30 s, so frame 15 is at 0.5 s.
      EXPECT_NEAR(dec->frameTime(), frames / 30.0, 1e-3);
      ++frames;
    } else {
      samples += dec->audio().size();
    }
  }
  EXPECT_EQ(frames, 30);
  // One second in mono at 44100 Hz is 44100 floats; the tolerance of 1100 is about 25 ms for codec
  // padding and resampler delay.
  EXPECT_NEAR(double(samples), 44100, 1100);
  ASSERT_TRUE(dec->Rewind());
  VideoDecoder::Result r;
  // Audio blocks may come before the first picture, so they are skipped.
  while ((r = dec->Next()) == VideoDecoder::Result::Audio) {
  }
  ASSERT_EQ(r, VideoDecoder::Result::Video);
  EXPECT_EQ(dec->frameIndex(), 0);
  EXPECT_EQ(dec->frame(), first);
}

// Damaged files end with an error or an early end; never a crash or an endless loop.
TEST_F(VideoDecoderClipTest, CorruptedFilesEndCleanly) {
  auto bytes = files::ReadBytes(clip_);
  ASSERT_TRUE(bytes && bytes->size() > 2000);
  std::mt19937 rng(1234);
  for (int round = 0; round < 24; ++round) {
    auto damaged = *bytes;
    // Early rounds hit the index at the front, later ones the coded data.
    size_t lo = round < 8 ? 0 : damaged.size() / 4;
    std::uniform_int_distribution<size_t> at(lo, damaged.size() - 1);
    // Gives 1, 9, 17, 25, 33 or 41 changes, then starts again at round 6.
    int flips = 1 + round % 6 * 8;
    // The XOR value is 1 to 255, never 0, so each hit really alters its byte.
    for (int i = 0; i < flips; ++i) damaged[at(rng)] ^= uint8_t(1 + rng() % 255);
    std::string path = *dir_ / ("damaged" + std::to_string(round) + ".mp4");
    files::WriteAtomic(path, damaged);
    DecoderOptions o;
    o.audioRate = 48000;
    o.audioChannels = 2;
    auto dec = VideoDecoder::Open(path, o);
    if (!dec) continue;  // refused at open: fine
    int items = 0;
    VideoDecoder::Result r;
    while ((r = dec->Next()) == VideoDecoder::Result::Video || r == VideoDecoder::Result::Audio) {
      if (r == VideoDecoder::Result::Video) {
        ASSERT_EQ(dec->frame().size(), size_t(dec->info().width) * dec->info().height * 4);
      }
      // The cap turns an endless loop into a failure; an undamaged clip holds only 30 pictures.
      ASSERT_LT(++items, 5000) << "round " << round;
    }
    if (r == VideoDecoder::Result::Error) {
      EXPECT_FALSE(dec->error().empty());
    }
  }
}
