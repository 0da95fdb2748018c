#include "engine/render/canvas_2d.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/render/pixel.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace zv {

namespace {

constexpr int kChunk = 256;

struct Level {
  const uint32_t* px = nullptr;
  int w = 0, h = 0;
};

// value = a * x + b * y + c at pixel centres.
struct Plane {
  float a = 0, b = 0, c = 0;
  float At(float x, float y) const { return a * x + b * y + c; }
};

// ---- blending rows -------------------------------------------------------------------------

void BlendOverRowSse(uint32_t* dst, const uint32_t* src, int n) {
  int i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i k255 = _mm_set1_epi32(255);
  const __m128i k128 = _mm_set1_epi16(128);
  for (; i + 4 <= n; i += 4) {
    __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    __m128i a = _mm_srli_epi32(s, 24);
    int opaque = _mm_movemask_epi8(_mm_cmpeq_epi32(a, k255));
    if (opaque == 0xFFFF) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), s);
      continue;
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(s, zero)) == 0xFFFF) continue;
    __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
    __m128i ia = _mm_sub_epi32(k255, a);
    ia = _mm_or_si128(ia, _mm_slli_epi32(ia, 16));
    __m128i ialo = _mm_unpacklo_epi32(ia, ia), iahi = _mm_unpackhi_epi32(ia, ia);
    __m128i dlo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(d, zero), ialo), k128);
    __m128i dhi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(d, zero), iahi), k128);
    dlo = _mm_srli_epi16(_mm_add_epi16(dlo, _mm_srli_epi16(dlo, 8)), 8);
    dhi = _mm_srli_epi16(_mm_add_epi16(dhi, _mm_srli_epi16(dhi, 8)), 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_adds_epu8(_mm_packus_epi16(dlo, dhi), s));
  }
#endif
  for (; i < n; ++i) {
    uint32_t s = src[i], a = px::A(s);
    if (a == 255) dst[i] = s;
    else if (s != 0) dst[i] = s + px::Scale(dst[i], 255 - a);
  }
}

#if defined(__x86_64__)
// Same arithmetic as the SSE2 loop, eight pixels a step; chosen at run time. With Tint the source
// is first multiplied by a premultiplied colour, in the same pass.
template <bool Tint>
__attribute__((target("avx2"))) void BlendOverRowAvx2(uint32_t* dst, const uint32_t* src, int n, uint32_t tint) {
  int i = 0;
  const __m256i zero = _mm256_setzero_si256();
  const __m256i k255 = _mm256_set1_epi32(255);
  const __m256i k128 = _mm256_set1_epi16(128);
  const __m256i tv = _mm256_unpacklo_epi8(_mm256_set1_epi32(int(tint)), zero);
  for (; i + 8 <= n; i += 8) {
    __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
    if constexpr (Tint) {
      __m256i lo = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(s, zero), tv), k128);
      __m256i hi = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(s, zero), tv), k128);
      lo = _mm256_srli_epi16(_mm256_add_epi16(lo, _mm256_srli_epi16(lo, 8)), 8);
      hi = _mm256_srli_epi16(_mm256_add_epi16(hi, _mm256_srli_epi16(hi, 8)), 8);
      s = _mm256_packus_epi16(lo, hi);
    }
    __m256i a = _mm256_srli_epi32(s, 24);
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(a, k255)) == -1) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), s);
      continue;
    }
    if (_mm256_testz_si256(s, s)) continue;
    __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + i));
    __m256i ia = _mm256_sub_epi32(k255, a);
    ia = _mm256_or_si256(ia, _mm256_slli_epi32(ia, 16));
    __m256i ialo = _mm256_unpacklo_epi32(ia, ia), iahi = _mm256_unpackhi_epi32(ia, ia);
    __m256i dlo = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(d, zero), ialo), k128);
    __m256i dhi = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(d, zero), iahi), k128);
    dlo = _mm256_srli_epi16(_mm256_add_epi16(dlo, _mm256_srli_epi16(dlo, 8)), 8);
    dhi = _mm256_srli_epi16(_mm256_add_epi16(dhi, _mm256_srli_epi16(dhi, 8)), 8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_adds_epu8(_mm256_packus_epi16(dlo, dhi), s));
  }
  for (; i < n; ++i) {
    uint32_t s = Tint ? px::Mul(src[i], tint) : src[i], a = px::A(s);
    if (a == 255) dst[i] = s;
    else if (s != 0) dst[i] = s + px::Scale(dst[i], 255 - a);
  }
}
#endif

void TintRow(uint32_t* p, const uint32_t* in, int n, uint32_t t);

void BlendOverTintRowSse(uint32_t* dst, const uint32_t* src, int n, uint32_t tint) {
  alignas(16) uint32_t buf[kChunk];
  for (int i = 0; i < n; i += kChunk) {
    int m = std::min(kChunk, n - i);
    TintRow(buf, src + i, m, tint);
    BlendOverRowSse(dst + i, buf, m);
  }
}

#if defined(__x86_64__)
const bool kAvx2 = __builtin_cpu_supports("avx2");
#else
const bool kAvx2 = false;
#endif

