#pragma once
// Field reflection and JSON records. A type describes its fields once:
//
//   struct ActivityLoadParams {
//     std::string sceneName;
//     bool isFavorited = false;
//     std::vector<AssetBundleParams> modules;
//     ZV_FIELDS(sceneName, isFavorited, modules)
//   };
//
// and that one description reads and writes it as a JSON record, and reads it as the authored
// fields of a document component. A type may write ZvFields by hand instead, to add computed
// members that are written but never read (v.WriteOnly("name", value)) or to include a base
// type's fields (Base::ZvFields(v)).
//
// Reading: members are matched by field name; members the text lacks, and members that are
// null, keep the field's current value; unknown members are ignored; a value of the wrong type
// is an error naming its path ("modules[2].version: expected number, got string").
// Writing: fields in declaration order, maps in insertion order, null for an empty optional.
//
// Other modules add types through JsonCodec<T> (see below).
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/core/math.h"
#include "engine/serial/json.h"
#include "engine/serial/json_writer.h"
#include "engine/serial/ordered_map.h"

// ---- ZV_FIELDS -------------------------------------------------------------------------------
// ZV_FOR_EACH(m, a, b, c) expands to m(a) m(b) m(c); the nested expansions allow 256 arguments.
#define ZV_PARENS_ ()
#define ZV_EXPAND_(...) ZV_EXPAND4_(ZV_EXPAND4_(ZV_EXPAND4_(ZV_EXPAND4_(__VA_ARGS__))))
#define ZV_EXPAND4_(...) ZV_EXPAND3_(ZV_EXPAND3_(ZV_EXPAND3_(ZV_EXPAND3_(__VA_ARGS__))))
#define ZV_EXPAND3_(...) ZV_EXPAND2_(ZV_EXPAND2_(ZV_EXPAND2_(ZV_EXPAND2_(__VA_ARGS__))))
#define ZV_EXPAND2_(...) ZV_EXPAND1_(ZV_EXPAND1_(ZV_EXPAND1_(ZV_EXPAND1_(__VA_ARGS__))))
#define ZV_EXPAND1_(...) __VA_ARGS__
#define ZV_FOR_EACH(macro, ...) __VA_OPT__(ZV_EXPAND_(ZV_FOR_EACH_HELPER_(macro, __VA_ARGS__)))
#define ZV_FOR_EACH_HELPER_(macro, a1, ...) \
  macro(a1) __VA_OPT__(ZV_FOR_EACH_AGAIN_ ZV_PARENS_(macro, __VA_ARGS__))
#define ZV_FOR_EACH_AGAIN_() ZV_FOR_EACH_HELPER_

#define ZV_FIELD_VISIT_(f) zv_visitor(#f, f);

// Declares the fields of the enclosing type, in order.
#define ZV_FIELDS(...)                                                        \
  template <class ZvVisitor_>                                                 \
  void ZvFields(ZvVisitor_& zv_visitor) {                                     \
    ZV_FOR_EACH(ZV_FIELD_VISIT_, __VA_ARGS__)                                 \
  }                                                                           \
  template <class ZvVisitor_>                                                 \
  void ZvFields(ZvVisitor_& zv_visitor) const {                               \
    ZV_FOR_EACH(ZV_FIELD_VISIT_, __VA_ARGS__)                                 \
  }

// The fields of Base first, then these.
#define ZV_FIELDS_WITH_BASE(Base, ...)                                        \
  template <class ZvVisitor_>                                                 \
  void ZvFields(ZvVisitor_& zv_visitor) {                                     \
    Base::ZvFields(zv_visitor);                                               \
    ZV_FOR_EACH(ZV_FIELD_VISIT_, __VA_ARGS__)                                 \
  }                                                                           \
  template <class ZvVisitor_>                                                 \
  void ZvFields(ZvVisitor_& zv_visitor) const {                               \
    Base::ZvFields(zv_visitor);                                               \
    ZV_FOR_EACH(ZV_FIELD_VISIT_, __VA_ARGS__)                                 \
  }

