/*
 * Checks the text the JSON writer produces, mostly against exact expected strings. Strings and
 * numbers are tested alone first, then a nested document is built through the same calls in
 * compact and indented form. Results are often fed back to Parse, so these tests also depend on
 * the parser accepting what the writer emits.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "engine/serial/json.h"
#include "engine/serial/json_writer.h"

namespace zv::json {
namespace {

std::string Quoted(std::string_view s) {
  std::string out;
  AppendQuoted(out, s);
  return out;
}

TEST(JsonWriter, EscapesStringsPerRfc8259) {
  struct Case {
    std::string in;
    std::string out;
    bool wellFormed = true;  // reads back as `in`
  };
  // Only the quote, the backslash and bytes below 0x20 are escaped. The slash, 0x7F and valid
  // multibyte sequences pass through unchanged.
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"a/b", R"("a/b")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"\xC3\xA9t\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80", "\"\xC3\xA9t\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80\""},
      {"\xE2\x80\xA8", "\"\xE2\x80\xA8\""},
      // Ill-formed UTF-8 becomes U+FFFD per bad byte: a stray continuation, a cut sequence, an
      // encoded surrogate, an overlong slash.
      {"a\x80z", "\"a\xEF\xBF\xBDz\"", false},
      {"\xE4\xB8", "\"\xEF\xBF\xBD\xEF\xBF\xBD\"", false},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"", false},
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    std::string q = Quoted(c.in);
    EXPECT_EQ(q, c.out);
    // Ill-formed input must still give parseable output, though the replaced bytes mean it cannot
    // read back as the original.
    ParseResult back = Parse(q);
    ASSERT_TRUE(back.ok) << back.error;
    if (c.wellFormed) {
      EXPECT_EQ(back.value.AsString(), c.in);
    }
  }
}

TEST(JsonWriter, NumbersAreShortestRoundTrip) {
  struct Case {
    double d;
    const char* text;
  };
  // A whole double is written without a fraction, so 3.0 becomes "3". JSON has no token for NaN or
  // infinity, hence null.
  const Case cases[] = {
      {3.0, "3"},
      {-0.0, "-0"},
      {0.1, "0.1"},
      {1.5e300, "1.5e+300"},
      {5e-324, "5e-324"},
      {123456.789, "123456.789"},
      {1e21, "1e+21"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const Case& c : cases) {
    Writer w;
    w.Double(c.d);
    EXPECT_EQ(w.str(), c.text);
  }
  Writer f;
  f.BeginArray();
  // Float must look for the shortest digits at float precision; widened to double, 0.1f would
  // print as 0.10000000149011612.
  f.Float(0.1f);
  f.Float(1.0f / 3.0f);
  f.Float(std::numeric_limits<float>::quiet_NaN());
  f.Int(std::numeric_limits<int64_t>::min());
  f.Uint(std::numeric_limits<uint64_t>::max());
  f.EndArray();
  EXPECT_EQ(f.str(), "[0.1,0.33333334,null,-9223372036854775808,18446744073709551615]");

  // Random doubles come back bit for bit.
  std::mt19937_64 rng(7);
  // The fixed seed gives the same sequence on each run, so a failure can be repeated.
  for (int i = 0; i < 2000; ++i) {
    uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    // Random bits can form NaN or infinity, which are written as null and cannot round-trip.
    if (!std::isfinite(d)) continue;
    Writer w;
    w.Double(d);
    ParseResult r = Parse(w.str());
    ASSERT_TRUE(r.ok) << w.str();
    double back = r.value.AsDouble();
    // Compares bytes because == would treat 0.0 and -0.0 as equal.
    ASSERT_EQ(std::memcmp(&back, &d, sizeof d), 0) << w.str();
  }
}

TEST(JsonWriter, PlacesCommasAndIndentation) {
  auto build = [](Writer& w) {
    w.BeginObject();
    w.Key("a");
    w.Int(1);
    w.Key("list");
    w.BeginArray();
    w.Bool(true);
    w.Null();
    w.BeginObject();
    w.EndObject();
    w.BeginArray();
    w.EndArray();
    // Raw text gets its comma and indentation like other elements, but its inside is copied as is:
    // the indented form still shows {"pre":1} without a space.
    w.Raw("{\"pre\":1}");
    w.EndArray();
    w.Key("s");
    w.String("x");
    w.EndObject();
  };
  Writer compact;
  build(compact);
  EXPECT_EQ(compact.str(), R"({"a":1,"list":[true,null,{},[],{"pre":1}],"s":"x"})");

  Writer pretty(2);
  build(pretty);
  EXPECT_EQ(pretty.str(),
            "{\n"
            "  \"a\": 1,\n"
            "  \"list\": [\n"
            "    true,\n"
            "    null,\n"
            "    {},\n"
            "    [],\n"
            "    {\"pre\":1}\n"
            "  ],\n"
            "  \"s\": \"x\"\n"
            "}");
  EXPECT_EQ(Parse(pretty.str()).value, Parse(compact.str()).value);
}

TEST(JsonWriter, SerializeKeepsMemberOrder) {
  // The keys are deliberately out of alphabetical order, and the text has no whitespace, so the
  // compact output can match it byte for byte.
  const char* text = R"({"z":1,"a":{"y":[1,2.5,"s",null,false],"b":{}},"m":-3})";
  ParseResult r = Parse(text);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(Serialize(r.value), text);
}

}  // namespace
}  // namespace zv::json
