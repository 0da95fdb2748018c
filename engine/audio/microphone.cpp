/*
 * Produces mono samples from silence, a sine or a decoded WAV, and writes them into a recording
 * clip as time passes. MakeMicrophoneDevice turns a text description into a device, and AddDevice
 * registers it under a unique name. Start allocates the clip and calls the device's Begin, which
 * must come before its Read calls because it sets the rate and rewinds. Advance then turns elapsed
 * time into whole frames for each recording device and lets Read write straight into the clip at
 * the head. Each device holds one recording at a time, so a second Start on it replaces the first.
 */
#include "engine/audio/microphone.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>

#include "engine/core/files.h"
#include "engine/core/log.h"

namespace zv {

void SilenceMicrophone::Read(float* out, size_t frames) { std::fill(out, out + frames, 0.0f); }

ToneMicrophone::ToneMicrophone(std::string name, double frequencyHz, float amplitude)
    : name_(std::move(name)), freq_(frequencyHz), amp_(amplitude) {}

void ToneMicrophone::Begin(int rate) {
  rate_ = rate;
  n_ = 0;
}

void ToneMicrophone::Read(float* out, size_t frames) {
  // Radians per sample: 440 Hz at 48000 Hz is about 0.0576.
  const double w = 2.0 * std::numbers::pi * freq_ / rate_;
  for (size_t i = 0; i < frames; ++i) {
    // The phase comes from the sample index so it never drifts; reduced to keep precision.
    int64_t k = n_ + int64_t(i);
    // The index wraps every 1000 seconds of samples. The wrap is seamless when the frequency times
    // 1000 is whole: 440.5 Hz has then made exactly 440500 cycles.
    out[i] = amp_ * float(std::sin(w * double(k % (int64_t(rate_) * 1000))));
  }
  n_ += int64_t(frames);
}

WavFileMicrophone::WavFileMicrophone(std::string name, wav::WavData data, bool loopFile)
    : name_(std::move(name)), fileRate_(data.sampleRate), loopFile_(loopFile) {
  size_t frames = data.frames();
  int ch = data.channels;
  mono_.resize(frames);
  for (size_t f = 0; f < frames; ++f) {
    float s = 0;
    for (int c = 0; c < ch; ++c) s += data.samples[f * size_t(ch) + size_t(c)];
    // Averaging rather than summing keeps the mix within the range of the inputs: 0.5 and 0.1 give
    // 0.3.
    mono_[f] = ch > 0 ? s / float(ch) : 0.0f;
  }
}

std::unique_ptr<WavFileMicrophone> WavFileMicrophone::Open(std::string name, const std::string& path,
                                                           bool loopFile, std::string* error) {
  wav::WavData data;
  if (!wav::ReadFile(path, &data, error)) return nullptr;
  return std::make_unique<WavFileMicrophone>(std::move(name), std::move(data), loopFile);
}

void WavFileMicrophone::Begin(int rate) {
  // File frames to move per output frame: a 44100 Hz file recorded at 48000 Hz steps by 0.91875.
  step_ = double(fileRate_) / rate;
  n_ = 0;
  base_ = 0;
}

void WavFileMicrophone::Read(float* out, size_t frames) {
  const int64_t len = int64_t(mono_.size());
  for (size_t i = 0; i < frames; ++i) {
    double p = base_ + double(n_) * step_;
    // At the loop point the overshoot becomes the new base and the count restarts, so the seam
    // loses no time: with 100 frames, position 100.4 continues at 0.4. The fmod also covers a step
    // longer than the whole file.
    if (len > 0 && loopFile_ && p >= double(len)) {
      base_ = std::fmod(p, double(len));
      n_ = 0;
      p = base_;
    }
    int64_t idx = int64_t(p);
    if (len == 0 || idx >= len) {
      out[i] = 0;
    } else {
      float fr = float(p - double(idx));
      // The last frame blends towards frame 0 when looping. Otherwise it blends with itself, which
      // holds its value and avoids reading past the end.
      int64_t nx = idx + 1 < len ? idx + 1 : (loopFile_ ? 0 : idx);
      out[i] = mono_[size_t(idx)] + (mono_[size_t(nx)] - mono_[size_t(idx)]) * fr;
    }
    ++n_;
  }
}

std::unique_ptr<MicrophoneDevice> MakeMicrophoneDevice(std::string_view desc, std::string* error,
                                                       std::string name) {
  auto fail = [&](std::string t) -> std::unique_ptr<MicrophoneDevice> {
    if (error) *error = "microphone '" + std::string(desc) + "': " + t;
    return nullptr;
  };
  // The whole text must be a finite number, so "440x" and an empty string are both refused.
  auto num = [](std::string_view s, double* v) {
    auto r = std::from_chars(s.data(), s.data() + s.size(), *v);
    return r.ec == std::errc() && r.ptr == s.data() + s.size() && std::isfinite(*v);
  };
  // Only the first colon separates kind from arguments, so a path that contains colons itself
  // stays whole.
  std::string_view kind = desc.substr(0, desc.find(':'));
  std::string_view rest = kind.size() < desc.size() ? desc.substr(kind.size() + 1) : std::string_view();
  if (kind == "silence") {
    if (!rest.empty()) return fail("silence takes no arguments");
    return std::make_unique<SilenceMicrophone>(name.empty() ? "Silence" : name);
  }
  if (kind == "tone") {
    double hz = 440, amp = 0.5;
    if (!rest.empty()) {
      std::string_view a = rest.substr(0, rest.find(':'));
      if (!num(a, &hz) || hz <= 0 || hz > 20000) return fail("tone frequency must be 0 .. 20000 Hz");
      // A second colon makes the amplitude mandatory: "tone:440:" fails on the empty number, while
      // "tone:440" keeps 0.5.
      if (a.size() < rest.size() && (!num(rest.substr(a.size() + 1), &amp) || amp < 0 || amp > 1))
        return fail("tone amplitude must be 0 .. 1");
    }
    // The name carries the rounded frequency, so 440 and 440.2 Hz get the same default name and
    // AddDevice would ignore the second. Pass an explicit name to keep both.
    if (name.empty()) name = "Tone " + std::to_string(int(std::lround(hz))) + " Hz";
    return std::make_unique<ToneMicrophone>(name, hz, float(amp));
  }
  if (kind == "wav" || kind == "wav-loop") {
    if (rest.empty()) return fail("no file");
    std::string path(rest);
    if (name.empty()) name = "File " + files::FileName(path);
    std::string err;
    auto d = WavFileMicrophone::Open(name, path, kind == "wav-loop", &err);
    if (!d) return fail(err);
    return d;
  }
  return fail("unknown kind (silence, tone, wav, wav-loop)");
}

// --- Microphone

struct Microphone::Device {
  std::unique_ptr<MicrophoneDevice> dev;
  ClipPtr clip;
  bool recording = false;
  bool loop = false;
  int64_t head = 0;  // next frame to write in the ring
  FrameClock clock;
};

Microphone::Microphone() = default;
Microphone::~Microphone() = default;

void Microphone::AddDevice(std::unique_ptr<MicrophoneDevice> d) {
  if (!d) return;
  if (Find(d->name())) {
    Log::Warning("microphone: a device named '" + d->name() + "' exists already; ignored");
    return;
  }
  auto e = std::make_unique<Device>();
  e->dev = std::move(d);
  devices_.push_back(std::move(e));
}

void Microphone::ClearDevices() { devices_.clear(); }

std::vector<std::string> Microphone::devices() const {
  std::vector<std::string> out;
  for (auto& d : devices_) out.push_back(d->dev->name());
  return out;
}

bool Microphone::permissionGranted() const { return !gate_ || gate_->IsGranted(kRecordAudioPermission); }

Microphone::Device* Microphone::Find(std::string_view name) {
  if (name.empty()) return devices_.empty() ? nullptr : devices_.front().get();
  for (auto& d : devices_)
    if (d->dev->name() == name) return d.get();
  return nullptr;
}

const Microphone::Device* Microphone::Find(std::string_view name) const {
  // The lookup changes nothing, so the cast only lets both overloads share one search.
  return const_cast<Microphone*>(this)->Find(name);
}

// Every check, and the clip's creation, comes before the device entry is touched, so a refused
// call leaves a recording already running on that device as it was.
ClipPtr Microphone::Start(std::string_view device, bool loop, int lengthSec, int rate) {
  if (!permissionGranted()) {
    Log::Warning(std::string("microphone: ") + kRecordAudioPermission + " is not granted");
    return nullptr;
  }
  Device* d = Find(device);
  if (!d) {
    Log::Error("microphone: no device '" + std::string(device) + "'");
    return nullptr;
  }
  if (lengthSec < 1 || lengthSec > kMaxSeconds || rate < kMinAudioRate || rate > kMaxAudioRate) {
    Log::Error("microphone: cannot record " + std::to_string(lengthSec) + " s at " +
               std::to_string(rate) + " Hz");
    return nullptr;
  }
  auto clip = AudioClip::Create("Microphone", size_t(lengthSec) * size_t(rate), 1, rate);
  if (!clip) return nullptr;
  d->clip = clip;
  d->recording = true;
  d->loop = loop;
  d->head = 0;
  // SetRate also drops the fraction of a frame carried over from the previous recording.
  d->clock.SetRate(rate);
  d->dev->Begin(rate);
  return clip;
}

void Microphone::End(std::string_view device) {
  if (Device* d = Find(device)) {
    d->recording = false;
    d->clip.reset();
    d->head = 0;
  }
}

bool Microphone::IsRecording(std::string_view device) const {
  const Device* d = Find(device);
  return d && d->recording;
}

int64_t Microphone::GetPosition(std::string_view device) const {
  const Device* d = Find(device);
  return d && d->recording ? d->head : 0;
}

void Microphone::GetDeviceCaps(std::string_view device, int* minFreq, int* maxFreq) const {
  // Desktop devices resample to any rate; 0 and 0 mean "any rate".
  (void)device;
  if (minFreq) *minFreq = 0;
  if (maxFreq) *maxFreq = 0;
}

void Microphone::Advance(double dt) {
  for (auto& d : devices_) {
    if (!d->recording) continue;
    // The empty-clip test also protects the loop below: with no room, each pass would read zero
    // frames and a looping recording would never use up its request.
    if (!d->clip || d->clip->destroyed() || d->clip->samples() == 0) {
      d->recording = false;  // the ring went away under us
      d->clip.reset();
      continue;
    }
    int64_t want = d->clock.Advance(dt);
    const int64_t len = int64_t(d->clip->samples());
    // Each pass stops at the end of the ring. With 48000 frames, the head at 47800 and 800 wanted,
    // it reads 200 frames, wraps, then reads 600 from the start.
    while (want > 0 && d->recording) {
      int64_t room = len - d->head;
      int64_t n = std::min(want, room);
      float* ring = d->clip->mutableData();
      d->dev->Read(ring + d->head, size_t(n));
      d->head += n;
      want -= n;
      if (d->head == len) {
        if (d->loop) {
          d->head = 0;
        } else {
          // The clip pointer is kept here, unlike in End, but GetPosition reports 0 from now on
          // because it looks at this flag first.
          d->recording = false;
        }
      }
    }
  }
}

}  // namespace zv
