#pragma once
// Face tracking on camera frames: the face detector runs on a worker (one frame at a time, the
// newest), faces are matched from one detection to the next and keep their id, and each tracked
// face has a pose in the camera's view. ARFaceManager turns them into scene objects that appear
// and disappear with the faces.
#include <memory>
#include <vector>

#include "engine/core/engine.h"
#include "engine/core/event.h"
#include "engine/core/math.h"
#include "engine/core/object.h"
#include "engine/media/camera_device.h"
#include "engine/media/face_detector.h"

namespace zv::media {

struct TrackedFace {
  int id = 0;
  FaceRect rect;             // in the camera frame, rows bottom-up as its preview texture
  Vec2 viewportCenter;       // 0..1, y up
  Vec3 position;             // metres in front of the camera (x right, y up, z forward)
  Quat rotation;             // facing the camera
  int missed = 0;            // detections in a row that did not see it
};

struct FaceTrackingOptions {
  double interval = 0.1;          // seconds (unscaled) between detections
  int keepMissed = 2;             // a face is lost after this many detections without it
  float assumedFaceWidth = 0.15f; // metres, for the distance estimate
  float horizontalFov = 60;       // degrees of the camera
};

class FaceTracker {
 public:
  FaceTracker(Engine& engine, CameraDevicePtr camera, FaceTrackingOptions options = {},
              std::shared_ptr<const FaceDetector> detector = nullptr);
  ~FaceTracker();
  FaceTracker(const FaceTracker&) = delete;
  FaceTracker& operator=(const FaceTracker&) = delete;

  // Tracking works when there is a camera to watch.
  static bool IsAvailable(Engine& engine);

  const std::vector<TrackedFace>& faces() const { return faces_; }
  int64_t detections() const { return detections_; }
  bool busy() const { return busy_; }  // a detection is running
  Event<const TrackedFace&> onAdded, onUpdated, onRemoved;

 private:
  void OnFrame(CameraDevice& cam);
  void Apply(std::vector<FaceRect> rects, int w, int h);

  Engine& engine_;
  CameraDevicePtr camera_;
  FaceTrackingOptions options_;
  std::shared_ptr<const FaceDetector> detector_;
  ListenerId listener_ = 0;
  std::vector<TrackedFace> faces_;
  int nextId_ = 1;
  bool busy_ = false;
  double lastRun_ = -1e9;
  int64_t detections_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// A tracked face in the scene; its object's transform carries the pose.
class ARFace : public Component {
 public:
  int faceId = 0;
  FaceRect rect;
};

// Keeps one child object ("ARFace <id>" with an ARFace component) per tracked face under its
// own object, placed at the face's pose.
class ARFaceManager : public Component {
 public:
  std::shared_ptr<FaceTracker> tracker;
  const std::vector<Ref<ARFace>>& trackables() const { return faces_; }
  Event<ARFace&> facesAdded, facesRemoved;

 protected:
  void OnEnable() override;
  void OnDisable() override;

 private:
  void Place(ARFace& f, const TrackedFace& t);
  std::vector<Ref<ARFace>> faces_;
  std::shared_ptr<FaceTracker> hooked_;
  ListenerId added_ = 0, updated_ = 0, removed_ = 0;
};

}  // namespace zv::media
