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

// Source-over that saturates like the vector loops: emission can lift colour above alpha.
inline uint32_t OverSat(uint32_t s, uint32_t d) { return px::AddSat(s, px::Scale(d, 255 - px::A(s))); }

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
    else if (s != 0) dst[i] = OverSat(s, dst[i]);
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
    else if (s != 0) dst[i] = OverSat(s, dst[i]);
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

// src drawn behind dst: dst + src * (1 - dstA).
void UnderRow(uint32_t* dst, const uint32_t* src, int n) {
  for (int i = 0; i < n; ++i) {
    const uint32_t a = px::A(dst[i]);
    if (a != 255 && src[i] != 0) dst[i] = px::AddSat(dst[i], px::Scale(src[i], 255 - a));
  }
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
  return int64_t(std::min(std::max(v, -kMax), kMax) * 65536.0);  // min/max: no branches
}

// ---- fused sample, tint and blend --------------------------------------------------------
// The common draw (a textured, unlit, flat-tinted span blended over or added) in one pass
// without the intermediate rows. Coordinates are 16.16 texel units that the caller has checked
// to stay inside the texture (bilinear: one texel in from the right and top edges) for the whole
// span, so no lane clamps or wraps.

// How a fused span combines with its destination: source-over, added, or under (the
// destination is in front: front-to-back drawing into a layer).
enum BlendOp { kOver, kAdd, kUnder };

#if defined(__x86_64__)
// Texel pairs (x, x + 1) at four offsets into one qword each.
__attribute__((target("avx2"))) inline __m256i LoadPairs(const uint32_t* row, int64_t a, int64_t b, int64_t c,
                                                         int64_t d) {
  int64_t qa, qb, qc, qd;
  std::memcpy(&qa, row + a, 8);
  std::memcpy(&qb, row + b, 8);
  std::memcpy(&qc, row + c, 8);
  std::memcpy(&qd, row + d, 8);
  // Broadcast loads and blends keep the shuffle ports free.
  __m256i v = _mm256_set1_epi64x(qa);
  v = _mm256_blend_epi32(v, _mm256_set1_epi64x(qb), 0x0C);
  v = _mm256_blend_epi32(v, _mm256_set1_epi64x(qc), 0x30);
  return _mm256_blend_epi32(v, _mm256_set1_epi64x(qd), 0xC0);
}

// Bilinear texels of four pixels (one per qword of u, v; both dwords of a qword equal) as 16-bit
// channels; `off` holds each pixel's texel offset y * w + x in its qword. Horizontal weights have
// 7 bits (the caller biases u by half a step so they round), vertical ones 15; texels are biased
// to signed bytes for the multiply-add.
__attribute__((target("avx2"))) inline __m256i Bilinear4(const uint32_t* r0, const uint32_t* r1, __m256i off,
                                                         __m256i u, __m256i v) {
  const __m256i bias = _mm256_set1_epi8(char(0x80));
  const __m256i interleave = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15,  //
                                              0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
  const __m256i lowWord = _mm256_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 8, 9, 8, 9, 8, 9, 8, 9,  //
                                           0, 1, 0, 1, 0, 1, 0, 1, 8, 9, 8, 9, 8, 9, 8, 9);
  const __m128i offLo = _mm256_castsi256_si128(off), offHi = _mm256_extracti128_si256(off, 1);
  const int64_t o0 = _mm_cvtsi128_si64(offLo), o1 = _mm_extract_epi64(offLo, 1);
  const int64_t o2 = _mm_cvtsi128_si64(offHi), o3 = _mm_extract_epi64(offHi, 1);
  // Bytes (128 - f, f) per channel pair; f<<8 + 128 - f = f * 255 + 128.
  __m256i fx = _mm256_shuffle_epi8(_mm256_srli_epi16(u, 9), lowWord);
  __m256i wx = _mm256_add_epi16(_mm256_mullo_epi16(fx, _mm256_set1_epi16(255)), _mm256_set1_epi16(128));
  __m256i wy = _mm256_shuffle_epi8(_mm256_srli_epi16(v, 1), lowWord);
  __m256i t = _mm256_xor_si256(LoadPairs(r0, o0, o1, o2, o3), bias);
  __m256i b = _mm256_xor_si256(LoadPairs(r1, o0, o1, o2, o3), bias);
  t = _mm256_maddubs_epi16(wx, _mm256_shuffle_epi8(t, interleave));
  b = _mm256_maddubs_epi16(wx, _mm256_shuffle_epi8(b, interleave));
  __m256i r = _mm256_add_epi16(t, _mm256_mulhrs_epi16(_mm256_sub_epi16(b, t), wy));
  // Back from (value - 128) * 128 to 0..255, truncated like the general sampler (stacked
  // translucent layers then come out alike).
  return _mm256_srli_epi16(_mm256_add_epi16(r, _mm256_set1_epi16(128 * 128)), 7);
}

// x / 255 rounded for 16-bit lanes holding products of two bytes.
__attribute__((target("avx2"))) inline __m256i Div255x16(__m256i x) {
  x = _mm256_add_epi16(x, _mm256_set1_epi16(128));
  return _mm256_srli_epi16(_mm256_add_epi16(x, _mm256_srli_epi16(x, 8)), 8);
}

