/*
 * Turns elapsed time into a progress value by the chosen easing formula, and converts easings to
 * and from their names. Evaluate first replaces unusable parameters and clamps the time fraction
 * to 0..1, so the formulas can rely on that range. Results may leave 0..1 for the back and elastic
 * shapes, and flashes may end at 0. The name table is indexed by the enum value, which ties it to
 * the order of Ease.
 */
#include "engine/tween/ease.h"

#include <cctype>
#include <cmath>
#include <iterator>

namespace zv {

namespace {

constexpr float kHalfPi = 1.57079632679489661923f;
constexpr float kTwoPi = 6.28318530717958647692f;

// Four arcs of one parabola, each shifted to its own centre and lifted so that it ends at 1. The
// second bottoms out at 0.75 and ends at 7.5625 * (0.5 / 2.75)^2 + 0.75 = 1.
float OutBounce(float t) {
  if (t < 1 / 2.75f) return 7.5625f * t * t;
  if (t < 2 / 2.75f) { t -= 1.5f / 2.75f; return 7.5625f * t * t + 0.75f; }
  if (t < 2.5f / 2.75f) { t -= 2.25f / 2.75f; return 7.5625f * t * t + 0.9375f; }
  t -= 2.625f / 2.75f;
  return 7.5625f * t * t + 0.984375f;
}
float InBounce(float t) { return 1 - OutBounce(1 - t); }

// Phase shift of the elastic wave; an amplitude below 1 cannot reach the end value, so it is 1.
float ElasticShift(float& a, float p) {
  // The amplitude is a reference, so the raised value also reaches the caller's formula. For 1 the
  // general formula gives p / 4 as well; below 1, asin would get an argument over 1 and return
  // NaN.
  if (a < 1) {
    a = 1;
    return p / 4;
  }
  return p / kTwoPi * std::asin(1 / a);
}

float FlashShape(Ease e, float u) {
  switch (e) {
    case Ease::InFlash: return u * u;
    case Ease::OutFlash: return 1 - (1 - u) * (1 - u);
    case Ease::InOutFlash: return u < 0.5f ? 2 * u * u : 1 - 2 * (1 - u) * (1 - u);
    default: return u;
  }
}

// Cuts the time into n equal swings and runs alternate ones backwards. With n = 2 and t = 0.75,
// plain Flash is halfway down the second swing: 0.5 with period 0, but 0.125 with period 1, where
// the weight is 0.25.
float Flash(Ease e, float t, float overshoot, float period) {
  int n = static_cast<int>(std::lround(overshoot));
  if (n < 1) n = 1;
  if (n > 100000) n = 100000;
  int i = static_cast<int>(t * n);
  // At t = 1 the index would be n; stepping back makes u equal 1, so the last swing ends exactly
  // on the final value.
  if (i >= n) i = n - 1;
  float u = t * n - i;
  float shaped = FlashShape(e, u);
  float v = (i % 2 == 0) ? shaped : 1 - shaped;  // up on even steps, down on odd ones
  float finalValue = (n % 2 == 1) ? 1.0f : 0.0f;
  float p = period < 0 ? 0 : (period > 1 ? 1 : period);
  float w = 1 - p * t;
  return finalValue + (v - finalValue) * w;
}

}  // namespace

float Evaluate(Ease ease, float time, float duration, float overshoot, float period) {
  // A zero, negative or NaN duration counts as finished.
  if (!(duration > 0)) return 1;
  if (std::isnan(overshoot)) {
    // The range test needs the three back eases to stay next to each other in the enum.
    overshoot = (ease >= Ease::InBack && ease <= Ease::InOutBack) ? 1.70158f : 1.0f;
  }
  if (!std::isfinite(period)) period = 0;
  float t = time / duration;
  if (!(t > 0)) t = 0;  // also catches NaN
  if (t > 1) t = 1;
  switch (ease) {
    case Ease::Linear: return t;
    case Ease::InSine: return 1 - std::cos(t * kHalfPi);
    case Ease::OutSine: return std::sin(t * kHalfPi);
    case Ease::InOutSine: return -0.5f * (std::cos(3.14159265358979323846f * t) - 1);
    case Ease::InQuad: return t * t;
    case Ease::OutQuad: return -t * (t - 2);
    case Ease::InOutQuad:
      // The in-out forms double t so that each half gets its own run. Here t = 0.75 becomes 1.5,
      // then 0.5 after the shift, and gives 0.875.
      t *= 2;
      if (t < 1) return 0.5f * t * t;
      t -= 1;
      return -0.5f * (t * (t - 2) - 1);
    case Ease::InCubic: return t * t * t;
    case Ease::OutCubic: t -= 1; return t * t * t + 1;
    case Ease::InOutCubic:
      t *= 2;
      if (t < 1) return 0.5f * t * t * t;
      t -= 2;
      return 0.5f * (t * t * t + 2);
    case Ease::InQuart: return t * t * t * t;
    case Ease::OutQuart: t -= 1; return -(t * t * t * t - 1);
    case Ease::InOutQuart:
      t *= 2;
      if (t < 1) return 0.5f * t * t * t * t;
      t -= 2;
      return -0.5f * (t * t * t * t - 2);
    case Ease::InQuint: return t * t * t * t * t;
    case Ease::OutQuint: t -= 1; return t * t * t * t * t + 1;
    case Ease::InOutQuint:
      t *= 2;
      if (t < 1) return 0.5f * t * t * t * t * t;
      t -= 2;
      return 0.5f * (t * t * t * t * t + 2);
    // The power is about 0.001 at t = 0, not 0, so the exponential eases return their end values
    // explicitly.
    case Ease::InExpo: return t == 0 ? 0 : std::pow(2.0f, 10 * (t - 1));
    case Ease::OutExpo: return t == 1 ? 1 : 1 - std::pow(2.0f, -10 * t);
    case Ease::InOutExpo:
      if (t == 0) return 0;
      if (t == 1) return 1;
      t *= 2;
      if (t < 1) return 0.5f * std::pow(2.0f, 10 * (t - 1));
      return 0.5f * (2 - std::pow(2.0f, -10 * (t - 1)));
    case Ease::InCirc: return -(std::sqrt(1 - t * t) - 1);
    case Ease::OutCirc: t -= 1; return std::sqrt(1 - t * t);
    case Ease::InOutCirc:
      t *= 2;
      if (t < 1) return -0.5f * (std::sqrt(1 - t * t) - 1);
      t -= 2;
      return 0.5f * (std::sqrt(1 - t * t) + 1);
    case Ease::InBack: return t * t * ((overshoot + 1) * t - overshoot);
    case Ease::OutBack: t -= 1; return t * t * ((overshoot + 1) * t + overshoot) + 1;
    case Ease::InOutBack: {
      float s = overshoot * 1.525f;
      t *= 2;
      if (t < 1) return 0.5f * (t * t * ((s + 1) * t - s));
      t -= 2;
      return 0.5f * (t * t * ((s + 1) * t + s) + 2);
    }
    case Ease::InElastic: {
      if (t == 0) return 0;
      if (t == 1) return 1;
      // A period of 0, also set above for a non-finite one, selects the default here and keeps the
      // division below valid.
      float p = period > 0 ? period : 0.3f;
      float a = overshoot;
      float s = ElasticShift(a, p);
      t -= 1;
      return -(a * std::pow(2.0f, 10 * t) * std::sin((t - s) * kTwoPi / p));
    }
    case Ease::OutElastic: {
      if (t == 0) return 0;
      if (t == 1) return 1;
      float p = period > 0 ? period : 0.3f;
      float a = overshoot;
      float s = ElasticShift(a, p);
      return a * std::pow(2.0f, -10 * t) * std::sin((t - s) * kTwoPi / p) + 1;
    }
    case Ease::InOutElastic: {
      if (t == 0) return 0;
      if (t == 1) return 1;
      float p = period > 0 ? period : 0.45f;
      float a = overshoot;
      float s = ElasticShift(a, p);
      // Maps t to -1..1, so the wave grows up to the middle and dies away after it.
      t = t * 2 - 1;
      if (t < 0) return -0.5f * (a * std::pow(2.0f, 10 * t) * std::sin((t - s) * kTwoPi / p));
      return a * std::pow(2.0f, -10 * t) * std::sin((t - s) * kTwoPi / p) * 0.5f + 1;
    }
    case Ease::InBounce: return InBounce(t);
    case Ease::OutBounce: return OutBounce(t);
    case Ease::InOutBounce: return t < 0.5f ? InBounce(t * 2) * 0.5f : OutBounce(t * 2 - 1) * 0.5f + 0.5f;
    case Ease::Flash:
    case Ease::InFlash:
    case Ease::OutFlash:
    case Ease::InOutFlash: return Flash(ease, t, overshoot, period);
    // Count and values outside the enum fall through to the linear result.
    case Ease::Count: break;
  }
  return t;
}

namespace {
constexpr std::string_view kNames[] = {
    "Linear",
    "InSine", "OutSine", "InOutSine",
    "InQuad", "OutQuad", "InOutQuad",
    "InCubic", "OutCubic", "InOutCubic",
    "InQuart", "OutQuart", "InOutQuart",
    "InQuint", "OutQuint", "InOutQuint",
    "InExpo", "OutExpo", "InOutExpo",
    "InCirc", "OutCirc", "InOutCirc",
    "InBack", "OutBack", "InOutBack",
    "InElastic", "OutElastic", "InOutElastic",
    "InBounce", "OutBounce", "InOutBounce",
    "Flash", "InFlash", "OutFlash", "InOutFlash",
};
// Checks only the number of names; their order must be kept in step with Ease by hand.
static_assert(std::size(kNames) == static_cast<size_t>(Ease::Count));
}  // namespace

std::string_view EaseName(Ease e) {
  // A negative value turns into a huge unsigned one, so a single comparison covers both ends.
  auto i = static_cast<size_t>(e);
  return i < std::size(kNames) ? kNames[i] : std::string_view("Linear");
}

bool ParseEase(std::string_view name, Ease& out) {
  for (size_t i = 0; i < std::size(kNames); ++i) {
    std::string_view n = kNames[i];
    // Equal lengths keep name[k] in range below, and an empty name matches nothing. When no name
    // matches, out is left untouched.
    if (n.size() != name.size()) continue;
    bool same = true;
    // The casts matter because tolower is undefined for negative values other than EOF, which a
    // plain char may hold.
    for (size_t k = 0; k < n.size() && same; ++k)
      same = std::tolower(static_cast<unsigned char>(n[k])) ==
             std::tolower(static_cast<unsigned char>(name[k]));
    if (same) {
      out = static_cast<Ease>(i);
      return true;
    }
  }
  return false;
}

}  // namespace zv
