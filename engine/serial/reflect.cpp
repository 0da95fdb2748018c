/*
 * Builds error messages that carry the path of the offending member, and reads and writes small
 * structs of floats. The readers push a path segment before checking a value, and Fail renders the
 * path while those segments are still in place. Readers return its false at once, so a failure
 * travels up unchanged.
 */
#include "engine/serial/reflect.h"

namespace zv {

std::string ReadContext::Path() const {
  std::string out;
  size_t kept = depth_ < kInlineDepth ? depth_ : kInlineDepth;
  for (size_t i = 0; i < kept; ++i) {
    const Segment& s = path_[i];
    if (s.isIndex) {
      out += '[';
      out += std::to_string(s.index);
      out += ']';
    } else {
      // A leading key takes no dot, nor does an index: modules, 2, version gives
      // modules[2].version.
      if (!out.empty()) out += '.';
      out += s.key;
    }
  }
  if (depth_ > kInlineDepth) out += "...";
  return out;
}

bool ReadContext::Fail(std::string_view message) {
  // The first message stays; a later failure further out would replace it with a shorter path.
  if (!error_.empty()) return false;
  std::string path = Path();
  if (!path.empty()) {
    error_ = path;
    error_ += ": ";
  }
  error_ += message;
  return false;
}

bool ReadContext::Expected(std::string_view what, const json::Value& v) {
  std::string msg = "expected ";
  msg += what;
  msg += ", got ";
  msg += json::TypeName(v.type());
  return Fail(msg);
}

namespace detail {

bool ReadNumber(const json::Value& v, double& out, ReadContext& ctx) {
  if (!v.IsNumber()) return ctx.Expected("number", v);
  out = v.AsDouble();
  return true;
}

bool ReadFloats(const json::Value& v, float* const* fields, const char* const* names, size_t n,
                size_t minArray, ReadContext& ctx) {
  if (v.IsObject()) {
    size_t hint = 0;
    for (size_t i = 0; i < n; ++i) {
      const json::Value* m = v.FindFrom(names[i], hint);
      if (!m || m->IsNull()) continue;
      PathScope scope(ctx, std::string_view(names[i]));
      if (!m->IsNumber()) return ctx.Expected("number", *m);
      *fields[i] = static_cast<float>(m->AsDouble());
    }
    return true;
  }
  if (v.IsArray()) {
    size_t count = v.Size();
    // An array may be as short as minArray: with n 3 and minArray 2, [1, 2] sets two fields and
    // leaves the third as it was.
    if (count < minArray || count > n) {
      std::string range = minArray == n ? std::to_string(n) : std::to_string(minArray) + " to " + std::to_string(n);
      return ctx.Fail("expected an array of " + range + " numbers, got " + std::to_string(count));
    }
    for (size_t i = 0; i < count; ++i) {
      PathScope scope(ctx, i);
      // Elements before a bad one are already stored when this fails.
      if (!v[i].IsNumber()) return ctx.Expected("number", v[i]);
      *fields[i] = static_cast<float>(v[i].AsDouble());
    }
    return true;
  }
  std::string what = "object or array of ";
  what += std::to_string(n);
  what += " numbers";
  return ctx.Expected(what, v);
}

void WriteFloats(json::Writer& w, const float* const* fields, const char* const* names, size_t n) {
  w.BeginObject();
  for (size_t i = 0; i < n; ++i) {
    w.Key(names[i]);
    w.Float(*fields[i]);
  }
  w.EndObject();
}

}  // namespace detail
}  // namespace zv
