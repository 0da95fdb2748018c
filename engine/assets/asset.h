#pragma once
// Assets and the reference-counted handles that keep them alive.
//
// The database owns one reference to each asset it holds; every handle owns another. A sweep
// (AssetDatabase::UnloadUnused) drops the database's reference of assets no handle refers to,
// and an asset goes away with its last reference, so a handle never dangles.
#include <atomic>
#include <cstddef>
#include <string>
#include <type_traits>
#include <utility>

namespace zv {

class Asset {
 public:
  Asset() = default;
  Asset(const Asset&) = delete;
  Asset& operator=(const Asset&) = delete;
  virtual ~Asset() = default;

  // One instance per id per process.
  const std::string& id() const { return id_; }
  // The registered type name ("Text", "Texture", "CharacterPack").
  const std::string& typeName() const { return type_; }
  // References held right now, the database's included.
  int refCount() const { return refs_.load(std::memory_order_relaxed); }

 private:
  friend class AssetDatabase;
  template <class T>
  friend class AssetHandle;
  void AddRef() const { refs_.fetch_add(1, std::memory_order_relaxed); }
  void Release() const {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

  std::string id_;
  std::string type_;
  mutable std::atomic<int> refs_{0};
};

template <class T>
class AssetHandle {
  static_assert(std::is_base_of_v<Asset, T>, "AssetHandle holds Asset types");

 public:
  AssetHandle() = default;
  AssetHandle(std::nullptr_t) {}
  explicit AssetHandle(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  AssetHandle(const AssetHandle& o) : AssetHandle(o.p_) {}
  AssetHandle(AssetHandle&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  AssetHandle(const AssetHandle<U>& o) : AssetHandle(static_cast<T*>(o.get())) {}
  AssetHandle& operator=(AssetHandle o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~AssetHandle() {
    if (p_) p_->Release();
  }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  void reset() { AssetHandle().swap(*this); }
  void swap(AssetHandle& o) noexcept { std::swap(p_, o.p_); }

  // The same asset as a U, or none when it is not one.
  template <class U>
  AssetHandle<U> As() const {
    return AssetHandle<U>(dynamic_cast<U*>(p_));
  }

  friend bool operator==(const AssetHandle& a, const AssetHandle& b) { return a.p_ == b.p_; }
  friend bool operator==(const AssetHandle& a, std::nullptr_t) { return a.p_ == nullptr; }

 private:
  T* p_ = nullptr;
};

// A text file as an asset (activity lists, cue XML, localization tables).
class TextAsset : public Asset {
 public:
  std::string text;
};

}  // namespace zv
