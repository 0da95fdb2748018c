/*
 * Drives the JSON reading and writing of structs that list their fields, and the insertion-ordered
 * map such structs can hold. The usual path is text into ReadRecord, member checks on the filled
 * struct, then WriteRecord and a comparison with the exact output text. Reading fills an object
 * that already exists, so defaults or earlier values show through wherever the text is silent. The
 * error tests compare the message together with the member path in front of it. A codec
 * specialised further down shows how a field type takes over its own JSON form and reaches caller
 * data through the ReadContext.
 */
#include <gtest/gtest.h>

#include <map>

#include "engine/serial/reflect.h"

namespace zv {
namespace {

// The gap between 1 and 7 matters: a reader that took the JSON number for an enumerator's
// position, not its value, could not turn 7 into Game.
enum class Mode { Story = 0, Maker = 1, Game = 7 };

// The default version is 1 rather than 0, so a member left out of the text can be told from one
// that was zeroed. The defaulted comparison lets whole records be checked at once.
struct AssetBundleParams {
  std::string name;
  int version = 1;
  std::string url;
  ZV_FIELDS(name, version, url)
  bool operator==(const AssetBundleParams&) const = default;
};

// Holds one member of each kind the tests read and write. The order inside ZV_FIELDS is the order
// expected in the written text, so moving a name there changes the exact-output test.
struct ActivityLoadParams {
  std::string sceneName = "Default";
  bool isFavorited = false;
  std::vector<AssetBundleParams> modules;
  Mode mode = Mode::Maker;
  std::optional<int> score;
  std::optional<AssetBundleParams> featured;
  OrderedMap<std::string, std::string> params;
  json::Value extra;
  float speed = 1.5f;
  double ratio = 0.25;
  uint8_t small = 3;
  int64_t big = 0;
  Vec3 position{1, 2, 3};
  Color tint;
  std::vector<bool> flags;
  ZV_FIELDS(sceneName, isFavorited, modules, mode, score, featured, params, extra, speed, ratio, small,
            big, position, tint, flags)
  bool operator==(const ActivityLoadParams&) const = default;
};

// Uses EXPECT_TRUE because the ASSERT macros return without a value and do not compile in a
// function that returns one. On failure the test is marked failed, but the caller still gets the
// record as far as it was filled.
ActivityLoadParams Read(std::string_view text) {
  ActivityLoadParams p;
  std::string error;
  EXPECT_TRUE(ReadRecord(text, p, &error)) << error;
  return p;
}

TEST(Records, AbsentMembersKeepDefaultsAndUnknownOnesAreIgnored) {
  // The unknown members cover both a nested value, which has to be skipped whole, and a plain
  // number.
  ActivityLoadParams p = Read(R"({"isFavorited":true,"unknown":{"deep":[1,2]},"alsoUnknown":5})");
  ActivityLoadParams defaults;
  defaults.isFavorited = true;
  EXPECT_EQ(p, defaults);
  EXPECT_EQ(p.sceneName, "Default");
  EXPECT_FLOAT_EQ(p.speed, 1.5f);
}

TEST(Records, ReadNestedListsEnumsOptionalsMapsAndFreeValues) {
  ActivityLoadParams p = Read(R"({
    "sceneName": "ColorPop",
    "modules": [{"name": "a", "version": 4, "url": "u1"}, {"name": "b"}],
    "mode": 7,
    "score": 12,
    "featured": {"name": "f"},
    "params": {"zeta": "1", "alpha": "2", "mid": "3"},
    "extra": {"k": [1, "two", null], "n": 2.5},
    "speed": 2,
    "big": -9007199254740993,
    "position": [4, 5],
    "tint": {"r": 0.5, "a": 0.25},
    "flags": [true, false, true]
  })");
  EXPECT_EQ(p.sceneName, "ColorPop");
  ASSERT_EQ(p.modules.size(), 2u);
  EXPECT_EQ(p.modules[0], (AssetBundleParams{"a", 4, "u1"}));
  // Only the name was given, so version and url come from the element's own defaults.
  EXPECT_EQ(p.modules[1], (AssetBundleParams{"b", 1, ""}));
  EXPECT_EQ(p.mode, Mode::Game);
  EXPECT_EQ(p.score, 12);
  ASSERT_TRUE(p.featured.has_value());
  EXPECT_EQ(p.featured->name, "f");
  EXPECT_EQ(p.featured->version, 1);
  std::vector<std::string> keys;
  for (const auto& [k, v] : p.params) keys.push_back(k);
  // Sorted keys would be alpha, mid, zeta; the map must hand them back in the order of the text.
  EXPECT_EQ(keys, (std::vector<std::string>{"zeta", "alpha", "mid"}));
  EXPECT_EQ(p.params.at("alpha"), "2");
  EXPECT_EQ(p.extra["k"][1].AsString(), "two");
  EXPECT_EQ(json::Serialize(p.extra), R"({"k":[1,"two",null],"n":2.5})");
  EXPECT_FLOAT_EQ(p.speed, 2.0f);
  // This is -(2^53 + 1), which a double cannot hold. A reader that went through a double would end
  // in ...992, so the check proves that integers stay integers from the text to the field.
  EXPECT_EQ(p.big, -9007199254740993);
  // The array gave only two numbers, so z keeps the 3 from the member's default. The tint below
  // works alike: g and b were not named and stay 1.
  EXPECT_EQ(p.position, (Vec3{4, 5, 3}));
  EXPECT_EQ(p.tint, (Color{0.5f, 1, 1, 0.25f}));
  EXPECT_EQ(p.flags, (std::vector<bool>{true, false, true}));
}

TEST(Records, NullClearsOptionalsAndKeepsOtherFields) {
  // The members start with values that differ from their defaults, so that a field cleared by null
  // can be told from one left alone.
  ActivityLoadParams p;
  p.score = 5;
  p.featured = AssetBundleParams{"x", 2, ""};
  p.sceneName = "Kept";
  std::string error;
  ASSERT_TRUE(ReadRecord(R"({"score":null,"featured":null,"sceneName":null,"speed":null,
                             "extra":null,"modules":[null,{"name":"n"}]})", p, &error)) << error;
  EXPECT_FALSE(p.score.has_value());
  EXPECT_FALSE(p.featured.has_value());
  EXPECT_EQ(p.sceneName, "Kept");
  EXPECT_FLOAT_EQ(p.speed, 1.5f);
  EXPECT_TRUE(p.extra.IsNull());
  ASSERT_EQ(p.modules.size(), 2u);
  // A null list element still takes its place, as a default record; dropping it would shift the
  // elements after it.
  EXPECT_EQ(p.modules[0], AssetBundleParams{});
  EXPECT_EQ(p.modules[1].name, "n");
}

TEST(Records, WriteInDeclarationOrderAndReadBack) {
  ActivityLoadParams p;
  p.sceneName = "Tab\tQuote\"Ctl\x01 caf\xC3\xA9 \xF0\x9F\x8E\xA8";
  p.modules = {{"m", 2, "file:///x/y"}};
  p.params.insert_or_assign("z", "1");
  p.params.insert_or_assign("a", "2");
  p.params.insert_or_assign("z", "3");  // replaced in place
  p.extra.Set("free", 1);
  // Must be written as 0.1. Widening the float to a double before formatting would give
  // 0.10000000149011612.
  p.speed = 0.1f;
  p.tint = Color{1, 0, 0.5f, 1};
  p.flags = {false};
  std::string text = WriteRecord(p);
  // The expected text alternates raw and ordinary literals because \xC3 and its like are only
  // turned into bytes outside a raw literal.
  EXPECT_EQ(text,
            R"({"sceneName":"Tab\tQuote\"Ctl\u0001 caf)"
            "\xC3\xA9 \xF0\x9F\x8E\xA8"
            R"(","isFavorited":false,"modules":[{"name":"m","version":2,"url":"file:///x/y"}],)"
            R"("mode":1,"score":null,"featured":null,"params":{"z":"3","a":"2"},"extra":{"free":1},)"
            R"("speed":0.1,"ratio":0.25,"small":3,"big":0,"position":{"x":1,"y":2,"z":3},)"
            R"("tint":{"r":1,"g":0,"b":0.5,"a":1},"flags":[false]})");
  EXPECT_EQ(Read(text), p);

