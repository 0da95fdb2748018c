/*
 * Stores JSON trees and fills them from text. Parse hands the text to simdjson, then copies the
 * result into Values laid out in one Arena, which the root value comes to own. A container or long
 * string is therefore either heap-owned or borrowed from that arena (kBorrowed), and the root also
 * carries kOwner, so destroying it releases the whole tree's blocks. Copies get heap storage of
 * their own, as do borrowed containers that outgrow their block, so edits may mix both kinds in
 * one tree. References and views into a tree last only until the value holding them is changed,
 * moved or destroyed.
 */
#include "engine/serial/json.h"

#include <simdjson.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <cmath>
#include <limits>
#include <memory>
#include <unordered_map>

namespace zv::json {

// Int and Double share one name because JSON text has a single number type, so messages read
// "expected number, got string".
const char* TypeName(Type t) {
  switch (t) {
    case Type::Null: return "null";
    case Type::Bool: return "bool";
    case Type::Int:
    case Type::Double: return "number";
    case Type::String: return "string";
    case Type::Array: return "array";
    case Type::Object: return "object";
  }
  // Reached only when t holds a value outside the enum.
  return "unknown";
}

namespace {

// The read-only operator[] overloads return a reference to this one null on a miss, so
// v["a"][2]["b"] can be chained through absent parts without a check at each step.
const Value kNull;

// A bump allocator for one parse: blocks and strings of the tree, freed all at once.
class Arena {
 public:
  explicit Arena(size_t firstChunk) : next_(std::max<size_t>(firstChunk, 4096)) {}
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  // Only raw chunks are released here; no destructor of a Value or Member stored in them runs.
  // Value::Destroy has to run those before it deletes the arena.
  ~Arena() {
    while (head_) {
      Chunk* c = head_;
      head_ = c->next;
      Recycle(c);
    }
  }
  void* Alloc(size_t n) {
    // Rounds up to a multiple of 8 so that the next block starts aligned: a request for 13 bytes
    // takes 16.
    n = (n + 7) & ~size_t{7};
    // What is left of the current chunk is abandoned when a request doesn't fit; it is freed with
    // the chunk.
    if (n > left_) NewChunk(n);
    void* p = cur_;
    cur_ += n;
    left_ -= n;
    return p;
  }

 private:
  struct Chunk {
    Chunk* next;
    size_t size;  // of the data that follows; keeps it 16-aligned
  };
  // One chunk kept for the next parse, whichever thread frees it: a document parsed again and
  // again (templates, notifications) reuses warm memory instead of asking for megabytes.
  static std::atomic<Chunk*>& Cached() {
    static std::atomic<Chunk*> cached{nullptr};
    return cached;
  }
  static constexpr size_t kMaxCached = size_t{16} << 20;

  static void Recycle(Chunk* c) {
    // The exchange stores c and hands back the chunk that was cached before, so the delete below
    // frees that one, or does nothing for null. A chunk over 16 MiB skips the exchange and is
    // deleted itself.
    if (c->size <= kMaxCached) c = Cached().exchange(c);
    ::operator delete(c);
  }

  void NewChunk(size_t atLeast) {
    // Chunk sizes double, so a large tree needs few of them. A single request larger than the
    // planned size gets a chunk of exactly that request.
    size_t size = std::max(next_, atLeast);
    next_ = size * 2;
    // Taking the cached chunk leaves null behind, so two threads can't end up with the same one.
    Chunk* c = Cached().exchange(nullptr);
    // A cached chunk must hold the request and be at least half the planned size. With 200000
    // bytes planned, one of 120000 is reused if the request fits, while one of 60000 is freed and
    // a new one allocated.
    if (c && c->size >= atLeast && c->size >= size / 2) {
      size = c->size;
    } else {
      ::operator delete(c);
      c = static_cast<Chunk*>(::operator new(sizeof(Chunk) + size));
      c->size = size;
    }
    c->next = head_;
    head_ = c;
    cur_ = reinterpret_cast<char*>(c + 1);
    left_ = size;
  }

