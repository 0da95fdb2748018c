/*
 * Captures webcam pictures through V4L2 on a thread per device and hands the newest one to the
 * engine. Probe lists the usable nodes, BeginCapture starts Run on the thread, and Poll collects
 * what Run has left. The two sides share pending_, its size, fresh_ and error_ under mu_, and
 * stop_ tells the thread to finish. Pictures move by swapping buffers, so a frame that Poll does
 * not collect in time is replaced by the next.
 */
#include "engine/media/v4l2_camera.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern "C" {
#include <libswscale/swscale.h>
}

#include "engine/core/files.h"
#include "engine/core/log.h"

namespace zv::media {

namespace {

// A signal can break off an ioctl with EINTR before it has done its work, so the call is repeated
// until it gives a real result.
int Xioctl(int fd, unsigned long req, void* arg) {
  int r;
  do r = ioctl(fd, req, arg);
  while (r == -1 && errno == EINTR);
  return r;
}

}  // namespace

std::vector<CameraDevicePtr> V4l2CameraDevice::Probe(Engine& engine) {
  std::vector<CameraDevicePtr> out;
  for (int i = 0; i < 64; ++i) {
    std::string path = "/dev/video" + std::to_string(i);
    // Node numbers can have gaps, so a missing one is skipped instead of ending the search.
    if (!files::Exists(path)) continue;
    int fd = open(path.c_str(), O_RDWR | O_NONBLOCK);
    if (fd < 0) continue;
    v4l2_capability cap{};
    bool ok = Xioctl(fd, VIDIOC_QUERYCAP, &cap) == 0;
    // capabilities covers the whole physical device, and device_caps just this node. Without the
    // choice, a webcam's metadata node could pass as a capture node.
    uint32_t caps = cap.capabilities & V4L2_CAP_DEVICE_CAPS ? cap.device_caps : cap.capabilities;
    close(fd);
    if (!ok || !(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING)) continue;
    // The card field is a fixed array, so strnlen keeps the read inside it even without a
    // terminator.
    std::string name(reinterpret_cast<const char*>(cap.card), strnlen(reinterpret_cast<const char*>(cap.card), sizeof cap.card));
    out.push_back(std::make_shared<V4l2CameraDevice>(engine, path, name.empty() ? path : name));
  }
  return out;
}

V4l2CameraDevice::V4l2CameraDevice(Engine& engine, std::string path, std::string name)
    // Desktop webcams face the user.
    : CameraDevice(engine, std::move(name), true, false), path_(std::move(path)) {}

// The thread uses members of this object, so it must be joined before they are destroyed.
V4l2CameraDevice::~V4l2CameraDevice() { EndCapture(); }

void V4l2CameraDevice::BeginCapture() {
  // Assigning to a std::thread that is still joinable ends the program, so any earlier run is
  // joined first. stop_ may be cleared only after that, or the old thread could miss it.
  EndCapture();
  stop_ = false;
  {
    std::lock_guard lk(mu_);
    error_.clear();
    fresh_ = false;
  }
  thread_ = std::thread([this] { Run(); });
}

void V4l2CameraDevice::EndCapture() {
  stop_ = true;
  // Run looks at stop_ at least every 100 ms while it waits for frames, which bounds most of this
  // wait. The joinable test allows repeated calls.
  if (thread_.joinable()) thread_.join();
}

bool V4l2CameraDevice::Poll(double, std::string& error) {
  std::lock_guard lk(mu_);
  // An error stays set until the next BeginCapture, so each call reports it again.
  if (!error_.empty()) {
    error = error_;
    return false;
  }
  if (!fresh_) return false;
  fresh_ = false;
  // The thread gets the old picture's buffer back for reuse, and no pixels are copied under the
  // lock.
  std::swap(last_, pending_);
  width_ = pendingW_;
  height_ = pendingH_;
  return true;
}

void V4l2CameraDevice::Run() {
  auto fail = [&](const std::string& what) {
    std::lock_guard lk(mu_);
    error_ = what + " (" + path_ + "): " + std::strerror(errno);
  };
  int fd = open(path_.c_str(), O_RDWR | O_NONBLOCK);
  if (fd < 0) return fail("open");
  v4l2_format fmt{};
  fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  fmt.fmt.pix.width = 1280;
  fmt.fmt.pix.height = 720;
  fmt.fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
  fmt.fmt.pix.field = V4L2_FIELD_NONE;
  // The driver may change the requested format and still report success, so the values it wrote
  // back are the ones checked and used from here on.
  if (Xioctl(fd, VIDIOC_S_FMT, &fmt) < 0 || fmt.fmt.pix.pixelformat != V4L2_PIX_FMT_YUYV) {
    close(fd);
    return fail("YUYV capture not supported");
  }
  int w = int(fmt.fmt.pix.width), h = int(fmt.fmt.pix.height);
  int stride = int(fmt.fmt.pix.bytesperline);
  // YUYV takes two bytes a pixel: a width of 1280 needs a stride of at least 2560, and more when
  // rows are padded.
  if (w <= 0 || h <= 0 || w > 8192 || h > 8192 || stride < w * 2) {
    close(fd);
    return fail("bad frame size");
  }
  v4l2_requestbuffers req{};
  req.count = 4;
  req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  req.memory = V4L2_MEMORY_MMAP;
  if (Xioctl(fd, VIDIOC_REQBUFS, &req) < 0 || req.count < 2) {
    close(fd);
    return fail("buffers");
  }
  struct Mapped {
    void* p;
    size_t n;
  };
  std::vector<Mapped> maps;
  for (uint32_t i = 0; i < req.count; ++i) {
    v4l2_buffer b{};
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    b.index = i;
    if (Xioctl(fd, VIDIOC_QUERYBUF, &b) < 0) break;
    void* p = mmap(nullptr, b.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, b.m.offset);
    // Leaving early makes maps shorter than req.count, which the check before streaming turns into
    // an error.
    if (p == MAP_FAILED) break;
    maps.push_back({p, b.length});
    // Buffers are queued before the stream starts so that the driver has somewhere to put the
    // first frames.
    Xioctl(fd, VIDIOC_QBUF, &b);
  }
  auto cleanup = [&] {
    v4l2_buf_type t = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    Xioctl(fd, VIDIOC_STREAMOFF, &t);
    for (auto& m : maps) munmap(m.p, m.n);
    close(fd);
  };
  v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (maps.size() != req.count || Xioctl(fd, VIDIOC_STREAMON, &type) < 0) {
    fail("stream on");
    return cleanup();
  }
  SwsContext* sws = sws_getContext(w, h, AV_PIX_FMT_YUYV422, w, h, AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
  std::vector<uint8_t> rgba(size_t(w) * size_t(h) * 4);
  while (!stop_) {
    pollfd pfd{fd, POLLIN, 0};
    // The timeout lets the loop see stop_ even when the camera sends nothing.
    int r = poll(&pfd, 1, 100);
    if (r < 0 && errno != EINTR) {
      fail("poll");
      break;
    }
    if (r <= 0) continue;
    v4l2_buffer b{};
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    if (Xioctl(fd, VIDIOC_DQBUF, &b) < 0) {
      if (errno == EAGAIN) continue;
      fail("dequeue");
      break;
    }
    // A short buffer is an incomplete picture: it is not converted, but still goes back to the
    // driver below.
    if (b.index < maps.size() && b.bytesused >= size_t(stride) * size_t(h) && sws) {
      const uint8_t* src[1] = {static_cast<const uint8_t*>(maps[b.index].p)};
      int srcStride[1] = {stride};
      // Starts at the last row and steps backwards, which stores the picture bottom row first. At
      // 1280x720 the first row written begins at byte 719 * 5120 = 3681280.
      uint8_t* dst[1] = {rgba.data() + size_t(h - 1) * size_t(w) * 4};
      int dstStride[1] = {-w * 4};
      sws_scale(sws, src, srcStride, 0, h, dst, dstStride);
      std::lock_guard lk(mu_);
      pending_.swap(rgba);
      // The buffer swapped in can be empty or of an older size, and the next conversion writes a
      // full picture into it.
      if (rgba.size() != pending_.size()) rgba.resize(pending_.size());
      pendingW_ = w;
      pendingH_ = h;
      fresh_ = true;
    }
    // Each dequeued buffer must be returned, or the driver runs out of them and the stream stalls.
    Xioctl(fd, VIDIOC_QBUF, &b);
  }
  sws_freeContext(sws);
  cleanup();
}

}  // namespace zv::media
