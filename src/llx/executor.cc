/*
 * Runs the chunks of code blocks and passes on their values. Run starts the root run; a block run
 * walks its plan's order, and runChain evaluates a ref, then goes on to the refs that calls_ lists
 * as waiting for it. A ref whose input is not computed yet is entered in calls_ and run again once
 * the input is in cache_. Values that the runtime delivers later enter through the callback in
 * runResourceFunction, which stores them and wakes the waiters with triggerChain. End stops all
 * reports and unregisters the watchers.
 */
#include "llx/executor.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <random>

#include <fmt/format.h>

#include "llx/code.h"
#include "llx/confined_lock.h"
#include "llx/release.h"
#include "logger/logger.h"
#include "resources/not_ready.h"
#include "types/convert.h"
#include "types/text.h"
#include "types/valuebytes.h"
#include "utils/panic.h"
#include "utils/strings.h"
#include "wire/wire.h"

namespace kyt::llx {

// What every block run of one execution shares.
struct ExecutorState {
  std::string id;
  std::shared_ptr<Runtime> runtime;
  std::shared_ptr<const CodeV2> code;
  std::shared_ptr<const Props> props;
  // Points at the static copy in HandFunctionLookups, so nothing here frees it.
  const FunctionLookups* lookups = nullptr;
  // Set once by End and never cleared; report and late values check it and drop what comes after.
  std::atomic<bool> ended{false};
  // Counts the runs asked for, refused ones included, because takeBlockRuns adds before it
  // compares.
  std::atomic<uint64_t> blockRuns{0};
  uint64_t blockRunLimit = KYTExecutorV2::kDefaultBlockRunLimit;
  bool keepRuns = false;
  mutable std::mutex lock;  // guards blockExecutors and unregistered
  std::vector<std::shared_ptr<BlockExecutor>> blockExecutors;
  // Once true, registerBlockExecutor refuses new runs, since End has already taken the list it
  // would add to.
  bool unregistered = false;
  std::mutex planLock;  // guards plans
  std::unordered_map<uint64_t, std::shared_ptr<const BlockPlan>> plans;

  kyt::Result<std::shared_ptr<const BlockPlan>> planOf(uint64_t blockRef);
};

namespace {

using types::HostValue;
using types::NewData;
using types::Type;

constexpr char kZeroRef[] =
    "internal state error: cannot trigger next call on chain because it points to a zero ref";
// A chain that hands on this often is going round a cycle of refs.
constexpr size_t kMinChainSteps = size_t{1} << 20;

bool traceOn() { return logger::GlobalLevel() <= logger::Level::kTrace; }

// Ids name block runs, they guard nothing: a generator per thread, seeded once from the system,
// spares every block run the system call of the cryptographic one.
std::string newUUID() {
  // If the random source throws, the engine stays uninitialised, so the next call on this thread
  // tries to seed it again.
  thread_local std::mt19937_64 engine = [] {
    try {
      std::random_device device;
      std::seed_seq seed{device(), device(), device(), device()};
      return std::mt19937_64(seed);
    } catch (const std::exception&) {
      throw kyt::Panic("cannot read the random source");
    }
  }();
  std::array<unsigned char, 16> bytes;
  for (size_t i = 0; i < bytes.size(); i += 8) {
    uint64_t word = engine();
    // Takes the word from its highest byte down: 0x0102030405060708 yields 0x01 at j = 0 (shift
    // 56) and 0x08 at j = 7 (shift 0).
    for (size_t j = 0; j < 8; ++j) bytes[i + j] = static_cast<unsigned char>(word >> (56 - 8 * j));
  }
  return FormatUuidV4(bytes);
}

bool isNotReady(const std::optional<kyt::Error>& e) { return e && resources::IsNotReady(*e); }

// A literal element of the plain kinds, appended as its host value without the value around it
// that converting it alone would make; false for any other element.
bool plainElement(const Primitive& p, types::List& list) {
  // Types longer than one byte are composite and take the long way through resolveValueAt. A
  // one-byte ref does too, by the default case below.
  if (p.Type.size() != 1) return false;
  switch (static_cast<uint8_t>(p.Type[0])) {
    case types::kInt:
      // An empty value stands for zero and never reaches the byte decoder; the bool and float
      // cases do the same.
      list.emplace_back(p.Value.empty() ? int64_t{0} : types::bytes2int(p.Value));
      return true;
    case types::kBool:
      list.emplace_back(!p.Value.empty() && types::bytes2bool(p.Value));
      return true;
    case types::kFloat:
      list.emplace_back(p.Value.empty() ? 0.0 : types::bytes2float(p.Value));
      return true;
    case types::kString:
      list.emplace_back(p.Value);
      return true;
    default:
      return false;
  }
}

// A first-in first-out queue of refs that allocates nothing until used.
class RefQueue {
 public:
  bool empty() const { return head_ == refs_.size(); }
  void push(uint64_t ref) { refs_.push_back(ref); }
  template <class It>
  void push(It first, It last) {
    refs_.insert(refs_.end(), first, last);
  }
  // The queue must not be empty. Popping moves head_ instead of the elements, and taking the last
  // one resets both, so the vector's storage is used again rather than growing.
  uint64_t pop() {
    uint64_t r = refs_[head_++];
    if (head_ == refs_.size()) clear();
    return r;
  }
  void clear() {
    refs_.clear();
    head_ = 0;
  }

