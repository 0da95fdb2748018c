/*
 * Covers the catalog and manifest formats, the rule for relative paths, and the packer that turns
 * a folder tree into bundles. The parser tests build JSON text with CatalogText and Bundle and
 * change one detail per case, so an error can be tied to that detail. The packer tests write a
 * small input tree, run PackFolder on it, and compare the returned catalog with the files on disk.
 * Hashes link the pieces: the catalog holds the hash of each bundle file, and the manifest holds
 * the hash of the catalog file.
 */
#include "engine/content/catalog.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/content/packer.h"
#include "engine/content/sha256.h"
#include "engine/core/files.h"

namespace zv::content {
namespace {

namespace fs = std::filesystem;

// A SHA-256 hash is 32 bytes, so 64 hex digits; this one has the right form and belongs to no
// file, which is enough for parsing.
const std::string kSha(64, 'a');

// Both arguments are spliced in as raw JSON, so callers pass a complete array and a complete
// object.
std::string CatalogText(const std::string& bundles, const std::string& keys = "{}") {
  return R"({"format":"zv-catalog/1","id":"items","version":"3","bundles":)" + bundles + R"(,"keys":)" + keys + "}";
}

// deps and size go in without quotes, which lets a case pass -1 or 1.5 as a JSON number. name and
// sha are quoted here but not escaped.
std::string Bundle(const std::string& name, const std::string& deps = "[]", const std::string& sha = kSha,
                   const std::string& size = "10") {
  return R"({"name":")" + name + R"(","file":"bundles/)" + name + R"(.zip","size":)" + size + R"(,"sha256":")" +
         sha + R"(","dependencies":)" + deps + "}";
}

TEST(Catalog, ParsesAndRoundTrips) {
  std::string text = CatalogText("[" + Bundle("shared") + "," + Bundle("story", R"(["shared"])") + "]",
                                 R"({"Modules/Story":{"bundle":"story","path":"story.json","type":"document"},
                                     "logo":{"bundle":"shared","path":"sprites/logo.png"},
                                     "tex":{"bundle":"shared","path":"t.png","assetType":"Texture"}})");
  std::string err;
  auto c = ParseCatalog(text, &err);
  ASSERT_TRUE(c) << err;
  EXPECT_EQ(c->id, "items");
  EXPECT_EQ(c->version, "3");
  ASSERT_EQ(c->bundles.size(), 2u);
  EXPECT_EQ(c->keys.at("Modules/Story").type, EntryType::Document);
  EXPECT_EQ(c->keys.at("logo").type, EntryType::Asset) << "type defaults to asset";
  EXPECT_EQ(c->keys.at("tex").assetType, "Texture");
  // story depends on shared, so its closure is shared and then story itself. A caller can load the
  // list from front to back.
  auto closure = c->Closure("story");
  ASSERT_EQ(closure.size(), 2u);
  EXPECT_EQ(closure[0]->name, "shared") << "dependencies come first";

  // The input text is not compared with the output, since its layout may differ. Writing, parsing
  // and writing again must give the same text, which shows that nothing the writer emits is lost
  // on the way.
  auto again = ParseCatalog(WriteCatalog(*c), &err);
  ASSERT_TRUE(again) << err;
  EXPECT_EQ(WriteCatalog(*again), WriteCatalog(*c));
  EXPECT_EQ(again->keys.at("tex").assetType, "Texture");
}