  Chunk* head_ = nullptr;
  char* cur_ = nullptr;
  size_t left_ = 0;
  size_t next_;
};

// Element blocks: a header with the capacity (and, for a parse root, its arena) sits before the
// first element.
struct BlockHeader {
  uint64_t cap;
  Arena* arena;
};

// p must be a non-null pointer returned by AllocBlock, since the header is found purely by
// stepping back over its size.
template <class T>
BlockHeader* HeaderOf(T* p) {
  return reinterpret_cast<BlockHeader*>(reinterpret_cast<char*>(p) - sizeof(BlockHeader));
}

// Returns raw memory: the caller builds each element with placement new and keeps the count
// itself. The header's arena stays null until Adopt sets it on the root's block.
template <class T>
T* AllocBlock(size_t cap, Arena* arena = nullptr) {
  size_t bytes = sizeof(BlockHeader) + cap * sizeof(T);
  void* raw = arena ? arena->Alloc(bytes) : ::operator new(bytes);
  auto* h = static_cast<BlockHeader*>(raw);
  h->cap = cap;
  h->arena = nullptr;
  return reinterpret_cast<T*>(h + 1);
}

// An empty container has a null block, which counts as capacity 0.
template <class T>
size_t BlockCapacity(T* p) {
  return p ? static_cast<size_t>(HeaderOf(p)->cap) : 0;
}

// Only for blocks that came from operator new. An arena block is released with its chunk instead.
template <class T>
void FreeHeapBlock(T* p) {
  if (p) ::operator delete(HeaderOf(p));
}

// Counts are stored in 32 bits, so a larger size throws here rather than being cut down silently.
uint32_t CheckedCount(size_t n) {
  if (n > UINT32_MAX) throw std::length_error("json::Value: too many elements");
  return static_cast<uint32_t>(n);
}

}  // namespace

// Builds values in place: arena storage for parses, no duplicate-key check (the parser merges
// duplicates once per object).
struct ValueBuilder {
  // v must hold nothing that needs freeing, as its fields are simply overwritten. A capacity of 0
  // leaves a null block and no kBorrowed flag: an empty container has no tie to the arena.
  static void InitArray(Value& v, size_t cap, Arena* arena) {
    v.type_ = Type::Array;
    v.flags_ = arena && cap ? Value::kBorrowed : 0;
    v.n_ = 0;
    v.u_.a = cap ? AllocBlock<Value>(cap, arena) : nullptr;
  }
  static void InitObject(Value& v, size_t cap, Arena* arena) {
    v.type_ = Type::Object;
    v.flags_ = arena && cap ? Value::kBorrowed : 0;
    v.n_ = 0;
    v.u_.o = cap ? AllocBlock<Value::Member>(cap, arena) : nullptr;
  }
  // Precondition: room was reserved.
  static Value& AppendItem(Value& arr) { return *new (&arr.u_.a[arr.n_++]) Value(); }
  // The key is a std::string, so its characters may be on the heap even when the member itself is
  // in an arena. That is why members are destroyed one by one.
  static Value::Member& AppendMember(Value& obj, std::string_view key) {
    return *new (&obj.u_.o[obj.n_++]) Value::Member{std::string(key), Value()};
  }
  static void InitString(Value& v, std::string_view s, Arena* arena) {
    // Strings of up to kInline bytes are stored inside the value and need no arena space. Without
    // an arena, longer ones go to the heap.
    if (!arena || s.size() <= Value::kInline) {
      v.AssignString(s);
      return;
    }
    v.type_ = Type::String;
    v.flags_ = Value::kBorrowed;
    v.n_ = CheckedCount(s.size());
    v.u_.p = static_cast<char*>(arena->Alloc(s.size()));
    std::memcpy(v.u_.p, s.data(), s.size());
  }
  // Hands the arena to the root, whose block must be in it.
  static void Adopt(Value& root, std::unique_ptr<Arena> arena) {
    // The arena pointer is kept in the root's own block header, so the root must not be empty: an
    // empty container has no header to hold it.
    BlockHeader* h = root.IsArray() ? HeaderOf(root.u_.a) : HeaderOf(root.u_.o);
    h->arena = arena.release();
    root.flags_ = Value::kBorrowed | Value::kOwner;
  }
  static void MergeDuplicates(Value& obj);
};

// Copying before replacing means a failed copy leaves this value as it was, and that o may be an
// element of this value, as in v = v[0].
Value& Value::operator=(const Value& o) {
  if (this != &o) {
    Value copy(o);
    *this = std::move(copy);
  }
  return *this;
}

Value& Value::operator=(Value&& o) noexcept {
  if (this != &o) {
    // Taken first: `o` may live inside this value.
    Value taken(std::move(o));
    // This may free the block or the whole arena that o was in, so nothing below reads o.
    Destroy();
    type_ = taken.type_;
    flags_ = taken.flags_;
    n_ = taken.n_;
    u_ = taken.u_;
    // The storage now belongs to this value; without this the destructor of `taken` would free it.
    taken.Forget();
  }
  return *this;
}

// Fills a value that owns nothing yet. A borrowed value that is not the root can't give its
// storage away, because the arena dies with the root, so it is deep-copied and o stays as it was.
// A heap value or an arena's root hands over its pointers and forgets them.
void Value::TakeFrom(Value& o) {
  if ((o.flags_ & kBorrowed) && !(o.flags_ & kOwner)) {
    CopyFrom(o);
    return;
  }
  type_ = o.type_;
  flags_ = o.flags_;
  n_ = o.n_;
  u_ = o.u_;
  o.Forget();
}

Value Value::MakeArray() {
  Value v;
  v.type_ = Type::Array;
  v.u_.a = nullptr;
  return v;
}

Value Value::MakeObject() {
  Value v;
  v.type_ = Type::Object;
  v.u_.o = nullptr;
  return v;
}

// Overwrites the fields without freeing earlier storage, so the value must own none. The stored
// bytes have no terminating zero; n_ is the only record of the length.
void Value::AssignString(std::string_view s) {
  type_ = Type::String;
  flags_ = 0;
  n_ = CheckedCount(s.size());
  if (n_ <= kInline) {
    if (n_) std::memcpy(u_.s, s.data(), n_);
  } else {
    u_.p = new char[n_];
    std::memcpy(u_.p, s.data(), n_);
  }
}

void Value::CopyFrom(const Value& o) {
  // A copy owns its storage even when the source is borrowed, so it outlives the arena it was
  // copied from.
  flags_ = 0;
  switch (o.type_) {
    case Type::String:
      AssignString(o.AsString());
      return;
    case Type::Array: {
      type_ = Type::Array;
      n_ = 0;
      // The block is exactly as large as the count, so the first Push onto a copied array
      // reallocates.
      u_.a = o.n_ ? AllocBlock<Value>(o.n_) : nullptr;
      for (uint32_t i = 0; i < o.n_; ++i) {
        new (&u_.a[i]) Value(o.u_.a[i]);
        // Raised only after the element is built, so n_ doesn't cover raw memory.
        ++n_;
      }
      return;
    }
    case Type::Object: {
      type_ = Type::Object;
      n_ = 0;
      u_.o = o.n_ ? AllocBlock<Member>(o.n_) : nullptr;
      for (uint32_t i = 0; i < o.n_; ++i) {
        new (&u_.o[i]) Member(o.u_.o[i]);
        ++n_;
      }
      return;
    }
    default:
      type_ = o.type_;
      n_ = o.n_;
      u_ = o.u_;
  }
}

// Elements are destroyed even when their block is borrowed, since keys and values added later may
// own heap memory. The block itself is freed only when it is not borrowed.
void Value::Destroy() {
  bool owned = !(flags_ & kBorrowed);
  Arena* arena = nullptr;
  switch (type_) {
    case Type::String:
      if (owned && n_ > kInline) delete[] u_.p;
      break;
    case Type::Array:
      for (uint32_t i = 0; i < n_; ++i) u_.a[i].~Value();
      // Read before anything is freed, because the header is part of the arena it points to.
      if (flags_ & kOwner) arena = HeaderOf(u_.a)->arena;
      if (owned) FreeHeapBlock(u_.a);
      break;
    case Type::Object:
      for (uint32_t i = 0; i < n_; ++i) u_.o[i].~Member();
      if (flags_ & kOwner) arena = HeaderOf(u_.o)->arena;
      if (owned) FreeHeapBlock(u_.o);
      break;
    default: break;
  }
  // Must come after the elements' destructors: they and their block are inside this arena.
  delete arena;
  Forget();
}

// Makes room for `need` elements and leaves n_ alone. A borrowed block with spare room, for
// instance after Erase, is used in place; otherwise the container moves to the heap, and if it was
// the parse root its whole tree is deep-copied once and the arena released.
void Value::Grow(size_t need) {
  size_t cap = IsArray() ? BlockCapacity(u_.a) : BlockCapacity(u_.o);
  if (need <= cap) return;
  // Capacities at least double, starting from 4: pushing one by one gives 4, 8, 16, while needing
  // 100 with a capacity of 8 gives exactly 100.
  size_t next = std::max<size_t>({need, cap * 2, 4});
  CheckedCount(next);
  bool borrowed = flags_ & kBorrowed;
  Arena* arena = nullptr;
  if (IsArray()) {
    Value* block = AllocBlock<Value>(next);
    if (borrowed) {
      // Elements in an arena become copies of their own, so this block never points into it.
      for (uint32_t i = 0; i < n_; ++i) {
        new (&block[i]) Value(static_cast<const Value&>(u_.a[i]));
        u_.a[i].~Value();
      }
      if (flags_ & kOwner) arena = HeaderOf(u_.a)->arena;
    } else {
      // Values hold no pointers into themselves, so moving is a plain copy of the bytes.
      if (n_) std::memcpy(static_cast<void*>(block), u_.a, n_ * sizeof(Value));
      FreeHeapBlock(u_.a);
    }
    u_.a = block;
  } else {
    Member* block = AllocBlock<Member>(next);
    // A std::string key can't be relocated as plain bytes, so members are constructed anew one at
    // a time, unlike array elements.
    for (uint32_t i = 0; i < n_; ++i) {
      if (borrowed) {
        new (&block[i]) Member(static_cast<const Member&>(u_.o[i]));
      } else {
        new (&block[i]) Member(std::move(u_.o[i]));
      }
      u_.o[i].~Member();
    }
    if (borrowed && (flags_ & kOwner)) arena = HeaderOf(u_.o)->arena;
    if (!borrowed) FreeHeapBlock(u_.o);
    u_.o = block;
  }
  // The new block is on the heap and owned, so both arena flags go. The arena is deleted only now,
  // when each element has been copied out of it.
  flags_ = 0;
  delete arena;
}

// A null becomes an empty array, so an object has to exist as one before it can reserve. For
// strings, numbers and bools this does nothing.
void Value::Reserve(size_t n) {
  if (IsNull()) *this = MakeArray();
  if (IsArray() || IsObject()) Grow(n);
}

// A double is accepted only if it is a whole number in range: 3.0 gives 3, while 3.5, NaN and
// infinity give def.
int64_t Value::AsInt(int64_t def) const {
  if (IsInt()) return u_.i;
  if (IsDouble()) {
    double d = u_.d;
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    if (std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
      return static_cast<int64_t>(d);
    }
  }
  return def;
}

double Value::AsDouble(double def) const {
  if (IsDouble()) return u_.d;
  // Integers beyond 2^53 may be rounded to the nearest double.
  if (IsInt()) return static_cast<double>(u_.i);
  return def;
}

// A short string's view points into the value itself, so it ends when the value is moved or
// changed, including when a parent array grows and relocates it.
std::string_view Value::AsString(std::string_view def) const {
  if (!IsString()) return def;
  return n_ <= kInline ? std::string_view(u_.s, n_) : std::string_view(u_.p, n_);
}

const Value& Value::operator[](size_t i) const {
  if (IsArray() && i < n_) return u_.a[i];
  return kNull;
}

// Unlike operator[], this gives write access and throws on a bad index, since writes must not
// reach the shared null.
Value& Value::At(size_t i) {
  if (!IsArray() || i >= n_) throw std::out_of_range("json::Value::At: index out of range");
  return u_.a[i];
}

// v is taken by value, so pushing an element of this same array works: the copy exists before Grow
// relocates the block. The returned reference lasts until the next growth.
Value& Value::Push(Value v) {
  if (IsNull()) *this = MakeArray();
  if (!IsArray()) throw std::logic_error("json::Value::Push on a non-array");
  Grow(size_t{n_} + 1);
  Value* slot = new (&u_.a[n_]) Value(std::move(v));
  ++n_;
  return *slot;
}

std::span<const Value> Value::Items() const {
  if (IsArray() && n_) return {u_.a, n_};
  return {};
}

std::span<Value> Value::MutableItems() {
  if (IsArray() && n_) return {u_.a, n_};
  return {};
}

const Value* Value::Find(std::string_view key) const {
  if (!IsObject()) return nullptr;
  for (uint32_t i = 0; i < n_; ++i) {
    if (u_.o[i].key == key) return &u_.o[i].value;
  }
  return nullptr;
}

Value* Value::Find(std::string_view key) {
  return const_cast<Value*>(static_cast<const Value*>(this)->Find(key));
}

// Looks for a key starting at `hint` and wraps round once. Reading members in stored order costs
// one comparison each: with a, b, c the hint goes 0, 1, 2, 3, and 3 is then treated as 0. From
// hint 2, finding b tests c, a, b. A miss leaves the hint unchanged.
const Value* Value::FindFrom(std::string_view key, size_t& hint) const {
  if (!IsObject() || n_ == 0) return nullptr;
  size_t n = n_;
  size_t start = hint < n ? hint : 0;
  for (size_t k = 0; k < n; ++k) {
    size_t i = start + k;
    if (i >= n) i -= n;
    if (u_.o[i].key == key) {
      hint = i + 1;
      return &u_.o[i].value;
    }
  }
  return nullptr;
}

const Value& Value::operator[](std::string_view key) const {
  const Value* v = Find(key);
  return v ? *v : kNull;
}

// Doesn't look for an existing key, so the caller must have ruled one out, and the value must
// already be an object.
Value::Member& Value::AppendMember(std::string_view key) {
  Grow(size_t{n_} + 1);
  Member* m = new (&u_.o[n_]) Member{std::string(key), Value()};
  ++n_;
  return *m;
}

// An existing key keeps its position and only its value is replaced; a new key goes to the end. A
// null turns into an object first.
Value& Value::Set(std::string_view key, Value v) {
  if (IsNull()) *this = MakeObject();
  if (!IsObject()) throw std::logic_error("json::Value::Set on a non-object");
  if (Value* existing = Find(key)) {
    *existing = std::move(v);
    return *existing;
  }
  Member& m = AppendMember(key);
  m.value = std::move(v);
  return m.value;
}

bool Value::Erase(std::string_view key) {
  if (!IsObject()) return false;
  for (uint32_t i = 0; i < n_; ++i) {
    if (u_.o[i].key == key) {
      // Later members shift down one place to keep their order. Erasing b from a, b, c, d moves c
      // and d, destroys the fourth slot and leaves three members; the block keeps its capacity.
      for (uint32_t j = i + 1; j < n_; ++j) u_.o[j - 1] = std::move(u_.o[j]);
      u_.o[--n_].~Member();
      return true;
    }
  }
  return false;
}

std::span<const Value::Member> Value::Members() const {
  if (IsObject() && n_) return {u_.o, n_};
  return {};
}

std::span<Value::Member> Value::MutableMembers() {
  if (IsObject() && n_) return {u_.o, n_};
  return {};
}

// Numbers compare by value across the two types, so 1 equals 1.0. Arrays and objects compare
// position by position, so two objects with the same members in a different order are unequal.
bool operator==(const Value& a, const Value& b) {
  if (a.IsNumber() && b.IsNumber()) {
    if (a.IsInt() && b.IsInt()) return a.u_.i == b.u_.i;
    if (a.IsDouble() && b.IsDouble()) return a.u_.d == b.u_.d;
    // Mixed: equal only when the double holds exactly that integer.
    const Value& i = a.IsInt() ? a : b;
    const Value& d = a.IsInt() ? b : a;
    double dv = d.u_.d;
    // The range is tested before the cast, which would be undefined outside it. Comparing as
    // integers avoids rounding: 9007199254740993 differs from 9007199254740992.0, though
    // converting the integer to double would make them equal.
    return std::trunc(dv) == dv && dv >= -9223372036854775808.0 && dv < 9223372036854775808.0 &&
           static_cast<int64_t>(dv) == i.u_.i;
  }
  if (a.type_ != b.type_) return false;
  switch (a.type_) {
    case Type::Null: return true;
    case Type::Bool: return a.u_.b == b.u_.b;
    case Type::String: return a.AsString() == b.AsString();
    case Type::Array: {
      auto x = a.Items(), y = b.Items();
      return std::equal(x.begin(), x.end(), y.begin(), y.end());
    }
    case Type::Object: {
      auto x = a.Members(), y = b.Members();
      return std::equal(x.begin(), x.end(), y.begin(), y.end());
    }
    default: return false;
  }
}

// ---------------------------------------------------------------------------------------------
// Parsing: simdjson validates and builds its tape; the tape is copied into Values. When simdjson
// refuses a text, a small scanner walks it again to find where, since simdjson's DOM reports
// only what went wrong.

// Duplicate member names: keep the first position and the last value.
void ValueBuilder::MergeDuplicates(Value& obj) {
  size_t n = obj.n_;
  if (n < 2) return;
  Value::Member* members = obj.u_.o;
  // Small objects first get a check that allocates nothing; most of the work below is skipped if
  // it finds no repeat. Larger ones go straight to the map.
  if (n <= 16) {
    // Keys are sorted into 64 buckets by length and end characters; only keys sharing a bucket
    // are compared.
    uint8_t bucket[16];
    uint64_t seen = 0;
    bool dup = false;
    for (size_t i = 0; i < n && !dup; ++i) {
      const std::string& k = members[i].key;
      // For the key "id" this gives 2*7 + 105*3 + 100 = 429, and 429 & 63 is bucket 45. Equal keys
      // share a bucket, so a bucket seen for the first time can't hold a duplicate.
      unsigned h = static_cast<unsigned>(k.size()) * 7u;
      if (!k.empty()) h += static_cast<unsigned char>(k.front()) * 3u + static_cast<unsigned char>(k.back());
      bucket[i] = static_cast<uint8_t>(h & 63);
      uint64_t bit = uint64_t{1} << bucket[i];
      if (seen & bit) {
        for (size_t j = 0; j < i && !dup; ++j) dup = bucket[j] == bucket[i] && members[j].key == k;
      }
      seen |= bit;
    }
    if (!dup) return;
  }
  // Views into the keys stay valid: nothing is moved until the map is done with.
  std::unordered_map<std::string_view, size_t> first;
  first.reserve(n);
  std::vector<size_t> target(n);
  size_t count = 0;
  for (size_t i = 0; i < n; ++i) {
    // Each distinct key gets the next output index and a repeat gets the index of its first
    // occurrence: a, b, a yields targets 0, 1, 0 and a count of 2.
    auto [it, inserted] = first.try_emplace(std::string_view(members[i].key), count);
    target[i] = inserted ? count++ : it->second;
  }
  if (count == n) return;
  // Later duplicates overwrite the value at the first position; the rest is compacted.
  std::vector<Value::Member> out(count);
  size_t next = 0;
  for (size_t i = 0; i < n; ++i) {
    Value::Member& m = out[target[i]];
    // True only at a key's first occurrence, because a repeat's target is already below `next`.
    // Repeats therefore change the value and leave the key alone.
    if (target[i] == next) {
      m.key = std::move(members[i].key);
      ++next;
    }
    m.value = std::move(members[i].value);
  }
  for (size_t i = 0; i < count; ++i) members[i] = std::move(out[i]);
  // The leftover slots still hold constructed members, so they must be destroyed before n_ stops
  // covering them.
  for (size_t i = count; i < n; ++i) members[i].~Member();
  obj.n_ = static_cast<uint32_t>(count);
}

namespace {

// Copies one simdjson element, and everything below it, into `out`. The recursion goes as deep as
// the text nests, which the parser's depth limit bounds.
void Convert(simdjson::dom::element e, Value& out, Arena* arena) {
  using simdjson::dom::element_type;
  switch (e.type()) {
    case element_type::ARRAY: {
      simdjson::dom::array a = e.get_array().value_unsafe();
      size_t n = a.size();
      if (n >= 0xFFFFFF) {  // the tape's count saturates
        // The exact count is needed because AppendItem writes into the reserved block without
        // checking its capacity.
        n = 0;
        for ([[maybe_unused]] auto child : a) ++n;
      }
      ValueBuilder::InitArray(out, n, arena);
      for (simdjson::dom::element child : a) Convert(child, ValueBuilder::AppendItem(out), arena);
      break;
    }
    case element_type::OBJECT: {
      simdjson::dom::object o = e.get_object().value_unsafe();
      size_t n = o.size();
      if (n >= 0xFFFFFF) {
        n = 0;
        for ([[maybe_unused]] auto kv : o) ++n;
      }
      ValueBuilder::InitObject(out, n, arena);
      for (auto kv : o) Convert(kv.value, ValueBuilder::AppendMember(out, kv.key).value, arena);
      // Done once every member is in place, so the check runs per object rather than per
      // insertion.
      ValueBuilder::MergeDuplicates(out);
      break;
    }
    // `out` is a fresh null: scalars are written straight in.
    case element_type::INT64: new (&out) Value(e.get_int64().value_unsafe()); break;
    // simdjson reports this type only for integers above the int64 range, which Type::Int can't
    // hold. 9223372036854775808 becomes the double 2^63, for which AsInt returns its default.
    case element_type::UINT64: new (&out) Value(static_cast<double>(e.get_uint64().value_unsafe())); break;
    case element_type::DOUBLE: new (&out) Value(e.get_double().value_unsafe()); break;
    case element_type::STRING: ValueBuilder::InitString(out, e.get_string().value_unsafe(), arena); break;
    case element_type::BOOL: new (&out) Value(e.get_bool().value_unsafe()); break;
    case element_type::NULL_VALUE: break;
  }
}

// A tree of containers goes into one arena owned by its root; a lone scalar needs none.
void ConvertRoot(simdjson::dom::element root, size_t textSize, Value& out) {
  bool container = root.type() == simdjson::dom::element_type::ARRAY ||
                   root.type() == simdjson::dom::element_type::OBJECT;
  if (!container) {
    Convert(root, out, nullptr);
    return;
  }
  auto arena = std::make_unique<Arena>(textSize * 2);
  Convert(root, out, arena.get());
  // An empty root has no block to carry the arena, so the arena is freed on return.
  if (out.Size() > 0) ValueBuilder::Adopt(out, std::move(arena));
}

// Names the byte at pos for a message: 'x' if printable ASCII, byte 0x0A for a newline, or "end of
// input" past the end.
std::string Describe(std::string_view text, size_t pos) {
  if (pos >= text.size()) return "end of input";
  unsigned char c = static_cast<unsigned char>(text[pos]);
  char buf[32];
  if (c >= 0x20 && c < 0x7f) {
    std::snprintf(buf, sizeof buf, "'%c'", c);
  } else {
    std::snprintf(buf, sizeof buf, "byte 0x%02X", c);
  }
  return buf;
}

// A strict scanner that stops at the first fault. It runs only after simdjson has refused the
// text, so it aims at a precise position and message, not speed.
class Locator {
 public:
  Locator(std::string_view s, size_t maxDepth) : s_(s), maxDepth_(maxDepth) {}