  // Optionals that hold a zero or a default record are not empty. Were they written as null,
  // reading them back would clear them and the comparison would fail.
  p.score = 0;
  p.featured = AssetBundleParams{};
  EXPECT_EQ(Read(WriteRecord(p, 2)), p);
}

TEST(Records, MismatchesNameTheMemberPath) {
  struct Case {
    const char* text;
    const char* error;
  };
  // In the path, members and map keys are joined by dots and list positions stand in brackets; an
  // error at the root has no path. The range cases sit past the limits of their types: 300 is over
  // 255 for uint8_t, 1e19 is over about 9.22e18 for int64_t, and 1e39 is over about 3.4e38 for
  // float. The parse offset counts from 0, so in the last case the closing brace is at 17.
  const Case cases[] = {
      {R"({"modules":[{},{},{"version":"1"}]})", "modules[2].version: expected integer, got string"},
      {R"({"isFavorited":1})", "isFavorited: expected bool, got number"},
      {R"({"sceneName":5})", "sceneName: expected string, got number"},
      {R"({"modules":{}})", "modules: expected array, got object"},
      {R"({"modules":[{"name":"a"},7]})", "modules[1]: expected object, got number"},
      {R"({"mode":1.5})", "mode: expected integer, got a fraction"},
      {R"({"small":300})", "small: integer 300 out of range"},
      {R"({"small":-1})", "small: integer -1 out of range"},
      {R"({"big":1e19})", "big: integer out of range"},
      {R"({"speed":1e39})", "speed: number out of range"},
      {R"({"speed":"fast"})", "speed: expected number, got string"},
      {R"({"score":"12"})", "score: expected integer, got string"},
      {R"({"featured":{"version":true}})", "featured.version: expected integer, got bool"},
      {R"({"params":{"a":"x","b":1}})", "params.b: expected string, got number"},
      {R"({"position":[1]})", "position: expected an array of 2 to 3 numbers, got 1"},
      {R"({"position":[1,2,3,4]})", "position: expected an array of 2 to 3 numbers, got 4"},
      {R"({"position":[1,"2"]})", "position[1]: expected number, got string"},
      {R"({"tint":{"g":"x"}})", "tint.g: expected number, got string"},
      {R"({"tint":"red"})", "tint: expected object or array of 4 numbers, got string"},
      {R"({"flags":[true,0]})", "flags[1]: expected bool, got number"},
      {R"([])", "expected object, got array"},
      {R"({"sceneName":"x",})", "JSON parse error at offset 17: expected a member name in double quotes, got '}'"},
  };
  for (const Case& c : cases) {
    // Adds the input text to any failure below, since all cases share the same two checks.
    SCOPED_TRACE(c.text);
    ActivityLoadParams p;
    std::string error;
    EXPECT_FALSE(ReadRecord(c.text, p, &error));
    EXPECT_EQ(error, c.error);
  }
}

