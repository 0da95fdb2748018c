#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/tween/curve.h"
#include "engine/tween/ease.h"

using namespace zv;

namespace {

struct EaseCase {
  Ease ease;
  float at[5];  // values at 0.1, 0.3, 0.5, 0.7, 0.9
};

// Reference values from the closed forms of each ease (amplitude 1 and period 0.3 for elastic,
// overshoot 1.70158 for back), written independently of the implementation's expressions.
const EaseCase kCases[] = {
    {Ease::Linear, {0.1, 0.3, 0.5, 0.7, 0.9}},
    {Ease::InSine, {0.01231166, 0.1089935, 0.2928932, 0.5460095, 0.8435655}},
    {Ease::OutSine, {0.1564345, 0.4539905, 0.7071068, 0.8910065, 0.9876883}},
    {Ease::InOutSine, {0.02447174, 0.2061074, 0.5, 0.7938926, 0.9755283}},
    {Ease::InQuad, {0.01, 0.09, 0.25, 0.49, 0.81}},
    {Ease::OutQuad, {0.19, 0.51, 0.75, 0.91, 0.99}},
    {Ease::InOutQuad, {0.02, 0.18, 0.5, 0.82, 0.98}},
    {Ease::InCubic, {0.001, 0.027, 0.125, 0.343, 0.729}},
    {Ease::OutCubic, {0.271, 0.657, 0.875, 0.973, 0.999}},
    {Ease::InOutCubic, {0.004, 0.108, 0.5, 0.892, 0.996}},
    {Ease::InQuart, {0.0001, 0.0081, 0.0625, 0.2401, 0.6561}},
    {Ease::OutQuart, {0.3439, 0.7599, 0.9375, 0.9919, 0.9999}},
    {Ease::InOutQuart, {0.0008, 0.0648, 0.5, 0.9352, 0.9992}},
    {Ease::InQuint, {1e-05, 0.00243, 0.03125, 0.16807, 0.59049}},
    {Ease::OutQuint, {0.40951, 0.83193, 0.96875, 0.99757, 0.99999}},
    {Ease::InOutQuint, {0.00016, 0.03888, 0.5, 0.96112, 0.99984}},
    {Ease::InExpo, {0.001953125, 0.0078125, 0.03125, 0.125, 0.5}},
    {Ease::OutExpo, {0.5, 0.875, 0.96875, 0.9921875, 0.9980469}},
    {Ease::InOutExpo, {0.001953125, 0.03125, 0.5, 0.96875, 0.9980469}},
    {Ease::InCirc, {0.005012563, 0.0460608, 0.1339746, 0.2858572, 0.5641101}},
    {Ease::OutCirc, {0.4358899, 0.7141428, 0.8660254, 0.9539392, 0.9949874}},
    {Ease::InOutCirc, {0.01010205, 0.1, 0.5, 0.9, 0.9898979}},
    {Ease::InBack, {-0.01431422, -0.08019954, -0.0876975, 0.09286774, 0.591172}},
    {Ease::OutBack, {0.408828, 0.9071323, 1.087697, 1.0802, 1.014314}},
    {Ease::InOutBack, {-0.03751855, -0.07883348, 0.5, 1.078833, 1.037519}},
    {Ease::InElastic, {0.001953125, -0.00390625, -0.015625, 0.125, -0.25}},
    {Ease::OutElastic, {1.25, 0.875, 1.015625, 1.003906, 0.9980469}},
    {Ease::InOutElastic, {0.0003391566, 0.02393889, 0.5, 0.9760611, 0.9996608}},
    {Ease::InBounce, {0.011875, 0.069375, 0.234375, 0.319375, 0.924375}},
    {Ease::OutBounce, {0.075625, 0.680625, 0.765625, 0.930625, 0.988125}},
    {Ease::InOutBounce, {0.03, 0.045, 0.5, 0.955, 0.97}},
};

}  // namespace

TEST(Ease, MatchesReferenceValuesAndEndpoints) {
  const float ts[5] = {0.1f, 0.3f, 0.5f, 0.7f, 0.9f};
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(EaseName(c.ease)));
    // Duration 2 so the time is normalised by the duration, not taken as a fraction.
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(Evaluate(c.ease, ts[i] * 2, 2), c.at[i], 2e-5) << "t=" << ts[i];
    EXPECT_NEAR(Evaluate(c.ease, 0, 2), 0, 1e-6);
    EXPECT_NEAR(Evaluate(c.ease, 2, 2), 1, 1e-6);
    // Outside the duration the ease holds its ends.
    EXPECT_NEAR(Evaluate(c.ease, -1, 2), 0, 1e-6);
    EXPECT_NEAR(Evaluate(c.ease, 5, 2), 1, 1e-6);
  }
}