  // True when a fault was found; offset() and message() describe it.
  bool Run() {
    // Replaces recursion: one entry per open container. The outer loop expects a value, the inner
    // one handles what may follow it.
    std::vector<bool> stack;  // true for an object
    SkipWs();
    for (;;) {
      // A value is expected at pos_.
      if (pos_ >= s_.size()) return Fail(pos_, "unexpected end of input, expected a value");
      char c = s_[pos_];
      if (c == '{' || c == '[') {
        // The container about to open counts too: with a limit of 2, "[[[" fails at offset 2.
        if (stack.size() + 1 > maxDepth_) {
          return Fail(pos_, "nesting deeper than " + std::to_string(maxDepth_) + " levels");
        }
        bool obj = c == '{';
        stack.push_back(obj);
        ++pos_;
        SkipWs();
        char close = obj ? '}' : ']';
        // An empty container is complete at once and falls through to the code after a value. This
        // is the only place where a bracket may close without a value before it, so "[1,]" fails
        // at offset 3.
        if (pos_ < s_.size() && s_[pos_] == close) {
          ++pos_;
          stack.pop_back();
        } else if (obj) {
          if (!MemberName()) return true;
          continue;
        } else {
          continue;
        }
      } else if (!Scalar()) {
        return true;
      }
      // After a value: close containers or move to the next element.
      for (;;) {
        SkipWs();
        // The outermost value is complete; only whitespace may follow.
        if (stack.empty()) {
          if (pos_ < s_.size()) return Fail(pos_, "unexpected " + Describe(s_, pos_) + " after the value");
          return false;
        }
        bool obj = stack.back();
        if (pos_ >= s_.size()) {
          return Fail(pos_, obj ? "unexpected end of input, expected ',' or '}'"
                                : "unexpected end of input, expected ',' or ']'");
        }
        char d = s_[pos_];
        if (d == (obj ? '}' : ']')) {
          ++pos_;
          stack.pop_back();
          continue;
        }
        if (d != ',') {
          return Fail(pos_, std::string("expected ',' or '") + (obj ? '}' : ']') + "', got " +
                                Describe(s_, pos_));
        }
        ++pos_;
        SkipWs();
        if (obj && !MemberName()) return true;
        break;
      }
    }
  }

