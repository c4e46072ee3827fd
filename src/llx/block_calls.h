// Function blocks: a block with parameters run once per argument list, each run in a child block
// executor, its reports collected until every run has reported every entry and data point.
//
// A collector keeps of each run only what its caller's answer needs (every value, the truth, or
// the first entry point's value) in flat per-call arrays, so a filter over a million elements
// holds a few bytes per element while it runs, not a run per element.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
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

// The distinct checksums of a block's entry and data points, in the order they first appear
// (entry points, then data points); runs report by their index here.
struct BlockPoints {
  struct Slot {
    const std::string* checksum;  // held by the code
    bool entry = false;
    bool data = false;
  };
  std::vector<Slot> slots;
  size_t firstEntry = kNone;  // the slot of the block's first entry point
  static constexpr size_t kNone = std::numeric_limits<size_t>::max();

  // The slot of a checksum; kNone when the block has no such point.
  size_t slotOf(const std::string& checksum) const;
};
// An absent block has no points.
BlockPoints PointsOf(const CodeV2& code, uint64_t blockRef);

// Where the runs of one batch report. Run i's reports reach it one at a time, under that run's
// own lock; `slot` is the checksum's index in the block's points (BlockPoints::kNone for a ref
// that is no callback point).
class RunSink {
 public:
  virtual ~RunSink() = default;
  virtual void report(size_t i, size_t slot, const std::string& codeID,
                      const types::RawDataPtr& data) = 0;
  // True when a report of the very record a run last reported for a checksum changes nothing.
  virtual bool dropsRepeats() const { return false; }

  // A sink that only its batch holds gets its reports from the thread running the batch alone,
  // until one of the batch's runs can be reached from elsewhere.
  void confine() { shared_.store(false, std::memory_order_relaxed); }
  void share() { shared_.store(true, std::memory_order_relaxed); }

 protected:
  const std::atomic<bool>* sharedFlag() const { return &shared_; }

 private:
  std::atomic<bool> shared_{true};
};

// What a collector keeps of each run.
enum class BlockKeep {
  kAll,    // every entry and data point value
  kTruth,  // whether the run is truthy
  kFirst,  // the value of the block's first entry point
};

class ArrayBlockCallResults;

// The runs' results as the collector keeps them; index i belongs to argument list i.
class BlockCallResults {
 public:
  explicit BlockCallResults(const ArrayBlockCallResults& c) : c_(c) {}
  size_t size() const;
  // The run's truth over its entry point values (false as soon as one is decidedly not truthy).
  bool isTruthy(size_t i) const;
  // The value run i last reported for the first entry point, null when it reported none (kFirst).
  const types::HostValue* first(size_t i) const;
  const types::Type& firstType(size_t i) const;
  // Every value of run i (kAll only).
  const ArrayBlockCallResult& at(size_t i) const;
  const std::vector<ArrayBlockCallResult>& all() const;

 private:
  const ArrayBlockCallResults& c_;
};

// Runs after every run has reported each checksum once, and again on every later report.
using BlockCallsComplete = std::function<void(const std::vector<ArrayBlockCallResult>& results,
                                              const std::vector<kyt::Error>& errors)>;
using KeptCallsComplete =
    std::function<void(const BlockCallResults& results, const std::vector<kyt::Error>& errors)>;

// The collector of n runs of one block.
class ArrayBlockCallResults final : public RunSink {
 public:
  // A report of run i. The completion runs under the collector's lock. A report of the very
  // record a checksum already holds is a repeat and changes nothing.
  void update(size_t i, const types::RawResult& result);
  void report(size_t i, size_t slot, const std::string& codeID,
              const types::RawDataPtr& data) override;
  bool dropsRepeats() const override { return true; }
  ~ArrayBlockCallResults() override;

 private:
  friend class BlockCallResults;
  friend std::pair<std::shared_ptr<ArrayBlockCallResults>, bool> newBlockCallCollector(
      size_t n, BlockKeep keep, BlockPoints points, KeptCallsComplete onComplete);

  uint32_t typeIndex(const types::Type& t);

  static constexpr uint8_t kReported = 1;
  static constexpr uint8_t kFalsy = 2;

  std::recursive_mutex
      lock_;  // a completion that reports here again on this thread cannot deadlock
  BlockKeep keep_ = BlockKeep::kAll;
  BlockPoints points_;
  size_t n_ = 0;
  std::vector<ArrayBlockCallResult> results_;  // kAll
  std::vector<uint8_t> marks_;                 // kTruth and kFirst: n × slots
  std::vector<types::HostValue> firsts_;       // kFirst
  std::vector<uint32_t> first_types_;          // kFirst: index into types_ + 1, 0 for none
  std::vector<types::Type> types_;
  std::vector<kyt::Error> errors_;
  std::vector<uint32_t> waiting_;
  size_t unfinished_block_calls_ = 0;
  KeptCallsComplete on_complete_;
};

// A block without entry and data points completes at once with n empty results: then no
// collector and false.
std::pair<std::shared_ptr<ArrayBlockCallResults>, bool> newArrayBlockCallResultsV2(
    size_t n, const CodeV2& code, uint64_t blockRef, BlockCallsComplete onComplete);
std::pair<std::shared_ptr<ArrayBlockCallResults>, bool> newBlockCallCollector(
    size_t n, BlockKeep keep, BlockPoints points, KeptCallsComplete onComplete);

// Fills the parameter values of run i; called once per run, in run order, as each run starts.
using BlockArgsOf = std::function<void(size_t i, std::vector<types::RawDataPtr>& params)>;

// One parameter of a batch's runs: the value made for a run is taken over by a later run once
// nothing holds it any more, so that a run per element does not cost a value per element.
class ParamSlot {
 public:
  types::RawDataPtr Fill(const types::Type& t, const types::HostValue& v);
  // Set by a batch on its thread while it makes a run's parameters: whether the run before
  // stayed confined to this thread, so that whatever held its values held them here only.
  static bool& LastRunConfined();

 private:
  std::shared_ptr<types::RawData> held_;
};

// ---- what the block-driven methods of lists, dicts and resources share --------------------------
// One argument list per element: the element itself as a value of type `element`.
std::vector<std::vector<types::RawDataPtr>> ElementArgLists(const types::List& list,
                                                            const types::Type& element);
// The same, made as each run starts, over the list `listValue` holds.
BlockArgsOf ElementArgs(const types::RawDataPtr& listValue, types::Type element);
// The checksum of the block's first entry point; empty when the block has none or is absent.
std::string FirstEntrypointChecksum(const CodeV2& code, uint64_t blockRef);
// What each run reported under `checksum`, in run order; runs without it are left out.
struct Projection {
  types::List values;
  types::Type last = types::Unset;  // the type of the last value taken
};
Projection ProjectResults(const std::vector<ArrayBlockCallResult>& results,
                          const std::string& checksum);
// The same over what a kFirst collector kept.
Projection ProjectFirsts(const BlockCallResults& results);

// The error of a value made from block runs: the runs' errors one per text (the last of each text
// kept, in the order the texts first appear), with the lists that block calls inside the runs
// gathered spliced in rather than nested, so that an error met at every level of nested calls
// stays one line; at most kMaxBlockErrors of them, then MoreBlockErrorsLeftOut(). None when there
// are no errors.
inline constexpr size_t kMaxBlockErrors = 32;
std::optional<kyt::Error> BlockErrors(const std::vector<kyt::Error>& errors);
// The last error of a list that left errors out: "exec> more errors left out (limit <n>)".
const kyt::Error& MoreBlockErrorsLeftOut();

}  // namespace kyt::llx
