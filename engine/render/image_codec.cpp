/*
 * Turns PNG and JPEG bytes into pixel arrays and back, through libpng and TurboJPEG. DecodeImage
 * picks a decoder from the leading bytes, and LoadTexture and the two texture encoders wrap the
 * raw-pixel functions for Texture objects. For PNG, the public function owns the vectors and a
 * small state struct, while ReadPng or WritePng makes the libpng calls and the callbacks reach
 * that struct through libpng's user pointers. A libpng error copies its text into the struct and
 * jumps back to the setjmp point; the public function then builds the caller's error string. A
 * failed decode leaves the output image empty.
 */
#include "engine/render/image_codec.h"

#include <png.h>
#include <turbojpeg.h>

#include <csetjmp>
#include <cstring>

namespace zv {

// Looks only at the leading bytes, so a match does not mean the rest will decode. Each length test
// comes before the bytes are read, so short or empty input yields Unknown.
ImageFileKind SniffImageKind(std::span<const uint8_t> d) {
  static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (d.size() >= 8 && std::memcmp(d.data(), kPng, 8) == 0) return ImageFileKind::Png;
  if (d.size() >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) return ImageFileKind::Jpeg;
  return ImageFileKind::Unknown;
}

namespace {

std::string SizeError(uint64_t w, uint64_t h) {
  return "image size " + std::to_string(w) + "x" + std::to_string(h) + " is out of bounds (at most " +
         std::to_string(ImageLimits::kMaxSide) + " a side)";
}

// libpng reports through longjmp: everything below keeps C++ objects out of the jumped-over frame.
struct PngIo {
  const uint8_t* data;
  size_t size;
  // Never exceeds size: PngRead advances it only after checking what remains.
  size_t pos;
  // A plain array, since a longjmp must not skip the destructor of a string.
  char message[256];
};

// libpng requires that an error handler never returns, so this ends in a jump to the caller's
// setjmp point. The text is copied first, cut to fit the buffer.
void PngError(png_structp png, png_const_charp msg) {
  auto* io = static_cast<PngIo*>(png_get_error_ptr(png));
  std::snprintf(io->message, sizeof io->message, "%s", msg ? msg : "PNG error");
  png_longjmp(png, 1);
}
void PngWarning(png_structp, png_const_charp) {}

void PngRead(png_structp png, png_bytep out, png_size_t n) {
  auto* io = static_cast<PngIo*>(png_get_io_ptr(png));
  // Comparing with the remaining bytes avoids the overflow that pos + n could hit. With size 100,
  // pos 90 and n 20, only 10 remain and the read fails.
  if (io->size - io->pos < n) png_error(png, "truncated PNG data");
  std::memcpy(out, io->data + io->pos, n);
  io->pos += n;
}

// Returns 0 on success, 1 on a libpng error, 2 when the size is out of bounds.
int ReadPng(PngIo& io, DecodedImage& out, std::vector<png_bytep>& rows) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &io, PngError, PngWarning);
  if (!png) return 1;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return 1;
  }
  // Errors raised by the libpng calls below land here a second time, with a non-zero value. Both
  // png and info are set before this point and not reassigned after it, so they are still valid to
  // destroy.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return 1;
  }
  png_set_user_limits(png, ImageLimits::kMaxSide, ImageLimits::kMaxSide);
  // Caps the memory libpng may take for one chunk at 64 MiB, so a small file cannot ask for a huge
  // ancillary chunk.
  png_set_chunk_malloc_max(png, 64u << 20);
  png_set_read_fn(png, &io, PngRead);
  png_read_info(png, info);
  png_uint_32 w = 0, h = 0;
  int depth = 0, color = 0, interlace = 0;
  png_get_IHDR(png, info, &w, &h, &depth, &color, &interlace, nullptr, nullptr);
  if (!ImageLimits::Allowed(w, h)) {
    // The refused size travels back in out for the error text; the cap keeps the conversion to int
    // from overflowing.
    out.width = int(std::min<png_uint_32>(w, 1u << 30));
    out.height = int(std::min<png_uint_32>(h, 1u << 30));
    png_destroy_read_struct(&png, &info, nullptr);
    return 2;
  }
  // Read before the transforms are set up: it records whether the file carries transparency, as a
  // channel or a tRNS chunk, not whether some pixel is actually see-through.
  bool alpha = (color & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, info, PNG_INFO_tRNS);
  // The transforms from here on bring each colour type and depth to four 8-bit channels, matching
  // Color32. They must be registered before png_read_update_info, which computes the final row
  // layout.
  if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (color == PNG_COLOR_TYPE_GRAY || color == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (depth == 16) png_set_strip_16(png);
  // Adds an opaque fourth byte to images that have no alpha of their own.
  png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  // Guards the row pointers below: a row longer than w * 4 bytes would write past its slot in the
  // pixel array.
  if (png_get_rowbytes(png, info) != size_t(w) * 4) png_error(png, "unexpected PNG row layout");
  out.width = int(w);
  out.height = int(h);
  out.hasAlpha = alpha;
  out.pixels.resize(size_t(w) * h);
  rows.resize(h);
  // PNG stores the top row first, so file row y goes to array row h - 1 - y. With h = 3, file row
  // 0 lands in row 2.
  for (png_uint_32 y = 0; y < h; ++y) rows[y] = reinterpret_cast<png_bytep>(&out.pixels[size_t(h - 1 - y) * w]);
  png_read_image(png, rows.data());
  // Reads on to the end chunk, so a file cut off after its pixel data still fails.
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return 0;
}

