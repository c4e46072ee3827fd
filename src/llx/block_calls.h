// Function blocks: a block with parameters run once per argument list, each run in a child block
// executor, its reports collected until every run has reported every entry and data point.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "llx/llx.kyt.h"
#include "types/value.h"
#include "utils/error.h"

namespace kyt::llx {

// What one run reported: the last value per checksum.
struct ArrayBlockCallResult {
  std::unordered_map<std::string, types::RawDataPtr> entrypoints;
  std::unordered_map<std::string, types::RawDataPtr> datapoints;

  // False as soon as one entry point value is decidedly not truthy.
  bool isTruthy() const;
  // (success, decided) over the entry point values.
  std::pair<bool, bool> isSuccess() const;
  // A block value: every entry and data point under its checksum, plus "__t" and "__s".
  types::RawDataPtr toRawData() const;
};

// Runs after every run has reported each checksum once, and again on every later report.
using BlockCallsComplete = std::function<void(const std::vector<ArrayBlockCallResult>& results,
                                              const std::vector<kyt::Error>& errors)>;

// The collector of n runs of one block.
class ArrayBlockCallResults {
 public:
  // A report of run i. The completion runs under the collector's lock. A report of the very
  // record a checksum already holds is a repeat and changes nothing.
  void update(size_t i, const types::RawResult& result);

 private:
  friend std::pair<std::shared_ptr<ArrayBlockCallResults>, bool> newArrayBlockCallResultsV2(
      size_t n, const CodeV2& code, uint64_t blockRef, BlockCallsComplete onComplete);

  std::recursive_mutex
      lock_;  // a completion that reports here again on this thread cannot deadlock
  std::vector<ArrayBlockCallResult> results_;
  std::vector<kyt::Error> errors_;
  std::vector<size_t> waiting_;
  size_t unfinished_block_calls_ = 0;
  BlockCallsComplete on_complete_;
  std::set<std::string> entrypoints_;
  std::set<std::string> datapoints_;
};

// A block without entry and data points completes at once with n empty results: then no
// collector and false.
std::pair<std::shared_ptr<ArrayBlockCallResults>, bool> newArrayBlockCallResultsV2(
    size_t n, const CodeV2& code, uint64_t blockRef, BlockCallsComplete onComplete);

// ---- what the block-driven methods of lists, dicts and resources share --------------------------
// One argument list per element: the element itself as a value of type `element`.
std::vector<std::vector<types::RawDataPtr>> ElementArgLists(const types::List& list,
                                                            const types::Type& element);
// The checksum of the block's first entry point; empty when the block has none or is absent.
std::string FirstEntrypointChecksum(const CodeV2& code, uint64_t blockRef);
// What each run reported under `checksum`, in run order; runs without it are left out.
struct Projection {
  types::List values;
  types::Type last = types::Unset;  // the type of the last value taken
};
Projection ProjectResults(const std::vector<ArrayBlockCallResult>& results,
                          const std::string& checksum);

}  // namespace kyt::llx
