#include "types/pattern_cache.h"

namespace kyt::types {

PatternCache::PatternCache(size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

PatternCache::Outcome PatternCache::compile(std::string_view pattern) {
  re2::RE2::Options options(re2::RE2::Quiet);
  options.set_max_mem(kPatternMemory);
  auto re =
      std::make_shared<const re2::RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
  if (!re->ok()) return kyt::Error::New(re->error());
  return CompiledPattern(std::move(re));
}

kyt::Result<CompiledPattern> PatternCache::Compile(std::string_view pattern) {
  auto answer = [](const Outcome& o) -> kyt::Result<CompiledPattern> {
    if (const auto* re = std::get_if<CompiledPattern>(&o)) return *re;
    return kyt::Fail(std::get<kyt::Error>(o));
  };
  if (pattern.size() > kMaxCachedText) return answer(compile(pattern));
  {
    std::lock_guard lock(mu_);
    if (auto it = index_.find(pattern); it != index_.end()) {
      lru_.splice(lru_.begin(), lru_, it->second);
      return answer(it->second->outcome);
    }
  }
  // Compiled outside the lock; two threads meeting a new text may both compile it, and the first
  // one to come back is kept.
  Outcome fresh = compile(pattern);
  std::lock_guard lock(mu_);
  if (auto it = index_.find(pattern); it != index_.end()) return answer(it->second->outcome);
  lru_.push_front(Entry{std::string(pattern), std::move(fresh)});
  index_.emplace(lru_.front().text, lru_.begin());
  if (lru_.size() > capacity_) {
    index_.erase(lru_.back().text);
    lru_.pop_back();
  }
  return answer(lru_.front().outcome);
}

size_t PatternCache::size() const {
  std::lock_guard lock(mu_);
  return lru_.size();
}

PatternCache& Patterns() {
  // Bounded in entries as well as per pattern: at most 128 patterns of 4 MiB each.
  static PatternCache* cache = new PatternCache(128);
  return *cache;
}

kyt::Result<CompiledPattern> CompilePattern(std::string_view pattern) {
  return Patterns().Compile(pattern);
}

}  // namespace kyt::types
