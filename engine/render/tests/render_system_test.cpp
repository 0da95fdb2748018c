// Cameras, renderers and the render system on a small screen, through a real engine frame.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/core/engine.h"
#include "engine/core/files.h"
#include "engine/core/log.h"
#include "engine/render/image_codec.h"
#include "engine/render/mesh_renderer.h"
#include "engine/render/particle_system.h"
#include "engine/render/render_system.h"
#include "engine/render/sprite_renderer.h"
#include "engine/render/text_renderer.h"
#include "engine/render/texture_io.h"
#include "golden_util.h"
#include "test_fixtures.h"

namespace zv {
namespace {

// The width is cast to size_t first, so the product is computed in that type and not in int.
TexturePtr Solid(Color32 c, int n = 8) {
  return Texture::FromPixels(n, n, std::vector<Color32>(size_t(n) * n, c));
}

// The tests place cameras and sprites in world units, run a frame and read single pixels back.
// With the helpers' defaults, world (x, y) lands on screen pixel (32 + 100x, 32 + 100y), counted
// from the bottom left.
class RenderSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Log::SetStderr(false);
    EngineConfig cfg;
    cfg.screenWidth = 64;
    cfg.screenHeight = 64;
    engine = std::make_unique<Engine>(cfg);
    // Borrowed from the engine, so it must not be used after TearDown resets the engine.
    rs = &engine->Service<RenderService>();
  }
  void TearDown() override {
    engine.reset();
    // The sorting layers are static state that outlives the engine, so a test that changes them
    // must not pass them on to the next.
    SortingLayers::Set({"Default"});
    Log::SetStderr(true);
  }
  // An orthographic camera with 100 screen pixels per world unit on the 64x64 screen.
  Camera* MakeCamera(const char* name, float depth, Color bg, uint32_t mask = 0xFFFFFFFFu) {
    Object* o = engine->CreateObject(name);
    // The camera looks along +z, so from z = -10 it sees the sprites at z = 0 from a distance of
    // 10.
    o->transform().SetPosition({0, 0, -10});
    auto* c = o->AddComponent<Camera>();
    // Half the view height in world units: 64 pixels / 0.64 units = 100 pixels per unit.
    c->orthographicSize = 0.32f;
    c->depth = depth;
    c->backgroundColor = bg;
    c->cullingMask = mask;
    return c;
  }
  // A sprite of `px` pixels at ppu 100, centred at (x, y) in world units.
  SpriteRenderer* MakeSprite(const char* name, Color32 c, float x, float y, int px = 16, int layer = 0) {
    Object* o = engine->CreateObject(name);
    o->SetLayer(layer);
    o->transform().SetPosition({x, y, 0});
    auto* r = o->AddComponent<SpriteRenderer>();
    // At 100 pixels per unit on both sides, a sprite of 16 texels covers 16 screen pixels under
    // MakeCamera's default view.
    r->SetSprite(Sprite::FromTexture(Solid(c, px), 100));
    return r;
  }
  // Reads what the last frame left on the screen, so a test must run engine->Frame before it
  // checks a change.
  Color32 At(int x, int y) { return rs->screen().GetPixel32(x, y); }

  std::unique_ptr<Engine> engine;
  RenderService* rs = nullptr;
};

