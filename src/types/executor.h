// What the conversions need of the block executor: resolving a primitive against computed results.
// The executor itself lives with the query engine.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "llx/llx.kyt.h"
#include "types/value.h"

namespace kyt::types {

struct Resolution {
  RawDataPtr value;                 // null when there is none
  uint64_t wait = 0;                // ref to wait for; 0 when there is none
  std::optional<kyt::Error> error;  // the value's or the resolution's error
};

class BlockExecutor {
 public:
  virtual ~BlockExecutor() = default;
  // Resolves a primitive at the current ref: refs from the result cache (or a wait), lists and
  // maps element by element, anything else by conversion.
  virtual Resolution resolveValue(const llx::Primitive& p, uint64_t ref) = 0;
};

// The comparison and logical operator labels the executor looks up in a chunk's label.
const std::set<std::string>& comparableOperatorTable();

}  // namespace kyt::types
