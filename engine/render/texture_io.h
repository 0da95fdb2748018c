#pragma once
// Image files off the frame: decoding and encoding run on the engine's workers and the result
// comes back through the main-thread queue in a later frame (never inside the call).
#include <functional>
#include <string>

#include "engine/core/engine.h"
#include "engine/render/image_codec.h"

namespace zv {

using TextureLoaded = std::function<void(TexturePtr texture, const std::string& error)>;
using ImageSaved = std::function<void(bool ok, const std::string& error)>;

// Reads and decodes a PNG or JPEG file into a texture.
void LoadTextureFileAsync(Engine& engine, std::string path, TextureLoaded done, bool mipmaps = false);
void LoadTextureBytesAsync(Engine& engine, std::vector<uint8_t> bytes, TextureLoaded done, bool mipmaps = false);

enum class ImageFileFormat { Png, Jpeg };
// Encodes a snapshot of the texture's pixels (taken now, so later edits do not race) and writes
// the file atomically.
void SaveTextureAsync(Engine& engine, const Texture& texture, std::string path, ImageFileFormat format,
                      ImageSaved done, int jpegQuality = 90);

}  // namespace zv
