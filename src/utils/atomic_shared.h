// A shared_ptr that threads may load, store and exchange at once.
//
// libstdc++ 12's std::atomic<std::shared_ptr> ends a load with a relaxed unlock, so a load does
// not happen before a later store from another thread: a data race by the memory model, which
// ThreadSanitizer reports. This one takes a one-byte lock with acquire and leaves it with
// release for every operation; the lock is held for a reference count change only.
#pragma once

#include <atomic>
#include <memory>
#include <thread>
#include <utility>

namespace kyt {

template <class T>
class AtomicShared {
 public:
  AtomicShared() = default;
  AtomicShared(const AtomicShared&) = delete;
  AtomicShared& operator=(const AtomicShared&) = delete;

  std::shared_ptr<T> Load() const {
    Lock();
    std::shared_ptr<T> v = value_;
    Unlock();
    return v;
  }

  void Store(std::shared_ptr<T> v) {
    Lock();
    value_.swap(v);
    Unlock();
    // The old value is released here, outside the lock.
  }

  // Stores `desired` only while the value is `expected` (the same pointer); otherwise
  // `expected` receives the value. True when stored.
  bool CompareExchange(std::shared_ptr<T>& expected, std::shared_ptr<T> desired) {
    Lock();
    if (value_ == expected) {
      value_.swap(desired);
      Unlock();
      return true;
    }
    std::shared_ptr<T> seen = value_;
    Unlock();
    expected.swap(seen);
    return false;
  }

 private:
  void Lock() const {
    while (busy_.exchange(true, std::memory_order_acquire)) {
      while (busy_.load(std::memory_order_relaxed)) std::this_thread::yield();
    }
  }
  void Unlock() const { busy_.store(false, std::memory_order_release); }

  mutable std::atomic<bool> busy_{false};
  std::shared_ptr<T> value_;
};

}  // namespace kyt
