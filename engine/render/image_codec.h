#pragma once
// PNG and JPEG in memory. Decoders check the header's size against ImageLimits before they
// allocate, and turn corrupt or truncated data into an error text.
// Pixels are straight-alpha Color32, bottom row first (the texture order).
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/render/texture.h"

namespace zv {

enum class ImageFileKind { Unknown, Png, Jpeg };

struct DecodedImage {
  int width = 0, height = 0;
  bool hasAlpha = false;
  std::vector<Color32> pixels;
};

ImageFileKind SniffImageKind(std::span<const uint8_t> data);

bool DecodePng(std::span<const uint8_t> data, DecodedImage& out, std::string& error);
bool DecodeJpeg(std::span<const uint8_t> data, DecodedImage& out, std::string& error);
// By content, not by name.
bool DecodeImage(std::span<const uint8_t> data, DecodedImage& out, std::string& error);

struct PngOptions {
  bool alpha = true;        // false writes RGB
  int compression = 3;      // zlib level 0..9; 3 is the frame-grab trade-off
};
bool EncodePng(const Color32* pixels, int width, int height, const PngOptions& options,
               std::vector<uint8_t>& out, std::string& error);

struct JpegOptions {
  int quality = 90;
  bool subsample = true;  // 4:2:0 chroma
};
bool EncodeJpeg(const Color32* pixels, int width, int height, const JpegOptions& options,
                std::vector<uint8_t>& out, std::string& error);

// Decodes into a new texture (RGBA32 when the file has alpha, else RGB24); null with the error.
TexturePtr LoadTexture(std::span<const uint8_t> data, std::string& error, bool mipmaps = false);
bool EncodeTexturePng(const Texture& tex, std::vector<uint8_t>& out, std::string& error);
bool EncodeTextureJpeg(const Texture& tex, int quality, std::vector<uint8_t>& out, std::string& error);

}  // namespace zv
