// The block executor: runs compiled code lazily as a dataflow over refs. Each block run has its
// own block executor with a cache of computed refs and a table of which ref waits for which; a
// chain computes a ref, reports it when it is an entry or data point, and goes on to the refs
// waiting for it. Values that arrive later (resource fields, function block results) are stored
// and announced with triggerChain, which resumes their waiters.
//
// Threads: chains run on the thread that starts them; late values on whatever thread delivers
// them. Each cache and wait table holds its lock for one map access only.
//
// Ownership: the KYTExecutorV2 handle owns the first block's run and every run that registered
// a watcher; a run is otherwise held by the runs started inside it (their parent) and by the
// calls waiting for it, and is dropped once nothing can report to it again. Closures handed to
// the runtime hold runs weakly, so a value that arrives after End is dropped.
//
// The operations that start block runs live above this file and call into it, never the other
// way: the calls of function blocks (ensureArgsResolved, runFunctionBlocks, runFunctionBlock,
// runBlock) in function_blocks.cc, runBlocks and Finish with the thread's list of work in
// schedule.cc.
#pragma once

#include <array>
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
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "llx/block_calls.h"
#include "llx/cache.h"
#include "llx/chunk_args.h"
#include "llx/handler.h"
#include "llx/llx.kyt.h"
#include "llx/plan.h"
#include "llx/runtime.h"
#include "types/value.h"
#include "types/value_resolver.h"
#include "utils/error.h"

namespace kyt::llx {

using ResultCallback = std::function<void(const types::RawResult&)>;

// The two function lookups an execution calls through: the built-in table's entry for a bound
// type and a chunk id (or the lookup's error), and the global function of a name (null when no
// global function has the name). The library's start hands them over once, so that the executor
// includes neither table and the tables' handlers depend on the executor one way.
struct FunctionLookups {
  kyt::Result<const ChunkHandlerV2*> (*builtin)(const types::Type& bound, std::string_view name);
  const HandleFunctionV2* (*global)(const std::string& name);
};
void HandFunctionLookups(const FunctionLookups& lookups);
using Props = std::map<std::string, std::unique_ptr<Primitive>>;

struct ExecutorState;

class BlockExecutor final : public types::ValueResolver,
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
  // The same for n argument lists made as each run starts, keeping of each run what `keep`
  // says. With `within`, every run has reported all it can before the call returns, as long as
  // fewer than 64 such calls are under way on the thread; past that they report later.
  std::optional<kyt::Error> runFunctionBlocks(size_t n, BlockArgsOf args, uint64_t blockRef,
                                              BlockKeep keep, KeptCallsComplete onComplete,
                                              bool within = false);
  // One run of a block with the given parameter values, reporting through callback.
  std::optional<kyt::Error> runFunctionBlock(const std::vector<RawDataPtr>& args, uint64_t blockRef,
                                             ResultCallback callback, bool within = false);
  // n runs of a block reporting to one sink. Nested block calls do not grow the thread's stack:
  // on a thread that is already running block calls, the runs wait their turn on that thread
  // (after the calling step returns) unless `within` is set.
  std::optional<kyt::Error> runBlocks(size_t n, BlockArgsOf args, uint64_t blockRef,
                                      std::shared_ptr<RunSink> sink, bool within);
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
  // How completion functions end: store the value for ref, then announce it (on a thread running
  // block calls, once the work already under way there allows).
  void Finish(uint64_t ref, RawDataPtr value, bool isStatic);

  Cache& cache() { return cache_; }
  const CodeV2& code() const;
  Runtime& runtime() const;
  uint64_t blockRef() const { return block_ref_; }
  const std::string& id() const;
  // The id of the execution this block run belongs to.
  const std::string& executorID() const;
  BlockExecutor* parent() const { return parent_.get(); }
  std::shared_ptr<BlockExecutor> self() { return shared_from_this(); }
  // Every hold on a run taken from the run itself may reach another thread, so it ends the
  // run's confinement (below).
  std::shared_ptr<BlockExecutor> shared_from_this() {
    share();
    return std::enable_shared_from_this<BlockExecutor>::shared_from_this();
  }
  std::weak_ptr<BlockExecutor> weak_from_this() {
    share();
    return std::enable_shared_from_this<BlockExecutor>::weak_from_this();
  }
  // From now on the run's caches and reports lock, and so does the sink it reports to.
  void share();
  // How many block calls this run lies inside.
  size_t depth() const { return depth_; }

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
  BlockExecutor(std::shared_ptr<ExecutorState> ctx, std::shared_ptr<const BlockPlan> plan,
                ResultCallback callback, std::shared_ptr<BlockExecutor> parent);
  ~BlockExecutor() override;