namespace zv {

// ---- Reading context -------------------------------------------------------------------------

// Base of the services a loader offers to the codecs of other modules while it reads (a
// document's references and assets); codecs find what they need with dynamic_cast.
class ReadScope {
 public:
  virtual ~ReadScope() = default;
};

// Carries the member path for error messages, the loader's services in `scope`, and in `user`
// whatever else a caller wants its own codecs to see.
class ReadContext {
 public:
  ReadScope* scope = nullptr;
  void* user = nullptr;

  template <class S>
  S* Scope() const {
    return dynamic_cast<S*>(scope);
  }

  // Segments past kInlineDepth are counted but not kept: such paths end in "...".
  void PushKey(std::string_view key) {
    if (depth_ < kInlineDepth) path_[depth_] = {key, 0, false};
    ++depth_;
  }
  void PushIndex(size_t index) {
    if (depth_ < kInlineDepth) path_[depth_] = {{}, index, true};
    ++depth_;
  }
  void Pop() { --depth_; }

  // "modules[2].version"; empty at the top.
  std::string Path() const;

  // Records the first failure as "path: message" and returns false, so codecs can write
  // `return ctx.Fail(...)`.
  bool Fail(std::string_view message);
  // "expected <what>, got <type of v>".
  bool Expected(std::string_view what, const json::Value& v);

  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  struct Segment {
    std::string_view key;  // views a field name or a member key that outlives the read
    size_t index;
    bool isIndex;
  };
  // Fixed storage: reading pushes and pops a segment per member, and only errors read them.
  static constexpr size_t kInlineDepth = 48;
  Segment path_[kInlineDepth];
  size_t depth_ = 0;
  std::string error_;
};

// Pushes a path segment for the scope.
class PathScope {
 public:
  PathScope(ReadContext& ctx, std::string_view key) : ctx_(ctx) { ctx.PushKey(key); }
  PathScope(ReadContext& ctx, size_t index) : ctx_(ctx) { ctx.PushIndex(index); }
  ~PathScope() { ctx_.Pop(); }
  PathScope(const PathScope&) = delete;
  PathScope& operator=(const PathScope&) = delete;

 private:
  ReadContext& ctx_;
};

// ---- Codecs ----------------------------------------------------------------------------------

// The customisation point: specialise for a type (or a family, through Enable) with
//   static bool Read(const json::Value&, T&, ReadContext&);   // false after ctx.Fail(...)
//   static void Write(json::Writer&, const T&);
// and, when null means something to the type, `static constexpr bool kReadsNull = true;`
// (otherwise null keeps the current value and Read never sees it).
template <class T, class Enable = void>
struct JsonCodec;

namespace detail {
struct ProbeVisitor {
  template <class F>
  void operator()(const char*, F&) {}
  template <class F>
  void WriteOnly(const char*, const F&) {}
};

template <class T>
constexpr bool ReadsNull() {
  if constexpr (requires { JsonCodec<T>::kReadsNull; }) {
    return JsonCodec<T>::kReadsNull;
  } else {
    return false;
  }
}
}  // namespace detail

template <class T>
concept Reflected = requires(T& t, detail::ProbeVisitor& v) { t.ZvFields(v); };

template <class T>
bool ReadValue(const json::Value& v, T& out, ReadContext& ctx) {
  if constexpr (!detail::ReadsNull<T>()) {
    if (v.IsNull()) return true;
  }
  if (JsonCodec<T>::Read(v, out, ctx)) return true;
  if (!ctx.failed()) ctx.Fail("invalid value");
  return false;
}

template <class T>
void WriteValue(json::Writer& w, const T& v) {
  JsonCodec<T>::Write(w, v);
}

namespace detail {

class FieldReader {
 public:
  FieldReader(const json::Value& obj, ReadContext& ctx) : obj_(obj), ctx_(ctx) {}
  template <class F>
  void operator()(const char* name, F& field) {
    if (!ok_) return;
    const json::Value* m = obj_.FindFrom(name, hint_);
    if (!m) return;
    ctx_.PushKey(name);
    ok_ = ReadValue(*m, field, ctx_);
    ctx_.Pop();
  }
  template <class F>
  void WriteOnly(const char*, const F&) {}
  bool ok() const { return ok_; }

