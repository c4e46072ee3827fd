/*
 * Compiles regular expressions and remembers the outcome, failures included, under the pattern
 * text. Compile looks in the map under the lock, compiles without it, then takes the lock again to
 * store; ages_ and entries_ change together, so a key stands once in both. PatternMatches reaches
 * the shared cache through CompiledPattern.
 */
#include "llx/pattern_cache.h"

namespace kyt::llx {
namespace {

kyt::Error compileError(std::string_view pattern) {
  return kyt::Error::New("Failed to compile regular expression: " + std::string(pattern));
}

PatternPtr compile(std::string_view pattern) {
  re2::RE2::Options opts;
  opts.set_log_errors(false);
  opts.set_max_mem(PatternCache::kPatternMemory);
  auto re =
      std::make_shared<const re2::RE2>(re2::StringPiece(pattern.data(), pattern.size()), opts);
  if (!re->ok()) return nullptr;
  return re;
}

}  // namespace

kyt::Result<PatternPtr> PatternCache::Compile(std::string_view pattern) {
  std::string key(pattern);
  {
    std::lock_guard g(mu_);
    if (auto it = entries_.find(key); it != entries_.end()) {
      // Splicing moves the list node without copying it, so the iterator held in the entry stays
      // valid.
      ages_.splice(ages_.begin(), ages_, it->second.age);
      if (!it->second.re) return kyt::Fail(compileError(pattern));
      return it->second.re;
    }
  }
  // Compiled outside the lock: two threads may both compile a new pattern; one copy stays.
  PatternPtr re = compile(pattern);
  {
    std::lock_guard g(mu_);
    if (!entries_.contains(key)) {
      while (entries_.size() >= capacity_) {
        // Eviction drops only the cache's hold; callers that still have the shared pointer keep
        // the pattern.
        entries_.erase(ages_.back());
        ages_.pop_back();
      }
      ages_.push_front(key);
      entries_.emplace(std::move(key), Entry{re, ages_.begin()});
    }
  }
  if (!re) return kyt::Fail(compileError(pattern));
  return re;
}

size_t PatternCache::size() const {
  std::lock_guard g(mu_);
  return entries_.size();
}

kyt::Result<PatternPtr> CompiledPattern(std::string_view pattern) {
  // Never destroyed: late calls on other threads at exit still find it.
  static PatternCache* cache = new PatternCache(256);
  return cache->Compile(pattern);
}

kyt::Result<bool> PatternMatches(std::string_view pattern, std::string_view text) {
  auto re = CompiledPattern(pattern);
  if (!re) return kyt::Fail(re.error());
  return re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), **re);
}

}  // namespace kyt::llx