// Two cameras split the sprites by layer: the back one sees all but layer 8, the front one sees
// only layer 8.
TEST_F(RenderSystemTest, CamerasDrawByDepthWithTheirCullingMasks) {
  // Created in reverse depth order, so only depth can put "Back" first.
  Camera* front = MakeCamera("Front", 1, Color::FromBytes(0, 0, 0, 0), 1u << 8);
  // Clearing only depth keeps the colours the back camera drew. A colour clear would wipe the
  // quarter that the pixel checks below expect to show the back camera's background.
  front->clearFlags = CameraClearFlags::Depth;
  // The rect is in fractions of the screen, so this is the quarter from (32, 32) to (64, 64). Its
  // 32 pixels still cover 0.64 units, which gives 50 pixels per unit.
  front->rect = {0.5f, 0.5f, 0.5f, 0.5f};
  MakeCamera("Back", 0, Color::FromBytes(30, 40, 90), ~(1u << 8));
  MakeSprite("Red", {230, 40, 40, 255}, -0.08f, -0.08f, 24);
  // The back camera would centre this at 32 + 12 = 44. The front camera centres it at 48 + 0.12 *
  // 50 = 54 and draws it 12 pixels wide, from 48 to 60.
  MakeSprite("Green", {40, 220, 60, 255}, 0.12f, 0.12f, 24, 8);
  engine->Frame(1.0 / 30);
  auto r = testing::CompareGolden(rs->screen(), "cameras_order_culling");
  EXPECT_TRUE(r.ok) << r.message;
  // The back camera drew red and culled green; the front camera, with half the pixels per unit
  // in its top-right quarter, drew green small around (54, 54) over what was there.
  EXPECT_EQ(At(24, 24), (Color32{230, 40, 40, 255}));
  // This is where the green sprite's centre would be if the back camera had not culled it, and it
  // lies just outside the sprite as the front camera draws it.
  EXPECT_EQ(At(44, 44), (Color32{30, 40, 90, 255})) << "culled by the back camera";
  EXPECT_EQ(At(54, 54), (Color32{40, 220, 60, 255}));
  // One pixel left of the small green sprite but inside the front camera's quarter, so it shows
  // that the back camera's colour survived there.
  EXPECT_EQ(At(47, 54), (Color32{30, 40, 90, 255}));
}

TEST_F(RenderSystemTest, SortingLayerThenOrderThenDistanceDecideWhatIsOnTop) {
  // The list runs from bottom to top: "Front" draws over "Default", and "Default" over "Back".
  SortingLayers::Set({"Back", "Default", "Front"});
  MakeCamera("Cam", 0, Color::Black());
  struct Case {
    const char* name;
    const char* layerA;
    int orderA;
    float zA;
    const char* layerB;
    int orderB;
    float zB;
    bool aOnTop;
  };
  // The keys are tried in turn: layer, then order, then distance. The camera sits at z = -10, so
  // the smaller z is the nearer one. For the unknown layer, A wins with order 1 against 0, which
  // works only if both count as the same layer.
  const Case cases[] = {
      {"layer wins over order", "Front", -5, 0, "Default", 50, 0, true},
      {"order within a layer", "Default", 2, 0, "Default", 1, 0, true},
      {"nearer wins at equal order", "Default", 0, -1, "Default", 0, 1, true},
      {"farther loses at equal order", "Default", 0, 2, "Default", 0, 1, false},
      {"unknown layer sorts as Default", "Nope", 1, 0, "Default", 0, 0, true},
      {"back layer under default", "Back", 9, 0, "Default", 0, 0, false},
  };
  for (const Case& c : cases) {
    SpriteRenderer* a = MakeSprite("A", {255, 0, 0, 255}, 0, 0);
    SpriteRenderer* b = MakeSprite("B", {0, 0, 255, 255}, 0, 0);
    a->SetSortingLayerName(c.layerA);
    a->SetSortingOrder(c.orderA);
    a->transform().SetPosition({0, 0, c.zA});
    b->SetSortingLayerName(c.layerB);
    b->SetSortingOrder(c.orderB);
    b->transform().SetPosition({0, 0, c.zB});
    engine->Frame(1.0 / 30);
    // A is pure red and B pure blue at the same place, so the red channel alone tells which one is
    // on top.
    EXPECT_EQ(At(32, 32).r == 255, c.aOnTop) << c.name;
    engine->Destroy(&a->gameObject());
    engine->Destroy(&b->gameObject());
    // A frame of zero length lets the destroyed pair go before the next case puts new sprites on
    // the same pixels.
    engine->Frame(0);
  }
}

