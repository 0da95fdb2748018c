#pragma once
// Multicast events whose listener list may change during dispatch.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace zv {

using ListenerId = uint64_t;

template <class... Args>
class Event {
 public:
  using Fn = std::function<void(Args...)>;

  ListenerId Add(Fn fn) {
    ListenerId id = ++nextId_;
    listeners_->push_back({id, std::make_shared<Fn>(std::move(fn)), true});
    return id;
  }
  // Removes the listener; if it is being dispatched now it is not called again.
  void Remove(ListenerId id) {
    for (auto& l : *listeners_)
      if (l.id == id) l.live = false;
    Compact();
  }
  void RemoveAll() {
    for (auto& l : *listeners_) l.live = false;
    Compact();
  }
  size_t Count() const {
    size_t n = 0;
    for (auto& l : *listeners_) n += l.live ? 1 : 0;
    return n;
  }
  bool Empty() const { return Count() == 0; }

  // Listeners added during dispatch are not called by this dispatch; removed ones are skipped.
  void Invoke(Args... args) {
    auto snapshot = listeners_;  // keep the vector alive even if this Event is reassigned
    // Undone also when a listener throws, so removed listeners are still dropped later.
    struct Dispatching {
      Event& e;
      explicit Dispatching(Event& ev) : e(ev) { ++e.dispatching_; }
      ~Dispatching() {
        --e.dispatching_;
        e.Compact();
      }
    } guard(*this);
    size_t n = snapshot->size();
    for (size_t i = 0; i < n && i < snapshot->size(); ++i) {
      if (!(*snapshot)[i].live) continue;
      auto fn = (*snapshot)[i].fn;
      (*fn)(args...);
    }
  }
  void operator()(Args... args) { Invoke(args...); }

 private:
  struct Listener {
    ListenerId id;
    std::shared_ptr<Fn> fn;
    bool live;
  };
  void Compact() {
    if (dispatching_ > 0) return;
    auto& v = *listeners_;
    std::erase_if(v, [](const Listener& l) { return !l.live; });
  }
  std::shared_ptr<std::vector<Listener>> listeners_ = std::make_shared<std::vector<Listener>>();
  ListenerId nextId_ = 0;
  int dispatching_ = 0;
};

}  // namespace zv
