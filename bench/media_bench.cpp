// Media benchmarks: recording cost per second of video (against the ffmpeg command line on the
// same raw frames and settings), decoding a 720p clip to textures, and audio/video sync over a
// long recording.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/engine.h"
#include "engine/core/files.h"
#include "engine/media/mp4_recorder.h"
#include "engine/media/video_decoder.h"
#include "engine/render/texture.h"

using namespace zv;
using namespace zv::media;

namespace {

// User plus system time. RUSAGE_SELF covers all threads of this process, while RUSAGE_CHILDREN
// covers only children that have ended and been waited for. Callers take the difference of two
// readings.
double CpuSeconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

std::string BenchDir() {
  static std::string dir = [] {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/zv_media_bench_XXXXXX";
    return std::string(mkdtemp(tmpl));
  }();
  return dir;
}

// A moving scene: a gradient, bright discs sliding across it and a busy patch like text, so the
// encoder has the kind of work a recorded activity gives it.
std::vector<std::vector<uint8_t>> SceneFrames(int w, int h, int count) {
  // All frames are held in memory as four bytes per pixel: 30 frames at 1080x1920 take about 249
  // MB.
  std::vector<std::vector<uint8_t>> frames(size_t(count), std::vector<uint8_t>(size_t(w) * h * 4));
  for (int n = 0; n < count; ++n) {
    auto& f = frames[size_t(n)];
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint8_t* p = &f[(size_t(y) * w + x) * 4];
        p[0] = uint8_t(40 + 120 * y / h);
        p[1] = uint8_t(80 + 100 * x / w);
        p[2] = uint8_t(160 - 60 * y / h);
        p[3] = 255;
        for (int d = 0; d < 4; ++d) {
          // Disc d starts at 0.2 + 0.2 * d of the width and moves right by (3 + d) / 300 of it per
          // frame. At width 540, disc 0 starts at 108 and moves 5.4 pixels a frame.
          float cx = float(w) * (0.2f + 0.2f * d) + float(n * (3 + d)) * w / 300.0f;
          float cy = float(h) * (0.3f + 0.12f * d) + 40 * std::sin(float(n + d * 7) * 0.2f) * h / 960.0f;
          float r = float(w) * 0.08f;
          if ((x - cx) * (x - cx) + (y - cy) * (y - cy) < r * r) {
            p[0] = uint8_t(200 + 50 * (d & 1));
            p[1] = uint8_t(60 + 60 * d);
            p[2] = uint8_t(220 - 50 * d);
          }
        }
        // Darkens about one pixel in five within a band below three quarters of the height. The
        // term with n changes the pattern between frames: at 540x960, pixel (60, 723) sums to 3273
        // in frame 0 and stays as it was, but to 3285 in frame 4 and turns dark.
        if (y > h * 3 / 4 && y < h * 3 / 4 + h / 10 && x > w / 10 && x < w * 9 / 10 &&
            (((x / 3) * 7 + (y / 3) * 13 + (x / 17) * n) % 5) == 0)
          p[0] = p[1] = p[2] = 20;
      }
  }
  return frames;
}

std::vector<float> Tone(int rate, int channels, double seconds) {
  // Samples are interleaved, so 11 s of 48 kHz stereo is 1,056,000 floats; the second channel is
  // 110 Hz higher.
  std::vector<float> pcm(size_t(seconds * rate) * size_t(channels));
  for (size_t i = 0; i < pcm.size() / size_t(channels); ++i)
    for (int c = 0; c < channels; ++c)
      pcm[i * size_t(channels) + size_t(c)] = 0.3f * float(std::sin(2 * M_PI * (440 + 110 * c) * double(i) / rate));
  return pcm;
}