// Loads and stores of the first m < 8 pixels (all eight when m >= 8).
__attribute__((target("avx2"))) inline __m256i TailMask(int m) {
  return _mm256_cmpgt_epi32(_mm256_set1_epi32(m), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}
__attribute__((target("avx2"))) inline __m256i Load8(const uint32_t* p, int m) {
  if (m >= 8) return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  return _mm256_maskload_epi32(reinterpret_cast<const int*>(p), TailMask(m));
}
__attribute__((target("avx2"))) inline void Store8(uint32_t* p, __m256i v, int m) {
  if (m >= 8) _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
  else _mm256_maskstore_epi32(reinterpret_cast<int*>(p), TailMask(m), v);
}

// Eight source pixels s over or added to dst (lo, hi: s as 16-bit channels, in the halves
// unpacklo/hi_epi8 give); m < 8 writes only the first m, and lanes past them repeat pixel m - 1.
template <bool Additive>
__attribute__((target("avx2"))) inline void Blend8(uint32_t* dst, __m256i s, __m256i lo, __m256i hi, int m) {
  if (_mm256_testz_si256(s, s)) return;
  if constexpr (Additive) {
    Store8(dst, _mm256_adds_epu8(Load8(dst, m), s), m);
  } else {
    // Lanes past m repeat a real pixel, so all eight opaque means the first m are.
    __m256i opaque = _mm256_cmpeq_epi32(_mm256_or_si256(s, _mm256_set1_epi32(0x00FFFFFF)), _mm256_set1_epi32(-1));
    if (_mm256_movemask_epi8(opaque) == -1) {
      Store8(dst, s, m);
      return;
    }
    const __m256i zero = _mm256_setzero_si256();
    const __m256i alpha = _mm256_setr_epi8(6, 7, 6, 7, 6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15,  //
                                           6, 7, 6, 7, 6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15);
    const __m256i k255 = _mm256_set1_epi16(255);
    __m256i d = Load8(dst, m);
    __m256i dlo = _mm256_mullo_epi16(_mm256_unpacklo_epi8(d, zero), _mm256_sub_epi16(k255, _mm256_shuffle_epi8(lo, alpha)));
    __m256i dhi = _mm256_mullo_epi16(_mm256_unpackhi_epi8(d, zero), _mm256_sub_epi16(k255, _mm256_shuffle_epi8(hi, alpha)));
    Store8(dst, _mm256_packus_epi16(_mm256_add_epi16(Div255x16(dlo), lo), _mm256_add_epi16(Div255x16(dhi), hi)), m);
  }
}

// True when the first m of eight layer pixels are opaque: nothing behind them shows.
__attribute__((target("avx2"))) inline bool Covered8(__m256i acc, int m) {
  __m256i opaque = _mm256_cmpeq_epi32(_mm256_or_si256(acc, _mm256_set1_epi32(0x00FFFFFF)), _mm256_set1_epi32(-1));
  const uint32_t bits = uint32_t(_mm256_movemask_epi8(opaque)), need = m >= 8 ? ~0u : (1u << (4 * m)) - 1;
  return (bits & need) == need;
}

// Layer pixels are read and written eight at a time even for a shorter tail (the layer is
// padded): masked stores are slow on some cores, so pixels past m get their own values back.
__attribute__((target("avx2"))) inline void StoreLayer8(uint32_t* dst, __m256i v, __m256i acc, int m) {
  if (m < 8) v = _mm256_blendv_epi8(acc, v, TailMask(m));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), v);
}

// Source pixels (as 16-bit channels lo, hi) under the layer pixels acc: acc + src * (1 - accA).
// acc holds all eight layer pixels, those past m included.
__attribute__((target("avx2"))) inline void Under8(uint32_t* dst, __m256i acc, __m256i lo, __m256i hi, int m) {
  // Nothing in front yet (common where pieces first land): the source as it is.
  if (_mm256_testz_si256(acc, acc)) {
    StoreLayer8(dst, _mm256_packus_epi16(lo, hi), acc, m);
    return;
  }
  const __m256i zero = _mm256_setzero_si256();
  const __m256i alpha = _mm256_setr_epi8(6, 7, 6, 7, 6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15,  //
                                         6, 7, 6, 7, 6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15);
  const __m256i k255 = _mm256_set1_epi16(255);
  __m256i alo = _mm256_unpacklo_epi8(acc, zero), ahi = _mm256_unpackhi_epi8(acc, zero);
  __m256i slo = _mm256_mullo_epi16(lo, _mm256_sub_epi16(k255, _mm256_shuffle_epi8(alo, alpha)));
  __m256i shi = _mm256_mullo_epi16(hi, _mm256_sub_epi16(k255, _mm256_shuffle_epi8(ahi, alpha)));
  StoreLayer8(dst, _mm256_packus_epi16(_mm256_add_epi16(Div255x16(slo), alo), _mm256_add_epi16(Div255x16(shi), ahi)),
              acc, m);
}

// Eight pixels from coordinate vectors in the qword layout of Bilinear4: group A holds pixels
// 0, 1, 4, 5 and B 2, 3, 6, 7, the order unpacklo/hi_epi8 give the destination in, so results
// pack straight back into pixel order.
template <bool Tint, int Op>
__attribute__((target("avx2"))) inline void Bilinear8(const uint32_t* r0, const uint32_t* r1, __m256i rowMul, __m256i ua,
                                                      __m256i va, __m256i ub, __m256i vb, __m256i tv, uint32_t* dst,
                                                      int m) {
  __m256i acc;
  if constexpr (Op == kUnder) {
    acc = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst));
    if (Covered8(acc, m)) return;
  }
  // Offsets y * w + x from the coordinates' high words in one multiply-add; the high dword of
  // each qword cleared so the qword is the offset.
  const __m256i lowDword = _mm256_set1_epi64x(0xFFFFFFFF);
  __m256i oa = _mm256_and_si256(_mm256_madd_epi16(_mm256_blend_epi16(_mm256_srli_epi32(ua, 16), va, 0xAA), rowMul), lowDword);
  __m256i ob = _mm256_and_si256(_mm256_madd_epi16(_mm256_blend_epi16(_mm256_srli_epi32(ub, 16), vb, 0xAA), rowMul), lowDword);
  __m256i lo = Bilinear4(r0, r1, oa, ua, va);
  __m256i hi = Bilinear4(r0, r1, ob, ub, vb);
  if constexpr (Tint) {
    lo = Div255x16(_mm256_mullo_epi16(lo, tv));
    hi = Div255x16(_mm256_mullo_epi16(hi, tv));
  }
  if constexpr (Op == kUnder) Under8(dst, acc, lo, hi, m);
  else Blend8<Op == kAdd>(dst, _mm256_packus_epi16(lo, hi), lo, hi, m);
}

