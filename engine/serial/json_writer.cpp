/*
 * Turns a value tree, or a sequence of direct calls, into JSON text in one growing string.
 * Scalars, keys and opening brackets first go through BeforeValue, which uses the stack of open
 * containers and the after-key flag to decide on a comma and a line break. Write walks a value
 * recursively through those same calls, and Serialize wraps it for one-shot use. Callers must pair
 * each Begin with its End and follow each Key with exactly one value, since nothing here reports a
 * misuse.
 */
#include "engine/serial/json_writer.h"

#include <charconv>
#include <cmath>

namespace zv::json {

namespace {

// Length of the well-formed UTF-8 sequence at s[i], 0 when ill-formed.
size_t Utf8Length(std::string_view s, size_t i) {
  // Reading past the end gives -1, which fails the range tests below, so a truncated sequence
  // counts as ill-formed.
  auto b = [&](size_t k) -> int { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : -1; };
  auto cont = [](int c) { return c >= 0x80 && c <= 0xBF; };
  int c0 = b(0);
  if (c0 >= 0xC2 && c0 <= 0xDF) return cont(b(1)) ? 2 : 0;
  if (c0 >= 0xE0 && c0 <= 0xEF) {
    int c1 = b(1);
    // The second byte is narrowed to reject overlong forms after E0 and surrogates after ED.
    int lo = c0 == 0xE0 ? 0xA0 : 0x80, hi = c0 == 0xED ? 0x9F : 0xBF;
    return c1 >= lo && c1 <= hi && cont(b(2)) ? 3 : 0;
  }
  if (c0 >= 0xF0 && c0 <= 0xF4) {
    int c1 = b(1);
    // F0 needs at least 90 to rule out overlong forms; F4 stops at 8F, the limit of U+10FFFF.
    int lo = c0 == 0xF0 ? 0x90 : 0x80, hi = c0 == 0xF4 ? 0x8F : 0xBF;
    return c1 >= lo && c1 <= hi && cont(b(2)) && cont(b(3)) ? 4 : 0;
  }
  return 0;
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  size_t run = 0;  // start of the pending run of bytes that need no escaping
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      size_t len = Utf8Length(s, i);
      if (len) {
        i += len;
        continue;
      }
    }
    out.append(s.data() + run, i - run);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 15]);
        } else {
          out += "\xEF\xBF\xBD";  // U+FFFD for a byte that starts no valid sequence
        }
    }
    // Only one byte is skipped, so the rest of a broken sequence is examined afresh: E2 82 41
    // gives two U+FFFD and then A.
    run = ++i;
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}

void Writer::Clear() {
  out_.clear();
  stack_.clear();
  afterKey_ = false;
}

void Writer::Newline() {
  out_.push_back('\n');
  out_.append(stack_.size() * static_cast<size_t>(indent_), ' ');
}

// A value after a key takes no separator, because Key already placed the comma and line break for
// the whole member.
void Writer::BeforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (stack_.empty()) return;
  Frame& f = stack_.back();
  if (!f.empty) out_.push_back(',');
  f.empty = false;
  if (indent_ > 0) Newline();
}

void Writer::Null() {
  BeforeValue();
  out_ += "null";
}

void Writer::Bool(bool b) {
  BeforeValue();
  out_ += b ? "true" : "false";
}

void Writer::Int(int64_t i) {
  BeforeValue();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, i);
  out_.append(buf, r.ptr);
}

void Writer::Uint(uint64_t u) {
  BeforeValue();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, u);
  out_.append(buf, r.ptr);
}

void Writer::Double(double d) {
  // This test precedes BeforeValue because Null calls it too; a second call could add a stray
  // comma.
  if (!std::isfinite(d)) return Null();
  BeforeValue();
  char buf[32];
  // A whole number gets no decimal point: 3.0 becomes 3, which Parse reads as an int that still
  // compares equal.
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  out_.append(buf, r.ptr);
}

void Writer::Float(float f) {
  if (!std::isfinite(f)) return Null();
  BeforeValue();
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, f);
  out_.append(buf, r.ptr);
}

void Writer::String(std::string_view s) {
  BeforeValue();
  AppendQuoted(out_, s);
}

void Writer::Raw(std::string_view json) {
  BeforeValue();
  out_ += json;
}

void Writer::BeginObject() {
  BeforeValue();
  out_.push_back('{');
  // Pushed after BeforeValue, so the comma and indentation belong to the enclosing container.
  stack_.push_back({true, true});
}

void Writer::Key(std::string_view key) {
  BeforeValue();
  AppendQuoted(out_, key);
  out_ += indent_ > 0 ? ": " : ":";
  afterKey_ = true;
}

void Writer::EndObject() {
  bool empty = stack_.empty() || stack_.back().empty;
  if (!stack_.empty()) stack_.pop_back();
  // The frame is already popped, so the bracket lines up with its container's parent level; an
  // empty object stays {}.
  if (indent_ > 0 && !empty) Newline();
  out_.push_back('}');
}

void Writer::BeginArray() {
  BeforeValue();
  out_.push_back('[');
  stack_.push_back({false, true});
}

void Writer::EndArray() {
  bool empty = stack_.empty() || stack_.back().empty;
  if (!stack_.empty()) stack_.pop_back();
  if (indent_ > 0 && !empty) Newline();
  out_.push_back(']');
}

void Writer::Write(const json::Value& v) {
  switch (v.type()) {
    case Type::Null: Null(); break;
    case Type::Bool: Bool(v.AsBool()); break;
    case Type::Int: Int(v.AsInt()); break;
    case Type::Double: Double(v.AsDouble()); break;
    case Type::String: String(v.AsString()); break;
    case Type::Array:
      BeginArray();
      for (const auto& item : v.Items()) Write(item);
      EndArray();
      break;
    case Type::Object:
      BeginObject();
      for (const auto& m : v.Members()) {
        Key(m.key);
        Write(m.value);
      }
      EndObject();
      break;
  }
}

std::string Serialize(const json::Value& v, int indent) {
  Writer w(indent);
  w.Write(v);
  return w.Take();
}

}  // namespace zv::json
