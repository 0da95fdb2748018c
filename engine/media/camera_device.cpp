/*
 * Feeds camera frames into preview textures and lets callers start, stop and switch cameras
 * without blocking. CameraService registers a system that ticks its devices; Tick asks the
 * backend's Poll for pixels in last_, copies them into the texture and raises onFrame. A start on
 * a camera that is not yet running parks its callback until a later Tick resolves it or Stop
 * cancels it. CameraController sits on top and runs its starts and switches one at a time, with
 * each operation calling next to release the one behind it.
 */
#include "engine/media/camera_device.h"

#include <cstdlib>
#include <cstring>

#include "engine/core/log.h"
#include "engine/device/permissions.h"
#include "engine/media/frame_stream.h"
#include "engine/media/v4l2_camera.h"

namespace zv::media {

// ---------------------------------------------------------------- device

CameraDevice::CameraDevice(Engine& engine, std::string name, bool front, bool flash)
    : engine_(engine), name_(std::move(name)), front_(front), hasFlash_(flash) {}

CameraDevice::~CameraDevice() = default;

bool CameraDevice::SetFlash(bool on) {
  if (!hasFlash_) return false;
  flash_ = on;
  return true;
}

// Callers that arrive while a start is pending join waiting_ and share its outcome; they do not
// restart the delay. Even a running camera answers through the main queue, so done does not run
// inside this call.
void CameraDevice::Start(StartFn done) {
  if (state_ == State::Running) {
    TexturePtr tex = preview_;
    if (done) engine_.mainQueue().Post([done, tex] { done(true, tex); });
    return;
  }
  if (done) waiting_.push_back(std::move(done));
  if (state_ == State::Starting) return;
  state_ = State::Starting;
  startWait_ = startDelay();
  capturing_ = false;
}

void CameraDevice::Stop() {
  if (capturing_) EndCapture();
  capturing_ = false;
  bool wasStarting = state_ == State::Starting;
  state_ = State::Stopped;
  preview_.reset();
  if (wasStarting) {
    // The callbacks are moved out and posted, so none of them runs inside Stop, and one that calls
    // Start again begins a new attempt with an empty list.
    auto waiting = std::move(waiting_);
    waiting_.clear();
    for (auto& w : waiting) engine_.mainQueue().Post([w] { w(false, nullptr); });
  }
}

void CameraDevice::Complete(bool ok) {
  // Emptying waiting_ first lets a callback call Start without growing the list being iterated.
  // Callers set state_ beforehand, so that nested Start sees the final state.
  auto waiting = std::move(waiting_);
  waiting_.clear();
  for (auto& w : waiting) Engine::Guard(nullptr, "camera start", [&] { w(ok, ok ? preview_ : nullptr); });
}

void CameraDevice::Tick(double dt) {
  if (state_ == State::Stopped) return;
  if (state_ == State::Starting && !capturing_) {
    startWait_ -= dt;
    // The tolerance absorbs rounding: a 0.5 s delay less five steps of 0.1 can leave about 3e-17,
    // which must count as elapsed rather than cost one more tick.
    if (startWait_ > 1e-9) return;
    if (auto why = startFailure(); !why.empty()) {
      Log::Warning("Camera " + name_ + " failed to start: " + why);
      state_ = State::Stopped;
      Complete(false);
      return;
    }
    BeginCapture();
    capturing_ = true;
    // This tick's time went to the start delay, so the new capture is polled at time zero and does
    // not skip its opening frames.
    dt = 0;
  }
  std::string error;
  bool fresh = Poll(dt, error);
  if (!error.empty()) {
    Log::Warning("Camera " + name_ + ": " + error);
    EndCapture();
    capturing_ = false;
    // Remembered before state_ is overwritten: callbacks wait only during Starting, so a failure
    // while Running has nobody to complete and is just logged.
    bool starting = state_ == State::Starting;
    state_ = State::Stopped;
    preview_.reset();
    if (starting) Complete(false);
    return;
  }
  // The copy below relies on exactly four bytes per pixel, e.g. 640x480 needs 1,228,800 bytes. A
  // frame that does not match is dropped, and a pending start keeps waiting for the next one.
  if (!fresh || width_ <= 0 || height_ <= 0 || last_.size() != size_t(width_) * size_t(height_) * 4) return;
  // A change of frame size creates a new texture, so code that kept the earlier pointer has to
  // fetch previewTexture() again.
  if (!preview_ || preview_->width() != width_ || preview_->height() != height_) {
    preview_ = Texture::Create(width_, height_, TextureFormat::RGBA32);
    if (!preview_) return;
    preview_->SetName(name_);
  }
  std::memcpy(preview_->data(), last_.data(), last_.size());
  preview_->Apply(false);
  ++frames_;
  if (state_ == State::Starting) {
    // Running is set before the callbacks, so a Start made from one of them takes the
    // already-running path instead of joining the waiting list.
    state_ = State::Running;
    Complete(true);
  }
  onFrame(*this);
}

// ---------------------------------------------------------------- file camera

FileCameraDevice::FileCameraDevice(Engine& engine, FileCameraConfig config)
    : CameraDevice(engine, config.name, config.frontFacing, config.hasFlash), config_(std::move(config)) {}

FileCameraDevice::~FileCameraDevice() = default;

// Each capture opens a new stream with the clock at zero, so a restarted camera plays from the
// beginning. A zero or negative fps falls back to 30.
void FileCameraDevice::BeginCapture() {
  FrameStream::Options o;
  o.url = config_.path;
  o.loop = true;
  o.queueFrames = 3;
  o.decoder.imageSequenceFps = config_.fps > 0 ? config_.fps : 30;
  stream_ = std::make_unique<FrameStream>(std::move(o));
  clock_ = 0;
  cycle_ = 0;
}

void FileCameraDevice::EndCapture() { stream_.reset(); }

// Advances the playback clock and takes every frame that is now due, leaving only the newest in
// last_. At 30 fps a tick of 0.1 s can pop three frames, yet it returns true once and a single
// frame reaches the preview.
bool FileCameraDevice::Poll(double dt, std::string& error) {
  if (!stream_) return false;
  if (stream_->state() == FrameStream::State::Failed) {
    error = stream_->error();
    return false;
  }
  clock_ += dt;
  bool fresh = false;
  StreamFrame* f = nullptr;
  StreamFrame& held = held_;
  while (stream_->Peek(f)) {
    if (f->end) {
      MediaInfo info = stream_->info();
      double period = info.fps > 0 ? 1.0 / info.fps : 1.0 / 30;
      // Without a duration the length comes from the frame count: 60 frames at 30 fps end at 2.0
      // s. The end marker stays queued until the clock gets there, so the last frame is shown for
      // its full time. A clock of 2.01 then carries 0.01 into the next pass.
      double end = info.duration > 0 ? info.duration : double(info.frameCount > 0 ? info.frameCount : 1) * period;
      if (clock_ + 1e-6 < end) break;
      // Looping at the source's own rate: the clock restarts with the next pass.
      clock_ = std::max(0.0, clock_ - end);
      stream_->Pop();
      continue;
    }
    if (f->time > clock_ + 1e-6) break;
    stream_->PopInto(held);
    // Swapping avoids copying the pixels: last_ takes the new frame, and held_ keeps the previous
    // buffer for the next PopInto.
    std::swap(last_, held.rgba);
    fresh = true;
  }
  if (fresh) {
    MediaInfo info = stream_->info();
    width_ = info.width;
    height_ = info.height;
  }
  return fresh;
}

// ---------------------------------------------------------------- service

CameraService::CameraService(Engine& engine) : engine_(engine) {
  // Unscaled time keeps playback independent of the engine's time scale. The copied list also
  // keeps each device alive through its Tick; one cleared midway is already stopped and returns at
  // once.
  system_ = engine_.AddSystem(Phase::MainQueue, [this] {
    double dt = engine_.time().unscaledDeltaTime;
    auto devices = devices_;  // a callback may add or clear devices
    for (auto& d : devices) d->Tick(dt);
  });
}

CameraService::~CameraService() {
  // The system's lambda captures this, so it is removed before anything else goes. Devices may
  // outlive the service through shared pointers, hence the explicit Stop.
  engine_.RemoveSystem(system_);
  for (auto& d : devices_) d->Stop();
}

CameraDevicePtr CameraService::AddFileCamera(FileCameraConfig config) {
  auto d = std::make_shared<FileCameraDevice>(engine_, std::move(config));
  devices_.push_back(d);
  return d;
}

// Stopping first ends capture and fails pending starts, even for devices that someone else still
// holds. Those are no longer ticked by the service afterwards.
void CameraService::Clear() {
  for (auto& d : devices_) d->Stop();
  devices_.clear();
}

int CameraService::ProbeV4l2() {
  int n = 0;
  for (auto& d : V4l2CameraDevice::Probe(engine_)) {
    devices_.push_back(std::move(d));
    ++n;
  }
  return n;
}

namespace {
std::string_view Trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}
// The copy supplies the terminator strtod needs. Trailing characters such as "12x" are rejected,
// and the negated range test also refuses NaN. On failure out keeps its value.
bool ParseNumber(std::string_view v, double lo, double hi, double& out) {
  std::string s(v);
  char* end = nullptr;
  double d = std::strtod(s.c_str(), &end);
  if (s.empty() || *end != '\0' || !(d >= lo && d <= hi)) return false;
  out = d;
  return true;
}
}  // namespace

