// Reading our skeleton format: a good file, and bad ones rejected with a clear error.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/anim/animation.h"
#include "engine/anim/skeleton_json.h"
#include "engine/anim/skeleton_mesh.h"
#include "engine/anim/tests/tiny_rig.h"
#include "engine/core/files.h"
#include "engine/render/image_codec.h"
#include "engine/render/material.h"
#include <unistd.h>

using namespace zv;
using namespace zv::anim;

namespace {

// Feeds skeleton texts to ReadSkeletonJson and checks either the data it returns or the error it
// gives instead. Good texts are followed through to curves and world vertices. Bad ones are built
// by Rig and Anim, which wrap one faulty piece in an otherwise valid skeleton, so the expected
// message can be tied to that piece. Atlas pages are a second step, done by LoadAtlasPages against
// a folder on disk. The last test edits the good text at random and poses and meshes whatever
// still reads.
TEST(AnimSkeletonJson, ReadsTheTinyRig) {
  auto d = zv::anim::testing::TinyData();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->name, "tiny");
  // Sizes are asserted, not just expected, because the lines below index into the arrays.
  ASSERT_EQ(d->bones.size(), 4u);
  EXPECT_EQ(d->bones[2].parent, 1);
  EXPECT_EQ(d->slots[1].attachment, "open");
  ASSERT_EQ(d->skins.size(), 2u);
  EXPECT_EQ(d->skins[0]->name(), "default");
  EXPECT_EQ(d->events[0].intValue, 7);
  ASSERT_TRUE(d->FindAnimation("turn"));
  EXPECT_FLOAT_EQ(d->FindAnimation("turn")->duration(), 1.0f);  // from the last key
  EXPECT_FLOAT_EQ(d->FindAnimation("shift")->duration(), 2.0f);  // given
  // Region rectangles are from the image's top-left; uvs run upwards.
  const AtlasRegion& closed = d->regions[size_t(d->FindRegion("closed"))];
  // The region is the lower half of a page 16 pixels high. Its top edge at 8 becomes 1 - 8 / 16 =
  // 0.5 and its bottom edge at 16 becomes 0.
  EXPECT_FLOAT_EQ(closed.v1, 0.5f);
  EXPECT_FLOAT_EQ(closed.v0, 0.0f);
}

TEST(AnimSkeletonJson, ScaleOptionScalesLengthsNotAngles) {
  SkeletonReadOptions o;
  // Half scale turns the arm's offset of 10 into 5 and the last "move" key of 10 into 5, while the
  // 90 degrees of "turn" stay as they are.
  o.scale = 0.5f;
  auto r = ReadSkeletonJson(zv::anim::testing::kTinyRig, o);
  ASSERT_TRUE(r) << r.error;
  EXPECT_FLOAT_EQ(r.data->bones[1].x, 5);
  float v[2];
  r.data->FindAnimation("move")->curves[0].Evaluate(1, v);
  EXPECT_FLOAT_EQ(v[0], 5);
  r.data->FindAnimation("turn")->curves[0].Evaluate(1, v);
  EXPECT_FLOAT_EQ(v[0], 90);
}