TEST(Records, IntegralDoublesReadIntoIntegers) {
  // A number with a fraction point or an exponent is accepted when its value is whole, unlike the
  // 1.5 rejected above. 255.0 is the top of uint8_t, and mode 0.0 must replace the default Maker,
  // so a skipped member would show.
  ActivityLoadParams p = Read(R"({"small":255.0,"big":-9.007199254740992e15,"mode":0.0})");
  EXPECT_EQ(p.small, 255);
  EXPECT_EQ(p.big, -9007199254740992);
  EXPECT_EQ(p.mode, Mode::Story);
}

struct Shapes {
  Vec2 v2;
  Vec4 v4;
  Quat q;
  Rect r;
  Color c;
  ZV_FIELDS(v2, v4, q, r, c)
};

TEST(Records, MathTypesReadObjectsOrArrays) {
  Shapes a, b;
  std::string error;
  // The color array has three numbers, so alpha stays 1. In the second text the quaternion leaves
  // out x and y, which stay 0; both texts must therefore give equal values.
  ASSERT_TRUE(ReadRecord(R"({"v2":[1,2],"v4":[1,2,3,4],"q":[0,0,0.5,0.5],"r":[1,2,30,40],"c":[0.1,0.2,0.3]})", a, &error)) << error;
  ASSERT_TRUE(ReadRecord(R"({"v2":{"x":1,"y":2},"v4":{"x":1,"y":2,"z":3,"w":4},"q":{"z":0.5,"w":0.5},
                            "r":{"x":1,"y":2,"width":30,"height":40},"c":{"r":0.1,"g":0.2,"b":0.3}})", b, &error)) << error;
  for (const Shapes* s : {&a, &b}) {
    EXPECT_EQ(s->v2, (Vec2{1, 2}));
    EXPECT_EQ(s->v4, (Vec4{1, 2, 3, 4}));
    EXPECT_EQ(s->q, (Quat{0, 0, 0.5f, 0.5f}));
    EXPECT_EQ(s->r, (Rect{1, 2, 30, 40}));
    EXPECT_EQ(s->c, (Color{0.1f, 0.2f, 0.3f, 1}));
  }
  // The values came from arrays, yet the output uses named members: the form that was read is not
  // remembered.
  EXPECT_EQ(WriteRecord(a),
            R"({"v2":{"x":1,"y":2},"v4":{"x":1,"y":2,"z":3,"w":4},"q":{"x":0,"y":0,"z":0.5,"w":0.5},)"
            R"("r":{"x":1,"y":2,"width":30,"height":40},"c":{"r":0.1,"g":0.2,"b":0.3,"a":1}})");
}