  size_t offset() const { return offset_; }
  const std::string& message() const { return message_; }
  // Ends of integer tokens too long for 64 bits, which simdjson refuses.
  const std::vector<size_t>& bigIntegers() const { return bigIntegers_; }

 private:
  // Returns true so that Run can return it directly. The helpers, where false means a fault, call
  // it and then return false themselves.
  bool Fail(size_t at, std::string msg) {
    offset_ = at;
    message_ = std::move(msg);
    return true;
  }

  void SkipWs() {
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }

  // A member name and its colon; leaves pos_ at the value. False after a fault.
  bool MemberName() {
    if (pos_ >= s_.size() || s_[pos_] != '"') {
      Fail(pos_, "expected a member name in double quotes, got " + Describe(s_, pos_));
      return false;
    }
    if (!String()) return false;
    SkipWs();
    if (pos_ >= s_.size() || s_[pos_] != ':') {
      Fail(pos_, "expected ':' after the member name, got " + Describe(s_, pos_));
      return false;
    }
    ++pos_;
    SkipWs();
    return true;
  }

  bool Scalar() {
    char c = s_[pos_];
    if (c == '"') return String();
    if (c == '-' || (c >= '0' && c <= '9')) return Number();
    // The first letter alone picks the word, so "nulx" is reported as a bad null rather than as an
    // unexpected character.
    for (std::string_view word : {std::string_view("true"), std::string_view("false"), std::string_view("null")}) {
      if (c == word[0]) {
        if (s_.substr(pos_, word.size()) != word) {
          Fail(pos_, "invalid literal, expected '" + std::string(word) + "'");
          return false;
        }
        pos_ += word.size();
        return true;
      }
    }
    Fail(pos_, "unexpected " + Describe(s_, pos_) + ", expected a value");
    return false;
  }

