// Paints the sample character's atlas page: every region of the skeleton file gets the shape its
// name asks for, so the rectangles live in one place (the skeleton JSON).
//   make_sample_character data/sample/characters/sample_character.json
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "engine/anim/skeleton_json.h"
#include "engine/core/files.h"
#include "engine/render/image_codec.h"

using namespace zv;

namespace {

// Straight colour, not multiplied by alpha, with components from 0 to 1.
struct Rgba {
  float r, g, b, a;
};

// Colour of a point given in region pixels from the region's top-left; alpha 0 outside.
using Painter = std::function<Rgba(float x, float y, float w, float h)>;

// Gives the squared distance from the centre in radii, so a threshold of 0.88 puts the rim at
// about 0.94 of the radius. Both radii must be non-zero.
float Ellipse(float x, float y, float cx, float cy, float rx, float ry) {
  float dx = (x - cx) / rx, dy = (y - cy) / ry;
  return dx * dx + dy * dy;  // < 1 inside
}

// Inside a rectangle with rounded corners of radius r.
bool RoundRect(float x, float y, float x0, float y0, float x1, float y1, float r) {
  if (x < x0 || x > x1 || y < y0 || y > y1) return false;
  // This finds the nearest point of the rectangle shrunk by r: the corner's centre near a corner,
  // the point itself in the middle. std::clamp needs its low limit not above its high one, so the
  // rectangle must be at least 2r wide and high.
  float cx = std::clamp(x, x0 + r, x1 - r), cy = std::clamp(y, y0 + r, y1 - r);
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
}

constexpr Rgba kClear{0, 0, 0, 0};
constexpr Rgba kSkin{0.95f, 0.78f, 0.62f, 1};
constexpr Rgba kSkinDark{0.72f, 0.5f, 0.38f, 1};
constexpr Rgba kInk{0.16f, 0.12f, 0.14f, 1};

// The inner test wins even when inside is false, so callers keep the inner shape within the outer
// one; what lies between the two becomes the line.
Rgba Outlined(bool inside, bool inner, Rgba fill, Rgba line) { return inner ? fill : inside ? line : kClear; }

Painter ForRegion(const std::string& name) {
  if (name == "head")
    return [](float x, float y, float w, float h) {
      float e = Ellipse(x, y, w / 2, h / 2, w / 2 - 1, h / 2 - 1);
      return Outlined(e < 1, e < 0.88f, kSkin, kSkinDark);
    };
  if (name == "torso" || name == "torso_blue") {
    Rgba shirt = name == "torso" ? Rgba{0.88f, 0.34f, 0.28f, 1} : Rgba{0.27f, 0.47f, 0.88f, 1};
    return [shirt](float x, float y, float w, float h) {
      // Edges 1 and 3 pixels in from the region border leave a 2 pixel outline; the radius drops
      // from 10 to 8 so the outline keeps that width round the corners.
      bool in = RoundRect(x, y, 1, 1, w - 1, h - 1, 10), inner = RoundRect(x, y, 3, 3, w - 3, h - 3, 8);
      Rgba line{shirt.r * 0.6f, shirt.g * 0.6f, shirt.b * 0.6f, 1};
      return Outlined(in, inner, shirt, line);
    };
  }
  if (name == "arm")
    return [](float x, float y, float w, float h) {
      // This radius makes both clamp limits w / 2 in x, which gives a capsule with half-round
      // ends. It needs a region at least as high as it is wide.
      bool in = RoundRect(x, y, 1, 1, w - 1, h - 1, w / 2 - 1), inner = RoundRect(x, y, 3, 3, w - 3, h - 3, w / 2 - 3);
      return Outlined(in, inner, kSkin, kSkinDark);
    };
  if (name == "leg")
    return [](float x, float y, float w, float h) {
      Rgba cloth{0.25f, 0.27f, 0.45f, 1};
      bool in = RoundRect(x, y, 1, 1, w - 1, h - 1, 6), inner = RoundRect(x, y, 3, 3, w - 3, h - 3, 4);
      if (inner && y > h - 10) return kInk;  // shoes
      return Outlined(in, inner, cloth, kInk);
    };
  if (name == "eyes")
    return [](float x, float y, float w, float h) {
      // The smaller of the two values is below 1 when the point is in either eye, so one test
      // draws the pair.
      float e = std::min(Ellipse(x, y, 10, h / 2, 8, 6.5f), Ellipse(x, y, w - 10, h / 2, 8, 6.5f));
      return Outlined(e < 1, e < 0.7f, Rgba{1, 1, 1, 1}, kInk);
    };
  if (name == "pupils")
    return [](float x, float y, float w, float h) {
      float e = std::min(Ellipse(x, y, 10, h / 2, 3.5f, 3.5f), Ellipse(x, y, w - 10, h / 2, 3.5f, 3.5f));
      return e < 1 ? kInk : kClear;
    };
  if (name == "lids")
    return [](float x, float y, float w, float h) {
      // Half a pixel larger in both radii than the eye whites, so lids of the same size and
      // position cover them, outline included.
      float e = std::min(Ellipse(x, y, 10, h / 2, 8.5f, 7), Ellipse(x, y, w - 10, h / 2, 8.5f, 7));
      bool lash = e < 1 && std::fabs(y - h / 2) < 1.2f;
      return lash ? kInk : Outlined(e < 1, e < 0.75f, kSkin, kSkinDark);
    };
  if (name == "mouth_closed")
    return [](float x, float y, float w, float h) {
      return RoundRect(x, y, 2, h / 2 - 1.5f, w - 2, h / 2 + 1.5f, 1.5f) ? kInk : kClear;
    };
  if (name == "mouth_open")
    return [](float x, float y, float w, float h) {
      float e = Ellipse(x, y, w / 2, h / 2, w / 2 - 2, h / 2 - 1);
      return Outlined(e < 1, e < 0.6f, Rgba{0.75f, 0.2f, 0.25f, 1}, kInk);
    };
  return [](float, float, float, float) { return Rgba{1, 0, 1, 1}; };  // unknown: loud magenta
}

}  // namespace