TEST(Catalog, RefusesMalformedCatalogsWithTheMemberAtFault) {
  struct Case {
    const char* name;
    std::string text;
    const char* expect;
  };
  // expect is a part of the error text, in many cases the path of the member, such as
  // bundles[0].sha256. ABC is both too short and upper-case, so the next case uses 64 upper-case
  // digits to test the letter case alone.
  const std::vector<Case> cases = {
      {"not json", "{\"format\":", "catalog: JSON"},
      {"not an object", "[1]", "expected an object"},
      {"wrong format", R"({"format":"other/1","id":"x","bundles":[]})", "format"},
      {"no id", R"({"format":"zv-catalog/1","bundles":[]})", "catalog.id"},
      {"bad hash", CatalogText("[" + Bundle("a", "[]", "ABC") + "]"), "bundles[0].sha256"},
      {"upper-case hash", CatalogText("[" + Bundle("a", "[]", std::string(64, 'A')) + "]"), "sha256"},
      {"negative size", CatalogText("[" + Bundle("a", "[]", kSha, "-1") + "]"), "bundles[0].size"},
      {"fractional size", CatalogText("[" + Bundle("a", "[]", kSha, "1.5") + "]"), "size"},
      {"name with slash", CatalogText("[" + Bundle("a/b") + "]"), "bundles[0].name"},
      {"duplicate bundle", CatalogText("[" + Bundle("a") + "," + Bundle("a") + "]"), "duplicate"},
      {"unknown dependency", CatalogText("[" + Bundle("a", R"(["zz"])") + "]"), "unknown dependency zz"},
      {"cycle", CatalogText("[" + Bundle("a", R"(["b"])") + "," + Bundle("b", R"(["a"])") + "]"), "cycle"},
      {"key to unknown bundle", CatalogText("[" + Bundle("a") + "]", R"({"k":{"bundle":"b","path":"x"}})"), "unknown bundle b"},
      {"key path escapes", CatalogText("[" + Bundle("a") + "]", R"({"k":{"bundle":"a","path":"../x"}})"), "keys[\"k\"].path"},
      {"absolute key path", CatalogText("[" + Bundle("a") + "]", R"({"k":{"bundle":"a","path":"/etc/x"}})"), "path"},
      {"bad type", CatalogText("[" + Bundle("a") + "]", R"({"k":{"bundle":"a","path":"x","type":"exe"}})"), "type"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string err;
    EXPECT_FALSE(ParseCatalog(c.text, &err));
    EXPECT_NE(err.find(c.expect), std::string::npos) << err;
  }
}

TEST(Manifest, ReadsByMemberName) {
  std::string err;
  // The member extra is not part of the format and is skipped, and the absent bundles member reads
  // as an empty list.
  auto m = ParseManifest(R"({"hash":"h","extra":{"x":1},"runtimePath":"{base}/items/v3/Android/catalog.json"})", &err);
  ASSERT_TRUE(m) << err;
  EXPECT_TRUE(m->bundles.empty());
  EXPECT_EQ(m->runtimePath, "{base}/items/v3/Android/catalog.json");
  EXPECT_EQ(m->hash, "h");
  // A member may be absent, but one that is present with the wrong type is an error.
  EXPECT_FALSE(ParseManifest(R"({"bundles":"notalist"})", &err));
  EXPECT_FALSE(ParseManifest("", &err));
  auto back = ParseManifest(WriteManifest({{"a.zip", "b.zip"}, "p", "h"}), &err);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->bundles, (std::vector<std::string>{"a.zip", "b.zip"}));
}

TEST(Catalog, SafeRelativePaths) {
  // The explicit length of 3 keeps the zero byte between a and b. Built from the bare literal, the
  // string would end at the zero byte and be just a, which is a valid path.
  for (auto [p, ok] : std::vector<std::pair<std::string, bool>>{{"a.png", true},
                                                                {"dir/a b.png", true},
                                                                {"", false},
                                                                {"/abs", false},
                                                                {"a/../b", false},
                                                                {"..", false},
                                                                {"./a", false},
                                                                {"a//b", false},
                                                                {"a\\b", false},
                                                                {std::string("a\0b", 3), false},
                                                                {"a/", false}}) {
    EXPECT_EQ(IsSafeRelativePath(p), ok) << p;
  }
}

// The input has two top folders, shared and story, and each becomes a bundle of that name.
// story/bundle.json holds settings for the packer: the bundle's dependencies and extra keys for
// its files.
class PackerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("zv_pack_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    Write("shared/sprites/logo.png", std::string("\x89PNG fake", 9));
    // The format member is what sets this file apart from notes.json, which is also JSON but is
    // packed as a plain asset.
    Write("story/story.json", R"({"format":"zv-document/1","objects":[]})");
    Write("story/notes.json", R"({"plain":"data"})");
    Write("story/bundle.json", R"({"dependencies":["shared"],"keys":{"Modules/Story":"story.json"}})");
  }
  void TearDown() override { fs::remove_all(root_); }
  // A failed ASSERT_TRUE leaves only this helper, so the calling test still runs on.
  void Write(const std::string& rel, std::string_view text) {
    ASSERT_TRUE(files::WriteAtomic((root_ / "in" / rel).string(), text));
  }
  // No platform is set, so the Android part of the output path comes from the defaults. {base} is
  // carried into the manifest's runtimePath as it stands.
  PackOptions Options() {
    PackOptions o;
    o.inputDir = (root_ / "in").string();
    o.outputDir = (root_ / "out").string();
    o.kind = "items";
    o.version = "3";
    o.runtimeBase = "{base}";
    return o;
  }
  fs::path root_;
};

