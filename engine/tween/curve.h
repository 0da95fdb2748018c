#pragma once
// Authored key-frame curves: cubic Hermite segments between keys with in and out tangents
// (slopes in value per unit of time). Outside the keys the curve holds its end values.
#include <vector>

namespace zv {

struct Keyframe {
  float time = 0;
  float value = 0;
  float inTangent = 0;
  float outTangent = 0;
};

class Curve {
 public:
  Curve() = default;
  // Keys are sorted by time; keys at the same time keep their order (a step).
  explicit Curve(std::vector<Keyframe> keys);

  static Curve Linear(float t0, float v0, float t1, float v1);
  static Curve EaseInOut(float t0, float v0, float t1, float v1);  // flat tangents

  void AddKey(Keyframe k);
  const std::vector<Keyframe>& keys() const { return keys_; }
  bool empty() const { return keys_.empty(); }

  // An infinite tangent on either side of a segment makes it a step holding the left value.
  float Evaluate(float time) const;

 private:
  std::vector<Keyframe> keys_;
};

}  // namespace zv
