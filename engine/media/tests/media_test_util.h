#pragma once
// Shared fixtures of the media tests: temporary folders, ffprobe, frame pumping, synthetic clips.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/engine.h"
#include "engine/media/mp4_recorder.h"

namespace zv::media::testing {

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/zv_media_XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string Shell(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// ffprobe's view of a file: {"streams": [...], "format": {...}}; null when it cannot read it.
inline nlohmann::json Probe(const std::string& path) {
  std::string out = Shell("ffprobe -v error -show_streams -show_format -of json '" + path + "' 2>/dev/null");
  auto j = nlohmann::json::parse(out, nullptr, false);
  if (j.is_discarded() || !j.contains("streams")) return nullptr;
  return j;
}

inline const nlohmann::json* StreamOf(const nlohmann::json& probe, const std::string& type) {
  for (auto& s : probe["streams"])
    if (s.value("codec_type", "") == type) return &s;
  return nullptr;
}

inline double Rational(const std::string& r) {
  auto slash = r.find('/');
  if (slash == std::string::npos) return std::atof(r.c_str());
  double d = std::atof(r.c_str() + slash + 1);
  return d == 0 ? 0 : std::atof(r.substr(0, slash).c_str()) / d;
}

// Runs engine frames of `dt` until `done` holds or `wallSeconds` pass; the encoder and decoder
// threads work in real time meanwhile.
inline bool PumpUntil(Engine& e, const std::function<bool()>& done, double wallSeconds = 20, double dt = 1.0 / 30) {
#ifdef ZV_SANITIZED
  wallSeconds *= 4;  // the sanitizers slow decoding and detection several times over
#endif
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(int64_t(wallSeconds * 1000));
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    e.Frame(dt);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A frame of one grey level with a moving bar, so the encoder has something to code.
inline void FillPattern(std::vector<uint8_t>& rgba, int w, int h, int64_t n, uint8_t grey) {
  rgba.resize(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &rgba[(size_t(y) * w + x) * 4];
      bool bar = ((x + n * 4) % w) < w / 8;
      p[0] = p[1] = p[2] = bar ? uint8_t(255 - grey) : grey;
      p[3] = 255;
    }
}

struct SyntheticClip {
  std::string path;
  RecordResult result;
};

// Records `seconds` of a pattern (and a 440 Hz tone when rate > 0) through the recorder on the
// engine's clock, waiting for the encoder so no frame drops.
inline SyntheticClip RecordSynthetic(Engine& e, const std::string& folder, int w, int h, int fps, double seconds,
                                     int rate = 48000, int channels = 2) {
  RecorderOptions o;
  o.settings.width = w;
  o.settings.height = h;
  o.settings.fps = fps;
  o.settings.sampleRate = channels ? rate : 0;
  o.settings.channels = channels;
  o.settings.bitrate = 1000000;
  o.settings.keyFrameIntervalSeconds = 1;
  o.folder = folder;
  o.waitWhenBehind = true;
  auto rec = Mp4Recorder::Create(e, o);
  SyntheticClip clip;
  if (!rec) return clip;
  std::vector<uint8_t> px;
  std::vector<float> pcm;
  int64_t n = 0, sample = 0;
  double dt = 1.0 / fps;
  int64_t total = int64_t(std::llround(seconds * fps));
  for (int64_t f = 0; f < total; ++f) {
    double t = rec->clock().Seconds();
    FillPattern(px, w, h, n++, uint8_t(40 + (f * 3) % 180));
    rec->CommitFrame(px.data(), w, h, w * 4, false, t);
    if (channels) {
      int64_t want = std::llround((t + dt) * rate) - sample;
      pcm.resize(size_t(want) * channels);
      for (int64_t i = 0; i < want; ++i)
        for (int c = 0; c < channels; ++c)
          pcm[size_t(i) * channels + c] = 0.3f * float(std::sin(2 * M_PI * 440.0 * double(sample + i) / rate));
      rec->AddAudio(pcm.data(), size_t(want), channels);
      sample += want;
    }
    e.Frame(dt);
  }
  bool done = false;
  rec->Finish([&](const RecordResult& r) {
    clip.result = r;
    done = true;
  });
  PumpUntil(e, [&] { return done; });
  clip.path = clip.result.path;
  return clip;
}

}  // namespace zv::media::testing
