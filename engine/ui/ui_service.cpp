/*
 * Lays out canvases, draws them, and turns touches and the mouse into pointer events. Layout walks
 * each root canvas into batches of elements with their final transform, clip and alpha.
 * SortBatches then orders the batches topmost first, so raycasts read that list forwards and
 * drawing reads it backwards. In the input phase a layout comes first, then ProcessPointers passes
 * each touch to PointerDown, PointerMove or PointerUp, which raycast and send events to the
 * handlers they find. The lists hold raw pointers, so changes to the canvas set and destruction
 * mark them stale, and readers call EnsureLayout first.
 */
#include "engine/ui/ui_service.h"

#include <algorithm>
#include <cmath>

#include "engine/input/gestures.h"
#include "engine/input/input.h"
#include "engine/render/render_system.h"
#include "engine/ui/selectable.h"

namespace zv::ui {

namespace {
// Pointer events run after the input service (order 0) and before the gestures (10), which ask
// whether a finger is over UI.
constexpr int kInputOrder = 5;
// Layout after the render service has not drawn yet (it draws camera canvases), overlays after.
constexpr int kLayoutOrder = -10;
constexpr int kOverlayOrder = 10;

// A negative width means no clip at all, while a zero width contains nothing. The right and top
// edges are outside, so two clips that share an edge never both take a point.
bool ClipContains(const IRect& c, Vec2 p) {
  return c.width < 0 || (p.x >= c.x && p.y >= c.y && p.x < c.xMax() && p.y < c.yMax());
}

// Rounds outwards to keep partly covered pixels: x from 10.2 to 20.5 becomes 10 to 21, a width of
// 11.
IRect ToIRect(Rect r) {
  int x0 = int(std::floor(r.x)), y0 = int(std::floor(r.y));
  int x1 = int(std::ceil(r.xMax())), y1 = int(std::ceil(r.yMax()));
  return {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

// Rotation or a negative scale can make a different corner the extreme, so all four are mapped. A
// 100 by 100 square turned by 45 degrees gets bounds about 141 wide.
Rect ScreenBounds(const Affine2& m, Rect r) {
  Vec2 c[4] = {m.Apply({r.x, r.y}), m.Apply({r.xMax(), r.y}), m.Apply({r.xMax(), r.yMax()}), m.Apply({r.x, r.yMax()})};
  float x0 = c[0].x, y0 = c[0].y, x1 = x0, y1 = y0;
  for (Vec2 p : c) {
    x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
  }
  return {x0, y0, x1 - x0, y1 - y0};
}
}  // namespace

// The threshold is one value on the service, so the EventSystem enabled last decides it.
void EventSystem::OnEnable() { UiService::Of(engine()).dragThreshold = pixelDragThreshold; }

// `event` may hold several bits, and a component that handles one of them is enough. On one object
// the component order decides; a null object gives null.
UIBehaviour* FindEventHandler(Object* o, uint32_t event) {
  for (Transform* t = o ? &o->transform() : nullptr; t; t = t->parent()) {
    for (auto& c : t->gameObject().components()) {
      auto* b = dynamic_cast<UIBehaviour*>(c.get());
      if (b && (b->HandledEvents() & event) && b->isActiveAndEnabled() && !b->pendingDestroy()) return b;
    }
  }
  return nullptr;
}

// ---------------------------------------------------------------- service

UiService::UiService(Engine& engine) : engine_(engine), input_(engine.Service<Input>()) {
  inputSystem_ = engine.AddSystem(Phase::Input, [this] {
    Layout();
    ProcessPointers();
  }, kInputOrder);
  // Laid out a second time in the frame, because objects may have moved since the input phase.
  layoutSystem_ = engine.AddSystem(Phase::Render, [this] { Layout(); }, kLayoutOrder);
  drawSystem_ = engine.AddSystem(Phase::Render, [this] {
    DrawOverlays(engine_.Service<RenderService>().screen());
  }, kOverlayOrder);
  // Lists hold raw pointers: after destruction they must be rebuilt before use.
  destroySystem_ = engine.AddSystem(Phase::Destroy, [this] { stale_ = true; }, -1000);
  engine.Service<Gestures>().SetOverUI([this](Vec2 p) { return IsPointerOverUI(p); });
}

// The systems and the gesture callback capture this, so they must be withdrawn before the service
// goes away.
UiService::~UiService() {
  for (SystemId id : {inputSystem_, layoutSystem_, drawSystem_, destroySystem_}) engine_.RemoveSystem(id);
  if (auto* g = engine_.FindService<Gestures>()) g->SetOverUI(nullptr);
}

// What a parent hands down to its children. Each node works on its own copy, so siblings never see
// each other's changes. The clip starts with width -1, meaning none.
struct UiService::WalkState {
  Affine2 toScreen;
  Rect parentRect;
  float alpha = 1;
  bool blocks = true;
  IRect clip{0, 0, -1, -1};
};

void UiService::Layout() {
  // Cleared before the walk, so a canvas registered or removed during it marks the lists stale
  // again.
  stale_ = false;
  // A rect this pass does not reach keeps the number of an older pass.
  ++RectTransform::currentPass_;
  batches_.clear();
  std::erase_if(canvases_, [](const Ref<Canvas>& c) { return !c; });
  auto canvases = canvases_;  // layout may enable or disable components
  for (auto& ref : canvases) {
    Canvas* c = ref.get();
    if (!c || !c->isActiveAndEnabled() || c->pendingDestroy() || !c->isRootCanvas()) continue;
    LayoutCanvas(*c);
  }
  SortBatches();
}

// Registering a canvas twice has no effect and does not force a new layout.
void UiService::Register(Canvas* c) {
  for (auto& r : canvases_)
    if (r.get() == c) return;
  canvases_.emplace_back(c);
  stale_ = true;
}

void UiService::Unregister(Canvas* c) {
  std::erase_if(canvases_, [c](const Ref<Canvas>& r) { return !r || r.get() == c; });
  stale_ = true;
}

// Lets const queries rebuild the lists on demand. The flag is the sole test: nothing here checks
// whether rects have moved.
void UiService::EnsureLayout() const {
  if (stale_) const_cast<UiService*>(this)->Layout();
}

size_t UiService::elementCount() const {
  EnsureLayout();
  size_t n = 0;
  for (auto& b : batches_) n += b.elements.size();
  return n;
}

// Finds the root rect and the map from canvas units to screen pixels, walks the tree into batches,
// then stamps those batches with their sort keys. A canvas with no RectTransform, or with an empty
// view, adds no batch.
void UiService::LayoutCanvas(Canvas& canvas) {
  auto* rt = canvas.GetComponent<RectTransform>();
  if (!rt) return;
  RenderMode mode = canvas.effectiveMode();
  Camera* cam = canvas.eventCamera();
  auto* scaler = canvas.GetComponent<CanvasScaler>();
  Affine2 root;
  bool onScreen = true;
  if (mode == RenderMode::WorldSpace) {
    if (!cam) return;
    // The world rect keeps its authored placement; the map to the camera's pixels is the
    // projection of the canvas plane (affine: exact for orthographic cameras).
    rt->canvasRoot_ = true;
    // Places the pivot at the origin: a 200 by 100 canvas with pivot (0.5, 0.5) gets the rect
    // (-100, -50, 200, 100).
    rt->rootRect_ = {-rt->pivot.x * rt->sizeDelta.x, -rt->pivot.y * rt->sizeDelta.y, rt->sizeDelta.x, rt->sizeDelta.y};
    Transform& t = canvas.transform();
    Vec3 o = cam->WorldToScreenPoint(t.TransformPoint({0, 0, 0}));
    Vec3 ex = cam->WorldToScreenPoint(t.TransformPoint({1, 0, 0}));
    Vec3 ey = cam->WorldToScreenPoint(t.TransformPoint({0, 1, 0}));
    // The projected unit axes minus the projected origin are the columns of the map, and the
    // origin is its offset. If one canvas unit covers 50 pixels across, ex.x - o.x is 50.
    root = {ex.x - o.x, ex.y - o.y, ey.x - o.x, ey.y - o.y, o.x, o.y};
    canvas.scaleFactor_ = 1;
    // A canvas rendered into a texture has no place on the screen, so raycasts skip its batches.
    onScreen = !cam->targetTexture;
  } else {
    IRect vp{0, 0, engine_.config().screenWidth, engine_.config().screenHeight};
    if (mode == RenderMode::ScreenSpaceCamera) {
      vp = cam->pixelRect();
      onScreen = !cam->targetTexture;
    }
    if (vp.width <= 0 || vp.height <= 0) return;
    float s = scaler ? scaler->ScaleFor({float(vp.width), float(vp.height)}) : 1.0f;
    // The size below is divided by s. The negated test catches NaN as well as zero and negative
    // scales.
    if (!(s > 0) || !std::isfinite(s)) s = 1;
    canvas.scaleFactor_ = s;
    // A 1080 by 1920 view at scale 2 is 540 by 960 canvas units, with the root rect starting at
    // (-270, -480).
    Vec2 size{vp.width / s, vp.height / s};
    rt->canvasRoot_ = true;
    rt->rootRect_ = {-size.x / 2, -size.y / 2, size.x, size.y};
    // These fields are driven: each pass overwrites them, so values set on a screen-space canvas
    // from elsewhere do not last.
    rt->anchorMin = rt->anchorMax = {0, 0};
    rt->pivot = {0.5f, 0.5f};
    rt->sizeDelta = size;
    rt->anchoredPosition = {vp.x + vp.width / 2.0f, vp.y + vp.height / 2.0f};
    Vec2 centre{vp.x + vp.width / 2.0f, vp.y + vp.height / 2.0f};
    root = Affine2::Scale(s, centre);
    Transform& t = canvas.transform();
    if (mode == RenderMode::ScreenSpaceOverlay) {
      // World space of an overlay is screen pixels.
      Vec3 p{centre.x, centre.y, 0};
      // The transform is written only when it differs, which spares an unmoved canvas and its
      // children needless updates.
      if (t.position() != p) t.SetPosition(p);
      if (!(t.rotation() == Quat::Identity())) t.SetRotation(Quat::Identity());
      if (t.localScale() != Vec3{s, s, 1}) t.SetLocalScale({s, s, 1});
    } else {
      Transform& ct = cam->transform();
      float d = canvas.planeDistance;
      // The visible height in world units divided by the view's height in pixels. An
      // orthographicSize of 5 over 1000 pixels gives 0.01 units per pixel. In perspective the
      // visible height grows with d, so the canvas fills the view at whatever planeDistance it
      // has.
      float worldPerPixel = cam->orthographic ? 2 * cam->orthographicSize / vp.height
                                              : 2 * d * std::tan(cam->fieldOfView * kDeg2Rad / 2) / vp.height;
      Vec3 p = ct.position() + ct.forward() * d;
      if (t.position() != p) t.SetPosition(p);
      if (!(t.rotation() == ct.rotation())) t.SetRotation(ct.rotation());
      Vec3 sc{s * worldPerPixel, s * worldPerPixel, 1};
      if (t.localScale() != sc) t.SetLocalScale(sc);
    }
  }
  canvas.rootRect_ = rt->rootRect_;

  batches_.push_back({});
  // Kept as an index because adding batches for nested canvases may move the vector's storage.
  size_t first = batches_.size() - 1;
  std::vector<std::pair<Canvas*, WalkState>> nested;
  WalkState st;
  st.toScreen = root;
  st.parentRect = {};
  Walk(canvas.transform(), st, first, nested, WalkRoot::Canvas);
  // Nested canvases that sort on their own get batches of their own.
  for (size_t i = 0; i < nested.size(); ++i) {
    // The loop runs by index and rereads the size, because this walk may append canvases nested
    // deeper still.
    batches_.push_back({});
    Walk(nested[i].first->transform(), nested[i].second, batches_.size() - 1, nested, WalkRoot::Nested);
  }
  // Nested batches take the mode, camera depth and onScreen of the root canvas, but the layer,
  // order and serial of their own canvas.
  for (size_t i = first; i < batches_.size(); ++i) {
    Batch& b = batches_[i];
    b.root = &canvas;
    b.modeRank = mode == RenderMode::ScreenSpaceOverlay ? 1 : 0;
    b.cameraDepth = cam ? cam->depth : 0;
    b.sortingLayer = SortingLayers::ValueOf(b.canvas->sortingLayerName());
    b.sortingOrder = b.canvas->sortingOrder();
    b.serial = b.canvas->uiSerial_;
    b.onScreen = onScreen;
  }
}

// Visits a node before its children and the children in order, so an element's place in the batch
// is its paint order. An inactive object or one about to be destroyed drops its whole subtree.
void UiService::Walk(Transform& t, const WalkState& in, size_t batchIndex,
                     std::vector<std::pair<Canvas*, WalkState>>& nested, WalkRoot kind) {
  const bool isBatchRoot = kind != WalkRoot::None;
  Object& o = t.gameObject();
  if (!o.activeInHierarchy() || o.pendingDestroy()) return;
  RectTransform* rt = nullptr;
  Graphic* graphic = nullptr;
  CanvasGroup* group = nullptr;
  Mask* mask = nullptr;
  AspectRatioFitter* fitter = nullptr;
  UIGradient* gradient = nullptr;
  Canvas* canvas = nullptr;
  // Components are gathered before use, so their order on the object does not matter across roles.
  // The first enabled one of a role wins, but a RectTransform counts even when disabled.
  for (auto& c : o.components()) {
    Component* comp = c.get();
    if (auto* b = dynamic_cast<UIBehaviour*>(comp)) {
      bool on = b->isActiveAndEnabled();
      switch (b->role()) {
        case UiRole::RectTransform: rt = static_cast<RectTransform*>(b); break;
        case UiRole::Graphic: if (on && !graphic) graphic = static_cast<Graphic*>(b); break;
        case UiRole::Group: if (on && !group) group = static_cast<CanvasGroup*>(b); break;
        case UiRole::Mask: if (on && !mask) mask = static_cast<Mask*>(b); break;
        case UiRole::Fitter: if (on && !fitter) fitter = static_cast<AspectRatioFitter*>(b); break;
        case UiRole::Gradient: if (on && !gradient) gradient = static_cast<UIGradient*>(b); break;
        case UiRole::Other: break;
      }
    } else if (auto* cv = dynamic_cast<Canvas*>(comp); cv && cv->isActiveAndEnabled()) {
      canvas = cv;
    }
  }
  // Put off with the transform, alpha and clip it inherits, to be walked into its own batch. Batch
  // roots are exempt, or a nested canvas would queue itself again without end.
  if (canvas && !isBatchRoot && canvas->overrideSorting) {
    nested.push_back({canvas, in});
    return;
  }
  if (isBatchRoot && canvas) batches_[batchIndex].canvas = canvas;

  WalkState st = in;
  Rect rect{};
  // Only the root canvas places its own rect (a canvas moved under another one no longer does).
  if (rt && kind != WalkRoot::Canvas) rt->canvasRoot_ = false;
  if (rt && !rt->canvasRoot_) {
    // Must run before the rect is computed, since the fitter works on the RectTransform's values
    // that the next step reads.
    if (fitter) fitter->Apply(*rt, {in.parentRect.width, in.parentRect.height});
    RectLayout l = ComputeRectLayout(in.parentRect, rt->anchorMin, rt->anchorMax, rt->anchoredPosition, rt->sizeDelta,
                                     rt->pivot);
    Vec3 cur = t.localPosition();
    // Layout decides x and y, and the local z is left as it was.
    if (cur.x != l.localPosition.x || cur.y != l.localPosition.y) t.SetLocalPosition({l.localPosition.x, l.localPosition.y, cur.z});
    rect = l.rect;
    st.toScreen = in.toScreen * Affine2::FromLocal({l.localPosition.x, l.localPosition.y, 0}, t.localRotation(), t.localScale());
  } else if (rt) {
    rect = rt->rootRect_;  // the canvas root: in.toScreen already maps its space
  } else {
    // A plain Transform still moves its children, but it has no rect, so they are laid out against
    // an empty one.
    st.toScreen = in.toScreen * Affine2::FromLocal(t.localPosition(), t.localRotation(), t.localScale());
  }
  if (rt) {
    rt->toScreen_ = st.toScreen;
    rt->placedPass_ = RectTransform::currentPass_;
  }
  st.parentRect = rect;
  // Alphas multiply down the tree: 0.5 inside 0.5 gives 0.25. A group can turn raycasts off for
  // what is below it, but only one that ignores its parents can turn them on again.
  if (group) {
    if (group->ignoreParentGroups) {
      st.alpha = group->alpha;
      st.blocks = group->blocksRaycasts;
    } else {
      st.alpha *= group->alpha;
      st.blocks = st.blocks && group->blocksRaycasts;
    }
  }
  Rect bounds = ScreenBounds(st.toScreen, rect);
  // A mask that hides its graphic adds no element, so the graphic is neither drawn nor hit, yet
  // the mask still clips its children.
  if (graphic && (!mask || mask->showMaskGraphic)) {
    Element e;
    e.graphic = graphic;
    e.object = &o;
    st.toScreen.Inverse(e.inverse);
    e.rect = rect;
    e.bounds = bounds;
    // This is the clip from above, not the node's own: a mask cuts its children and not its own
    // graphic.
    e.clip = in.clip;
    e.alpha = st.alpha;
    e.raycast = graphic->raycastTarget && st.blocks;
    e.axisAligned = st.toScreen.AxisAligned();
    e.gradient = gradient;
    e.toScreen = st.toScreen;
    batches_[batchIndex].elements.push_back(e);
  }
  if (mask) {
    // The clip is an upright pixel box, so a rotated mask cuts by its bounds and not by its
    // slanted edges.
    IRect r = ToIRect(bounds);
    st.clip = in.clip.width < 0 ? r : r.Intersect(in.clip);
    // A negative width would read as no clip and show everything, so an intersection that comes
    // out negative is made empty instead.
    if (st.clip.width < 0) st.clip.width = 0;
  }
  // `in` may refer to an entry of `nested`, which these calls can grow and move, so it must not be
  // read from here on.
  for (Transform* ch : t.children()) Walk(*ch, st, batchIndex, nested, WalkRoot::None);
}

// top_ points into batches_, so this has to run after the last batch has been added.
void UiService::SortBatches() {
  top_.clear();
  for (auto& b : batches_)
    if (b.canvas) top_.push_back(&b);
  // Higher values lie on top and come first. Overlays precede camera canvases, then camera depth,
  // layer, order and serial break ties in turn.
  std::stable_sort(top_.begin(), top_.end(), [](const Batch* a, const Batch* b) {
    if (a->modeRank != b->modeRank) return a->modeRank > b->modeRank;
    if (a->cameraDepth != b->cameraDepth) return a->cameraDepth > b->cameraDepth;
    if (a->sortingLayer != b->sortingLayer) return a->sortingLayer > b->sortingLayer;
    if (a->sortingOrder != b->sortingOrder) return a->sortingOrder > b->sortingOrder;
    return a->serial > b->serial;
  });
}

// ---------------------------------------------------------------- drawing

void UiService::DrawBatch(const Batch& b, Canvas2D& c2d) {
  // At most one clip is pushed at a time, which works because each element's clip already includes
  // those of its ancestors. Neighbours with the same clip share one push.
  IRect current{0, 0, -1, -1};
  bool pushed = false;
  for (const Element& e : b.elements) {
    if (e.alpha <= 0 || !e.graphic->isActiveAndEnabled()) continue;
    if (e.clip != current) {
      if (pushed) c2d.PopClip();
      pushed = e.clip.width >= 0;
      if (pushed) c2d.PushClip(e.clip);
      current = e.clip;
    }
    if (pushed && e.clip.empty()) continue;
    // The root of the determinant is the mean scale and ignores rotation: scaling by 2 and 8 has
    // determinant 16 and gives 4.
    UiDrawContext ctx{c2d, e.toScreen, e.rect, e.alpha, std::sqrt(std::fabs(e.toScreen.Determinant())), e.gradient};
    Graphic* g = e.graphic;
    Engine::Guard(g, "UI draw", [&] { g->DrawGraphic(ctx); });
  }
  if (pushed) c2d.PopClip();
}

void UiService::DrawCanvas(Canvas& canvas, Canvas2D& c2d) {
  EnsureLayout();
  // Compares the batch's own canvas, not its root, so a nested canvas with its own sorting is not
  // drawn by a call for its parent.
  for (auto it = top_.rbegin(); it != top_.rend(); ++it)
    if ((*it)->canvas == &canvas) DrawBatch(**it, c2d);
}

void UiService::DrawOverlays(RasterTarget& target) {
  EnsureLayout();
  Canvas2D c2d(target);
  for (auto it = top_.rbegin(); it != top_.rend(); ++it)
    if ((*it)->modeRank == 1) DrawBatch(**it, c2d);
}

// ---------------------------------------------------------------- raycasts

template <class F>
static void ForEachHit(const std::vector<UiService::Batch*>& top, Vec2 p, F&& f) {
  // Visits hits from the topmost down until f returns false. Elements go in reverse because later
  // ones are painted over earlier ones, and the cheap bounds and clip tests come before HitTest.
  for (const UiService::Batch* b : top) {
    if (!b->onScreen) continue;
    for (auto it = b->elements.rbegin(); it != b->elements.rend(); ++it) {
      const UiService::Element& e = *it;
      if (!e.raycast || !e.bounds.Contains(p) || !ClipContains(e.clip, p)) continue;
      Vec2 local = e.inverse.Apply(p);
      // For an axis-aligned element the bounds are the rect itself, so only a turned one needs the
      // test in local space.
      if (!e.axisAligned && !e.rect.Contains(local)) continue;
      // A graphic may have been disabled since the lists were built.
      if (!e.graphic->isActiveAndEnabled() || e.graphic->pendingDestroy()) continue;
      if (!e.graphic->HitTest(local, e.rect)) continue;
      if (!f(RaycastHit{e.graphic, e.object, b->canvas})) return;
    }
  }
}

std::optional<RaycastHit> UiService::Raycast(Vec2 screen) const {
  EnsureLayout();
  std::optional<RaycastHit> hit;
  ForEachHit(top_, screen, [&](const RaycastHit& h) {
    hit = h;
    return false;
  });
  return hit;
}

std::vector<RaycastHit> UiService::RaycastAll(Vec2 screen) const {
  EnsureLayout();
  std::vector<RaycastHit> out;
  ForEachHit(top_, screen, [&](const RaycastHit& h) {
    out.push_back(h);
    return true;
  });
  return out;
}

// Answers from the hit stored at the pointer's last event, with no new raycast. An unknown id
// counts as not over UI.
bool UiService::IsPointerOverUI(int pointerId) const {
  for (auto& p : pointers_)
    if (p.id == pointerId) return p.data.currentHit != nullptr;
  return false;
}

Object* UiService::PressHit(int pointerId) const {
  for (auto& p : pointers_)
    if (p.id == pointerId) return p.pressHit.get();
  return nullptr;
}

// False as well when the pointer is unknown or its press hit no UI, so a control may still claim
// such a touch.
bool UiService::StartedOverOtherControl(int pointerId, const Object& control) const {
  Object* hit = PressHit(pointerId);
  if (!hit) return false;
  return !hit->transform().IsChildOf(&control.transform()) && hit != &control;
}

bool UiService::AnyPointerDragging() const {
  for (auto& p : pointers_)
    if (p.data.dragging) return true;
  return false;
}

// ---------------------------------------------------------------- pointers

UiService::Pointer* UiService::FindPointer(int id) {
  for (auto& p : pointers_)
    if (p.id == id) return &p;
  return nullptr;
}

namespace {
// Enabled state is tested at the moment of sending, because an earlier handler in the same step
// may have disabled this one.
template <class F>
void Send(UIBehaviour* h, const char* what, F&& f) {
  if (!h || !h->isActiveAndEnabled()) return;
  Engine::Guard(h, what, [&] { f(*h); });
}
}  // namespace

void UiService::PointerDown(int id, Vec2 pos) {
  // A pointer still held under this id is ended as cancelled, so its control is released without a
  // click. PointerUp only marks the entry, hence the erase that follows.
  if (Pointer* old = FindPointer(id)) PointerUp(*old, pos, true);
  std::erase_if(pointers_, [id](const Pointer& p) { return p.id == id; });
  auto hit = Raycast(pos);
  Object* hitObject = hit ? hit->object : nullptr;
  Pointer p;
  p.id = id;
  p.data.pointerId = id;
  p.data.position = p.data.pressPosition = pos;
  p.data.pressHit = p.data.currentHit = hitObject;
  p.data.eligibleForClick = true;
  p.pressHit = Ref<Object>(hitObject);
  UIBehaviour* down = FindEventHandler(hitObject, kPointerDown);
  // Without a press handler the click handler is remembered, so a click-only component can still
  // be matched on release.
  UIBehaviour* press = down ? down : FindEventHandler(hitObject, kPointerClick);
  p.press = Ref<UIBehaviour>(press);
  // Sought separately from the press: for a button inside a scroll view the press can belong to
  // the button and the drag to the view.
  p.drag = Ref<UIBehaviour>(FindEventHandler(hitObject, kBeginDrag | kDrag));
  pointers_.push_back(p);
  // Passes the stored entry and not the local copy, so what the handler changes is kept.
  Send(down, "OnPointerDown", [&](UIBehaviour& h) { h.OnPointerDown(pointers_.back().data); });
}

void UiService::PointerMove(Pointer& p, Vec2 pos) {
  p.data.delta = pos - p.data.position;
  p.data.position = pos;
  auto hit = Raycast(pos);
  p.data.currentHit = hit ? hit->object : nullptr;
  UIBehaviour* drag = p.drag.get();
  if (!drag) return;
  // The distance is measured from the press, not from the last move. With a threshold of 10, a
  // press at (100, 100) moved to (106, 108) is exactly 10 away and starts the drag.
  if (!p.data.dragging && Vec2::Distance(pos, p.data.pressPosition) >= float(dragThreshold)) {
    p.data.dragging = true;
    int id = p.id;
    Send(drag, "OnBeginDrag", [&](UIBehaviour& h) { h.OnBeginDrag(p.data); });
    // The handler may have changed pointers_, so the entry is looked up again by id.
    Pointer* q = FindPointer(id);
    if (!q) return;
    // A drag takes the pointer from the pressed control: it is released without a click.
    if (UIBehaviour* press = q->press.get(); press && press != drag) {
      Send(press, "OnPointerUp", [&](UIBehaviour& h) { h.OnPointerUp(q->data); });
      q = FindPointer(id);
      if (!q) return;
      q->press.reset();
    }
    // Also applies when one component takes both press and drag, so a drag never ends in a click.
    q->data.eligibleForClick = false;
  }
  // The move that starts a drag sends OnDrag too, right after OnBeginDrag. A finger held still has
  // a zero delta and sends nothing.
  if (Pointer* q = FindPointer(p.id); q && q->data.dragging && q->data.delta != Vec2{})
    Send(q->drag.get(), "OnDrag", [&](UIBehaviour& h) { h.OnDrag(q->data); });
}

// Sends up, then click, then end of drag. The entry stays until the next ProcessPointers, so
// queries in this frame can still find it.
void UiService::PointerUp(Pointer& pRef, Vec2 pos, bool cancelled) {
  int id = pRef.id;
  pRef.data.delta = pos - pRef.data.position;
  pRef.data.position = pos;
  auto hit = Raycast(pos);
  pRef.data.currentHit = hit ? hit->object : nullptr;
  // Handlers get this copy, and press and drag are cleared before the first call, so a handler
  // that alters pointers_ cannot upset the rest of the release.
  PointerEventData data = pRef.data;
  UIBehaviour* press = pRef.press.get();
  UIBehaviour* drag = pRef.data.dragging ? pRef.drag.get() : nullptr;
  pRef.releasedThisFrame = true;
  pRef.press.reset();
  pRef.drag.reset();
  Send(press, "OnPointerUp", [&](UIBehaviour& h) { h.OnPointerUp(data); });
  if (press && !cancelled && data.eligibleForClick) {
    // A click needs the release to resolve to the same component as the press. Sliding off a
    // button before lifting sends it OnPointerUp but no click.
    UIBehaviour* upHandler = FindEventHandler(data.currentHit, kPointerClick);
    if (upHandler == press) Send(press, "OnPointerClick", [&](UIBehaviour& h) { h.OnPointerClick(data); });
  }
  if (drag) Send(drag, "OnEndDrag", [&](UIBehaviour& h) { h.OnEndDrag(data); });
  if (Pointer* q = FindPointer(id)) q->data.dragging = false;
}

void UiService::ProcessPointers() {
  // Pointers lifted last frame are forgotten now (queries see them on the frame they lift).
  std::erase_if(pointers_, [](const Pointer& p) { return p.releasedThisFrame; });
  const auto& touches = input_.touches();
  for (const Touch& t : touches) {
    switch (t.phase) {
      case TouchPhase::Began: PointerDown(t.fingerId, t.position); break;
      case TouchPhase::Moved:
      case TouchPhase::Stationary:
        // A finger with no entry here is taken as newly pressed, so a touch whose start was not
        // seen still works.
        if (Pointer* p = FindPointer(t.fingerId))
          PointerMove(*p, t.position);
        else
          PointerDown(t.fingerId, t.position);
        break;
      case TouchPhase::Ended:
      case TouchPhase::Canceled:
        if (Pointer* p = FindPointer(t.fingerId)) PointerUp(*p, t.position, t.phase == TouchPhase::Canceled);
        break;
    }
  }
  // The mouse is a pointer of its own when no finger drives it.
  if (touches.empty() && !(input_.simulateMouseWithTouches && FindPointer(0))) {
    Vec2 m = input_.mousePosition();
    if (input_.GetMouseButtonDown(0)) {
      PointerDown(-1, m);
    } else if (Pointer* p = FindPointer(-1); p && !p->releasedThisFrame) {
      // The second test ends the press if the button is no longer held but its release was not
      // reported.
      if (input_.GetMouseButtonUp(0) || !input_.GetMouseButton(0))
        PointerUp(*p, m, false);
      else if (m != p->data.position)
        PointerMove(*p, m);
    }
    Vec2 scroll = input_.mouseScrollDelta();
    // Scrolling needs no press: it goes to the nearest handler at or above the object under the
    // mouse.
    if (scroll != Vec2{}) {
      auto hit = Raycast(m);
      if (UIBehaviour* h = FindEventHandler(hit ? hit->object : nullptr, kScroll)) {
        PointerEventData d;
        d.pointerId = -1;
        d.position = m;
        Send(h, "OnScroll", [&](UIBehaviour& b) { b.OnScroll(d, scroll); });
      }
    }
  }
  KeyboardKeys();
}

// ---------------------------------------------------------------- keyboard

void UiService::OpenKeyboard(InputField& field) {
  // Only one field has the keyboard, so the previous one is deactivated before the target changes.
  InputField* old = keyboard_.target.get();
  if (old && old != &field) old->DeactivateInputField();
  keyboard_.target = Ref<InputField>(&field);
  if (!keyboard_.visible) {
    keyboard_.visible = true;
    onKeyboardVisibility(true);
  }
}

void UiService::CloseKeyboard(InputField* field) {
  // A field that has lost the keyboard to another must not close it. Null closes it whoever holds
  // it.
  if (field && keyboard_.target.get() != field) return;
  keyboard_.target.reset();
  if (keyboard_.visible) {
    keyboard_.visible = false;
    onKeyboardVisibility(false);
  }
}

// Sends plain characters in runs: "ab\bc" appends "ab", removes the "b", then appends "c", leaving
// "ac".
bool UiService::Type(std::string_view text) {
  InputField* f = keyboard_.target.get();
  if (!keyboard_.visible || !f || !f->isFocused()) return false;
  size_t start = 0;
  // Runs one step past the end so that the last run is flushed too.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '\b' && text[i] != '\n') continue;
    Ref<InputField> ref(f);
    if (i > start) f->Append(text.substr(start, i - start));
    // Append may lead to the field's destruction, which the Ref reveals. The text counts as taken.
    if (!ref) return true;
    if (i < text.size()) {
      if (text[i] == '\b') {
        f->Backspace();
      } else {
        // A newline ends the edit, and whatever follows it in the text is dropped.
        f->DeactivateInputField();
        return true;
      }
    }
    start = i + 1;
  }
  return true;
}

// Physical keys act like '\b' and '\n' in Type, and only while the target field has focus.
void UiService::KeyboardKeys() {
  InputField* f = keyboard_.target.get();
  if (!f || !f->isFocused()) return;
  if (input_.GetKeyDown(Key::Backspace)) f->Backspace();
  if (input_.GetKeyDown(Key::Return)) f->DeactivateInputField();
}

}  // namespace zv::ui