// Records `seconds` of the scene at 30 fps with 48 kHz stereo through the recorder; returns CPU
// seconds spent by the process (encoder threads included).
double RecordOurs(int w, int h, double seconds, const std::vector<std::vector<uint8_t>>& frames,
                  const std::vector<float>& pcm, std::string* path) {
  Engine e;
  RecorderOptions o;
  o.settings.width = w;
  o.settings.height = h;
  o.settings.sampleRate = 48000;
  o.settings.channels = 2;
  o.folder = BenchDir();
  o.waitWhenBehind = true;  // every frame is encoded, so the cost is the whole encode
  double cpu0 = CpuSeconds(RUSAGE_SELF);
  auto rec = Mp4Recorder::Create(e, o);
  int total = int(seconds * 30);
  // 48000 / 30 samples per channel, so audio and video advance by the same time in each pass.
  size_t perFrame = 1600;
  for (int i = 0; i < total; ++i) {
    rec->CommitFrame(frames[size_t(i) % frames.size()].data(), w, h, w * 4, false, rec->clock().Seconds());
    // The offset counts floats, hence the factor 2 for stereo. The caller must supply at least
    // `seconds` of audio; the benchmarks make one second more.
    rec->AddAudio(pcm.data() + size_t(i) * perFrame * 2, perFrame, 2);
    e.Frame(1.0 / 30);
  }
  bool done = false;
  RecordResult r;
  rec->Finish([&](const RecordResult& res) {
    r = res;
    done = true;
  });
  // Finish reports through a callback that writes to locals by reference, so the function must not
  // return before it has run. Engine frames go on meanwhile, with a short sleep to leave the
  // encoder time.
  while (!done) {
    e.Frame(1.0 / 30);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  double cpu = CpuSeconds(RUSAGE_SELF) - cpu0;
  // Set even when recording failed; only the return value of -1 tells the caller so.
  if (path) *path = r.path;
  return r.ok() ? cpu : -1;
}

// The same frames and settings through the ffmpeg command line (as many threads as the recorder
// uses); CPU of the child process.
double RecordFfmpeg(int w, int h, double seconds, const std::vector<std::vector<uint8_t>>& frames,
                    const std::vector<float>& pcm) {
  std::string audio = BenchDir() + "/tone.f32";
  // The tone file is written once and reused by name, so every call in one run must pass the same
  // samples.
  if (!files::Exists(audio))
    files::WriteAtomic(audio, std::string_view(reinterpret_cast<const char*>(pcm.data()), pcm.size() * sizeof(float)));
  char cmd[1024];
  // Video arrives on standard input and audio from the file. The -t option ends the output at
  // `seconds`, since the tone is longer than the video.
  std::snprintf(cmd, sizeof cmd,
                "ffmpeg -y -v error -f rawvideo -pix_fmt rgba -s %dx%d -r 30 -i - -f f32le -ar 48000 -ac 2 -i '%s' "
                "-sws_flags bilinear -c:v libx264 -preset %s -profile:v high -pix_fmt yuv420p -b:v 5909760 "
                "-g 90 -keyint_min 90 -bf 0 -x264-params scenecut=0 -threads %d -c:a aac -b:a 128k -t %g "
                "-movflags +faststart '%s/ffmpeg.mp4'",
                w, h, audio.c_str(), Mp4Settings{}.preset.c_str(), DefaultEncoderThreads(w, h), seconds,
                BenchDir().c_str());
  double cpu0 = CpuSeconds(RUSAGE_CHILDREN);
  FILE* p = popen(cmd, "w");
  if (!p) return -1;
  int total = int(seconds * 30);
  for (int i = 0; i < total; ++i) fwrite(frames[size_t(i) % frames.size()].data(), 1, frames[0].size(), p);
  // Waits for the child to end. This has to come before the second CPU reading, which would
  // otherwise leave out the child's time.
  int rc = pclose(p);
  return rc == 0 ? CpuSeconds(RUSAGE_CHILDREN) - cpu0 : -1;
}

void RecordBench(benchmark::State& state, int w, int h) {
  const double seconds = 10;
  auto frames = SceneFrames(w, h, 30);
  auto pcm = Tone(48000, 2, seconds + 1);
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    ours = RecordOurs(w, h, seconds, frames, pcm, nullptr);
    theirs = RecordFfmpeg(w, h, seconds, frames, pcm);
  }
  // Each pass overwrites both results, so the counters describe the last one. For example, 15 CPU
  // seconds for the 10 s video gives 1.5.
  state.counters["cpu_s_per_video_s"] = ours / seconds;
  state.counters["ffmpeg_cpu_s_per_video_s"] = theirs / seconds;
  state.counters["ratio_to_ffmpeg"] = theirs > 0 ? ours / theirs : 0;
  if (ours < 0 || theirs < 0) state.SkipWithError("recording failed");
}

