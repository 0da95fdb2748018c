/*
 * Checks textures from creation to destruction, and the sprites cut out of them. A texture holds
 * straight-alpha pixels that the tests read and write, and separate premultiplied mip levels that
 * change only when Apply or ApplyArea is called. Most expected values are small enough to work out
 * by hand. Bad sizes and arguments are reported through a null or false result, and where an error
 * string is passed it can explain the refusal.
 */
#include <gtest/gtest.h>

#include "engine/render/pixel.h"
#include "engine/render/sprite.h"
#include "engine/render/texture.h"

namespace zv {
namespace {

TEST(Texture, CreateRefusesSizesOutOfBounds) {
  struct Case {
    int w, h;
  };
  // A side must be at least 1, and 16385 is refused for either one, even when the other is within
  // bounds.
  for (Case c : {Case{0, 4}, Case{4, -1}, Case{16385, 1}, Case{1, 16385}, Case{16384, 16385}}) {
    std::string err;
    EXPECT_EQ(Texture::Create(c.w, c.h, TextureFormat::RGBA32, false, &err), nullptr) << c.w << "x" << c.h;
    EXPECT_NE(err.find("out of bounds"), std::string::npos);
  }
  std::string err;
  // A 2x2 texture needs four pixels, and three are given.
  EXPECT_EQ(Texture::FromPixels(2, 2, std::vector<Color32>(3), TextureFormat::RGBA32, &err), nullptr);
  EXPECT_FALSE(err.empty());
  auto t = Texture::Create(4, 4);
  EXPECT_FALSE(t->Reinitialize(20000, 2));
  EXPECT_FALSE(t->Resize(0, 2));
  // The refused calls must leave the texture as it was.
  EXPECT_EQ(t->width(), 4);
}

TEST(Texture, PixelsAreStraightAndApplyUploadsPremultiplied) {
  auto t = Texture::Create(3, 2);
  EXPECT_EQ(t->GetPixel32(0, 0), (Color32{0, 0, 0, 0}));
  t->SetPixel32(2, 1, {200, 100, 50, 128});
  t->SetPixel32(5, 5, {1, 2, 3, 4});  // outside: ignored
  EXPECT_EQ(t->GetPixel32(2, 1), (Color32{200, 100, 50, 128}));
  // Levels are stored row by row, so (2, 1) in a texture 3 wide is 1 * 3 + 2 = 5.
  EXPECT_EQ(t->level(0)->pixels[5], 0u) << "not uploaded before Apply";
  t->Apply();
  // Each channel is scaled by 128 / 255: 200 gives 100.4, 100 gives 50.2 and 50 gives 25.1, all
  // rounded.
  EXPECT_EQ(t->level(0)->pixels[5], px::Pack(100, 50, 25, 128));
  EXPECT_FALSE(t->SetPixels32(std::vector<Color32>(5)));
  t->SetPixel32(0, 0, {255, 255, 255, 255});
  t->SetPixel32(2, 0, {255, 255, 255, 255});
  // The area runs from x = -5 up to but not including 1, so only x = 0 is left after clipping.
  t->ApplyArea(-5, 0, 6, 1);  // clipped to the first pixel
  EXPECT_EQ(t->level(0)->pixels[0], 0xFFFFFFFFu);
  EXPECT_EQ(t->level(0)->pixels[2], 0u) << "outside the applied area";
  auto rgb = Texture::Create(2, 2, TextureFormat::RGB24);
  rgb->SetPixel32(0, 0, {10, 20, 30, 0});
  EXPECT_EQ(rgb->GetPixel32(0, 0).a, 255) << "RGB24 has no alpha";
  // ARGB32 is accepted as a request but stored as RGBA32, so format() may differ from what was
  // asked for.
  EXPECT_EQ(Texture::Create(1, 1, TextureFormat::ARGB32)->format(), TextureFormat::RGBA32);
}

TEST(Texture, ResizeKeepsFormatAndDoesNotBleedTransparentColour) {
  for (ResizeFilter f : {ResizeFilter::Bilinear, ResizeFilter::Box}) {
    // Opaque red beside transparent green: the average is half-transparent red, never brown.
    auto t = Texture::FromPixels(2, 1, {{255, 0, 0, 255}, {0, 255, 0, 0}});
    // Colours are weighted by alpha, so the invisible green adds nothing. Alpha itself averages to
    // 127.5, hence the tolerance of 1.
    ASSERT_TRUE(t->Resize(1, 1, f));
    Color32 c = t->GetPixel32(0, 0);
    EXPECT_EQ(c.r, 255);
    EXPECT_EQ(c.g, 0);
    EXPECT_NEAR(c.a, 128, 1);
    EXPECT_EQ(t->format(), TextureFormat::RGBA32);
  }
  // Box shrinking of a 4x4 checker gives flat grey; RGB24 stays RGB24.
  std::vector<Color32> chk(16);
  for (int i = 0; i < 16; ++i) chk[i] = ((i % 4 + i / 4) % 2) ? Color32{255, 255, 255, 255} : Color32{0, 0, 0, 255};
  auto g = Texture::FromPixels(4, 4, chk, TextureFormat::RGB24);
  // Each 2x2 block has two white and two black pixels, so every result is 127.5 before rounding.
  ASSERT_TRUE(g->Resize(2, 2, ResizeFilter::Box));
  EXPECT_EQ(g->format(), TextureFormat::RGB24);
  for (const Color32& c : g->GetPixels32()) EXPECT_NEAR(c.r, 128, 1);
  // Growing a flat image keeps it flat.
  auto flat = Texture::FromPixels(2, 2, std::vector<Color32>(4, {9, 99, 199, 255}));
  ASSERT_TRUE(flat->Resize(7, 5));
  for (const Color32& c : flat->GetPixels32()) EXPECT_EQ(c, (Color32{9, 99, 199, 255}));
}

TEST(Texture, CloneIsIndependentAndDestroyFreesPixels) {
  auto t = Texture::FromPixels(2, 2, std::vector<Color32>(4, {1, 2, 3, 255}));
  t->SetName("paint");
  auto c = t->Clone();
  c->SetPixel32(0, 0, {9, 9, 9, 255});
  c->Apply();
  EXPECT_EQ(t->GetPixel32(0, 0), (Color32{1, 2, 3, 255}));
  EXPECT_EQ(c->name(), "paint");
  // The clone made earlier owns its pixels, so it keeps its width of 2 after this. Reading the
  // destroyed texture gives an empty colour.
  t->Destroy();
  EXPECT_TRUE(t->destroyed());
  EXPECT_EQ(t->width(), 0);
  EXPECT_EQ(t->GetPixel32(0, 0), (Color32{}));
  EXPECT_EQ(c->width(), 2);
}

TEST(Texture, MipChainHalvesDownToOnePixel) {
  auto t = Texture::Create(8, 3, TextureFormat::RGBA32, true);
  // Opaque white, so averaging keeps it the same and even the last level must be exactly white.
  t->Fill({1, 1, 1, 1});
  t->Apply();
  ASSERT_EQ(t->mipmapCount(), 4);  // 8x3, 4x1, 2x1, 1x1
  EXPECT_EQ(t->level(1)->width, 4);
  EXPECT_EQ(t->level(1)->height, 1);
  EXPECT_EQ(t->level(3)->pixels[0], 0xFFFFFFFFu);
}

TEST(Texture, BilinearReadAndWrap) {
  auto t = Texture::FromPixels(2, 1, {{0, 0, 0, 255}, {255, 255, 255, 255}});
  // The texel centres lie at u = 0.25 and 0.75, so 0.5 is halfway between black and white. At u =
  // 0 the left neighbour is black again when clamped, but the white texel when repeating, which
  // gives 0.5.
  EXPECT_NEAR(t->GetPixelBilinear(0.5f, 0.5f).r, 0.5f, 0.01f);
  EXPECT_NEAR(t->GetPixelBilinear(0.0f, 0.5f).r, 0.0f, 0.01f) << "clamped at the edge";
  t->SetWrapMode(WrapMode::Repeat);
  EXPECT_NEAR(t->GetPixelBilinear(0.0f, 0.5f).r, 0.5f, 0.01f) << "wraps to the other side";
}

TEST(Sprite, RectPivotAndBounds) {
  auto tex = Texture::Create(64, 32);
  std::string err;
  // The pivot is a fraction of the rect: 0.25 * 32 = 8 texels. At 16 texels per unit the left edge
  // is at -8 / 16 = -0.5 and each side is 2 units. In uv terms the rect starts at 16 / 64 = 0.25
  // and is 0.5 wide.
  auto s = Sprite::Create(tex, {16, 0, 32, 32}, {0.25f, 0}, 16, &err);
  ASSERT_TRUE(s) << err;
  EXPECT_EQ(s->pivot(), (Vec2{8, 0}));
  EXPECT_EQ(s->localBounds(), (Rect{-0.5f, 0, 2, 2}));
  EXPECT_EQ(s->uvRect(), (Rect{0.25f, 0, 0.5f, 1}));
  // The rect would end at 40 + 32 = 72, past the width of 64. The next two are refused for zero
  // pixels per unit and for a missing texture.
  EXPECT_EQ(Sprite::Create(tex, {40, 0, 32, 32}, {}, 100, &err), nullptr);
  EXPECT_EQ(Sprite::Create(tex, {0, 0, 8, 8}, {}, 0, &err), nullptr);
  EXPECT_EQ(Sprite::Create(nullptr, {0, 0, 8, 8}, {}, 100, &err), nullptr);
}

}  // namespace
}  // namespace zv