// Parses everything before adding anything, so an error in the last entry leaves the device list
// untouched. For "front=a.mp4,flash;rear=b.mp4" it adds "Front Camera 1" with a flash and "Rear
// Camera 2": the index counts entries, not cameras per facing. Empty entries are skipped, so a
// trailing semicolon is accepted. There is no escaping, so a path cannot contain a comma or
// semicolon.
bool CameraService::Configure(std::string_view spec, std::string* error) {
  std::vector<FileCameraConfig> parsed;
  auto fail = [&](std::string why) {
    if (error) *error = std::move(why);
    return false;
  };
  int index = 0;
  while (!spec.empty()) {
    size_t semi = spec.find(';');
    std::string_view entry = Trim(spec.substr(0, semi));
    spec = semi == std::string_view::npos ? std::string_view{} : spec.substr(semi + 1);
    if (entry.empty()) continue;
    size_t eq = entry.find('=');
    if (eq == std::string_view::npos) return fail("expected facing=path in \"" + std::string(entry) + "\"");
    std::string_view facing = Trim(entry.substr(0, eq));
    FileCameraConfig c;
    if (facing == "front") c.frontFacing = true;
    else if (facing != "rear") return fail("facing must be front or rear, not \"" + std::string(facing) + "\"");
    std::string_view rest = entry.substr(eq + 1);
    size_t comma = rest.find(',');
    c.path = std::string(Trim(rest.substr(0, comma)));
    if (c.path.empty()) return fail("empty camera path");
    c.name = std::string(facing == "front" ? "Front" : "Rear") + " Camera " + std::to_string(++index);
    while (comma != std::string_view::npos) {
      rest = rest.substr(comma + 1);
      comma = rest.find(',');
      std::string_view opt = Trim(rest.substr(0, comma));
      // Spaces are trimmed around the whole option but not before its equals sign: "fps =12" gives
      // the key "fps " and is refused.
      size_t oeq = opt.find('=');
      std::string_view key = opt.substr(0, oeq);
      std::string_view val = oeq == std::string_view::npos ? std::string_view{} : opt.substr(oeq + 1);
      if (key == "flash" && oeq == std::string_view::npos) c.hasFlash = true;
      else if (key == "fps" && ParseNumber(val, 0.1, 240, c.fps)) {}
      else if (key == "delay" && ParseNumber(val, 0, 60, c.startDelay)) {}
      else if (key == "fail" && !val.empty()) c.failStart = std::string(val);
      else if (key == "name" && !val.empty()) c.name = std::string(val);
      else return fail("bad camera option \"" + std::string(opt) + "\"");
    }
    parsed.push_back(std::move(c));
  }
  for (auto& c : parsed) AddFileCamera(std::move(c));
  return true;
}

