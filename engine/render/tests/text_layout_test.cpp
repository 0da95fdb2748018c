/*
 * Checks how marked-up text becomes styled runs, and how those runs become positioned lines,
 * glyphs and inline images. The parser tests turn runs into short strings, so that whole results
 * can be compared in tables, and cover limits and escaping. The layout tests mostly compare one
 * layout with another, such as wrapped with unwrapped, so they don't depend on the exact widths of
 * a font. Coordinates have y going up, so later lines have smaller baselines.
 */
#include <gtest/gtest.h>

#include "engine/render/text_layout.h"

namespace zv {
namespace {

// Adding .5 before the cut to int rounds to the nearest byte. Channels from 0 to 1 give two digits
// each, so eight digits and the terminator fit the buffer.
std::string Hex(Color c) {
  char b[16];
  std::snprintf(b, sizeof b, "%02x%02x%02x%02x", int(c.r * 255 + .5f), int(c.g * 255 + .5f), int(c.b * 255 + .5f),
                int(c.a * 255 + .5f));
  return b;
}

// Runs as "text|size|rrggbbaa|b" or "[img]|size".
std::vector<std::string> Describe(const std::vector<RichRun>& runs) {
  std::vector<std::string> out;
  for (const RichRun& r : runs) {
    // Image runs carry a name instead of text, so they are printed without a colour.
    if (r.isImage()) out.push_back("[" + r.imageName + "]|" + std::to_string(r.size));
    else out.push_back(r.text + "|" + std::to_string(r.size) + "|" + Hex(r.color) + (r.bold ? "|b" : ""));
  }
  return out;
}

TEST(RichText, TagsBecomeStyledRuns) {
  TextStyle base;
  base.size = 20;
  struct Case {
    const char* in;
    std::vector<std::string> runs;
  };
  // A percentage counts from the base size, so 50% of 20 is 10. Closing an outer tag also ends
  // those opened inside it, which is why y is plain after </b>. Unknown tags and bad colours stay
  // as text, a stray closing tag of a known kind is dropped, and so is an image whose name looks
  // like a path.
  const Case cases[] = {
      {"plain", {"plain|20|ffffffff"}},
      {"a<color=#ff0000>b</color>c", {"a|20|ffffffff", "b|20|ff0000ff", "c|20|ffffffff"}},
      {"<color=#00ff0080>x", {"x|20|00ff0080"}},
      {"<color=red>x</color>", {"x|20|ff0000ff"}},
      {"<size=40>big</size>n", {"big|40|ffffffff", "n|20|ffffffff"}},
      {"<size=50%>half", {"half|10|ffffffff"}},
      {"<b>bold</b>", {"bold|20|ffffffff|b"}},
      {"<b><color=#0000ff>x</b>y", {"x|20|0000ffff|b", "y|20|ffffffff"}},
      {"pay 5 <q=coins> now", {"pay 5 |20|ffffffff", "[coins]|20", " now|20|ffffffff"}},
      {"&lt;b&gt; &amp; &foo;", {"<b> & &foo;|20|ffffffff"}},
      {"<i>x</i> <color=nope>y", {"<i>x</i> <color=nope>y|20|ffffffff"}},
      {"a < b > c </size>", {"a < b > c |20|ffffffff"}},
      {"<q=../etc>x", {"x|20|ffffffff"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Describe(ParseRichText(c.in, base, {})), c.runs) << c.in;
}

TEST(RichText, CapsOnSizesImagesDepthAndLength) {
  TextStyle base;
  TextLimits lim;
  lim.maxImages = 2;
  lim.maxDepth = 3;
  lim.maxSize = 100;
  lim.maxBytes = 40;
  std::vector<std::string> warnings;
  // Sizes are clamped, not refused: 99999 becomes the cap of 100 and -4 becomes 1. Warnings are
  // optional, and the later calls leave them out.
  auto runs = ParseRichText("<size=99999>a</size><size=-4>b", base, lim, &warnings);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].size, 100);
  EXPECT_EQ(runs[1].size, 1);
  EXPECT_FALSE(warnings.empty());
  // Images past the cap of 2 are dropped without leaving text behind.
  runs = ParseRichText("<q=a><q=b><q=c><q=d>", base, lim);
  EXPECT_EQ(runs.size(), 2u);
  runs = ParseRichText("<b><b><b><b><size=9>x", base, lim);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].size, base.size) << "the fourth and fifth tags are past the depth cap";
  // Cut at the byte cap without splitting a UTF-8 character.
  std::string longText(39, 'x');
  longText += "\xC3\xA9\xC3\xA9";
  // The text has 39 single bytes and then two-byte characters. The cap of 40 falls in the middle
  // of the first one, so it is dropped whole and 39 bytes remain.
  runs = ParseRichText(longText, base, lim);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].text, std::string(39, 'x'));
}

TEST(RichText, EscapedTextReadsBackLiterally) {
  // The second string already contains an entity, so escaping must also cover the ampersand.
  // Otherwise "&lt;" would read back as "<".
  for (std::string s : {"<b>not bold</b>", "a &lt; b & c > d", "<q=coins>", "plain"}) {
    EXPECT_EQ(StripRichText(EscapeRichText(s)), s);
  }
  EXPECT_EQ(StripRichText("<b>hi</b> <q=x>there"), "hi there");
}

