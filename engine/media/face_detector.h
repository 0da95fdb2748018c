#pragma once
// Faces in a picture, as rectangles, with a HOG frontal-face detector that needs no model file.
// The model path of the original configuration is still looked up and logged, so a landmark
// model can be added later without changing callers.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zv {
class Texture;
}

namespace zv::media {

struct FaceRect {
  int x = 0, y = 0, width = 0, height = 0;  // pixels, rows counted as in the input
  float score = 0;                          // detector confidence, > 0 for a face
};

inline constexpr const char* kFaceModelName = "sp_human_face_17_for_mobile.dat";

class FaceDetector {
 public:
  // `modelPath`: a file or a folder holding kFaceModelName; empty skips the lookup.
  explicit FaceDetector(const std::string& modelPath = "");
  ~FaceDetector();
  FaceDetector(const FaceDetector&) = delete;
  FaceDetector& operator=(const FaceDetector&) = delete;

  bool modelFound() const { return modelFound_; }

  // Upright pixels (top row first) with 3 (RGB) or 4 (RGBA) bytes each. Larger pictures are scaled down to
  // `maxSide` for detection (rectangles come back at full size); small ones are scaled up so
  // faces down to about 40 pixels are found. Empty on bad input. Thread-safe.
  std::vector<FaceRect> Detect(const uint8_t* pixels, int width, int height, int channels, int strideBytes) const;
  std::vector<FaceRect> Detect(const Texture& texture) const;  // rows bottom-up, as the texture

  int maxSide = 640;
  double threshold = 0;  // raise to keep only confident faces

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  bool modelFound_ = false;
};

}  // namespace zv::media