inline void BlendOverRow(uint32_t* dst, const uint32_t* src, int n) {
#if defined(__x86_64__)
  if (kAvx2) return BlendOverRowAvx2<false>(dst, src, n, 0);
#endif
  BlendOverRowSse(dst, src, n);
}
inline void BlendOverTintRow(uint32_t* dst, const uint32_t* src, int n, uint32_t tint) {
#if defined(__x86_64__)
  if (kAvx2) return BlendOverRowAvx2<true>(dst, src, n, tint);
#endif
  BlendOverTintRowSse(dst, src, n, tint);
}

void BlendAddRow(uint32_t* dst, const uint32_t* src, int n) {
  int i = 0;
#if defined(__SSE2__)
  for (; i + 4 <= n; i += 4) {
    __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_adds_epu8(d, s));
  }
#endif
  for (; i < n; ++i) dst[i] = px::AddSat(dst[i], src[i]);
}

// Per-channel product with one premultiplied colour.
void TintRow(uint32_t* p, const uint32_t* in, int n, uint32_t t) {
  int i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i k128 = _mm_set1_epi16(128);
  __m128i tv = _mm_unpacklo_epi8(_mm_set1_epi32(int(t)), zero);  // two pixels' worth of 16-bit lanes
  for (; i + 4 <= n; i += 4) {
    __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    __m128i lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(s, zero), tv), k128);
    __m128i hi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(s, zero), tv), k128);
    lo = _mm_srli_epi16(_mm_add_epi16(lo, _mm_srli_epi16(lo, 8)), 8);
    hi = _mm_srli_epi16(_mm_add_epi16(hi, _mm_srli_epi16(hi, 8)), 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), _mm_packus_epi16(lo, hi));
  }
#endif
  for (; i < n; ++i) p[i] = px::Mul(in[i], t);
}

// A plain loop: a string-move copy here stalls the loads that follow it.
void CopyRow(uint32_t* out, const uint32_t* in, int n) {
  int i = 0;
#if defined(__SSE2__)
  for (; i + 4 <= n; i += 4)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)));
#endif
  for (; i < n; ++i) out[i] = in[i];
}

void CoverRow(uint32_t* p, int n, const uint8_t* cov) {
  for (int i = 0; i < n; ++i) {
    uint32_t c = cov[i];
    if (c != 255) p[i] = c == 0 ? 0 : px::Scale(p[i], c);
  }
}

// ---- sampling ------------------------------------------------------------------------------

inline int Wrap(int x, int w, bool repeat) {
  if (repeat) {
    if (unsigned(x) < unsigned(w)) return x;
    x %= w;
    return x < 0 ? x + w : x;
  }
  return x < 0 ? 0 : (x >= w ? w - 1 : x);
}

// U, V in 16.16 texel units (bilinear: already shifted by half a texel).
template <bool Bilinear, bool Repeat, bool RowConst>
void SampleSpan(const Level& L, int64_t U, int64_t V, int64_t dU, int64_t dV, int n, uint32_t* out) {
  const int w = L.w, h = L.h;
  if constexpr (!Bilinear) {
    if constexpr (RowConst) {
      const uint32_t* row = L.px + size_t(Wrap(int(V >> 16), h, Repeat)) * w;
      for (int i = 0; i < n; ++i, U += dU) out[i] = row[Wrap(int(U >> 16), w, Repeat)];
    } else {
      for (int i = 0; i < n; ++i, U += dU, V += dV)
        out[i] = L.px[size_t(Wrap(int(V >> 16), h, Repeat)) * w + Wrap(int(U >> 16), w, Repeat)];
    }
  } else {
    if constexpr (RowConst) {
      int y0 = int(V >> 16);
      uint32_t fy = uint32_t(V >> 8) & 0xFF;
      const uint32_t* r0 = L.px + size_t(Wrap(y0, h, Repeat)) * w;
      const uint32_t* r1 = L.px + size_t(Wrap(y0 + 1, h, Repeat)) * w;
      for (int i = 0; i < n; ++i, U += dU) {
        int x0 = int(U >> 16);
        uint32_t fx = uint32_t(U >> 8) & 0xFF;
        int xa = Wrap(x0, w, Repeat), xb = Wrap(x0 + 1, w, Repeat);
        uint32_t t = px::Lerp(r0[xa], r0[xb], fx), b = px::Lerp(r1[xa], r1[xb], fx);
        out[i] = px::Lerp(t, b, fy);
      }
    } else {
      for (int i = 0; i < n; ++i, U += dU, V += dV) {
        int x0 = int(U >> 16), y0 = int(V >> 16);
        uint32_t fx = uint32_t(U >> 8) & 0xFF, fy = uint32_t(V >> 8) & 0xFF;
        int xa = Wrap(x0, w, Repeat), xb = Wrap(x0 + 1, w, Repeat);
        const uint32_t* r0 = L.px + size_t(Wrap(y0, h, Repeat)) * w;
        const uint32_t* r1 = L.px + size_t(Wrap(y0 + 1, h, Repeat)) * w;
        uint32_t t = px::Lerp(r0[xa], r0[xb], fx), b = px::Lerp(r1[xa], r1[xb], fx);
        out[i] = px::Lerp(t, b, fy);
      }
    }
  }
}

