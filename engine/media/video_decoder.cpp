/*
 * Turns a media file or URL into a sequence of RGBA pictures and blocks of interleaved float
 * audio, using FFmpeg. Open checks the URL, picks one video and one audio stream and sets up their
 * decoders. Each Next then returns a decoded item if one is ready, and otherwise feeds packets
 * until one is. The item lands in buffers inside Impl that the accessors expose by reference, so
 * it must be used before Next replaces it. The first error sticks: Next keeps returning it and
 * Rewind refuses.
 */
#include "engine/media/video_decoder.h"

#include "engine/media/ffmpeg_log.h"

#include <chrono>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace zv::media {

namespace {

std::string AvText(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, buf, sizeof buf);
  return buf;
}

// Searching backwards from position 0 can match only at the start, so the rest of the string is
// not scanned.
bool StartsWith(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

bool IsLoopbackHost(const std::string& rest) {
  // rest is what follows "http://": host[:port][/path]
  size_t end = rest.find_first_of(":/?#");
  // With no delimiter, end is npos and the whole rest is the host. "localhost:8080/v.mp4" is cut
  // to "localhost".
  std::string host = rest.substr(0, end);
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

}  // namespace

// Writes out only on success and error only on refusal. The accepted schemes are tested first, so
// anything that still contains "://" further down is refused.
bool ResolveMediaUrl(const std::string& url, std::string& out, std::string& error) {
  if (url.empty()) {
    error = "empty URL";
    return false;
  }
  // The result goes to FFmpeg as a C string, which would end at the NUL, so the name opened would
  // differ from the one checked.
  if (url.find('\0') != std::string::npos) {
    error = "invalid URL";
    return false;
  }
  if (StartsWith(url, "file://")) {
    if (url.size() == 7) {
      error = "empty file URL";
      return false;
    }
    out = "file:" + url.substr(7);
    return true;
  }
  if (StartsWith(url, "https://")) {
    out = url;
    return true;
  }
  if (StartsWith(url, "http://")) {
    if (!IsLoopbackHost(url.substr(7))) {
      error = "plain http is only allowed for loopback hosts";
      return false;
    }
    out = url;
    return true;
  }
  // "data:" has no "://" in it, so it needs its own test.
  if (url.find("://") != std::string::npos || StartsWith(url, "data:")) {
    error = "unsupported URL scheme";
    return false;
  }
  // A path is always a file, even when it reads like one of FFmpeg's protocol prefixes.
  out = "file:" + url;
  return true;
}

// Owns all FFmpeg objects of one decoder. Open fills them in step by step and may give up midway;
// the destructor copes with whatever is still null.
struct VideoDecoder::Impl {
  DecoderOptions opt;
  MediaInfo info;
  AVFormatContext* fmt = nullptr;
  AVCodecContext* vdec = nullptr;
  AVCodecContext* adec = nullptr;
  // -1 means the stream is not used; no packet carries that index.
  int vindex = -1, aindex = -1;
  AVPacket* pkt = nullptr;
  AVFrame* frame = nullptr;
  SwsContext* sws = nullptr;
  // Colour settings last given to sws; -1 forces them to be set for the next picture.
  int lastSpace = -1, lastRange = -1;
  SwrContext* swr = nullptr;
  std::vector<uint8_t> rgba;
  std::vector<float> pcm;
  double frameTime = 0, audioTime = 0;
  // Index of the picture in rgba; -1 before the first, so that one becomes 0.
  int64_t frameIndex = -1;
  int64_t nextVideoPts = AV_NOPTS_VALUE;  // fallback when frames carry no timestamps
  std::string error;
  bool eof = false;
  // Set once a decoder has handed out its last frame after the end of input. Next reports End only
  // when every open decoder has got there.
  bool vflushed = false, aflushed = false;
  // Atomic, so Interrupt can be called from another thread while a read blocks.
  std::atomic<bool> interrupted{false};
  std::chrono::steady_clock::time_point deadline{};

  ~Impl() {
    avcodec_free_context(&vdec);
    avcodec_free_context(&adec);
    if (fmt) avformat_close_input(&fmt);
    av_packet_free(&pkt);
    av_frame_free(&frame);
    sws_freeContext(sws);
    swr_free(&swr);
  }

  // FFmpeg calls this during blocking I/O, and a result of 1 makes it give up. That happens on
  // Interrupt, on the caller's optional cancel flag, or once the deadline has passed.
  static int InterruptCb(void* p) {
    auto* m = static_cast<Impl*>(p);
    if (m->interrupted.load() || (m->opt.cancel && m->opt.cancel->load())) return 1;
    return std::chrono::steady_clock::now() > m->deadline ? 1 : 0;
  }
  // Must run before each operation that may block, since the deadline is a fixed point in time and
  // an old one would stop the new operation at once. Timeouts under 0.1 s count as 100 ms.
  void ArmDeadline() {
    deadline = std::chrono::steady_clock::now() +
               std::chrono::milliseconds(int64_t(std::max(0.1, opt.timeoutSeconds) * 1000));
  }

  // Time from the stream's own start. With a time base of 1/15360 and a start of 512, pts 1024
  // gives 512 / 15360 = 1/30 s.
  double StreamSeconds(int64_t pts, int index) const {
    AVStream* st = fmt->streams[index];
    int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
    return double(pts - start) * av_q2d(st->time_base);
  }

  // Sets *out only on success, after which Impl owns the context; on failure the context is freed
  // here.
  bool OpenCodec(int index, AVCodecContext** out, bool video) {
    AVStream* st = fmt->streams[index];
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec) return false;
    AVCodecContext* c = avcodec_alloc_context3(codec);
    if (!c) return false;
    if (avcodec_parameters_to_context(c, st->codecpar) < 0) {
      avcodec_free_context(&c);
      return false;
    }
    if (video) c->thread_count = opt.threads;
    // Tells the decoder the unit of the packet timestamps, which it needs to work out frame times.
    c->pkt_timebase = st->time_base;
    if (avcodec_open2(c, codec, nullptr) < 0) {
      avcodec_free_context(&c);
      return false;
    }
    *out = c;
    return true;
  }

  Result Fail(std::string e) {
    error = std::move(e);
    return Result::Error;
  }

  // Scales each picture to the size found at Open, so the output buffer keeps its size even if the
  // stream changes resolution midway.
  Result ConvertVideo() {
    int w = info.width, h = info.height;
    // Open checked only the size the container declares; a decoded frame can differ, so the bound
    // is applied again.
    if (frame->width <= 0 || frame->height <= 0 || frame->width > opt.maxSide || frame->height > opt.maxSide)
      return Fail("frame size out of bounds");
    SwsContext* before = sws;
    sws = sws_getCachedContext(sws, frame->width, frame->height, AVPixelFormat(frame->format), w, h,
                               AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!sws) return Fail("unsupported pixel format");
    // A new scaler starts with default colour settings, so the remembered ones no longer hold.
    if (sws != before) lastSpace = lastRange = -1;
    if (frame->colorspace != lastSpace || frame->color_range != lastRange) {
      // The stream's own matrix and range (the scaler assumes BT.601 otherwise).
      lastSpace = frame->colorspace;
      lastRange = frame->color_range;
      int cs = frame->colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709
               : frame->colorspace == AVCOL_SPC_BT2020_NCL ? SWS_CS_BT2020 : SWS_CS_DEFAULT;
      const int* coefs = sws_getCoefficients(cs);
      // Only the JPEG range counts as full; an unspecified range is treated as limited.
      int srcFull = frame->color_range == AVCOL_RANGE_JPEG ? 1 : 0;
      // The output is full-range RGB. Brightness 0 and 1 << 16 for contrast and saturation, which
      // is 1.0 in 16.16 fixed point, leave the picture unadjusted.
      sws_setColorspaceDetails(sws, coefs, srcFull, coefs, 1, 0, 1 << 16, 1 << 16);
    }
    rgba.resize(size_t(w) * size_t(h) * 4);
    // The first row goes to the end of the buffer: at 160x120 it starts at byte 119 * 640 = 76160
    // of 76800.
    uint8_t* dst[1] = {rgba.data() + size_t(h - 1) * size_t(w) * 4};
    int dstStride[1] = {-w * 4};  // rows upwards, as textures store them
    sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, dstStride);
    int64_t pts = frame->best_effort_timestamp;
    if (pts == AV_NOPTS_VALUE) pts = nextVideoPts;
    if (pts != AV_NOPTS_VALUE) {
      frameTime = StreamSeconds(pts, vindex);
    } else {
      // frameIndex still names the previous picture, so + 1 gives this one: 0 s for the first, 2 /
      // 30 s for the third at 30 fps.
      frameTime = info.fps > 0 ? double(frameIndex + 1) / info.fps : 0;
    }
    if (frameTime < 0) frameTime = 0;
    // Counted only after a successful conversion, so a failed picture uses up no index.
    ++frameIndex;
    return Result::Video;
  }

  Result ConvertAudio() {
    // Built from the first decoded frame, whose sample format, rate and layout are then known for
    // certain, and kept until Rewind drops it.
    if (!swr) {
      AVChannelLayout outLayout;
      av_channel_layout_default(&outLayout, opt.audioChannels);
      AVChannelLayout inLayout;
      if (frame->ch_layout.nb_channels > 0) {
        av_channel_layout_copy(&inLayout, &frame->ch_layout);
      } else {
        av_channel_layout_default(&inLayout, adec->ch_layout.nb_channels > 0 ? adec->ch_layout.nb_channels : 1);
      }
      int r = swr_alloc_set_opts2(&swr, &outLayout, AV_SAMPLE_FMT_FLT, opt.audioRate, &inLayout,
                                  AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr);
      av_channel_layout_uninit(&inLayout);
      av_channel_layout_uninit(&outLayout);
      if (r < 0 || swr_init(swr) < 0) return Fail("unsupported audio format");
    }
    int64_t pts = frame->best_effort_timestamp;
    // A block without a timestamp keeps the time of the block before it.
    audioTime = pts != AV_NOPTS_VALUE ? StreamSeconds(pts, aindex) : audioTime;
    // An upper bound that includes samples the resampler still holds. 1024 samples from 48000 to
    // 44100 Hz come to about 941, plus any held back.
    int maxOut = swr_get_out_samples(swr, frame->nb_samples);
    // Caps a single block at ten seconds of output before memory is reserved for it.
    if (maxOut < 0 || maxOut > 10 * opt.audioRate) return Fail("audio block too large");
    pcm.resize(size_t(maxOut) * size_t(opt.audioChannels));
    uint8_t* out[1] = {reinterpret_cast<uint8_t*>(pcm.data())};
    int n = swr_convert(swr, out, maxOut, const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    if (n < 0) return Fail("resampling failed");
    // Cut down to what was really produced, n samples per channel. The first blocks can be short
    // or even empty while the resampler fills.
    pcm.resize(size_t(n) * size_t(opt.audioChannels));
    return Result::Audio;
  }

  // One decoded frame from either decoder, if one is ready.
  bool Receive(AVCodecContext* c, bool& flushedFlag, Result& out) {
    // False means this decoder has nothing to give now; true means out is set, to an item or to an
    // error.
    if (!c || flushedFlag) return false;
    int r = avcodec_receive_frame(c, frame);
    if (r == AVERROR(EAGAIN)) {
      if (eof) flushedFlag = true;  // a decoder that refused the flush has nothing more
      return false;
    }
    if (r == AVERROR_EOF) {
      flushedFlag = true;
      return false;
    }
    if (r < 0) {
      out = Fail("decode: " + AvText(r));
      return true;
    }
    // The frame is shared by both decoders, so the context tells which kind it holds. The
    // converted copy is in rgba or pcm by the time it is released.
    out = c == vdec ? ConvertVideo() : ConvertAudio();
    av_frame_unref(frame);
    return true;
  }

  Result Next() {
    if (!error.empty()) return Result::Error;
    for (;;) {
      Result out;
      // Finished frames are taken out before more input goes in, because one packet can yield
      // several frames and a full decoder accepts no more packets.
      if (Receive(vdec, vflushed, out)) return out;
      if (Receive(adec, aflushed, out)) return out;
      if (eof) {
        if ((!vdec || vflushed) && (!adec || aflushed)) return Result::End;
        continue;  // draining after the flush packets
      }
      ArmDeadline();
      int r = av_read_frame(fmt, pkt);
      // A read error at the end of the data counts as the end, so a file that was cut short still
      // plays what it has. An interrupt is kept out of this and reported as an error.
      if (r == AVERROR_EOF || (r < 0 && fmt->pb && avio_feof(fmt->pb) && !interrupted)) {
        eof = true;
        // An empty packet starts draining, which releases frames the decoder was holding back for
        // reordering. Without it the last pictures would be lost.
        if (vdec) avcodec_send_packet(vdec, nullptr);
        if (adec) avcodec_send_packet(adec, nullptr);
        continue;
      }
      if (r < 0) return Fail(interrupted ? "interrupted" : "read: " + AvText(r));
      // Packets of streams that were not chosen get no decoder and are just released.
      AVCodecContext* c = pkt->stream_index == vindex ? vdec : pkt->stream_index == aindex ? adec : nullptr;
      if (c) {
        int s = avcodec_send_packet(c, pkt);
        // Corrupt packets are skipped as players do; a broken decoder state ends the stream.
        if (s < 0 && s != AVERROR(EAGAIN) && s != AVERROR_INVALIDDATA) {
          av_packet_unref(pkt);
          return Fail("decode: " + AvText(s));
        }
      }
      av_packet_unref(pkt);
    }
  }
};

