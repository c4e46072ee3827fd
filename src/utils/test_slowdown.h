// How many times slower than a plain build the tests' own processes run: sanitizer builds give
// the limits that tests put on the processes they start and stop this much more time, and the CPU
// that tests allow our code for a piece of work this much more. Product limits and limits whose
// expiry is the behaviour under test are never scaled.
#pragma once

#include <chrono>

#ifndef KYT_TEST_SLOWDOWN
#error "link kyt_test_slowdown, which sets KYT_TEST_SLOWDOWN for the build"
#endif

namespace kyt::test {

inline constexpr int kSlowdown = KYT_TEST_SLOWDOWN;

template <class Rep, class Period>
constexpr std::chrono::duration<Rep, Period> Scaled(std::chrono::duration<Rep, Period> d) {
  return d * kSlowdown;
}

}  // namespace kyt::test