TEST(Ease, ParametersAndDegenerateInput) {
  // A larger overshoot pulls the back ease further below the start.
  EXPECT_LT(Evaluate(Ease::InBack, 0.3f, 1, 3.0f), Evaluate(Ease::InBack, 0.3f, 1));
  // An amplitude below 1 is treated as 1; above 1 it changes the wave.
  EXPECT_NEAR(Evaluate(Ease::OutElastic, 0.3f, 1, 0.5f), 0.875f, 1e-5);
  EXPECT_NE(Evaluate(Ease::OutElastic, 0.3f, 1, 2.0f), Evaluate(Ease::OutElastic, 0.3f, 1));
  // Zero or bad durations finish at once; a NaN time reads as the start.
  EXPECT_EQ(Evaluate(Ease::InQuad, 0.5f, 0), 1);
  EXPECT_EQ(Evaluate(Ease::InQuad, 0.5f, -1), 1);
  EXPECT_EQ(Evaluate(Ease::InQuad, std::numeric_limits<float>::quiet_NaN(), 1), 0);
}

TEST(Ease, FlashesSwingBetweenEnds) {
  struct Case {
    Ease ease;
    float flashes, period, t, expected;
  };
  const Case cases[] = {
      {Ease::Flash, 3, 0, 0, 0},          {Ease::Flash, 3, 0, 1.f / 6, 0.5f},
      {Ease::Flash, 3, 0, 1.f / 3, 1},    {Ease::Flash, 3, 0, 0.5f, 0.5f},
      {Ease::Flash, 3, 0, 2.f / 3, 0},    {Ease::Flash, 3, 0, 1, 1},  // odd: ends at the end
      {Ease::Flash, 2, 0, 0.5f, 1},       {Ease::Flash, 2, 0, 1, 0},  // even: back at the start
      {Ease::Flash, 2, 1, 0.5f, 0.5f},    // fading: the peak at half time is halved
      {Ease::InFlash, 1, 0, 0.5f, 0.25f}, {Ease::OutFlash, 1, 0, 0.5f, 0.75f},
      {Ease::InOutFlash, 1, 0, 0.25f, 0.125f}, {Ease::InOutFlash, 1, 0, 0.75f, 0.875f},
      {Ease::InFlash, 2, 0, 0.75f, 0.75f},  // second swing going down, eased in
      {Ease::Flash, 0, 0, 0.5f, 0.5f},      // at least one flash
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(EaseName(c.ease)) + " n=" + std::to_string(c.flashes) +
                 " t=" + std::to_string(c.t));
    EXPECT_NEAR(Evaluate(c.ease, c.t, 1, c.flashes, c.period), c.expected, 1e-5);
  }
}

TEST(Ease, NamesParseBack) {
  for (int i = 0; i < static_cast<int>(Ease::Count); ++i) {
    Ease e = Ease::Linear;
    ASSERT_TRUE(ParseEase(EaseName(static_cast<Ease>(i)), e));
    EXPECT_EQ(static_cast<int>(e), i);
  }
  Ease e = Ease::Linear;
  EXPECT_TRUE(ParseEase("outquad", e));
  EXPECT_EQ(e, Ease::OutQuad);
  EXPECT_FALSE(ParseEase("OutQuadratic", e));
}

TEST(Curve, HermiteSegmentsWithTangents) {
  // Flat tangents give smoothstep: 3s^2 - 2s^3.
  Curve smooth = Curve::EaseInOut(0, 0, 2, 1);
  EXPECT_NEAR(smooth.Evaluate(0.5f), 0.15625f, 1e-6);
  EXPECT_NEAR(smooth.Evaluate(1), 0.5f, 1e-6);
  // Tangents matching the chord give a straight line.
  Curve line = Curve::Linear(1, 2, 3, 6);
  EXPECT_NEAR(line.Evaluate(1.5f), 3, 1e-5);
  EXPECT_NEAR(line.Evaluate(2.5f), 5, 1e-5);
  // Tangents are slopes per unit of time: a segment two units long with slope 1 at both ends
  // and equal values bulges by dt/4 at the middle (h10 + h11 terms).
  Curve bump({{0, 0, 0, 1}, {2, 0, -1, 0}});
  EXPECT_NEAR(bump.Evaluate(1), 0.5f, 1e-6);
  // Outside the keys the ends hold; an empty curve is 0; one key is constant.
  EXPECT_EQ(line.Evaluate(-10), 2);
  EXPECT_EQ(line.Evaluate(10), 6);
  EXPECT_EQ(Curve().Evaluate(1), 0);
  EXPECT_EQ(Curve({{1, 7, 0, 0}}).Evaluate(0.2f), 7);
  EXPECT_EQ(line.Evaluate(std::numeric_limits<float>::quiet_NaN()), 2);
}

TEST(Curve, StepsAndUnsortedKeys) {
  const float inf = std::numeric_limits<float>::infinity();
  Curve step({{0, 1, 0, inf}, {1, 5, 0, 0}});
  EXPECT_EQ(step.Evaluate(0.99f), 1);
  EXPECT_EQ(step.Evaluate(1), 5);
  // Keys given out of order are sorted; AddKey keeps the order.
  Curve c({{2, 4, 0, 0}, {0, 0, 0, 0}});
  c.AddKey({1, 10, 0, 0});
  ASSERT_EQ(c.keys().size(), 3u);
  EXPECT_EQ(c.keys()[1].value, 10);
  EXPECT_NEAR(c.Evaluate(1), 10, 1e-6);
  EXPECT_NEAR(c.Evaluate(0.5f), 5, 1e-5);  // smoothstep from 0 to 10 at s = 0.5
}