// Bilinear at exactly half scale on texel corners: the mean of 2x2 texels.
void HalfRow(uint32_t* out, const uint32_t* r0, const uint32_t* r1, int n) {
  int i = 0;
#if defined(__SSE2__)
  for (; i + 4 <= n; i += 4) {
    const __m128i* a = reinterpret_cast<const __m128i*>(r0 + 2 * i);
    const __m128i* b = reinterpret_cast<const __m128i*>(r1 + 2 * i);
    __m128i v0 = _mm_avg_epu8(_mm_loadu_si128(a), _mm_loadu_si128(b));
    __m128i v1 = _mm_avg_epu8(_mm_loadu_si128(a + 1), _mm_loadu_si128(b + 1));
    v0 = _mm_shuffle_epi32(v0, _MM_SHUFFLE(3, 1, 2, 0));
    v1 = _mm_shuffle_epi32(v1, _MM_SHUFFLE(3, 1, 2, 0));
    __m128i even = _mm_unpacklo_epi64(v0, v1), odd = _mm_unpackhi_epi64(v0, v1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_avg_epu8(even, odd));
  }
#endif
  for (; i < n; ++i) {
    uint32_t t = px::Lerp(r0[2 * i], r0[2 * i + 1], 128), b = px::Lerp(r1[2 * i], r1[2 * i + 1], 128);
    out[i] = px::Lerp(t, b, 128);
  }
}

using SampleFn = void (*)(const Level&, int64_t, int64_t, int64_t, int64_t, int, uint32_t*);

#if defined(__x86_64__)
// Per-channel a + (b - a) * f / 256 for eight pixels, f in 0..256 per pixel.
__attribute__((target("avx2"))) inline __m256i Lerp8(__m256i a, __m256i b, __m256i f) {
  const __m256i mask = _mm256_set1_epi32(0x00FF00FF);
  __m256i nf = _mm256_sub_epi32(_mm256_set1_epi32(256), f);
  __m256i f2 = _mm256_or_si256(f, _mm256_slli_epi32(f, 16)), nf2 = _mm256_or_si256(nf, _mm256_slli_epi32(nf, 16));
  __m256i rb = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_and_si256(a, mask), nf2),
                                _mm256_mullo_epi16(_mm256_and_si256(b, mask), f2));
  __m256i ag = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_and_si256(_mm256_srli_epi32(a, 8), mask), nf2),
                                _mm256_mullo_epi16(_mm256_and_si256(_mm256_srli_epi32(b, 8), mask), f2));
  return _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(rb, 8), mask), _mm256_andnot_si256(mask, ag));
}

// Clamped bilinear, eight pixels a step with gathers; the caller checks that every coordinate of
// the span fits 32-bit 16.16 arithmetic.
__attribute__((target("avx2"))) void BilinearClampAvx2(const Level& L, int64_t U, int64_t V, int64_t dU, int64_t dV,
                                                       int n, uint32_t* out) {
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i maxX = _mm256_set1_epi32(L.w - 1), maxY = _mm256_set1_epi32(L.h - 1);
  const __m256i width = _mm256_set1_epi32(L.w);
  const __m256i k255 = _mm256_set1_epi32(255);
  const __m256i dU8 = _mm256_set1_epi32(int32_t(dU * 8)), dV8 = _mm256_set1_epi32(int32_t(dV * 8));
  __m256i u = _mm256_add_epi32(_mm256_set1_epi32(int32_t(U)), _mm256_mullo_epi32(lane, _mm256_set1_epi32(int32_t(dU))));
  __m256i v = _mm256_add_epi32(_mm256_set1_epi32(int32_t(V)), _mm256_mullo_epi32(lane, _mm256_set1_epi32(int32_t(dV))));
  const int* base = reinterpret_cast<const int*>(L.px);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256i x0 = _mm256_srai_epi32(u, 16), y0 = _mm256_srai_epi32(v, 16);
    __m256i fx = _mm256_and_si256(_mm256_srli_epi32(u, 8), k255), fy = _mm256_and_si256(_mm256_srli_epi32(v, 8), k255);
    __m256i x1 = _mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi32(x0, _mm256_set1_epi32(1)), zero), maxX);
    __m256i y1 = _mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi32(y0, _mm256_set1_epi32(1)), zero), maxY);
    x0 = _mm256_min_epi32(_mm256_max_epi32(x0, zero), maxX);
    y0 = _mm256_min_epi32(_mm256_max_epi32(y0, zero), maxY);
    __m256i r0 = _mm256_mullo_epi32(y0, width), r1 = _mm256_mullo_epi32(y1, width);
    __m256i p00 = _mm256_i32gather_epi32(base, _mm256_add_epi32(r0, x0), 4);
    __m256i p01 = _mm256_i32gather_epi32(base, _mm256_add_epi32(r0, x1), 4);
    __m256i p10 = _mm256_i32gather_epi32(base, _mm256_add_epi32(r1, x0), 4);
    __m256i p11 = _mm256_i32gather_epi32(base, _mm256_add_epi32(r1, x1), 4);
    __m256i top = Lerp8(p00, p01, fx), bot = Lerp8(p10, p11, fx);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), Lerp8(top, bot, fy));
    u = _mm256_add_epi32(u, dU8);
    v = _mm256_add_epi32(v, dV8);
  }
  if (i < n) SampleSpan<true, false, false>(L, U + dU * i, V + dV * i, dU, dV, n - i, out + i);
}
#endif