// Each vertex lists its influences as bone, x, y and weight, with x and y in that bone's own
// space. The middle vertex is shared: in setup both bones put it at (4, 0), since 10 - 6 = 4, so a
// shift of one bone shows up by its weight alone.
TEST(AnimSkeletonJson, MeshWithWeights) {
  const char* text = R"({"format": "zv-skeleton/1",
    "atlas": {"pages": [{"file": "m.png", "size": [4, 4], "regions": {"m": [0, 0, 4, 4]}}]},
    "bones": [{"name": "root"}, {"name": "tip", "parent": "root", "x": 10}],
    "slots": [{"name": "s", "bone": "root", "attachment": "m"}],
    "skins": {"default": {"s": {"m": {"type": "mesh", "uvs": [0, 0, 1, 0, 1, 1],
      "triangles": [0, 1, 2],
      "vertices": [[["root", 0, 0, 1]], [["root", 4, 0, 0.5], ["tip", -6, 0, 0.5]], [["tip", 0, 2, 1]]]}}}}})";
  auto r = ReadSkeletonJson(text);
  ASSERT_TRUE(r) << r.error;
  auto d = std::shared_ptr<const SkeletonData>(r.data);
  Skeleton sk(d);
  sk.FindBone("tip")->y = 3;  // moves only what "tip" weighs on
  sk.UpdateWorldTransform();
  Slot& s = *sk.FindSlot("s");
  ASSERT_TRUE(s.attachment());
  EXPECT_TRUE(s.attachment()->weighted());
  float v[6];
  // With "tip" at (10, 3) the shared vertex is 0.5 * (4, 0) + 0.5 * (4, 3) = (4, 1.5). The last
  // one follows "tip" fully: (10, 3) + (0, 2) = (10, 5).
  ComputeWorldVertices(s, *s.attachment(), sk, v);
  EXPECT_FLOAT_EQ(v[0], 0);
  EXPECT_FLOAT_EQ(v[1], 0);
  EXPECT_FLOAT_EQ(v[2], 4);
  EXPECT_FLOAT_EQ(v[3], 1.5f);
  EXPECT_FLOAT_EQ(v[4], 10);
  EXPECT_FLOAT_EQ(v[5], 5);
}

// The error is a fragment that must occur in the message, not the whole message.
struct BadCase {
  const char* name;
  std::string text;
  const char* error;
};

// The rest is pasted straight after the bones array, so it must be empty or begin with a comma.
// The closing brace of the whole object is added here.
std::string Rig(const std::string& bones, const std::string& rest = "") {
  return R"({"format": "zv-skeleton/1", "atlas": {"pages": [{"file": "a.png", "size": [8, 8], "regions": {"r": [0, 0, 8, 8]}}]},
    "bones": )" + bones + rest + "}";
}
const std::string kBones = R"([{"name": "root"}, {"name": "b", "parent": "root"}])";
const std::string kSlot = R"(, "slots": [{"name": "s", "bone": "b"}])";

// The body is the value of animation "a". Slot "s", event "e" and constraint "c" exist so that a
// timeline can name something real, and a case fails for its own fault and not for a missing
// target. The brace added here closes "animations", and Rig closes the object.
std::string Anim(const std::string& body) {
  return Rig(kBones, kSlot + R"(, "skins": {"default": {"s": {"r": {}}}}, "events": {"e": {}},
    "transformConstraints": [{"name": "c", "bone": "b", "target": "root"}],
    "animations": {"a": )" + body + "}");
}

// Keeps a failure report to the case name instead of a dump of the struct.
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class AnimBadFiles : public ::testing::TestWithParam<BadCase> {};

TEST_P(AnimBadFiles, AreRejectedWithAClearError) {
  const BadCase& c = GetParam();
  SkeletonReadOptions o;
  // Low enough for the nine bones of TooManyBones to exceed it, while the other cases stay well
  // below.
  o.maxBones = 8;
  auto r = ReadSkeletonJson(c.text, o);
  EXPECT_FALSE(r);
  EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
  // Searching backwards from position 0 can match at the start alone, so this is a test for the
  // prefix.
  EXPECT_EQ(r.error.rfind("skeleton: ", 0), 0u) << r.error;
}

std::string Deep() {
  std::string s = R"({"format": "zv-skeleton/1", "bones": [{"name": "root", "x": )";
  for (int i = 0; i < 40; ++i) s += "[";
  return s;
}