std::vector<CameraDevicePtr> CameraService::Query(CameraFacing facing) const {
  std::vector<CameraDevicePtr> out;
  for (auto& d : devices_)
    if (facing == CameraFacing::Any || d->isFrontFacing() == (facing == CameraFacing::Front)) out.push_back(d);
  return out;
}

CameraDevicePtr CameraService::Select(CameraFacing facing) const {
  auto q = Query(facing);
  if (!q.empty()) return q.front();
  return devices_.empty() ? nullptr : devices_.front();
}

void CameraService::RequestPermission(std::function<void(bool granted)> done) {
  engine_.Service<PermissionService>().Request(Permission::Camera, std::move(done));
}

// ---------------------------------------------------------------- controller

CameraController::CameraController(CameraService& service) : service_(service) {}

// Posted steps and start callbacks test this flag before touching the controller, so those still
// queued do nothing once it is gone.
CameraController::~CameraController() {
  *alive_ = false;
  if (device_) device_->Stop();
}

// running_ stays true from the first operation until RunNext finds the queue empty, so only one
// chain of steps exists at a time.
void CameraController::Enqueue(Op op) {
  ops_.push_back(std::move(op));
  if (running_) return;
  running_ = true;
  std::weak_ptr<bool> alive = alive_;
  // Never inside the caller's call, even when the work is immediate.
  Engine::Get().mainQueue().Post([this, alive] {
    if (auto a = alive.lock(); a && *a) RunNext();
  });
}