// A hand-written field list: a computed member is written and never read back.
struct Inventory {
  std::vector<std::string> items;
  int capacity = 4;
  // One function serves both directions, and the visitor V decides what a call does with the
  // member. The names are given by hand here, so they need not match the C++ members.
  template <class V>
  void ZvFields(V& v) {
    v("items", items);
    v("capacity", capacity);
    // The arguments are computed as the visit runs, so the count follows the current items and
    // needs no stored field.
    v.WriteOnly("count", static_cast<int>(items.size()));
    v.WriteOnly("isFull", static_cast<int>(items.size()) >= capacity);
  }
};

TEST(Records, WriteOnlyMembersAreWrittenNotRead) {
  Inventory inv;
  inv.items = {"brush", "pen"};
  inv.capacity = 2;
  EXPECT_EQ(WriteRecord(inv), R"({"items":["brush","pen"],"capacity":2,"count":2,"isFull":true})");
  Inventory back;
  std::string error;
  // Neither ignored value has the type that is written for it, so success shows that they are not
  // even checked for type. The absent capacity keeps its 4.
  ASSERT_TRUE(ReadRecord(R"({"items":["a"],"count":"ignored","isFull":7})", back, &error)) << error;
  EXPECT_EQ(back.items, std::vector<std::string>{"a"});
  EXPECT_EQ(back.capacity, 4);
}

struct BaseSettings {
  float volume = 1;
  std::string locale = "en";
  ZV_FIELDS(volume, locale)
};
// The base is named in the macro so that its fields join the list; they are written ahead of the
// derived ones.
struct GameSettings : BaseSettings {
  int level = 1;
  ZV_FIELDS_WITH_BASE(BaseSettings, level)
};

TEST(Records, DerivedTypesIncludeBaseFieldsFirst) {
  GameSettings s;
  std::string error;
  // The derived member comes first in the text, which shows that the order of input is free even
  // though the order of output is fixed.
  ASSERT_TRUE(ReadRecord(R"({"level":3,"locale":"fr"})", s, &error)) << error;
  EXPECT_EQ(s.level, 3);
  EXPECT_EQ(s.locale, "fr");
  EXPECT_EQ(WriteRecord(s), R"({"volume":1,"locale":"fr","level":3})");
}

// Each default equals the field's number, so a field that is skipped or swapped gives a wrong
// value.
struct Wide {
  int f0 = 0; int f1 = 1; int f2 = 2; int f3 = 3; int f4 = 4; int f5 = 5; int f6 = 6; int f7 = 7; int f8 = 8; int f9 = 9;
  int f10 = 10; int f11 = 11; int f12 = 12; int f13 = 13; int f14 = 14; int f15 = 15; int f16 = 16; int f17 = 17; int f18 = 18; int f19 = 19;
  int f20 = 20; int f21 = 21; int f22 = 22; int f23 = 23; int f24 = 24; int f25 = 25; int f26 = 26; int f27 = 27; int f28 = 28; int f29 = 29;
  int f30 = 30; int f31 = 31; int f32 = 32; int f33 = 33; int f34 = 34; int f35 = 35; int f36 = 36; int f37 = 37; int f38 = 38; int f39 = 39;
  int f40 = 40; int f41 = 41; int f42 = 42; int f43 = 43; int f44 = 44; int f45 = 45; int f46 = 46; int f47 = 47; int f48 = 48; int f49 = 49;
  int f50 = 50; int f51 = 51; int f52 = 52; int f53 = 53; int f54 = 54; int f55 = 55; int f56 = 56; int f57 = 57; int f58 = 58; int f59 = 59;
  int f60 = 60; int f61 = 61; int f62 = 62; int f63 = 63; int f64 = 64; int f65 = 65; int f66 = 66; int f67 = 67; int f68 = 68; int f69 = 69;
  ZV_FIELDS(f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19, f20, f21, f22, f23, f24, f25, f26, f27, f28, f29, f30, f31, f32, f33, f34, f35, f36, f37, f38, f39, f40, f41, f42, f43, f44, f45, f46, f47, f48, f49, f50, f51, f52, f53, f54, f55, f56, f57, f58, f59, f60, f61, f62, f63, f64, f65, f66, f67, f68, f69)
};

