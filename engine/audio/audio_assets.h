#pragma once
// Audio in the asset database: clips ("AudioClip", a WAV file) and mixers ("AudioMixer", a record
// listing groups), plus the document codecs of clip and mixer-group fields.
#include <string>
#include <vector>

#include "engine/assets/asset_database.h"
#include "engine/audio/audio_clip.h"
#include "engine/audio/mixer_group.h"
#include "engine/serial/reflect.h"

namespace zv {

class AudioMixer;

class AudioClipAsset : public Asset {
 public:
  ClipPtr clip;
};

class AudioMixerAsset : public Asset {
 public:
  std::vector<MixerGroupDesc> groups;
  ZV_FIELDS(groups)
  // Creates or updates the groups in `mixer`.
  bool ApplyTo(AudioMixer& mixer, std::string* error) const;
};

// Registers "AudioClip" and "AudioMixer". A clip definition names its WAV file; the clip is named
// after the file unless the definition has a "name". Decoding runs in the loader, so LoadAsync
// keeps it off the main thread.
void RegisterAudioAssets(AssetDatabase& db);

// Clip fields read an asset key (or {"$asset": key}) of an AudioClip asset and write
// {"$asset": id}.
template <>
struct JsonCodec<ClipPtr> {
  static constexpr bool kReadsNull = true;
  static bool Read(const json::Value& v, ClipPtr& out, ReadContext& ctx);
  static void Write(json::Writer& w, const ClipPtr& c);
};

// Mixer-group fields read a group name of the current engine's mixer; a name the mixer lacks
// yet is created under the master, so a mixer asset applied later only updates it.
template <>
struct JsonCodec<MixerGroupPtr> {
  static constexpr bool kReadsNull = true;
  static bool Read(const json::Value& v, MixerGroupPtr& out, ReadContext& ctx);
  static void Write(json::Writer& w, const MixerGroupPtr& g);
};

}  // namespace zv
