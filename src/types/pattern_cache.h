// Patterns that compiled code hands to the built-in functions (contains, find, regex equality).
// A query applies the same pattern to every row, so each distinct text is compiled once and kept in
// a bounded cache; a text that does not compile is remembered with its reason too. Every pattern
// gets a fixed memory budget, so a hostile pattern fails to compile instead of growing without end.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include <re2/re2.h>

#include "utils/error.h"

namespace kyt::types {

using CompiledPattern = std::shared_ptr<const re2::RE2>;

// RE2 syntax with the Perl-like defaults: Perl classes, non-greedy operators and flags allowed, "."
// not matching a line feed, "^" and "$" at the ends of the text, leftmost-first matching.
class PatternCache {
 public:
  // Memory one pattern may use: its program and the lazily built automata together.
  static constexpr int64_t kPatternMemory = 4 << 20;
  // Longer texts are compiled on every call instead of being kept.
  static constexpr size_t kMaxCachedText = 4096;

  explicit PatternCache(size_t capacity);

  // The compiled pattern, or the compiler's reason (nothing is logged).
  kyt::Result<CompiledPattern> Compile(std::string_view pattern);

  // Entries held now; for tests.
  size_t size() const;

 private:
  using Outcome = std::variant<CompiledPattern, kyt::Error>;
  struct Entry {
    std::string text;
    Outcome outcome;
  };

  static Outcome compile(std::string_view pattern);

  const size_t capacity_;
  mutable std::mutex mu_;
  std::list<Entry> lru_;  // most recently used first
  std::unordered_map<std::string_view, std::list<Entry>::iterator> index_;
};

// The process-wide cache of the built-in functions.
PatternCache& Patterns();

// Patterns().Compile(pattern).
kyt::Result<CompiledPattern> CompilePattern(std::string_view pattern);

}  // namespace kyt::types
