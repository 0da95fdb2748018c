/*
 * Hands image decoding and encoding to worker jobs, then posts the outcome to the main queue,
 * where the callback runs. A job owns its inputs by move or copy but holds the engine by plain
 * pointer, so the engine has to outlive the queued work. A failed load reaches the callback as a
 * null texture with an error text, and an empty callback is skipped.
 */
#include "engine/render/texture_io.h"

#include "engine/core/files.h"

namespace zv {

namespace {

void Decode(Engine& engine, std::vector<uint8_t> bytes, TextureLoaded done, bool mipmaps, std::string label) {
  Engine* e = &engine;
  e->workers().Submit([e, bytes = std::move(bytes), done = std::move(done), mipmaps, label = std::move(label)]() mutable {
    std::string err;
    TexturePtr t = LoadTexture(bytes, err, mipmaps);
    // An empty label adds no prefix, leaving the decoder's message as it is.
    if (!t && !label.empty()) err = label + ": " + err;
    e->mainQueue().Post([t = std::move(t), err = std::move(err), done = std::move(done)] {
      if (done) done(t, err);
    });
  });
}

}  // namespace

void LoadTextureFileAsync(Engine& engine, std::string path, TextureLoaded done, bool mipmaps) {
  Engine* e = &engine;
  e->workers().Submit([e, path = std::move(path), done = std::move(done), mipmaps]() mutable {
    std::string err;
    TexturePtr t;
    if (auto bytes = files::ReadBytes(path)) {
      t = LoadTexture(*bytes, err, mipmaps);
      if (t) t->SetName(files::FileName(path));
      else err = files::FileName(path) + ": " + err;
    } else {
      err = "cannot read " + path;
    }
    e->mainQueue().Post([t = std::move(t), err = std::move(err), done = std::move(done)] {
      if (done) done(t, err);
    });
  });
}

void LoadTextureBytesAsync(Engine& engine, std::vector<uint8_t> bytes, TextureLoaded done, bool mipmaps) {
  Decode(engine, std::move(bytes), std::move(done), mipmaps, "");
}

void SaveTextureAsync(Engine& engine, const Texture& texture, std::string path, ImageFileFormat format,
                      ImageSaved done, int jpegQuality) {
  Engine* e = &engine;
  int w = texture.width(), h = texture.height();
  bool alpha = texture.hasAlpha();
  // The worker gets this copy and no reference to the texture, which may even be destroyed before
  // the job runs.
  std::vector<Color32> pixels = texture.GetPixels32();
  e->workers().Submit([=, pixels = std::move(pixels), path = std::move(path), done = std::move(done)]() mutable {
    std::vector<uint8_t> out;
    std::string err;
    bool ok;
    if (format == ImageFileFormat::Png) {
      PngOptions o;
      o.alpha = alpha;
      ok = EncodePng(pixels.data(), w, h, o, out, err);
    } else {
      JpegOptions o;
      o.quality = jpegQuality;
      ok = EncodeJpeg(pixels.data(), w, h, o, out, err);
    }
    // Writing waits for a successful encode, so a failed one keeps its own message and leaves the
    // file at `path` untouched.
    if (ok && !files::WriteAtomic(path, out)) {
      ok = false;
      err = "cannot write " + path;
    }
    e->mainQueue().Post([ok, err = std::move(err), done = std::move(done)] {
      if (done) done(ok, err);
    });
  });
}

}  // namespace zv
