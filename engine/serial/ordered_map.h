/*
 * Keeps the entries of a map in one vector, in the order they were added, so iterating yields
 * insertion order. Lookups go through IndexOf, which turns a key into a vector position, by linear
 * scan while the hash index is empty and through the index otherwise. Append and Reindex keep that
 * index in step: it is either empty or maps each key to its current position. Appending can move
 * the storage, so iterators and references may not survive it.
 */
#pragma once
// A map that remembers insertion order: records write their maps back in the order they were
// read or filled. Small maps are searched linearly; larger ones keep a hash index beside.
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zv {

namespace detail {
// The transparent tag, paired with equal_to<> in the index, lets a string_view be searched for
// directly; a string and a view of the same text hash alike.
struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
}  // namespace detail

template <class K, class V>
class OrderedMap {
 public:
  using key_type = K;
  using mapped_type = V;
  using value_type = std::pair<K, V>;  // changing .first through an iterator is not allowed
  using iterator = typename std::vector<value_type>::iterator;
  using const_iterator = typename std::vector<value_type>::const_iterator;
  // String keys are looked up by string_view without building a std::string.
  using Lookup = std::conditional_t<std::is_same_v<K, std::string>, std::string_view, const K&>;

  OrderedMap() = default;
  OrderedMap(std::initializer_list<value_type> init) {
    for (const auto& kv : init) insert_or_assign(kv.first, kv.second);
  }

  iterator begin() { return items_.begin(); }
  iterator end() { return items_.end(); }
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }
  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  void reserve(size_t n) { items_.reserve(n); }
  void clear() {
    items_.clear();
    index_.clear();
  }

  iterator find(Lookup key) {
    size_t i = IndexOf(key);
    return i == kNone ? items_.end() : items_.begin() + static_cast<ptrdiff_t>(i);
  }
  const_iterator find(Lookup key) const {
    size_t i = IndexOf(key);
    return i == kNone ? items_.end() : items_.begin() + static_cast<ptrdiff_t>(i);
  }
  bool contains(Lookup key) const { return IndexOf(key) != kNone; }
  size_t count(Lookup key) const { return contains(key) ? 1 : 0; }

  V& at(Lookup key) {
    size_t i = IndexOf(key);
    if (i == kNone) throw std::out_of_range("OrderedMap::at: no such key");
    return items_[i].second;
  }
  const V& at(Lookup key) const { return const_cast<OrderedMap*>(this)->at(key); }

  // A missing key is appended with a value-initialised V, so reading through this operator can
  // grow the map; K(key) builds the owned key from the lookup form.
  V& operator[](Lookup key) {
    size_t i = IndexOf(key);
    if (i != kNone) return items_[i].second;
    return Append(K(key), V{}).second;
  }

  // Replaces the value of an existing key in place (keeping its position) or appends.
  std::pair<iterator, bool> insert_or_assign(K key, V value) {
    size_t i = IndexOf(key);
    if (i != kNone) {
      items_[i].second = std::move(value);
      return {items_.begin() + static_cast<ptrdiff_t>(i), false};
    }
    Append(std::move(key), std::move(value));
    return {items_.end() - 1, true};
  }

  // Inserts only when the key is new.
  std::pair<iterator, bool> emplace(K key, V value) {
    size_t i = IndexOf(key);
    if (i != kNone) return {items_.begin() + static_cast<ptrdiff_t>(i), false};
    Append(std::move(key), std::move(value));
    return {items_.end() - 1, true};
  }

  bool erase(Lookup key) {
    size_t i = IndexOf(key);
    if (i == kNone) return false;
    items_.erase(items_.begin() + static_cast<ptrdiff_t>(i));
    // Entries behind the erased one moved down a slot, so their stored positions are stale;
    // Reindex rebuilds them, which makes erase linear. Going from 12 entries to 11 drops the
    // index.
    Reindex();
    return true;
  }

  // Order counts: two maps with the same pairs added in a different order are unequal.
  friend bool operator==(const OrderedMap& a, const OrderedMap& b) { return a.items_ == b.items_; }

 private:
  static constexpr size_t kNone = static_cast<size_t>(-1);
  static constexpr size_t kIndexFrom = 12;
  using Hash = std::conditional_t<std::is_same_v<K, std::string>, detail::StringHash, std::hash<K>>;

  size_t IndexOf(Lookup key) const {
    if (!index_.empty()) {
      auto it = index_.find(key);
      return it == index_.end() ? kNone : it->second;
    }
    for (size_t i = 0; i < items_.size(); ++i) {
      if (items_[i].first == key) return i;
    }
    return kNone;
  }

  value_type& Append(K key, V value) {
    items_.emplace_back(std::move(key), std::move(value));
    // The 12th entry builds the index in one go; from then on each append adds just its own
    // position, size() - 1.
    if (!index_.empty()) {
      index_.emplace(items_.back().first, items_.size() - 1);
    } else if (items_.size() >= kIndexFrom) {
      Reindex();
    }
    return items_.back();
  }

  void Reindex() {
    // Clearing before the size check lets a map that shrank below kIndexFrom fall back to the
    // scan.
    index_.clear();
    if (items_.size() < kIndexFrom) return;
    index_.reserve(items_.size());
    for (size_t i = 0; i < items_.size(); ++i) index_.emplace(items_[i].first, i);
  }

  std::vector<value_type> items_;
  std::unordered_map<K, size_t, Hash, std::equal_to<>> index_;
};

}  // namespace zv