 private:
  const json::Value& obj_;
  ReadContext& ctx_;
  size_t hint_ = 0;
  bool ok_ = true;
};

class FieldWriter {
 public:
  explicit FieldWriter(json::Writer& w) : w_(w) {}
  template <class F>
  void operator()(const char* name, const F& field) {
    w_.Key(name);
    WriteValue(w_, field);
  }
  template <class F>
  void WriteOnly(const char* name, const F& value) {
    (*this)(name, value);
  }

 private:
  json::Writer& w_;
};

bool ReadNumber(const json::Value& v, double& out, ReadContext& ctx);
bool ReadFloats(const json::Value& v, float* const* fields, const char* const* names, size_t n,
                size_t minArray, ReadContext& ctx);
void WriteFloats(json::Writer& w, const float* const* fields, const char* const* names, size_t n);

}  // namespace detail

// Reads the members of `obj` into the fields of `out` (which must be an object).
template <Reflected T>
bool ReadFields(const json::Value& obj, T& out, ReadContext& ctx) {
  if (!obj.IsObject()) return ctx.Expected("object", obj);
  detail::FieldReader reader(obj, ctx);
  out.ZvFields(reader);
  return reader.ok();
}

template <Reflected T>
void WriteFields(json::Writer& w, const T& v) {
  detail::FieldWriter fw(w);
  w.BeginObject();
  if constexpr (requires(const T& t, detail::FieldWriter& f) { t.ZvFields(f); }) {
    v.ZvFields(fw);
  } else {
    // A hand-written ZvFields without a const twin; the writer only reads the fields.
    const_cast<T&>(v).ZvFields(fw);
  }
  w.EndObject();
}

template <Reflected T>
struct JsonCodec<T> {
  static bool Read(const json::Value& v, T& out, ReadContext& ctx) { return ReadFields(v, out, ctx); }
  static void Write(json::Writer& w, const T& v) { WriteFields(w, v); }
};

template <>
struct JsonCodec<bool> {
  static bool Read(const json::Value& v, bool& out, ReadContext& ctx) {
    if (!v.IsBool()) return ctx.Expected("bool", v);
    out = v.AsBool();
    return true;
  }
  static void Write(json::Writer& w, bool b) { w.Bool(b); }
};

template <class T>
struct JsonCodec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static bool Read(const json::Value& v, T& out, ReadContext& ctx) {
    if (v.IsInt()) {
      int64_t i = v.AsInt();
      if (!std::in_range<T>(i)) return ctx.Fail("integer " + std::to_string(i) + " out of range");
      out = static_cast<T>(i);
      return true;
    }
    if (v.IsDouble()) {
      double d = v.AsDouble();
      if (std::trunc(d) != d) return ctx.Fail("expected integer, got a fraction");
      // max + 1.0 rounds to the exact power of two just past the range, also for 64 bits.
      if (!(d >= static_cast<double>(std::numeric_limits<T>::min()) &&
            d < static_cast<double>(std::numeric_limits<T>::max()) + 1.0)) {
        return ctx.Fail("integer out of range");
      }
      out = static_cast<T>(d);
      return true;
    }
    return ctx.Expected("integer", v);
  }
  static void Write(json::Writer& w, T v) {
    if constexpr (std::is_signed_v<T>) {
      w.Int(static_cast<int64_t>(v));
    } else {
      w.Uint(static_cast<uint64_t>(v));
    }
  }
};