// The sprites outside the group are compared with the group's order, not with the order of the
// child inside it.
TEST_F(RenderSystemTest, SortingGroupSortsItsSubtreeAsOneUnit) {
  MakeCamera("Cam", 0, Color::Black());
  Object* group = engine->CreateObject("Group");
  group->AddComponent<SortingGroup>()->sortingOrder = 0;
  SpriteRenderer* child = MakeSprite("Child", {255, 0, 0, 255}, 0, 0);
  child->transform().SetParent(&group->transform());
  child->SetSortingOrder(100);  // high, but only inside its group
  SpriteRenderer* other = MakeSprite("Other", {0, 0, 255, 255}, 0, 0);
  other->SetSortingOrder(5);
  engine->Frame(1.0 / 30);
  // The group's 0 is below the other sprite's 5, so blue is on top although the child's own order
  // is 100.
  EXPECT_EQ(At(32, 32).b, 255);
  // Raising the group to 10 lifts the whole subtree above 5, with the child's own order left as it
  // was.
  group->GetComponent<SortingGroup>()->sortingOrder = 10;
  engine->Frame(1.0 / 30);
  EXPECT_EQ(At(32, 32).r, 255);
}

// A screen point is in pixels, with the distance in front of the camera as its z. That z is what
// lets ScreenToWorldPoint find the way back.
TEST_F(RenderSystemTest, ScreenViewportAndWorldConversionsRoundTrip) {
  Camera* ortho = MakeCamera("Ortho", 0, Color::Black());
  ortho->transform().SetPosition({1, 2, -10});
  // The point is straight ahead of the camera, so it lands in the middle of the screen at depth 0
  // - (-10) = 10.
  Vec3 s = ortho->WorldToScreenPoint({1, 2, 0});
  EXPECT_NEAR(s.x, 32, 1e-3);
  EXPECT_NEAR(s.y, 32, 1e-3);
  EXPECT_NEAR(s.z, 10, 1e-3);
  Vec3 up = ortho->WorldToScreenPoint({1.1f, 2.2f, 0});  // 100 px per unit
  EXPECT_NEAR(up.x, 42, 1e-3);
  EXPECT_NEAR(up.y, 52, 1e-3);
  // Relative to the centre this is (10 - 32) / 100 = -0.22 and (50 - 32) / 100 = 0.18 units, added
  // to the camera's (1, 2). A depth of 10 leads back to z = 0.
  Vec3 back = ortho->ScreenToWorldPoint({10, 50, 10});
  EXPECT_NEAR(back.x, 1 - 0.22f, 1e-4);
  EXPECT_NEAR(back.y, 2 + 0.18f, 1e-4);
  EXPECT_NEAR(back.z, 0, 1e-4);
  // The view is 0.32 units wide on each side of x = 1, so 1.32 is its right edge, which is 1 in
  // viewport terms.
  Vec3 vp = ortho->WorldToViewportPoint({1.32f, 2, 0});
  EXPECT_NEAR(vp.x, 1.0f, 1e-4);
  EXPECT_NEAR(vp.y, 0.5f, 1e-4);

  Camera* persp = MakeCamera("Persp", 0, Color::Black());
  persp->orthographic = false;
  persp->fieldOfView = 90;
  persp->transform().SetRotation(Quat::Euler(0, 90, 0));  // looking along +x
  // MakeCamera put it at z = -10. Moving it to the origin makes a point's x its depth, now that it
  // faces +x.
  persp->transform().SetPosition({0, 0, 0});
  Vec3 centre = persp->WorldToScreenPoint({5, 0, 0});
  EXPECT_NEAR(centre.x, 32, 1e-3);
  EXPECT_NEAR(centre.y, 32, 1e-3);
  EXPECT_NEAR(centre.z, 5, 1e-3);
  Vec3 edge = persp->WorldToScreenPoint({5, 5, 0});  // tan(45) * 5 above the axis: top edge
  EXPECT_NEAR(edge.y, 64, 1e-2);
  // Both points have a positive x, so they lie in front of the camera, where the perspective
  // divide can be undone.
  for (Vec3 p : {Vec3{3, 1, -1}, Vec3{10, -4, 2}}) {
    Vec3 q = persp->ScreenToWorldPoint(persp->WorldToScreenPoint(p));
    EXPECT_NEAR(q.x, p.x, 1e-3);
    EXPECT_NEAR(q.y, p.y, 1e-3);
    EXPECT_NEAR(q.z, p.z, 1e-3);
  }
}