SampleFn PickSampler(bool bilinear, bool repeat, bool rowConst) {
  static const SampleFn table[8] = {
      SampleSpan<false, false, false>, SampleSpan<false, false, true>, SampleSpan<false, true, false>,
      SampleSpan<false, true, true>,   SampleSpan<true, false, false>, SampleSpan<true, false, true>,
      SampleSpan<true, true, false>,   SampleSpan<true, true, true>};
  return table[(bilinear ? 4 : 0) | (repeat ? 2 : 0) | (rowConst ? 1 : 0)];
}

inline int64_t Fix(double v) {
  constexpr double kMax = double(int64_t(1) << 46);
  return int64_t(std::clamp(v, -kMax, kMax) * 65536.0);
}

}  // namespace

// Everything a draw needs, resolved once per call.
struct Canvas2D::Setup {
  const Texture* texture = nullptr;
  Level levels[16];
  int levelCount = 0;
  bool repeat = false, bilinear = true;
  bool textured = false;
  Level mask;
  bool maskRepeat = false, maskBilinear = true, reverseMask = false, hasMaskTex = false;
  ShaderKind kind = ShaderKind::Unlit;
  BlendMode blend = BlendMode::Alpha;
  uint32_t tint = 0xFFFFFFFF;  // premultiplied
  Color tintColor;
  uint32_t emission = 0;       // rgb bytes
  uint32_t fill = 0;           // straight rgb bytes
  uint32_t fillPhase = 0, gray = 0;  // 0..256
  Color gradient[4];
  float ratio = 0;
  bool noop = false;
};

Paint PaintFor(const ResolvedMaterial& r, Color tint) {
  Paint p;
  p.texture = r.mainTexture.get();
  p.color = tint * r.color;
  p.shading = r.shading;
  return p;
}

Canvas2D::Canvas2D(RasterTarget& target) : target_(&target) { clips_.push_back(target.bounds()); }

void Canvas2D::Clear(Color c) { target_->Clear(c, clip()); }

void Canvas2D::PushClip(IRect r) { clips_.push_back(clips_.back().Intersect(r)); }

void Canvas2D::PopClip() {
  if (clips_.size() > 1) clips_.pop_back();
}

IRect Canvas2D::EffectiveClip() const {
  IRect c = clips_.back().Intersect(target_->bounds());
  if (mask_) c = c.Intersect(mask_->area());
  return c;
}

bool Canvas2D::Prepare(const Paint& p, Setup& s) const {
  s.tintColor = p.color;
  s.tint = px::PremultipliedFrom(p.color);
  s.kind = p.shading.kind;
  s.blend = p.shading.blend;
  if (p.texture) {
    const Texture& t = *p.texture;
    if (t.destroyed() || !t.level(0)) return false;
    s.levelCount = std::min(t.mipmapCount(), 16);
    for (int i = 0; i < s.levelCount; ++i) {
      const Texture::Level* L = t.level(i);
      s.levels[i] = {L->pixels.data(), L->width, L->height};
    }
    if (s.levels[0].px == nullptr || s.levels[0].w == 0) return false;
    s.repeat = t.wrapMode() == WrapMode::Repeat;
    s.bilinear = p.filter.value_or(t.filterMode()) == FilterMode::Bilinear;
    s.textured = true;
    s.texture = &t;
  } else if (p.renderSource) {
    const RasterTarget& r = *p.renderSource;
    if (r.width() == 0) return false;
    s.levels[0] = {r.data(), r.width(), r.height()};
    s.levelCount = 1;
    s.repeat = p.wrap == WrapMode::Repeat;
    s.bilinear = p.filter.value_or(FilterMode::Bilinear) == FilterMode::Bilinear;
    s.textured = true;
  }
  const Shading& sh = p.shading;
  switch (sh.kind) {
    case ShaderKind::Unlit: {
      Color32 e = px::ToColor32(sh.emission);
      s.emission = px::Pack(e.r, e.g, e.b, 0);
      break;
    }
    case ShaderKind::Fill: {
      Color32 f = px::ToColor32(sh.fillColor);
      s.fill = px::Pack(f.r, f.g, f.b, 0);
      s.fillPhase = uint32_t(Clamp01(sh.fillPhase) * 256.0f + 0.5f);
      break;
    }
    case ShaderKind::Mask:
    case ShaderKind::ReverseMask:
      s.reverseMask = sh.kind == ShaderKind::ReverseMask;
      if (sh.mask && !sh.mask->destroyed() && sh.mask->level(0) && !sh.mask->level(0)->pixels.empty()) {
        const Texture::Level* L = sh.mask->level(0);
        s.mask = {L->pixels.data(), L->width, L->height};
        s.maskRepeat = sh.mask->wrapMode() == WrapMode::Repeat;
        s.maskBilinear = sh.mask->filterMode() == FilterMode::Bilinear;
        s.hasMaskTex = true;
      }
      break;
    case ShaderKind::Grayscale: s.gray = uint32_t(Clamp01(sh.grayscale) * 256.0f + 0.5f); break;
    case ShaderKind::Gradient:
      for (int i = 0; i < 4; ++i) s.gradient[i] = sh.gradient[i];
      s.ratio = sh.ratio;
      break;
  }
  // A draw that cannot change a pixel.
  if (px::A(s.tint) == 0 && !(s.blend == BlendMode::Additive && s.emission)) s.noop = true;
  return true;
}