// c + lane * d per lane.
__attribute__((target("avx2"))) inline __m256i At8(int32_t c, __m256i lane, __m256i d) {
  return _mm256_add_epi32(_mm256_set1_epi32(c), _mm256_mullo_epi32(lane, d));
}

template <bool Tint, int Op>
__attribute__((target("avx2"))) void BilinearBlendAvx2(const Level& L, int32_t U, int32_t V, int32_t dU, int32_t dV,
                                                       int n, uint32_t* dst, uint32_t tint) {
  const __m256i laneA = _mm256_setr_epi32(0, 0, 1, 1, 4, 4, 5, 5), laneB = _mm256_setr_epi32(2, 2, 3, 3, 6, 6, 7, 7);
  const __m256i du = _mm256_set1_epi32(dU), dv = _mm256_set1_epi32(dV);
  const __m256i tv = _mm256_unpacklo_epi8(_mm256_set1_epi32(int32_t(tint)), _mm256_setzero_si256());
  const __m256i rowMul = _mm256_set1_epi32(int32_t((uint32_t(L.w) << 16) | 1u));
  const uint32_t* r0 = L.px;
  const uint32_t* r1 = L.px + L.w;
  int i = 0;
  if (n >= 8) {
    __m256i ua = At8(U, laneA, du), va = At8(V, laneA, dv), ub = At8(U, laneB, du), vb = At8(V, laneB, dv);
    const __m256i su = _mm256_set1_epi32(int32_t(uint32_t(dU) * 8u)), sv = _mm256_set1_epi32(int32_t(uint32_t(dV) * 8u));
    for (; i + 8 <= n; i += 8) {
      Bilinear8<Tint, Op>(r0, r1, rowMul, ua, va, ub, vb, tv, dst + i, 8);
      ua = _mm256_add_epi32(ua, su);
      va = _mm256_add_epi32(va, sv);
      ub = _mm256_add_epi32(ub, su);
      vb = _mm256_add_epi32(vb, sv);
    }
  }
  if (i < n) {
    // Past the end, repeat the last pixel's coordinates so every read stays inside.
    const __m256i last = _mm256_set1_epi32(n - i - 1);
    const __m256i la = _mm256_min_epi32(laneA, last), lb = _mm256_min_epi32(laneB, last);
    const int32_t u = int32_t(U + int64_t(i) * dU), v = int32_t(V + int64_t(i) * dV);
    Bilinear8<Tint, Op>(r0, r1, rowMul, At8(u, la, du), At8(v, la, dv), At8(u, lb, du), At8(v, lb, dv), tv,
                              dst + i, n - i);
  }
}

template <bool Tint, int Op>
__attribute__((target("avx2"))) inline void Nearest8(const int* px, __m256i rowMul, __m256i u, __m256i v, __m256i tv,
                                                     uint32_t* dst, int m) {
  __m256i acc;
  if constexpr (Op == kUnder) {
    acc = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst));
    if (Covered8(acc, m)) return;
  }
  const __m256i zero = _mm256_setzero_si256();
  __m256i off = _mm256_madd_epi16(_mm256_blend_epi16(_mm256_srli_epi32(u, 16), v, 0xAA), rowMul);
  __m256i s = _mm256_i32gather_epi32(px, off, 4);
  __m256i lo = _mm256_unpacklo_epi8(s, zero), hi = _mm256_unpackhi_epi8(s, zero);
  if constexpr (Tint) {
    lo = Div255x16(_mm256_mullo_epi16(lo, tv));
    hi = Div255x16(_mm256_mullo_epi16(hi, tv));
    s = _mm256_packus_epi16(lo, hi);
  }
  if constexpr (Op == kUnder) Under8(dst, acc, lo, hi, m);
  else Blend8<Op == kAdd>(dst, s, lo, hi, m);
}

template <bool Tint, int Op>
__attribute__((target("avx2"))) void NearestBlendAvx2(const Level& L, int32_t U, int32_t V, int32_t dU, int32_t dV,
                                                      int n, uint32_t* dst, uint32_t tint) {
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i du = _mm256_set1_epi32(dU), dv = _mm256_set1_epi32(dV);
  const __m256i tv = _mm256_unpacklo_epi8(_mm256_set1_epi32(int32_t(tint)), _mm256_setzero_si256());
  const __m256i rowMul = _mm256_set1_epi32(int32_t((uint32_t(L.w) << 16) | 1u));
  const int* px = reinterpret_cast<const int*>(L.px);
  int i = 0;
  __m256i u = At8(U, lane, du), v = At8(V, lane, dv);
  const __m256i su = _mm256_set1_epi32(int32_t(uint32_t(dU) * 8u)), sv = _mm256_set1_epi32(int32_t(uint32_t(dV) * 8u));
  for (; i + 8 <= n; i += 8) {
    Nearest8<Tint, Op>(px, rowMul, u, v, tv, dst + i, 8);
    u = _mm256_add_epi32(u, su);
    v = _mm256_add_epi32(v, sv);
  }
  if (i < n) {
    const __m256i l = _mm256_min_epi32(lane, _mm256_set1_epi32(n - i - 1));
    const int32_t u0 = int32_t(U + int64_t(i) * dU), v0 = int32_t(V + int64_t(i) * dV);
    Nearest8<Tint, Op>(px, rowMul, At8(u0, l, du), At8(v0, l, dv), tv, dst + i, n - i);
  }
}