VideoDecoder::VideoDecoder() : impl_(std::make_unique<Impl>()) {}
// Defined here because unique_ptr needs the full Impl to delete it.
VideoDecoder::~VideoDecoder() = default;

// Returns null on any failure, with the reason in *error if the caller passed one. Whatever was
// opened by then is released as d goes out of scope.
std::unique_ptr<VideoDecoder> VideoDecoder::Open(const std::string& url, const DecoderOptions& options,
                                                 std::string* error) {
  auto fail = [&](std::string e) -> std::unique_ptr<VideoDecoder> {
    if (error) *error = std::move(e);
    return nullptr;
  };
  RouteFfmpegLog();
  std::string target, why;
  if (!ResolveMediaUrl(url, target, why)) return fail(why);
  // A rate of 0 turns audio off, and the channel count is then not checked.
  if (options.audioRate != 0 && (options.audioRate < 8000 || options.audioRate > 192000 ||
                                 options.audioChannels < 1 || options.audioChannels > 8))
    return fail("invalid audio output format");

  std::unique_ptr<VideoDecoder> d(new VideoDecoder());
  Impl& m = *d->impl_;
  // Must come before any I/O, as the interrupt callback and ArmDeadline read these options.
  m.opt = options;
  m.fmt = avformat_alloc_context();
  if (!m.fmt) return fail("out of memory");
  m.fmt->interrupt_callback.callback = &Impl::InterruptCb;
  // Impl lives on the heap behind impl_, so this pointer stays valid when the decoder itself is
  // handed to the caller.
  m.fmt->interrupt_callback.opaque = &m;
  AVDictionary* o = nullptr;
  // Also holds for addresses that the opened media refers to, such as the entries of a playlist.
  av_dict_set(&o, "protocol_whitelist", "file,https,http,tls,tcp,crypto", 0);
  char fps[32];
  std::snprintf(fps, sizeof fps, "%g", options.imageSequenceFps > 0 ? options.imageSequenceFps : 30.0);
  av_dict_set(&o, "framerate", fps, 0);  // image sequences and stills only
  // FFmpeg takes this value in microseconds: 10 s becomes 10000000.
  av_dict_set(&o, "rw_timeout", std::to_string(int64_t(options.timeoutSeconds * 1e6)).c_str(), 0);
  m.ArmDeadline();
  int r = avformat_open_input(&m.fmt, target.c_str(), nullptr, &o);
  av_dict_free(&o);
  if (r < 0) {
    m.fmt = nullptr;  // freed by avformat_open_input
    return fail("cannot open " + url + ": " + AvText(r));
  }
  // Probing reads more data, so it gets a full timeout of its own.
  m.ArmDeadline();
  r = avformat_find_stream_info(m.fmt, nullptr);
  if (r < 0) return fail("cannot read " + url + ": " + AvText(r));

  if (options.video) {
    m.vindex = av_find_best_stream(m.fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (m.vindex >= 0) {
      AVCodecParameters* p = m.fmt->streams[m.vindex]->codecpar;
      // Checked before the decoder is opened, so a picture over the limit costs no decoding.
      if (p->width <= 0 || p->height <= 0 || p->width > options.maxSide || p->height > options.maxSide)
        return fail("picture size out of bounds");
      if (!m.OpenCodec(m.vindex, &m.vdec, true)) return fail("no decoder for the video codec");
      MediaInfo& i = m.info;
      i.hasVideo = true;
      i.width = p->width;
      i.height = p->height;
      i.videoCodec = avcodec_get_name(p->codec_id);
      AVStream* st = m.fmt->streams[m.vindex];
      // The average rate is preferred; r_frame_rate stands in when the container gives no average.
      // With neither, fps stays 0 for unknown.
      AVRational fr = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
      i.fps = fr.num > 0 && fr.den > 0 ? av_q2d(fr) : 0;
      i.frameCount = st->nb_frames > 0 ? st->nb_frames : 0;
      if (st->duration != AV_NOPTS_VALUE && st->duration > 0) i.duration = double(st->duration) * av_q2d(st->time_base);
    }
  }
  if (options.audioRate > 0) {
    // Passing the video stream makes FFmpeg prefer audio that belongs to the same programme.
    m.aindex = av_find_best_stream(m.fmt, AVMEDIA_TYPE_AUDIO, -1, m.vindex, nullptr, 0);
    if (m.aindex >= 0) {
      if (m.OpenCodec(m.aindex, &m.adec, false)) {
        AVCodecParameters* p = m.fmt->streams[m.aindex]->codecpar;
        m.info.hasAudio = true;
        m.info.sourceSampleRate = p->sample_rate;
        m.info.sourceChannels = p->ch_layout.nb_channels;
        m.info.audioCodec = avcodec_get_name(p->codec_id);
      } else {
        // Audio without a usable decoder is no failure: its packets are ignored and the video
        // plays silently. With no video either, the check below refuses the file.
        m.aindex = -1;
      }
    }
  }
  if (!m.info.hasVideo && !m.info.hasAudio) return fail("no playable stream in " + url);
  // The video stream's own duration comes first; the container's, counted in microseconds, is the
  // fallback and the one used for sound alone.
  if (m.info.duration <= 0 && m.fmt->duration != AV_NOPTS_VALUE && m.fmt->duration > 0)
    m.info.duration = double(m.fmt->duration) / AV_TIME_BASE;
  // An estimate for containers that store no count: 2.0 s at 30 fps gives 60.
  if (m.info.frameCount == 0 && m.info.fps > 0 && m.info.duration > 0)
    m.info.frameCount = int64_t(std::llround(m.info.duration * m.info.fps));
  m.pkt = av_packet_alloc();
  m.frame = av_frame_alloc();
  if (!m.pkt || !m.frame) return fail("out of memory");
  return d;
}

const MediaInfo& VideoDecoder::info() const { return impl_->info; }
VideoDecoder::Result VideoDecoder::Next() { return impl_->Next(); }
const std::vector<uint8_t>& VideoDecoder::frame() const { return impl_->rgba; }
double VideoDecoder::frameTime() const { return impl_->frameTime; }
int64_t VideoDecoder::frameIndex() const { return impl_->frameIndex; }
const std::vector<float>& VideoDecoder::audio() const { return impl_->pcm; }
double VideoDecoder::audioTime() const { return impl_->audioTime; }
const std::string& VideoDecoder::error() const { return impl_->error; }
// The flag is not cleared again, not even by Rewind, so blocking I/O is given up from then on.
void VideoDecoder::Interrupt() { impl_->interrupted = true; }

// Goes back to the first frame, also after End. On false, the decoder has either failed before or
// could not seek, and its position should not be relied on.
bool VideoDecoder::Rewind() {
  Impl& m = *impl_;
  if (!m.error.empty()) return false;
  m.ArmDeadline();
  // With stream index -1 the target is in AV_TIME_BASE units. The backward flag picks a key frame
  // at or before the target, so decoding can begin there.
  int r = av_seek_frame(m.fmt, -1, m.fmt->start_time != AV_NOPTS_VALUE ? m.fmt->start_time : 0, AVSEEK_FLAG_BACKWARD);
  if (r < 0) {
    // Image sequences seek by frame number.
    r = avformat_seek_file(m.fmt, m.vindex >= 0 ? m.vindex : 0, INT64_MIN, 0, 0, AVSEEK_FLAG_FRAME);
    if (r < 0) return false;
  }
  // Drops frames from before the seek and ends the draining state; a drained decoder would
  // otherwise refuse new packets.
  if (m.vdec) avcodec_flush_buffers(m.vdec);
  if (m.adec) avcodec_flush_buffers(m.adec);
  // Throws away samples held from the old position. ConvertAudio builds a new resampler from the
  // next audio frame.
  if (m.swr) swr_free(&m.swr);
  m.eof = false;
  m.vflushed = m.aflushed = false;
  // The next picture counts as 0 again.
  m.frameIndex = -1;
  return true;
}

}  // namespace zv::media
