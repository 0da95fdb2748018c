/*
 * Finds frontal faces by reducing a picture to a grey image of workable size, running dlib's
 * detector on it and mapping the hits back to input pixels. The texture overload flips its rows
 * upright, calls the raw-pixel overload and flips the results back. The model lookup in the
 * constructor affects only the log and modelFound(), not detection.
 */
#include "engine/media/face_detector.h"

#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/image_transforms.h>

#include <algorithm>
#include <cmath>

#include "engine/core/files.h"
#include "engine/core/log.h"
#include "engine/render/texture.h"

namespace zv::media {

struct FaceDetector::Impl {
  std::mutex mu;  // the detector keeps scratch buffers
  dlib::frontal_face_detector detector = dlib::get_frontal_face_detector();
};

FaceDetector::FaceDetector(const std::string& modelPath) : impl_(std::make_unique<Impl>()) {
  if (modelPath.empty()) return;
  std::string file = files::IsDirectory(modelPath) ? files::Join(modelPath, kFaceModelName) : modelPath;
  modelFound_ = files::Exists(file);
  if (modelFound_)
    Log::Info(std::string("Face model found at ") + file + "; faces are found by the built-in detector");
  else
    Log::Info(std::string("Face model ") + kFaceModelName + " not found at " + file +
              "; using the built-in detector");
}

FaceDetector::~FaceDetector() = default;

std::vector<FaceRect> FaceDetector::Detect(const uint8_t* pixels, int width, int height, int channels,
                                           int strideBytes) const {
  std::vector<FaceRect> out;
  // The stride may exceed the row's pixel bytes, which allows padded rows. The size limits also
  // keep width * channels well inside int.
  if (!pixels || width < 8 || height < 8 || width > 16384 || height > 16384 || (channels != 3 && channels != 4) ||
      strideBytes < width * channels)
    return out;
  // Grey at a working size: HOG needs faces of about 80 pixels, so small pictures go up and
  // large ones down.
  int longSide = std::max(width, height);
  // With maxSide 640, 1920x1080 gets scale 1/3 and becomes 640x360, while 200x150 is doubled to
  // 400x300.
  double scale = 1;
  if (longSide > maxSide) scale = double(maxSide) / longSide;
  else if (longSide < 320) scale = 2;
  int w = std::max(1, int(std::lround(width * scale)));
  int h = std::max(1, int(std::lround(height * scale)));
  dlib::array2d<unsigned char> grey(h, w);
  for (int y = 0; y < h; ++y) {
    // Samples at pixel centres: at scale 1/3 output row 0 reads source row int(1.5) = 1, the
    // middle of the three it stands for. The min stops rounding from stepping past the last row.
    int sy = std::min(height - 1, int((y + 0.5) / scale));
    const uint8_t* row = pixels + size_t(sy) * size_t(strideBytes);
    for (int x = 0; x < w; ++x) {
      int sx = std::min(width - 1, int((x + 0.5) / scale));
      const uint8_t* p = row + size_t(sx) * size_t(channels);
      // The weights add up to 256, so the shift keeps white at 255.
      grey[y][x] = static_cast<unsigned char>((p[0] * 77 + p[1] * 150 + p[2] * 29) >> 8);
    }
  }
  std::vector<dlib::rect_detection> found;
  {
    // Only the detector is shared; the grey image is local, so concurrent calls can scale in
    // parallel.
    std::lock_guard lk(impl_->mu);
    impl_->detector(grey, found, threshold);
  }
  for (auto& d : found) {
    FaceRect r;
    // Detections may reach past the picture's edge. The corner is clamped first because the size
    // limits use it: x is at most width - 1, which leaves room for a width of at least 1.
    r.x = std::clamp(int(std::lround(d.rect.left() / scale)), 0, width - 1);
    r.y = std::clamp(int(std::lround(d.rect.top() / scale)), 0, height - 1);
    r.width = std::clamp(int(std::lround(d.rect.width() / scale)), 1, width - r.x);
    r.height = std::clamp(int(std::lround(d.rect.height() / scale)), 1, height - r.y);
    r.score = float(d.detection_confidence);
    out.push_back(r);
  }
  // Most confident first; FaceTracker hands out new ids in this order.
  std::sort(out.begin(), out.end(), [](const FaceRect& a, const FaceRect& b) { return a.score > b.score; });
  return out;
}

std::vector<FaceRect> FaceDetector::Detect(const Texture& texture) const {
  const auto& px = texture.GetPixels32();
  if (px.empty()) return {};
  // Upright for the detector, which knows faces with the forehead at the top.
  int w = texture.width(), h = texture.height();
  std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
  for (int y = 0; y < h; ++y) {
    const Color32* src = px.data() + size_t(h - 1 - y) * size_t(w);
    uint8_t* dst = rgb.data() + size_t(y) * size_t(w) * 3;
    for (int x = 0; x < w; ++x) {
      dst[x * 3] = src[x].r;
      dst[x * 3 + 1] = src[x].g;
      dst[x * 3 + 2] = src[x].b;
    }
  }
  auto faces = Detect(rgb.data(), w, h, 3, w * 3);
  // Mirrors the rectangle, not just its corner: with h 480, y 100 and height 50 the result is 330.
  for (auto& f : faces) f.y = h - f.y - f.height;  // back to the texture's rows
  return faces;
}

}  // namespace zv::media