using BlendSpanFn = void (*)(const Level&, int32_t, int32_t, int32_t, int32_t, int, uint32_t*, uint32_t);

BlendSpanFn PickBlendSpan(bool bilinear, bool tint, int op) {
  static const BlendSpanFn table[2][2][3] = {
      {{NearestBlendAvx2<false, kOver>, NearestBlendAvx2<false, kAdd>, NearestBlendAvx2<false, kUnder>},
       {NearestBlendAvx2<true, kOver>, NearestBlendAvx2<true, kAdd>, NearestBlendAvx2<true, kUnder>}},
      {{BilinearBlendAvx2<false, kOver>, BilinearBlendAvx2<false, kAdd>, BilinearBlendAvx2<false, kUnder>},
       {BilinearBlendAvx2<true, kOver>, BilinearBlendAvx2<true, kAdd>, BilinearBlendAvx2<true, kUnder>}}};
  return table[bilinear][tint][op];
}
#endif

// floor(a / b) for b > 0.
inline int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Narrows [lo, hi) to the pixels i whose 16.16 coordinate C + i * d has its integer part in
// [minI, maxI].
inline void NarrowToRange(int64_t C, int64_t d, int64_t minI, int64_t maxI, int& lo, int& hi) {
  const int64_t a = minI * 65536, b = (maxI + 1) * 65536 - 1;  // C + i * d in [a, b]
  int64_t first, last;
  if (d == 0) {
    if (C >= a && C <= b) return;
    first = 0, last = -1;
  } else if (d > 0) {
    first = -FloorDiv(C - a, d);  // ceil((a - C) / d)
    last = FloorDiv(b - C, d);
  } else {
    first = -FloorDiv(b - C, -d);  // ceil((C - b) / -d)
    last = FloorDiv(C - a, -d);
  }
  lo = int(std::clamp<int64_t>(first, lo, hi));
  hi = int(std::clamp<int64_t>(last + 1, lo, hi));
}

// The fused path for one draw's spans: the part of a span whose samples stay inside the texture
// through the kernel, the pixels whose samples reach past the edges (clamped or wrapped) through
// the general samplers. Coordinates as the general samplers take them (bilinear: shifted by half
// a texel), 16.16 texel units of the level.
struct FusedSpans {
  Level L;
  int64_t dU = 0, dV = 0;
  bool bilinear = true, repeat = false, rowConst = false;
  int op = kOver;
  uint32_t tint = 0xFFFFFFFF;
#if defined(__x86_64__)
  BlendSpanFn kernel = nullptr;  // null when the level or the steps do not fit its 32-bit lanes
#endif
  int64_t uMax = 0, vMax = 0;    // the kernel's coordinates stay below these

  FusedSpans() = default;
  FusedSpans(const Level& level, int64_t du, int64_t dv, bool bilin, bool rep, bool rowC, uint32_t t, int blendOp)
      : L(level), dU(du), dV(dv), bilinear(bilin), repeat(rep), rowConst(rowC), op(blendOp), tint(t) {
    const int edge = bilinear ? 2 : 1;
    constexpr int64_t kStepLim = int64_t(1) << 27;
#if defined(__x86_64__)
    if (kAvx2 && L.w <= 32767 && L.h <= 32767 && L.w >= edge && L.h >= edge && std::abs(dU) < kStepLim &&
        std::abs(dV) < kStepLim)
      kernel = PickBlendSpan(bilinear, tint != 0xFFFFFFFF, op);
#endif
    uMax = int64_t(L.w - edge + 1) << 16;
    vMax = int64_t(L.h - edge + 1) << 16;
  }

  [[gnu::always_inline]] void Run(int64_t U, int64_t V, int n, uint32_t* dst) const {
    int lo = 0, hi = 0;
#if defined(__x86_64__)
    if (kernel) {
      // Rounds the kernel's 7-bit horizontal weights.
      const int64_t Uk = bilinear ? U + 256 : U;
      const int64_t uEnd = Uk + (n - 1) * dU, vEnd = V + (n - 1) * dV;
      hi = n;
      // Linear along the span, so both ends inside means all of it is (the usual case).
      if (!(Uk >= 0 && Uk < uMax && uEnd >= 0 && uEnd < uMax && V >= 0 && V < vMax && vEnd >= 0 && vEnd < vMax)) {
        NarrowToRange(Uk, dU, 0, (uMax >> 16) - 1, lo, hi);
        NarrowToRange(V, dV, 0, (vMax >> 16) - 1, lo, hi);
      }
      if (lo < hi) kernel(L, int32_t(Uk + lo * dU), int32_t(V + lo * dV), int32_t(dU), int32_t(dV), hi - lo, dst + lo, tint);
      if (lo == 0 && hi == n) return;
    }
#endif
    if (lo >= hi) {
      General(U, V, 0, n, dst);
    } else {
      General(U, V, 0, lo, dst);
      General(U, V, hi, n, dst);
    }
  }

