/*
 * Converts between WAV images and interleaved float samples. Reading walks the RIFF chunks,
 * remembers where the format and data chunks lie, validates the format and only then converts the
 * samples. Writing checks the limits, builds a fixed 44-byte header and appends 16-bit samples.
 * Multi-byte fields pass through small little-endian helpers, and refusals put a prefixed reason
 * in an optional error string.
 */
#include "engine/audio/wav.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/audio/audio_clip.h"
#include "engine/core/files.h"

namespace zv::wav {
namespace {

// Builds the value byte by byte, so neither alignment nor the host's byte order matters. The
// caller must have checked that the bytes exist.
uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
// Each byte is widened before shifting; as a plain int, a top byte of 0x80 or more would shift
// into the sign bit.
uint32_t U32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
void Put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Unprintable bytes become '?' so that an id can go into a message. Neither id that Decode looks
// for contains '?', so the replacement cannot create a match.
std::string FourCC(const uint8_t* p) {
  std::string s;
  for (int i = 0; i < 4; ++i) {
    char c = char(p[i]);
    s += (c >= 32 && c < 127) ? c : '?';
  }
  return s;
}

// Returns false so that callers can report and leave in one statement. A null error drops the
// text.
bool Fail(std::string* error, std::string text) {
  if (error) *error = "WAV: " + std::move(text);
  return false;
}

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
constexpr uint16_t kFormatExtensible = 0xFFFE;
// Tail shared by the KSDATAFORMAT_SUBTYPE GUIDs; the first two bytes carry the format tag.
constexpr uint8_t kSubtypeTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                      0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

}  // namespace

// Assigns *out only at the very end, so a refused file leaves the caller's data as it was.
bool Decode(std::span<const uint8_t> bytes, WavData* out, std::string* error) {
  const uint8_t* b = bytes.data();
  const size_t size = bytes.size();
  if (size < 12) return Fail(error, "short header (" + std::to_string(size) + " bytes)");
  if (std::memcmp(b, "RIFF", 4) != 0 || std::memcmp(b + 8, "WAVE", 4) != 0)
    return Fail(error, "not a RIFF/WAVE file");
  // The RIFF size is often wrong in streamed recordings: chunks are bounded by the file, and the
  // declared end only stops the walk before trailing junk.
  const size_t end = size;
  // The stored size leaves out the 8 bytes of the id and the size field. The sum is 64-bit because
  // a size near 0xFFFFFFFF would wrap in 32 bits.
  uint64_t riffEnd = uint64_t(U32(b + 4)) + 8;
  // A declared end at or before byte 12 is ignored: a size of 0 gives 8, and the whole file is
  // walked.
  const size_t stopAt = riffEnd > 12 && riffEnd < end ? size_t(riffEnd) : end;

  const uint8_t* fmt = nullptr;
  size_t fmtSize = 0;
  const uint8_t* data = nullptr;
  size_t dataSize = 0;
  size_t pos = 12;
  while (pos < stopAt) {
    // pos is below stopAt, which is at most end, so the subtraction cannot wrap.
    if (end - pos < 8)
      return Fail(error, "truncated chunk header at offset " + std::to_string(pos));
    std::string id = FourCC(b + pos);
    size_t csize = U32(b + pos + 4);
    size_t body = pos + 8;
    // Compares with the bytes left instead of adding csize to body, so a huge size cannot overflow
    // the check.
    if (csize > end - body)
      return Fail(error, "chunk '" + id + "' at offset " + std::to_string(pos) + " runs past the end (" +
                             std::to_string(csize) + " bytes, " + std::to_string(end - body) +
                             " left)");
    if (id == "fmt ") {
      if (fmt) return Fail(error, "two fmt chunks");
      fmt = b + body;
      fmtSize = csize;
    } else if (id == "data") {
      if (data) return Fail(error, "two data chunks");
      data = b + body;
      dataSize = csize;
    }
    // An odd last chunk without its pad byte puts pos one past the end, which simply ends the
    // loop. Even an empty chunk advances pos by 8, so the walk terminates.
    pos = body + csize + (csize & 1);  // chunks are padded to even sizes
  }
  // Checked after the walk because the data chunk may come before fmt.
  if (!fmt) return Fail(error, "no fmt chunk");
  if (fmtSize < 16) return Fail(error, "fmt chunk too short (" + std::to_string(fmtSize) + " bytes)");
  if (!data) return Fail(error, "no data chunk");

  uint16_t tag = U16(fmt);
  int channels = U16(fmt + 2);
  // Stays unsigned until the range check below, so a huge rate cannot turn negative and slip under
  // the upper limit.
  uint32_t rate = U32(fmt + 4);
  int blockAlign = U16(fmt + 12);
  int bits = U16(fmt + 14);
  int validBits = bits;
  if (tag == kFormatExtensible) {
    // 16 basic bytes, a 2-byte extension length and a 22-byte extension make 40.
    if (fmtSize < 40) return Fail(error, "extensible fmt chunk too short (" + std::to_string(fmtSize) + " bytes)");
    uint16_t cb = U16(fmt + 16);
    if (cb < 22) return Fail(error, "extensible fmt extension too short");
    validBits = U16(fmt + 18);
    const uint8_t* guid = fmt + 24;
    if (std::memcmp(guid + 2, kSubtypeTail, sizeof kSubtypeTail) != 0)
      return Fail(error, "unsupported extensible sub-format");
    // The sub-format replaces the tag, so the checks below treat extensible and plain files alike.
    tag = U16(guid);
    if (validBits == 0 || validBits > bits) validBits = bits;
  }
  if (tag != kFormatPcm && tag != kFormatFloat) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%04X", unsigned(tag));
    return Fail(error, std::string("unsupported format ") + hex + " (only PCM and IEEE float)");
  }
  if (channels == 0) return Fail(error, "zero channels");
  if (channels > kMaxAudioChannels)
    return Fail(error, std::to_string(channels) + " channels (at most " + std::to_string(kMaxAudioChannels) + ")");
  if (rate < uint32_t(kMinAudioRate) || rate > uint32_t(kMaxAudioRate))
    return Fail(error, "sample rate " + std::to_string(rate) + " out of range");
  bool isFloat = tag == kFormatFloat;
  bool bitsOk = isFloat ? (bits == 32 || bits == 64) : (bits == 8 || bits == 16 || bits == 24 || bits == 32);
  if (!bitsOk)
    return Fail(error, std::to_string(bits) + "-bit " + (isFloat ? "float" : "PCM") + " samples are not supported");
  const int bytesPer = bits / 8;
  // Also guarantees a non-zero divisor below, since channels and bytesPer are both at least 1 by
  // now.
  if (blockAlign != channels * bytesPer)
    return Fail(error, "block align " + std::to_string(blockAlign) + " does not match " +
                           std::to_string(channels) + " channels of " + std::to_string(bits) + " bits");
  size_t frames = dataSize / size_t(blockAlign);  // a trailing partial frame is dropped
  // Checked before the allocation. The product cannot overflow: each sample takes at least one
  // byte, so it never exceeds dataSize.
  if (frames * size_t(channels) > kMaxAudioSamples)
    return Fail(error, "data chunk too large (" + std::to_string(frames) + " frames)");

