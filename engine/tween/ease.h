#pragma once
// Easing functions: map the elapsed fraction of a tween to the fraction of its change.
#include <limits>
#include <string_view>

namespace zv {

enum class Ease {
  Linear,
  InSine, OutSine, InOutSine,
  InQuad, OutQuad, InOutQuad,
  InCubic, OutCubic, InOutCubic,
  InQuart, OutQuart, InOutQuart,
  InQuint, OutQuint, InOutQuint,
  InExpo, OutExpo, InOutExpo,
  InCirc, OutCirc, InOutCirc,
  InBack, OutBack, InOutBack,
  InElastic, OutElastic, InOutElastic,
  InBounce, OutBounce, InOutBounce,
  // Flashes: the value swings between start and end `overshoot` times (rounded, at least 1);
  // an odd count ends at the end value, an even one back at the start. `period` in [0, 1]
  // shrinks the swings toward the final value as the tween goes on (1: gone by the end).
  Flash, InFlash, OutFlash, InOutFlash,
  Count
};

inline constexpr Ease kDefaultEase = Ease::OutQuad;
// Picks each ease's own default: overshoot 1.70158 for back, amplitude 1 for elastic, one flash.
inline constexpr float kEaseDefault = std::numeric_limits<float>::quiet_NaN();

// Back eases read `overshootOrAmplitude` as the overshoot; elastic eases as the amplitude (below 1
// counts as 1) with `period` as a fraction of the duration (0 picks 0.3, or 0.45 for in-out).
float Evaluate(Ease ease, float time, float duration, float overshootOrAmplitude = kEaseDefault,
               float period = 0);

std::string_view EaseName(Ease e);
// By name ("OutQuad", case-insensitive); false when unknown.
bool ParseEase(std::string_view name, Ease& out);

}  // namespace zv