void BM_Record540x960(benchmark::State& state) { RecordBench(state, 540, 960); }
void BM_Record1080x1920(benchmark::State& state) { RecordBench(state, 1080, 1920); }
// The reported time spans both encoders together; the comparison between them is in the counters.
BENCHMARK(BM_Record540x960)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Record1080x1920)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Decoding a 720p H.264 clip into a texture frame by frame, one decoding thread.
void BM_Decode720pToTexture(benchmark::State& state) {
  // Static, so the clip is recorded once even if the library calls this function several times.
  static std::string clip;
  const double seconds = 10;
  if (clip.empty()) {
    auto frames = SceneFrames(1280, 720, 30);
    auto pcm = Tone(48000, 2, seconds + 1);
    RecordOurs(1280, 720, seconds, frames, pcm, &clip);
  }
  auto tex = Texture::Create(1280, 720);
  double cpu = 0;
  int64_t decoded = 0;
  for (auto _ : state) {
    DecoderOptions d;
    d.threads = 1;
    double cpu0 = CpuSeconds(RUSAGE_SELF);
    auto dec = VideoDecoder::Open(clip, d);
    if (!dec) {
      state.SkipWithError("cannot open the clip");
      return;
    }
    for (auto r = dec->Next(); r != VideoDecoder::Result::End && r != VideoDecoder::Result::Error; r = dec->Next()) {
      // Audio results are passed over; only video frames reach the texture and the count.
      if (r != VideoDecoder::Result::Video) continue;
      std::memcpy(tex->data(), dec->frame().data(), dec->frame().size());
      tex->Apply(false);
      ++decoded;
    }
    cpu += CpuSeconds(RUSAGE_SELF) - cpu0;
  }
  // CPU time is summed over all iterations, so the video length is too: three passes over 10 s
  // make 30 s, and 0.6 CPU seconds would give 50 times real time.
  double video = seconds * double(state.iterations());
  state.counters["times_real_time"] = cpu > 0 ? video / cpu : 0;
  state.counters["frames"] = double(decoded) / double(state.iterations());
}
BENCHMARK(BM_Decode720pToTexture)->Iterations(3)->Unit(benchmark::kMillisecond);