  static int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Four hex digits after "\u" at pos_; -1 when malformed.
  int Hex4(size_t at) const {
    if (at + 4 > s_.size()) return -1;
    int v = 0;
    for (size_t k = 0; k < 4; ++k) {
      int h = Hex(s_[at + k]);
      if (h < 0) return -1;
      v = v * 16 + h;
    }
    return v;
  }

  bool String() {
    // Kept so that an unterminated string is reported at its opening quote rather than at the end
    // of the text.
    size_t start = pos_++;
    while (pos_ < s_.size()) {
      unsigned char c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) {
        Fail(pos_, "unescaped control character in string");
        return false;
      }
      if (c == '\\') {
        // A backslash as the last character leaves the loop and counts as an unterminated string.
        if (pos_ + 1 >= s_.size()) break;
        char e = s_[pos_ + 1];
        if (e == 'u') {
          int cp = Hex4(pos_ + 2);
          if (cp < 0) {
            Fail(pos_, "invalid \\u escape, expected four hex digits");
            return false;
          }
          size_t at = pos_;
          pos_ += 6;
          if (cp >= 0xD800 && cp < 0xDC00) {
            int lo = (pos_ + 1 < s_.size() && s_[pos_] == '\\' && s_[pos_ + 1] == 'u') ? Hex4(pos_ + 2) : -1;
            if (lo < 0xDC00 || lo > 0xDFFF) {
              Fail(at, "unpaired UTF-16 surrogate in \\u escape");
              return false;
            }
            pos_ += 6;
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            Fail(at, "unpaired UTF-16 surrogate in \\u escape");
            return false;
          }
          continue;
        }
        if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' && e != 't') {
          Fail(pos_, "invalid escape sequence in string");
          return false;
        }
        pos_ += 2;
        continue;
      }
      if (c >= 0x80) {
        size_t len = Utf8Length(pos_);
        if (len == 0) {
          Fail(pos_, "invalid UTF-8 in string");
          return false;
        }
        pos_ += len;
        continue;
      }
      ++pos_;
    }
    Fail(start, "unterminated string");
    return false;
  }