// Most fragments include the path of the faulty value, such as bones[1].parent, so a row fails if
// another check rejects the text first. Rows that need a different page or header write the whole
// text out. Some numbers: the region at 4 with width 8 ends at 12 on a page of 8, triangle index 3
// is one past the three vertices, and the single weight of 0.5 falls short of 1.
INSTANTIATE_TEST_SUITE_P(
    Table, AnimBadFiles,
    ::testing::Values(
        BadCase{"NotJson", "{", "JSON parse error"},
        BadCase{"Truncated", std::string(zv::anim::testing::kTinyRig).substr(0, 400), "JSON parse error"},
        BadCase{"TooDeep", Deep(), "JSON parse error"},
        BadCase{"NotAnObject", "[1, 2]", "not an object"},
        BadCase{"WrongFormat", R"({"format": "other/2", "bones": []})", "format: expected"},
        BadCase{"NoBones", R"({"format": "zv-skeleton/1", "bones": []})", "bones: a skeleton needs at least one bone"},
        BadCase{"TooManyBones", Rig(R"([{"name":"r"},{"name":"a","parent":"r"},{"name":"b","parent":"r"},{"name":"c","parent":"r"},
            {"name":"d","parent":"r"},{"name":"e","parent":"r"},{"name":"f","parent":"r"},{"name":"g","parent":"r"},{"name":"h","parent":"r"}])"),
            "bones: too many entries"},
        BadCase{"ParentAfterChild", Rig(R"([{"name": "root"}, {"name": "a", "parent": "b"}, {"name": "b", "parent": "root"}])"),
            "bones[1].parent: unknown bone \"b\""},
        BadCase{"TwoRoots", Rig(R"([{"name": "root"}, {"name": "a"}])"), "bones[1].parent: only the first bone"},
        BadCase{"DuplicateBone", Rig(R"([{"name": "root"}, {"name": "root", "parent": "root"}])"), "duplicate bone"},
        BadCase{"BoneNameNotString", Rig(R"([{"name": 3}])"), "bones[0].name: expected a string"},
        BadCase{"HugeNumber", Rig(R"([{"name": "root", "x": 1e300}])"), "bones[0].x: number out of range"},
        BadCase{"SlotUnknownBone", Rig(kBones, R"(, "slots": [{"name": "s", "bone": "nope"}])"), "slots[0].bone: unknown bone"},
        BadCase{"SetupAttachmentMissing", Rig(kBones, R"(, "slots": [{"name": "s", "bone": "b", "attachment": "x"}])"),
            "no skin has attachment \"x\""},
        BadCase{"BadColour", Rig(kBones, R"(, "slots": [{"name": "s", "bone": "b", "color": "red"}])"), "slots[0].color"},
        BadCase{"UnknownRegion", Rig(kBones, kSlot + R"(, "skins": {"default": {"s": {"x": {"region": "zz"}}}})"),
            "skins.default.s.x.region: unknown atlas region"},
        BadCase{"RegionOutsidePage", R"({"format": "zv-skeleton/1", "atlas": {"pages": [{"file": "a.png", "size": [8, 8],
            "regions": {"r": [4, 4, 8, 8]}}]}, "bones": [{"name": "root"}]})", "rectangle outside the page"},
        BadCase{"PageEscapesSize", R"({"format": "zv-skeleton/1", "atlas": {"pages": [{"file": "a.png", "size": [99999, 8]}]},
            "bones": [{"name": "root"}]})", "atlas.pages[0].size"},
        BadCase{"TriangleOutOfRange", Rig(kBones, kSlot + R"(, "skins": {"default": {"s": {"m": {"type": "mesh", "region": "r",
            "uvs": [0,0, 1,0, 1,1], "vertices": [[0,0],[1,0],[1,1]], "triangles": [0, 1, 3]}}}})"), "index outside the vertices"},
        BadCase{"UvCountMismatch", Rig(kBones, kSlot + R"(, "skins": {"default": {"s": {"m": {"type": "mesh", "region": "r",
            "uvs": [0,0, 1,0], "vertices": [[0,0],[1,0],[1,1]], "triangles": [0, 1, 2]}}}})"), "expected 2 numbers per vertex"},
        BadCase{"WeightsNotOne", Rig(kBones, kSlot + R"(, "skins": {"default": {"s": {"m": {"type": "mesh", "region": "r",
            "uvs": [0,0, 1,0, 1,1], "vertices": [[["b",0,0,0.5]],[["b",1,0,1]],[["b",1,1,1]]], "triangles": [0, 1, 2]}}}})"),
            "weights must add up to 1"},
        BadCase{"UnknownAttachmentType", Rig(kBones, kSlot + R"(, "skins": {"default": {"s": {"r": {"type": "path"}}}})"),
            "expected \"region\" or \"mesh\""},
        BadCase{"KeysOutOfOrder", Anim(R"({"bones": {"b": {"rotate": [{"time": 1}, {"time": 0.5}]}}})"),
            "animations.a.bones.b.rotate[1].time: keys out of time order"},
        BadCase{"NegativeTime", Anim(R"({"bones": {"b": {"rotate": [{"time": -1}]}}})"), "negative time"},
        BadCase{"UnknownTimeline", Anim(R"({"bones": {"b": {"spin": [{"time": 0}]}}})"), "bones.b.spin: expected"},
        BadCase{"AnimatesUnknownBone", Anim(R"({"bones": {"zz": {"rotate": [{"time": 0}]}}})"), "bones.zz: unknown bone"},
        BadCase{"BadCurve", Anim(R"({"bones": {"b": {"rotate": [{"time": 0, "curve": [2, 0, 1, 1]}]}}})"), "control x outside 0..1"},
        BadCase{"UnknownAttachmentKey", Anim(R"({"slots": {"s": {"attachment": [{"time": 0, "name": "q"}]}}})"),
            "no skin has attachment \"q\""},
        BadCase{"DrawOrderNotAPermutation", Anim(R"({"drawOrder": [{"time": 0, "order": ["s", "s"]}]})"), "every slot name once"},
        BadCase{"UnknownEvent", Anim(R"({"events": [{"time": 0, "name": "boom"}]})"), "unknown event \"boom\""},
        BadCase{"UnknownConstraint", Anim(R"({"constraints": {"k": [{"time": 0}]}})"), "unknown transform constraint"},
        BadCase{"NegativeDuration", Anim(R"({"duration": -2})"), "negative duration"}),
    [](const ::testing::TestParamInfo<BadCase>& i) { return std::string(i.param.name); });