// Ten minutes of a clapper (a white frame and a click together every 2 s) with uneven engine
// frames; the largest offset between a click and its white frame in the decoded file.
void BM_ClapperTenMinutes(benchmark::State& state) {
  const int rate = 48000, w = 32, h = 32;
  const double minutes = 10;
  double worst = 0;
  int pairs = 0;
  for (auto _ : state) {
    Engine e;
    RecorderOptions o;
    o.settings.width = w;
    o.settings.height = h;
    o.settings.sampleRate = rate;
    o.settings.channels = 1;
    o.settings.bitrate = 200000;
    o.folder = BenchDir();
    o.waitWhenBehind = true;
    auto rec = Mp4Recorder::Create(e, o);
    std::vector<uint8_t> white(w * h * 4, 255), black(w * h * 4, 0);
    for (size_t i = 3; i < black.size(); i += 4) black[i] = 255;
    std::vector<float> pcm;
    // Both are absolute sample positions from the start of the recording: `produced` is how many
    // samples were handed over, `clickAt` where the latest click begins, or -1 before the first.
    int64_t produced = 0, clickAt = -1;
    int claps = 0;
    double lastClap = -1;
    uint32_t seed = 1;
    while (rec->clock().Seconds() < minutes * 60) {
      double t = rec->clock().Seconds();
      // Claps fall on the first engine frame at or after 0 s, 2 s, 4 s and so on. The click starts
      // at the next sample to be produced, which matches the clock at t to within one sample.
      if (t >= claps * 2.0) {
        ++claps;
        lastClap = t;
        clickAt = produced;
      }
      // White lasts just under one video frame, 1/30 s, because the recorder may not want a frame
      // at the very moment of the clap.
      bool isWhite = lastClap >= 0 && t - lastClap < 1.0 / 30 - 1e-9;
      if (rec->WantsFrame(t)) rec->CommitFrame((isWhite ? white : black).data(), w, h, w * 4, true, t);
      // A fixed seed with wrapping 32-bit arithmetic repeats the same frame times in every run.
      // The top 24 bits scale to a fraction below 1, giving steps from 8 ms to just under 30 ms.
      seed = seed * 1664525u + 1013904223u;
      e.Frame(0.008 + 0.022 * double(seed >> 8) / double(1 << 24));
      // Taken from the absolute clock rather than by adding up rounded steps, so rounding errors
      // don't build up over ten minutes.
      int64_t upto = int64_t(std::floor(rec->clock().Seconds() * rate));
      pcm.assign(size_t(upto - produced), 0.0f);
      for (size_t i = 0; i < pcm.size(); ++i) {
        int64_t s = produced + int64_t(i);
        // A click is 480 samples, or 10 ms, and flips sign every 24 samples, which makes a 1 kHz
        // square wave. A step may be only 8 ms, or 384 samples, so a click can run on into the
        // next pass; absolute positions keep it whole.
        if (clickAt >= 0 && s >= clickAt && s < clickAt + rate / 100) pcm[i] = ((s - clickAt) / 24) % 2 ? 0.8f : -0.8f;
      }
      rec->AddAudio(pcm.data(), pcm.size(), 1);
      produced = upto;
    }
    bool done = false;
    RecordResult r;
    rec->Finish([&](const RecordResult& res) {
      r = res;
      done = true;
    });
    while (!done) {
      e.Frame(0.01);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    DecoderOptions d;
    d.audioRate = rate;
    d.audioChannels = 1;
    auto dec = VideoDecoder::Open(r.path, d);
    if (!dec) {
      state.SkipWithError("cannot decode the recording");
      return;
    }
    std::vector<double> whites, clicks;
    bool was = false;
    double lastLoud = -1;
    for (auto res = dec->Next(); res == VideoDecoder::Result::Video || res == VideoDecoder::Result::Audio;
         res = dec->Next()) {
      if (res == VideoDecoder::Result::Video) {
        const auto& f = dec->frame();
        double sum = 0;
        for (size_t i = 0; i < f.size(); i += 4) sum += f[i];
        // Averages the first byte of each pixel, which is near 255 for white and near 0 for black,
        // so 200 leaves room for coding loss.
        bool wh = sum / double(f.size() / 4) > 200;
        // Only the change from dark to white counts, so a clap that covers several video frames
        // gives one time.
        if (wh && !was) whites.push_back(dec->frameTime());
        was = wh;
      } else {
        const auto& a = dec->audio();
        for (size_t i = 0; i < a.size(); ++i) {
          double ts = dec->audioTime() + double(i) / rate;
          if (std::abs(a[i]) > 0.2) {
            // A loud sample begins a new click only after more than 0.5 s of quiet. That is far
            // longer than the gaps within a 10 ms click and shorter than the 2 s between claps.
            if (lastLoud < 0 || ts - lastLoud > 0.5) clicks.push_back(ts);
            lastLoud = ts;
          }
        }
      }
    }
    pairs = int(std::min(whites.size(), clicks.size()));
    // Claps and clicks are paired by position, so one missing entry would shift all later pairs;
    // unequal counts are reported as an error.
    if (whites.size() != clicks.size()) state.SkipWithError("claps and clicks differ in number");
    for (int i = 0; i < pairs; ++i) worst = std::max(worst, std::abs(clicks[size_t(i)] - whites[size_t(i)]));
  }
  state.counters["claps"] = pairs;
  state.counters["max_offset_ms"] = worst * 1000;
}
BENCHMARK(BM_ClapperTenMinutes)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  // The folder must go only after the benchmarks have run, hence a main of its own. If none of
  // them used it, BenchDir creates it here and it is removed at once. The error code overload
  // keeps a failed removal from throwing.
  std::filesystem::remove_all(BenchDir(), ec);
  return 0;
}