 private:
  std::vector<uint64_t> refs_;
  size_t head_ = 0;
};

// The chain loops running on this thread, innermost first. A value announced for a block run
// whose loop is already on the stack joins that loop instead of nesting another one.
struct ChainScope {
  // Identifies the block run by address only; the scope holds no reference to it.
  const BlockExecutor* owner;
  // Refs that runChain was asked to start while this loop was already running; the loop takes them
  // when its current chain ends.
  RefQueue pending;
  ChainScope* outer;
};
// Each thread has its own stack of scopes, linked through outer. The scopes are locals of
// runChain, so the pointer must be put back before that frame goes.
thread_local ChainScope* tlsScope = nullptr;

// Searches outward past the loops of other block runs: with a child's loop running inside its
// parent's, a value for the parent still finds the parent's scope.
ChainScope* activeScope(const BlockExecutor* e) {
  for (ChainScope* s = tlsScope; s != nullptr; s = s->outer) {
    if (s->owner == e) return s;
  }
  return nullptr;
}

}  // namespace

kyt::Result<std::shared_ptr<const BlockPlan>> ExecutorState::planOf(uint64_t blockRef) {
  {
    std::lock_guard g(planLock);
    if (auto it = plans.find(blockRef); it != plans.end()) return it->second;
  }
  // The plan is made without the lock, so a slow one holds up no other block. Two threads may both
  // make it; try_emplace keeps the first and both return that one. A failure is not kept, and the
  // next call tries again.
  KYT_ASSIGN_OR_RETURN(auto p, MakeBlockPlan(*code, blockRef));
  std::lock_guard g(planLock);
  return plans.try_emplace(blockRef, std::move(p)).first->second;
}

// ---- KYTExecutorV2 ------------------------------------------------------------------------------

namespace {

std::atomic<const FunctionLookups*> handedLookups{nullptr};

bool registerBlockExecutor(ExecutorState& ctx, std::shared_ptr<BlockExecutor> e,
                           std::atomic<bool>& once) {
  // A registered run is reached from the executor.
  e->share();
  // A run is registered once, whichever of its reasons comes first.
  if (once.exchange(true)) return true;
  std::lock_guard g(ctx.lock);
  // End does not read the list again, so a run added now would stay in it with its watchers still
  // registered.
  if (ctx.unregistered) return false;
  ctx.blockExecutors.push_back(std::move(e));
  return true;
}

}  // namespace

KYTExecutorV2::KYTExecutorV2(std::string id, std::shared_ptr<Runtime> runtime,
                             std::shared_ptr<const CodeV2> code, std::shared_ptr<const Props> props)
    : state_(std::make_shared<ExecutorState>()) {
  // The acquire pairs with the release in HandFunctionLookups, so a thread that sees the pointer
  // also sees the tables behind it.
  state_->lookups = handedLookups.load(std::memory_order_acquire);
  if (state_->lookups == nullptr) {
    throw kyt::Panic("an executor needs the query library started first");
  }
  state_->id = std::move(id);
  state_->runtime = std::move(runtime);
  state_->code = std::move(code);
  // Props are never null after this, which lets runChunk search them without a check.
  state_->props = props ? std::move(props) : std::make_shared<const Props>();
}

void HandFunctionLookups(const FunctionLookups& lookups) {
  static FunctionLookups held;
  held = lookups;
  handedLookups.store(&held, std::memory_order_release);
}

KYTExecutorV2::~KYTExecutorV2() { End(); }

// A plain write without a lock, so it has to come before Run; the same goes for KeepBlockRuns.
void KYTExecutorV2::LimitBlockRuns(uint64_t n) { state_->blockRunLimit = n; }

void KYTExecutorV2::KeepBlockRuns() { state_->keepRuns = true; }

// Fails only when the plan of the root block cannot be made. Errors of single chunks reach the
// callback as results instead. Run may return before all values have arrived, as resource fields
// can come later.
kyt::Status KYTExecutorV2::Run(ResultCallback callback) {
  KYT_ASSIGN_OR_RETURN(auto root, _newBlockExecutor(MakeRef(1, 0), std::move(callback), nullptr));
  addBlockExecutor(root);
  root->run();
  return {};
}

void KYTExecutorV2::End() {
  // Set before the watchers are unregistered, so values that arrive in between are dropped.
  state_->ended = true;
  std::vector<std::shared_ptr<BlockExecutor>> executors;
  {
    // Raising the flag and taking the list under one lock leaves no gap between them. The runtime
    // is then called without the lock. A second End, such as the destructor's, finds an empty
    // list.
    std::lock_guard g(state_->lock);
    state_->unregistered = true;
    executors.swap(state_->blockExecutors);
  }
  for (const auto& e : executors) {
    for (const std::string& w : e->watcherIds()) {
      // The watcher may be gone already; nothing else to do about it.
      (void)state_->runtime->Unregister(w);
    }
  }
}

kyt::Result<std::shared_ptr<BlockExecutor>> KYTExecutorV2::_newBlockExecutor(
    uint64_t blockRef, ResultCallback callback, std::shared_ptr<BlockExecutor> parent) {
  return BlockExecutor::Make(state_, blockRef, std::move(callback), std::move(parent));
}

bool KYTExecutorV2::addBlockExecutor(std::shared_ptr<BlockExecutor> e) {
  // Taken before the move: the arguments of a call are evaluated in no fixed order, so reading
  // e->registered_ beside std::move(e) could go through an emptied pointer.
  std::atomic<bool>& once = e->registered_;
  return registerBlockExecutor(*state_, std::move(e), once);
}

std::vector<std::shared_ptr<BlockExecutor>> KYTExecutorV2::blockExecutors() const {
  std::lock_guard g(state_->lock);
  return state_->blockExecutors;
}

// ---- BlockExecutor: making and running ----------------------------------------------------------

kyt::Result<std::shared_ptr<BlockExecutor>> BlockExecutor::Make(
    std::shared_ptr<ExecutorState> ctx, uint64_t blockRef, ResultCallback callback,
    std::shared_ptr<BlockExecutor> parent) {
  KYT_ASSIGN_OR_RETURN(auto plan, ctx->planOf(blockRef));
  // A block without anything to report would run without ever calling back, so it counts as a
  // broken plan.
  if (plan->order.empty()) throw kyt::Panic("no callback points");
  return std::make_shared<BlockExecutor>(std::move(ctx), std::move(plan), std::move(callback),
                                         std::move(parent));
}

// block_ref_ and block_ read plan_, and depth_ reads parent_. Members are initialised in the order
// of their declaration, so plan_ and parent_ must stay declared ahead of those that use them.
BlockExecutor::BlockExecutor(std::shared_ptr<ExecutorState> ctx,
                             std::shared_ptr<const BlockPlan> plan, ResultCallback callback,
                             std::shared_ptr<BlockExecutor> parent)
    : ctx_(std::move(ctx)),
      plan_(std::move(plan)),
      block_ref_(plan_->blockRef),
      block_(*plan_->block),
      callback_(std::move(callback)),
      cache_(block_ref_, block_.Chunks.size()),
      step_tracker_(block_.Chunks.size() > 64 ? block_.Chunks.size() : 0, false),
      calls_(block_ref_, block_.Chunks.size()),
      parent_(std::move(parent)),
      depth_(parent_ ? parent_->depth_ + 1 : 0) {
  cache_.LockWhen(&shared_);
  calls_.LockWhen(&shared_);
}

// Has to be called while one thread alone still reaches the run, before it is handed to another,
// because the locks are skipped until the flag is set. The flag never goes back, and the sink is
// shared too, as reports go on to it.
void BlockExecutor::share() {
  if (shared_.load(std::memory_order_relaxed)) return;
  shared_.store(true, std::memory_order_relaxed);
  if (sink_) sink_->share();
}

BlockExecutor::~BlockExecutor() {
  // Each of these may be the last hold on a line of runs as long as the nesting.
  ReleaseLater(std::move(parent_));
  ReleaseLater(std::move(sink_));
  // The callback may own other runs through what it captured, so it is put off in the same way as
  // the two pointers.
  if (callback_) ReleaseLater(std::make_shared<ResultCallback>(std::move(callback_)));
}

const std::string& BlockExecutor::id() const {
  // Most runs never need their id; making one costs more than the run.
  LockUnlessConfined g(id_lock_, &shared_);
  // For block 1 the id is a fresh UUID followed by "/1". reset clears it, so a reused run gets a
  // new one.
  if (id_.empty()) id_ = newUUID() + "/" + std::to_string(BlockNumber(block_ref_));
  return id_;
}

// The child holds this run as its parent, which keeps the values it looks up here alive for as
// long as it lives.
kyt::Result<std::shared_ptr<BlockExecutor>> BlockExecutor::newBlockExecutor(
    uint64_t blockRef, ResultCallback callback) {
  return Make(ctx_, blockRef, std::move(callback), shared_from_this());
}

bool BlockExecutor::takeBlockRuns(size_t n) {
  uint64_t before = ctx_->blockRuns.fetch_add(n, std::memory_order_relaxed);
  // Compares by subtraction, since before + n could overflow. With a limit of 10 and 8 taken,
  // asking for 2 passes (2 <= 10 - 8) and asking for 3 fails. The first test keeps the subtraction
  // from wrapping.
  return before < ctx_->blockRunLimit && n <= ctx_->blockRunLimit - before;
}

uint64_t BlockExecutor::blockRunLimit() const { return ctx_->blockRunLimit; }

kyt::Result<std::shared_ptr<const BlockPlan>> BlockExecutor::planOf(uint64_t blockRef) const {
  return ctx_->planOf(blockRef);
}

bool BlockExecutor::keepsRuns() const { return ctx_->keepRuns; }

bool BlockExecutor::addBlockExecutor(std::shared_ptr<BlockExecutor> e) {
  std::atomic<bool>& once = e->registered_;
  return registerBlockExecutor(*ctx_, std::move(e), once);
}

void BlockExecutor::keepForWatchers() { (void)addBlockExecutor(shared_from_this()); }

const CodeV2& BlockExecutor::code() const { return *ctx_->code; }
Runtime& BlockExecutor::runtime() const { return *ctx_->runtime; }
const std::string& BlockExecutor::executorID() const { return ctx_->id; }
bool BlockExecutor::ended() const { return ctx_->ended.load(); }

std::vector<std::string> BlockExecutor::watcherIds() const {
  std::lock_guard g(watcher_lock_);
  return {watcher_ids_.begin(), watcher_ids_.end()};
}

bool BlockExecutor::isInMyBlock(uint64_t ref) const {
  return BlockNumber(ref) == BlockNumber(block_ref_);
}

const std::string* BlockExecutor::callbackPoint(uint64_t ref) const {
  return plan_->pointAt(ref).checksum;
}

void BlockExecutor::report(const BlockPlan::Point& at, const RawDataPtr& value) {
  if (ended()) return;
  static const std::string kNoCodeID;
  const std::string& codeID = at.checksum != nullptr ? *at.checksum : kNoCodeID;
  // A run with a sink never calls its own callback.
  if (sink_) {
    LockUnlessConfined g(report_lock_, &shared_);
    // Compares the records by address, not by content, so an equal value in a new record is still
    // passed on. A null value or a slot outside the table skips this check.
    if (value && at.slot < reported_.size()) {
      // The same record again (a value is reported when stored and again when announced)
      // changes nothing for a collector.
      if (reported_[at.slot] == value) return;
      reported_[at.slot] = value;
    }
    sink_->report(sink_index_, at.slot, codeID, value);
  } else if (callback_) {
    callback_(types::RawResult{value, codeID, 0});
  }
}

void BlockExecutor::report(const std::string& codeID, const RawDataPtr& value) {
  BlockPlan::Point at;
  at.checksum = &codeID;
  // Callers that know only the checksum get the slot looked up here, so that the check for repeats
  // works for them too.
  at.slot = plan_->points.slotOf(codeID);
  report(at, value);
}

void BlockExecutor::reportError(const BlockPlan::Point& at, const kyt::Error& err) {
  report(at, types::ErrorData(Type(), err));
}

void BlockExecutor::run() {
  // Reading the clock costs more than a small block's run; only the trace wants it.
  const bool trace = traceOn();
  auto start = trace ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
  // Points that lie in other blocks are not run here. Their values must already be in a parent's
  // cache, and mustLookup panics if they are not.
  for (const auto& [ref, point] : plan_->others) {
    if (!isInMyBlock(ref)) report(point, mustLookup(ref));
  }
  for (uint64_t ref : plan_->order) {
    // A chain started from an earlier entry may have passed through this ref already, as a source
    // or as a waiter.
    if (visited(ref)) continue;
    if (traceOn())
      logger::Trace().Uint("entrypoint", ref).Str("exec-ID", executorID()).Msg("exec.Run>");
    runChain(ref);
  }
  if (trace) logger::FuncDur(start, "llx.blockExecutor.run");
}

// Makes the run usable again with the same plan, parent and sink. Values, waiters, visited marks
// and last reports all have to go together: a leftover mark would make run skip a ref whose value
// has been cleared.
void BlockExecutor::reset() {
  cache_.Clear();
  calls_.Clear();
  {
    LockUnlessConfined g(tracker_lock_, &shared_);
    small_steps_ = 0;
    std::fill(step_tracker_.begin(), step_tracker_.end(), false);
    if (!other_steps_.empty()) other_steps_.clear();
  }
  {
    LockUnlessConfined g(report_lock_, &shared_);
    for (RawDataPtr& r : reported_) r.reset();
  }
  LockUnlessConfined g(id_lock_, &shared_);
  id_.clear();
}

bool BlockExecutor::visited(uint64_t ref) const {
  LockUnlessConfined g(tracker_lock_, &shared_);
  uint32_t c = ChunkNumber(ref);
  size_t n = block_.Chunks.size();
  if (isInMyBlock(ref) && c >= 1 && c <= n) {
    // Chunk numbers start at 1, so chunk 3 of a small block is bit 2. The range test above keeps
    // the shift below 64 and the index inside the vector.
    return n <= 64 ? (small_steps_ >> (c - 1)) & 1 : step_tracker_[c - 1];
  }
  return other_steps_.contains(ref);
}

void BlockExecutor::visit(uint64_t ref) {
  LockUnlessConfined g(tracker_lock_, &shared_);
  uint32_t c = ChunkNumber(ref);
  size_t n = block_.Chunks.size();
  if (isInMyBlock(ref) && c >= 1 && c <= n) {
    if (n <= 64) {
      small_steps_ |= uint64_t{1} << (c - 1);
    } else {
      step_tracker_[c - 1] = true;
    }
  } else {
    // Refs of other blocks, and chunk numbers outside this block, have no bit and go into the set.
    other_steps_.insert(ref);
  }
}

void BlockExecutor::runChain(uint64_t start) {
  // Joining the running loop keeps the call stack flat when values arrive while a chunk is being
  // evaluated. The ref has then only been queued, not run, when this returns.
  if (ChainScope* s = activeScope(this)) {
    s->pending.push(start);
    return;
  }
  ChainScope scope{this, {}, tlsScope};
  tlsScope = &scope;
  // A destructor does this so that the outer scope comes back on a panic as well; otherwise
  // tlsScope would point into a dead frame.
  struct Restore {
    ChainScope* outer;
    ~Restore() { tlsScope = outer; }
  } restore{scope.outer};

  // Blocks of up to 65536 chunks get the minimum, as 16 * 65536 is 1048576; one of 100000 chunks
  // gets 1600000 steps. The budget covers the whole loop, including the chains taken from pending.
  const size_t budget = std::max(kMinChainSteps, 16 * block_.Chunks.size());
  size_t steps = 0;
  RefQueue queue;
  std::vector<uint64_t> waiters;
  uint64_t cur = start;
  for (;;) {
    if (cur == 0) {
      // This chain is done; the values announced meanwhile start chains of their own.
      if (scope.pending.empty()) return;
      cur = scope.pending.pop();
      queue.clear();
    }
    if (++steps > budget) {
      logger::Error().Uint("ref", cur).Msg("exec> chain stopped: its refs wait for each other");
      BlockPlan::Point at = plan_->pointAt(cur);
      if (at.checksum != nullptr) {
        reportError(at, kyt::Error::New("exec> chain stopped: its refs wait for each other"));
      }
      return;
    }
    visit(cur);
    Outcome out;
    // A ref woken a second time is not evaluated again; its stored record is reported and handed
    // on.
    if (RawDataPtr cached; cache_.LoadResult(cur, cached)) {
      out = Outcome::Of(std::move(cached));
    } else {
      out = runRef(cur);
    }
    // Nothing means that the value is still to come. With no other ref queued, this chain has no
    // more to do.
    if (out.IsNothing() && queue.empty()) {
      if (traceOn()) logger::Trace().Uint("ref", cur).Msg("exec> stop chain");
      cur = 0;
      continue;
    }
    BlockPlan::Point at = plan_->pointAt(cur);
    if (out.value) {
      if (at.checksum != nullptr) report(at, out.value);
    } else if (out.error) {
      if (at.checksum != nullptr) reportError(at, *out.error);
      // A not-ready error is not stored, so the ref stays open for a later attempt. A record that
      // is already there stays, such as the typed one runFunction leaves for a failed binding.
      if (!isNotReady(out.error) && !cache_.Has(cur)) {
        cache_.Store(cur, {types::ErrorData(types::Unset, *out.error), false});
      }
    }
    // Go to the missing source first. Say ref 2 is bound to ref 1: connectRef enters 2 as a waiter
    // of 1 and answers Wait(1), the loop runs 1, finds 2 among its waiters and runs 2 again, now
    // with 1 in the cache.
    if (out.wait != 0) {
      cur = out.wait;
      continue;
    }
    // The first waiter is next and the others queue up behind: waiters 5, 9 and 12 make 5 current
    // and leave 9 and 12 for later.
    if (calls_.LoadInto(cur, waiters)) {
      cur = waiters[0];
      queue.push(waiters.begin() + 1, waiters.end());
    } else if (queue.empty()) {
      cur = 0;
    } else {
      cur = queue.pop();
    }
  }
}

Outcome BlockExecutor::runRef(uint64_t ref) {
  const Chunk* chunk = ChunkOf(code(), ref);
  if (chunk == nullptr) {
    return Outcome::Fail("Called a chunk that doesn't exist, ref = " + std::to_string(ref));
  }
  return runChunk(*chunk, ref);
}

// Literals and properties are resolved on the spot and stored; functions go on to runFunction. A
// chunk without a primitive counts as the default one.
Outcome BlockExecutor::runChunk(const Chunk& chunk, uint64_t ref) {
  switch (chunk.Call) {
    case Chunk_Call::PRIMITIVE: {
      Outcome out =
          resolveValue(chunk.Primitive ? *chunk.Primitive : Primitive::default_instance(), ref);
      if (out.value) {
        cache_.Store(ref, {out.value, false});
      } else if (out.error) {
        cache_.Store(ref, {types::ErrorData(Type(), *out.error), false});
      }
      return out;
    }
    case Chunk_Call::FUNCTION:
      return runFunction(chunk, ref);
    case Chunk_Call::PROPERTY: {
      auto it = ctx_->props->find(chunk.Id);
      if (it == ctx_->props->end()) return Outcome::Fail("cannot find property '" + chunk.Id + "'");
      Outcome out = resolveValue(it->second ? *it->second : Primitive::default_instance(), ref);
      // A property that waits or fails leaves here without being stored.
      if (out.Stops()) return out;
      if (out.value) cache_.Store(ref, {out.value, false});
      return out;
    }
  }
  return Outcome::Fail("Tried to run a chunk which has an unknown type: " +
                       Chunk_Call_Name(chunk.Call));
}

Outcome BlockExecutor::runFunction(const Chunk& chunk, uint64_t ref) {
  const Function& f = chunk.Function ? *chunk.Function : Function::default_instance();
  // Binding 0 means that the function has no bound value. Any other binding is a ref that must
  // have a value before the function can run.
  if (f.Binding == 0) return runGlobalFunction(chunk, f, ref);
  Outcome bound = resolveRef(f.Binding, ref);
  // Passes on only the wait or the error. Without a value this ref is not finished, and runChain
  // picks it up again through calls_.
  if (!bound.value) return Outcome{nullptr, bound.wait, bound.error};
  if (!bound.value->Error) return runBoundFunction(bound.value, chunk, ref);
  // An error in the bound value becomes the error of this ref too, and the handler is never
  // called. The declared return type is preferred, so the failed record still has the type that
  // the code expects.
  Type t = f.Type.empty() ? bound.value->Type : Type(f.Type);
  cache_.Store(ref, {NewData(t, bound.value->Value, bound.value->Error), false});
  return Outcome::Fail(*bound.value->Error);
}

Outcome BlockExecutor::runGlobalFunction(const Chunk& chunk, const Function& f, uint64_t ref) {
  const HandleFunctionV2* handler = ctx_->lookups->global(chunk.Id);
  // A name that is no global function is taken as the name of a resource to create.
  if (handler == nullptr) return createResource(chunk.Id, f.Args, ref);
  if (*handler == nullptr) {
    return Outcome::Fail("found function " + chunk.Id +
                         " but no handler. this should not happen and points to an "
                         "implementation error");
  }
  Outcome out = (*handler)(*this, f, ref);
  if (traceOn()) {
    logger::Trace().Msgf("exec> global: {} {} = {}", chunk.Id, f.String(),
                         out.value ? out.value->String() : std::string("<nil>"));
  }
  if (out.value) cache_.Store(ref, {out.value, false});
  return out;
}

Outcome BlockExecutor::runBoundFunction(const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  if (traceOn()) {
    logger::Trace().Uint("ref", ref).Str("id", chunk.Id).Msg("exec> run bound function");
  }
  if (bound->Type.IsResource()) {
    const types::ResourcePtr* r = bound->Value.If<types::ResourcePtr>();
    if (r != nullptr && *r) {
      const resources::ResourcesSchema* schema = runtime().Schema();
      auto def = schema ? schema->Lookup((*r)->KytName()) : nullptr;
      // Fields of the schema come first, so a field hides a builtin method of the same name.
      if (def != nullptr && schema->FindField(def.get(), chunk.Id).found) {
        return runResourceFunction(*this, bound, chunk, ref);
      }
    }
  }
  uint8_t kind = bound->Type.KindByte();
  // The plan remembers the handler per ref and kind byte, so a ref that sees values of another
  // kind on a later run does not get the wrong handler.
  const ChunkHandlerV2* found = plan_->handlerOf(ref, kind);
  if (found == nullptr) {
    auto handler = ctx_->lookups->builtin(bound->Type, chunk.Id);
    if (!handler) {
      // No builtin either: let the resource path answer, which fails with its own message if the
      // definition is unknown.
      if (bound->Type.IsResource()) return runResourceFunction(*this, bound, chunk, ref);
      return Outcome::Fail(handler.error());
    }
    found = *handler;
    // The lookup depends on the kind byte alone, and fails for an unset type.
    if (!bound->Type.NotSet()) plan_->keepHandler(ref, kind, found);
  }
  if (found->f == nullptr) {
    return Outcome::Fail("function '" + chunk.Id + "' for type '" + bound->Type.Label() +
                         "' has no handler");
  }
  Outcome out = found->f(*this, bound, chunk, ref);
  if (out.value) cache_.Store(ref, {out.value, false});
  if (out.error) cache_.Store(ref, {types::ErrorData(Type(), *out.error), false});
  return out;
}

Outcome runResourceFunction(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk,
                            uint64_t ref) {
  // A field of a null resource is null, not an error, and needs no watcher.
  if (bound->Value.IsNone()) {
    e.cache_.Store(ref, {types::SharedNull(), false});
    return Outcome::Of(types::SharedNull());
  }
  const types::ResourcePtr* r = bound->Value.If<types::ResourcePtr>();
  if (r == nullptr || !*r) {
    return Outcome::Fail("cannot cast resource to resource type: " +
                         types::DebugString(bound->Value));
  }
  const resources::ResourcesSchema* schema = e.runtime().Schema();
  auto def = schema ? schema->Lookup((*r)->KytName()) : nullptr;
  if (def == nullptr) {
    return Outcome::Fail("cannot retrieve resource definition for resource " +
                         Quote((*r)->KytName()));
  }
  // The run's id and the ref, with a zero byte between them, keep the watchers of different runs
  // and refs apart.
  std::string watcher = e.id() + std::string(1, '\0') + std::to_string(ref);
  {
    std::lock_guard g(e.watcher_lock_);
    e.watcher_ids_.insert(watcher);
  }
  // Must precede WatchAndUpdate. It marks the run as shared, so its locks work once values come in
  // on other threads, and puts it in the executor's list, where End finds its watcher ids.
  e.keepForWatchers();
  Type fieldType = types::Unset;
  if (auto it = def->Fields.find(chunk.Id); it != def->Fields.end() && it->second) {
    fieldType = Type(it->second->Type);
  }
  // The runtime keeps the callback, so a strong pointer there would hold the run for as long as
  // the watcher exists.
  std::weak_ptr<BlockExecutor> weak = e.weak_from_this();
  auto onValue = [weak, ref, fieldType](HostValue v, std::optional<kyt::Error> err) {
    std::shared_ptr<BlockExecutor> self = weak.lock();
    if (!self || self->ended()) return;
    try {
      RawDataPtr result = NewData(fieldType, std::move(v), err);
      // Stored before the chain is triggered, because the waiters read their source from cache_
      // when they run again.
      self->cache_.Store(ref, {result, false});
      BlockPlan::Point at = self->plan_->pointAt(ref);
      if (at.checksum != nullptr) self->report(at, result);
      if (err) self->triggerChainError(ref, *err);
      self->triggerChain(ref, result);
    } catch (const kyt::Panic& p) {
      // Late values arrive on the runtime's threads, which know nothing of our stops.
      logger::Error().Str("panic", p.what()).Uint("ref", ref).Msg("recovered panic in executor");
    }
  };
  kyt::Status st = e.runtime().WatchAndUpdate(*r, chunk.Id, watcher, std::move(onValue));
  if (!st) {
    if (!resources::IsNotReady(st.error())) {
      e.cache_.Store(ref, {types::ErrorData(fieldType, st.error()), false});
    }
    return Outcome::Fail(st.error());
  }
  // The value comes through onValue. If that happens on this thread during the call above,
  // runChain only queues the waiters in the loop already running.
  return Outcome::Nothing();
}

Outcome BlockExecutor::createResource(const std::string& name, Args args, uint64_t ref) {
  ArgPairs a = pargs2argmap(ref, args);
  if (a.wait != 0 || a.error) return Outcome{nullptr, a.wait, a.error};
  // There were arguments but no map came back, so one of them is still on its way; creating the
  // resource now would lose it.
  if (!args.empty() && !a.args) return Outcome::Nothing();
  Type t = types::Resource(name);
  auto r = runtime().CreateResource(name, a.args.get());
  if (!r) {
    // Not-ready errors are left out of the cache, so creation can be tried again when the ref is
    // next run.
    if (!resources::IsNotReady(r.error())) {
      cache_.Store(ref, {types::ErrorData(t, r.error()), true});
    }
    return Outcome::Fail(r.error());
  }
  RawDataPtr v = NewData(t, HostValue(std::move(*r)));
  cache_.Store(ref, {v, true});
  return Outcome::Of(v);
}

// Reads the arguments as name, value pairs. There are three outcomes: a full map, a wait or error
// that stops the caller, or none of them when a value is already being waited for. Without
// arguments the map is null. A name given twice keeps its last value.
BlockExecutor::ArgPairs BlockExecutor::pargs2argmap(uint64_t ref, Args args) {
  ArgPairs out;
  if (args.empty()) return out;
  auto m = std::make_unique<ArgMap>();
  for (size_t i = 0; i + 1 < args.size(); i += 2) {
    const Primitive* name = args[i].get();
    if (name == nullptr || !Type(name->Type).Is(types::kString)) {
      out.error = kyt::Error::New("incorrect argument type (caller keys should always be strings)");
      return out;
    }
    Outcome v = resolveValue(args[i + 1] ? *args[i + 1] : Primitive::default_instance(), ref);
    if (v.Stops()) {
      out.wait = v.wait;
      out.error = v.error;
      return out;
    }
    // Already waiting for this argument: no map yet.
    if (!v.value) return out;
    llx::Result res = types::ResultOf(*v.value);
    (*m)[name->Value] = std::move(res.Data);
  }
  out.args = std::move(m);
  return out;
}

// ---- resolving ----------------------------------------------------------------------------------

Outcome BlockExecutor::resolveValue(const Primitive& p, uint64_t ref) {
  return resolveValueAt(p, ref, 0);
}

Outcome BlockExecutor::resolveArg(const Chunk& chunk, size_t i, uint64_t ref) {
  // A null entry fails like a missing one. Asking for i = 1 of a single argument reports 1
  // argument and at least 2 expected.
  if (!chunk.Function || chunk.Function->Args.size() <= i || !chunk.Function->Args[i]) {
    size_t n = chunk.Function ? chunk.Function->Args.size() : 0;
    return Outcome::Fail(
        fmt::format("called '{}' with {} arguments, expected at least {}", chunk.Id, n, i + 1));
  }
  return resolveValue(*chunk.Function->Args[i], ref);
}

// Turns a primitive into a value, going down into lists and maps. A container is built only when
// all its elements are there. For a list of two unresolved refs, the first try waits for the first
// ref, the next for the second, and the third builds the list, starting afresh each time.
Outcome BlockExecutor::resolveValueAt(const Primitive& p, uint64_t ref, int depth) {
  // Bounds the recursion, so that deeply nested literals end in an error rather than exhaust the
  // stack.
  if (depth > wire::kMaxDepth) return Outcome::Fail("cannot resolve value: nested too deeply");
  if (!p.Type.empty()) {
    switch (static_cast<uint8_t>(p.Type[0])) {
      case types::kRef:
        return resolveRef(static_cast<uint64_t>(types::bytes2int(p.Value)), ref);
      case types::kArrayLike: {
        types::List list;
        list.reserve(p.Array.size());
        for (const auto& e : p.Array) {
          // Plain literals skip the recursion and the record it would make for each of them.
          if (e && plainElement(*e, list)) continue;
          KYT_VALUE_OR_HAND_ON(
              RawDataPtr v, resolveValueAt(e ? *e : Primitive::default_instance(), ref, depth + 1));
          list.push_back(v->Value);
        }
        return Outcome::Of(NewData(Type(p.Type), HostValue(std::move(list))));
      }
      case types::kMapLike: {
        types::StringMap map;
        for (const auto& [k, e] : p.Map) {
          KYT_VALUE_OR_HAND_ON(
              RawDataPtr v, resolveValueAt(e ? *e : Primitive::default_instance(), ref, depth + 1));
          map.emplace(k, v->Value);
        }
        return Outcome::Of(NewData(Type(p.Type), HostValue(std::move(map))));
      }
      default:
        break;
    }
  }
  // A literal that the plan already holds is shared between runs instead of being converted each
  // time.
  if (const RawDataPtr* known = plan_->literal(&p)) return Outcome{*known, 0, (*known)->Error};
  RawDataPtr d = types::RawDataOf(&p);
  return Outcome{d, 0, d->Error};
}

// For a ref of this block the answer may be to wait; for one of another block it never is, because
// a parent must have computed the value before the nested block asks for it.
Outcome BlockExecutor::resolveRef(uint64_t source, uint64_t ref) {
  if (!isInMyBlock(source)) {
    std::optional<StepCache> found = lookupValue(source);
    const RawDataPtr& v = found->Result;
    return Outcome{v, 0, v ? v->Error : std::nullopt};
  }
  if (RawDataPtr c; cache_.LoadResult(source, c)) {
    std::optional<kyt::Error> err = c ? c->Error : std::nullopt;
    return Outcome{std::move(c), 0, std::move(err)};
  }
  return connectRef(source, ref);
}

// Starts at the parent, not at this run, and takes the nearest one that has the ref. It either
// returns a record or panics, so callers use the result without testing it.
std::optional<StepCache> BlockExecutor::lookupValue(uint64_t source) const {
  for (const BlockExecutor* p = parent_.get(); p != nullptr; p = p->parent_.get()) {
    if (auto c = p->cache_.Load(source)) return c;
  }
  throw kyt::Panic("value not computed");
}

RawDataPtr BlockExecutor::mustLookup(uint64_t source) const {
  std::optional<StepCache> found = lookupValue(source);
  if (!found->Result) throw kyt::Panic("did not lookup datapoint");
  return found->Result;
}

Outcome BlockExecutor::connectRef(uint64_t source, uint64_t ref) {
  if (!isInMyBlock(source) || !isInMyBlock(ref)) {
    // calls_ belongs to a single block run, so a waiter from another block would never be woken by
    // it.
    throw kyt::Panic("cannot connect refs across block boundaries");
  }
  // When Store answers true, the ref stays entered and its chain does not go to the source again;
  // otherwise the chain goes there next.
  if (calls_.Store(source, ref)) return Outcome::Nothing();
  return Outcome::Wait(source);
}

// ---- late values --------------------------------------------------------------------------------

void BlockExecutor::triggerChain(uint64_t ref, const RawDataPtr& value) {
  BlockPlan::Point at = plan_->pointAt(ref);
  if (at.checksum != nullptr) report(at, value);
  if (auto waiters = calls_.Load(ref)) {
    if (waiters->empty()) throw kyt::Panic(kZeroRef);
    for (uint64_t w : *waiters) runChain(w);
    return;
  }
  if (auto c = cache_.Load(ref)) {
    if (traceOn()) logger::Trace().Uint("ref", ref).Msg("exec> trigger callback");
    report(at, c->Result);
  } else {
    reportError(
        at, kyt::Error::New("exec> cannot find results to chunk reference " + std::to_string(ref)));
  }
}

// Reports the error at each point reached through the waiters, direct or indirect. It only
// reports: nothing is stored and no chunk is run. The step budget ends the walk if the refs form a
// cycle.
void BlockExecutor::triggerChainError(uint64_t ref, const kyt::Error& err) {
  const size_t budget = std::max(kMinChainSteps, 16 * block_.Chunks.size());
  size_t steps = 0;
  RefQueue queue;
  uint64_t cur = ref;
  while (cur != 0 && ++steps <= budget) {
    BlockPlan::Point at = plan_->pointAt(cur);
    if (at.checksum != nullptr) reportError(at, err);
    auto waiters = calls_.Load(cur);
    if (!waiters) {
      if (queue.empty()) return;
      cur = queue.pop();
      continue;
    }
    if (waiters->empty()) throw kyt::Panic(kZeroRef);
    cur = (*waiters)[0];
    queue.push(waiters->begin() + 1, waiters->end());
  }
}

}  // namespace kyt::llx
