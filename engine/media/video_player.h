#pragma once
// Plays a video file or URL into a texture (or a render texture) with its sound on an audio
// source. Decoding runs on the player's stream thread; the engine clock drives presentation, so
// pause and time scale 0 hold the picture. Events are raised on the main thread.
#include <memory>
#include <string>

#include "engine/core/event.h"
#include "engine/core/object.h"
#include "engine/core/ref.h"
#include "engine/media/frame_stream.h"
#include "engine/render/render_texture.h"
#include "engine/render/texture.h"

namespace zv {
class AudioSource;
class AudioClip;
}

namespace zv::media {

class VideoPlayer : public Component {
 public:
  VideoPlayer();
  ~VideoPlayer() override;

  // --- source and targets (set before Prepare)
  std::string url;                     // file path, file://, https (http for loopback only)
  bool playOnAwake = true;
  bool isLooping = false;
  // Where frames go: the player's own texture unless targetTexture is given; a render texture
  // target gets each frame scaled over it.
  TexturePtr targetTexture;
  RenderTexturePtr targetRenderTexture;
  Ref<AudioSource> audioTarget;        // the sound plays here; none: no sound
  bool audioTrackEnabled = true;

  // --- control
  void Prepare();                      // asynchronous; prepareCompleted or errorReceived follow
  bool isPrepared() const { return prepared_; }
  void Play();                         // prepares first when needed
  void Pause();
  void Stop();                         // back to the start, releases the decoder
  bool isPlaying() const { return playing_; }
  bool isPaused() const { return prepared_ && !playing_; }

  double time() const { return time_; }
  // Seeks; frames up to `t` are decoded and skipped.
  void SetTime(double t);
  int64_t frame() const { return frame_; }
  double length() const;
  int64_t frameCount() const { return info_.frameCount; }
  double frameRate() const { return info_.fps; }
  int width() const { return info_.width; }
  int height() const { return info_.height; }
  const TexturePtr& texture() const { return texture_; }

  Event<VideoPlayer&> prepareCompleted;
  Event<VideoPlayer&> loopPointReached;  // end of the clip (each loop when looping)
  Event<VideoPlayer&, const std::string&> errorReceived;

 protected:
  void OnEnable() override;
  void OnDisable() override;
  void OnDestroy() override;
  void LateUpdate() override;

 private:
  void Release();
  void Present(const StreamFrame& f);
  void PumpAudio();
  void StartAudio();
  void Fail(const std::string& message);

  std::unique_ptr<FrameStream> stream_;
  MediaInfo info_;
  TexturePtr texture_;
  std::shared_ptr<AudioClip> clip_;
  int audioRate_ = 0, audioChannels_ = 0;
  bool preparing_ = false, prepared_ = false, playing_ = false, playWhenPrepared_ = false;
  bool ended_ = false;
  double time_ = 0;
  double seekTarget_ = -1;      // skip frames before this
  int64_t frame_ = -1;
  int64_t minCycle_ = 0;        // frames of older passes (before a seek) are dropped
  double lastFrameTime_ = 0;
  bool streamLoops_ = false;
  StreamFrame held_;  // the frame on show; its buffer goes back to the decoder with the next
};

}  // namespace zv::media
