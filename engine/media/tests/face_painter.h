/*
 * Mixes the face into an existing RGB buffer pixel by pixel, with its shapes measured in fractions
 * of the half-width and half-height so they scale with the face. The buffer must already hold W *
 * H * 3 bytes, which Background provides, because the old colour is read and blended. Hair goes
 * over the background first; skin and features are worked out as a separate colour and then laid
 * over both.
 */
#pragma once
// Paints a shaded frontal face (hair, skin, eye sockets, eyes, brows, nose shadow, mouth) on a
// plain background: enough structure for a HOG face detector, no photograph needed.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace zv::media::testing {

// RGB, top row first. The face is centred at (cx, cy) with half-width rx.
inline void PaintFace(std::vector<uint8_t>& rgb, int W, int H, float cx, float cy, float rx) {
  float ry = rx * 1.36f;
  // Soft step: near 1 for negative d, 0.5 at 0, near 0 for positive d. With the factor 40 used
  // below, a point 10% outside an outline gets d = 4 and a weight of about 0.02.
  auto sig = [](float d) { return 1.f / (1.f + std::exp(d)); };
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      uint8_t* px = &rgb[(size_t(y) * W + x) * 3];
      float r = px[0], g = px[1], b = px[2];
      float hx = (x - cx) / (rx * 1.12f), hy = (y - (cy - ry * 0.12f)) / (ry * 1.1f);
      // Below the face centre the hair fades out within a few pixels: 12 rows down the factor is
      // sig(3), about 0.05.
      float hair = sig((std::sqrt(hx * hx + hy * hy) - 1) * 40) * (y < cy ? 1.f : sig((y - cy) / 4.f));
      r = r * (1 - hair) + 50 * hair;
      g = g * (1 - hair) + 35 * hair;
      b = b * (1 - hair) + 25 * hair;
      float fx = (x - cx) / rx, fy = (y - cy) / ry;
      float face = sig((std::sqrt(fx * fx + fy * fy) - 1) * 40);
      // Falls from 1 at the centre to 0.65 on the outline, so red skin goes from 225 to about 146.
      float shade = 1 - 0.35f * (fx * fx + fy * fy);
      float sr = 225 * shade, sg = 180 * shade, sb = 150 * shade;
      for (int s = -1; s <= 1; s += 2) {
        float ex = cx + s * rx * 0.42f, ey = cy - ry * 0.18f;
        float socket = std::exp(-std::pow(std::hypot((x - ex) / (rx * 0.32f), (y - ey) / (ry * 0.17f)), 2.f));
        sr *= 1 - 0.35f * socket;
        sg *= 1 - 0.35f * socket;
        sb *= 1 - 0.3f * socket;
        // Order matters from here: the pupil overwrites the white of the eye, and the brow
        // overwrites both.
        if (std::hypot((x - ex) / (rx * 0.22f), (y - ey) / (ry * 0.09f)) < 1) sr = sg = sb = 240;
        if (std::hypot(x - ex, y - ey) < rx * 0.09f) { sr = 30; sg = 25; sb = 20; }
        if (std::abs(y - (ey - ry * 0.17f)) < ry * 0.03f && std::abs(x - ex) < rx * 0.28f) { sr = 60; sg = 40; sb = 30; }
      }
      float nose = std::exp(-std::pow((x - cx - rx * 0.05f) / (rx * 0.08f), 2.f) - std::pow((y - (cy + ry * 0.12f)) / (ry * 0.18f), 2.f));
      float nostrils = std::exp(-std::pow((x - cx) / (rx * 0.22f), 2.f) - std::pow((y - (cy + ry * 0.28f)) / (ry * 0.05f), 2.f));
      float k = (1 - 0.25f * nose) * (1 - 0.3f * nostrils);
      sr *= k;
      sg *= k;
      sb *= k;
      // Set after the nose shading, so the mouth keeps its flat colour.
      if (std::hypot((x - cx) / (rx * 0.38f), (y - (cy + ry * 0.52f)) / (ry * 0.06f)) < 1) { sr = 150; sg = 60; sb = 60; }
      r = r * (1 - face) + sr * face;
      g = g * (1 - face) + sg * face;
      b = b * (1 - face) + sb * face;
      // Clamped first, since converting an out-of-range float to uint8_t is undefined.
      px[0] = uint8_t(std::clamp(r, 0.f, 255.f));
      px[1] = uint8_t(std::clamp(g, 0.f, 255.f));
      px[2] = uint8_t(std::clamp(b, 0.f, 255.f));
    }
}

inline std::vector<uint8_t> Background(int W, int H) {
  std::vector<uint8_t> rgb(size_t(W) * H * 3);
  for (size_t i = 0; i < rgb.size(); i += 3) {
    rgb[i] = 90;
    rgb[i + 1] = 110;
    rgb[i + 2] = 140;
  }
  return rgb;
}

}  // namespace zv::media::testing
