/*
 * Builds the input the audio tests feed in: RIFF/WAVE byte images, sample vectors, ready clips and
 * a scratch directory. A WAV image starts in the WavBuilder constructor, grows by chained appends
 * and ends in Finish, which fills in the size. Sample vectors are interleaved floats, so ClipOf
 * can take what Sine returns when both get the same channel count and rate.
 */
#pragma once
// Small builders shared by the audio tests: WAV images with any layout, and tone clips.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "engine/audio/audio_clip.h"

namespace zv::test {

// Builds RIFF images chunk by chunk, so a test can write exactly the layout (or damage) it needs.
struct WavBuilder {
  std::vector<uint8_t> bytes;

  WavBuilder() {
    Raw("RIFF");
    U32(0);  // patched by Finish
    Raw("WAVE");
  }
  WavBuilder& Raw(const char* s) {
    bytes.insert(bytes.end(), s, s + std::strlen(s));
    return *this;
  }
  WavBuilder& U16(uint16_t v) {
    bytes.push_back(uint8_t(v));
    bytes.push_back(uint8_t(v >> 8));
    return *this;
  }
  WavBuilder& U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(v >> (8 * i)));
    return *this;
  }
  // A declared size of 0 or more replaces the real one in the header, while the whole body is
  // still written. An odd body gets a pad byte that the size leaves out: 3 bytes are stored as 4
  // with size 3.
  WavBuilder& Chunk(const char* id, const std::vector<uint8_t>& body, int64_t declared = -1) {
    Raw(id);
    U32(uint32_t(declared >= 0 ? declared : int64_t(body.size())));
    bytes.insert(bytes.end(), body.begin(), body.end());
    if (body.size() & 1) bytes.push_back(0);
    return *this;
  }
  static std::vector<uint8_t> Fmt(uint16_t tag, int channels, uint32_t rate, int bits,
                                  int blockAlign = -1) {
    WavBuilder b;
    // Drops the RIFF header the constructor wrote, because a format body is bare fields.
    b.bytes.clear();
    int ba = blockAlign >= 0 ? blockAlign : channels * bits / 8;
    b.U16(tag).U16(uint16_t(channels)).U32(rate).U32(rate * uint32_t(ba)).U16(uint16_t(ba)).U16(uint16_t(bits));
    return b.bytes;
  }
  // WAVE_FORMAT_EXTENSIBLE with the given sub-format tag.
  static std::vector<uint8_t> FmtExtensible(uint16_t subTag, int channels, uint32_t rate, int bits,
                                            int validBits) {
    auto f = Fmt(0xFFFE, channels, rate, bits);
    WavBuilder b;
    b.bytes = f;
    // The 22 counts the bytes that follow it: 2 + 4 + 2 + 14.
    b.U16(22).U16(uint16_t(validBits)).U32(channels == 2 ? 3 : 4).U16(subTag);
    const uint8_t tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                              0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    b.bytes.insert(b.bytes.end(), tail, tail + 14);
    return b.bytes;
  }
  std::vector<uint8_t> Finish() {
    // The size leaves out the first 8 bytes and is worked out afresh on each call.
    uint32_t riff = uint32_t(bytes.size() - 8);
    for (int i = 0; i < 4; ++i) bytes[4 + i] = uint8_t(riff >> (8 * i));
    return bytes;
  }
};

inline std::vector<uint8_t> Pcm16(const std::vector<float>& s) {
  std::vector<uint8_t> out;
  for (float v : s) {
    // 0.5 gives 16383.5, which lround takes to 16384. Input must stay within -1 to 1 to fit 16
    // bits.
    int16_t i = int16_t(std::lround(v * 32767.0f));
    out.push_back(uint8_t(i));
    out.push_back(uint8_t(uint16_t(i) >> 8));
  }
  return out;
}

inline std::vector<float> Sine(double hz, int rate, size_t frames, float amp = 0.5f, int channels = 1) {
  std::vector<float> s(frames * size_t(channels));
  for (size_t f = 0; f < frames; ++f)
    for (int c = 0; c < channels; ++c)
      s[f * size_t(channels) + size_t(c)] = amp * float(std::sin(2 * std::numbers::pi * hz * double(f) / rate));
  return s;
}

inline ClipPtr ClipOf(const std::vector<float>& samples, int channels, int rate, const char* name = "clip") {
  auto c = AudioClip::Create(name, samples.size() / size_t(channels), channels, rate);
  c->SetData(samples.data(), samples.size(), 0);
  return c;
}

inline std::string TempDir(const std::string& name) {
  // The process id keeps test runs side by side apart; the same name within one process gives the
  // same directory.
  auto p = std::filesystem::temp_directory_path() / ("zv_audio_" + name + "_" + std::to_string(::getpid()));
  std::filesystem::create_directories(p);
  return p.string();
}

}  // namespace zv::test
