// What the memoizer keeps: any value, shared rather than copied.
#pragma once

#include <any>
#include <memory>

namespace kyt::memoize {

using Value = std::shared_ptr<const std::any>;

}  // namespace kyt::memoize