// Camera::main() is checked after each change without running a frame, so it must reflect the
// current state at once.
TEST_F(RenderSystemTest, MainCameraIsTheFirstEnabledOneTaggedMainCamera) {
  EXPECT_EQ(Camera::main(), nullptr);
  // A has the highest depth but no tag, so it must never be picked.
  Camera* a = MakeCamera("A", 5, Color::Black());
  Camera* b = MakeCamera("B", 0, Color::Black());
  Camera* c = MakeCamera("C", 0, Color::Black());
  b->gameObject().SetTag("MainCamera");
  c->gameObject().SetTag("MainCamera");
  // B and C have the same tag and depth, and the one created first wins.
  EXPECT_EQ(Camera::main(), b);
  b->SetEnabled(false);
  EXPECT_EQ(Camera::main(), c);
  // Switching off the object takes its camera out just as disabling the component did for B.
  c->gameObject().SetActive(false);
  EXPECT_EQ(Camera::main(), nullptr);
  // The list leaves out the disabled B and the inactive C, and A needs no tag to be in it.
  EXPECT_EQ(Camera::allCameras(), std::vector<Camera*>{a});
}

// A camera with a target texture takes part in the frame but draws into its texture instead of the
// screen. Render() draws it outside a frame, even while it is disabled.
TEST_F(RenderSystemTest, TargetTextureRenderOnDemandAndPreRender) {
  Camera* screenCam = MakeCamera("Screen", 0, Color::FromBytes(0, 0, 0));
  Camera* rtCam = MakeCamera("Record", 1, Color::FromBytes(200, 200, 0, 128));
  rtCam->targetTexture = RenderTexture::Create(32, 32, 24);
  MakeSprite("S", {0, 255, 0, 255}, 0, 0, 8);
  int preRenders = 0;
  rtCam->onPreRender.Add([&](Camera&) { ++preRenders; });
  engine->Frame(1.0 / 30);
  EXPECT_EQ(preRenders, 1);
  // A reference into the texture, which the camera keeps alive, so the later checks read the
  // newest contents through it.
  const RasterTarget& rt = rtCam->targetTexture->target();
  // Half the size: 50 px per unit, so the 8-pixel sprite covers 4 pixels in the middle.
  EXPECT_EQ(rt.GetPixel32(16, 16), (Color32{0, 255, 0, 255}));
  Color32 bg = rt.GetPixel32(2, 2);  // premultiplied storage rounds straight colour by one
  EXPECT_NEAR(bg.r, 200, 1);
  EXPECT_EQ(bg.a, 128) << "background keeps its alpha";
  EXPECT_EQ(At(2, 2), (Color32{0, 0, 0, 255})) << "the screen shows only the screen camera";

  rtCam->SetEnabled(false);
  screenCam->SetEnabled(false);
  // The new background makes any later render visible: while the pixel stays at about 200 red, the
  // camera has not drawn.
  rtCam->backgroundColor = Color::FromBytes(0, 0, 255);
  engine->Frame(1.0 / 30);
  EXPECT_EQ(preRenders, 1);
  EXPECT_NEAR(rt.GetPixel32(2, 2).r, 200, 1) << "a disabled camera does not render";
  // Draws straight away without a frame, and still calls onPreRender first, which brings the count
  // to 2.
  rtCam->Render();
  EXPECT_EQ(preRenders, 2);
  EXPECT_EQ(rt.GetPixel32(2, 2), (Color32{0, 0, 255, 255}));
}

