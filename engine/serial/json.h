#pragma once
// A small JSON DOM: what the parser produces and what records, documents and free parameters
// carry. Objects keep their members in insertion order, so what is read can be written back in the
// same order. A value is 16 bytes (short strings inline, containers in one block each), which
// keeps the copy of a large document cheap.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace zv::json {

enum class Type : uint8_t { Null, Bool, Int, Double, String, Array, Object };

// "null", "bool", "number", "string", "array", "object": the words used in error messages.
const char* TypeName(Type t);

class Value {
 public:
  struct Member;

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : type_(Type::Bool) { u_.b = b; }
  template <class I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>, int> = 0>
  Value(I i) : type_(Type::Int) {
    u_.i = static_cast<int64_t>(i);
  }
  Value(double d) : type_(Type::Double) { u_.d = d; }
  Value(float f) : type_(Type::Double) { u_.d = static_cast<double>(f); }
  Value(const char* s) { AssignString(std::string_view(s)); }
  Value(std::string_view s) { AssignString(s); }
  Value(const std::string& s) { AssignString(s); }

  Value(const Value& o) { CopyFrom(o); }
  Value(Value&& o) noexcept { TakeFrom(o); }
  Value& operator=(const Value& o);
  Value& operator=(Value&& o) noexcept;
  ~Value() {
    if (type_ >= Type::String) Destroy();  // scalars own nothing
  }

  static Value MakeArray();
  static Value MakeObject();

  Type type() const { return type_; }
  bool IsNull() const { return type_ == Type::Null; }
  bool IsBool() const { return type_ == Type::Bool; }
  bool IsInt() const { return type_ == Type::Int; }
  bool IsDouble() const { return type_ == Type::Double; }
  bool IsNumber() const { return IsInt() || IsDouble(); }
  bool IsString() const { return type_ == Type::String; }
  bool IsArray() const { return type_ == Type::Array; }
  bool IsObject() const { return type_ == Type::Object; }

  // Accessors answer the default when the value is of another type. AsInt takes a double only
  // when it is integral and in range; AsDouble takes either number.
  bool AsBool(bool def = false) const { return IsBool() ? u_.b : def; }
  int64_t AsInt(int64_t def = 0) const;
  double AsDouble(double def = 0) const;
  std::string_view AsString(std::string_view def = {}) const;

  // Size() counts elements of an array or members of an object, 0 otherwise.
  size_t Size() const { return IsArray() || IsObject() ? n_ : 0; }
  bool Empty() const { return Size() == 0; }
  void Reserve(size_t n);  // for an array or object (a null value becomes an array)

  // Arrays.
  const Value& operator[](size_t i) const;  // null when out of range or not an array
  Value& At(size_t i);                      // precondition: IsArray() and i < Size()
  Value& Push(Value v);                     // a null value becomes an array first
  std::span<const Value> Items() const;     // empty for non-arrays
  std::span<Value> MutableItems();

  // Objects. Set replaces an existing member in place, else appends.
  const Value* Find(std::string_view key) const;
  Value* Find(std::string_view key);
  // Find starting at `hint` and wrapping around; `hint` moves past the match. Readers that look
  // up fields in declaration order find each one at the first probe.
  const Value* FindFrom(std::string_view key, size_t& hint) const;
  const Value& operator[](std::string_view key) const;  // null when absent or not an object
  bool Contains(std::string_view key) const { return Find(key) != nullptr; }
  Value& Set(std::string_view key, Value v);  // a null value becomes an object first
  bool Erase(std::string_view key);
  std::span<const Member> Members() const;  // empty for non-objects
  std::span<Member> MutableMembers();

  // Numbers compare by value, so 3 equals 3.0; objects compare member by member in order.
  friend bool operator==(const Value& a, const Value& b);

 private:
  friend struct ValueBuilder;
  static constexpr uint32_t kInline = 8;  // strings up to this length live in the value itself
  // Parsed documents keep their strings and blocks in one arena owned by the root value.
  static constexpr uint8_t kBorrowed = 1;  // storage lives in an arena this value does not own
  static constexpr uint8_t kOwner = 2;     // root of a parse: frees the arena

  void AssignString(std::string_view s);
  void CopyFrom(const Value& o);
  // A move; values whose storage belongs to another root's arena are copied instead, so a
  // value taken out of a parsed tree never outlives what it points into.
  void TakeFrom(Value& o);
  void Destroy();
  void Forget() {
    type_ = Type::Null;
    flags_ = 0;
    n_ = 0;
  }
  Value* ArrayData() const { return u_.a; }
  Member* ObjectData() const { return u_.o; }
  void Grow(size_t need);
  Member& AppendMember(std::string_view key);  // no check for an existing key

  Type type_ = Type::Null;
  uint8_t flags_ = 0;
  uint32_t n_ = 0;  // string length, element or member count
  union Payload {
    bool b;
    int64_t i;
    double d;
    char s[kInline];
    char* p;
    Value* a;
    Member* o;
  } u_{};
};

struct Value::Member {
  std::string key;
  Value value;
  friend bool operator==(const Member& a, const Member& b) {
    return a.key == b.key && a.value == b.value;
  }
};

struct ParseResult {
  bool ok = false;
  Value value;
  std::string error;  // "JSON parse error at offset N: ..."
  size_t offset = 0;  // byte offset of the fault in the input
  explicit operator bool() const { return ok; }
};

struct ParseOptions {
  size_t maxDepth = 512;
  size_t maxBytes = size_t{256} << 20;
};

// Strict RFC 8259 (UTF-8 validated, one value, nothing but whitespace after it). Integers that
// fit int64 are ints, every other number a double. Duplicate member names keep the first
// position and the last value, as Set would.
ParseResult Parse(std::string_view text, const ParseOptions& options = {});

}  // namespace zv::json
