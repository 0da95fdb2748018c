/*
 * Checks the JSON parser and the value tree it builds, in two ways. A parameterized suite runs
 * over a directory of sample files, where the first letter of each file name gives the expected
 * verdict, and accepted text goes through Serialize and Parse again. The remaining tests use
 * inline text or hand-built values to pin exact results: number types, error offsets, size and
 * depth limits, duplicate members, accessor defaults and equality. One of them takes a parsed tree
 * apart and reads the pieces after the tree's scope has ended, which guards the ownership rules of
 * the storage.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "engine/serial/json.h"
#include "engine/serial/json_writer.h"

namespace zv::json {
namespace {

namespace fs = std::filesystem;

fs::path SuiteDir() { return fs::path(ZV_TESTDATA_DIR) / "json-test-suite" / "test_parsing"; }

// The error_code overload makes an unreadable directory give an empty list instead of an
// exception, which matters because the list is built during test registration, outside any test
// body. Sorting is needed since directory order is unspecified and CaseName puts the position into
// the test name.
std::vector<std::string> SuiteFiles() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(SuiteDir(), ec)) {
    if (entry.path().extension() == ".json") names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Binary mode keeps the bytes exactly as stored, so that error offsets can be compared with the
// text size. A file that cannot be opened reads as an empty string.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class JsonTestSuite : public ::testing::TestWithParam<std::string> {};

// y_ files parse (and survive a write and re-read unchanged), n_ files are refused with a
// positioned message, i_ files may go either way but must not crash.
TEST_P(JsonTestSuite, VerdictMatchesFilePrefix) {
  const std::string& name = GetParam();
  std::string text = ReadFile(SuiteDir() / name);
  ParseResult r = Parse(text);
  if (name[0] == 'y') {
    ASSERT_TRUE(r.ok) << r.error;
    ParseResult again = Parse(Serialize(r.value));
    ASSERT_TRUE(again.ok) << again.error;
    EXPECT_EQ(again.value, r.value);
  } else if (name[0] == 'n') {
    ASSERT_FALSE(r.ok);
    // rfind with position 0 can match only at the start, so a result of 0 means the message begins
    // with this prefix.
    EXPECT_EQ(r.error.rfind("JSON parse error at offset " + std::to_string(r.offset) + ": ", 0), 0u) << r.error;
    // An offset equal to the size is allowed: it points just past the last byte, where text that
    // stops too early fails.
    EXPECT_LE(r.offset, text.size());
  } else if (r.ok) {
    // For an accepted i_ file only the writer's output is held to being parseable; the two values
    // are not compared.
    EXPECT_TRUE(Parse(Serialize(r.value)).ok);
  }
}

// Test names may hold only letters, digits and underscores. Dropping five characters removes
// ".json", which SuiteFiles guarantees is there. The index keeps names unique when different files
// flatten alike: "n_a-b.json" and "n_a+b.json" both become "n_a_b" before it is added.
std::string CaseName(const ::testing::TestParamInfo<std::string>& info) {
  std::string s = info.param.substr(0, info.param.size() - 5);
  for (char& c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return s + "_" + std::to_string(info.index);
}

INSTANTIATE_TEST_SUITE_P(Files, JsonTestSuite, ::testing::ValuesIn(SuiteFiles()), CaseName);

// With an empty file list the parameterized suite would have no cases and nothing to fail, so the
// size of the list is checked separately.
TEST(JsonTestSuiteDir, IsPresent) { EXPECT_GT(SuiteFiles().size(), 300u) << SuiteDir(); }

// The rows sit on both sides of the int64 limits: 9223372036854775807 stays Int, and one more
// turns into Double. A fraction or an exponent gives Double even for a whole number such as 1E2.
// Underflow is accepted as 0, whereas the overflowing 1e400 is an error in
// ErrorsGiveOffsetAndCause.
TEST(JsonParse, NumbersKeepIntegersWhenTheyFit) {
  struct Case {
    const char* text;
    Type type;
    double value;
  };
  const Case cases[] = {
      {"0", Type::Int, 0},
      {"-0", Type::Int, 0},
      {"9223372036854775807", Type::Int, 9223372036854775807.0},
      {"-9223372036854775808", Type::Int, -9223372036854775808.0},
      {"9223372036854775808", Type::Double, 9223372036854775808.0},
      {"-9223372036854775809", Type::Double, -9223372036854775809.0},
      {"18446744073709551616", Type::Double, 18446744073709551616.0},
      {"[123456789012345678901234567890]", Type::Array, 1.2345678901234568e29},
      {"1.5", Type::Double, 1.5},
      {"1E2", Type::Double, 100},
      {"-2.5e-3", Type::Double, -0.0025},
      {"1e-400", Type::Double, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ParseResult r = Parse(c.text);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.value.type(), c.type);
    // The array row carries its number as the only element, so the type check sees Array and the
    // value check looks inside.
    const Value& n = c.type == Type::Array ? r.value[0] : r.value;
    EXPECT_DOUBLE_EQ(n.AsDouble(), c.value);
  }
  // The table compares doubles, and as a double 9223372036854775807 rounds to 9223372036854775808.
  // Only AsInt can show that the last digit survived.
  EXPECT_EQ(Parse("9223372036854775807").value.AsInt(), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(Parse("-9223372036854775808").value.AsInt(), std::numeric_limits<int64_t>::min());
}

TEST(JsonParse, ErrorsGiveOffsetAndCause) {
  struct Case {
    // A std::string rather than a pointer, so that the row with a NUL byte keeps its full length
    // of 3.
    std::string text;
    size_t offset;
    const char* cause;
  };
  // The offset depends on the kind of fault. Bad numbers and literals point at the start of the
  // token, so "[1.]" gives 1. An unterminated string points at its opening quote, a bad escape at
  // its backslash, and a raw control character at the byte itself. Structural faults point at the
  // unexpected character, or at the end of the text.
  const Case cases[] = {
      {"", 0, "unexpected end of input"},
      {"   ", 3, "unexpected end of input"},
      {"{\"a\":1,}", 7, "expected a member name"},
      {"{\"a\" 1}", 5, "expected ':'"},
      {"[1,2", 4, "expected ',' or ']'"},
      {"[1 2]", 3, "expected ',' or ']'"},
      {"{\"a\":1 \"b\":2}", 7, "expected ',' or '}'"},
      {"  \"abc", 2, "unterminated string"},
      {"[01]", 1, "leading zero"},
      {"[1.]", 1, "digit after '.'"},
      {"[-]", 1, "expected a digit"},
      {"[1e400]", 1, "number out of range"},
      {"[tru]", 1, "invalid literal"},
      {"[1] x", 4, "after the value"},
      {std::string("[\"a\x01\"]"), 3, "unescaped control character"},
      {"[\"\\x\"]", 2, "invalid escape"},
      {"[\"\\u12G4\"]", 2, "four hex digits"},
      {"[\"\\uD800x\"]", 2, "unpaired UTF-16 surrogate"},
      {"[\"\xC3\x28\"]", 2, "invalid UTF-8"},
      {"[\"\xED\xA0\x80\"]", 2, "invalid UTF-8"},  // an encoded surrogate
      {"[\"\xC0\xAF\"]", 2, "invalid UTF-8"},      // an overlong form
      {"['a']", 1, "unexpected '''"},
      {std::string("[\0]", 3), 1, "byte 0x00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ParseResult r = Parse(c.text);
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.offset, c.offset) << r.error;
    EXPECT_NE(r.error.find(c.cause), std::string::npos) << r.error;
    EXPECT_EQ(r.error.rfind("JSON parse error at offset " + std::to_string(c.offset) + ": ", 0), 0u) << r.error;
  }
}

TEST(JsonParse, EveryTruncationIsRefusedAtItsEnd) {
  const std::string doc =
      R"({"action":"StartActivity","data":{"sceneName":"ColorPop","modules":[{"name":"m1","version":3,)"
      R"("url":"file:///a/b"}],"scale":-1.25e+2,"ok":true,"none":null,"text":"\u00e9\n\"q\""}})";
  ASSERT_TRUE(Parse(doc).ok);
  // Stops one short of the full size, because the whole document is valid. The outer object closes
  // only with the last byte, so no shorter prefix can be complete.
  for (size_t n = 0; n < doc.size(); ++n) {
    // The view is cut without a terminator and the rest of the document lies right behind it, so a
    // parser reading past its length would find plausible text there.
    ParseResult r = Parse(std::string_view(doc).substr(0, n));
    ASSERT_FALSE(r.ok) << n;
    // Every prefix is a valid beginning, so the fault is where the text stops (or inside the
    // token being cut, for strings, numbers and literals).
    EXPECT_LE(r.offset, n) << r.error;
    if (n > 0) {
      // A non-empty prefix starts with a valid '{', so the fault cannot be at offset 0.
      EXPECT_GT(r.offset, 0u) << r.error;
    }
  }
}

TEST(JsonParse, NestingDepthIsBounded) {
  auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(Parse(nested(512)).ok);
  ParseResult deep = Parse(nested(513));
  ASSERT_FALSE(deep.ok);
  // Offsets count from 0, so the 513th bracket, the first one too deep, is at 512.
  EXPECT_EQ(deep.offset, 512u);
  EXPECT_NE(deep.error.find("nesting deeper than 512"), std::string::npos);

  // None of these brackets is closed, yet the error must come at the depth limit and not at the
  // end of the text.
  ParseResult huge = Parse(std::string(100000, '['));
  ASSERT_FALSE(huge.ok);
  EXPECT_EQ(huge.offset, 512u);

  ParseOptions shallow;
  shallow.maxDepth = 4;
  EXPECT_TRUE(Parse(nested(4), shallow).ok);
  EXPECT_FALSE(Parse(nested(5), shallow).ok);
  EXPECT_FALSE(Parse(nested(513)).ok);  // the default limit is back after a custom one
}

TEST(JsonParse, OversizedTextIsRefusedBeforeParsing) {
  ParseOptions small;
  small.maxBytes = 8;
  // The text is valid JSON of 11 bytes, so the limit of 8 is the only reason to refuse it.
  ParseResult r = Parse("[1,2,3,4,5]", small);
  ASSERT_FALSE(r.ok);
  EXPECT_NE(r.error.find("larger than 8 bytes"), std::string::npos);
}

TEST(JsonParse, DuplicateMembersKeepFirstPlaceAndLastValue) {
  ParseResult small = Parse(R"({"a":1,"b":2,"a":3})");
  ASSERT_TRUE(small.ok);
  ASSERT_EQ(small.value.Size(), 2u);
  EXPECT_EQ(small.value.Members()[0].key, "a");
  EXPECT_EQ(small.value["a"].AsInt(), 3);
  EXPECT_EQ(small.value.Members()[1].key, "b");

  // Past the linear check: many members, short and long keys, duplicates at both ends.
  std::string text = "{\"k0\":0";
  for (int i = 1; i < 40; ++i) text += ",\"k" + std::to_string(i) + "\":" + std::to_string(i);
  text += ",\"a long key that does not fit a short string\":1,\"k0\":100";
  text += ",\"a long key that does not fit a short string\":2,\"k39\":139}";
  ParseResult big = Parse(text);
  ASSERT_TRUE(big.ok);
  // k0 to k39 make 40 members and the long key one more; the three repeated keys add none.
  ASSERT_EQ(big.value.Size(), 41u);
  EXPECT_EQ(big.value.Members()[0].key, "k0");
  EXPECT_EQ(big.value["k0"].AsInt(), 100);
  EXPECT_EQ(big.value["k39"].AsInt(), 139);
  EXPECT_EQ(big.value.Members()[39].key, "k39");
  EXPECT_EQ(big.value.Members()[40].key, "a long key that does not fit a short string");
  EXPECT_EQ(big.value.Members()[40].value.AsInt(), 2);
}

TEST(JsonParse, StringsAreUnescapedToUtf8) {
  ParseResult r = Parse(R"(["a\"b\\c\/d\b\f\n\r\t", "\u00e9\u4e2d\ud83d\ude00", "\u0000"])");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value[0].AsString(), "a\"b\\c/d\b\f\n\r\t");
  EXPECT_EQ(r.value[1].AsString(), "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80");
  // The explicit length is needed: built from the bare literal, the view would stop at the NUL and
  // be empty.
  EXPECT_EQ(r.value[2].AsString(), std::string_view("\0", 1));
}

TEST(JsonValue, ObjectsKeepOrderAndSetReplacesInPlace) {
  // Starts as null; the first Set turns it into an object.
  Value v;
  v.Set("b", 1);
  v.Set("a", "x");
  v.Set("c", true);
  v.Set("a", 2.5);
  ASSERT_TRUE(v.IsObject());
  ASSERT_EQ(v.Size(), 3u);
  EXPECT_EQ(v.Members()[1].key, "a");
  EXPECT_EQ(v["a"].AsDouble(), 2.5);
  EXPECT_EQ(Serialize(v), R"({"b":1,"a":2.5,"c":true})");
  EXPECT_TRUE(v.Erase("b"));
  EXPECT_FALSE(v.Erase("b"));
  EXPECT_EQ(Serialize(v), R"({"a":2.5,"c":true})");
  EXPECT_EQ(v.Find("missing"), nullptr);
  // A failed lookup yields a null value that can itself be indexed, so chains need no check at
  // each step.
  EXPECT_TRUE(v["missing"]["deeper"][3].IsNull());

  size_t hint = 0;
  ASSERT_NE(v.FindFrom("c", hint), nullptr);
  ASSERT_NE(v.FindFrom("a", hint), nullptr);  // wraps around past the end
  EXPECT_EQ(v.FindFrom("zz", hint), nullptr);
}

TEST(JsonValue, AccessorsAnswerDefaultsForOtherTypes) {
  Value s("text"), i(7), d(2.0), half(2.5), b(true), n, big(1e300);
  EXPECT_EQ(s.AsInt(-1), -1);
  EXPECT_EQ(s.AsBool(true), true);
  EXPECT_EQ(i.AsString("def"), "def");
  EXPECT_EQ(i.AsDouble(), 7.0);
  // A double converts to an integer only when it is whole and in range: 2.0 gives 2, while 2.5 and
  // 1e300 give the default.
  EXPECT_EQ(d.AsInt(-1), 2);
  EXPECT_EQ(half.AsInt(-1), -1);
  EXPECT_EQ(big.AsInt(-1), -1);
  EXPECT_EQ(b.AsInt(-1), -1);
  EXPECT_EQ(n.AsDouble(4.5), 4.5);
  EXPECT_EQ(n.Size(), 0u);
  EXPECT_TRUE(i[0].IsNull());

  Value arr;
  arr.Push(1);
  arr.Push("two");
  ASSERT_TRUE(arr.IsArray());
  EXPECT_EQ(arr.Size(), 2u);
  EXPECT_EQ(arr[1].AsString(), "two");
  EXPECT_TRUE(arr[2].IsNull());
}

// Parsed trees keep their storage in one block owned by the root: whatever is taken out of
// them, changed in them or copied from them must stay valid after the root is gone.
TEST(JsonValue, ParsedTreesCanBeTakenApartAndChanged) {
  const char* text =
      R"({"name":"a string longer than inline","list":[1,"another long string",{"k":"a long value here"}],)"
      R"("obj":{"x":1,"gone":"soon to be erased"},"dup":1,"dup":"the later value wins"})";
  Value taken, copied, whole;
  {
    ParseResult r = Parse(text);
    ASSERT_TRUE(r.ok);
    Value& root = r.value;
    // Moved out before the copy below, so the list survives only in `taken`.
    taken = std::move(*root.Find("list"));
    // Copied before the edits that follow, which is why "gone" is still found in `copied` after
    // being erased from the root.
    copied = root;
    root.Find("obj")->Set("y", "added to a parsed object");
    EXPECT_TRUE(root.Find("obj")->Erase("gone"));
    root.Set("extra", Value::MakeArray());
    root.Find("extra")->Push("pushed into the grown root");
    EXPECT_EQ(root["name"].AsString(), "a string longer than inline");
    EXPECT_EQ(root["obj"]["y"].AsString(), "added to a parsed object");
    EXPECT_EQ(root["dup"].AsString(), "the later value wins");
    EXPECT_EQ(Serialize(root["obj"]), R"({"x":1,"y":"added to a parsed object"})");
    whole = std::move(root);
    // Overwrites the moved-from root, so the values checked after the block cannot lean on what it
    // held.
    root = Parse("[1]").value;
  }
  EXPECT_EQ(taken.Size(), 3u);
  EXPECT_EQ(taken[1].AsString(), "another long string");
  EXPECT_EQ(taken[2]["k"].AsString(), "a long value here");
  EXPECT_EQ(copied["obj"]["gone"].AsString(), "soon to be erased");
  EXPECT_EQ(whole["extra"][0].AsString(), "pushed into the grown root");
  EXPECT_EQ(whole["name"].AsString(), "a string longer than inline");

  Value fromTemporary = Parse(R"({"k":["a long string in an array"]})").value;
  EXPECT_EQ(fromTemporary["k"][0].AsString(), "a long string in an array");
}

TEST(JsonValue, EqualityComparesNumbersByValue) {
  EXPECT_EQ(Value(3), Value(3.0));
  EXPECT_NE(Value(3), Value(3.5));
  EXPECT_NE(Value(1), Value(true));
  EXPECT_NE(Value(0), Value());
  EXPECT_NE(Value("1"), Value(1));
  EXPECT_EQ(Parse(R"({"a":[1,{"b":null}]})").value, Parse(R"({ "a" : [ 1.0 , { "b" : null } ] })").value);
  // Member order counts in equality, so the same pairs in another order differ.
  EXPECT_NE(Parse(R"({"a":1,"b":2})").value, Parse(R"({"b":2,"a":1})").value);
}

}  // namespace
}  // namespace zv::json