  // Length of the well-formed UTF-8 sequence at `at`, 0 when ill-formed (overlong forms,
  // surrogates and code points past U+10FFFF are ill-formed).
  size_t Utf8Length(size_t at) const {
    // Reads past the end give -1, which fails each range test, so a truncated sequence counts as
    // ill-formed.
    auto b = [&](size_t k) -> int {
      return at + k < s_.size() ? static_cast<unsigned char>(s_[at + k]) : -1;
    };
    int c0 = b(0);
    auto cont = [&](int c) { return c >= 0x80 && c <= 0xBF; };
    if (c0 >= 0xC2 && c0 <= 0xDF) return cont(b(1)) ? 2 : 0;
    if (c0 >= 0xE0 && c0 <= 0xEF) {
      int c1 = b(1);
      // Only the second byte has special limits: after E0 it starts at A0 to exclude overlong
      // forms, and after ED it stops at 9F to exclude surrogates. E2 82 AC gives 3, while ED A0 80
      // gives 0.
      int lo = c0 == 0xE0 ? 0xA0 : 0x80;
      int hi = c0 == 0xED ? 0x9F : 0xBF;
      return (c1 >= lo && c1 <= hi && cont(b(2))) ? 3 : 0;
    }
    if (c0 >= 0xF0 && c0 <= 0xF4) {
      int c1 = b(1);
      int lo = c0 == 0xF0 ? 0x90 : 0x80;
      int hi = c0 == 0xF4 ? 0x8F : 0xBF;
      return (c1 >= lo && c1 <= hi && cont(b(2)) && cont(b(3))) ? 4 : 0;
    }
    return 0;
  }