namespace {

}  // namespace

namespace detail {

void RunSpan(const Canvas2D::Setup& s, const Level& L, const Plane& pu, const Plane& pv, bool varying,
             const Plane* col, const CoverageMask* mask, uint32_t* dstRow, int y, int x0, int x1,
             uint64_t& pixels);

}  // namespace detail

void detail::RunSpan(const Canvas2D::Setup& s, const Level& L, const Plane& pu, const Plane& pv, bool varying,
                     const Plane* col, const CoverageMask* mask, uint32_t* dstRow, int y, int x0, int x1,
                     uint64_t& pixels) {
  alignas(16) uint32_t buf[kChunk];
  alignas(16) uint32_t mbuf[kChunk];
  const float yc = y + 0.5f;
  const uint8_t* covRow = mask ? mask->row(y) - mask->area().x : nullptr;
  pixels += uint64_t(x1 - x0);
  const bool needUv = s.textured || s.kind == ShaderKind::Gradient || s.hasMaskTex;
  const bool rowConst = pv.a == 0.0f;
  for (int cx = x0; cx < x1; cx += kChunk) {
    const int n = std::min(kChunk, x1 - cx);
    const float xc = cx + 0.5f;
    const double u0 = needUv ? double(pu.a) * xc + double(pu.b) * yc + pu.c : 0;
    const double v0 = needUv ? double(pv.a) * xc + double(pv.b) * yc + pv.c : 0;
    const uint32_t* src = buf;
    bool direct = false;
    // 1. sample
    if (!s.textured) {
      std::fill_n(buf, n, varying ? 0xFFFFFFFFu : s.tint);
    } else {
      const double tu = u0 * L.w, tv = v0 * L.h, du = double(pu.a) * L.w, dv = double(pv.a) * L.h;
      // Texel centres on pixel centres at 1:1: a straight copy of texel rows.
      const double ex = tu - 0.5, ey = tv - 0.5;
      const double rx = std::nearbyint(ex), ry = std::nearbyint(ey);
      if (rowConst && std::fabs(du - 1.0) < 1e-4 && std::fabs(ex - rx) < 1e-3 && std::fabs(ey - ry) < 1e-3 &&
          rx >= 0 && rx + n <= L.w && ry >= 0 && ry < L.h) {
        src = L.px + size_t(ry) * L.w + size_t(rx);
        direct = true;
      } else if (s.bilinear && rowConst && std::fabs(du - 2.0) < 1e-4 && std::fabs(ex - std::floor(ex) - 0.5) < 1e-3 &&
                 std::fabs(ey - std::floor(ey) - 0.5) < 1e-3 && std::floor(ex) >= 0 &&
                 std::floor(ex) + 2.0 * n <= L.w && std::floor(ey) >= 0 && std::floor(ey) + 1 < L.h) {
        const uint32_t* r0 = L.px + size_t(std::floor(ey)) * L.w + size_t(std::floor(ex));
        HalfRow(buf, r0, r0 + L.w, n);
      } else if (s.bilinear) {
        const int64_t U = Fix(ex), V = Fix(ey), dU = Fix(du), dV = Fix(dv);
#if defined(__x86_64__)
        // 32-bit lanes hold 16.16 texel coordinates up to +-32767 over the whole span.
        constexpr int64_t kLim = int64_t(1) << 30;
        auto fits = [&](int64_t a) { return a > -kLim && a < kLim; };
        if (kAvx2 && !s.repeat && n >= 8 && fits(U) && fits(V) && fits(U + dU * n) && fits(V + dV * n) &&
            fits(dU * 8) && fits(dV * 8) && L.w * int64_t(L.h) < kLim) {
          BilinearClampAvx2(L, U, V, dU, dV, n, buf);
        } else
#endif
          PickSampler(true, s.repeat, rowConst)(L, U, V, dU, dV, n, buf);
      } else {
        PickSampler(false, s.repeat, rowConst)(L, Fix(tu), Fix(tv), Fix(du), Fix(dv), n, buf);
      }
    }
    const bool plainDirect = direct && s.kind == ShaderKind::Unlit && s.emission == 0 && s.tint == 0xFFFFFFFF &&
                             !varying && !covRow;
    // Tint straight from the texel row when nothing else shades first.
    const bool tintOnly = s.textured && s.tint != 0xFFFFFFFF && !varying && s.kind == ShaderKind::Unlit && s.emission == 0;
    bool tinted = false;
    if (direct && tintOnly && !covRow && s.blend == BlendMode::Alpha) {
      BlendOverTintRow(dstRow + cx, src, n, s.tint);
      continue;
    }
    if (!plainDirect && direct) {
      if (tintOnly) {
        TintRow(buf, src, n, s.tint);
        tinted = true;
      } else {
        CopyRow(buf, src, n);
      }
      src = buf;
    }
    if (!plainDirect) {
      // 2. shade
      switch (s.kind) {
        case ShaderKind::Unlit:
          if (s.emission) {
            for (int i = 0; i < n; ++i) {
              uint32_t a = px::A(buf[i]);
              if (a) buf[i] = px::AddSat(buf[i], px::Scale(s.emission, a));
            }
          }
          break;
        case ShaderKind::Fill:
          if (s.fillPhase) {
            for (int i = 0; i < n; ++i) {
              uint32_t p = buf[i], a = px::A(p);
              uint32_t f = px::Scale(s.fill, a) | (a << 24);
              buf[i] = px::Lerp(p, f, s.fillPhase);
            }
          }
          break;
        case ShaderKind::Grayscale:
          if (s.gray) {
            for (int i = 0; i < n; ++i) {
              uint32_t p = buf[i];
              uint32_t l = (px::R(p) * 77 + px::G(p) * 150 + px::B(p) * 29 + 128) >> 8;
              buf[i] = px::Lerp(p, px::Pack(l, l, l, px::A(p)), s.gray);
            }
          }
          break;
        case ShaderKind::Mask:
        case ShaderKind::ReverseMask:
          if (s.hasMaskTex) {
            const double mu = u0 * s.mask.w, mv = v0 * s.mask.h, mdu = double(pu.a) * s.mask.w,
                         mdv = double(pv.a) * s.mask.h;
            if (s.maskBilinear)
              PickSampler(true, s.maskRepeat, rowConst)(s.mask, Fix(mu - 0.5), Fix(mv - 0.5), Fix(mdu), Fix(mdv), n, mbuf);
            else
              PickSampler(false, s.maskRepeat, rowConst)(s.mask, Fix(mu), Fix(mv), Fix(mdu), Fix(mdv), n, mbuf);
            for (int i = 0; i < n; ++i) {
              uint32_t m = px::A(mbuf[i]);
              if (s.reverseMask) m = 255 - m;
              if (m != 255) buf[i] = px::Scale(buf[i], m);
            }
          } else if (s.reverseMask) {
            // No mask texture: a mask hides everything, a reverse mask nothing.
          } else {
            std::fill_n(buf, n, 0u);
          }
          break;
        case ShaderKind::Gradient: {
          const Color* g = s.gradient;
          for (int i = 0; i < n; ++i) {
            float u = float(u0 + double(pu.a) * i), v = float(v0 + double(pv.a) * i);
            float tu = Clamp01(u + s.ratio), tv = Clamp01(v + s.ratio);
            Color vert = Color::Lerp(g[1], g[0], tv), horz = Color::Lerp(g[3], g[2], tu);
            Color c{(vert.r + horz.r) * 0.5f, (vert.g + horz.g) * 0.5f, (vert.b + horz.b) * 0.5f,
                    (vert.a + horz.a) * 0.5f};
            buf[i] = px::Mul(buf[i], px::PremultipliedFrom(c));
          }
          break;
        }
      }
      // 3. tint
      if (varying) {
        for (int i = 0; i < n; ++i) {
          float x = xc + float(i);
          Color c{col[0].At(x, yc), col[1].At(x, yc), col[2].At(x, yc), col[3].At(x, yc)};
          buf[i] = px::Mul(buf[i], px::PremultipliedFrom(c * s.tintColor));
        }
      } else if (s.textured && s.tint != 0xFFFFFFFF && !tinted) {
        TintRow(buf, buf, n, s.tint);
      }
      // 4. cover
      if (covRow) CoverRow(buf, n, covRow + cx);
    }
    // 5. blend
    if (s.blend == BlendMode::Additive) BlendAddRow(dstRow + cx, src, n);
    else BlendOverRow(dstRow + cx, src, n);
  }
}