TEST_F(PackerTest, WritesBundlesCatalogAndManifest) {
  std::string err;
  auto r = PackFolder(Options(), &err);
  ASSERT_TRUE(r) << err;
  // The folder is built from kind, version and platform: items, 3 and Android give
  // out/items/v3/Android.
  EXPECT_EQ(r->folder, (root_ / "out/items/v3/Android").string());
  const Catalog& c = r->catalog;
  ASSERT_EQ(c.bundles.size(), 2u);
  EXPECT_EQ(c.FindBundle("story")->dependencies, (std::vector<std::string>{"shared"}));
  EXPECT_EQ(c.keys.at("Modules/Story").type, EntryType::Document);
  // One file can have several keys. story.json is found under the name from bundle.json and also
  // under its bundle name plus its path.
  EXPECT_EQ(c.keys.at("story/story.json").type, EntryType::Document);
  EXPECT_EQ(c.keys.at("story/notes.json").type, EntryType::Asset) << "JSON that is not a document";
  EXPECT_EQ(c.keys.at("shared/sprites/logo.png").path, "sprites/logo.png");
  EXPECT_EQ(c.keys.at("shared/sprites/logo.png").assetType, "Texture");
  EXPECT_EQ(c.keys.at("story/notes.json").assetType, "Text");
  EXPECT_EQ(c.keys.at("Modules/Story").assetType, "");
  // The settings file steers the packing and gets no key of its own.
  EXPECT_EQ(c.keys.count("story/bundle.json"), 0u);
  // Size and hash describe the zip file itself, not the files inside it, so a download can be
  // checked before it is unpacked.
  for (auto& b : c.bundles) {
    std::string zip = files::Join(r->folder, b.file);
    EXPECT_EQ(Sha256File(zip), b.sha256);
    EXPECT_EQ(files::Size(zip), b.size);
  }

  auto m = ParseManifest(files::ReadText(r->manifestPath).value_or(""), &err);
  ASSERT_TRUE(m) << err;
  EXPECT_EQ(m->runtimePath, "{base}/items/v3/Android/catalog.json");
  EXPECT_EQ(m->hash, Sha256File(r->catalogPath));
  // catalog.hash repeats the manifest's hash as bare text, so a change can be noticed without
  // fetching the catalog.
  EXPECT_EQ(files::ReadText(files::Join(r->folder, "catalog.hash")).value_or(""), m->hash);
  EXPECT_EQ(m->bundles.size(), 2u);

  // Same input, same bytes: hashes change only when content does.
  auto again = PackFolder(Options(), &err);
  ASSERT_TRUE(again) << err;
  EXPECT_EQ(again->catalogHash, r->catalogHash);
  // Only the content counts here: the new text is no image at all, and packing still succeeds.
  Write("shared/sprites/logo.png", "changed");
  auto changed = PackFolder(Options(), &err);
  ASSERT_TRUE(changed);
  // c refers to the catalog held in r, so it still has the first hashes although the later runs
  // wrote to the same output folder.
  EXPECT_NE(changed->catalog.FindBundle("shared")->sha256, c.FindBundle("shared")->sha256);
  // story names shared as a dependency but does not contain its hash, so a change in shared leaves
  // the story archive as it was.
  EXPECT_EQ(changed->catalog.FindBundle("story")->sha256, c.FindBundle("story")->sha256);
}

TEST_F(PackerTest, RefusesBadInput) {
  std::string err;
  // Each Write replaces the same bundle.json, so the previous fault is gone before the next one is
  // tried.
  Write("story/bundle.json", R"({"dependencies":["nowhere"]})");
  EXPECT_FALSE(PackFolder(Options(), &err));
  EXPECT_NE(err.find("unknown dependency nowhere"), std::string::npos) << err;

  Write("story/bundle.json", R"({"keys":{"K":"missing.json"}})");
  EXPECT_FALSE(PackFolder(Options(), &err));
  EXPECT_NE(err.find("missing"), std::string::npos) << err;

  Write("story/bundle.json", "{broken");
  EXPECT_FALSE(PackFolder(Options(), &err));

  // Valid settings again, so that the link is the only thing left to refuse.
  Write("story/bundle.json", "{}");
  // Following the link would copy a file from outside the input folder into the bundle.
  fs::create_symlink("/etc/passwd", root_ / "in/story/link.txt");
  EXPECT_FALSE(PackFolder(Options(), &err));
  EXPECT_NE(err.find("links"), std::string::npos) << err;

  auto o = Options();
  o.version = "../x";
  EXPECT_FALSE(PackFolder(o, &err));
}

}  // namespace
}  // namespace zv::content