  [[gnu::noinline]] void General(int64_t U, int64_t V, int a, int b, uint32_t* dst) const {
    alignas(16) uint32_t buf[kChunk];
    for (; a < b; a += kChunk) {
      const int m = std::min(kChunk, b - a);
      PickSampler(bilinear, repeat, rowConst)(L, U + a * dU, V + a * dV, dU, dV, m, buf);
      if (tint != 0xFFFFFFFF) TintRow(buf, buf, m, tint);
      if (op == kAdd) BlendAddRow(dst + a, buf, m);
      else if (op == kUnder) UnderRow(dst + a, buf, m);
      else BlendOverRow(dst + a, buf, m);
    }
  }
};

// The first pixel whose centre is at or past v, kept in int range for far-off geometry.
inline int FirstAt(double v) {
  const double t = std::min(std::max(v - 0.5, -1073741824.0), 1073741824.0);
  const int i = int(t);  // toward zero; one up when that fell below t
  return i + (double(i) < t ? 1 : 0);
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

Canvas2D::Canvas2D(RasterTarget& target) : target_(&target), pool_(&ForkJoin::Shared()) {
  clips_.push_back(target.bounds());
}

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
  // Sample, tint and blend in one pass for the plain textured draw.
  const bool fused = kAvx2 && s.textured && s.kind == ShaderKind::Unlit && s.emission == 0 && !varying && !covRow;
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
        if (fused) {
          FusedSpans(L, dU, dV, true, s.repeat, rowConst, s.tint, s.blend == BlendMode::Additive ? kAdd : kOver)
              .Run(U, V, n, dstRow + cx);
          continue;
        }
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
      } else if (fused) {
        FusedSpans(L, Fix(du), Fix(dv), false, s.repeat, rowConst, s.tint,
                   s.blend == BlendMode::Additive ? kAdd : kOver)
            .Run(Fix(tu), Fix(tv), n, dstRow + cx);
        continue;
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

// A scratch image the triangles of one draw are drawn into front to back, then laid over the
// target: pixels already opaque in the layer skip sampling for everything behind them.
struct Canvas2D::Layer {
  uint32_t* px;
  IRect area;  // in target pixels
  int stride;  // pixels from one row to the next
};

void Canvas2D::DrawTriangles(std::span<const Vertex2D> vertices, std::span<const uint32_t> indices,
                             const Paint& paint) {
  Setup s;
  if (!Prepare(paint, s) || s.noop) return;
  ++stats_.draws;
  thread_local std::vector<Piece> pieces;
  pieces.clear();
  const size_t nv = vertices.size();
  for (size_t i = 0; i + 2 < indices.size(); i += 3) {
    uint32_t a = indices[i], b = indices[i + 1], c = indices[i + 2];
    if (a >= nv || b >= nv || c >= nv) continue;
    // Quads come as two triangles sharing a diagonal: drawn as one polygon, that is half the
    // rows and spans, twice as long.
    Piece q;
    if (i + 5 < indices.size()) {
      uint32_t d = indices[i + 3], e = indices[i + 4], f = indices[i + 5];
      if (d < nv && e < nv && f < nv && QuadOf(s, vertices, a, b, c, d, e, f, q)) {
        pieces.push_back(q);
        i += 3;
        continue;
      }
    }
    pieces.push_back({{&vertices[a], &vertices[b], &vertices[c], nullptr}, 3});
  }
  if (DrawLayered(s, pieces)) return;
  for (const Piece& p : pieces) Polygon(s, p.corners, p.count, p.planes[0], p.planes[1], p.planes[2]);
}

bool Canvas2D::QuadOf(const Setup& s, std::span<const Vertex2D> v, uint32_t a, uint32_t b, uint32_t c, uint32_t d,
                      uint32_t e, uint32_t f, Piece& out) const {
  // The second triangle's vertex that is not in the first (q), and the first's not in the second (p).
  auto in1 = [&](uint32_t k) { return k == a || k == b || k == c; };
  const int shared = int(in1(d)) + int(in1(e)) + int(in1(f));
  if (shared != 2 || a == b || b == c || a == c || d == e || e == f || d == f) return false;
  const uint32_t q = !in1(d) ? d : !in1(e) ? e : f;
  auto in2 = [&](uint32_t k) { return k == d || k == e || k == f; };
  // Going round the first triangle from p: p, x, y; the quad is p, x, q, y.
  uint32_t p, x, y;
  if (!in2(a)) p = a, x = b, y = c;
  else if (!in2(b)) p = b, x = c, y = a;
  else p = c, x = a, y = b;
  // With nearest sampling the halves' own planes could pick a different texel at a texel edge.
  if ((s.textured && !s.bilinear) || (s.hasMaskTex && !s.maskBilinear)) return false;
  const Vertex2D* quad[4] = {&v[p], &v[x], &v[q], &v[y]};
  const Color col = quad[0]->color;
  for (const Vertex2D* k : quad)
    if (!(k->color == col)) return false;
  // Strictly convex, so the diagonal x-y splits it into exactly the two triangles.
  double sign = 0;
  for (int i = 0; i < 4; ++i) {
    const Vec2 &p0 = quad[i]->pos, &p1 = quad[(i + 1) & 3]->pos, &p2 = quad[(i + 2) & 3]->pos;
    const double cr = (double(p1.x) - p0.x) * (double(p2.y) - p1.y) - (double(p1.y) - p0.y) * (double(p2.x) - p1.x);
    if (!std::isfinite(cr) || cr == 0 || (sign != 0 && (cr > 0) != (sign > 0))) return false;
    sign = cr;
  }
  // One affine texture mapping over both halves: q's uv as the first triangle's planes put it,
  // to a small fraction of a texel.
  const Vertex2D &A = v[a], &B = v[b], &C = v[c], &Q = v[q];
  const double ax = A.pos.x, ay = A.pos.y, bx = B.pos.x - ax, by = B.pos.y - ay, cx = C.pos.x - ax, cy = C.pos.y - ay;
  const double det = bx * cy - cx * by;
  const double qx = Q.pos.x - ax, qy = Q.pos.y - ay;
  // Barycentric weights of q in the first triangle.
  const double wb = (qx * cy - cx * qy) / det, wc = (bx * qy - qx * by) / det, wa = 1 - wb - wc;
  const double pu = wa * A.uv.x + wb * B.uv.x + wc * C.uv.x, pv = wa * A.uv.y + wb * B.uv.y + wc * C.uv.y;
  int size = 64;
  if (s.textured) size = std::max({size, s.levels[0].w, s.levels[0].h});
  if (s.hasMaskTex) size = std::max({size, s.mask.w, s.mask.h});
  const double tol = 1.0 / (256.0 * size);
  if (!(std::fabs(pu - Q.uv.x) <= tol && std::fabs(pv - Q.uv.y) <= tol)) return false;
  out = {{quad[0], quad[1], quad[2], quad[3]}, 4, {&A, &B, &C}};
  return true;
}

// One polygon's rows, worked out once: its edges, attribute planes and span kernel.
struct Canvas2D::PolyRows {
  // Edges by their upper end, so an edge two polygons share gives both the same x on every row.
  struct Edge {
    double x, y, slope;
    int r0, r1;  // rows whose centre is in [y, yEnd)
  };
  Edge edges[4];
  int ne = 0;
  int y0 = 0, y1 = 0;
  IRect clip;
  Plane pu, pv, col[4];
  bool varying = false, fused = false, fixedRows = false;
  const Setup* use = nullptr;  // for the general path only
  Level L;
  double shift = 0;
  int64_t Ux = 0, Uy = 0, Uc = 0, Vx = 0, Vy = 0, Vc = 0;
  FusedSpans spans;
};

bool Canvas2D::DrawLayered(Setup& s, std::span<const Piece> pieces) {
  // Only the fused spans draw into a layer, so every piece must take them.
  if (!kAvx2 || !s.textured || s.kind != ShaderKind::Unlit || s.emission != 0 || s.blend != BlendMode::Alpha ||
      mask_ || pieces.size() < 8)
    return false;
  double covered = 0, minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
  for (const Piece& p : pieces) {
    double twice = 0;
    for (int i = 0; i < p.count; ++i) {
      if (!(p.corners[i]->color == p.corners[0]->color)) return false;
      const Vec2 a = p.corners[i]->pos, b = p.corners[(i + 1) % p.count]->pos;
      if (!std::isfinite(a.x + a.y)) return false;
      twice += (double(a.x) - b.x) * (double(a.y) + b.y);
      minX = std::min(minX, double(a.x)), maxX = std::max(maxX, double(a.x));
      minY = std::min(minY, double(a.y)), maxY = std::max(maxY, double(a.y));
    }
    covered += std::fabs(twice) * 0.5;
  }
  const IRect clip = EffectiveClip();
  const int x0 = std::max(FirstAt(minX), clip.x), x1 = std::min(FirstAt(maxX), clip.xMax());
  const int y0 = std::max(FirstAt(minY), clip.y), y1 = std::min(FirstAt(maxY), clip.yMax());
  if (x0 >= x1 || y0 >= y1) return true;  // no pixel centre inside any of them
  // Worth it when the pieces overlap: the layer costs a clear and a blend of its area.
  const double box = double(x1 - x0) * double(y1 - y0);
  if (covered < 1.5 * box || box > double(1 << 21)) return false;
  // Each row of the layer is cleared and laid over the target only where some piece's bounds
  // reach: a rig's bounding box is mostly empty.
  const int w = x1 - x0, h = y1 - y0;
  thread_local std::vector<int> rowLo, rowHi;
  rowLo.assign(size_t(h), w);
  rowHi.assign(size_t(h), 0);
  for (const Piece& p : pieces) {
    double lx = INFINITY, hx = -INFINITY, ly = INFINITY, hy = -INFINITY;
    for (int i = 0; i < p.count; ++i) {
      const Vec2 a = p.corners[i]->pos;
      lx = std::min(lx, double(a.x)), hx = std::max(hx, double(a.x));
      ly = std::min(ly, double(a.y)), hy = std::max(hy, double(a.y));
    }
    const int c0 = std::max(FirstAt(lx), x0) - x0, c1 = std::min(FirstAt(hx), x1) - x0;
    const int r0 = std::max(FirstAt(ly), y0) - y0, r1 = std::min(FirstAt(hy), y1) - y0;
    if (c0 >= c1) continue;
    for (int r = r0; r < r1; ++r) {
      rowLo[size_t(r)] = std::min(rowLo[size_t(r)], c0);
      rowHi[size_t(r)] = std::max(rowHi[size_t(r)], c1);
    }
  }
  // Each row is padded: the kernels read and write back up to seven pixels past a span's end,
  // which must stay in the row (rows in other bands belong to other threads).
  const int stride = w + 8;
  thread_local std::vector<uint32_t> scratch;
  if (scratch.size() < size_t(stride) * size_t(h)) scratch.resize(size_t(stride) * size_t(h));
  const Layer layer{scratch.data(), {x0, y0, w, h}, stride};
  // Pieces front to back, set up once; bands of rows are then independent of each other.
  thread_local std::vector<PolyRows> polys;
  polys.clear();
  Setup local;
  for (size_t i = pieces.size(); i-- > 0;) {
    const Piece& p = pieces[i];
    PolyRows& r = polys.emplace_back();
    if (!SetupPolygon(s, local, p.corners, p.count, p.planes[0], p.planes[1], p.planes[2], &layer, r)) polys.pop_back();
    else r.use = nullptr;  // into a layer every piece takes the fused spans, which keep their own tint
  }
  constexpr int kBandRows = 16;
  const int bands = (h + kBandRows - 1) / kBandRows;
  thread_local std::vector<uint64_t> bandPixels;
  bandPixels.assign(size_t(bands), 0);
  // Thread-locals named inside the band would be each helper's own: the band sees this thread's.
  const int* lo = rowLo.data();
  const int* hi = rowHi.data();
  uint32_t* layerPx = scratch.data();
  const std::span<const PolyRows> front(polys);
  uint64_t* counts = bandPixels.data();
  auto band = [&](int b) {
    const int r0 = b * kBandRows, r1 = std::min(h, r0 + kBandRows);
    for (int r = r0; r < r1; ++r)
      if (lo[r] < hi[r]) std::fill(layerPx + size_t(r) * stride + lo[r], layerPx + size_t(r) * stride + hi[r], 0u);
    uint64_t n = 0;
    for (const PolyRows& p : front) PolygonRows(p, y0 + r0, y0 + r1, &layer, n);
    for (int r = r0; r < r1; ++r)
      if (lo[r] < hi[r])
        BlendOverRow(target_->row(y0 + r) + x0 + lo[r], layerPx + size_t(r) * stride + lo[r], hi[r] - lo[r]);
    counts[b] = n;
  };
  // Small layers are not worth waking the helpers for.
  if (box < double(1 << 15) || !pool_) {
    for (int b = 0; b < bands; ++b) band(b);
  } else {
    pool_->Run(bands, band);
  }
  for (uint64_t n : bandPixels) stats_.pixels += n;
  return true;
}

bool Canvas2D::SetupPolygon(Setup& s, Setup& local, const Vertex2D* const* poly, int count, const Vertex2D* pa,
                            const Vertex2D* pb, const Vertex2D* pc, const Layer* layer, PolyRows& out) const {
  // Attribute planes through three of the corners (the first three unless given).
  const Vertex2D& A = pa ? *pa : *poly[0];
  const Vertex2D& B = pb ? *pb : *poly[1];
  const Vertex2D& C = pc ? *pc : *poly[2];
  const double ax = A.pos.x, ay = A.pos.y, bx = B.pos.x, by = B.pos.y, cx = C.pos.x, cy = C.pos.y;
  if (!std::isfinite(ax + ay + bx + by + cx + cy)) return false;
  const double det = (bx - ax) * (cy - ay) - (cx - ax) * (by - ay);
  if (std::fabs(det) < 1e-12) return false;
  const IRect clip = layer ? layer->area : EffectiveClip();
  double minY = INFINITY, maxY = -INFINITY, minX = INFINITY, maxX = -INFINITY;
  for (int i = 0; i < count; ++i) {
    const Vec2 p = poly[i]->pos;
    if (!std::isfinite(p.x + p.y)) return false;
    minY = std::min(minY, double(p.y)), maxY = std::max(maxY, double(p.y));
    minX = std::min(minX, double(p.x)), maxX = std::max(maxX, double(p.x));
  }
  const int y0 = std::max(FirstAt(minY), clip.y), y1 = std::min(FirstAt(maxY), clip.yMax());
  if (y0 >= y1) return false;
  if (std::ceil(maxX - 0.5) <= clip.x || std::ceil(minX - 0.5) >= clip.xMax()) return false;

  // Attribute planes: f(x, y) = a x + b y + c through the three vertices.
  auto plane = [&](double fa, double fb, double fc) {
    double pa = ((fb - fa) * (cy - ay) - (fc - fa) * (by - ay)) / det;
    double pb = ((fc - fa) * (bx - ax) - (fb - fa) * (cx - ax)) / det;
    return Plane{float(pa), float(pb), float(fa - pa * ax - pb * ay)};
  };
  PolyRows& o = out;
  o.y0 = y0, o.y1 = y1, o.clip = clip;
  o.pu = plane(A.uv.x, B.uv.x, C.uv.x), o.pv = plane(A.uv.y, B.uv.y, C.uv.y);
  const Plane pu = o.pu, pv = o.pv;
  o.varying = !(A.color == B.color && A.color == C.color);
  int level = 0;
  if (s.textured) {
    double w = s.levels[0].w, h = s.levels[0].h;
    double jx = std::hypot(pu.a * w, pv.a * h), jy = std::hypot(pu.b * w, pv.b * h);
    level = PickLevel(s, std::max(jx, jy));
  }
  const Setup* use = &s;
  if (o.varying) {
    o.col[0] = plane(A.color.r, B.color.r, C.color.r);
    o.col[1] = plane(A.color.g, B.color.g, C.color.g);
    o.col[2] = plane(A.color.b, B.color.b, C.color.b);
    o.col[3] = plane(A.color.a, B.color.a, C.color.a);
  } else if (!(A.color == Color::White())) {
    local = s;
    local.tintColor = s.tintColor * A.color;
    local.tint = px::PremultipliedFrom(local.tintColor);
    if (px::A(local.tint) == 0 && local.blend == BlendMode::Alpha) return false;
    use = &local;
  }
  o.use = use;
  const Level& L = use->levels[level];
  o.L = L;

  o.ne = 0;
  for (int i = 0; i < count; ++i) {
    Vec2 p = poly[i]->pos, q = poly[(i + 1) % count]->pos;
    if (p.y == q.y) continue;
    if (q.y < p.y) std::swap(p, q);
    o.edges[o.ne++] = {p.x, p.y, (double(q.x) - p.x) / (double(q.y) - p.y), FirstAt(p.y), FirstAt(q.y)};
  }

  // Textured, unlit, flat-tinted spans straight into the fused kernels, with the texel-space
  // planes worked out once here.
  // Rows of texels at 1:1 or exactly half scale have faster copies in the general path.
  const double du = double(pu.a) * L.w;
  const bool special = pv.a == 0.0f && (std::fabs(du - 1.0) < 1e-4 || (use->bilinear && std::fabs(du - 2.0) < 1e-4));
  o.fused = layer || (kAvx2 && use->textured && use->kind == ShaderKind::Unlit && use->emission == 0 && !o.varying &&
                      !mask_ && !special);
  o.shift = use->bilinear ? 0.5 : 0.0;
  // Bilinear rows start from the texel-space planes in 32.32 fixed point: two integer multiply-adds
  // a row. Nearest sampling keeps the general path's arithmetic so both pick the same texels.
  constexpr double k32 = 4294967296.0;
  const double ua = du, ub = double(pu.b) * L.w, uc = double(pu.c) * L.w - o.shift + 0.5 * (ua + ub);
  const double va = double(pv.a) * L.h, vb = double(pv.b) * L.h, vc = double(pv.c) * L.h - o.shift + 0.5 * (va + vb);
  o.fixedRows = o.fused && use->bilinear && std::fabs(ua) < 2048 && std::fabs(ub) < 2048 && std::fabs(va) < 2048 &&
                std::fabs(vb) < 2048 && std::fabs(uc) < double(1 << 26) && std::fabs(vc) < double(1 << 26) &&
                clip.x > -32768 && clip.xMax() < 32768 && clip.y > -32768 && clip.yMax() < 32768;
  if (o.fixedRows) {
    o.Ux = std::llround(ua * k32), o.Uy = std::llround(ub * k32), o.Uc = std::llround(uc * k32);
    o.Vx = std::llround(va * k32), o.Vy = std::llround(vb * k32), o.Vc = std::llround(vc * k32);
  }
  o.spans = FusedSpans(L, Fix(du), Fix(double(pv.a) * L.h), use->bilinear, use->repeat, false, use->tint,
                       layer ? kUnder : use->blend == BlendMode::Additive ? kAdd : kOver);
  return true;
}

void Canvas2D::PolygonRows(const PolyRows& o, int yLo, int yHi, const Layer* layer, uint64_t& pixels) const {
  const int y1 = std::min(o.y1, yHi);
  const IRect clip = o.clip;
  // Fused spans are set up a batch of rows at a time and drawn after: the rows' setups do not
  // depend on each other and overlap, where between kernel calls each would wait on its own.
  struct Row {
    int64_t U, V;
    uint32_t* dst;
    int n;
  };
  constexpr int kBatch = 32;
  Row batch[kBatch];
  int batched = 0;
  auto flush = [&] {
    for (int i = 0; i < batched; ++i) o.spans.Run(batch[i].U, batch[i].V, batch[i].n, batch[i].dst);
    batched = 0;
  };
  for (int y = std::max(o.y0, yLo); y < y1;) {
    // The two edges across this row, and the first row where that changes.
    const PolyRows::Edge* act[2];
    int k = 0, next = y1;
    for (int i = 0; i < o.ne; ++i) {
      const PolyRows::Edge& e = o.edges[i];
      if (e.r0 <= y && y < e.r1) {
        if (k < 2) act[k++] = &e;
        next = std::min(next, e.r1);
      } else if (e.r0 > y) {
        next = std::min(next, e.r0);
      }
    }
    if (k < 2) {
      y = next;
      continue;
    }
    for (; y < next; ++y) {
      const double yc = y + 0.5;
      const double xa = act[0]->x + (yc - act[0]->y) * act[0]->slope, xb = act[1]->x + (yc - act[1]->y) * act[1]->slope;
      const double xl = std::min(xa, xb), xr = std::max(xa, xb);
      const int x0 = std::max(FirstAt(xl), clip.x), x1 = std::min(FirstAt(xr), clip.xMax());
      if (x0 >= x1) continue;
      uint32_t* dst = layer ? layer->px + size_t(y - clip.y) * layer->stride - clip.x : target_->row(y);
      if (!o.fused) {
        detail::RunSpan(*o.use, o.L, o.pu, o.pv, o.varying, o.col, mask_, dst, y, x0, x1, pixels);
        continue;
      }
      pixels += uint64_t(x1 - x0);
      if (o.fixedRows) {
        if (batched == kBatch) flush();
        batch[batched++] = {(o.Uc + o.Ux * x0 + o.Uy * y) >> 16, (o.Vc + o.Vx * x0 + o.Vy * y) >> 16, dst + x0, x1 - x0};
        continue;
      }
      // Chunk starts and their coordinates as the general path has them, so both pick the same
      // texels.
      const float ycf = y + 0.5f;
      for (int cx = x0; cx < x1; cx += kChunk) {
        const float xc = cx + 0.5f;
        const double u0 = double(o.pu.a) * xc + double(o.pu.b) * ycf + o.pu.c;
        const double v0 = double(o.pv.a) * xc + double(o.pv.b) * ycf + o.pv.c;
        if (batched == kBatch) flush();
        batch[batched++] = {Fix(u0 * o.L.w - o.shift), Fix(v0 * o.L.h - o.shift), dst + cx, std::min(kChunk, x1 - cx)};
      }
    }
  }
  flush();
}

void Canvas2D::Polygon(Setup& s, const Vertex2D* const* poly, int count, const Vertex2D* pa, const Vertex2D* pb,
                       const Vertex2D* pc) {
  Setup local;
  PolyRows rows;
  if (SetupPolygon(s, local, poly, count, pa, pb, pc, nullptr, rows))
    PolygonRows(rows, rows.y0, rows.y1, nullptr, stats_.pixels);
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
