// The block executor: runs compiled code lazily as a dataflow over refs. Each block run has its
// own block executor with a cache of computed refs and a table of which ref waits for which; a
// chain computes a ref, reports it when it is an entry or data point, and goes on to the refs
// waiting for it. Values that arrive later (resource fields, function block results) are stored
// and announced with triggerChain, which resumes their waiters.
//
// Threads: chains run on the thread that starts them; late values on whatever thread delivers
// them. Each cache and wait table holds its lock for one map access only.
//
// Ownership: the KYTExecutorV2 handle owns every block executor through its registry; closures
// handed to the runtime hold them weakly, so a value that arrives after End is dropped.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "llx/block_calls.h"
#include "llx/handler.h"
#include "llx/llx.kyt.h"
#include "llx/runtime.h"
#include "types/executor.h"
#include "types/value.h"
#include "utils/error.h"

namespace kyt::llx {

using ResultCallback = std::function<void(const types::RawResult&)>;
using Props = std::map<std::string, std::unique_ptr<Primitive>>;
using Args = std::span<const std::unique_ptr<Primitive>>;

struct StepCache {
  RawDataPtr Result;
  bool IsStatic = false;
};

// Computed results of one block run by ref. Entries are only added or replaced.
class Cache {
 public:
  void Reserve(size_t n);
  void Store(uint64_t ref, StepCache entry);
  std::optional<StepCache> Load(uint64_t ref) const;

 private:
  mutable std::mutex lock_;
  std::unordered_map<uint64_t, StepCache> data_;
};

// Which refs wait for which within one block. Edges are only added.
class Calls {
 public:
  // True when the edge existed already (then nothing changes).
  bool Store(uint64_t ref, uint64_t waiter);
  // The waiters of ref in the order their edges were added; none when ref has no entry.
  std::optional<std::vector<uint64_t>> Load(uint64_t ref) const;