// Exit code 2 means wrong arguments and 1 a failed read, parse, encode or write. Pages are written
// one by one, so a failure leaves the earlier ones on disk.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_sample_character <skeleton.json>\n");
    return 2;
  }
  auto text = files::ReadText(argv[1]);
  if (!text) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  auto r = anim::ReadSkeletonJson(*text);
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error.c_str());
    return 1;
  }
  const auto& d = *r.data;
  for (size_t p = 0; p < d.pages.size(); ++p) {
    const auto& page = d.pages[p];
    const int W = page.width, H = page.height;
    std::vector<Color32> px(size_t(W) * H);  // bottom row first
    for (const auto& reg : d.regions) {
      if (size_t(reg.page) != p) continue;
      Painter paint = ForRegion(reg.name);
      // Back from uvs to the rectangle from the top-left.
      int x0 = int(std::lround(reg.u0 * W)), top = int(std::lround((1 - reg.v1) * H));
      for (int y = 0; y < reg.height; ++y)
        for (int x = 0; x < reg.width; ++x) {
          // 4x4 samples per pixel for soft edges.
          float r = 0, g = 0, b = 0, a = 0;
          for (int sy = 0; sy < 4; ++sy)
            for (int sx = 0; sx < 4; ++sx) {
              Rgba c = paint(x + (sx + 0.5f) / 4, y + (sy + 0.5f) / 4, float(reg.width), float(reg.height));
              // Weighted by alpha so that clear samples, which are black, don't darken the edges.
              // With 8 of 16 samples skin, r sums to 7.6 and a to 8: red stays 0.95 (242) while
              // alpha becomes 128.
              r += c.r * c.a; g += c.g * c.a; b += c.b * c.a; a += c.a;
            }
          Color32 out{};
          // A pixel with no coverage keeps the default colour, which also avoids dividing by zero.
          if (a > 0) out = {uint8_t(r / a * 255 + 0.5f), uint8_t(g / a * 255 + 0.5f), uint8_t(b / a * 255 + 0.5f),
                            uint8_t(a / 16 * 255 + 0.5f)};
          // Regions count rows down from the top and the buffer counts up from the bottom: with H
          // 16 and top 8, y 0 lands in row 7.
          int ty = H - 1 - (top + y);
          px[size_t(ty) * W + size_t(x0 + x)] = out;
        }
    }
    std::vector<uint8_t> png;
    std::string err;
    PngOptions o;
    o.compression = 9;
    if (!EncodePng(px.data(), W, H, o, png, err)) {
      std::fprintf(stderr, "%s\n", err.c_str());
      return 1;
    }
    std::string out = files::Join(files::Parent(argv[1]), page.file);
    if (!files::WriteAtomic(out, png)) {
      std::fprintf(stderr, "cannot write %s\n", out.c_str());
      return 1;
    }
    std::printf("wrote %s (%zu bytes)\n", out.c_str(), png.size());
  }
  return 0;
}
