#pragma once
// Packed RGBA8 pixels as the rasteriser stores them: one uint32 per pixel, bytes R, G, B, A in
// memory order (little-endian: r in the low byte). Framebuffers and uploaded textures hold
// premultiplied values; Color32 arrays handed to and from users hold straight alpha.
#include <cstdint>

#include "engine/core/math.h"

namespace zv::px {

constexpr uint32_t Pack(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  return r | (g << 8) | (b << 16) | (a << 24);
}
constexpr uint32_t R(uint32_t p) { return p & 0xFF; }
constexpr uint32_t G(uint32_t p) { return (p >> 8) & 0xFF; }
constexpr uint32_t B(uint32_t p) { return (p >> 16) & 0xFF; }
constexpr uint32_t A(uint32_t p) { return p >> 24; }

// x / 255 rounded, exact for x in [0, 255*255].
constexpr uint32_t Div255(uint32_t x) { return (x + 128 + ((x + 128) >> 8)) >> 8; }

constexpr uint32_t Premultiply(Color32 c) {
  return Pack(Div255(c.r * c.a), Div255(c.g * c.a), Div255(c.b * c.a), c.a);
}
inline Color32 Unpremultiply(uint32_t p) {
  uint32_t a = A(p);
  if (a == 0) return {0, 0, 0, 0};
  if (a == 255) return {uint8_t(R(p)), uint8_t(G(p)), uint8_t(B(p)), 255};
  auto un = [a](uint32_t v) { uint32_t r = (v * 255 + a / 2) / a; return uint8_t(r > 255 ? 255 : r); };
  return {un(R(p)), un(G(p)), un(B(p)), uint8_t(a)};
}
inline uint8_t ToByte(float v) { return uint8_t(Clamp01(v) * 255.0f + 0.5f); }
inline Color32 ToColor32(Color c) { return {ToByte(c.r), ToByte(c.g), ToByte(c.b), ToByte(c.a)}; }
inline Color ToColor(Color32 c) { return Color::FromBytes(c.r, c.g, c.b, c.a); }
inline uint32_t PremultipliedFrom(Color c) { return Premultiply(ToColor32(c)); }

// All four channels times s/255 (s in 0..255), two channels per multiply.
inline uint32_t Scale(uint32_t p, uint32_t s) {
  uint32_t rb = (p & 0x00FF00FF) * s + 0x00800080;
  uint32_t ag = ((p >> 8) & 0x00FF00FF) * s + 0x00800080;
  rb = ((rb + ((rb >> 8) & 0x00FF00FF)) >> 8) & 0x00FF00FF;
  ag = (ag + ((ag >> 8) & 0x00FF00FF)) & 0xFF00FF00;
  return rb | ag;
}
// Premultiplied source-over: src + dst * (1 - srcA).
inline uint32_t Over(uint32_t src, uint32_t dst) {
  uint32_t a = A(src);
  if (a == 255) return src;
  if (a == 0) return dst;
  return src + Scale(dst, 255 - a);
}
// Per-channel product of two premultiplied pixels (tinting).
inline uint32_t Mul(uint32_t p, uint32_t t) {
  return Pack(Div255(R(p) * R(t)), Div255(G(p) * G(t)), Div255(B(p) * B(t)), Div255(A(p) * A(t)));
}
// Linear interpolation with f in 0..256.
inline uint32_t Lerp(uint32_t a, uint32_t b, uint32_t f) {
  uint32_t nf = 256 - f;
  uint32_t rb = ((a & 0x00FF00FF) * nf + (b & 0x00FF00FF) * f) >> 8;
  uint32_t ag = ((a >> 8) & 0x00FF00FF) * nf + ((b >> 8) & 0x00FF00FF) * f;
  return (rb & 0x00FF00FF) | (ag & 0xFF00FF00);
}
inline uint32_t AddSat(uint32_t a, uint32_t b) {
  auto ch = [](uint32_t x, uint32_t y) { uint32_t s = x + y; return s > 255 ? 255u : s; };
  return Pack(ch(R(a), R(b)), ch(G(a), G(b)), ch(B(a), B(b)), ch(A(a), A(b)));
}

}  // namespace zv::px