TEST_F(RenderSystemTest, CaptureAtEndOfFrameAndScreenshotFile) {
  MakeCamera("Cam", 0, Color::FromBytes(10, 20, 30));
  MakeSprite("S", {250, 100, 0, 255}, 0, 0, 16);
  TexturePtr captured;
  // The request only queues the capture, and the frame below delivers it. The area spans x 24 to
  // 40 and y 24 to 32, the lower half of the 16-pixel sprite around (32, 32).
  rs->RequestCapture({24, 24, 16, 8}, [&](TexturePtr t) { captured = std::move(t); });
  engine->Frame(1.0 / 30);
  ASSERT_TRUE(captured);
  EXPECT_EQ(captured->width(), 16);
  EXPECT_EQ(captured->height(), 8);
  // Pixel (8, 4) of the capture is (32, 28) on the screen, inside the sprite.
  EXPECT_EQ(captured->GetPixel32(8, 4), (Color32{250, 100, 0, 255}));

  const std::string dir = std::string(ZV_BUILD_DATA_DIR) + "/render-test";
  const std::string path = dir + "/shot.png";
  ASSERT_TRUE(SaveScreenshot(path));
  auto bytes = files::ReadBytes(path);
  ASSERT_TRUE(bytes);
  DecodedImage img;
  std::string err;
  ASSERT_TRUE(DecodePng(*bytes, img, err)) << err;
  ASSERT_EQ(img.width, 64);
  // Pixels are stored row by row, so (32, 32) sits at 32 * 64 + 32. Index 0 is a corner, which
  // shows the background.
  EXPECT_EQ(img.pixels[size_t(32) * 64 + 32], (Color32{250, 100, 0, 255}));
  EXPECT_EQ(img.pixels[0], (Color32{10, 20, 30, 255}));
  EXPECT_FALSE(rs->SaveScreenshot(dir + "/missing/\0bad", &err));
  files::Delete(dir);
}

TEST_F(RenderSystemTest, MeshRendererDrawsSubMeshesWithTheirMaterials) {
  MakeCamera("Cam", 0, Color::Black());
  Object* o = engine->CreateObject("Mesh");
  auto* mr = o->AddComponent<MeshRenderer>();
  auto mesh = std::make_shared<Mesh>();
  // Two quads side by side, each a sub-mesh.
  mesh->vertices = {{-0.3f, -0.1f, 0}, {0, -0.1f, 0}, {0, 0.1f, 0}, {-0.3f, 0.1f, 0},
                    {0, -0.1f, 0},     {0.3f, -0.1f, 0}, {0.3f, 0.1f, 0}, {0, 0.1f, 0}};
  mesh->uv = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}, {1, 0}, {1, 1}, {0, 1}};
  // Indices 0 to 3 form the left quad and 4 to 7 the right one, two triangles each.
  mesh->triangles = {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7};
  // Each entry is a start and a count in the index list, so the first 6 indices are one sub-mesh
  // and the next 6 the other.
  mesh->subMeshes = {{0, 6}, {6, 6}};
  mr->SetMesh(mesh);
  auto red = Material::Create(ShaderKind::Unlit, "red");
  red->SetMainTexture(Solid({255, 0, 0, 255}));
  auto blue = Material::Create(ShaderKind::Unlit, "blue");
  blue->SetMainTexture(Solid({0, 0, 255, 255}));
  // Materials pair with sub-meshes by position: red for the left quad, blue for the right.
  mr->SetSharedMaterials({red, blue});
  engine->Frame(1.0 / 30);
  // The left quad spans x 2 to 32 on the screen and the right one 32 to 62, so these two pixels
  // lie near their middles. The quads cover y 22 to 42, which leaves (32, 5) as background.
  EXPECT_EQ(At(16, 32), (Color32{255, 0, 0, 255}));
  EXPECT_EQ(At(48, 32), (Color32{0, 0, 255, 255}));
  EXPECT_EQ(At(32, 5).a, 255);
  EXPECT_EQ(At(32, 5).r, 0);
  // Rewritten in place next frame, as the skeletal runtime does.
  mesh->colors.assign(8, Color{1, 1, 1, 0.5f});
  // The colours were changed directly in the mesh's own vector, so this call is needed to announce
  // that its data is new.
  mesh->MarkChanged();
  engine->Frame(1.0 / 30);
  // Half of 255 is 127.5, rounded to 128, over black. Blending onto an opaque background keeps
  // alpha at 255.
  EXPECT_EQ(At(16, 32), (Color32{128, 0, 0, 255}));
}

