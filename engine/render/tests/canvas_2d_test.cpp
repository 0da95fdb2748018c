/*
 * Checks the pixels that Canvas2D and RasterTarget produce: blending, clipping, masks, sampling,
 * triangle coverage, shader kinds and read-back. The tests draw into fresh targets and compare the
 * result with fixed values, with a reference computed in the test, or with the same geometry drawn
 * another way. GetPixel32 gives straight colour, while GetPremultiplied gives the packed stored
 * form, so references for the latter are multiplied by alpha first. The helpers here build uniform
 * or varied textures and compare premultiplied pixels.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/render/canvas_2d.h"
#include "engine/render/pixel.h"
#include "test_fixtures.h"

namespace zv {
namespace {

// With all texels equal, a result depends on the colour arithmetic and not on which texel was
// sampled or how it was filtered.
TexturePtr Solid(int n, Color32 c) { return Texture::FromPixels(n, n, std::vector<Color32>(size_t(n) * n, c)); }

// FlatRect passes the colour directly, while the other two multiply a white texture by the paint
// colour, so one expected value serves all three.
enum class Path { FlatRect, TexturedImage, Triangles };

// Draws a colour over 8x8 through one of the three ways a draw reaches the span pipeline.
void DrawOver(Canvas2D& c, Path path, Color col) {
  // Built once and kept for the whole run, as Paint takes only a raw pointer to it.
  static TexturePtr white = Solid(8, {255, 255, 255, 255});
  Paint p;
  p.color = col;
  switch (path) {
    case Path::FlatRect: c.FillRect({0, 0, 8, 8}, col); break;
    case Path::TexturedImage:
      p.texture = white.get();
      c.DrawImage({0, 0, 8, 8}, {0, 0, 1, 1}, p);
      break;
    case Path::Triangles: {
      p.texture = white.get();
      Vertex2D v[4] = {{{0, 0}, {0, 0}}, {{8, 0}, {1, 0}}, {{8, 8}, {1, 1}}, {{0, 8}, {0, 1}}};
      const uint32_t idx[6] = {0, 1, 2, 0, 2, 3};
      c.DrawTriangles(v, idx, p);
      break;
    }
  }
}

TEST(Canvas2D, SourceOverIsPremultipliedWithACorrectAlphaChannel) {
  struct Case {
    const char* name;
    Color dst, src;
    Color32 expect;  // straight
  };
  // Worked case, 50% red over 50% blue: alpha is 0.5 + 0.5 * 0.5 = 0.75, or 191. Premultiplied red
  // is 0.5 and blue 0.25; dividing by 0.75 gives 170 and 85.
  const Case cases[] = {
      {"50% white over transparent reads alpha 128", Color::Clear(), {1, 1, 1, 0.5f}, {255, 255, 255, 128}},
      {"50% red over opaque blue", Color::FromBytes(0, 0, 255), {1, 0, 0, 0.5f}, {128, 0, 127, 255}},
      {"opaque replaces", Color::FromBytes(9, 9, 9), {0, 1, 0, 1}, {0, 255, 0, 255}},
      {"50% over 50% gives 75%", {0, 0, 1, 0.5f}, {1, 0, 0, 0.5f}, {170, 0, 85, 191}},
      {"transparent changes nothing", Color::FromBytes(1, 2, 3), {1, 1, 1, 0}, {1, 2, 3, 255}},
  };
  for (Path path : {Path::FlatRect, Path::TexturedImage, Path::Triangles}) {
    for (const Case& k : cases) {
      RasterTarget t(8, 8);
      Canvas2D c(t);
      c.Clear(k.dst);
      DrawOver(c, path, k.src);
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
          Color32 got = t.GetPixel32(x, y);
          // One step of tolerance per channel allows for rounding to bytes and back from
          // premultiplied form.
          ASSERT_NEAR(got.r, k.expect.r, 1) << k.name << " path " << int(path);
          ASSERT_NEAR(got.g, k.expect.g, 1) << k.name << " path " << int(path);
          ASSERT_NEAR(got.b, k.expect.b, 1) << k.name << " path " << int(path);
          ASSERT_NEAR(got.a, k.expect.a, 1) << k.name << " path " << int(path);
        }
    }
  }
}

TEST(Canvas2D, ClearFillsExactlyTheClippedArea) {
  // Small and screen-sized areas (the latter cleared in bands on several threads), one not a
  // whole number of bands high.
  for (IRect area : {IRect{3, 2, 5, 4}, IRect{17, 9, 630, 555}, IRect{-40, -10, 800, 800}}) {
    RasterTarget t(700, 600);
    // The whole target gets a known colour first, so a pixel the clipped clear misses and one it
    // wrongly touches both show up.
    t.Clear(Color::FromBytes(1, 2, 3));
    Canvas2D c(t);
    c.PushClip(area);
    c.Clear(Color::FromBytes(200, 100, 0));
    // The third area runs past every side of the 700x600 target, so its intersection is the full
    // bounds and no pixel may keep the first colour.
    const IRect in = area.Intersect(t.bounds());
    for (int y = 0; y < t.height(); ++y)
      for (int x = 0; x < t.width(); ++x) {
        const bool inside = x >= in.x && x < in.xMax() && y >= in.y && y < in.yMax();
        // The parentheses around each Color32 keep the commas in its braces from splitting the
        // macro's arguments.
        ASSERT_EQ(t.GetPixel32(x, y), inside ? (Color32{200, 100, 0, 255}) : (Color32{1, 2, 3, 255}))
            << area.width << "x" << area.height << " at " << x << "," << y;
      }
  }
}

TEST(Canvas2D, AdditiveBlendSaturates) {
  RasterTarget t(4, 4);
  Canvas2D c(t);
  c.Clear(Color::FromBytes(200, 100, 0));
  c.FillRect({0, 0, 4, 4}, Color::FromBytes(100, 100, 100), BlendMode::Additive);
  // Red would be 200 + 100 = 300 and stops at 255; green reaches 200 and blue 100 without a limit.
  EXPECT_EQ(t.GetPixel32(1, 1), (Color32{255, 200, 100, 255}));
}

TEST(Canvas2D, TrianglesSharingAnEdgeCoverEachPixelOnce) {
  // A translucent rotated quad as two triangles: a pixel blended twice would read more alpha.
  RasterTarget t(64, 64);
  Canvas2D c(t);
  Vertex2D v[4];
  testing::QuadCorners(v, 32, 32, 40, 30, 33);
  const uint32_t idx[6] = {0, 1, 2, 0, 2, 3};
  Paint p;
  p.color = {1, 1, 1, 0.5f};
  c.DrawTriangles(v, idx, p);
  // A fan of triangles around a centre vertex shares edges in every direction.
  std::vector<Vertex2D> fan{{{32, 32}, {}}};
  // Step 12 returns to the angle of step 0 as a vertex of its own. The rim therefore has indices 1
  // to 13, and the last triangle can use i + 1 = 13 without wrapping round.
  for (int i = 0; i <= 12; ++i) fan.push_back({{32 + 30 * std::cos(i * kPi / 6), 32 + 30 * std::sin(i * kPi / 6)}, {}});
  std::vector<uint32_t> fi;
  for (uint32_t i = 1; i <= 12; ++i) fi.insert(fi.end(), {0, i, i + 1});
  RasterTarget t2(64, 64);
  Canvas2D(t2).DrawTriangles(fan, fi, p);
  for (const RasterTarget* r : {&t, &t2}) {
    int covered = 0;
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) {
        uint32_t a = px::A(r->GetPremultiplied(x, y));
        // Half alpha is stored as 128. A pixel on a shared edge blended by both triangles would
        // read about 192, and one skipped by both would read 0.
        ASSERT_TRUE(a == 0 || a == 128) << x << "," << y << " alpha " << a;
        covered += a ? 1 : 0;
      }
    // The quad's area is 40 * 30 = 1200 pixels and the fan's about 2700, so this fails a draw that
    // leaves out much of the shape, which the alpha check alone would accept.
    EXPECT_GT(covered, 900);
  }
}

TEST(Canvas2D, ClipRectsNestAndMasksScaleCoverage) {
  RasterTarget t(16, 16);
  Canvas2D c(t);
  c.PushClip({4, 4, 8, 8});
  c.PushClip({0, 0, 6, 16});  // intersects to x 4..6
  c.FillRect({0, 0, 16, 16}, Color::White());
  c.PopClip();
  EXPECT_EQ(t.GetPixel32(5, 5).a, 255);
  // The right edge of a clip is exclusive, so x = 5 is the last column drawn. The pixel at (5, 2)
  // passes the inner clip but lies below the outer one, which starts at y = 4.
  EXPECT_EQ(t.GetPixel32(6, 5).a, 0);
  EXPECT_EQ(t.GetPixel32(5, 2).a, 0);
  // Popping must bring back the outer clip itself, not the intersection with the popped one.
  EXPECT_EQ(c.clip(), (IRect{4, 4, 8, 8}));
  c.PopClip();
  c.PopClip();  // popping the last clip is harmless
  EXPECT_EQ(c.clip(), t.bounds());

  t.Clear(Color::Clear());
  // The mask covers x and y from 2 up to but not including 6. Coverage 128 scales opaque red to
  // alpha 128, while its straight colour stays 255.
  CoverageMask m({2, 2, 4, 4}, 128);
  c.SetMask(&m);
  c.FillRect({0, 0, 16, 16}, Color::FromBytes(255, 0, 0));
  c.SetMask(nullptr);
  EXPECT_EQ(t.GetPixel32(3, 3), (Color32{255, 0, 0, 128}));
  EXPECT_EQ(t.GetPixel32(7, 3).a, 0) << "outside the mask's area";
  // A mask built from a drawn shape's alpha.
  RasterTarget shape(16, 16);
  Canvas2D(shape).FillRect({8, 8, 8, 8}, Color::White());
  // Only the quarter from (8, 8) upwards was drawn into the shape, so coverage is full at (12, 12)
  // and zero at (4, 4).
  CoverageMask fromShape = CoverageMask::FromAlpha(shape, shape.bounds());
  t.Clear(Color::Clear());
  c.SetMask(&fromShape);
  c.FillRect({0, 0, 16, 16}, Color::White());
  EXPECT_EQ(t.GetPixel32(12, 12).a, 255);
  EXPECT_EQ(t.GetPixel32(4, 4).a, 0);
}

TEST(Canvas2D, SamplingExactCopyNearestBilinearRepeatAndMips) {
  auto q = testing::Quadrants(8);
  RasterTarget t(32, 32);
  Canvas2D c(t);
  // The position is whole pixels and the size is unscaled, so each pixel centre falls on a texel
  // centre and no filtering may change the value.
  c.DrawImage({3, 5, 8, 8}, {0, 0, 1, 1}, Paint{q.get()});
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) ASSERT_EQ(t.GetPixel32(3 + x, 5 + y), q->GetPixel32(x, y)) << "1:1 is an exact copy";

  // 2x upscale of a black/white pair: nearest keeps hard halves, bilinear makes a ramp.
  auto pair = Texture::FromPixels(2, 1, {{0, 0, 0, 255}, {255, 255, 255, 255}});
  Paint near{pair.get()};
  near.filter = FilterMode::Point;
  Paint lin{pair.get()};
  lin.filter = FilterMode::Bilinear;
  RasterTarget a(8, 1), b(8, 1);
  Canvas2D(a).DrawImage({0, 0, 8, 1}, {0, 0, 1, 1}, near);
  Canvas2D(b).DrawImage({0, 0, 8, 1}, {0, 0, 1, 1}, lin);
  // Eight pixels over two texels give four pixels to each, so nearest sampling must switch between
  // pixels 3 and 4.
  EXPECT_EQ(a.GetPixel32(3, 0).r, 0);
  EXPECT_EQ(a.GetPixel32(4, 0).r, 255);
  EXPECT_EQ(b.GetPixel32(0, 0).r, 0) << "clamped edge";
  // The centre of pixel 3 is at 3.5 / 4 = 0.875 texels, which is 0.375 of the way from the first
  // texel centre to the second: about 96. Pixel 4 is 0.625 of the way, about 159.
  EXPECT_GT(b.GetPixel32(3, 0).r, 60);
  EXPECT_LT(b.GetPixel32(3, 0).r, 130);
  EXPECT_LT(b.GetPixel32(3, 0).r, b.GetPixel32(4, 0).r);

  auto rep = Texture::FromPixels(2, 1, {{255, 0, 0, 255}, {0, 0, 255, 255}});
  rep->SetWrapMode(WrapMode::Repeat);
  rep->SetFilterMode(FilterMode::Point);
  RasterTarget r(8, 1);
  // A uv width of 2 puts two copies across eight pixels. Each texel is two pixels wide, so red
  // starts at 0, blue at 2 and the second copy's red at 4.
  Canvas2D(r).DrawImage({0, 0, 8, 1}, {0, 0, 2, 1}, Paint{rep.get()});
  EXPECT_EQ(r.GetPixel32(0, 0).r, 255);
  EXPECT_EQ(r.GetPixel32(2, 0).b, 255);
  EXPECT_EQ(r.GetPixel32(4, 0).r, 255) << "second repeat";

  // A fine checker drawn at a quarter size reads as grey with mips, not as aliased black or white.
  std::vector<Color32> chk(64 * 64);
  for (int i = 0; i < 64 * 64; ++i) chk[i] = ((i % 64 + i / 64) % 2) ? Color32{255, 255, 255, 255} : Color32{0, 0, 0, 255};
  auto mipped = Texture::FromPixels(64, 64, chk, TextureFormat::RGBA32, nullptr, true);
  mipped->SetFilterMode(FilterMode::Point);
  RasterTarget m(16, 16);
  Canvas2D(m).DrawImage({0, 0, 16, 16}, {0, 0, 1, 1}, Paint{mipped.get()});
  // Point sampling of the full-size level would return 0 or 255; the average of an even checker is
  // 127.5.
  EXPECT_NEAR(m.GetPixel32(7, 7).r, 128, 2);
  // Without mipmaps a shrunk draw builds a chain for itself, and Apply drops it.
  auto plain = Texture::FromPixels(64, 64, chk);
  plain->SetFilterMode(FilterMode::Point);
  EXPECT_EQ(plain->mipmapCount(), 1);
  RasterTarget m2(16, 16);
  Canvas2D(m2).DrawImage({0, 0, 16, 16}, {0, 0, 1, 1}, Paint{plain.get()});
  EXPECT_NEAR(m2.GetPixel32(7, 7).r, 128, 2);
  // The chain is added to the texture itself, so a draw changes the level count its owner sees.
  EXPECT_GT(plain->mipmapCount(), 1);
  plain->Apply();
  EXPECT_EQ(plain->mipmapCount(), 1);
}

TEST(Canvas2D, RotatedAndScaledBilinearMatchesAFloatReference) {
  // Translucent texels with varied colour, so any channel or weight mix-up shows.
  std::vector<Color32> px(16 * 16);
  // The casts wrap at 256, so i = 7 gives red 259 - 256 = 3. Alpha runs from 60 to 255, which
  // leaves no texel fully transparent and its colour untested.
  for (int i = 0; i < 256; ++i) px[i] = {uint8_t(i * 37), uint8_t(i * 11 + 40), uint8_t(255 - i), uint8_t(60 + (i * 7) % 196)};
  auto tex = Texture::FromPixels(16, 16, px);
  for (float deg : {0.0f, 17.0f, 140.0f}) {
    for (float scale : {0.7f, 2.3f}) {
      RasterTarget t(64, 64);
      Vertex2D v[4];
      // Width and height differ, so swapping the two axes or their scales would give wrong
      // colours.
      const float w = 16 * scale * 1.4f, h = 16 * scale;
      testing::QuadCorners(v, 31.3f, 32.6f, w, h, deg);
      Canvas2D(t).DrawQuad(v, Paint{tex.get()});
      // The angle is negated to turn a pixel's offset back into the quad's own axes. Dividing by
      // the size and adding 0.5 then gives uv, with the quad's centre at (0.5, 0.5).
      const float r = -deg * kDeg2Rad, c = std::cos(r), sn = std::sin(r);
      int checked = 0;
      for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
          // The half pixel makes the reference sample at pixel centres, as the drawn spans do.
          float dx = x + 0.5f - 31.3f, dy = y + 0.5f - 32.6f;
          float u = (dx * c - dy * sn) / w + 0.5f, vv = (dx * sn + dy * c) / h + 0.5f;
          // Leaves out pixels outside the quad and a 2% border inside it, where coverage at the
          // edge would decide the result and not the sampling.
          if (u < 0.02f || u > 0.98f || vv < 0.02f || vv > 0.98f) continue;
          Color e = tex->GetPixelBilinear(u, vv);
          uint32_t got = t.GetPremultiplied(x, y);
          // The sampled reference is straight colour, so the colour channels are multiplied by its
          // alpha to match the stored pixel.
          ASSERT_NEAR(px::A(got), e.a * 255, 3) << deg << " " << scale << " at " << x << "," << y;
          ASSERT_NEAR(px::R(got), e.r * e.a * 255, 3) << deg << " " << scale << " at " << x << "," << y;
          ASSERT_NEAR(px::B(got), e.b * e.a * 255, 3) << deg << " " << scale << " at " << x << "," << y;
          ++checked;
        }
      // Without a minimum count, a reference mapping that put every pixel outside the quad would
      // let the loop pass with nothing compared.
      EXPECT_GT(checked, 50);
    }
  }
}

// Translucent texels of varied colour, so a channel, weight or edge mix-up shows.
TexturePtr Varied(int w, int h, WrapMode wrap, FilterMode filter) {
  std::vector<Color32> px(size_t(w) * h);
  for (int i = 0; i < w * h; ++i)
    px[i] = {uint8_t(i * 37 + 11), uint8_t(i * 11 + 40), uint8_t(255 - i * 5), uint8_t(60 + (i * 7) % 196)};
  auto t = Texture::FromPixels(w, h, px);
  t->SetWrapMode(wrap);
  t->SetFilterMode(filter);
  return t;
}

// Premultiplied channels of a pixel against a straight-alpha reference colour, within tol.
::testing::AssertionResult NearPremultiplied(uint32_t got, Color e, int tol) {
  // Brings the straight reference to stored form: red 1 at alpha 0.5 is 127.5, rounded to 128, and
  // the alpha is 128 as well.
  const int want[4] = {int(std::lround(e.r * e.a * 255)), int(std::lround(e.g * e.a * 255)),
                       int(std::lround(e.b * e.a * 255)), int(std::lround(e.a * 255))};
  // Signed values let the difference below go negative before abs takes its size.
  const int have[4] = {int(px::R(got)), int(px::G(got)), int(px::B(got)), int(px::A(got))};
  for (int k = 0; k < 4; ++k)
    if (std::abs(want[k] - have[k]) > tol)
      return ::testing::AssertionFailure() << "channel " << k << " is " << have[k] << ", want " << want[k];
  return ::testing::AssertionSuccess();
}

TEST(Canvas2D, SpansCrossingTextureEdgesClampOrRepeat) {
  // uv runs well past 0..1 on a rotated quad, so rows start, end and cross the texture's edges
  // part way; textures down to one texel, where no pair of texels fits.
  struct Case {
    int w, h;
    WrapMode wrap;
    FilterMode filter;
    float deg;
  };
  const Case cases[] = {
      {16, 16, WrapMode::Clamp, FilterMode::Bilinear, 23},  {16, 16, WrapMode::Repeat, FilterMode::Bilinear, 23},
      {5, 3, WrapMode::Clamp, FilterMode::Bilinear, 131},   {5, 3, WrapMode::Repeat, FilterMode::Bilinear, 131},
      {2, 1, WrapMode::Clamp, FilterMode::Bilinear, 61},    {1, 1, WrapMode::Repeat, FilterMode::Bilinear, 10},
      {1, 7, WrapMode::Clamp, FilterMode::Bilinear, 200},   {16, 16, WrapMode::Clamp, FilterMode::Point, 23},
      {5, 3, WrapMode::Repeat, FilterMode::Point, 131},     {2, 1, WrapMode::Clamp, FilterMode::Point, 61},
  };
  for (const Case& k : cases) {
    // Adds the case's texture size, modes and angle to each failure inside this pass of the loop.
    SCOPED_TRACE(::testing::Message() << k.w << "x" << k.h << " wrap " << int(k.wrap) << " filter " << int(k.filter)
                                      << " at " << k.deg);
    auto tex = Varied(k.w, k.h, k.wrap, k.filter);
    // uv = (p - centre) rotated, over 0.45 texture widths per 10 pixels: at most a texel a pixel.
    const double r = k.deg * kDeg2Rad, cs = std::cos(r), sn = std::sin(r), su = 0.045, sv = 0.041;
    const double cx = 32.3, cy = 31.7;
    // One function supplies both the vertex uvs and the expected uv of each pixel. It is affine,
    // so interpolation across either triangle must reproduce it, and any difference comes from the
    // drawing.
    auto uvAt = [&](double x, double y) {
      const double dx = x - cx, dy = y - cy;
      return Vec2{float(0.5 + su * (dx * cs + dy * sn)), float(0.5 + sv * (-dx * sn + dy * cs))};
    };
    std::vector<Vertex2D> v;
    for (auto [x, y] : {std::pair{2.0, 3.0}, {61.0, 5.0}, {60.0, 62.0}, {4.0, 59.0}})
      v.push_back({{float(x), float(y)}, uvAt(x, y)});
    const uint32_t idx[6] = {0, 1, 2, 2, 3, 0};
    RasterTarget t(64, 64);
    Canvas2D(t).DrawTriangles(v, idx, Paint{tex.get()});
    int checked = 0;
    // Pixels 8 to 55 lie well inside the four corners, so each must be covered and the test needs
    // no edge rule of its own.
    for (int y = 8; y < 56; ++y)
      for (int x = 8; x < 56; ++x) {
        const Vec2 uv = uvAt(x + 0.5, y + 0.5);
        Color e;
        if (k.filter == FilterMode::Bilinear) {
          e = tex->GetPixelBilinear(uv.x, uv.y);
        } else {
          // Skip centres on a texel edge, where either side is right.
          const double fx = uv.x * k.w, fy = uv.y * k.h;
          if (std::fabs(fx - std::round(fx)) < 1e-3 || std::fabs(fy - std::round(fy)) < 1e-3) continue;
          int tx = int(std::floor(fx)), ty = int(std::floor(fy));
          // The remainder of a negative number is negative in C++, so the width is added and the
          // remainder taken again: -1 with width 5 gives -1, then 4, the last texel.
          if (k.wrap == WrapMode::Repeat) tx = ((tx % k.w) + k.w) % k.w, ty = ((ty % k.h) + k.h) % k.h;
          e = tex->GetPixel(tx, ty);
        }
        ASSERT_TRUE(NearPremultiplied(t.GetPremultiplied(x, y), e, 3)) << "at " << x << "," << y;
        ++checked;
      }
    // The window holds 48 * 48 = 2304 pixels, so only a small share may be skipped as lying on a
    // texel edge.
    EXPECT_GT(checked, 2000);
  }
}

TEST(Canvas2D, TrianglePairsInOneDrawMatchTheTrianglesDrawnAlone) {
  // A draw joins two triangles sharing a diagonal into one quad when they make a convex quad
  // with one uv mapping; either way it must cover and colour exactly what its triangles do.
  Vertex2D q[4];
  testing::QuadCorners(q, 32, 30, 41, 27, 29);
  // The variants copy the plain quad and alter one vertex each, so only that change can make their
  // results differ from it.
  Vertex2D dart[4] = {q[0], q[1], q[2], q[3]};
  dart[2].pos = {33, 33};  // pulled inside: the pair is concave
  Vertex2D folded[4] = {q[0], q[1], q[2], q[3]};
  folded[3].uv = {0.3f, 0.2f};  // the second triangle maps the texture on its own
  struct Case {
    const char* name;
    const Vertex2D* v;
    uint32_t idx[6];
  };
  // The same two triangles are listed with the shared diagonal in different places and with the
  // winding reversed, as the result must not depend on index order.
  const Case cases[] = {
      {"fan order", q, {0, 1, 2, 2, 3, 0}},       {"strip order", q, {0, 1, 2, 0, 2, 3}},
      {"reversed winding", q, {2, 1, 0, 0, 3, 2}}, {"concave pair", dart, {0, 1, 2, 2, 3, 0}},
      {"two uv mappings", folded, {0, 1, 2, 2, 3, 0}},
  };
  auto tex = Varied(16, 16, WrapMode::Clamp, FilterMode::Bilinear);
  for (const Case& k : cases) {
    for (bool textured : {false, true}) {
      Paint p;
      // At half alpha, a pixel on the diagonal that is blended twice differs from one blended
      // once; an opaque colour would hide that.
      p.color = {1, 1, 1, 0.5f};
      if (textured) p.texture = tex.get();
      RasterTarget joined(64, 64), alone(64, 64);
      std::span<const Vertex2D> verts(k.v, 4);
      Canvas2D(joined).DrawTriangles(verts, std::span<const uint32_t>(k.idx, 6), p);
      Canvas2D c(alone);
      // Separate calls leave each draw a single triangle, so nothing can be joined and this target
      // serves as the reference.
      c.DrawTriangles(verts, std::span<const uint32_t>(k.idx, 3), p);
      c.DrawTriangles(verts, std::span<const uint32_t>(k.idx + 3, 3), p);
      for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
          const uint32_t a = joined.GetPremultiplied(x, y), b = alone.GetPremultiplied(x, y);
          // Coverage must match exactly even where the colours have a tolerance, so a stray or
          // missing edge pixel cannot pass as rounding.
          ASSERT_EQ(px::A(a) != 0, px::A(b) != 0) << k.name << " coverage at " << x << "," << y;
          const int tol = textured ? 1 : 0;  // one quad takes the first triangle's uv plane
          // Steps through the four packed bytes, so the comparison does not depend on which
          // channel sits where.
          for (int sh = 0; sh < 32; sh += 8)
            ASSERT_NEAR(int((a >> sh) & 255), int((b >> sh) & 255), tol) << k.name << " at " << x << "," << y;
        }
    }
  }
}

TEST(Canvas2D, OverlappingQuadsInOneDrawMatchDrawingThemInOrder) {
  // A stack of overlapping quads in one draw (a rig's attachments) may be drawn front to back;
  // the result must still be the painter's order over what was there, the last quad on top.
  // Large draws are split into bands of rows drawn on several threads.
  struct Case {
    const char* name;
    bool translucent, tinted, clipped, additive;
    int scale = 1;
  };
  const Case cases[] = {
      {"opaque", false, false, false, false},
      {"translucent texels", true, false, false, false},
      {"tinted per quad", true, true, false, false},
      {"clipped", false, true, true, false},
      {"additive", true, false, false, true},
      {"opaque, in bands", false, false, false, false, 6},
      {"tinted and clipped, in bands", true, true, true, false, 6},
  };
  std::vector<Color32> opaquePx(32 * 32);
  // Alpha is a constant 255, so these texels hide whatever lies below them, and the untinted
  // opaque cases can demand an exact match.
  for (int i = 0; i < 32 * 32; ++i) opaquePx[i] = {uint8_t(i * 7), uint8_t(i / 4), uint8_t(200 - i % 90), 255};
  auto opaque = Texture::FromPixels(32, 32, opaquePx);
  auto translucent = Varied(32, 32, WrapMode::Clamp, FilterMode::Bilinear);
  for (const Case& k : cases) {
    std::vector<Vertex2D> v;
    std::vector<uint32_t> idx;
    for (int i = 0; i < 14; ++i) {
      Vertex2D q[4];
      const float f = float(k.scale);
      // Centres move 2.7 pixels at a time while the quads are 30 to 39 wide, so most pixels in the
      // middle are covered by several quads and a wrong order shows.
      testing::QuadCorners(q, f * (20.0f + i * 2.7f), f * (18.0f + (i * 5 % 7) * 3.1f), f * (30 + i % 4 * 3), f * 26,
                           i * 23.0f);
      // Tint alpha cycles through 0.4, 0.7 and 1.0, mixing translucent quads with full ones in a
      // single stack.
      const Color c = k.tinted ? Color{1.0f - i * 0.05f, 0.5f + i * 0.03f, 1, 0.4f + (i % 3) * 0.3f} : Color::White();
      // Taken before the corners are added, so the indices address this quad's own vertices: the
      // third quad uses 8 to 11.
      const uint32_t base = uint32_t(v.size());
      for (Vertex2D& corner : q) {
        corner.color = c;
        v.push_back(corner);
      }
      idx.insert(idx.end(), {base, base + 1, base + 2, base + 2, base + 3, base});
    }
    Paint p{k.translucent ? translucent.get() : opaque.get()};
    if (k.additive) p.shading.blend = BlendMode::Additive;
    const int size = 64 * k.scale;
    RasterTarget one(size, size), each(size, size);
    // The background is coloured and partly transparent, so losing or double counting what was
    // there before changes both colour and alpha.
    for (RasterTarget* t : {&one, &each}) t->Clear({0.2f, 0.3f, 0.9f, 0.7f});
    Canvas2D a(one), b(each);
    if (k.clipped) {
      const IRect clip{9 * k.scale, 13 * k.scale, 37 * k.scale, 30 * k.scale};
      a.PushClip(clip);
      b.PushClip(clip);
    }
    // Three helpers and the calling thread make four.
    ForkJoin helpers(3);
    a.SetPool(&helpers);
    a.DrawTriangles(v, idx, p);
    // Six indices make one quad, so this issues 14 draws in list order and leaves the painter's
    // order to the calls themselves.
    for (size_t i = 0; i < idx.size(); i += 6) b.DrawTriangles(v, std::span<const uint32_t>(idx).subspan(i, 6), p);
    if (k.scale > 1) {
      // Bands on four threads give exactly what one thread gives.
      RasterTarget serial(size, size);
      serial.Clear({0.2f, 0.3f, 0.9f, 0.7f});
      Canvas2D c(serial);
      c.SetPool(nullptr);
      // Takes over the clip in force on the first canvas, which is the whole target in the cases
      // that set none.
      c.PushClip(a.clip());
      c.DrawTriangles(v, idx, p);
      for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
          ASSERT_EQ(one.GetPremultiplied(x, y), serial.GetPremultiplied(x, y)) << k.name << " at " << x << "," << y;
    }
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) {
        const uint32_t got = one.GetPremultiplied(x, y), want = each.GetPremultiplied(x, y);
        // Translucent pixels round once per layer, in the other order front to back (more
        // pixels meet more ways of rounding).
        const int tol = k.translucent || k.tinted ? (k.scale > 1 ? 4 : 3) : 0;
        for (int sh = 0; sh < 32; sh += 8)
          ASSERT_NEAR(int((got >> sh) & 255), int((want >> sh) & 255), tol) << k.name << " at " << x << "," << y;
      }
  }
}

TEST(Canvas2D, VertexColoursInterpolateAndTintMultiplies) {
  RasterTarget t(64, 64);
  Canvas2D c(t);
  Vertex2D v[3] = {{{0, 0}, {}, {1, 0, 0, 1}}, {{64, 0}, {}, {0, 1, 0, 1}}, {{0, 64}, {}, {0, 0, 1, 1}}};
  const uint32_t idx[3] = {0, 1, 2};
  c.DrawTriangles(v, idx, Paint{});
  Color32 mid = t.GetPixel32(21, 21);  // near the centroid: a third of each
  // The centre of pixel 21 gives weights of about 0.33 to 0.34 for each corner, so each channel is
  // near 255 / 3 = 85.
  EXPECT_NEAR(mid.r, 85, 6);
  EXPECT_NEAR(mid.g, 85, 6);
  EXPECT_NEAR(mid.b, 85, 6);
  auto tex = Solid(4, {255, 128, 0, 255});
  Paint p{tex.get()};
  p.color = {0.5f, 1, 1, 1};
  RasterTarget s(4, 4);
  Canvas2D(s).DrawImage({0, 0, 4, 4}, {0, 0, 1, 1}, p);
  // The tint halves only red: 255 * 0.5 = 127.5, rounded to 128. Green keeps its own 128.
  EXPECT_EQ(s.GetPixel32(1, 1), (Color32{128, 128, 0, 255}));
}

TEST(Canvas2D, ShaderKindsAtTheirLimits) {
  auto tex = Solid(4, {40, 120, 200, 255});
  // Each call starts from a transparent target, so the returned pixel shows one shading and
  // nothing left from the previous one.
  auto draw = [&](Shading sh) {
    RasterTarget t(4, 4);
    Paint p{tex.get()};
    p.shading = sh;
    Canvas2D(t).DrawImage({0, 0, 4, 4}, {0, 0, 1, 1}, p);
    return t.GetPixel32(2, 2);
  };
  Shading fill;
  fill.kind = ShaderKind::Fill;
  fill.fillColor = Color::FromBytes(255, 0, 255);
  fill.fillPhase = 1;
  // Phase 1 gives the fill colour alone, and phase 0 below gives the texel unchanged.
  EXPECT_EQ(draw(fill), (Color32{255, 0, 255, 255}));
  fill.fillPhase = 0;
  EXPECT_EQ(draw(fill), (Color32{40, 120, 200, 255}));
  Shading gray;
  gray.kind = ShaderKind::Grayscale;
  gray.grayscale = 1;
  Color32 g = draw(gray);
  // Checks only that the channels are equal, which leaves the weights of the grey conversion open.
  EXPECT_EQ(g.r, g.g);
  EXPECT_EQ(g.g, g.b);
  Shading mask;
  mask.kind = ShaderKind::Mask;
  EXPECT_EQ(draw(mask).a, 0) << "a mask without its texture hides";
  mask.kind = ShaderKind::ReverseMask;
  EXPECT_EQ(draw(mask).a, 255) << "a reverse mask without its texture shows";
  mask.mask = Solid(2, {255, 255, 255, 64});
  // A reverse mask keeps what the mask's alpha leaves over: 255 - 64 = 191.
  EXPECT_NEAR(draw(mask).a, 191, 1);
  Shading emit;
  emit.emission = Color::FromBytes(100, 100, 0);
  // Emission is added to the texel: 40 + 100 = 140 and 120 + 100 = 220, with blue unchanged at
  // 200.
  EXPECT_EQ(draw(emit), (Color32{140, 220, 200, 255}));
}

TEST(Canvas2D, BadGeometryDrawsNothingAndNeverCrashes) {
  RasterTarget t(16, 16);
  Canvas2D c(t);
  const float inf = INFINITY, nan = NAN;
  std::vector<Vertex2D> v = {{{nan, 0}, {}}, {{8, 8}, {}}, {{inf, -inf}, {}}, {{1e30f, 1e30f}, {}},
                             {{-1e30f, 5}, {}}, {{3, 3}, {}}, {{3, 3}, {}}};
  // Read in threes: a NaN and infinite triangle, the huge one, one with two equal points, and one
  // with index 99 out of range. The final 1, 5 is an incomplete triangle.
  const uint32_t idx[] = {0, 1, 2, 3, 4, 5, 5, 6, 1, 99, 1, 2, 1, 5};  // NaN, huge, degenerate, out of range
  c.DrawTriangles(v, idx, Paint{});
  c.DrawImage({nan, 0, 4, 4}, {0, 0, 1, 1}, Paint{});
  // Negative zero is a zero width that carries a sign, so the rectangle is empty.
  c.DrawImage({0, 0, -0.0f, 4}, {0, 0, 1, 1}, Paint{});
  auto dead = Solid(4, {255, 0, 0, 255});
  dead->Destroy();
  // The shared pointer still holds the object after Destroy, so the raw pointer is valid and only
  // the destroyed state is tested.
  c.DrawImage({0, 0, 16, 16}, {0, 0, 1, 1}, Paint{dead.get()});
  int lit = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) lit += t.GetPixel32(x, y).a ? 1 : 0;
  // Only the huge triangle (clipped) may have drawn; the others must not.
  RasterTarget ref(16, 16);
  const uint32_t hugeOnly[] = {3, 4, 5};
  Canvas2D(ref).DrawTriangles(v, hugeOnly, Paint{});
  int refLit = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) refLit += ref.GetPixel32(x, y).a ? 1 : 0;
  // How much of the target the huge triangle covers is not fixed here; drawing it alone gives the
  // count to match.
  EXPECT_EQ(lit, refLit);
}

TEST(RasterTarget, ReadBackClipsAndUnpremultiplies) {
  RasterTarget t(8, 8);
  t.Clear({1, 0, 0, 0.5f});
  // The area spans -2 to 2 on both axes, so only x and y of 0 and 1 are inside the target.
  auto px = t.ReadPixels({-2, -2, 4, 4});
  ASSERT_EQ(px.size(), 4u) << "clipped to 2x2";
  EXPECT_EQ(px[0], (Color32{255, 0, 0, 128}));
  auto tex = Texture::Create(4, 4, TextureFormat::RGB24);
  // Only pixels 6 and 7 exist on each axis, so a 2x2 block lands at (1, 1) to (2, 2) and texel (3,
  // 3) keeps its old value.
  EXPECT_TRUE(t.ReadInto(*tex, {6, 6, 4, 4}, 1, 1));
  EXPECT_EQ(tex->GetPixel32(1, 1), (Color32{255, 0, 0, 255})) << "RGB24 drops alpha";
  EXPECT_EQ(tex->GetPixel32(3, 3), (Color32{0, 0, 0, 255})) << "outside the frame: untouched";
  // An area wholly outside the target reports failure, and Capture below returns null for the same
  // reason.
  EXPECT_FALSE(t.ReadInto(*tex, {20, 20, 4, 4}));
  EXPECT_EQ(t.Capture({9, 9, 2, 2}), nullptr);
  EXPECT_FALSE(t.Resize(0, 10));
  // A refused size must leave the existing target as it was.
  EXPECT_EQ(t.width(), 8);
}

}  // namespace
}  // namespace zv