  WavData w;
  w.channels = channels;
  w.sampleRate = int(rate);
  w.bitsPerSample = bits;
  w.isFloat = isFloat;
  const size_t n = frames * size_t(channels);
  w.samples.resize(n);
  float* o = w.samples.data();
  const uint8_t* p = data;
  // Float widths are negated to keep 32-bit float apart from 32-bit integer.
  switch (isFloat ? -bits : bits) {
    case 8:
      // 8-bit samples are unsigned around 128: 0 becomes -1 and 192 becomes 0.5.
      for (size_t i = 0; i < n; ++i) o[i] = (float(p[i]) - 128.0f) / 128.0f;
      break;
    case 16:
      for (size_t i = 0; i < n; ++i) o[i] = float(int16_t(U16(p + 2 * i))) / 32768.0f;
      break;
    case 24:
      for (size_t i = 0; i < n; ++i) {
        const uint8_t* q = p + 3 * i;
        // Loads the three bytes into the top of the word and shifts back down, which extends the
        // sign: 00 00 80 becomes 0x80000000, then -8388608, and finally -1.
        int32_t v = int32_t((uint32_t(q[0]) << 8) | (uint32_t(q[1]) << 16) | (uint32_t(q[2]) << 24)) >> 8;
        o[i] = float(v) / 8388608.0f;
      }
      break;
    case 32:
      // A double holds every 32-bit integer exactly, so rounding happens once, in the final
      // conversion to float.
      for (size_t i = 0; i < n; ++i) o[i] = float(double(int32_t(U32(p + 4 * i))) / 2147483648.0);
      break;
    case -32:
      for (size_t i = 0; i < n; ++i) {
        uint32_t u = U32(p + 4 * i);
        float f;
        std::memcpy(&f, &u, 4);
        // NaN and infinities become silence so they cannot spread through later mixing. Finite
        // values beyond -1..1 are kept.
        o[i] = std::isfinite(f) ? f : 0.0f;
      }
      break;
    case -64:
      for (size_t i = 0; i < n; ++i) {
        uint64_t u = uint64_t(U32(p + 8 * i)) | (uint64_t(U32(p + 8 * i + 4)) << 32);
        double d;
        std::memcpy(&d, &u, 8);
        o[i] = std::isfinite(d) ? float(d) : 0.0f;
      }
      break;
  }
  *out = std::move(w);
  return true;
}

