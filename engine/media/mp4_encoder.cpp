/*
 * Encodes pictures and sound as they come and writes them interleaved into one MP4. Open sets up
 * codecs, frames and file, then pictures and samples may be added in any mix, and Finish pads,
 * flushes and closes. A picture is converted to YUV and sent straight to its encoder; samples pass
 * through a fifo that cuts them into codec-sized frames, and both paths end in Send and Drain.
 * Positions are counted in frame slots and samples, not wall time. The first encoding or writing
 * failure is kept and returned by later calls.
 */
#include "engine/media/mp4_encoder.h"

#include "engine/media/ffmpeg_log.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/opt.h>
}

namespace zv::media {

const char* RecordErrorName(RecordError e) {
  switch (e) {
    case RecordError::None: return "none";
    case RecordError::InvalidSettings: return "invalid settings";
    case RecordError::NoSpace: return "no space";
    case RecordError::WriteError: return "write error";
    case RecordError::EncoderFailure: return "encoder failure";
    case RecordError::NoFrames: return "no frames";
    case RecordError::Cancelled: return "cancelled";
  }
  return "?";
}

int DefaultEncoderThreads(int width, int height) {
  // The product is taken in 64 bits against overflow. 720x1280 is 921600 pixels and asks for 2
  // threads, 1080x1920 is 2073600 and asks for 4; the core count caps that, and an unknown count
  // of 0 becomes 1.
  int want = int64_t(width) * height > 1100000 ? 4 : 2;
  return std::clamp(int(std::thread::hardware_concurrency()), 1, want);
}

std::string ValidateSettings(const Mp4Settings& s) {
  if (s.width < 2 || s.height < 2 || s.width > 4096 || s.height > 4096)
    return "size must be 2..4096 on each side";
  // 4:2:0 chroma has one sample per 2x2 pixels, so an odd side would leave a row or column without
  // a partner.
  if ((s.width & 1) || (s.height & 1)) return "width and height must be even";
  if (s.fps < 1 || s.fps > 120) return "fps must be 1..120";
  if (s.bitrate < 10000 || s.bitrate > 200000000) return "bitrate out of range";
  if (s.keyFrameIntervalSeconds < 1 || s.keyFrameIntervalSeconds > 60) return "key-frame interval must be 1..60 s";
  // Either value being set asks for an audio track, so a sample rate with 0 channels is refused
  // rather than taken as silent video.
  bool audio = s.sampleRate != 0 || s.channels != 0;
  if (audio) {
    if (s.sampleRate < 8000 || s.sampleRate > 96000) return "sample rate must be 8000..96000";
    if (s.channels < 1 || s.channels > 2) return "channels must be 1 or 2";
  }
  return {};
}

namespace {

std::string AvText(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, buf, sizeof buf);
  return buf;
}

// I/O failures are told apart by errno so the caller can say "free up storage".
RecordStatus IoFailure(int err, const std::string& what) {
  if (err == AVERROR(ENOSPC) || err == AVERROR(EDQUOT))
    return RecordStatus::Fail(RecordError::NoSpace, what + ": " + AvText(err));
  return RecordStatus::Fail(RecordError::WriteError, what + ": " + AvText(err));
}

// RGBA (alpha ignored: premultiplied over black) to limited-range BT.709 4:2:0, chroma from the
// 2x2 average. About four times cheaper than the general scaler for this one case, which runs
// for every recorded frame.
void RgbaToYuv420(const uint8_t* base, int stride, bool bottomUp, int w, int h, AVFrame* f) {
  auto row = [&](int y) { return base + size_t(bottomUp ? h - 1 - y : y) * size_t(stride); };
  for (int y = 0; y < h; ++y) {
    const uint8_t* s = row(y);
    uint8_t* d = f->data[0] + size_t(y) * size_t(f->linesize[0]);
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = s + size_t(x) * 4;
      // Fixed point with weights summing to 220/256: white gives (220 * 255 + 128) >> 8 = 219,
      // plus 16 is 235, and black stays at 16, the limits of the video range.
      d[x] = uint8_t(((47 * p[0] + 157 * p[1] + 16 * p[2] + 128) >> 8) + 16);
    }
  }
  for (int y = 0; y < h / 2; ++y) {
    const uint8_t* s0 = row(2 * y);
    const uint8_t* s1 = row(2 * y + 1);
    uint8_t* u = f->data[1] + size_t(y) * size_t(f->linesize[1]);
    uint8_t* v = f->data[2] + size_t(y) * size_t(f->linesize[2]);
    for (int x = 0; x < w / 2; ++x) {
      const uint8_t* a = s0 + size_t(x) * 8;
      const uint8_t* b = s1 + size_t(x) * 8;
      int r = a[0] + a[4] + b[0] + b[4];
      int g = a[1] + a[5] + b[1] + b[5];
      int bl = a[2] + a[6] + b[2] + b[6];
      // r, g and bl are sums of four pixels, so the shift is 10 instead of 8. Each set of weights
      // adds up to 0, which keeps greys at exactly 128; pure blue has bl = 1020 and gives u = 112
      // + 128 = 240.
      u[x] = uint8_t(((-26 * r - 86 * g + 112 * bl + 512) >> 10) + 128);
      v[x] = uint8_t(((112 * r - 102 * g - 10 * bl + 512) >> 10) + 128);
    }
  }
}

}  // namespace

