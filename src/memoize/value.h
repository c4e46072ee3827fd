// What the memoizer keeps: any value, shared rather than copied.
#pragma once

#include <any>
#include <chrono>
#include <functional>
#include <memory>

namespace kyt::memoize {

using Value = std::shared_ptr<const std::any>;

// Where "now" comes from; steady, so wall-clock steps neither expire nor revive entries.
using Clock = std::function<std::chrono::steady_clock::time_point()>;

inline std::chrono::steady_clock::time_point SteadyNow() {
  return std::chrono::steady_clock::now();
}

}  // namespace kyt::memoize