template <class T>
struct JsonCodec<T, std::enable_if_t<std::is_floating_point_v<T>>> {
  static bool Read(const json::Value& v, T& out, ReadContext& ctx) {
    double d;
    if (!detail::ReadNumber(v, d, ctx)) return false;
    if (std::isinf(static_cast<T>(d))) return ctx.Fail("number out of range");
    out = static_cast<T>(d);
    return true;
  }
  static void Write(json::Writer& w, T v) {
    if constexpr (std::is_same_v<T, float>) {
      w.Float(v);
    } else {
      w.Double(static_cast<double>(v));
    }
  }
};

// Enums are integers in JSON.
template <class T>
struct JsonCodec<T, std::enable_if_t<std::is_enum_v<T>>> {
  using U = std::underlying_type_t<T>;
  static bool Read(const json::Value& v, T& out, ReadContext& ctx) {
    U u{};
    if (!JsonCodec<U>::Read(v, u, ctx)) return false;
    out = static_cast<T>(u);
    return true;
  }
  static void Write(json::Writer& w, T v) { JsonCodec<U>::Write(w, static_cast<U>(v)); }
};

template <>
struct JsonCodec<std::string> {
  static bool Read(const json::Value& v, std::string& out, ReadContext& ctx) {
    if (!v.IsString()) return ctx.Expected("string", v);
    out.assign(v.AsString());
    return true;
  }
  static void Write(json::Writer& w, const std::string& s) { w.String(s); }
};

// Any JSON, kept as is.
template <>
struct JsonCodec<json::Value> {
  static constexpr bool kReadsNull = true;
  static bool Read(const json::Value& v, json::Value& out, ReadContext&) {
    out = v;
    return true;
  }
  static void Write(json::Writer& w, const json::Value& v) { w.Write(v); }
};

template <class T>
struct JsonCodec<std::optional<T>> {
  static constexpr bool kReadsNull = true;
  static bool Read(const json::Value& v, std::optional<T>& out, ReadContext& ctx) {
    if (v.IsNull()) {
      out.reset();
      return true;
    }
    if (!out) out.emplace();
    return ReadValue(v, *out, ctx);
  }
  static void Write(json::Writer& w, const std::optional<T>& v) {
    if (v) {
      WriteValue(w, *v);
    } else {
      w.Null();
    }
  }
};

// A list replaces the field's list; null elements are default values.
template <class T, class A>
struct JsonCodec<std::vector<T, A>> {
  static bool Read(const json::Value& v, std::vector<T, A>& out, ReadContext& ctx) {
    if (!v.IsArray()) return ctx.Expected("array", v);
    const auto& items = v.Items();
    out.clear();
    out.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
      PathScope scope(ctx, i);
      if constexpr (std::is_same_v<T, bool>) {
        bool b = false;
        if (!ReadValue(items[i], b, ctx)) return false;
        out.push_back(b);
      } else {
        out.emplace_back();
        if (!ReadValue(items[i], out.back(), ctx)) return false;
      }
    }
    return true;
  }
  static void Write(json::Writer& w, const std::vector<T, A>& v) {
    w.BeginArray();
    for (const auto& item : v) WriteValue(w, static_cast<const T&>(item));
    w.EndArray();
  }
};

// A map replaces the field's map, in the text's member order.
template <class V>
struct JsonCodec<OrderedMap<std::string, V>> {
  static bool Read(const json::Value& v, OrderedMap<std::string, V>& out, ReadContext& ctx) {
    if (!v.IsObject()) return ctx.Expected("object", v);
    out.clear();
    out.reserve(v.Size());
    for (const auto& m : v.Members()) {
      PathScope scope(ctx, std::string_view(m.key));
      V value{};
      if (!ReadValue(m.value, value, ctx)) return false;
      out.insert_or_assign(m.key, std::move(value));
    }
    return true;
  }
  static void Write(json::Writer& w, const OrderedMap<std::string, V>& v) {
    w.BeginObject();
    for (const auto& [key, value] : v) {
      w.Key(key);
      WriteValue(w, value);
    }
    w.EndObject();
  }
};