// Owns the FFmpeg objects of one recording, except that the two streams belong to fmt and go with
// it. The audio members stay null without an audio track.
struct Mp4Encoder::Impl {
  Mp4Settings s;
  AVFormatContext* fmt = nullptr;
  AVCodecContext* venc = nullptr;
  AVCodecContext* aenc = nullptr;
  AVStream* vst = nullptr;
  AVStream* ast = nullptr;
  AVFrame* vframe = nullptr;
  AVFrame* aframe = nullptr;
  AVPacket* pkt = nullptr;
  AVAudioFifo* fifo = nullptr;
  bool headerWritten = false;
  bool finished = false;
  RecordStatus failed;
  int64_t lastVideoIndex = -1;
  int64_t videoFrames = 0;
  int64_t audioQueued = 0;   // samples written into the fifo, silence included
  int64_t audioEncoded = 0;  // samples handed to the encoder (its pts)
  std::vector<std::vector<float>> planes;

  ~Impl() { Close(); }

  void Close() {
    // The file must be closed before the context that holds it is freed, as freeing does not close
    // it. The owning pointers are nulled, so a second call, from Finish and then the destructor,
    // does nothing.
    if (fmt) {
      if (fmt->pb) avio_closep(&fmt->pb);
      avformat_free_context(fmt);
      fmt = nullptr;
    }
    avcodec_free_context(&venc);
    avcodec_free_context(&aenc);
    av_frame_free(&vframe);
    av_frame_free(&aframe);
    av_packet_free(&pkt);
    if (fifo) av_audio_fifo_free(fifo);
    fifo = nullptr;
  }

  RecordStatus Fail(RecordStatus st) {
    // Only the first failure is stored: what fails afterwards is often its consequence and would
    // hide the cause.
    if (failed.ok()) failed = st;
    return failed;
  }

  RecordStatus Drain(AVCodecContext* enc, AVStream* st) {
    for (;;) {
      int r = avcodec_receive_packet(enc, pkt);
      // EAGAIN means the encoder wants more input and EOF that it is fully flushed; both are the
      // normal way out.
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return RecordStatus::Ok();
      if (r < 0) return Fail(RecordStatus::Fail(RecordError::EncoderFailure, "encode: " + AvText(r)));
      // Encoder times count in 1/fps or 1/sampleRate, but the muxer may pick another unit when the
      // header is written. With 1/30 against 1/15360, pts 2 becomes 1024.
      av_packet_rescale_ts(pkt, enc->time_base, st->time_base);
      pkt->stream_index = st->index;
      r = av_interleaved_write_frame(fmt, pkt);
      if (r < 0) return Fail(IoFailure(r, "write"));
    }
  }

  RecordStatus Send(AVCodecContext* enc, AVStream* st, AVFrame* f) {
    int r = avcodec_send_frame(enc, f);
    // A null frame starts the flush, and EOF only says it was already started. Draining after each
    // send keeps room in the encoder, so it does not refuse the next frame.
    if (r < 0 && r != AVERROR_EOF) return Fail(RecordStatus::Fail(RecordError::EncoderFailure, "encode: " + AvText(r)));
    return Drain(enc, st);
  }

  // Encodes whole codec frames from the fifo; `flush` also sends the short tail.
  RecordStatus EncodeAudio(bool flush) {
    int fs = aenc->frame_size > 0 ? aenc->frame_size : 1024;
    // With 1024 samples per frame and 2500 waiting, two frames go out and 452 stay for the next
    // call; only a flush sends them as a short last frame.
    while (av_audio_fifo_size(fifo) >= fs || (flush && av_audio_fifo_size(fifo) > 0)) {
      int n = std::min(fs, av_audio_fifo_size(fifo));
      aframe->nb_samples = n;
      // The encoder may still hold a reference to the last frame's data, so shared data is copied
      // before it is overwritten.
      if (int r = av_frame_make_writable(aframe); r < 0)
        return Fail(RecordStatus::Fail(RecordError::EncoderFailure, "audio frame: " + AvText(r)));
      if (av_audio_fifo_read(fifo, reinterpret_cast<void**>(aframe->data), n) < n)
        return Fail(RecordStatus::Fail(RecordError::EncoderFailure, "audio fifo read"));
      aframe->pts = audioEncoded;
      audioEncoded += n;
      if (auto st = Send(aenc, ast, aframe); !st.ok()) return st;
    }
    return RecordStatus::Ok();
  }

