/*
 * Connects clips and mixer groups to the asset database and to saved documents. The clip loader
 * decodes the WAV file a definition names, moves the samples into a new clip and stamps it with
 * the source id. That id links loading to saving: the clip codec writes it back as the asset
 * reference. Mixer-group fields are stored by name instead, and reading one needs a current
 * engine.
 */
#include "engine/audio/audio_assets.h"

#include "engine/audio/audio_mixer.h"
#include "engine/audio/audio_system.h"
#include "engine/audio/wav.h"
#include "engine/core/engine.h"
#include "engine/core/log.h"

namespace zv {

bool AudioMixerAsset::ApplyTo(AudioMixer& mixer, std::string* error) const {
  return mixer.Configure(groups, error);
}

void RegisterAudioAssets(AssetDatabase& db) {
  db.RegisterLoader("AudioClip", [](const AssetSource& src, std::string* error) -> std::unique_ptr<Asset> {
    if (src.file.empty()) {
      if (error) *error = "audio clip '" + src.id + "' names no file";
      return nullptr;
    }
    wav::WavData w;
    if (!wav::ReadFile(src.file, &w, error)) return nullptr;
    std::string name(src.params["name"].AsString());
    if (name.empty()) {
      name = files::FileName(src.file);
      name.resize(name.size() - files::Extension(name).size());
    }
    auto clip = AudioClip::CreateUnloaded(std::move(name));
    // Assign fails only on a channel count, rate or size outside the clip bounds; a partial last
    // frame is trimmed instead.
    if (!clip->Assign(std::move(w.samples), w.channels, w.sampleRate)) {
      if (error) *error = "audio clip '" + src.id + "' is out of range";
      return nullptr;
    }
    clip->assetId = src.id;
    auto asset = std::make_unique<AudioClipAsset>();
    asset->clip = std::move(clip);
    return asset;
  });
  db.RegisterRecord<AudioMixerAsset>("AudioMixer");
}

bool JsonCodec<ClipPtr>::Read(const json::Value& v, ClipPtr& out, ReadContext& ctx) {
  if (v.IsNull()) {
    out.reset();
    return true;
  }
  AssetHandle<AudioClipAsset> h;
  if (!JsonCodec<AssetHandle<AudioClipAsset>>::Read(v, h, ctx)) return false;
  out = h->clip;
  return true;
}

void JsonCodec<ClipPtr>::Write(json::Writer& w, const ClipPtr& c) {
  // A clip without an asset id, such as one from AudioClip::Create, is written as null and reads
  // back as an empty pointer.
  if (!c || c->assetId.empty()) return w.Null();
  w.BeginObject();
  w.Key("$asset");
  w.String(c->assetId);
  w.EndObject();
}

bool JsonCodec<MixerGroupPtr>::Read(const json::Value& v, MixerGroupPtr& out, ReadContext& ctx) {
  if (v.IsNull()) {
    out.reset();
    return true;
  }
  if (!v.IsString() || v.AsString().empty()) return ctx.Expected("mixer group name", v);
  Engine* e = Engine::Current();
  if (!e) return ctx.Fail("no engine for mixer group '" + std::string(v.AsString()) + "'");
  AudioMixer& mixer = e->Service<AudioSystem>().mixer();
  out = mixer.FindGroup(v.AsString());
  // AddGroup refuses only empty or taken names, and both are ruled out here.
  if (!out) out = mixer.AddGroup(std::string(v.AsString()));
  return out != nullptr;
}

void JsonCodec<MixerGroupPtr>::Write(json::Writer& w, const MixerGroupPtr& g) {
  if (!g) return w.Null();
  w.String(g->name());
}

}  // namespace zv
