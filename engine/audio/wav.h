#pragma once
// WAV files: reading any PCM or float layout, writing 16-bit PCM with the canonical header.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zv::wav {

struct WavData {
  int channels = 0;
  int sampleRate = 0;
  int bitsPerSample = 0;  // as stored (8, 16, 24, 32 or 64)
  bool isFloat = false;
  std::vector<float> samples;  // interleaved, -1..1
  size_t frames() const { return channels > 0 ? samples.size() / size_t(channels) : 0; }
};

// Walks the chunks of a RIFF/WAVE image and decodes its data chunk. On failure returns false
// and puts a one-line reason in `error`; never reads outside `bytes`.
bool Decode(std::span<const uint8_t> bytes, WavData* out, std::string* error);
bool ReadFile(const std::string& path, WavData* out, std::string* error);

// 16-bit PCM with the 44-byte header; samples are clamped to -1..1.
std::vector<uint8_t> Encode16(std::span<const float> interleaved, int channels, int sampleRate);
// Written atomically (temporary file, then rename).
bool WriteFile16(const std::string& path, std::span<const float> interleaved, int channels,
                 int sampleRate, std::string* error);

// The 44-byte header for `dataBytes` of 16-bit PCM.
void WriteHeader16(uint8_t* header44, int channels, int sampleRate, uint32_t dataBytes);

// Float to 16-bit, rounded and clamped; the same scale as reading (x 32768) so a round trip does
// not shrink the signal.
inline int16_t ToPcm16(float s) {
  if (s != s) return 0;  // NaN to silence
  float v = s * 32768.0f;
  v = v >= 0 ? v + 0.5f : v - 0.5f;
  if (v >= 32767.0f) return 32767;
  if (v <= -32768.0f) return -32768;
  return static_cast<int16_t>(v);
}

}  // namespace zv::wav