  RecordStatus QueueSilence(int64_t n) {
    int ch = s.channels;
    const int chunk = 4096;
    // The planes may hold samples of an earlier block and are zeroed here, so AddAudio has to call
    // this before it fills them.
    for (auto& p : planes) p.assign(chunk, 0.0f);
    void* ptrs[2] = {planes[0].data(), ch > 1 ? planes[1].data() : nullptr};
    while (n > 0) {
      int k = int(std::min<int64_t>(n, chunk));
      if (av_audio_fifo_write(fifo, ptrs, k) < k)
        return Fail(RecordStatus::Fail(RecordError::EncoderFailure, "audio fifo write"));
      audioQueued += k;
      n -= k;
      // Encoding after each chunk keeps the fifo small: a gap of 10000 goes in as 4096, 4096 and
      // 1808.
      if (auto st = EncodeAudio(false); !st.ok()) return st;
    }
    return RecordStatus::Ok();
  }
};

Mp4Encoder::Mp4Encoder() : impl_(std::make_unique<Impl>()) {}
Mp4Encoder::~Mp4Encoder() = default;

int64_t Mp4Encoder::videoFrames() const { return impl_->videoFrames; }
int64_t Mp4Encoder::audioSamples() const { return impl_->audioQueued; }

RecordStatus Mp4Encoder::Open(const std::string& path, const Mp4Settings& settings) {
  Impl& m = *impl_;
  RouteFfmpegLog();
  // Returned without Fail, so a mistaken second call does not spoil the recording in progress.
  if (m.fmt) return RecordStatus::Fail(RecordError::InvalidSettings, "already open");
  if (auto why = ValidateSettings(settings); !why.empty())
    return m.Fail(RecordStatus::Fail(RecordError::InvalidSettings, why));
  m.s = settings;
  const Mp4Settings& s = m.s;

  int r = avformat_alloc_output_context2(&m.fmt, nullptr, "mp4", path.c_str());
  if (r < 0 || !m.fmt) return m.Fail(RecordStatus::Fail(RecordError::EncoderFailure, "mp4 muxer: " + AvText(r)));

  const AVCodec* vcodec = avcodec_find_encoder_by_name("libx264");
  if (!vcodec) return m.Fail(RecordStatus::Fail(RecordError::EncoderFailure, "libx264 is not available"));
  m.vst = avformat_new_stream(m.fmt, nullptr);
  m.venc = avcodec_alloc_context3(vcodec);
  if (!m.vst || !m.venc) return m.Fail(RecordStatus::Fail(RecordError::EncoderFailure, "out of memory"));
  m.venc->width = s.width;
  m.venc->height = s.height;
  m.venc->pix_fmt = AV_PIX_FMT_YUV420P;
  m.venc->time_base = AVRational{1, s.fps};
  m.venc->framerate = AVRational{s.fps, 1};
  m.venc->bit_rate = s.bitrate;
  m.venc->gop_size = s.fps * s.keyFrameIntervalSeconds;
  m.venc->keyint_min = m.venc->gop_size;
  m.venc->max_b_frames = 0;
  m.venc->thread_count = s.threads > 0 ? s.threads : DefaultEncoderThreads(s.width, s.height);
  m.venc->color_range = AVCOL_RANGE_MPEG;
  m.venc->colorspace = AVCOL_SPC_BT709;
  m.venc->color_primaries = AVCOL_PRI_BT709;
  m.venc->color_trc = AVCOL_TRC_BT709;
  // MP4 keeps the codec configuration in its header, so this flag has to be set before the codec
  // is opened; the parameters are copied afterwards, when that data exists.
  if (m.fmt->oformat->flags & AVFMT_GLOBALHEADER) m.venc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  AVDictionary* vopts = nullptr;
  av_dict_set(&vopts, "preset", s.preset.c_str(), 0);
  av_dict_set(&vopts, "profile", "high", 0);
  // Key frames exactly on the interval: players seek by them and the size stays predictable.
  av_dict_set(&vopts, "x264-params", "scenecut=0", 0);
  r = avcodec_open2(m.venc, vcodec, &vopts);
  av_dict_free(&vopts);
  if (r < 0) return m.Fail(RecordStatus::Fail(RecordError::EncoderFailure, "open libx264: " + AvText(r)));
  avcodec_parameters_from_context(m.vst->codecpar, m.venc);
  m.vst->time_base = m.venc->time_base;
  m.vst->avg_frame_rate = m.venc->framerate;

  if (s.channels > 0) {
    const AVCodec* acodec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!acodec) return m.Fail(RecordStatus::Fail(RecordError::EncoderFailure, "AAC encoder is not available"));
    m.ast = avformat_new_stream(m.fmt, nullptr);
    m.aenc = avcodec_alloc_context3(acodec);
    if (!m.ast || !m.aenc) return m.Fail(RecordStatus::Fail(RecordError::EncoderFailure, "out of memory"));
    m.aenc->sample_fmt = AV_SAMPLE_FMT_FLTP;
    m.aenc->sample_rate = s.sampleRate;
    av_channel_layout_default(&m.aenc->ch_layout, s.channels);
    m.aenc->bit_rate = s.channels == 1 ? 96000 : 128000;
    m.aenc->profile = FF_PROFILE_AAC_LOW;
    m.aenc->time_base = AVRational{1, s.sampleRate};
    if (m.fmt->oformat->flags & AVFMT_GLOBALHEADER) m.aenc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    r = avcodec_open2(m.aenc, acodec, nullptr);
    if (r < 0) return m.Fail(RecordStatus::Fail(RecordError::EncoderFailure, "open AAC: " + AvText(r)));
    avcodec_parameters_from_context(m.ast->codecpar, m.aenc);
    m.ast->time_base = m.aenc->time_base;
    m.fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, s.channels, 4096);
    m.aframe = av_frame_alloc();
    if (!m.fifo || !m.aframe) return m.Fail(RecordStatus::Fail(RecordError::EncoderFailure, "out of memory"));
    m.aframe->format = AV_SAMPLE_FMT_FLTP;
    av_channel_layout_copy(&m.aframe->ch_layout, &m.aenc->ch_layout);
    m.aframe->sample_rate = s.sampleRate;
    m.aframe->nb_samples = m.aenc->frame_size > 0 ? m.aenc->frame_size : 1024;
    if (av_frame_get_buffer(m.aframe, 0) < 0)
      return m.Fail(RecordStatus::Fail(RecordError::EncoderFailure, "out of memory"));
    m.planes.resize(size_t(s.channels));
  }

  m.vframe = av_frame_alloc();
  m.pkt = av_packet_alloc();
  if (!m.vframe || !m.pkt) return m.Fail(RecordStatus::Fail(RecordError::EncoderFailure, "out of memory"));
  m.vframe->format = AV_PIX_FMT_YUV420P;
  m.vframe->width = s.width;
  m.vframe->height = s.height;
  if (av_frame_get_buffer(m.vframe, 0) < 0)
    return m.Fail(RecordStatus::Fail(RecordError::EncoderFailure, "out of memory"));

  // The file is created only after the codecs have opened, so settings they refuse do not
  // overwrite an existing recording.
  r = avio_open(&m.fmt->pb, path.c_str(), AVIO_FLAG_WRITE);
  if (r < 0) return m.Fail(IoFailure(r, "open " + path));
  AVDictionary* mopts = nullptr;
  av_dict_set(&mopts, "movflags", "+faststart", 0);
  r = avformat_write_header(m.fmt, &mopts);
  av_dict_free(&mopts);
  if (r < 0) return m.Fail(IoFailure(r, "header"));
  m.headerWritten = true;
  return RecordStatus::Ok();
}

