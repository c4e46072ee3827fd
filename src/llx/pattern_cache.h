// Patterns of query values (regex operands, contains, find), compiled once and shared: a pattern
// used on every row of a resource list is compiled on its first use only. Compile errors are
// returned (and remembered), never logged; each pattern gets a bounded memory budget.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include <re2/re2.h>

#include "utils/error.h"

namespace kyt::llx {

using PatternPtr = std::shared_ptr<const re2::RE2>;

// A bounded cache of compiled patterns; the least recently used one goes first. Any thread.
class PatternCache {
 public:
  // Memory RE2 may use for one pattern's program and its matching caches.
  static constexpr int64_t kPatternMemory = 2 << 20;

  explicit PatternCache(size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

  // The compiled pattern, or "Failed to compile regular expression: " and the pattern.
  kyt::Result<PatternPtr> Compile(std::string_view pattern);

  size_t size() const;

 private:
  struct Entry {
    PatternPtr re;  // null when the pattern does not compile
    std::list<std::string>::iterator age;
  };

  mutable std::mutex mu_;
  size_t capacity_;
  std::list<std::string> ages_;  // most recent first
  std::unordered_map<std::string, Entry> entries_;
};

// The process's cache.
kyt::Result<PatternPtr> CompiledPattern(std::string_view pattern);

// True when the pattern matches somewhere in the text (no implicit anchors).
kyt::Result<bool> PatternMatches(std::string_view pattern, std::string_view text);

}  // namespace kyt::llx
