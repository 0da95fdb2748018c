/*
 * Tests the PNG and JPEG codecs by encoding synthetic pixels, decoding them again and comparing:
 * exactly for PNG, within an error bound for JPEG. The failure tests cut, alter or forge file
 * bytes and expect an error message and no pixels. Random input comes from fixed seeds, so a
 * failure repeats on the next run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "engine/render/image_codec.h"

namespace zv {
namespace {

// Values wrap at 256 and vary from pixel to pixel, so shifted rows or swapped channels change the
// result. With alpha on, some pixels have strong colour at low alpha: (13, 1) is 91, 11, 13 with
// alpha 261 - 256 = 5, which would not survive premultiplying to 8 bits and back.
std::vector<Color32> Pattern(int w, int h, bool alpha) {
  std::vector<Color32> px(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      px[size_t(y) * w + x] = {uint8_t(x * 7), uint8_t(y * 11), uint8_t((x * y) & 255), alpha ? uint8_t(x * 20 + y) : uint8_t(255)};
  return px;
}

// Smooth content, the kind JPEG is for.
std::vector<Color32> Smooth(int w, int h) {
  // The sine and cosine terms stay within 28 to 228, so they never wrap and create a hard edge
  // that JPEG would blur.
  std::vector<Color32> px(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      px[size_t(y) * w + x] = {uint8_t(128 + 100 * std::sin(x * 0.05)), uint8_t(128 + 100 * std::cos(y * 0.07)),
                               uint8_t((x + y) / 2), 255};
  return px;
}

// The CRC-32 that PNG chunks use, computed bit by bit. 0u - (c & 1) is all ones when the low bit
// is set and zero otherwise, so the polynomial is applied without a branch.
uint32_t Crc32(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

// Most significant byte first, as PNG stores integers: 13 becomes 0, 0, 0, 13.
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int s = 24; s >= 0; s -= 8) v.push_back(uint8_t(x >> s));
}

// A PNG signature and IHDR claiming the given size, with a valid CRC, and no data after it.
std::vector<uint8_t> PngHeader(uint32_t w, uint32_t h) {
  std::vector<uint8_t> v = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  // The length counts only the data: 4 bytes of width, 4 of height and the 5 below. The CRC covers
  // the chunk type and the data but not this length, so start is taken after it.
  Put32(v, 13);
  size_t start = v.size();
  v.insert(v.end(), {'I', 'H', 'D', 'R'});
  Put32(v, w);
  Put32(v, h);
  // Bit depth 8, colour type 6 (RGBA), then compression, filter and interlace methods, all 0.
  v.insert(v.end(), {8, 6, 0, 0, 0});
  Put32(v, Crc32(&v[start], v.size() - start));
  return v;
}

TEST(ImageCodec, PngRoundTripIsExactWithAndWithoutAlpha) {
  for (bool alpha : {true, false}) {
    const int w = 37, h = 23;  // odd sizes catch row stride mistakes
    auto src = Pattern(w, h, alpha);
    std::vector<uint8_t> png;
    std::string err;
    PngOptions o;
    o.alpha = alpha;
    ASSERT_TRUE(EncodePng(src.data(), w, h, o, png, err)) << err;
    DecodedImage img;
    ASSERT_TRUE(DecodePng(png, img, err)) << err;
    EXPECT_EQ(img.width, w);
    EXPECT_EQ(img.height, h);
    EXPECT_EQ(img.hasAlpha, alpha);
    EXPECT_EQ(img.pixels, src) << (alpha ? "RGBA" : "RGB");
  }
}

TEST(ImageCodec, RowsAreBottomUpInMemoryAndTopDownInFiles) {
  // Bottom row red, top row blue. Stored without compression, the file's rows are readable.
  std::vector<Color32> px = {{255, 0, 0, 255}, {255, 0, 0, 255}, {0, 0, 255, 255}, {0, 0, 255, 255}};
  std::vector<uint8_t> png;
  std::string err;
  PngOptions o;
  o.compression = 0;
  ASSERT_TRUE(EncodePng(px.data(), 2, 2, o, png, err));
  const uint8_t red[] = {255, 0, 0, 255, 255, 0, 0, 255}, blue[] = {0, 0, 255, 255, 0, 0, 255, 255};
  // A row that is not found yields png.size(), which is why both offsets are checked against the
  // size before they are compared.
  auto at = [&](const uint8_t* row) { return std::search(png.begin(), png.end(), row, row + 8) - png.begin(); };
  ASSERT_LT(at(blue), long(png.size()));
  ASSERT_LT(at(red), long(png.size()));
  EXPECT_LT(at(blue), at(red)) << "the top row comes first in the file";
  DecodedImage img;
  ASSERT_TRUE(DecodeImage(png, img, err));
  EXPECT_EQ(img.pixels, px);
  std::vector<uint8_t> jpg;
  ASSERT_TRUE(EncodeJpeg(px.data(), 2, 2, {95, false}, jpg, err));
  ASSERT_TRUE(DecodeImage(jpg, img, err));
  // JPEG is lossy, so only the dominant channel is checked: index 0 is in the bottom row, index 3
  // in the top one.
  EXPECT_GT(img.pixels[0].r, 200);
  EXPECT_GT(img.pixels[3].b, 200);
}

TEST(ImageCodec, JpegRoundTripKeepsAPsnrFloor) {
  const int w = 96, h = 64;
  auto src = Smooth(w, h);
  std::vector<uint8_t> jpg;
  std::string err;
  ASSERT_TRUE(EncodeJpeg(src.data(), w, h, {90, true}, jpg, err)) << err;
  DecodedImage img;
  ASSERT_TRUE(DecodeJpeg(jpg, img, err)) << err;
  ASSERT_EQ(img.width, w);
  ASSERT_EQ(img.height, h);
  EXPECT_FALSE(img.hasAlpha);
  double se = 0;
  for (size_t i = 0; i < src.size(); ++i) {
    const Color32 a = src[i], b = img.pixels[i];
    se += double(a.r - b.r) * (a.r - b.r) + double(a.g - b.g) * (a.g - b.g) + double(a.b - b.b) * (a.b - b.b);
    EXPECT_EQ(b.a, 255);
  }
  // Averaged over three channels; alpha is left out, as JPEG has none and it is checked separately
  // above.
  double mse = se / (3.0 * src.size());
  // The lower bound on mse avoids dividing by zero on a perfect match. A floor of 35 dB allows a
  // mean squared error of about 20.6, or roughly 4.5 levels per channel.
  double psnr = 10 * std::log10(255.0 * 255.0 / std::max(mse, 1e-9));
  EXPECT_GT(psnr, 35.0);
}

TEST(ImageCodec, CorruptAndTruncatedFilesAreErrors) {
  auto src = Pattern(40, 30, true);
  std::vector<uint8_t> png, jpg;
  std::string err;
  ASSERT_TRUE(EncodePng(src.data(), 40, 30, {}, png, err));
  ASSERT_TRUE(EncodeJpeg(src.data(), 40, 30, {}, jpg, err));
  std::mt19937 rng(1);
  std::vector<uint8_t> noise(500);
  for (auto& b : noise) b = uint8_t(rng());
  // Takes the file by value, so the original stays intact for the other cases. XOR with a nonzero
  // constant guarantees that the byte really changes.
  auto flip = [](std::vector<uint8_t> v, size_t at) {
    v[at] ^= 0x5A;
    return v;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
  };
  // The cuts follow the PNG layout: 8 bytes is the signature, 20 ends just after the width in
  // IHDR, and the last 12 are the whole IEND chunk.
  const Case cases[] = {
      {"empty", {}},
      {"noise", noise},
      {"png signature only", std::vector<uint8_t>(png.begin(), png.begin() + 8)},
      {"png cut in the header", std::vector<uint8_t>(png.begin(), png.begin() + 20)},
      {"png cut in the data", std::vector<uint8_t>(png.begin(), png.begin() + long(png.size() / 2))},
      {"png without its end", std::vector<uint8_t>(png.begin(), png.end() - 12)},
      {"png with a damaged chunk", flip(png, png.size() / 2)},
      {"jpeg markers only", std::vector<uint8_t>(jpg.begin(), jpg.begin() + 4)},
      {"jpeg cut in the scan", std::vector<uint8_t>(jpg.begin(), jpg.begin() + long(jpg.size() * 2 / 3))},
  };
  for (const Case& c : cases) {
    // Fresh for each case, so pixels or a message left by an earlier one cannot affect the checks.
    DecodedImage img;
    std::string e;
    EXPECT_FALSE(DecodeImage(c.data, img, e)) << c.name;
    EXPECT_FALSE(e.empty()) << c.name;
    EXPECT_TRUE(img.pixels.empty()) << c.name;
    std::string e2;
    EXPECT_EQ(LoadTexture(c.data, e2), nullptr) << c.name;
  }
}

TEST(ImageCodec, RandomlyDamagedFilesDecodeOrFailCleanly) {
  auto src = Pattern(33, 17, true);
  std::vector<uint8_t> png, jpg;
  std::string err;
  ASSERT_TRUE(EncodePng(src.data(), 33, 17, {}, png, err));
  ASSERT_TRUE(EncodeJpeg(src.data(), 33, 17, {}, jpg, err));
  std::mt19937 rng(42);
  for (const std::vector<uint8_t>* file : {&png, &jpg}) {
    for (int round = 0; round < 300; ++round) {
      std::vector<uint8_t> d = *file;
      int edits = 1 + int(rng() % 8);
      // The first 8 bytes are spared, so the PNG signature and the JPEG's opening marker survive
      // and damage lands further in.
      for (int k = 0; k < edits; ++k) d[8 + rng() % (d.size() - 8)] = uint8_t(rng());
      // About one round in three is also shortened, to between 8 bytes and one less than the full
      // length.
      if (rng() % 3 == 0) d.resize(8 + rng() % (d.size() - 8));
      DecodedImage img;
      std::string e;
      // Either outcome is accepted, since an edit may be harmless. What must hold is consistency:
      // pixels that match the size, or an error and no pixels.
      if (DecodeImage(d, img, e)) {
        EXPECT_EQ(img.pixels.size(), size_t(img.width) * img.height);
        EXPECT_TRUE(ImageLimits::Allowed(img.width, img.height));
      } else {
        EXPECT_FALSE(e.empty());
        EXPECT_TRUE(img.pixels.empty());
      }
    }
  }
}

TEST(ImageCodec, OversizedHeadersAreRefusedBeforeAllocating) {
  std::string err;
  DecodedImage img;
  // The first two have few pixels but a long side, the third has 268,435,456 pixels, and the
  // product of the last overflows 32 bits.
  for (auto [w, h] : {std::pair<uint32_t, uint32_t>{100000, 10}, {16385, 16}, {16384, 16384}, {0x7FFFFFFF, 0x7FFFFFFF}}) {
    EXPECT_FALSE(DecodePng(PngHeader(w, h), img, err)) << w << "x" << h;
    // The message matters: these headers have no image data, so a decoder that missed the size
    // would fail too, but for another reason.
    EXPECT_NE(err.find("out of bounds"), std::string::npos) << err;
  }
  // A real JPEG whose frame header is rewritten to 60000 x 60000.
  auto src = Smooth(16, 16);
  std::vector<uint8_t> jpg;
  ASSERT_TRUE(EncodeJpeg(src.data(), 16, 16, {}, jpg, err));
  // Starts after the two-byte start marker and looks for a baseline (C0) or progressive (C2) frame
  // header. After marker, length and precision, height sits at i + 5 and width at i + 7, high byte
  // first; 0xEA60 is 60000. The loop bound keeps i + 8 inside the file.
  for (size_t i = 2; i + 9 < jpg.size(); ++i) {
    if (jpg[i] == 0xFF && (jpg[i + 1] == 0xC0 || jpg[i + 1] == 0xC2)) {
      jpg[i + 5] = 0xEA;
      jpg[i + 6] = 0x60;
      jpg[i + 7] = 0xEA;
      jpg[i + 8] = 0x60;
      break;
    }
  }
  EXPECT_FALSE(DecodeJpeg(jpg, img, err));
  EXPECT_NE(err.find("out of bounds"), std::string::npos) << err;
  // Encoders refuse sizes they cannot have been given pixels for.
  std::vector<uint8_t> out;
  EXPECT_FALSE(EncodePng(src.data(), 0, 16, {}, out, err));
  EXPECT_FALSE(EncodeJpeg(src.data(), 16, -1, {}, out, err));
}

TEST(ImageCodec, LoadTextureKeepsFormatAndTextureEncodersRoundTrip) {
  auto rgb = Pattern(8, 6, false);
  std::vector<uint8_t> png;
  std::string err;
  PngOptions o;
  o.alpha = false;
  ASSERT_TRUE(EncodePng(rgb.data(), 8, 6, o, png, err));
  TexturePtr t = LoadTexture(png, err, true);
  ASSERT_TRUE(t) << err;
  // The file was written without alpha, and the texture must not gain a channel on loading.
  EXPECT_EQ(t->format(), TextureFormat::RGB24);
  EXPECT_GT(t->mipmapCount(), 1);
  std::vector<uint8_t> again;
  ASSERT_TRUE(EncodeTexturePng(*t, again, err));
  DecodedImage img;
  ASSERT_TRUE(DecodePng(again, img, err));
  EXPECT_EQ(img.pixels, rgb);
  // Must come last: the pointer stays valid, but encoding a destroyed texture has to report
  // failure.
  t->Destroy();
  EXPECT_FALSE(EncodeTexturePng(*t, again, err));
}

}  // namespace
}  // namespace zv
