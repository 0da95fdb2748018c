/*
 * Feeds FFmpeg's process-wide log callback into the engine log, one line per message, installed
 * once however often it is asked for.
 */
#include "engine/media/ffmpeg_log.h"

#include <cstdio>
#include <mutex>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "engine/core/log.h"

namespace zv::media {

namespace {
void Callback(void* avcl, int level, const char* fmt, va_list vl) {
  // FFmpeg levels grow with verbosity, so a number above AV_LOG_ERROR is less serious and is
  // dropped.
  if (level > AV_LOG_ERROR) return;
  char line[1024];
  int prefix = 1;
  av_log_format_line2(avcl, level, fmt, vl, line, sizeof line, &prefix);
  std::string text = std::string("ffmpeg: ") + line;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (level <= AV_LOG_FATAL)
    Log::Warning(text);
  else
    Log::Debug(text);
}
}  // namespace

void RouteFfmpegLog() {
  static std::once_flag once;
  std::call_once(once, [] {
    av_log_set_level(AV_LOG_ERROR);
    av_log_set_callback(&Callback);
  });
}

}  // namespace zv::media