 private:
  friend class KYTExecutorV2;
  friend struct RunBatch;
  friend Outcome runResourceFunction(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk,
                                     uint64_t ref);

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
  void report(const BlockPlan::Point& at, const RawDataPtr& value);
  void report(const std::string& codeID, const RawDataPtr& value);
  void reportError(const BlockPlan::Point& at, const kyt::Error& err);
  bool ended() const;
  // Counts n more function block runs; false once the execution's limit would be passed.
  bool takeBlockRuns(size_t n);
  // The plan of a block of this execution's code, made once.
  kyt::Result<std::shared_ptr<const BlockPlan>> planOf(uint64_t blockRef) const;
  // Whether every run is kept registered (KeepBlockRuns).
  bool keepsRuns() const;
  uint64_t blockRunLimit() const;
  // Registers the run the first time it hands the runtime a watcher, so that End finds it.
  void keepForWatchers();
  bool visited(uint64_t ref) const;
  void visit(uint64_t ref);
  // Whether this run, done and held by nothing else, may serve as the next run of its batch.
  // A run that registered (kept, or watching) or that something else holds can still be
  // reached. In the header: a batch asks it after every run.
  bool reusable(long holds) const { return holds == 1 && !registered_.load(); }
  // Forgets all the run computed and reported, as a new run of the same block would start.
  void reset();

  // Clear while the run is confined: made by a batch and held by that batch alone, it is only
  // reached by the thread running the batch, so its caches, tracker and reports take no locks.
  // Set for good once anything takes a hold on it from the run (a completion, a child run, a
  // watcher, a registration): whoever hands that hold to another thread hands the flag too.
  std::atomic<bool> shared_{true};
  std::shared_ptr<ExecutorState> ctx_;
  std::shared_ptr<const BlockPlan> plan_;
  mutable std::mutex id_lock_;
  mutable std::string id_;  // made on first use
  uint64_t block_ref_;
  const Block& block_;
  ResultCallback callback_;
  Cache cache_;
  // Refs some chain has visited, by chunk number.
  mutable std::mutex tracker_lock_;
  uint64_t small_steps_ = 0;  // blocks of at most 64 chunks
  std::vector<bool> step_tracker_;
  std::unordered_set<uint64_t> other_steps_;
  Calls calls_;
  std::shared_ptr<BlockExecutor> parent_;
  size_t depth_ = 0;
  // A run of a batch reports to its batch's sink as run `sink_index_`, one report at a time.
  std::shared_ptr<RunSink> sink_;
  size_t sink_index_ = 0;
  // The last record reported per slot, when the sink drops repeats.
  std::array<RawDataPtr, 2> small_reported_;
  std::vector<RawDataPtr> large_reported_;
  std::span<RawDataPtr> reported_;
  std::recursive_mutex report_lock_;
  mutable std::mutex watcher_lock_;
  std::set<std::string> watcher_ids_;
  std::atomic<bool> registered_{false};
};

// Resource fields of a bound resource, fetched through the runtime's WatchAndUpdate.
Outcome runResourceFunction(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk,
                            uint64_t ref);

// The executor of one compiled code.
class KYTExecutorV2 {
 public:
  // Stops with kyt::Panic before the library has started (StartQueryLibrary).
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
  // Block calls nested deeper than this fail their step. Nesting costs no stack, only the runs
  // that wait for their inner calls.
  static constexpr size_t kMaxBlockNesting = 100'000;
  // Keeps every block run registered after it has reported, for looking into its cache. By
  // default a run that has reported all it can and registered no watcher is dropped at once.
  void KeepBlockRuns();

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
