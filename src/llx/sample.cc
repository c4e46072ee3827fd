/*
 * Draws random positions without repetition and copies what stands there into a new list or map.
 * Both samplers go through samplePositions, which asks an IndexDraw for an index among the
 * candidates left and has a Fenwick tree turn it into a position. Overloads without a draw use one
 * process-wide engine, whose mutex also covers reseeding.
 */
#include "llx/sample.h"

#include "llx/wrappers.h"

#include <algorithm>
#include <mutex>
#include <random>
#include <vector>

namespace kyt::llx {
namespace {

struct Generator {
  std::mutex mu;
  std::mt19937_64 engine{std::random_device{}()};
};

// Built on first use; C++ makes the initialization of a local static thread-safe, so the mutex
// need only guard the engine.
Generator& processGenerator() {
  static Generator g;
  return g;
}

// Which elements are still candidates, with the i-th remaining one found in log time, so a
// large sample stays fast while the candidates keep their order.
class Remaining {
 public:
  explicit Remaining(size_t n) : tree_(n + 1, 0) {
    for (size_t i = 1; i <= n; ++i) {
      // Each node passes its finished sum to its parent, so building is linear: n = 4 gives 1, 2,
      // 1, 4.
      tree_[i] += 1;
      size_t up = i + (i & (~i + 1));
      if (up <= n) tree_[up] += tree_[i];
    }
  }
  // The position of the k-th (from 0) remaining element; removes it.
  size_t Take(size_t k) {
    size_t pos = 0;
    size_t step = 1;
    while (step * 2 < tree_.size()) step *= 2;
    for (; step > 0; step /= 2) {
      // Skips a block when it holds k or fewer remaining elements. With n = 4 and position 1
      // taken, Take(1) skips the first two slots and returns 2.
      if (pos + step < tree_.size() && tree_[pos + step] <= k) {
        pos += step;
        k -= tree_[pos];
      }
    }
    for (size_t i = pos + 1; i < tree_.size(); i += i & (~i + 1)) tree_[i] -= 1;
    return pos;
  }

 private:
  std::vector<size_t> tree_;
};

}  // namespace

std::vector<size_t> samplePositions(size_t n, int64_t count, const IndexDraw& draw) {
  std::vector<size_t> picks;
  if (count <= 0) return picks;
  // The cast is lossless because count is positive here. With n = 0 nothing is wanted, so draw is
  // never called with 0.
  size_t want = std::min(n, static_cast<size_t>(count));
  picks.reserve(want);
  Remaining remaining(n);
  for (size_t left = n; picks.size() < want; --left) {
    size_t i = draw(left);
    // Keeps Take's index below the number remaining, whatever a caller's draw returns.
    if (i >= left) i = left - 1;
    picks.push_back(remaining.Take(i));
  }
  return picks;
}

types::List arraySample(const types::List& list, int64_t count, const IndexDraw& draw) {
  types::List picks;
  for (size_t i : samplePositions(list.size(), count, draw)) picks.push_back(list[i]);
  return picks;
}

types::StringMap mapSample(const types::StringMap& map, int64_t count, const IndexDraw& draw) {
  // Iterators give the entries positions to index by, without copying them before the draw.
  std::vector<types::StringMap::const_iterator> entries;
  entries.reserve(map.size());
  for (auto it = map.begin(); it != map.end(); ++it) entries.push_back(it);
  types::StringMap picks;
  for (size_t i : samplePositions(entries.size(), count, draw)) picks.insert(*entries[i]);
  return picks;
}

SampleCount ReadSampleCount(BlockExecutor& e, const Chunk& chunk, size_t arg, uint64_t ref) {
  wrap::Right count = wrap::resolveArgument(e, chunk, arg, ref);
  if (!count.ok()) return {std::nullopt, std::move(count.handOn)};
  const int64_t* n = count.value->Value.If<int64_t>();
  // An int64 host value under another type is refused too.
  if (n == nullptr || !count.value->Type.Is(types::kInt)) {
    return {std::nullopt, Outcome::Fail("failed to get count for sample, incorrect type of value")};
  }
  return {*n, {}};
}

types::StringMap mapSample(const types::StringMap& map, int64_t count) {
  return mapSample(map, count, ProcessRandomIndex);
}

types::List arraySample(const types::List& list, int64_t count) {
  return arraySample(list, count, ProcessRandomIndex);
}

size_t ProcessRandomIndex(size_t n) {
  Generator& g = processGenerator();
  std::lock_guard lock(g.mu);
  // The distribution includes its upper bound, hence n - 1; n = 0 would wrap around.
  return std::uniform_int_distribution<size_t>(0, n - 1)(g.engine);
}

void SeedProcessRandom(uint64_t seed) {
  Generator& g = processGenerator();
  std::lock_guard lock(g.mu);
  g.engine.seed(seed);
}

}  // namespace kyt::llx