TEST_F(RenderSystemTest, MaterialInstancesOverridesAndPropertyBlocks) {
  MakeCamera("Cam", 0, Color::Black());
  SpriteRenderer* a = MakeSprite("A", {255, 255, 255, 255}, -0.16f, 0, 16);
  SpriteRenderer* b = MakeSprite("B", {255, 255, 255, 255}, 0.16f, 0, 16);
  auto shared = Material::Create(ShaderKind::Unlit, "shared");
  shared->SetColor(Color{0, 1, 0, 1});
  a->SetSharedMaterial(shared);
  b->SetSharedMaterial(shared);
  // material() gives this renderer its own copy on access, while sharedMaterial() returns what is
  // assigned. Writing through the shared one would have coloured B as well.
  a->material()->SetColor(Color{1, 0, 0, 1});  // a's own copy
  EXPECT_EQ(shared->color(), (Color{0, 1, 0, 1}));
  EXPECT_NE(a->sharedMaterial(), shared);
  engine->Frame(1.0 / 30);
  EXPECT_EQ(At(16, 32), (Color32{255, 0, 0, 255}));
  EXPECT_EQ(At(48, 32), (Color32{0, 255, 0, 255}));

  auto swapped = shared->Clone();
  swapped->SetColor(Color{0, 0, 1, 1});
  // Replaces one material by another for this renderer only. Passing null for the same key, as
  // done below, removes the replacement.
  b->SetMaterialOverride(shared, swapped);
  engine->Frame(1.0 / 30);
  EXPECT_EQ(At(48, 32), (Color32{0, 0, 255, 255}));
  b->SetMaterialOverride(shared, nullptr);
  MaterialPropertyBlock block;
  // A value in the block wins over the material's own when drawing, and the material is not
  // written to, as the last check shows.
  block.SetColor("_Color", Color{1, 1, 0, 1});
  b->SetPropertyBlock(block);
  engine->Frame(1.0 / 30);
  EXPECT_EQ(At(48, 32), (Color32{255, 255, 0, 255}));
  EXPECT_EQ(shared->color(), (Color{0, 1, 0, 1}));
}

// No frame runs in this test. Step moves the particles by hand, so the counts depend only on the
// times given here.
TEST_F(RenderSystemTest, ParticleSystemPlaysEmitsAndStops) {
  Object* root = engine->CreateObject("Burst");
  auto* ps = root->AddComponent<ParticleSystem>();
  ps->playOnAwake = false;
  Object* childObj = engine->CreateObject("Sparks", &root->transform());
  auto* child = childObj->AddComponent<ParticleSystem>();
  child->playOnAwake = false;
  EXPECT_TRUE(ps->isStopped());
  ps->loop = false;
  ps->duration = 0.5f;
  ps->startLifetime = 0.25f;
  ps->rateOverTime = 20;
  ps->Play();
  EXPECT_TRUE(ps->isPlaying());
  EXPECT_TRUE(child->isPlaying()) << "Play reaches the hierarchy";
  ps->Step(0.2f);
  // 20 particles per second for 0.2 seconds makes 4, and none has reached its lifetime of 0.25
  // yet.
  EXPECT_EQ(ps->particleCount(), 4);
  // This brings the total to 1.2 seconds. Emission ends at 0.5 and the last particle dies by about
  // 0.75, so the system has stopped by itself.
  for (int i = 0; i < 10; ++i) ps->Step(0.1f);
  EXPECT_TRUE(ps->isStopped()) << "past its duration and with every particle gone";
  EXPECT_EQ(ps->particleCount(), 0);

  ps->maxParticles = 5;
  // Emit starts a stopped system again and makes no more particles than maxParticles allows, so 50
  // becomes 5.
  ps->Emit(50);
  EXPECT_EQ(ps->particleCount(), 5);
  EXPECT_TRUE(ps->isPlaying());
  ps->Stop(true, true);
  EXPECT_EQ(ps->particleCount(), 0);
  EXPECT_TRUE(ps->isStopped());
}