struct PngSink {
  std::vector<uint8_t>* out;
  char message[256];
};

void PngWrite(png_structp png, png_bytep data, png_size_t n) {
  auto* s = static_cast<PngSink*>(png_get_io_ptr(png));
  s->out->insert(s->out->end(), data, data + n);
}
void PngFlush(png_structp) {}
void PngWriteError(png_structp png, png_const_charp msg) {
  auto* s = static_cast<PngSink*>(png_get_error_ptr(png));
  std::snprintf(s->message, sizeof s->message, "%s", msg ? msg : "PNG error");
  png_longjmp(png, 1);
}

bool WritePng(PngSink& sink, int w, int h, bool alpha, int level, std::vector<png_bytep>& rows) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, PngWriteError, PngWarning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  // Write errors return here, with the text already in sink.message.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &sink, PngWrite, PngFlush);
  png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), 8, alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, level);
  // One cheap predictor: the adaptive search costs more than it saves on drawings.
  png_set_filter(png, 0, level == 0 ? PNG_FILTER_NONE : PNG_FILTER_UP);
  png_write_info(png, info);
  // The source rows stay four bytes a pixel, so for RGB output libpng is told to drop the last
  // byte of each.
  if (!alpha) png_set_filler(png, 0, PNG_FILLER_AFTER);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool DecodePng(std::span<const uint8_t> data, DecodedImage& out, std::string& error) {
  out = {};
  if (SniffImageKind(data) != ImageFileKind::Png) {
    error = "not a PNG file";
    return false;
  }
  // The size is in the first chunk: refuse before libpng sees the rest.
  if (data.size() >= 24 && std::memcmp(data.data() + 12, "IHDR", 4) == 0) {
    auto be32 = [&](size_t at) {
      // Big-endian, as PNG stores it: bytes 00 00 02 00 give 512. Width sits at offset 16, after
      // the 8-byte signature, the chunk length and the chunk type.
      return uint64_t(data[at]) << 24 | uint64_t(data[at + 1]) << 16 | uint64_t(data[at + 2]) << 8 | data[at + 3];
    };
    uint64_t w = be32(16), h = be32(20);
    if (!ImageLimits::Allowed(int64_t(w), int64_t(h))) {
      error = SizeError(w, h);
      return false;
    }
  }
  PngIo io{data.data(), data.size(), 0, {}};
  std::vector<png_bytep> rows;
  int rc = 1;
  try {
    rc = ReadPng(io, out, rows);
  } catch (const std::bad_alloc&) {
    std::snprintf(io.message, sizeof io.message, "out of memory");
  }
  if (rc == 0) return true;
  // Code 2 left the refused size in out, so the message has to be built before out is cleared.
  error = rc == 2 ? SizeError(out.width, out.height) : std::string("PNG: ") + (io.message[0] ? io.message : "decode failed");
  out = {};
  return false;
}

bool DecodeJpeg(std::span<const uint8_t> data, DecodedImage& out, std::string& error) {
  out = {};
  if (SniffImageKind(data) != ImageFileKind::Jpeg) {
    error = "not a JPEG file";
    return false;
  }
  tjhandle tj = tjInitDecompress();
  if (!tj) {
    error = "JPEG: decoder unavailable";
    return false;
  }
  int w = 0, h = 0, subsamp = 0, cs = 0;
  auto* src = const_cast<unsigned char*>(data.data());
  bool ok = false;
  if (tjDecompressHeader3(tj, src, (unsigned long)data.size(), &w, &h, &subsamp, &cs) != 0) {
    error = std::string("JPEG: ") + tjGetErrorStr2(tj);
  } else if (!ImageLimits::Allowed(w, h)) {
    error = SizeError(uint64_t(w), uint64_t(h));
  } else {
    try {
      // Allocated only once the header's size has passed the limits.
      out.pixels.resize(size_t(w) * h);
      // Truncated data is a warning to libjpeg; here it is an error, as are runaway scan counts.
      int flags = TJFLAG_BOTTOMUP | TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS;
      if (tjDecompress2(tj, src, (unsigned long)data.size(), reinterpret_cast<unsigned char*>(out.pixels.data()), w,
                        w * 4, h, TJPF_RGBA, flags) != 0) {
        error = std::string("JPEG: ") + tjGetErrorStr2(tj);
      } else {
        // The size is set only after a full decode. JPEG has no alpha channel, and TurboJPEG fills
        // that byte as opaque.
        out.width = w;
        out.height = h;
        out.hasAlpha = false;
        ok = true;
      }
    } catch (const std::bad_alloc&) {
      error = "JPEG: out of memory";
    }
  }
  // Each path past the init check meets here, after its error text has been read from the handle.
  tjDestroy(tj);
  if (!ok) out = {};
  return ok;
}