// Atlas pages are files beside the skeleton; they must stay inside its folder and match.
class AnimAtlasPages : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time from sharing, and deleting, one
    // folder.
    dir = std::filesystem::temp_directory_path() / ("zv_anim_atlas_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::vector<Color32> px(16 * 16, Color32{255, 0, 0, 255});
    std::vector<uint8_t> png;
    std::string err;
    ASSERT_TRUE(EncodePng(px.data(), 16, 16, {}, png, err)) << err;
    ASSERT_TRUE(files::WriteAtomic((dir / "tiny.png").string(), png));
    // Starts with the PNG signature but holds no image after it, so the file can be read and the
    // failure comes from decoding.
    ASSERT_TRUE(files::WriteAtomic((dir / "bad.png").string(), std::string_view("\x89PNG\r\n\x1a\nnot really")));
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  // Puts another page name and size into the good text, then reads it and loads its pages. Returns
  // an empty string on success and the error otherwise, with "read: " in front when the text
  // itself was rejected. The data member is set on success alone.
  std::string Load(const std::string& file, const std::string& size = "[16, 16]") {
    std::string text = zv::anim::testing::kTinyRig;
    // 10 is the length of "tiny.png" with its quotes, and 8 below is that of "[16, 16]". Both must
    // occur in the good text, since replace throws when given npos. The first occurrence of each
    // is the one changed.
    text.replace(text.find("\"tiny.png\""), 10, "\"" + file + "\"");
    text.replace(text.find("[16, 16]"), 8, size);
    auto r = ReadSkeletonJson(text);
    if (!r) return "read: " + r.error;
    std::string err;
    if (!LoadAtlasPages(*r.data, dir.string(), err)) return err;
    data = r.data;
    return "";
  }
  std::filesystem::path dir;
  std::shared_ptr<SkeletonData> data;
};

TEST_F(AnimAtlasPages, LoadsTexturesAndMaterials) {
  ASSERT_EQ(Load("tiny.png"), "");
  auto& page = data->pages[0];
  ASSERT_TRUE(page.texture);
  EXPECT_EQ(page.texture->width(), 16);
  ASSERT_TRUE(page.material);
  // Both sides are the same texture object. The page also carries a second material for slots that
  // blend additively.
  EXPECT_EQ(page.material->mainTexture(), page.texture);
  EXPECT_EQ(page.additive->blend(), BlendMode::Additive);
}

