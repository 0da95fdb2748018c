#pragma once
// Small procedural textures shared by the render tests.
#include <cmath>

#include "engine/render/canvas_2d.h"
#include "engine/render/texture.h"

namespace zv::testing {

// Four coloured quadrants (red bottom-left, green bottom-right, blue top-left, yellow top-right)
// inside a one-texel white border; opaque.
inline TexturePtr Quadrants(int n) {
  auto t = Texture::Create(n, n, TextureFormat::RGBA32);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      Color32 c;
      if (x == 0 || y == 0 || x == n - 1 || y == n - 1) c = {255, 255, 255, 255};
      else if (y < n / 2) c = x < n / 2 ? Color32{220, 30, 30, 255} : Color32{30, 200, 60, 255};
      else c = x < n / 2 ? Color32{40, 60, 230, 255} : Color32{240, 220, 40, 255};
      t->SetPixel32(x, y, c);
    }
  t->Apply();
  return t;
}

// A disc of one colour with a soft edge over transparent texels.
inline TexturePtr SoftDisc(int n, Color32 c) {
  auto t = Texture::Create(n, n, TextureFormat::RGBA32);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      float dx = (x + 0.5f) / n - 0.5f, dy = (y + 0.5f) / n - 0.5f;
      float d = std::sqrt(dx * dx + dy * dy);
      float a = std::clamp((0.5f - d) * n / 3.0f, 0.0f, 1.0f);
      t->SetPixel32(x, y, {c.r, c.g, c.b, uint8_t(a * 255 + 0.5f)});
    }
  t->Apply();
  return t;
}

// Corners of a w x h quad centred at (cx, cy), rotated by deg, uv over the whole texture.
inline void QuadCorners(Vertex2D (&v)[4], float cx, float cy, float w, float h, float deg) {
  float r = deg * kDeg2Rad, c = std::cos(r), s = std::sin(r);
  const float lx[4] = {-w / 2, w / 2, w / 2, -w / 2}, ly[4] = {-h / 2, -h / 2, h / 2, h / 2};
  const float u[4] = {0, 1, 1, 0}, vv[4] = {0, 0, 1, 1};
  for (int i = 0; i < 4; ++i) v[i] = {{cx + lx[i] * c - ly[i] * s, cy + lx[i] * s + ly[i] * c}, {u[i], vv[i]}, Color::White()};
}

}  // namespace zv::testing