 private:
  mutable std::mutex locker_;
  std::unordered_map<uint64_t, std::vector<uint64_t>> calls_;
};

struct ExecutorState;

class BlockExecutor final : public types::BlockExecutor,
                            public std::enable_shared_from_this<BlockExecutor> {
 public:
  // ---- what handlers use ------------------------------------------------------------------------
  // The value of an argument for the step at ref: refs from the caches (or a wait), lists and
  // maps element by element, anything else by conversion.
  Outcome resolveValue(const Primitive& p, uint64_t ref) override;
  // Resolves argument i of the chunk; a chunk without it fails the call.
  Outcome resolveArg(const Chunk& chunk, size_t i, uint64_t ref);
  // Resolves each argument and drops the values: a wait or an error, or nothing when all are in.
  Outcome ensureArgsResolved(Args args, uint64_t ref);
  // Runs the block once per argument list and collects the reports for onComplete.
  std::optional<kyt::Error> runFunctionBlocks(std::vector<std::vector<RawDataPtr>> argLists,
                                              uint64_t blockRef, BlockCallsComplete onComplete);
  // One run of a block with the given parameter values, reporting through callback.
  std::optional<kyt::Error> runFunctionBlock(const std::vector<RawDataPtr>& args, uint64_t blockRef,
                                             ResultCallback callback);
  // A single call of a block on an optional bound value; the step's value arrives later.
  Outcome runBlock(const RawDataPtr& bound, const Primitive* fn, Args args, uint64_t ref);
  // Creates a resource through the runtime and caches it (or its failure) as a static entry.
  Outcome createResource(const std::string& name, Args args, uint64_t ref);
  // Name/value argument pairs: null when there are no arguments.
  struct ArgPairs {
    std::unique_ptr<ArgMap> args;
    uint64_t wait = 0;
    std::optional<kyt::Error> error;
  };
  ArgPairs pargs2argmap(uint64_t ref, Args args);

  // Announces a value just stored for ref: reports it and resumes what waits for it.
  void triggerChain(uint64_t ref, const RawDataPtr& value);
  // Reports an error along everything that waits on ref; nothing is run or cached.
  void triggerChainError(uint64_t ref, const kyt::Error& err);
  // How completion functions end: store the value for ref, then announce it.
  void Finish(uint64_t ref, RawDataPtr value, bool isStatic);

  Cache& cache() { return cache_; }
  const CodeV2& code() const;
  Runtime& runtime() const;
  uint64_t blockRef() const { return block_ref_; }
  const std::string& id() const { return id_; }
  // The id of the execution this block run belongs to.
  const std::string& executorID() const;
  BlockExecutor* parent() const { return parent_.get(); }
  std::shared_ptr<BlockExecutor> self() { return shared_from_this(); }

  // A child run of a block of the same code, not yet registered nor started.
  kyt::Result<std::shared_ptr<BlockExecutor>> newBlockExecutor(uint64_t blockRef,
                                                               ResultCallback callback);
  // Registers a run with the execution; false once the execution has ended.
  bool addBlockExecutor(std::shared_ptr<BlockExecutor> e);
  // Reports callback points of outer blocks, then runs a chain for every entry and data point.
  void run();

  // Watcher ids this run registered with the runtime.
  std::vector<std::string> watcherIds() const;

  // Internal: a new run of a block with its entry and data points checked.
  static kyt::Result<std::shared_ptr<BlockExecutor>> Make(std::shared_ptr<ExecutorState> ctx,
                                                          uint64_t blockRef,
                                                          ResultCallback callback,
                                                          std::shared_ptr<BlockExecutor> parent);
  BlockExecutor(std::shared_ptr<ExecutorState> ctx, uint64_t blockRef, const Block& block,
                ResultCallback callback, std::shared_ptr<BlockExecutor> parent, std::string id);

 private:
  friend class KYTExecutorV2;
  friend Outcome runResourceFunction(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk,
                                     uint64_t ref);

  // The run of one argument list: reports go to `callback` or, when it is empty, to run i of the
  // collector.
  std::optional<kyt::Error> startRun(const std::vector<RawDataPtr>& args, uint64_t blockRef,
                                     ResultCallback callback,
                                     std::shared_ptr<ArrayBlockCallResults> collector, size_t i);
  void runChain(uint64_t start);
  Outcome runRef(uint64_t ref);
  Outcome runChunk(const Chunk& chunk, uint64_t ref);
  Outcome runFunction(const Chunk& chunk, uint64_t ref);
  Outcome runGlobalFunction(const Chunk& chunk, const Function& f, uint64_t ref);
  Outcome runBoundFunction(const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
  Outcome resolveValueAt(const Primitive& p, uint64_t ref, int depth);
  Outcome resolveRef(uint64_t source, uint64_t ref);
  std::optional<StepCache> lookupValue(uint64_t source) const;
  RawDataPtr mustLookup(uint64_t source) const;
  Outcome connectRef(uint64_t source, uint64_t ref);
  bool isInMyBlock(uint64_t ref) const;
  // The checksum when ref is an entry or data point.
  const std::string* callbackPoint(uint64_t ref) const;
  void report(const std::string& codeID, const RawDataPtr& value);
  void reportError(const std::string& codeID, const kyt::Error& err);
  bool ended() const;
  // Counts one more function block run; false once the execution's limit is reached.
  bool takeBlockRun();
  uint64_t blockRunLimit() const;

  std::shared_ptr<ExecutorState> ctx_;
  std::string id_;
  uint64_t block_ref_;
  const Block& block_;
  // Entry and data points with their checksums, which the code holds.
  std::unordered_map<uint64_t, const std::string*> callback_points_;
  ResultCallback callback_;
  Cache cache_;
  // Refs some chain has visited.
  mutable std::mutex tracker_lock_;
  std::unordered_set<uint64_t> step_tracker_;
  Calls calls_;
  std::shared_ptr<BlockExecutor> parent_;
  // A run of runFunctionBlocks reports straight to its collector, one report at a time.
  std::shared_ptr<ArrayBlockCallResults> collector_;
  size_t collector_index_ = 0;
  std::recursive_mutex report_lock_;
  mutable std::mutex watcher_lock_;
  std::set<std::string> watcher_ids_;
};

// Resource fields of a bound resource, fetched through the runtime's WatchAndUpdate.
Outcome runResourceFunction(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk,
                            uint64_t ref);

// The executor of one compiled code.
class KYTExecutorV2 {
 public:
  KYTExecutorV2(std::string id, std::shared_ptr<Runtime> runtime,
                std::shared_ptr<const CodeV2> code, std::shared_ptr<const Props> props = nullptr);
  // Ends the execution.
  ~KYTExecutorV2();
  KYTExecutorV2(const KYTExecutorV2&) = delete;
  KYTExecutorV2& operator=(const KYTExecutorV2&) = delete;

  // Function block runs one execution may start; the runs beyond fail their calls. Nested block
  // calls multiply (a filter inside a filter), so code can ask for more work than any query needs.
  static constexpr uint64_t kDefaultBlockRunLimit = 10'000'000;
  void LimitBlockRuns(uint64_t n);

  // Runs the code's first block; its results reach the callback now and as they arrive later.
  // Malformed code stops with kyt::Panic.
  kyt::Status Run(ResultCallback callback);
  // From now on no block run is registered and late values are dropped; the runtime is asked to
  // forget every watcher. Safe to call more than once.
  void End();

  kyt::Result<std::shared_ptr<BlockExecutor>> _newBlockExecutor(
      uint64_t blockRef, ResultCallback callback, std::shared_ptr<BlockExecutor> parent);
  bool addBlockExecutor(std::shared_ptr<BlockExecutor> e);
  // Every block run registered so far, in order; the first is the code's first block.
  std::vector<std::shared_ptr<BlockExecutor>> blockExecutors() const;

 private:
  std::shared_ptr<ExecutorState> state_;
};

}  // namespace kyt::llx