RecordStatus Mp4Encoder::AddVideo(const uint8_t* rgba, int strideBytes, bool bottomUp, int64_t frameIndex) {
  Impl& m = *impl_;
  if (!m.failed.ok()) return m.failed;
  if (!m.headerWritten || m.finished) return RecordStatus::Fail(RecordError::EncoderFailure, "not open");
  if (frameIndex <= m.lastVideoIndex) return RecordStatus::Ok();  // same slot twice: keep the first
  if (int r = av_frame_make_writable(m.vframe); r < 0)
    return m.Fail(RecordStatus::Fail(RecordError::EncoderFailure, "video frame: " + AvText(r)));
  RgbaToYuv420(rgba, strideBytes, bottomUp, m.s.width, m.s.height, m.vframe);
  // Indices may jump: after 0, 1 and 4 the picture of slot 1 simply stays up for three periods.
  m.vframe->pts = frameIndex;
  m.lastVideoIndex = frameIndex;
  ++m.videoFrames;
  return m.Send(m.venc, m.vst, m.vframe);
}

RecordStatus Mp4Encoder::AddAudio(const float* samples, size_t frames, int64_t startSample) {
  Impl& m = *impl_;
  if (!m.failed.ok()) return m.failed;
  if (!m.headerWritten || m.finished) return RecordStatus::Fail(RecordError::EncoderFailure, "not open");
  if (!m.aenc || frames == 0) return RecordStatus::Ok();
  // With 1000 samples queued, a start of 1200 puts 200 of silence first; a start of 900 with 480
  // frames drops the first 100, already covered, and queues 380.
  int64_t gap = startSample - m.audioQueued;
  // A gap (samples the recorder could not queue) becomes silence so later samples keep their
  // place; a bound keeps a bogus start from allocating hours of it.
  if (gap > 0) {
    if (gap > int64_t(m.s.sampleRate) * 600) gap = int64_t(m.s.sampleRate) * 600;
    if (auto st = m.QueueSilence(gap); !st.ok()) return st;
  }
  size_t skip = gap < 0 ? size_t(std::min<int64_t>(-gap, int64_t(frames))) : 0;
  size_t n = frames - skip;
  if (n == 0) return RecordStatus::Ok();
  int ch = m.s.channels;
  for (auto& p : m.planes) p.resize(n);
  const float* in = samples + skip * size_t(ch);
  if (ch == 1) {
    std::memcpy(m.planes[0].data(), in, n * sizeof(float));
  } else {
    float* l = m.planes[0].data();
    float* r = m.planes[1].data();
    for (size_t i = 0; i < n; ++i) {
      l[i] = in[2 * i];
      r[i] = in[2 * i + 1];
    }
  }
  void* ptrs[2] = {m.planes[0].data(), ch > 1 ? m.planes[1].data() : nullptr};
  if (av_audio_fifo_write(m.fifo, ptrs, int(n)) < int(n))
    return m.Fail(RecordStatus::Fail(RecordError::EncoderFailure, "audio fifo write"));
  m.audioQueued += int64_t(n);
  return m.EncodeAudio(false);
}