// Vectors, quaternions, colours and rects read from {"x":..,"y":..} objects (missing members
// keep their values) or from [x, y, ...] arrays, and are written as objects.
#define ZV_FLOAT_STRUCT_CODEC_(Type, MinArray, ...)                                          \
  template <>                                                                                \
  struct JsonCodec<Type> {                                                                   \
    static bool Read(const json::Value& v, Type& out, ReadContext& ctx) {                   \
      auto& o = out;                                                                         \
      float* fields[] = {ZV_FOR_EACH(ZV_FLOAT_FIELD_PTR_, __VA_ARGS__)};                     \
      static constexpr const char* names[] = {ZV_FOR_EACH(ZV_FLOAT_FIELD_NAME_, __VA_ARGS__)}; \
      return detail::ReadFloats(v, fields, names, std::size(fields), MinArray, ctx);        \
    }                                                                                        \
    static void Write(json::Writer& w, const Type& in) {                                     \
      auto& o = const_cast<Type&>(in);                                                       \
      float* fields[] = {ZV_FOR_EACH(ZV_FLOAT_FIELD_PTR_, __VA_ARGS__)};                     \
      static constexpr const char* names[] = {ZV_FOR_EACH(ZV_FLOAT_FIELD_NAME_, __VA_ARGS__)}; \
      detail::WriteFloats(w, fields, names, std::size(fields));                              \
    }                                                                                        \
  };
#define ZV_FLOAT_FIELD_PTR_(f) &o.f,
#define ZV_FLOAT_FIELD_NAME_(f) #f,

ZV_FLOAT_STRUCT_CODEC_(Vec2, 2, x, y)
ZV_FLOAT_STRUCT_CODEC_(Vec3, 2, x, y, z)
ZV_FLOAT_STRUCT_CODEC_(Vec4, 4, x, y, z, w)
ZV_FLOAT_STRUCT_CODEC_(Quat, 4, x, y, z, w)
ZV_FLOAT_STRUCT_CODEC_(Color, 3, r, g, b, a)
ZV_FLOAT_STRUCT_CODEC_(Rect, 4, x, y, width, height)

#undef ZV_FLOAT_STRUCT_CODEC_
#undef ZV_FLOAT_FIELD_PTR_
#undef ZV_FLOAT_FIELD_NAME_

// ---- Records ---------------------------------------------------------------------------------

// Reads `v` into `out`. On failure `*error` (when given) holds the message and `out` may be
// partly read.
template <class T>
bool ReadRecord(const json::Value& v, T& out, std::string* error = nullptr) {
  ReadContext ctx;
  if (ReadValue(v, out, ctx)) return true;
  if (error) *error = ctx.error();
  return false;
}

template <class T>
bool ReadRecord(std::string_view text, T& out, std::string* error = nullptr) {
  json::ParseResult parsed = json::Parse(text);
  if (!parsed.ok) {
    if (error) *error = std::move(parsed.error);
    return false;
  }
  return ReadRecord(parsed.value, out, error);
}
// Text overloads spelled out, since text also converts to json::Value.
template <class T>
bool ReadRecord(const char* text, T& out, std::string* error = nullptr) {
  return ReadRecord(std::string_view(text), out, error);
}
template <class T>
bool ReadRecord(const std::string& text, T& out, std::string* error = nullptr) {
  return ReadRecord(std::string_view(text), out, error);
}

template <class T>
std::string WriteRecord(const T& v, int indent = 0) {
  json::Writer w(indent);
  WriteValue(w, v);
  return w.Take();
}

// The JSON value of `v`, for building messages that mix records with free members.
template <class T>
json::Value ToJsonValue(const T& v) {
  return json::Parse(WriteRecord(v)).value;
}

}  // namespace zv