// Each operation must call next exactly once: without it running_ stays true and later operations
// wait forever, and a second call would start two at once. The operation leaves the deque before
// it runs, so it may enqueue more.
void CameraController::RunNext() {
  if (ops_.empty()) {
    running_ = false;
    return;
  }
  Op op = std::move(ops_.front());
  ops_.pop_front();
  std::weak_ptr<bool> alive = alive_;
  op([this, alive] {
    if (auto a = alive.lock(); a && *a) RunNext();
  });
}

void CameraController::StartDevice(CameraDevicePtr dev, std::function<void(bool)> done, std::function<void()> next) {
  std::weak_ptr<bool> alive = alive_;
  dev->Start([alive, done, next](bool ok, const TexturePtr&) {
    if (auto a = alive.lock(); !a || !*a) return;
    // done comes before next, so work it enqueues lands behind what is already queued. It may even
    // destroy the controller, because next makes its own alive check.
    if (done) done(ok);
    next();
  });
}

// front matters only while no device is held. After that Start resumes the current device, such as
// the one Switch chose.
void CameraController::Start(bool front, std::function<void(bool ok)> done) {
  Enqueue([this, front, done](std::function<void()> next) {
    if (!device_) device_ = service_.Select(front ? CameraFacing::Front : CameraFacing::Rear);
    if (!device_) {
      Log::Warning("No camera to start");
      if (done) done(false);
      next();
      return;
    }
    StartDevice(device_, done, next);
  });
}

void CameraController::Switch(std::function<void(bool ok)> done) {
  Enqueue([this, done](std::function<void()> next) {
    // Checked when the operation runs, not when Switch is called, so cameras added or cleared in
    // between count.
    if (service_.devices().size() < 2) {
      if (done) done(false);
      next();
      return;
    }
    // With no current device wasFront is false, so a first Switch looks for a front camera.
    bool wasFront = device_ && device_->isFrontFacing();
    CameraDevicePtr old = device_;
    if (old) old->Stop();
    auto q = service_.Query(wasFront ? CameraFacing::Rear : CameraFacing::Front);
    CameraDevicePtr pick = q.empty() ? nullptr : q.front();
    if (!pick)  // all face one way: the next one along
      for (auto& d : service_.devices())
        if (d != old) { pick = d; break; }
    device_ = pick;
    StartDevice(device_, done, next);
  });
}

// Acts at once instead of queueing. A start in flight completes with false, which releases the
// operations queued behind it.
void CameraController::Stop() {
  if (device_) device_->Stop();
}

}  // namespace zv::media