TEST(Records, SeventyFieldsReadAndWriteInOrder) {
  Wide w;
  std::string error;
  // Names the last field before the first, and f64 as well, so a field list that stopped working
  // after 64 entries would fail. f1 checks that an unnamed field is left alone.
  ASSERT_TRUE(ReadRecord(R"({"f69":-69,"f0":-1,"f64":-64})", w, &error)) << error;
  EXPECT_EQ(w.f0, -1);
  EXPECT_EQ(w.f64, -64);
  EXPECT_EQ(w.f69, -69);
  EXPECT_EQ(w.f1, 1);
  json::Value written = json::Parse(WriteRecord(w)).value;
  ASSERT_EQ(written.Size(), 70u);
  // Compares each key with its position, which catches a lost, doubled or reordered field that the
  // count alone could miss.
  for (size_t i = 0; i < 70; ++i) EXPECT_EQ(written.Members()[i].key, std::string("f").append(std::to_string(i)));
}

// A vector of the enclosing type is allowed while that type is still incomplete, as long as it is
// complete before the vector's members are used.
struct TreeNode {
  int v = 0;
  std::vector<TreeNode> kids;
  ZV_FIELDS(v, kids)
};

TEST(Records, ErrorsDeepInsideKeepTheStartOfThePath) {
  std::string text;
  // The full path would be 60 times kids[0] and then v, 481 characters with the dots. The checks
  // below want its start intact and dots in place of the cut end.
  for (int i = 0; i < 60; ++i) text += R"({"kids":[)";
  text += R"({"v":"x"})";
  for (int i = 0; i < 60; ++i) text += "]}";
  TreeNode root;
  std::string error;
  ASSERT_FALSE(ReadRecord(text, root, &error));
  // rfind with position 0 can only match at the very start, so this is a starts-with test.
  EXPECT_EQ(error.rfind("kids[0].kids[0].kids[0]", 0), 0u) << error;
  EXPECT_NE(error.find("...: expected integer, got string"), std::string::npos) << error;

  std::string shallow = R"({"kids":[{"kids":[{"v":"x"}]}]})";
  // The error string still holds the first message; the exact comparison shows that a new failure
  // replaces it rather than adding to it.
  ASSERT_FALSE(ReadRecord(shallow, root, &error));
  EXPECT_EQ(error, "kids[0].kids[0].v: expected integer, got string");
}

// A codec of another module: a handle that resolves {"$ref": id} through the reader's table.
struct Thing {
  std::string label;
};
// Points at a Thing owned elsewhere, so the Thing must outlive the reference.
struct ThingRef {
  Thing* target = nullptr;
};
using ThingTable = std::map<int64_t, Thing*>;

}  // namespace

