// Render assets and components loaded from a document, drawn by a real frame.
#include <gtest/gtest.h>

#include "engine/core/engine.h"
#include "engine/core/files.h"
#include "engine/core/log.h"
#include "engine/render/image_codec.h"
#include "engine/render/render_assets.h"
#include "engine/render/render_system.h"
#include "engine/render/sprite_renderer.h"
#include "engine/render/text_renderer.h"
#include "engine/serial/document.h"
#include "golden_util.h"
#include "test_fixtures.h"

namespace zv {
namespace {

// The fixture gives each test a folder holding one good and one corrupt PNG, plus a 64x64 engine.
// Assets in a document name their files relative to that folder, which the tests pass to
// LoadDocumentText as its last argument.
class RenderAssetsTest : public ::testing::Test {
 protected:
  // The asset and component types are registered before a test loads a document, because documents
  // refer to them by type name, such as "Sprite" or "Camera".
  void SetUp() override {
    Log::SetStderr(false);
    RegisterRenderAssets();
    RegisterRenderComponents();
    // One folder per test: ctest runs the cases of this file side by side.
    dir = std::string(ZV_BUILD_DATA_DIR) + "/render-assets-test-" +
          ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // A run that stopped before TearDown may have left files here, so the folder is emptied before
    // it is filled.
    files::Delete(dir);
    files::CreateFolders(dir);
    std::vector<uint8_t> png;
    std::string err;
    ASSERT_TRUE(EncodeTexturePng(*testing::Quadrants(16), png, err)) << err;
    ASSERT_TRUE(files::WriteAtomic(dir + "/quads.png", png));
    // The bytes begin with a real PNG signature, so the file looks like a PNG and fails only once
    // its contents are decoded.
    ASSERT_TRUE(files::WriteAtomic(dir + "/broken.png", std::string_view("\x89PNG\r\n\x1a\n garbage")));
    EngineConfig cfg;
    cfg.screenWidth = 64;
    cfg.screenHeight = 64;
    engine = std::make_unique<Engine>(cfg);
  }
  void TearDown() override {
    // The engine goes first, so its objects are gone before the database they took assets from is
    // cleared.
    engine.reset();
    AssetDatabase::Instance().Clear();
    files::Delete(dir);
    Log::SetStderr(true);
  }
  std::unique_ptr<Engine> engine;
  std::string dir;
};

TEST_F(RenderAssetsTest, DocumentWithCameraSpritesAndTextRendersToAScreenshot) {
  // An orthographicSize of 0.32 is half the view height, so 64 pixels cover 0.64 units, or 100
  // pixels per unit. The 16-pixel sprite at 100 pixels per unit is drawn at 16 pixels, and
  // "Tilted" at 1.5 times that, 24. "Filled" is centred near (46, 30) and overlaps it, with
  // sortingOrder 1 putting it on top.
  const char* doc = R"({
    "format": "zv-document/1",
    "assets": {
      "quads": { "type": "Sprite", "file": "quads.png", "pixelsPerUnit": 100, "filter": "point" },
      "tint": { "type": "Material", "shader": "fill", "colors": { "_FillColor": [1, 0, 1, 1] },
                "floats": { "_FillPhase": 0.5 } }
    },
    "objects": [
      { "id": 1, "name": "Main Camera", "tag": "MainCamera",
        "transform": { "position": [0, 0, -10] },
        "components": [ { "id": 2, "type": "Camera",
          "fields": { "orthographicSize": 0.32, "backgroundColor": [0.1, 0.1, 0.2, 1] } } ] },
      { "id": 3, "name": "Tilted",
        "transform": { "position": [-0.1, -0.08, 0], "euler": [0, 0, 20], "scale": [1.5, 1.5, 1] },
        "components": [ { "id": 4, "type": "SpriteRenderer", "fields": { "sprite": "quads" } } ] },
      { "id": 5, "name": "Filled",
        "transform": { "position": [0.14, -0.02, 0] },
        "components": [ { "id": 6, "type": "SpriteRenderer",
          "fields": { "sprite": "quads", "material": "tint", "sortingOrder": 1,
                      "color": [1, 1, 1, 0.8] } } ] },
      { "id": 7, "name": "Label",
        "transform": { "position": [0, 0.2, 0] },
        "components": [ { "id": 8, "type": "TextRenderer",
          "fields": { "text": "Hi <color=#ffcc00>you</color>", "fontSize": 0.14 } } ] }
    ] })";
  DocumentResult r = LoadDocumentText(*engine, doc, "scene.json", dir);
  ASSERT_TRUE(r.ok) << r.error;
  engine->Frame(1.0 / 30);
  ASSERT_EQ(Camera::main(), engine->Find("Main Camera")->GetComponent<Camera>());
  auto* filled = engine->Find("Filled")->GetComponent<SpriteRenderer>();
  ASSERT_TRUE(filled->sprite());
  EXPECT_EQ(filled->sharedMaterial()->shader(), ShaderKind::Fill);
  std::string shot = dir + "/shot.png";
  // The image is compared after a trip through the PNG file, so this covers saving and decoding as
  // well as drawing.
  ASSERT_TRUE(SaveScreenshot(shot));
  auto bytes = files::ReadBytes(shot);
  ASSERT_TRUE(bytes);
  DecodedImage img;
  std::string err;
  ASSERT_TRUE(DecodePng(*bytes, img, err)) << err;
  RasterTarget frame(img.width, img.height);
  auto tex = Texture::FromPixels(img.width, img.height, img.pixels);
  // CompareGolden takes a RasterTarget, so the decoded pixels are drawn one to one onto a target
  // of the screen's size.
  Canvas2D(frame).DrawImage({0, 0, 64, 64}, {0, 0, 1, 1}, Paint{tex.get()});
  auto g = testing::CompareGolden(frame, "document_scene");
  EXPECT_TRUE(g.ok) << g.message;
}

TEST_F(RenderAssetsTest, BadAssetDefinitionsAreErrorsWithTheirNames) {
  struct Case {
    const char* name;
    const char* assets;
    // A piece of text the error must contain, so the rest of the message can change freely.
    const char* expect;
  };
  // Each entry breaks one thing. In "rect outside", for example, a 16-texel rect starting at 8
  // ends at 24, past the 16-texel texture.
  const Case cases[] = {
      {"missing file", R"("a": {"type": "Texture", "file": "nope.png"})", "cannot read"},
      {"corrupt file", R"("a": {"type": "Sprite", "file": "broken.png"})", "broken.png"},
      {"bad wrap", R"("a": {"type": "Texture", "file": "quads.png", "wrap": "mirror"})", "wrap"},
      {"rect outside", R"("a": {"type": "Sprite", "file": "quads.png", "rect": [8, 8, 16, 16]})", "outside"},
      {"unknown shader", R"("a": {"type": "Material", "shader": "toon"})", "toon"},
      {"huge render texture", R"("a": {"type": "RenderTexture", "width": 100000, "height": 4})", "out of bounds"},
      {"wrong member type", R"("a": {"type": "Sprite", "file": "quads.png", "pixelsPerUnit": "many"})", "pixelsPerUnit"},
  };
  for (const Case& c : cases) {
    std::string doc = std::string(R"({"format": "zv-document/1", "assets": {)") + c.assets + R"(}, "objects": []})";
    DocumentResult r = LoadDocumentText(*engine, doc, "bad.json", dir);
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_NE(r.error.find(c.expect), std::string::npos) << c.name << ": " << r.error;
    // Each case calls its asset "a", so the database is emptied to keep one case from affecting
    // the next.
    AssetDatabase::Instance().Clear();
  }
}

}  // namespace
}  // namespace zv
