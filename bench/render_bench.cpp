// Frame, codec and text costs of the CPU rasteriser. The frame targets: 1080x1920 below 8 ms and
// 540x960 below 3 ms, on one core.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <random>

#include "engine/render/canvas_2d.h"
#include "engine/core/files.h"
#include "engine/render/image_codec.h"

namespace zv {
namespace {

// The size_t cast in the index makes the product run in size_t instead of int. Since x stays below
// w, x * 255 / w peaks at 254 for w = 1080 (1079 * 255 / 1080), so it fits a byte. Blue runs from
// 128 to 191, and alpha is 255 throughout.
TexturePtr Background(int w, int h) {
  std::vector<Color32> px(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      px[size_t(y) * w + x] = {uint8_t(x * 255 / w), uint8_t(y * 255 / h), uint8_t(128 + ((x ^ y) & 63)), 255};
  return Texture::FromPixels(w, h, std::move(px));
}

// A sticker: opaque body, soft antialiased rim, transparent corners.
TexturePtr Sticker(int n, Color32 c, bool mipmaps = true) {
  std::vector<Color32> px(size_t(n) * n);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      float dx = (x + 0.5f) / n - 0.5f, dy = (y + 0.5f) / n - 0.5f;
      // The distance from the centre is a fraction of n, so the factor n / 4 makes the rim four
      // texels wide at any size. For n = 256 the disc is opaque out to about 118.9 texels, fades,
      // and is fully transparent from about 122.9.
      float a = std::clamp((0.48f - std::sqrt(dx * dx + dy * dy)) * n / 4.0f, 0.0f, 1.0f);
      // The XOR flips one bit of red and blue in 16-texel bands, so the body is not a flat colour.
      // RGB is not multiplied by alpha: transparent texels keep their colour.
      px[size_t(y) * n + x] = {uint8_t(c.r ^ (x & 16)), c.g, uint8_t(c.b ^ (y & 16)), uint8_t(a * 255)};
    }
  return Texture::FromPixels(n, n, std::move(px), TextureFormat::RGBA32, nullptr, mipmaps);
}

// The scene owns its textures and each item refers to a sticker by index. The draw code puts raw
// pointers from these handles into Paint, so a Scene has to stay alive while it is drawn.
struct Scene {
  int w, h;
  TexturePtr bg;
  std::vector<TexturePtr> stickers;
  struct Item {
    Rect dst;
    int tex;
    Color tint;
  };
  // Vector order is drawing order, so later items land on top of earlier ones.
  std::vector<Item> items;
  std::vector<std::string> lines;
};

// Sprite textures carry mipmaps, as scaled sprite assets do; mipmaps = false measures textures
// without them (the rasteriser then builds a chain on the first shrunk draw).
Scene MakeScene(int w, int h, bool mipmaps = true) {
  Scene s{w, h, Background(w, h), {}, {}, {}};
  // The colour ramps stay within a byte: at i = 7 red is 40 + 175 = 215 and green is 200 - 140 =
  // 60.
  for (int i = 0; i < 8; ++i)
    s.stickers.push_back(Sticker(256, {uint8_t(40 + i * 25), uint8_t(200 - i * 20), 90, 255}, mipmaps));
  // A fixed seed gives the same layout on every run, which keeps timings comparable.
  std::mt19937 rng(7);
  // Sprites keep their 256-pixel size at full resolution and scale with the screen below it.
  float k = w / 1080.0f;
  // At width 1080 the side is 256. At 540 it is 128, so the 256-texel stickers are drawn at half
  // size.
  float side = 256 * k;
  for (int i = 0; i < 200; ++i) {
    // Taking the remainder by w - side keeps the whole sprite on screen: at 1080 the divisor is
    // 824, so x runs from 0 to 823. The height must exceed the side for the same to hold in y.
    float x = float(int(rng() % unsigned(w - int(side))));
    float y = float(int(rng() % unsigned(h - int(side))));
    // Every fourth sprite is translucent, 50 of the 200. As textures repeat every eight items,
    // these are the ones using stickers 0 and 4.
    Color tint = (i % 4 == 0) ? Color{1, 1, 1, 0.6f} : Color::White();
    s.items.push_back({{x, y, side, side}, int(i % 8), tint});
  }
  for (int i = 0; i < 20; ++i) s.lines.push_back("Line " + std::to_string(i) + ": the quick brown fox jumps");
  return s;
}

// Draws back to front: background, sprites, then text. It leaves clearing to the caller and keeps
// no state, so repeated calls do the same drawing.
void DrawScene(Canvas2D& c, const Scene& s, float textSize) {
  Paint bg;
  bg.texture = s.bg.get();
  c.DrawImage({0, 0, float(s.w), float(s.h)}, {0, 0, 1, 1}, bg);
  for (const auto& it : s.items) {
    Paint p;
    p.texture = s.stickers[size_t(it.tex)].get();
    p.color = it.tint;
    c.DrawImage(it.dst, {0, 0, 1, 1}, p);
  }
  TextStyle st;
  st.size = int(textSize);
  for (size_t i = 0; i < s.lines.size(); ++i)
    c.DrawText(s.lines[i], {20, float(s.h) - (i + 1) * textSize * 1.3f, float(s.w) - 40, textSize * 1.3f}, st);
}

void BM_Frame(benchmark::State& state) {
  int w = int(state.range(0)), h = int(state.range(1));
  Scene s = MakeScene(w, h, state.range(2) != 0);
  RasterTarget frame(w, h);
  Canvas2D c(frame);
  float textSize = 40.0f * w / 1080.0f;
  // With mips = 0 this untimed draw also absorbs the building of the mipmap chains, so the loop
  // measures later frames only.
  DrawScene(c, s, textSize);  // warm the glyph cache
  for (auto _ : state) {
    c.Clear(Color::Black());
    DrawScene(c, s, textSize);
    benchmark::DoNotOptimize(frame.data());
  }
}
// The two 540x960 rows differ only in the mips flag, so they can be compared directly.
BENCHMARK(BM_Frame)
    ->ArgNames({"w", "h", "mips"})
    ->Args({1080, 1920, 1})
    ->Args({540, 960, 1})
    ->Args({540, 960, 0})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

// The same sprites rotated and scaled: the general triangle path with bilinear sampling.
void BM_FrameRotated(benchmark::State& state) {
  // Unlike BM_Frame, this draws no text, does not clear and has no untimed first draw. The
  // background is repainted on each pass.
  int w = int(state.range(0)), h = int(state.range(1));
  Scene s = MakeScene(w, h);
  RasterTarget frame(w, h);
  Canvas2D c(frame);
  for (auto _ : state) {
    Paint bg;
    bg.texture = s.bg.get();
    c.DrawImage({0, 0, float(w), float(h)}, {0, 0, 1, 1}, bg);
    int i = 0;
    for (const auto& it : s.items) {
      Paint p;
      p.texture = s.stickers[size_t(it.tex)].get();
      p.color = it.tint;
      // The step of 37 degrees shares no factor with 360, so all 200 sprites get different angles;
      // i = 10 gives 370 % 360 = 10 degrees. The 0.9 scale is folded into cs and sn, so the corner
      // formulas below need no separate factor.
      float a = (i++ * 37 % 360) * kDeg2Rad, cs = std::cos(a) * 0.9f, sn = std::sin(a) * 0.9f;
      float cx = it.dst.center().x, cy = it.dst.center().y, r = it.dst.width / 2;
      // The corners are (-r,-r), (r,-r), (r,r) and (-r,r) rotated about the centre, in the same
      // order as their texture coordinates. With angle 0 the first one is (cx - 0.9r, cy - 0.9r).
      Vertex2D v[4] = {{{cx - r * cs + r * sn, cy - r * sn - r * cs}, {0, 0}},
                       {{cx + r * cs + r * sn, cy + r * sn - r * cs}, {1, 0}},
                       {{cx + r * cs - r * sn, cy + r * sn + r * cs}, {1, 1}},
                       {{cx - r * cs - r * sn, cy - r * sn + r * cs}, {0, 1}}};
      c.DrawQuad(v, p);
    }
    benchmark::DoNotOptimize(frame.data());
  }
}
BENCHMARK(BM_FrameRotated)->Args({1080, 1920})->Unit(benchmark::kMillisecond);

void BM_TextLayout(benchmark::State& state) {
  TextStyle st;
  st.size = 40;
  std::string text = "The <b>quick</b> brown <color=#ff0000>fox</color> jumps over the lazy dog. ";
  // Doubling three times gives eight copies of the sentence, tags included.
  for (int i = 0; i < 3; ++i) text += text;
  // One untimed call keeps any first-use work out of the loop.
  LayoutText(text, {0, 0, 1000, 2000}, st);
  for (auto _ : state) benchmark::DoNotOptimize(LayoutText(text, {0, 0, 1000, 2000}, st));
}
BENCHMARK(BM_TextLayout)->Unit(benchmark::kMicrosecond);

// A child's drawing: white paper with thick coloured strokes, the PNG the drawing tools save.
std::vector<Color32> Drawing(int w, int h) {
  RasterTarget t(w, h);
  Canvas2D c(t);
  c.Clear(Color::White());
  // The disc is nearly white, so the paint colour decides how each stroke looks.
  auto disc = Sticker(64, {255, 255, 255, 255});
  std::mt19937 rng(3);
  for (int stroke = 0; stroke < 40; ++stroke) {
    Paint p;
    p.texture = disc.get();
    p.color = Color::FromBytes(uint8_t(rng()), uint8_t(rng()), uint8_t(rng()));
    float x = float(rng() % unsigned(w)), y = float(rng() % unsigned(h)), dx = 0, dy = 0;
    for (int i = 0; i < 150; ++i) {
      // The walk changes its step by -4 to 4 per axis and caps it at 12. That is far less than the
      // 48-pixel stamp, so neighbouring stamps overlap into one continuous stroke.
      dx = std::clamp(dx + float(int(rng() % 9) - 4), -12.0f, 12.0f);
      dy = std::clamp(dy + float(int(rng() % 9) - 4), -12.0f, 12.0f);
      // Clamping holds the centre on the paper, though a stamp may still hang 24 pixels over the
      // edge.
      x = std::clamp(x + dx, 0.0f, float(w));
      y = std::clamp(y + dy, 0.0f, float(h));
      c.DrawImage({x - 24, y - 24, 48, 48}, {0, 0, 1, 1}, p);
    }
  }
  return t.ReadPixels(t.bounds());
}

void BM_PngEncodeDrawing(benchmark::State& state) {
  auto px = Drawing(1080, 1920);
  std::vector<uint8_t> out;
  std::string err;
  PngOptions o;
  // The argument is the compression level, and the bytes counter below shows the size each level
  // pays for its speed.
  o.compression = int(state.range(0));
  for (auto _ : state) {
    EncodePng(px.data(), 1080, 1920, o, out, err);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = double(out.size());
}
BENCHMARK(BM_PngEncodeDrawing)->Arg(1)->Arg(2)->Arg(3)->Arg(6)->Unit(benchmark::kMillisecond);

void BM_PngDecodeDrawing(benchmark::State& state) {
  auto px = Drawing(1080, 1920);
  std::vector<uint8_t> png;
  std::string err;
  // Encoding happens once, with default options, so only decoding is timed.
  EncodePng(px.data(), 1080, 1920, {}, png, err);
  DecodedImage img;
  for (auto _ : state) {
    DecodePng(png, img, err);
    benchmark::DoNotOptimize(img.pixels.data());
  }
}
BENCHMARK(BM_PngDecodeDrawing)->Unit(benchmark::kMillisecond);

// Renders the full frame scene as the JPEG input: a gradient, soft rims and sharp text together.
std::vector<Color32> Photo() {
  Scene s = MakeScene(1080, 1920);
  RasterTarget t(1080, 1920);
  Canvas2D c(t);
  DrawScene(c, s, 40);
  return t.ReadPixels(t.bounds());
}

void BM_JpegEncode(benchmark::State& state) {
  auto px = Photo();
  std::vector<uint8_t> out;
  std::string err;
  for (auto _ : state) {
    EncodeJpeg(px.data(), 1080, 1920, {}, out, err);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = double(out.size());
}
BENCHMARK(BM_JpegEncode)->Unit(benchmark::kMillisecond);

void BM_JpegDecode(benchmark::State& state) {
  auto px = Photo();
  std::vector<uint8_t> jpg;
  std::string err;
  EncodeJpeg(px.data(), 1080, 1920, {}, jpg, err);
  DecodedImage img;
  for (auto _ : state) {
    DecodeJpeg(jpg, img, err);
    benchmark::DoNotOptimize(img.pixels.data());
  }
}
BENCHMARK(BM_JpegDecode)->Unit(benchmark::kMillisecond);

// Writes the benchmark's images for comparing with the command-line tools:
// drawing.png, drawing.ppm... (see the closing note of the render module).
void DumpImages(const std::string& dir) {
  auto writePpm = [](const std::string& path, const std::vector<Color32>& px, int w, int h) {
    std::string out = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    // Rows go out from the last to the first because row 0 of the pixel buffer is the bottom one,
    // while a PPM starts at the top. Alpha is dropped, as P6 holds three bytes per pixel.
    for (int y = h - 1; y >= 0; --y)
      for (int x = 0; x < w; ++x) {
        const Color32& c = px[size_t(y) * w + x];
        out += char(c.r);
        out += char(c.g);
        out += char(c.b);
      }
    files::WriteAtomic(path, out);
  };
  std::string err;
  // Both encoders share this buffer, so each result is written to disk before the next encode
  // replaces it.
  std::vector<uint8_t> bytes;
  auto drawing = Drawing(1080, 1920);
  EncodePng(drawing.data(), 1080, 1920, {}, bytes, err);
  files::WriteAtomic(dir + "/drawing.png", bytes);
  auto photo = Photo();
  writePpm(dir + "/photo.ppm", photo, 1080, 1920);
  EncodeJpeg(photo.data(), 1080, 1920, {}, bytes, err);
  files::WriteAtomic(dir + "/photo.jpg", bytes);
}

}  // namespace
}  // namespace zv

// Setting ZV_BENCH_DUMP writes the images and exits before the benchmark library is initialised,
// so no timings are taken in that mode.
int main(int argc, char** argv) {
  if (const char* dir = std::getenv("ZV_BENCH_DUMP")) {
    zv::DumpImages(dir);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