namespace {

int PickLevel(Canvas2D::Setup& s, double texelsPerPixel) {
  // Shrunk textures without mipmaps get a chain for drawing, so they neither alias nor read
  // four texels per pixel.
  if (s.levelCount == 1 && s.texture && texelsPerPixel >= 2.0 - 1e-3) {
    s.texture->EnsureDrawMips();
    s.levelCount = std::min(s.texture->mipmapCount(), 16);
    for (int i = 1; i < s.levelCount; ++i) {
      const Texture::Level* L = s.texture->level(i);
      s.levels[i] = {L->pixels.data(), L->width, L->height};
    }
  }
  // A little slack so exact halvings land on their level despite rounding.
  if (s.levelCount <= 1 || texelsPerPixel < 2.0 - 1e-3) return 0;
  int l = int(std::floor(std::log2(texelsPerPixel + 1e-3)));
  return std::clamp(l, 0, s.levelCount - 1);
}

}  // namespace

void Canvas2D::FillRect(Rect r, Color c, BlendMode blend) {
  Paint p;
  p.color = c;
  p.shading.blend = blend;
  DrawImage(r, {0, 0, 1, 1}, p);
}

void Canvas2D::DrawImage(Rect dst, Rect uv, const Paint& paint) {
  if (dst.width < 0) {
    dst.x += dst.width;
    dst.width = -dst.width;
    uv.x += uv.width;
    uv.width = -uv.width;
  }
  if (dst.height < 0) {
    dst.y += dst.height;
    dst.height = -dst.height;
    uv.y += uv.height;
    uv.height = -uv.height;
  }
  if (!(dst.width > 0 && dst.height > 0) || !std::isfinite(dst.x) || !std::isfinite(dst.y)) return;
  Setup s;
  if (!Prepare(paint, s) || s.noop) return;
  IRect clip = EffectiveClip();
  auto first = [](float v) { return int(std::ceil(double(v) - 0.5)); };
  int x0 = std::max(first(dst.x), clip.x), x1 = std::min(first(dst.xMax()), clip.xMax());
  int y0 = std::max(first(dst.y), clip.y), y1 = std::min(first(dst.yMax()), clip.yMax());
  if (x0 >= x1 || y0 >= y1) return;
  ++stats_.draws;
  Plane pu{uv.width / dst.width, 0, uv.x - dst.x * (uv.width / dst.width)};
  Plane pv{0, uv.height / dst.height, uv.y - dst.y * (uv.height / dst.height)};
  int level = 0;
  if (s.textured)
    level = PickLevel(s, std::max(std::fabs(pu.a) * s.levels[0].w, std::fabs(pv.b) * s.levels[0].h));
  // Rows have constant v: fold the row term into c so the sampler sees dv = 0.
  for (int y = y0; y < y1; ++y) {
    Plane rowV{0, 0, pv.b * (y + 0.5f) + pv.c};
    detail::RunSpan(s, s.levels[level], pu, rowV, false, nullptr, mask_, target_->row(y), y, x0, x1, stats_.pixels);
  }
}

