#pragma once
// FFmpeg's own log goes to the engine log: its errors as debug lines (corrupt input is expected
// and reported by our callers), its fatal messages as warnings.
namespace zv::media {
void RouteFfmpegLog();
}
