/*
 * Follows faces across camera frames and mirrors them as scene objects. FaceTracker copies a
 * camera frame, detects on a worker thread and posts the rectangles back to the main queue, where
 * Apply matches them to known faces and raises onRemoved, onUpdated and onAdded. ARFaceManager
 * listens to those events and creates, moves or destroys one ARFace object per id. busy_ spans the
 * whole round trip, so one detection at most is under way per tracker.
 */
#include "engine/media/face_tracking.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/log.h"

namespace zv::media {

namespace {

// Intersection over union, from 0 to 1. Two 100x100 squares shifted by 50 share 5000 of 15000
// pixels, giving 1/3; rectangles that only touch give 0.
float Overlap(const FaceRect& a, const FaceRect& b) {
  int x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  int x1 = std::min(a.x + a.width, b.x + b.width), y1 = std::min(a.y + a.height, b.y + b.height);
  if (x1 <= x0 || y1 <= y0) return 0;
  float inter = float(x1 - x0) * float(y1 - y0);
  float uni = float(a.width) * a.height + float(b.width) * b.height - inter;
  return uni > 0 ? inter / uni : 0;
}

}  // namespace

FaceTracker::FaceTracker(Engine& engine, CameraDevicePtr camera, FaceTrackingOptions options,
                         std::shared_ptr<const FaceDetector> detector)
    : engine_(engine), camera_(std::move(camera)), options_(options), detector_(std::move(detector)) {
  if (!detector_) detector_ = std::make_shared<FaceDetector>();
  if (camera_) listener_ = camera_->onFrame.Add([this](CameraDevice& c) { OnFrame(c); });
}

FaceTracker::~FaceTracker() {
  *alive_ = false;
  if (camera_) camera_->onFrame.Remove(listener_);
}

bool FaceTracker::IsAvailable(Engine& engine) {
  auto* cams = engine.FindService<CameraService>();
  return cams && !cams->devices().empty();
}

// Frames that arrive during a detection or before the interval has passed are dropped, not queued,
// so results do not fall behind the camera. The interval counts from the start of the previous
// run.
void FaceTracker::OnFrame(CameraDevice& cam) {
  double now = engine_.time().unscaledTime;
  if (busy_ || now - lastRun_ < options_.interval - 1e-9) return;
  int w = cam.frameWidth(), h = cam.frameHeight();
  const auto& src = cam.lastFrame();
  if (w <= 0 || h <= 0 || src.size() != size_t(w) * size_t(h) * 4) return;
  busy_ = true;
  lastRun_ = now;
  auto frame = std::make_shared<std::vector<uint8_t>>(src);  // the camera reuses its buffer
  std::weak_ptr<bool> alive = alive_;
  auto detector = detector_;
  Engine* engine = &engine_;
  // The task must not use this on the worker, since the tracker may be destroyed meanwhile. It
  // works on its own copies and shared pointers, and this is touched only after the alive check on
  // the main queue.
  engine_.workers().Submit([frame, w, h, detector, alive, engine, this] {
    // Upright for the detector: the camera's rows run bottom-up.
    std::vector<uint8_t> upright(frame->size());
    size_t row = size_t(w) * 4;
    for (int y = 0; y < h; ++y) std::memcpy(upright.data() + size_t(y) * row, frame->data() + size_t(h - 1 - y) * row, row);
    auto rects = detector->Detect(upright.data(), w, h, 4, w * 4);
    for (auto& r : rects) r.y = h - r.y - r.height;
    engine->mainQueue().Post([alive, this, rects = std::move(rects), w, h]() mutable {
      if (auto a = alive.lock(); !a || !*a) return;
      Apply(std::move(rects), w, h);
    });
  });
}

// Matching is greedy: known faces choose in list order, each taking the unused rectangle it
// overlaps most. Faces left without one age, and rectangles left over become new faces.
void FaceTracker::Apply(std::vector<FaceRect> rects, int w, int h) {
  busy_ = false;
  ++detections_;
  std::vector<bool> used(rects.size(), false);
  float tanHalf = std::tan(options_.horizontalFov * 0.5f * 3.14159265f / 180.0f);
  auto pose = [&](TrackedFace& f) {
    float cx = (f.rect.x + f.rect.width * 0.5f) / float(w);
    float cy = (f.rect.y + f.rect.height * 0.5f) / float(h);
    f.viewportCenter = {cx, cy};
    float frac = std::max(1e-3f, float(f.rect.width) / float(w));
    // Distance follows from apparent size: a face filling a quarter of the width, with a 60 degree
    // view and an assumed width of 0.16, lies at 0.16 / (0.25 * 1.155), about 0.55. The floor on
    // frac prevents a division by zero.
    float z = options_.assumedFaceWidth / (frac * 2 * tanHalf);
    float aspect = float(h) / float(w);
    // Offsets from the picture's centre grow with depth. The field of view is horizontal, so the
    // vertical offset is also scaled by height over width.
    f.position = {(cx - 0.5f) * 2 * tanHalf * z, (cy - 0.5f) * 2 * tanHalf * aspect * z, z};
    f.rotation = Quat::Identity();
  };
  std::vector<TrackedFace> lost;
  for (auto& f : faces_) {
    int best = -1;
    // Starting at 0.2 makes this the minimum: an overlap has to exceed it to count as the same
    // face.
    float bestIou = 0.2f;
    for (size_t i = 0; i < rects.size(); ++i) {
      if (used[i]) continue;
      float iou = Overlap(f.rect, rects[i]);
      if (iou > bestIou) {
        bestIou = iou;
        best = int(i);
      }
    }
    if (best >= 0) {
      used[size_t(best)] = true;
      f.rect = rects[size_t(best)];
      f.missed = 0;
      pose(f);
    } else {
      ++f.missed;
    }
  }
  for (auto it = faces_.begin(); it != faces_.end();) {
    // With keepMissed at 2 a face survives two misses at its last pose and is removed on the
    // third. If it returns later it gets a new id.
    if (it->missed > options_.keepMissed) {
      lost.push_back(*it);
      it = faces_.erase(it);
    } else {
      ++it;
    }
  }
  std::vector<TrackedFace> added;
  for (size_t i = 0; i < rects.size(); ++i) {
    if (used[i]) continue;
    TrackedFace f;
    f.id = nextId_++;
    f.rect = rects[i];
    pose(f);
    faces_.push_back(f);
    added.push_back(f);
  }
  // Events go out only after faces_ is final, so handlers see the finished list.
  for (auto& f : lost) onRemoved(f);
  for (auto& f : faces_) {
    // New faces also have missed == 0, so they are excluded by id; otherwise onUpdated would reach
    // them before onAdded.
    bool isNew = std::any_of(added.begin(), added.end(), [&](const TrackedFace& a) { return a.id == f.id; });
    if (!isNew && f.missed == 0) onUpdated(f);
  }
  for (auto& f : added) onAdded(f);
}

// ---------------------------------------------------------------- scene objects

void ARFaceManager::OnEnable() {
  // Remembers which tracker was hooked, so OnDisable detaches from that one even if tracker has
  // been reassigned.
  hooked_ = tracker;
  if (!hooked_) return;
  added_ = hooked_->onAdded.Add([this](const TrackedFace& t) {
    auto* o = engine().CreateObject("ARFace " + std::to_string(t.id), &transform());
    auto* f = o->AddComponent<ARFace>();
    f->faceId = t.id;
    Place(*f, t);
    faces_.push_back(f);
    facesAdded(*f);
  });
  updated_ = hooked_->onUpdated.Add([this](const TrackedFace& t) {
    for (auto& r : faces_)
      if (auto* f = r.get(); f && f->faceId == t.id) Place(*f, t);
  });
  removed_ = hooked_->onRemoved.Add([this](const TrackedFace& t) {
    for (auto it = faces_.begin(); it != faces_.end();) {
      auto* f = it->get();
      // Handles whose component no longer exists are dropped during the same pass.
      if (!f) {
        it = faces_.erase(it);
        continue;
      }
      if (f->faceId == t.id) {
        // Raised before Destroy so that handlers can still read the component.
        facesRemoved(*f);
        engine().Destroy(&f->gameObject());
        it = faces_.erase(it);
      } else {
        ++it;
      }
    }
  });
}

void ARFaceManager::OnDisable() {
  if (hooked_) {
    hooked_->onAdded.Remove(added_);
    hooked_->onUpdated.Remove(updated_);
    hooked_->onRemoved.Remove(removed_);
  }
  hooked_.reset();
}

// The pose is relative to the manager, the parent of the face objects, so the manager's transform
// stands in for the camera's.
void ARFaceManager::Place(ARFace& f, const TrackedFace& t) {
  f.rect = t.rect;
  f.transform().SetLocalPosition(t.position);
  f.transform().SetLocalRotation(t.rotation);
}

}  // namespace zv::media