// The specialisation cannot sit in the unnamed namespace, which is why that is closed above and
// reopened below. It must also come before the first use that would instantiate the codec for
// ThingRef.
template <>
struct JsonCodec<ThingRef> {
  // Lets a JSON null reach Read, where it clears the target. Other fields keep their value on
  // null, as tested above.
  static constexpr bool kReadsNull = true;
  static bool Read(const json::Value& v, ThingRef& out, ReadContext& ctx) {
    if (v.IsNull()) {
      out.target = nullptr;
      return true;
    }
    const json::Value* id = v.Find("$ref");
    if (!id || !id->IsInt()) return ctx.Fail("expected {\"$ref\": id}");
    // The context carries an untyped pointer, so the cast cannot check it: the caller must set
    // user to a ThingTable before a reference with an id is read.
    auto* table = static_cast<ThingTable*>(ctx.user);
    auto it = table->find(id->AsInt());
    // Gives only the local reason; the path in front, such as others[1], is added outside this
    // codec.
    if (it == table->end()) return ctx.Fail("no object with id " + std::to_string(id->AsInt()));
    out.target = it->second;
    return true;
  }
  // Writes the target's label and not its id, so the output differs from the form that Read
  // accepts.
  static void Write(json::Writer& w, const ThingRef& r) {
    if (!r.target) return w.Null();
    w.BeginObject();
    w.Key("label");
    w.String(r.target->label);
    w.EndObject();
  }
};

namespace {

struct Holder {
  ThingRef main;
  std::vector<ThingRef> others;
  ZV_FIELDS(main, others)
};

TEST(Records, CustomCodecsResolveThroughTheContext) {
  Thing a{"a"}, b{"b"};
  ThingTable table{{1, &a}, {2, &b}};
  Holder h;
  // Starts with a target so that the null in the text has something to clear.
  h.main.target = &b;
  ReadContext ctx;
  ctx.user = &table;
  // ReadValue takes the caller's context, which is how the table gets to the codec.
  ASSERT_TRUE(ReadValue(json::Parse(R"({"main":null,"others":[{"$ref":2},{"$ref":1}]})").value, h, ctx))
      << ctx.error();
  EXPECT_EQ(h.main.target, nullptr);
  ASSERT_EQ(h.others.size(), 2u);
  EXPECT_EQ(h.others[0].target, &b);
  EXPECT_EQ(h.others[1].target, &a);
  EXPECT_EQ(WriteRecord(h), R"({"main":null,"others":[{"label":"b"},{"label":"a"}]})");

  // A new context keeps this error apart from the first read. Id 1 resolves and 9 does not, so the
  // path must name the second element.
  ReadContext bad;
  bad.user = &table;
  EXPECT_FALSE(ReadValue(json::Parse(R"({"others":[{"$ref":1},{"$ref":9}]})").value, h, bad));
  EXPECT_EQ(bad.error(), "others[1]: no object with id 9");
}

TEST(OrderedMapTest, KeepsInsertionOrderAcrossTheIndexThreshold) {
  OrderedMap<std::string, int> m;
  std::vector<std::string> keys;
  for (int i = 0; i < 30; ++i) {
    // 7 and 30 share no factor, so this gives 30 different keys in an unsorted order: k0, k7, k14,
    // k21, k28, k5 and so on. Each value is the position at which its key went in.
    std::string k = "k" + std::to_string((i * 7) % 30);
    keys.push_back(k);
    m[k] = i;
  }
  ASSERT_EQ(m.size(), 30u);
  size_t i = 0;
  for (const auto& [k, v] : m) {
    EXPECT_EQ(k, keys[i]);
    EXPECT_EQ(v, static_cast<int>(i));
    ++i;
  }
  EXPECT_FALSE(m.insert_or_assign("k7", 100).second);
  EXPECT_EQ(m.begin()[1].second, 100);  // "k7" was the second key
  // Unlike insert_or_assign, emplace leaves the value of an existing key alone, so the 100 stays.
  EXPECT_FALSE(m.emplace("k7", 5).second);
  EXPECT_EQ(m.at("k7"), 100);
  EXPECT_TRUE(m.erase("k0"));
  EXPECT_FALSE(m.contains("k0"));
  EXPECT_EQ(m.begin()->first, "k7");
  // Erasing k0 moved k14 from position 2 to 1, while its stored value is still 2. An index that
  // was not updated would find the next entry.
  EXPECT_EQ(m.find("k14")->second, 2);  // indices still right after the erase
  EXPECT_THROW(m.at("nope"), std::out_of_range);
  while (m.size() > 3) m.erase(m.begin()->first);  // back below the threshold
  // Erasing from the front leaves the last three keys. The last one is k23, since 29 * 7 = 203 and
  // 203 % 30 = 23.
  EXPECT_EQ(m.find(keys[29])->second, 29);
  EXPECT_EQ(m.find("k7"), m.end());
}

}  // namespace
}  // namespace zv