void Canvas2D::DrawQuad(const Vertex2D (&v)[4], const Paint& paint) {
  // Axis-aligned with axis-aligned uvs and one colour: the image path.
  auto same = [](const Vertex2D& a, const Vertex2D& b) { return a.color == b.color; };
  bool colorsEqual = same(v[0], v[1]) && same(v[0], v[2]) && same(v[0], v[3]);
  if (colorsEqual) {
    for (int k = 0; k < 2; ++k) {
      // Edges 0-1 and 2-3 horizontal (k = 0) or vertical (k = 1).
      const Vertex2D &a = v[0], &b = v[1], &c = v[2], &d = v[3];
      bool ok = k == 0 ? (a.pos.y == b.pos.y && c.pos.y == d.pos.y && a.pos.x == d.pos.x && b.pos.x == c.pos.x &&
                          a.uv.y == b.uv.y && c.uv.y == d.uv.y && a.uv.x == d.uv.x && b.uv.x == c.uv.x)
                       : (a.pos.x == b.pos.x && c.pos.x == d.pos.x && a.pos.y == d.pos.y && b.pos.y == c.pos.y &&
                          a.uv.x == b.uv.x && c.uv.x == d.uv.x && a.uv.y == d.uv.y && b.uv.y == c.uv.y);
      if (!ok) continue;
      const Vertex2D& o = a;  // corner with the other corners along x and y
      const Vertex2D& ax = k == 0 ? b : d;
      const Vertex2D& ay = k == 0 ? d : b;
      Rect dst{o.pos.x, o.pos.y, ax.pos.x - o.pos.x, ay.pos.y - o.pos.y};
      Rect uv{o.uv.x, o.uv.y, ax.uv.x - o.uv.x, ay.uv.y - o.uv.y};
      Paint p = paint;
      p.color = paint.color * o.color;
      DrawImage(dst, uv, p);
      return;
    }
  }
  const uint32_t idx[6] = {0, 1, 2, 0, 2, 3};
  DrawTriangles(std::span<const Vertex2D>(v, 4), std::span<const uint32_t>(idx, 6), paint);
}

void Canvas2D::DrawTriangles(std::span<const Vertex2D> vertices, std::span<const uint16_t> indices,
                             const Paint& paint) {
  std::vector<uint32_t> wide(indices.begin(), indices.end());
  DrawTriangles(vertices, std::span<const uint32_t>(wide), paint);
}

void Canvas2D::DrawTriangles(std::span<const Vertex2D> vertices, std::span<const uint32_t> indices,
                             const Paint& paint) {
  Setup s;
  if (!Prepare(paint, s) || s.noop) return;
  ++stats_.draws;
  for (size_t i = 0; i + 2 < indices.size(); i += 3) {
    uint32_t a = indices[i], b = indices[i + 1], c = indices[i + 2];
    if (a >= vertices.size() || b >= vertices.size() || c >= vertices.size()) continue;
    Triangle(s, vertices[a], vertices[b], vertices[c]);
  }
}

