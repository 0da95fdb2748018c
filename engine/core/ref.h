#pragma once
// Weak handles to scene objects and components. A handle reads as none once its target has been
// destroyed (destruction happens at the end of the frame), so no raw pointer outlives a frame.
#include <memory>
#include <type_traits>

namespace zv {

struct LifeToken {
  bool alive = true;
};

// Base of everything a Ref can point to.
class Tracked {
 public:
  Tracked() : token_(std::make_shared<LifeToken>()) {}
  Tracked(const Tracked&) = delete;
  Tracked& operator=(const Tracked&) = delete;
  virtual ~Tracked() { token_->alive = false; }
  const std::shared_ptr<LifeToken>& lifeToken() const { return token_; }

 protected:
  void MarkDead() { token_->alive = false; }

 private:
  std::shared_ptr<LifeToken> token_;
};

template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(std::nullptr_t) {}
  Ref(T* p) : p_(p), token_(p ? p->lifeToken() : nullptr) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  Ref(const Ref<U>& o) : p_(o.get()), token_(o.get() ? o.get()->lifeToken() : nullptr) {}

  T* get() const { return (token_ && token_->alive) ? p_ : nullptr; }
  T* operator->() const { return get(); }
  T& operator*() const { return *get(); }
  explicit operator bool() const { return get() != nullptr; }
  void reset() { p_ = nullptr; token_.reset(); }

  template <class U>
  Ref<U> As() const { return Ref<U>(dynamic_cast<U*>(get())); }

  friend bool operator==(const Ref& a, const Ref& b) { return a.get() == b.get(); }
  friend bool operator==(const Ref& a, std::nullptr_t) { return a.get() == nullptr; }
  friend bool operator==(const Ref& a, const T* b) { return a.get() == b; }

 private:
  T* p_ = nullptr;
  std::shared_ptr<LifeToken> token_;
};

}  // namespace zv