RecordStatus Mp4Encoder::Finish() {
  Impl& m = *impl_;
  if (m.finished) return m.failed;
  // Set first, so whatever the outcome, a second call returns the stored result and adding is
  // refused.
  m.finished = true;
  if (!m.failed.ok()) {
    m.Close();
    return m.failed;
  }
  if (!m.headerWritten) return m.Fail(RecordStatus::Fail(RecordError::EncoderFailure, "not open"));
  if (m.videoFrames == 0) {
    // No trailer is written here, and the file Open created stays on disk for the caller to deal
    // with.
    m.Close();
    return m.Fail(RecordStatus::Fail(RecordError::NoFrames, "no video frames were recorded"));
  }
  if (m.aenc) {
    // The audio track lasts as long as the video, silent where no samples came.
    int64_t videoEnd = (m.lastVideoIndex + 1) * int64_t(m.s.sampleRate) / m.s.fps;
    // The end is measured by the last slot, not the number of pictures, as slots can be skipped:
    // last index 89 at 30 fps and 48000 Hz gives 90 * 48000 / 30 = 144000 samples.
    if (videoEnd > m.audioQueued) {
      if (auto st = m.QueueSilence(videoEnd - m.audioQueued); !st.ok()) {
        m.Close();
        return st;
      }
    }
    // The tail has to leave the fifo before the null frame, since a flushing encoder takes no more
    // input.
    if (auto st = m.EncodeAudio(true); !st.ok()) { m.Close(); return st; }
    if (auto st = m.Send(m.aenc, m.ast, nullptr); !st.ok()) { m.Close(); return st; }
  }
  if (auto st = m.Send(m.venc, m.vst, nullptr); !st.ok()) { m.Close(); return st; }
  int r = av_write_trailer(m.fmt);
  if (r < 0) m.Fail(IoFailure(r, "trailer"));
  // A write that failed inside the muxer may be recorded only on the I/O context, so it is checked
  // before that is closed.
  if (m.failed.ok() && m.fmt->pb && m.fmt->pb->error < 0) m.Fail(IoFailure(m.fmt->pb->error, "write"));
  if (m.fmt->pb) {
    // Closing writes out what is still buffered, so a full disk may show up only here.
    r = avio_closep(&m.fmt->pb);
    if (r < 0) m.Fail(IoFailure(r, "close"));
  }
  m.Close();
  return m.failed;
}

}  // namespace zv::media