bool DecodeImage(std::span<const uint8_t> data, DecodedImage& out, std::string& error) {
  switch (SniffImageKind(data)) {
    case ImageFileKind::Png: return DecodePng(data, out, error);
    case ImageFileKind::Jpeg: return DecodeJpeg(data, out, error);
    default:
      error = data.empty() ? "empty image data" : "unknown image format (not PNG or JPEG)";
      out = {};
      return false;
  }
}

bool EncodePng(const Color32* pixels, int width, int height, const PngOptions& options, std::vector<uint8_t>& out,
               std::string& error) {
  out.clear();
  if (!pixels || !ImageLimits::Allowed(width, height)) {
    // Negative sides are shown as 0; cast directly, -1 would print as a 20-digit number.
    error = "PNG: " + SizeError(uint64_t(std::max(width, 0)), uint64_t(std::max(height, 0)));
    return false;
  }
  // A starting guess of one byte per pixel, a quarter of the raw size; the vector grows if the
  // file needs more.
  out.reserve(size_t(width) * height);
  std::vector<png_bytep> rows(height);
  // Undoes the bottom-first order by pointing row 0 at the last array row, so no pixels are
  // copied. The const_cast only satisfies libpng's signature.
  for (int y = 0; y < height; ++y)
    rows[y] = reinterpret_cast<png_bytep>(const_cast<Color32*>(pixels + size_t(height - 1 - y) * width));
  PngSink sink{&out, {}};
  if (!WritePng(sink, width, height, options.alpha, std::clamp(options.compression, 0, 9), rows)) {
    error = std::string("PNG: ") + (sink.message[0] ? sink.message : "encode failed");
    out.clear();
    return false;
  }
  return true;
}

bool EncodeJpeg(const Color32* pixels, int width, int height, const JpegOptions& options, std::vector<uint8_t>& out,
                std::string& error) {
  out.clear();
  if (!pixels || !ImageLimits::Allowed(width, height)) {
    error = "JPEG: " + SizeError(uint64_t(std::max(width, 0)), uint64_t(std::max(height, 0)));
    return false;
  }
  // libjpeg's own limit on a side, tested here to give a clearer message.
  if (width > 65500 || height > 65500) {
    error = "JPEG: image too large for the format";
    return false;
  }
  tjhandle tj = tjInitCompress();
  if (!tj) {
    error = "JPEG: encoder unavailable";
    return false;
  }
  // A null buffer makes TurboJPEG allocate the output itself, which is why it is released with
  // tjFree after the copy into out.
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  int rc = tjCompress2(tj, reinterpret_cast<const unsigned char*>(pixels), width, width * 4, height, TJPF_RGBA, &buf,
                       &size, options.subsample ? TJSAMP_420 : TJSAMP_444, std::clamp(options.quality, 1, 100),
                       TJFLAG_BOTTOMUP);
  bool ok = rc == 0;
  if (ok) out.assign(buf, buf + size);
  else error = std::string("JPEG: ") + tjGetErrorStr2(tj);
  tjFree(buf);
  tjDestroy(tj);
  return ok;
}

// Pixels are moved into the texture, not copied. A failure in either step returns its reason
// through error.
TexturePtr LoadTexture(std::span<const uint8_t> data, std::string& error, bool mipmaps) {
  DecodedImage img;
  if (!DecodeImage(data, img, error)) return nullptr;
  return Texture::FromPixels(img.width, img.height, std::move(img.pixels),
                             img.hasAlpha ? TextureFormat::RGBA32 : TextureFormat::RGB24, &error, mipmaps);
}

bool EncodeTexturePng(const Texture& tex, std::vector<uint8_t>& out, std::string& error) {
  if (tex.destroyed() || tex.width() == 0) {
    error = "PNG: texture has no pixels";
    return false;
  }
  PngOptions o;
  // A texture without alpha is written as three-channel RGB.
  o.alpha = tex.hasAlpha();
  return EncodePng(tex.GetPixels32().data(), tex.width(), tex.height(), o, out, error);
}

bool EncodeTextureJpeg(const Texture& tex, int quality, std::vector<uint8_t>& out, std::string& error) {
  if (tex.destroyed() || tex.width() == 0) {
    error = "JPEG: texture has no pixels";
    return false;
  }
  JpegOptions o;
  o.quality = quality;
  return EncodeJpeg(tex.GetPixels32().data(), tex.width(), tex.height(), o, out, error);
}

}  // namespace zv