// The first two rows expect the folder error and not "cannot read", so the path must be judged
// before the file is opened. The last row has a readable image whose real size differs from the
// size in the skeleton.
TEST_F(AnimAtlasPages, BadPagesAreErrors) {
  struct {
    const char* file;
    const char* size;
    const char* error;
  } cases[] = {
      {"../tiny.png", "[16, 16]", "leaves the skeleton's folder"},
      {"/etc/passwd", "[16, 16]", "leaves the skeleton's folder"},
      {"missing.png", "[16, 16]", "cannot read atlas page"},
      {"bad.png", "[16, 16]", "bad.png: "},
      {"tiny.png", "[32, 32]", "is 16x16, the skeleton says 32x32"},
  };
  for (auto& c : cases) {
    std::string err = Load(c.file, c.size);
    EXPECT_NE(err.find(c.error), std::string::npos) << c.file << ": " << err;
  }
}

TEST_F(AnimAtlasPages, LoadSkeletonFileNamesThePathInErrors) {
  ASSERT_TRUE(files::WriteAtomic((dir / "broken.json").string(), std::string_view("{\"format\": 1}")));
  auto r = LoadSkeletonFile((dir / "broken.json").string());
  EXPECT_FALSE(r);
  // The path comes before the field at fault, which tells a reader of the log which file to open.
  EXPECT_NE(r.error.find("broken.json: format"), std::string::npos) << r.error;
  auto missing = LoadSkeletonFile((dir / "nope.json").string());
  EXPECT_NE(missing.error.find("cannot read"), std::string::npos);
}

}  // namespace

namespace {

// Corrupted copies of a good file either fail to read or give data that poses and meshes safely.
TEST(AnimSkeletonJson, MutatedFilesNeverCrash) {
  const std::string good = zv::anim::testing::kTinyRig;
  // JSON punctuation and number characters, so that many edits give text that still looks like
  // JSON.
  const char tokens[] = "{}[]\",:-0123456789e.";
  uint32_t seed = 12345;
  // A linear congruential generator on 32 bits, where unsigned overflow wraps by definition. The
  // fixed seed gives the same edits on every run, so a failure can be repeated.
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  int read = 0;
  for (int i = 0; i < 3000; ++i) {
    std::string t = good;
    // One to four edits per copy. Each erases at most 8 characters, so a copy loses no more than
    // 32.
    for (int m = 0, n = 1 + int(next() % 4); m < n; ++m) {
      size_t at = next() % t.size();
      switch (next() % 3) {
        // The minus one leaves out the array's terminating null character.
        case 0: t[at] = tokens[next() % (sizeof tokens - 1)]; break;
        // Erasing past the end is fine, because the count is cut to what remains.
        case 1: t.erase(at, 1 + next() % 8); break;
        default: t.insert(at, 1, tokens[next() % (sizeof tokens - 1)]); break;
      }
    }
    auto r = ReadSkeletonJson(t);
    if (!r) {
      // A rejected copy must say why. It then skips the posing, as there is no data to use.
      EXPECT_FALSE(r.error.empty());
      continue;
    }
    ++read;
    SkeletonDataPtr d = r.data;
    Skeleton sk(d);
    AnimationState st(d);
    // Spreads the animations over tracks 0 to 3, so the fifth one goes to track 0 again and takes
    // over from the first. Even ones loop and odd ones play once.
    for (size_t a = 0; a < d->animations.size(); ++a) st.SetAnimation(int(a % 4), d->animations[a].get(), a % 2 == 0);
    // Five steps of 0.3 make 1.5 seconds, enough to run past the end of a one-second animation,
    // both wrapping and holding. The order within a step matters: time, then pose, then world
    // transforms, which the mesh is built from.
    for (int f = 0; f < 5; ++f) {
      st.Update(0.3f);
      st.Apply(sk);
      sk.UpdateWorldTransform();
    }
    Mesh mesh;
    std::vector<MaterialPtr> mats;
    BuildSkeletonMesh(sk, mesh, mats);
    // An index past the vertices would make a renderer read outside the array, so the first one
    // found ends the test.
    for (uint32_t idx : mesh.triangles) ASSERT_LT(idx, mesh.vertices.size());
  }
  // Without this the test would also pass if the reader turned down every copy and the posing code
  // never ran.
  EXPECT_GT(read, 100) << read;  // the mutations also hit values, not only the syntax
}

}  // namespace
