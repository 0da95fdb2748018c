// Draws the pictures of the sample content modules: samplegen OUTDIR writes
// OUTDIR/template_a/picture.png (a sun in a sky) and OUTDIR/template_b/picture.png (a flower bed).
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/audio/wav.h"
#include "engine/core/files.h"
#include "engine/render/image_codec.h"
#include "engine/render/texture.h"

namespace {

using zv::Color;

// The clamp lets callers pass a t outside 0 to 1: anything below gives a and anything above gives
// b. Sun relies on this inside its disc.
Color Mix(Color a, Color b, float t) { return Color::Lerp(a, b, std::clamp(t, 0.0f, 1.0f)); }

bool Save(const zv::TexturePtr& t, const std::string& path) {
  std::vector<uint8_t> png;
  std::string err;
  if (!zv::EncodeTexturePng(*t, png, err)) {
    std::fprintf(stderr, "samplegen: %s\n", err.c_str());
    return false;
  }
  return zv::files::WriteAtomic(path, png);
}

zv::TexturePtr Sun(int n) {
  auto t = zv::Texture::Create(n, n);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      // Half a pixel is added so that the pixel's centre is sampled. For n = 256, x = 0 gives u =
      // -0.498 and x = 255 gives 0.498, which keeps the picture symmetric about its middle.
      float u = (x + 0.5f) / n - 0.5f, v = (y + 0.5f) / n - 0.5f;
      Color sky = Mix(Color{0.55f, 0.8f, 1, 1}, Color{0.2f, 0.5f, 0.95f, 1}, (v + 0.5f));
      float r = std::sqrt(u * u + v * v);
      float angle = std::atan2(v, u);
      // Twelve rays: the edge swings between 0.23 and 0.33, so it stays outside the 0.2 disc and
      // the division by ray - 0.2 below cannot reach zero.
      float ray = 0.28f + 0.05f * std::cos(angle * 12);
      Color c = sky;
      if (r < ray) c = Mix(Color{1, 0.75f, 0.1f, 1}, sky, (r - 0.2f) / (ray - 0.2f));
      // Painted after the rays, because r < ray also holds here and would leave the disc in the
      // ray colour.
      if (r < 0.2f) c = Mix(Color{1, 0.95f, 0.4f, 1}, Color{1, 0.8f, 0.2f, 1}, r / 0.2f);
      t->SetPixel(x, y, c);
    }
  t->Apply();
  return t;
}

zv::TexturePtr Garden(int n) {
  auto t = zv::Texture::Create(n, n);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      float u = (x + 0.5f) / n, v = (y + 0.5f) / n;
      Color c = v < 0.35f ? Mix(Color{0.3f, 0.6f, 0.2f, 1}, Color{0.4f, 0.75f, 0.3f, 1}, v / 0.35f)
                          : Mix(Color{0.85f, 0.95f, 1, 1}, Color{0.6f, 0.85f, 1, 1}, v);
      for (int k = 0; k < 3; ++k) {
        // The three flowers stand at u = 0.22, 0.50 and 0.78.
        float cx = 0.22f + k * 0.28f, cy = 0.55f;
        float du = u - cx, dv = v - cy;
        // The stem comes before the bloom, so the petals cover its upper end.
        if (std::fabs(du) < 0.012f && v < cy && v > 0.25f) c = Color{0.2f, 0.5f, 0.15f, 1};
        float r = std::sqrt(du * du + dv * dv);
        // Five petals with a radius from 0.06 to 0.12. The 0.035 heart therefore fits within the
        // narrowest part, and neighbours 0.28 apart do not touch.
        float petal = 0.09f + 0.03f * std::cos(std::atan2(dv, du) * 5);
        Color bloom = k == 0 ? Color{0.95f, 0.3f, 0.4f, 1} : (k == 1 ? Color{0.7f, 0.4f, 0.95f, 1} : Color{1, 0.6f, 0.2f, 1});
        if (r < petal) c = bloom;
        if (r < 0.035f) c = Color{1, 0.9f, 0.3f, 1};
      }
      t->SetPixel(x, y, c);
    }
  t->Apply();
  return t;
}

}  // namespace

// One second of a 440 Hz sine, mono at 48 kHz: loops without a click.
bool Tone(const std::string& path) {
  std::vector<float> s(48000);
  // 440 whole periods fill the 48000 samples, so the sample after the last would equal the first.
  // A frequency with a fraction, such as 440.5, would break the wave at the seam.
  for (size_t i = 0; i < s.size(); ++i) s[i] = 0.8f * std::sin(2 * 3.14159265358979 * 440.0 * double(i) / 48000.0);
  std::string err;
  if (!zv::wav::WriteFile16(path, s, 1, 48000, &err)) {
    std::fprintf(stderr, "samplegen: %s\n", err.c_str());
    return false;
  }
  return true;
}

int main(int argc, char** argv) {
  // Tested before the argument count below, which would refuse these two arguments as a usage
  // error.
  if (argc == 3 && std::string(argv[1]) == "--tone") return Tone(argv[2]) ? 0 : 1;
  if (argc != 2) {
    std::fprintf(stderr, "usage: samplegen OUTDIR | samplegen --tone FILE.wav\n");
    return 2;
  }
  std::string out = argv[1];
  // The second picture is drawn only if the first was saved; a first picture already written stays
  // when the second fails.
  bool ok = Save(Sun(256), zv::files::Join(out, "template_a/picture.png")) &&
            Save(Garden(256), zv::files::Join(out, "template_b/picture.png"));
  return ok ? 0 : 1;
}
