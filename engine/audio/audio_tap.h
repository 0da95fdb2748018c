#pragma once
// Taps hand mixed audio to a consumer (the moment recorder) as it is produced. Whoever holds the
// shared pointer keeps the tap alive; the mixer holds it weakly, so dropping it detaches it.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace zv {

struct AudioBlock {
  const float* samples = nullptr;  // interleaved
  size_t frames = 0;
  int channels = 0;
  int rate = 0;
  int64_t startFrame = 0;  // on the mixer's output clock
};

class AudioTap {
 public:
  using Fn = std::function<void(const AudioBlock&)>;
  explicit AudioTap(Fn fn) : fn_(std::move(fn)) {}
  void Deliver(const AudioBlock& b);

 private:
  Fn fn_;
};

using AudioTapPtr = std::shared_ptr<AudioTap>;

inline AudioTapPtr MakeAudioTap(AudioTap::Fn fn) { return std::make_shared<AudioTap>(std::move(fn)); }

}  // namespace zv