  // Checks the JSON number grammar, then the range. Each fault is reported at the start of the
  // number, not at the offending character.
  bool Number() {
    size_t start = pos_;
    auto digit = [&](size_t i) { return i < s_.size() && s_[i] >= '0' && s_[i] <= '9'; };
    if (s_[pos_] == '-') ++pos_;
    if (!digit(pos_)) {
      Fail(start, "invalid number, expected a digit");
      return false;
    }
    if (s_[pos_] == '0') {
      ++pos_;
      if (digit(pos_)) {
        Fail(start, "invalid number, leading zero");
        return false;
      }
    } else {
      while (digit(pos_)) ++pos_;
    }
    bool integer = true;
    if (pos_ < s_.size() && s_[pos_] == '.') {
      integer = false;
      ++pos_;
      if (!digit(pos_)) {
        Fail(start, "invalid number, expected a digit after '.'");
        return false;
      }
      while (digit(pos_)) ++pos_;
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      integer = false;
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (!digit(pos_)) {
        Fail(start, "invalid number, expected a digit in the exponent");
        return false;
      }
      while (digit(pos_)) ++pos_;
    }
    double d = 0;
    auto r = std::from_chars(s_.data() + start, s_.data() + pos_, d);
    // Only overflow is a fault: 1e400 is refused, while 1e-400 passes as an underflow.
    if (r.ec == std::errc::result_out_of_range && std::isinf(HugeGuess(start))) {
      Fail(start, "number out of range");
      return false;
    }
    if (integer) {
      bool negative = s_[start] == '-';
      std::string_view digits = s_.substr(start + negative, pos_ - start - negative);
      // Past int64 going down, past uint64 going up (20 digits always reads as a double).
      if (digits.size() >= 20 || (negative && digits.size() == 19 && digits > "9223372036854775808")) {
        bigIntegers_.push_back(pos_);
      }
    }
    return true;
  }

