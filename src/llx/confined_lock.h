// A lock that a block run takes only once it can be reached from more than one thread: a run
// that its batch alone holds is confined to the thread running the batch.
#pragma once

#include <atomic>

namespace kyt::llx {

// Holds a mutex unless `shared` says that only one thread can reach what it guards.
template <class M>
class LockUnlessConfined {
 public:
  LockUnlessConfined(M& m, const std::atomic<bool>* shared)
      : m_(shared == nullptr || shared->load(std::memory_order_relaxed) ? &m : nullptr) {
    if (m_ != nullptr) m_->lock();
  }
  ~LockUnlessConfined() {
    if (m_ != nullptr) m_->unlock();
  }
  LockUnlessConfined(const LockUnlessConfined&) = delete;
  LockUnlessConfined& operator=(const LockUnlessConfined&) = delete;

 private:
  M* m_;
};

}  // namespace kyt::llx