void Canvas2D::Triangle(Setup& s, const Vertex2D& A, const Vertex2D& B, const Vertex2D& C) {
  const double ax = A.pos.x, ay = A.pos.y, bx = B.pos.x, by = B.pos.y, cx = C.pos.x, cy = C.pos.y;
  if (!std::isfinite(ax + ay + bx + by + cx + cy)) return;
  const double det = (bx - ax) * (cy - ay) - (cx - ax) * (by - ay);
  if (std::fabs(det) < 1e-12) return;
  IRect clip = EffectiveClip();
  double minY = std::min({ay, by, cy}), maxY = std::max({ay, by, cy});
  int y0 = std::max(int(std::ceil(minY - 0.5)), clip.y), y1 = std::min(int(std::ceil(maxY - 0.5)), clip.yMax());
  if (y0 >= y1) return;
  double minX = std::min({ax, bx, cx}), maxX = std::max({ax, bx, cx});
  if (std::ceil(maxX - 0.5) <= clip.x || std::ceil(minX - 0.5) >= clip.xMax()) return;

  // Attribute planes: f(x, y) = a x + b y + c through the three vertices.
  auto plane = [&](double fa, double fb, double fc) {
    double pa = ((fb - fa) * (cy - ay) - (fc - fa) * (by - ay)) / det;
    double pb = ((fc - fa) * (bx - ax) - (fb - fa) * (cx - ax)) / det;
    return Plane{float(pa), float(pb), float(fa - pa * ax - pb * ay)};
  };
  Plane pu = plane(A.uv.x, B.uv.x, C.uv.x), pv = plane(A.uv.y, B.uv.y, C.uv.y);
  bool varying = !(A.color == B.color && A.color == C.color);
  Plane col[4];
  int level = 0;
  if (s.textured) {
    double w = s.levels[0].w, h = s.levels[0].h;
    double jx = std::hypot(pu.a * w, pv.a * h), jy = std::hypot(pu.b * w, pv.b * h);
    level = PickLevel(s, std::max(jx, jy));
  }
  Setup local;
  const Setup* use = &s;
  if (varying) {
    col[0] = plane(A.color.r, B.color.r, C.color.r);
    col[1] = plane(A.color.g, B.color.g, C.color.g);
    col[2] = plane(A.color.b, B.color.b, C.color.b);
    col[3] = plane(A.color.a, B.color.a, C.color.a);
  } else if (!(A.color == Color::White())) {
    local = s;
    local.tintColor = s.tintColor * A.color;
    local.tint = px::PremultipliedFrom(local.tintColor);
    if (px::A(local.tint) == 0 && local.blend == BlendMode::Alpha) return;
    use = &local;
  }
  const double ex[3][4] = {{ax, ay, bx, by}, {bx, by, cx, cy}, {cx, cy, ax, ay}};
  for (int y = y0; y < y1; ++y) {
    const double yc = y + 0.5;
    double xs[2];
    int k = 0;
    for (const auto& e : ex) {
      double ya = e[1], yb = e[3];
      if (ya == yb) continue;
      double lo = std::min(ya, yb), hi = std::max(ya, yb);
      if (yc < lo || yc >= hi) continue;  // half-open, so a shared vertex row is counted once
      if (k < 2) xs[k++] = e[0] + (yc - ya) * (e[2] - e[0]) / (yb - ya);
    }
    if (k < 2) continue;
    double xl = std::min(xs[0], xs[1]), xr = std::max(xs[0], xs[1]);
    int x0 = std::max(int(std::ceil(xl - 0.5)), clip.x), x1 = std::min(int(std::ceil(xr - 0.5)), clip.xMax());
    if (x0 >= x1) continue;
    detail::RunSpan(*use, use->levels[level], pu, pv, varying, col, mask_, target_->row(y), y, x0, x1, stats_.pixels);
  }
}

void Canvas2D::Glyph(const GlyphBitmap& g, int penX, int baseY, uint32_t color) {
  IRect clip = EffectiveClip();
  int gx0 = penX + g.left, gyTop = baseY + g.top - 1;  // screen row of the bitmap's first row
  int x0 = std::max(gx0, clip.x), x1 = std::min(gx0 + g.width, clip.xMax());
  if (x0 >= x1) return;
  alignas(16) uint32_t buf[kChunk];
  for (int r = 0; r < g.height; ++r) {
    int y = gyTop - r;
    if (y < clip.y || y >= clip.yMax()) continue;
    const uint8_t* cov = &g.coverage[size_t(r) * g.width];
    const uint8_t* mrow = mask_ ? mask_->row(y) - mask_->area().x : nullptr;
    uint32_t* dst = target_->row(y);
    for (int cx = x0; cx < x1; cx += kChunk) {
      int n = std::min(kChunk, x1 - cx);
      for (int i = 0; i < n; ++i) {
        uint32_t c = cov[cx + i - gx0];
        if (mrow) c = px::Div255(c * mrow[cx + i]);
        buf[i] = c == 255 ? color : px::Scale(color, c);
      }
      BlendOverRow(dst + cx, buf, n);
    }
    stats_.pixels += uint64_t(x1 - x0);
  }
}

void Canvas2D::DrawText(const TextLayout& layout, Vec2 offset, float alpha) {
  ++stats_.draws;
  for (const PlacedGlyph& g : layout.glyphs) {
    if (!g.bitmap) continue;
    uint32_t c = px::PremultipliedFrom(g.color.WithAlpha(g.color.a * Clamp01(alpha)));
    if (px::A(c) == 0) continue;
    Glyph(*g.bitmap, int(std::lround(g.x + offset.x)), int(std::lround(g.y + offset.y)), c);
  }
  for (const PlacedImage& im : layout.images) {
    if (!im.image.texture) continue;
    Paint p;
    p.texture = im.image.texture.get();
    p.color = Color::White().WithAlpha(Clamp01(alpha));
    Rect r = im.rect;
    r.x += offset.x;
    r.y += offset.y;
    DrawImage(r, im.image.uv, p);
  }
}

TextLayout Canvas2D::DrawText(std::string_view text, Rect box, const TextStyle& style, FontSet& fonts,
                              const InlineImageResolver& images) {
  TextLayout l = LayoutText(text, box, style, fonts, images);
  DrawText(l);
  return l;
}

}  // namespace zv