  // from_chars reports underflow and overflow alike; strtod tells them apart.
  double HugeGuess(size_t start) const {
    // strtod needs a terminating zero, which a view into the text doesn't have.
    std::string token(s_.substr(start, pos_ - start));
    return std::strtod(token.c_str(), nullptr);
  }

  std::string_view s_;
  size_t maxDepth_;
  size_t pos_ = 0;
  size_t offset_ = 0;
  std::string message_;
  std::vector<size_t> bigIntegers_;
};

ParseResult Failure(size_t offset, std::string_view message) {
  ParseResult r;
  r.offset = offset;
  r.error = "JSON parse error at offset " + std::to_string(offset) + ": " + std::string(message);
  return r;
}

// Parsers keep their buffers between calls; a huge document's buffers are not kept.
constexpr size_t kKeepCapacity = size_t{8} << 20;

}  // namespace

ParseResult Parse(std::string_view text, const ParseOptions& options) {
  if (text.size() > options.maxBytes) {
    return Failure(options.maxBytes, "document larger than " + std::to_string(options.maxBytes) + " bytes");
  }
  // One parser per thread, so threads don't share a tape. The parsed element points into the
  // parser, so it must be converted before the parser is used again or reset.
  thread_local std::unique_ptr<simdjson::dom::parser> parser;
  if (!parser) parser = std::make_unique<simdjson::dom::parser>();
  if (parser->max_depth() != options.maxDepth || parser->capacity() < text.size()) {
    // A change of depth limit alone keeps the capacity already reached.
    size_t cap = std::max(text.size(), parser->capacity());
    if (parser->allocate(std::max<size_t>(cap, 4096), options.maxDepth) != simdjson::SUCCESS) {
      // Dropped so that the next call on this thread starts with a new parser.
      parser.reset();
      return Failure(0, "out of memory");
    }
  }
  // simdjson reads up to SIMDJSON_PADDING bytes past the end: the text is copied into a buffer
  // kept between calls rather than one allocated per parse.
  struct Padded {
    std::unique_ptr<char[]> data;
    size_t capacity = 0;
  };
  thread_local Padded padded;
  size_t need = text.size() + simdjson::SIMDJSON_PADDING;
  if (padded.capacity < need) {
    padded.data.reset(new char[need]);
    padded.capacity = need;
  }
  if (!text.empty()) std::memcpy(padded.data.get(), text.data(), text.size());
  // Clears bytes left there by an earlier, longer text.
  std::memset(padded.data.get() + text.size(), 0, simdjson::SIMDJSON_PADDING);
  simdjson::dom::element root;
  // The false tells simdjson that the buffer already has its padding, so it makes no copy of its
  // own.
  auto err = parser->parse(padded.data.get(), text.size(), false).get(root);
  ParseResult result;
  if (err == simdjson::SUCCESS) {
    ConvertRoot(root, text.size(), result.value);
    result.ok = true;
  } else {
    Locator loc(text, options.maxDepth);
    if (loc.Run()) {
      // The scanner reads the caller's text, so the offset applies to it directly.
      result = Failure(loc.offset(), loc.message());
    } else if (err == simdjson::NUMBER_ERROR && !loc.bigIntegers().empty()) {
      // Integers past 64 bits are valid JSON; read them as doubles by giving each a fraction.
      std::string patched;
      patched.reserve(text.size() + 2 * loc.bigIntegers().size());
      size_t from = 0;
      // The recorded positions are token ends in ascending order, so the text is copied in pieces
      // with ".0" after each: [1,99999999999999999999] becomes [1,99999999999999999999.0].
      for (size_t end : loc.bigIntegers()) {
        patched.append(text.substr(from, end - from));
        patched += ".0";
        from = end;
      }
      patched.append(text.substr(from));
      // This string has no padding of its own, so simdjson is left to make a padded copy by
      // default.
      if (parser->parse(patched.data(), patched.size()).get(root) == simdjson::SUCCESS) {
        ConvertRoot(root, patched.size(), result.value);
        result.ok = true;
      } else {
        // The message is that of the first attempt, and the offset is 0 because the scanner found
        // no position to blame.
        result = Failure(0, simdjson::error_message(err));
      }
    } else {
      result = Failure(0, simdjson::error_message(err));
    }
  }
  // The result no longer refers to either buffer by now, so both can go. Above 8 MiB of capacity
  // the next parse on this thread allocates afresh.
  if (parser->capacity() > kKeepCapacity) {
    parser.reset();
    padded = Padded{};
  }
  return result;
}

}  // namespace zv::json
