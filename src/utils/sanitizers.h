// What the sanitizers are told where they cannot see for themselves.
#pragma once

#include <mutex>

#if defined(__SANITIZE_ADDRESS__)
#define KYT_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KYT_ASAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define KYT_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KYT_TSAN 1
#endif
#endif

#if defined(KYT_TSAN)
extern "C" void __tsan_mutex_destroy(void* addr, unsigned flags);
#endif

namespace kyt {

// A std::mutex ends without telling anyone, so ThreadSanitizer takes the next one at its address
// (on a stack used again) for the same and reports lock orders the two never shared. Called by
// the destructors of objects that live on stacks and take part in lock orders.
inline void MutexEnds([[maybe_unused]] std::mutex& mu) {
#if defined(KYT_TSAN)
  __tsan_mutex_destroy(&mu, 0);
#endif
}

}  // namespace kyt