TEST(TextLayout, WrapsAtSpacesAndBreaksLongWords) {
  TextStyle st;
  st.size = 20;
  TextLayout one = LayoutText("hello world again", {0, 0, 1000, 100}, st);
  ASSERT_EQ(one.lines.size(), 1u);
  // The width on one line is the measure for the rest, so the wrap limit of 60% forces a break
  // with any font.
  float full = one.lines[0].width;
  TextLayout wrapped = LayoutText("hello world again", {0, 0, full * 0.6f, 100}, st);
  ASSERT_GE(wrapped.lines.size(), 2u);
  for (const TextLine& l : wrapped.lines) EXPECT_LE(l.width, full * 0.6f + 0.01f);
  EXPECT_LT(wrapped.lines[1].baseline, wrapped.lines[0].baseline) << "lines go down";
  EXPECT_EQ(wrapped.glyphs.size(), one.glyphs.size()) << "spaces are not drawn, letters all are";

  // There is no space to wrap at, so the word itself must be split to stay within 40.
  TextLayout word = LayoutText("abcdefghijklmnop", {0, 0, 40, 100}, st);
  EXPECT_GE(word.lines.size(), 3u);
  for (const TextLine& l : word.lines) EXPECT_LE(l.width, 40.01f);

  // The lambda is called on the spot to pass a changed copy, which leaves st wrapping for the next
  // check.
  TextLayout noWrap = LayoutText("hello world again", {0, 0, 30, 100}, [&] {
    TextStyle s = st;
    s.wrap = false;
    return s;
  }());
  EXPECT_EQ(noWrap.lines.size(), 1u);
  // preferredWidth is the width the text would like to have, so the box of 30 does not limit it.
  EXPECT_NEAR(noWrap.preferredWidth, full, 0.01f);

  TextLayout nl = LayoutText("a\n\nb", {0, 0, 100, 100}, st);
  EXPECT_EQ(nl.lines.size(), 3u) << "an empty line keeps its height";
}

TEST(TextLayout, AlignmentPlacesLinesInTheBox) {
  TextStyle st;
  st.size = 16;
  const Rect box{10, 20, 200, 100};
  TextLayout left = LayoutText("hi", box, st);
  st.align = TextAlign::Center;
  TextLayout centre = LayoutText("hi", box, st);
  st.align = TextAlign::Right;
  st.valign = TextVAlign::Bottom;
  TextLayout right = LayoutText("hi", box, st);
  // The text and size are the same in all three layouts, so one width serves for every expected
  // position.
  float w = left.lines[0].width;
  EXPECT_NEAR(left.lines[0].x, 10, 0.01f);
  EXPECT_NEAR(centre.lines[0].x, 10 + (200 - w) / 2, 0.01f);
  EXPECT_NEAR(right.lines[0].x, 210 - w, 0.01f);
  // The box runs from y 20 to 120. The top line hangs its ascent below 120, and the bottom line
  // keeps its descent above 20.
  EXPECT_NEAR(left.lines[0].baseline, 120 - left.lines[0].ascent, 0.01f) << "top: first baseline under the top";
  EXPECT_NEAR(right.lines[0].baseline, 20 + right.lines[0].descent, 0.01f) << "bottom: descent above the bottom";
}

TEST(TextLayout, SizesPlainModeAndInlineImages) {
  TextStyle small;
  small.size = 12;
  TextStyle big = small;
  big.size = 24;
  TextLayout a = LayoutText("Ag", {0, 0, 500, 500}, small), b = LayoutText("Ag", {0, 0, 500, 500}, big);
  EXPECT_NEAR(b.bounds.height / a.bounds.height, 2.0f, 0.15f);
  EXPECT_NEAR(b.lines[0].width / a.lines[0].width, 2.0f, 0.2f);

  TextStyle plain = small;
  plain.richText = false;
  // In plain mode the tags are ordinary characters, and "<b>x</b>" has 8 of them. With rich text
  // only the x remains.
  EXPECT_EQ(LayoutText("<b>x</b>", {0, 0, 500, 50}, plain).glyphs.size(), 8u);
  EXPECT_EQ(LayoutText("<b>x</b>", {0, 0, 500, 50}, small).glyphs.size(), 1u);

  auto coin = Texture::Create(20, 10);
  // Returning nullopt tells the layout that the name is unknown.
  InlineImageResolver resolve = [&](std::string_view name) -> std::optional<InlineImage> {
    if (name == "coins") return InlineImage{coin, {0, 0, 1, 1}};
    return std::nullopt;
  };
  TextLayout withImage = LayoutText("5 <q=coins>!", {0, 0, 500, 50}, small, FontSet::Default(), resolve);
  ASSERT_EQ(withImage.images.size(), 1u);
  const PlacedImage& im = withImage.images[0];
  EXPECT_EQ(im.image.texture, coin);
  EXPECT_NEAR(im.rect.width, im.rect.height * 2, 0.01f) << "keeps the texture's shape";
  // Only "5" and "!" count, because the space gets no glyph and the image is listed separately.
  ASSERT_EQ(withImage.glyphs.size(), 2u);
  EXPECT_GE(withImage.glyphs[1].x, im.rect.xMax() - 0.01f) << "text after the image moves past it";
  TextLayout missing = LayoutText("5 <q=gems>!", {0, 0, 500, 50}, small, FontSet::Default(), resolve);
  ASSERT_EQ(missing.images.size(), 1u);
  // An unknown image still gets an entry, with no texture, so code that draws these must check for
  // null.
  EXPECT_EQ(missing.images[0].image.texture, nullptr);
}

}  // namespace
}  // namespace zv
