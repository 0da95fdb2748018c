/*
 * Turns a string into positioned glyphs and inline images in two stages. ParseRichText cuts
 * marked-up text into runs that share a size, colour and weight, while plain mode makes one run of
 * the text as it stands. LayoutText shapes the runs into units, fills lines greedily, then places
 * the lines by their metrics and the alignments. Units point to runs by index and placed items
 * point to units by index, so neither vector may change once lines are being filled. Markup it
 * can't use becomes literal text, and input over the limits is cut, clamped or dropped with a
 * warning.
 */
#include "engine/render/text_layout.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

namespace zv {

namespace {

std::string Lower(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = char(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

// Returns -1 for a character that is no hex digit, so callers can reject it with a sign test.
int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Takes an optionally quoted hex form of 3, 6 or 8 digits, or a colour name in any letter case. On
// nullopt the parser shows the tag as text.
std::optional<Color> ParseColor(std::string_view v) {
  if (!v.empty() && v.front() == '"' && v.back() == '"' && v.size() >= 2) v = v.substr(1, v.size() - 2);
  if (!v.empty() && v[0] == '#') {
    v.remove_prefix(1);
    if (v.size() != 6 && v.size() != 8 && v.size() != 3) return std::nullopt;
    // Alpha starts at 255, so the 3 and 6 digit forms are opaque and just the 8 digit form
    // overwrites it.
    uint8_t b[4] = {0, 0, 0, 255};
    if (v.size() == 3) {
      for (int i = 0; i < 3; ++i) {
        int h = Hex(v[i]);
        if (h < 0) return std::nullopt;
        // Multiplying by 17 repeats the digit: f gives 15 * 17 = 255 and 8 gives 136, which is
        // 0x88.
        b[i] = uint8_t(h * 17);
      }
    } else {
      for (size_t i = 0; i < v.size() / 2; ++i) {
        int h = Hex(v[i * 2]), l = Hex(v[i * 2 + 1]);
        if (h < 0 || l < 0) return std::nullopt;
        b[i] = uint8_t(h * 16 + l);
      }
    }
    return Color::FromBytes(b[0], b[1], b[2], b[3]);
  }
  // The values follow CSS, so green is 0,128,0 and not the full-strength 0,255,0.
  static const struct { const char* name; uint8_t r, g, b; } kNames[] = {
      {"white", 255, 255, 255}, {"black", 0, 0, 0},      {"red", 255, 0, 0},      {"green", 0, 128, 0},
      {"blue", 0, 0, 255},      {"yellow", 255, 255, 0}, {"orange", 255, 165, 0}, {"purple", 128, 0, 128},
      {"grey", 128, 128, 128},  {"gray", 128, 128, 128}, {"cyan", 0, 255, 255},   {"magenta", 255, 0, 255}};
  std::string l = Lower(v);
  for (auto& n : kNames)
    if (l == n.name) return Color::FromBytes(n.r, n.g, n.b);
  return std::nullopt;
}

// Refuses path separators, spaces and quotes before a name can reach the resolver.
bool SafeImageName(std::string_view n, size_t maxLen) {
  if (n.empty() || n.size() > maxLen) return false;
  for (char c : n)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.')) return false;
  return true;
}

enum class TagKind { Color, Size, Bold };

}  // namespace

// Scans once from left to right, with cur holding the style in force and the stack holding the
// style saved before each open tag. Empty text yields no runs, and a tag left open simply lasts to
// the end.
std::vector<RichRun> ParseRichText(std::string_view text, const TextStyle& style, const TextLimits& limits,
                                   std::vector<std::string>* warnings) {
  auto warn = [&](std::string w) {
    if (warnings && warnings->size() < 16) warnings->push_back(std::move(w));
  };
  if (text.size() > limits.maxBytes) {
    warn("text longer than " + std::to_string(limits.maxBytes) + " bytes was cut");
    // Reading text[n] is in range because the size exceeds maxBytes. With a limit of 5 and a
    // three-byte character at bytes 4 to 6, n steps from 5 to 4 and the cut falls before that
    // character.
    size_t n = limits.maxBytes;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;  // keep UTF-8 whole
    text = text.substr(0, n);
  }
  struct State {
    int size;
    Color color;
    bool bold;
  };
  State cur{std::clamp(style.size, 1, limits.maxSize), style.color, style.bold};
  std::vector<std::pair<TagKind, State>> stack;
  std::vector<RichRun> runs;
  int images = 0;
  auto push_text = [&](std::string_view s) {
    if (s.empty()) return;
    // Entities and rejected tags arrive as small pieces, so equal styles are merged: "a&lt;b"
    // becomes one run "a<b" and is shaped as one word. An image run in between keeps its
    // neighbours apart.
    if (!runs.empty() && !runs.back().isImage() && runs.back().size == cur.size && runs.back().color == cur.color &&
        runs.back().bold == cur.bold) {
      runs.back().text.append(s);
      return;
    }
    runs.push_back({std::string(s), cur.size, cur.color, cur.bold, {}});
  };
  auto open = [&](TagKind k) -> bool {
    if (int(stack.size()) >= limits.maxDepth) {
      warn("tags nested deeper than " + std::to_string(limits.maxDepth) + " are ignored");
      return false;
    }
    // Saves the style from before the tag, so a caller must change cur only after open has
    // returned true.
    stack.push_back({k, cur});
    return true;
  };
  // Goes back to the nearest open tag of this kind and also drops whatever was opened inside it.
  // In "<b><color=red>x</b>y" the y is neither bold nor red, and a later </color> finds nothing
  // and changes nothing.
  auto close = [&](TagKind k) {
    for (size_t i = stack.size(); i-- > 0;) {
      if (stack[i].first == k) {
        cur = stack[i].second;
        stack.erase(stack.begin() + ptrdiff_t(i), stack.end());
        return;
      }
    }
  };

  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '&') {
      // Decoded characters go straight into a run and are not scanned again, so "&amp;lt;" reads
      // as "&lt;" and a decoded "<" can't start a tag.
      static const struct { std::string_view e; const char* v; } kEnt[] = {{"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}};
      bool hit = false;
      for (auto& e : kEnt) {
        if (text.substr(i, e.e.size()) == e.e) {
          push_text(e.v);
          i += e.e.size();
          hit = true;
          break;
        }
      }
      if (!hit) push_text(text.substr(i++, 1));
      continue;
    }
    if (c != '<') {
      size_t j = i;
      while (j < text.size() && text[j] != '<' && text[j] != '&') ++j;
      push_text(text.substr(i, j - i));
      i = j;
      continue;
    }
    size_t end = text.find('>', i);
    // Without a ">" close enough, only the "<" itself is taken as text, and scanning resumes right
    // after it so later tags and entities still work.
    if (end == std::string_view::npos || end - i > 128) {
      push_text("<");
      ++i;
      continue;
    }
    std::string_view tag = text.substr(i + 1, end - i - 1);
    std::string_view name = tag, value;
    if (auto eq = tag.find('='); eq != std::string_view::npos) {
      name = tag.substr(0, eq);
      value = tag.substr(eq + 1);
    }
    std::string lname = Lower(name);
    bool handled = true;
    if (lname == "color" && !value.empty()) {
      if (auto col = ParseColor(value)) {
        // A tag refused for depth still counts as handled, so it disappears instead of showing as
        // text.
        if (open(TagKind::Color)) cur.color = *col;
      } else {
        handled = false;
      }
    } else if (lname == "/color") {
      close(TagKind::Color);
    } else if (lname == "size" && !value.empty()) {
      std::string v(value);
      bool pct = !v.empty() && v.back() == '%';
      if (pct) v.pop_back();
      char* stop = nullptr;
      double n = std::strtod(v.c_str(), &stop);
      // The number must use up the whole value, so "12px" is shown as text. strtod also accepts
      // "inf" and "nan", which isfinite turns away.
      if (v.empty() || *stop != '\0' || !std::isfinite(n)) {
        handled = false;
      } else {
        // A percentage applies to the size in force, not the base size: at 40 pixels, <size=50%>
        // gives 20 and a second one nested inside gives 10.
        double px = pct ? cur.size * n / 100.0 : n;
        // The clamp comes before the cast because converting a double outside the range of int is
        // undefined.
        int clamped = int(std::clamp(px, 1.0, double(limits.maxSize)));
        if (px > limits.maxSize || px < 1) warn("size " + std::string(value) + " clamped to " + std::to_string(clamped));
        if (open(TagKind::Size)) cur.size = clamped;
      }
    } else if (lname == "/size") {
      close(TagKind::Size);
    } else if (lname == "b" && value.empty()) {
      if (open(TagKind::Bold)) cur.bold = true;
    } else if (lname == "/b") {
      close(TagKind::Bold);
    } else if (lname == "q" && !value.empty()) {
      std::string_view n = value;
      if (n.size() >= 2 && n.front() == '"' && n.back() == '"') n = n.substr(1, n.size() - 2);
      // Refused or surplus images are dropped with a warning and stay handled, so their tags are
      // not printed.
      if (!SafeImageName(n, limits.maxImageName)) {
        warn("inline image name is not allowed");
      } else if (images >= limits.maxImages) {
        warn("more than " + std::to_string(limits.maxImages) + " inline images; the rest are dropped");
      } else {
        ++images;
        runs.push_back({{}, cur.size, cur.color, cur.bold, std::string(n)});
      }
    } else {
      handled = false;
    }
    if (!handled) {
      push_text(text.substr(i, end - i + 1));
    }
    i = end + 1;
  }
  return runs;
}

// The ampersand must be escaped too, or a literal "&lt;" typed by a user would be decoded later.
std::string EscapeRichText(std::string_view plain) {
  std::string out;
  out.reserve(plain.size());
  for (char c : plain) {
    if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '&') out += "&amp;";
    else out += c;
  }
  return out;
}

// Runs the real parser, so its rules for unknown tags apply here too, and so does the default byte
// limit. Images add nothing to the result.
std::string StripRichText(std::string_view text) {
  std::string out;
  TextStyle s;
  for (const RichRun& r : ParseRichText(text, s, TextLimits{}))
    if (!r.isImage()) out += r.text;
  return out;
}

namespace {

// The smallest piece line filling handles. Neighbouring Glyph and Image units form one word, even
// when they come from different runs.
struct Unit {
  enum Kind { Glyph, Image, Space, Newline } kind;
  int run;
  float width;
  ShapedGlyph g;
};

// Here x counts from the left edge of the line, before alignment is added.
struct Placed {
  size_t unit;
  float x;
};

// Items hold glyphs and images; spaces just move the pen and are not stored.
struct LineBuild {
  std::vector<Placed> items;
  float width = 0;  // without trailing spaces
  int sizeRun = -1;  // a run whose metrics give an empty line its height
};

}  // namespace

// Needs at least the regular font; without it the result holds one warning and no lines. Empty
// text still yields one line, so it has a height.
TextLayout LayoutText(std::string_view text, Rect box, const TextStyle& style, FontSet& fonts,
                      const InlineImageResolver& resolveImage, const TextLimits& limits) {
  TextLayout out;
  if (!fonts.regular) {
    out.warnings.push_back("no font loaded");
    return out;
  }
  std::vector<RichRun> runs;
  if (style.richText) {
    runs = ParseRichText(text, style, limits, &out.warnings);
  } else {
    std::string_view t = text;
    if (t.size() > limits.maxBytes) {
      out.warnings.push_back("text longer than " + std::to_string(limits.maxBytes) + " bytes was cut");
      size_t n = limits.maxBytes;
      while (n > 0 && (static_cast<unsigned char>(t[n]) & 0xC0) == 0x80) --n;
      t = t.substr(0, n);
    }
    runs.push_back({std::string(t), std::clamp(style.size, 1, limits.maxSize), style.color, style.bold, {}});
  }

  auto fontOf = [&](const RichRun& r) -> Font& { return (r.bold && fonts.bold) ? *fonts.bold : *fonts.regular; };
  // Without a bold font, bold runs are shaped with the regular one, and this flag is passed on
  // when their bitmaps are fetched.
  auto synthBold = [&](const RichRun& r) { return r.bold && !fonts.bold; };

  // Units: shaped glyphs per word piece, spaces, newlines, images.
  std::vector<Unit> units;
  std::vector<ShapedGlyph> shaped;
  // Parallel to runs, so the resolver is asked once per image run and the answer is kept for
  // placement. An unresolved entry keeps a null texture.
  std::vector<InlineImage> resolved(runs.size());
  for (int ri = 0; ri < int(runs.size()); ++ri) {
    const RichRun& r = runs[size_t(ri)];
    Font& font = fontOf(r);
    if (r.isImage()) {
      float aspect = 1;
      if (resolveImage) {
        if (auto img = resolveImage(r.imageName)) {
          resolved[size_t(ri)] = *img;
          if (img->texture && img->texture->height() > 0 && img->uv.height > 0)
            aspect = (img->uv.width * img->texture->width()) / (img->uv.height * img->texture->height());
        }
      }
      FontMetrics fm = font.Metrics(r.size);
      // An image is as tall as the text band of its run. With ascender 24, descender 8 and aspect
      // 2 it is 32 high and 64 wide; the clamp bounds extreme shapes.
      units.push_back({Unit::Image, ri, (fm.ascender + fm.descender) * std::clamp(aspect, 0.05f, 20.0f), {}});
      continue;
    }
    std::string_view t = r.text;
    size_t i = 0;
    while (i < t.size()) {
      char c = t[i];
      if (c == '\n') {
        units.push_back({Unit::Newline, ri, 0, {}});
        ++i;
      } else if (c == ' ' || c == '\t') {
        // A tab is a fixed four spaces wide and does not align to tab stops.
        font.Shape(" ", r.size, shaped);
        float w = shaped.empty() ? r.size * 0.3f : shaped[0].advance;
        units.push_back({Unit::Space, ri, c == '\t' ? w * 4 : w, shaped.empty() ? ShapedGlyph{} : shaped[0]});
        ++i;
      } else if (c == '\r') {
        // Dropping the carriage return makes a CRLF pair count as one line break.
        ++i;
      } else {
        size_t j = i;
        while (j < t.size() && t[j] != '\n' && t[j] != ' ' && t[j] != '\t' && t[j] != '\r') ++j;
        font.Shape(t.substr(i, j - i), r.size, shaped);
        for (const ShapedGlyph& g : shaped) units.push_back({Unit::Glyph, ri, g.advance, g});
        i = j;
      }
    }
  }

  // Greedy line filling; words break only at spaces unless a single word is too wide.
  const float maxW = style.wrap && box.width > 0 ? box.width : INFINITY;
  std::vector<LineBuild> lines(1);
  // The pen is x, and pending is the space width seen since the last word. It joins x only when
  // another word follows on the same line, which keeps trailing spaces out of the line width.
  float x = 0, pending = 0, unwrapped = 0;
  // Closes the current line and opens the next. It returns false at maxLines, and the caller must
  // then stop placing units.
  auto finish = [&](int sizeRun) {
    if (lines.back().sizeRun < 0) lines.back().sizeRun = sizeRun;
    if (int(lines.size()) >= limits.maxLines) return false;
    lines.emplace_back();
    x = 0;
    pending = 0;
    return true;
  };
  auto place = [&](size_t ui) {
    LineBuild& L = lines.back();
    L.items.push_back({ui, x});
    x += units[ui].width;
    L.width = x;
    if (L.sizeRun < 0) L.sizeRun = units[ui].run;
  };
  bool capped = false;
  for (size_t i = 0; i < units.size() && !capped;) {
    const Unit& u = units[i];
    if (u.kind == Unit::Newline) {
      unwrapped = std::max(unwrapped, x + pending);
      if (!finish(u.run)) capped = true;
      ++i;
      continue;
    }
    if (u.kind == Unit::Space) {
      pending += u.width;
      // Lets a line made only of spaces take its height from their run.
      if (lines.back().sizeRun < 0) lines.back().sizeRun = u.run;
      ++i;
      continue;
    }
    size_t j = i;
    float ww = 0;
    while (j < units.size() && (units[j].kind == Unit::Glyph || units[j].kind == Unit::Image)) ww += units[j++].width;
    bool hasContent = !lines.back().items.empty();
    // With a width of 100, x at 70, pending 5 and a word of 30, the sum 105 moves the word down
    // and the spaces vanish. Requiring content keeps a too-wide first word from leaving an empty
    // line above it.
    if (hasContent && x + pending + ww > maxW) {
      if (!finish(u.run)) {
        capped = true;
        break;
      }
    } else {
      x += pending;
    }
    pending = 0;
    for (size_t k = i; k < j; ++k) {
      // Splits only a word wider than a whole line: ten glyphs of 30 in a width of 100 go three to
      // a line. A line takes at least one unit, however wide, so filling always moves on.
      if (!lines.back().items.empty() && x + units[k].width > maxW && ww > maxW) {
        if (!finish(units[k].run)) {
          capped = true;
          break;
        }
      }
      place(k);
    }
    unwrapped = std::max(unwrapped, x);
    i = j;
  }
  if (capped) out.warnings.push_back("text has more than " + std::to_string(limits.maxLines) + " lines; the rest is dropped");
  unwrapped = std::max(unwrapped, x);
  out.preferredWidth = unwrapped;

  // Vertical metrics per line, then baselines from the top of the box.
  struct LineMetrics {
    float ascent, descent, advance;
  };
  std::vector<LineMetrics> lm(lines.size());
  float baseSizeAsc = 0;
  for (size_t li = 0; li < lines.size(); ++li) {
    float asc = 0, desc = 0, adv = 0;
    auto take = [&](int run) {
      // A line with no run recorded, such as the one after a final newline, borrows the first
      // run's metrics.
      if (run < 0) run = runs.empty() ? -1 : 0;
      FontMetrics m = run < 0 ? fonts.regular->Metrics(style.size) : fontOf(runs[size_t(run)]).Metrics(runs[size_t(run)].size);
      asc = std::max(asc, m.ascender);
      desc = std::max(desc, m.descender);
      adv = std::max(adv, m.lineHeight);
    };
    for (const Placed& p : lines[li].items) take(units[p.unit].run);
    if (lines[li].items.empty()) take(lines[li].sizeRun);
    lm[li] = {asc, desc, adv * style.lineSpacing};
    if (li == 0) baseSizeAsc = asc;
  }
  (void)baseSizeAsc;
  // The last line counts its ink band instead of its advance. Two lines with ascent 24, descent 8
  // and advance 40 make 40 + 32 = 72.
  float contentH = 0;
  for (size_t li = 0; li < lines.size(); ++li)
    contentH += li + 1 < lines.size() ? lm[li].advance : lm[li].ascent + lm[li].descent;
  float top = box.yMax();
  // If the text is taller than the box the difference is negative, so Middle spills equally above
  // and below and Bottom spills over the top.
  if (style.valign == TextVAlign::Middle) top -= (box.height - contentH) / 2;
  else if (style.valign == TextVAlign::Bottom) top -= box.height - contentH;

  float baseline = top;
  float minX = INFINITY, maxX = -INFINITY;
  for (size_t li = 0; li < lines.size(); ++li) {
    // Goes from the previous baseline up to that line's top, down by its advance, then down to the
    // new baseline. With advance 40 and ascents 24 and 30 the step is 46.
    baseline -= li == 0 ? lm[0].ascent : lm[li - 1].advance - lm[li - 1].ascent + lm[li].ascent;
    const LineBuild& L = lines[li];
    float lx = box.x;
    // In a box of zero width, Center puts the middle of the line on box.x and Right puts its end
    // there.
    if (style.align == TextAlign::Center) lx += (box.width - L.width) / 2;
    else if (style.align == TextAlign::Right) lx += box.width - L.width;
    TextLine tl{baseline, lx, L.width, lm[li].ascent, lm[li].descent};
    out.lines.push_back(tl);
    if (!L.items.empty()) {
      minX = std::min(minX, lx);
      maxX = std::max(maxX, lx + L.width);
    }
    for (const Placed& p : L.items) {
      const Unit& u = units[p.unit];
      const RichRun& r = runs[size_t(u.run)];
      if (u.kind == Unit::Glyph) {
        GlyphPtr bmp = fontOf(r).Glyph(u.g.glyph, r.size, synthBold(r));
        // A glyph without a bitmap is skipped, but its advance was already counted, so later
        // glyphs keep their places.
        if (bmp) out.glyphs.push_back({std::move(bmp), lx + p.x + u.g.xOffset, baseline + u.g.yOffset, r.color});
      } else if (u.kind == Unit::Image) {
        FontMetrics m = fontOf(r).Metrics(r.size);
        out.images.push_back({r.imageName, resolved[size_t(u.run)],
                              Rect{lx + p.x, baseline - m.descender, u.width, m.ascender + m.descender}, r.color});
      }
    }
  }
  // With nothing placed, both limits are still infinite, so the bounds collapse to zero width at
  // box.x.
  if (maxX < minX) minX = maxX = box.x;
  out.bounds = {minX, top - contentH, maxX - minX, contentH};
  return out;
}

}  // namespace zv
