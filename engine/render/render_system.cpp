/*
 * Draws a frame by running the active cameras in depth order and, for each, sorting and drawing
 * the renderers its mask lets through. Renderers and cameras register themselves in two lists of
 * references, which can go null and are checked at each use. The Render phase calls RenderFrame;
 * the EndOfFrame phase then serves queued captures from the shared screen target. Cameras with a
 * target texture draw there and leave the screen alone.
 */
#include "engine/render/render_system.h"

#include <algorithm>

#include "engine/core/app.h"
#include "engine/core/files.h"
#include "engine/core/log.h"

namespace zv {

RenderService::RenderService(Engine& e) : engine_(e) {
  renderSystem_ = e.AddSystem(Phase::Render, [this] { RenderFrame(); });
  endSystem_ = e.AddSystem(Phase::EndOfFrame, [this] {
    // The queue is emptied before the callbacks run, so one that requests another capture adds it
    // for a later pass and does not disturb this loop.
    auto pending = std::move(captures_);
    captures_.clear();
    for (auto& c : pending) {
      TexturePtr t = CaptureScreen(c.area);
      // The callback also runs when the area misses the screen, with a null texture.
      if (c.done) c.done(std::move(t));
    }
  });
}

RenderService::~RenderService() = default;

// The configured size is compared on each use, so a change takes effect at the next access.
// Resizing discards the picture.
void RenderService::EnsureScreenSize() {
  int w = std::max(1, engine_.config().screenWidth), h = std::max(1, engine_.config().screenHeight);
  if (screen_.width() != w || screen_.height() != h) {
    if (!screen_.Resize(w, h)) {
      Log::Error("render: screen size " + std::to_string(w) + "x" + std::to_string(h) + " is out of bounds");
      // Falls back to one pixel so that drawing still has a target.
      screen_.Resize(1, 1);
    }
  }
}

RasterTarget& RenderService::screen() {
  EnsureScreenSize();
  return screen_;
}

void RenderService::Register(Renderer* r) {
  // A renderer listed twice would be drawn twice per camera.
  for (auto& x : renderers_)
    if (x.get() == r) return;
  renderers_.emplace_back(r);
}
void RenderService::Unregister(Renderer* r) {
  // Also sweeps out references whose object is gone.
  std::erase_if(renderers_, [r](const Ref<Renderer>& x) { return !x || x.get() == r; });
}
void RenderService::Register(Camera* c) {
  for (auto& x : cameras_)
    if (x.get() == c) return;
  cameras_.emplace_back(c);
}
void RenderService::Unregister(Camera* c) {
  std::erase_if(cameras_, [c](const Ref<Camera>& x) { return !x || x.get() == c; });
}

std::vector<Camera*> RenderService::cameras() const {
  std::vector<Camera*> out;
  for (auto& c : cameras_)
    if (Camera* cam = c.get(); cam && cam->isActiveAndEnabled() && !cam->pendingDestroy()) out.push_back(cam);
  // Lower depth draws first, so higher cameras paint over it; at equal depth the one enabled
  // earlier goes first.
  std::stable_sort(out.begin(), out.end(), [](const Camera* a, const Camera* b) {
    if (a->depth != b->depth) return a->depth < b->depth;
    return a->enableSerial() < b->enableSerial();
  });
  return out;
}

Camera* RenderService::mainCamera() const {
  Camera* best = nullptr;
  for (auto& c : cameras_) {
    Camera* cam = c.get();
    if (!cam || !cam->isActiveAndEnabled() || cam->pendingDestroy() || !cam->gameObject().CompareTag("MainCamera"))
      continue;
    // Among several tagged cameras the one enabled first wins, whatever its depth.
    if (!best || cam->enableSerial() < best->enableSerial()) best = cam;
  }
  return best;
}

void RenderService::RenderFrame() {
  EnsureScreenSize();
  // Reset once per frame, not per camera: a renderer counts as visible if at least one camera
  // draws it.
  for (auto& r : renderers_)
    if (Renderer* x = r.get()) x->MarkVisible(false);
  std::vector<Camera*> cams = cameras();
  bool screenDrawn = false;
  for (Camera* c : cams) {
    if (!c->targetTexture) screenDrawn = true;
  }
  // With no camera on the screen nothing else would clear it, and the previous frame would remain.
  if (!screenDrawn) screen_.Clear(Color::Black());
  for (Camera* c : cams) {
    // A camera may disable or destroy another in its pre-render callback.
    if (!c->isActiveAndEnabled()) continue;
    RenderCamera(*c);
  }
  ++frames_;
}

namespace {

// Sort keys are gathered once per renderer, so comparisons need no component lookups.
struct DrawItem {
  Renderer* r;
  int groupLayer, groupOrder;
  float groupDist;
  const SortingGroup* group;
  int layer, order;
  float dist;
  uint64_t serial;
};

}  // namespace

void RenderService::RenderCamera(Camera& cam) {
  // Runs before the target and viewport are read, so the callback can still change both for this
  // frame.
  Engine::Guard(&cam, "OnPreRender", [&] { cam.onPreRender(cam); });
  RasterTarget* target = cam.targetTexture ? &cam.targetTexture->target() : &screen();
  IRect vp = cam.pixelRect().Intersect(target->bounds());
  if (vp.empty()) return;
  // Skybox is cleared to the background colour as well. Other flags keep what earlier cameras drew
  // in the viewport.
  if (cam.clearFlags == CameraClearFlags::SolidColor || cam.clearFlags == CameraClearFlags::Skybox)
    target->Clear(cam.backgroundColor, vp);

  std::vector<DrawItem> items;
  items.reserve(renderers_.size());
  Vec3 camPos = cam.transform().position(), fwd = cam.transform().forward();
  // Depth along the view axis, not straight-line distance: for a camera at z -10 facing +z, the
  // point (3, 0, 0) is at 10.
  auto distOf = [&](Vec3 p) { return Vec3::Dot(p - camPos, fwd); };
  for (auto& ref : renderers_) {
    Renderer* r = ref.get();
    if (!r || !r->isActiveAndEnabled() || r->pendingDestroy()) continue;
    int layer = r->gameObject().layer();
    // The range check comes first because shifting by a negative amount or by more than 31 is
    // undefined. Layer 5 tests mask bit 32.
    if (layer < 0 || layer > 31 || !(cam.cullingMask & (1u << layer))) continue;
    DrawItem it{r, 0, 0, 0, nullptr, SortingLayers::ValueOf(r->sortingLayerName()), r->sortingOrder(),
                distOf(r->SortPoint()), r->enableSerial()};
    const SortingGroup* g = r->GetComponentInParent<SortingGroup>();
    if (g && g->isActiveAndEnabled()) {
      it.group = g;
      it.groupLayer = SortingLayers::ValueOf(g->sortingLayerName);
      it.groupOrder = g->sortingOrder;
      it.groupDist = distOf(g->transform().position());
    } else {
      // A renderer outside a group acts as its own group, so it competes with real groups on equal
      // terms.
      it.groupLayer = it.layer;
      it.groupOrder = it.order;
      it.groupDist = it.dist;
    }
    items.push_back(it);
  }
  // The group keys come first, so a group is placed as a unit: a member with order 100 in a group
  // of order 5 still draws below a lone renderer of order 6 on the same layer.
  std::stable_sort(items.begin(), items.end(), [](const DrawItem& a, const DrawItem& b) {
    if (a.groupLayer != b.groupLayer) return a.groupLayer < b.groupLayer;
    if (a.groupOrder != b.groupOrder) return a.groupOrder < b.groupOrder;
    if (a.groupDist != b.groupDist) return a.groupDist > b.groupDist;  // farther first
    // Keeps members of tied groups from interleaving. std::less is used because plain < on
    // unrelated pointers guarantees no order.
    if (a.group != b.group) return std::less<const SortingGroup*>()(a.group, b.group);
    if (a.layer != b.layer) return a.layer < b.layer;
    if (a.order != b.order) return a.order < b.order;
    if (a.dist != b.dist) return a.dist > b.dist;
    return a.serial < b.serial;
  });

  Canvas2D canvas(*target);
  canvas.PushClip(vp);
  RenderContext ctx{canvas, cam, vp};
  for (const DrawItem& it : items) {
    Engine::Guard(it.r, "Render", [&] { it.r->Draw(ctx); });
    // Means passed to Draw, not seen on screen: there is no test against the viewport.
    it.r->MarkVisible(true);
  }
}

// Copies the screen as it stands, so a call between cameras gets a partial frame; RequestCapture
// waits for the end of the frame.
TexturePtr RenderService::CaptureScreen(IRect area) const { return screen_.Capture(area); }

bool RenderService::ReadScreenPixels(Texture& dst, IRect area, int dstX, int dstY) const {
  return screen_.ReadInto(dst, area, dstX, dstY);
}

void RenderService::RequestCapture(IRect area, std::function<void(TexturePtr)> done) {
  captures_.push_back({area, std::move(done)});
}

bool RenderService::EncodeScreenPng(std::vector<uint8_t>& out, std::string& error) {
  // Before the first frame the screen holds no picture, so one is rendered now.
  if (frames_ == 0) RenderFrame();
  return screen_.EncodePng(out, error, true);
}

bool RenderService::SaveScreenshot(const std::string& path, std::string* error) {
  std::vector<uint8_t> png;
  std::string err;
  bool ok = EncodeScreenPng(png, err);
  if (ok && !files::WriteAtomic(path, png)) {
    ok = false;
    err = "cannot write " + path;
  }
  if (!ok && error) *error = err;
  return ok;
}

bool SaveScreenshot(const std::string& path) {
  Engine* e = Engine::Current();
  if (!e) {
    Log::Error("screenshot: no engine");
    return false;
  }
  std::string err;
  // The shared err carries either the encoding or the writing failure, so one log line covers
  // both.
  if (!e->Service<RenderService>().SaveScreenshot(path, &err)) {
    Log::Error("screenshot: " + err);
    return false;
  }
  return true;
}

}  // namespace zv