TEST_F(RenderSystemTest, ParticlesAndWorldTextDrawIntoTheFrame) {
  MakeCamera("Cam", 0, Color::Black());
  Object* o = engine->CreateObject("Puff");
  auto* ps = o->AddComponent<ParticleSystem>();
  ps->playOnAwake = false;
  // Without speed the particle stays at the centre, where its 0.2 units cover about 20 pixels
  // around (32, 32).
  ps->startSpeed = 0;
  ps->startSize = 0.2f;
  ps->startColor = Color{1, 0, 0, 1};
  ps->Emit(1);
  Object* t = engine->CreateObject("Label");
  t->transform().SetPosition({0, 0.2f, 0});
  auto* text = t->AddComponent<TextRenderer>();
  text->text = "Hi";
  text->fontSize = 0.12f;
  engine->Frame(1.0 / 30);
  EXPECT_GT(At(32, 32).r, 200) << "particle at the centre";
  // The frame itself lays out the text, so lastLayout() is read only after it.
  EXPECT_EQ(text->lastLayout().glyphs.size(), 2u);
  int lit = 0;
  // The label at y = 0.2 is centred at pixel (32, 52). The area begins at y 44, above the
  // particle's top edge near 42, so bright pixels here come from the text.
  for (int y = 44; y < 60; ++y)
    for (int x = 20; x < 44; ++x) lit += At(x, y).r > 128 ? 1 : 0;
  EXPECT_GT(lit, 10) << "glyphs drawn around the label's position";
}

}  // namespace
}  // namespace zv

namespace zv {
namespace {

// The file work runs on the engine's workers and the callbacks arrive during a later frame, so
// each wait has to do both: let the workers finish, then run a frame.
TEST_F(RenderSystemTest, TextureFilesLoadAndSaveOffTheFrame) {
  const std::string dir = std::string(ZV_BUILD_DATA_DIR) + "/render-io-test";
  files::Delete(dir);
  auto src = testing::Quadrants(16);
  bool saved = false;
  // A success may report an empty error, so a text that no callback sends marks "not called yet".
  std::string saveErr = "unset";
  SaveTextureAsync(*engine, *src, dir + "/q.png", ImageFileFormat::Png, [&](bool ok, const std::string& e) {
    saved = ok;
    saveErr = e;
  });
  EXPECT_EQ(saveErr, "unset") << "never inside the call";
  // The count limits the wait, so a callback that never comes fails the test instead of hanging
  // it.
  for (int i = 0; i < 100 && saveErr == "unset"; ++i) {
    engine->workers().WaitIdle();
    engine->Frame(1.0 / 30);
  }
  ASSERT_TRUE(saved) << saveErr;
  TexturePtr loaded;
  std::string loadErr = "unset";
  LoadTextureFileAsync(*engine, dir + "/q.png", [&](TexturePtr t, const std::string& e) {
    loaded = std::move(t);
    loadErr = e;
  });
  // This one can start empty, because the load of a missing file must end with an error text.
  std::string missingErr;
  LoadTextureFileAsync(*engine, dir + "/none.png", [&](TexturePtr t, const std::string& e) { missingErr = e; });
  for (int i = 0; i < 100 && (loadErr == "unset" || missingErr.empty()); ++i) {
    engine->workers().WaitIdle();
    engine->Frame(1.0 / 30);
  }
  ASSERT_TRUE(loaded) << loadErr;
  // PNG is lossless, so the pixels must match exactly, without a tolerance.
  EXPECT_EQ(loaded->GetPixels32(), src->GetPixels32());
  EXPECT_EQ(loaded->name(), "q.png");
  EXPECT_NE(missingErr.find("cannot read"), std::string::npos);
  files::Delete(dir);
}

}  // namespace
}  // namespace zv