bool ReadFile(const std::string& path, WavData* out, std::string* error) {
  auto bytes = files::ReadBytes(path);
  if (!bytes) {
    if (error) *error = "WAV: cannot read " + path;
    return false;
  }
  if (!Decode(*bytes, out, error)) {
    // Decode has already set the reason here, so the path is appended to it.
    if (error) *error += " (" + path + ")";
    return false;
  }
  return true;
}

// h must have room for 44 bytes. For 500 mono samples at 22050 Hz, dataBytes is 1000, the RIFF
// size 1036, the byte rate 44100 and the block align 2.
void WriteHeader16(uint8_t* h, int channels, int sampleRate, uint32_t dataBytes) {
  std::memcpy(h, "RIFF", 4);
  Put32(h + 4, 36 + dataBytes);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  Put32(h + 16, 16);
  Put16(h + 20, kFormatPcm);
  Put16(h + 22, uint16_t(channels));
  Put32(h + 24, uint32_t(sampleRate));
  Put32(h + 28, uint32_t(sampleRate) * uint32_t(channels) * 2);
  Put16(h + 32, uint16_t(channels * 2));
  Put16(h + 34, 16);
  std::memcpy(h + 36, "data", 4);
  Put32(h + 40, dataBytes);
}

std::vector<uint8_t> Encode16(std::span<const float> in, int channels, int sampleRate) {
  // Drops a trailing partial frame: 5 stereo samples become 4. The test on channels avoids a
  // remainder by zero.
  size_t n = in.size() - (channels > 0 ? in.size() % size_t(channels) : 0);
  std::vector<uint8_t> out(44 + 2 * n);
  // The header's size field is 32-bit, so 2 * n must fit it; WriteFile16 checks this before
  // calling.
  WriteHeader16(out.data(), channels, sampleRate, uint32_t(2 * n));
  uint8_t* p = out.data() + 44;
  for (size_t i = 0; i < n; ++i) Put16(p + 2 * i, uint16_t(ToPcm16(in[i])));
  return out;
}

bool WriteFile16(const std::string& path, std::span<const float> in, int channels, int sampleRate,
                 std::string* error) {
  // The same channel and rate limits that Decode applies.
  if (channels < 1 || channels > kMaxAudioChannels || sampleRate < kMinAudioRate ||
      sampleRate > kMaxAudioRate)
    return Fail(error, "cannot write " + std::to_string(channels) + " channels at " +
                           std::to_string(sampleRate) + " Hz");
  // The 36 is the part of the header that the RIFF size counts along with the data.
  if (in.size() * 2 > 0xFFFFFFFFull - 36) return Fail(error, "too long for a WAV file");
  if (!files::WriteAtomic(path, Encode16(in, channels, sampleRate)))
    return Fail(error, "cannot write " + path);
  return true;
}

}  // namespace zv::wav
