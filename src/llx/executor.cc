#include "llx/executor.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <deque>
#include <random>

#include <fmt/format.h>

#include "llx/code.h"
#include "llx/global_functions.h"
#include "llx/table/builtin_table.h"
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
  std::atomic<bool> ended{false};
  std::atomic<uint64_t> blockRuns{0};
  uint64_t blockRunLimit = KYTExecutorV2::kDefaultBlockRunLimit;
  mutable std::mutex lock;  // guards blockExecutors and unregistered
  std::vector<std::shared_ptr<BlockExecutor>> blockExecutors;
  bool unregistered = false;
};

namespace {

using types::HostValue;
using types::NewData;
using types::Type;

constexpr char kZeroRef[] =
    "internal state error: cannot trigger next call on chain because it points to a zero ref";
// Chain loops nest only through block calls, each level holding two locks while it reports;
// deeper than this is code calling itself, not a query.
constexpr int kMaxNestedChains = 24;
// A chain that hands on this often is going round a cycle of refs.
constexpr size_t kMinChainSteps = size_t{1} << 20;

bool traceOn() { return logger::GlobalLevel() <= logger::Level::kTrace; }

// Ids name block runs, they guard nothing: a generator per thread, seeded once from the system,
// spares every block run the system call of the cryptographic one.
std::string newUUID() {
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
    for (size_t j = 0; j < 8; ++j) bytes[i + j] = static_cast<unsigned char>(word >> (56 - 8 * j));
  }
  return FormatUuidV4(bytes);
}

bool isNotReady(const std::optional<kyt::Error>& e) { return e && resources::IsNotReady(*e); }

// The chain loops running on this thread, innermost first. A value announced for a block run
// whose loop is already on the stack joins that loop instead of nesting another one.
struct ChainScope {
  const BlockExecutor* owner;
  std::deque<uint64_t> pending;
  ChainScope* outer;
};
thread_local ChainScope* tlsScope = nullptr;
thread_local int tlsDepth = 0;

ChainScope* activeScope(const BlockExecutor* e) {
  for (ChainScope* s = tlsScope; s != nullptr; s = s->outer) {
    if (s->owner == e) return s;
  }
  return nullptr;
}

}  // namespace

// ---- Cache and Calls ----------------------------------------------------------------------------

void Cache::Reserve(size_t n) {
  std::lock_guard g(lock_);
  data_.reserve(n);
}

void Cache::Store(uint64_t ref, StepCache entry) {
  std::lock_guard g(lock_);
  data_[ref] = std::move(entry);
}

std::optional<StepCache> Cache::Load(uint64_t ref) const {
  std::lock_guard g(lock_);
  auto it = data_.find(ref);
  if (it == data_.end()) return std::nullopt;
  return it->second;
}

bool Calls::Store(uint64_t ref, uint64_t waiter) {
  std::lock_guard g(locker_);
  auto& list = calls_[ref];
  if (std::find(list.begin(), list.end(), waiter) != list.end()) return true;
  list.push_back(waiter);
  return false;
}

std::optional<std::vector<uint64_t>> Calls::Load(uint64_t ref) const {
  std::lock_guard g(locker_);
  auto it = calls_.find(ref);
  if (it == calls_.end()) return std::nullopt;
  return it->second;
}

// ---- KYTExecutorV2 ------------------------------------------------------------------------------

namespace {

bool registerBlockExecutor(ExecutorState& ctx, std::shared_ptr<BlockExecutor> e) {
  std::lock_guard g(ctx.lock);
  if (ctx.unregistered) return false;
  ctx.blockExecutors.push_back(std::move(e));
  return true;
}

}  // namespace

KYTExecutorV2::KYTExecutorV2(std::string id, std::shared_ptr<Runtime> runtime,
                             std::shared_ptr<const CodeV2> code, std::shared_ptr<const Props> props)
    : state_(std::make_shared<ExecutorState>()) {
  state_->id = std::move(id);
  state_->runtime = std::move(runtime);
  state_->code = std::move(code);
  state_->props = props ? std::move(props) : std::make_shared<const Props>();
}

KYTExecutorV2::~KYTExecutorV2() { End(); }

void KYTExecutorV2::LimitBlockRuns(uint64_t n) { state_->blockRunLimit = n; }

kyt::Status KYTExecutorV2::Run(ResultCallback callback) {
  auto root = _newBlockExecutor(MakeRef(1, 0), std::move(callback), nullptr);
  if (!root) return kyt::Fail(root.error());
  addBlockExecutor(*root);
  (*root)->run();
  return {};
}

void KYTExecutorV2::End() {
  state_->ended = true;
  std::vector<std::shared_ptr<BlockExecutor>> executors;
  {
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
  return registerBlockExecutor(*state_, std::move(e));
}

std::vector<std::shared_ptr<BlockExecutor>> KYTExecutorV2::blockExecutors() const {
  std::lock_guard g(state_->lock);
  return state_->blockExecutors;
}

// ---- BlockExecutor: making and running ----------------------------------------------------------

kyt::Result<std::shared_ptr<BlockExecutor>> BlockExecutor::Make(
    std::shared_ptr<ExecutorState> ctx, uint64_t blockRef, ResultCallback callback,
    std::shared_ptr<BlockExecutor> parent) {
  const Block* block = BlockOf(*ctx->code, blockRef);
  if (block == nullptr) return kyt::Fail("cannot find block " + std::to_string(blockRef));
  std::string id = newUUID() + "/" + std::to_string(BlockNumber(blockRef));
  auto e = std::make_shared<BlockExecutor>(ctx, blockRef, *block, std::move(callback),
                                           std::move(parent), std::move(id));
  const auto& sums = ctx->code->Checksums;
  e->callback_points_.reserve(block->Entrypoints.size() + block->Datapoints.size());
  auto add = [&](const std::vector<uint64_t>& refs, bool entry) -> kyt::Status {
    const char* kind = entry ? "entrypoint" : "datapoint";
    for (uint64_t ref : refs) {
      auto it = sums.find(ref);
      if (it == sums.end() || it->second.empty()) {
        return kyt::Fail(
            fmt::format("llx.executor> cannot execute with invalid ref ID in {}", kind));
      }
      if (ref == 0) {
        return kyt::Fail(
            fmt::format("llx.executor> cannot execute with invalid ref number in {}", kind));
      }
      e->callback_points_[ref] = &it->second;
    }
    return {};
  };
  if (auto st = add(block->Entrypoints, true); !st) return kyt::Fail(st.error());
  if (auto st = add(block->Datapoints, false); !st) return kyt::Fail(st.error());
  if (e->callback_points_.empty()) throw kyt::Panic("no callback points");
  return e;
}

BlockExecutor::BlockExecutor(std::shared_ptr<ExecutorState> ctx, uint64_t blockRef,
                             const Block& block, ResultCallback callback,
                             std::shared_ptr<BlockExecutor> parent, std::string id)
    : ctx_(std::move(ctx)),
      id_(std::move(id)),
      block_ref_(blockRef),
      block_(block),
      callback_(std::move(callback)),
      parent_(std::move(parent)) {
  // Large blocks would rehash their caches over and over; small ones need no buckets yet.
  if (block.Chunks.size() > 64) {
    cache_.Reserve(block.Chunks.size());
    step_tracker_.reserve(block.Chunks.size());
  }
}

kyt::Result<std::shared_ptr<BlockExecutor>> BlockExecutor::newBlockExecutor(
    uint64_t blockRef, ResultCallback callback) {
  return Make(ctx_, blockRef, std::move(callback), shared_from_this());
}

bool BlockExecutor::takeBlockRun() {
  return ctx_->blockRuns.fetch_add(1, std::memory_order_relaxed) < ctx_->blockRunLimit;
}

uint64_t BlockExecutor::blockRunLimit() const { return ctx_->blockRunLimit; }

bool BlockExecutor::addBlockExecutor(std::shared_ptr<BlockExecutor> e) {
  return registerBlockExecutor(*ctx_, std::move(e));
}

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
  auto it = callback_points_.find(ref);
  return it == callback_points_.end() ? nullptr : it->second;
}

void BlockExecutor::report(const std::string& codeID, const RawDataPtr& value) {
  if (ended()) return;
  if (collector_) {
    std::lock_guard g(report_lock_);
    collector_->update(collector_index_, types::RawResult{value, codeID, 0});
  } else if (callback_) {
    callback_(types::RawResult{value, codeID, 0});
  }
}

void BlockExecutor::reportError(const std::string& codeID, const kyt::Error& err) {
  report(codeID, types::ErrorData(Type(), err));
}

void BlockExecutor::run() {
  auto start = std::chrono::steady_clock::now();
  for (const auto& [ref, sum] : callback_points_) {
    if (!isInMyBlock(ref)) report(*sum, mustLookup(ref));
  }
  std::vector<uint64_t> refs = block_.Entrypoints;
  refs.insert(refs.end(), block_.Datapoints.begin(), block_.Datapoints.end());
  std::sort(refs.begin(), refs.end(), std::greater<>());
  for (uint64_t ref : refs) {
    {
      std::lock_guard g(tracker_lock_);
      if (step_tracker_.contains(ref)) continue;
    }
    if (traceOn())
      logger::Trace().Uint("entrypoint", ref).Str("exec-ID", executorID()).Msg("exec.Run>");
    runChain(ref);
  }
  if (traceOn()) logger::FuncDur(start, "llx.blockExecutor.run");
}

void BlockExecutor::runChain(uint64_t start) {
  if (ChainScope* s = activeScope(this)) {
    s->pending.push_back(start);
    return;
  }
  if (tlsDepth >= kMaxNestedChains) {
    kyt::Error err = kyt::Error::New("exec> block calls nested too deeply");
    if (const std::string* cp = callbackPoint(start)) reportError(*cp, err);
    if (!cache_.Load(start)) cache_.Store(start, {types::ErrorData(types::Unset, err), false});
    return;
  }
  ChainScope scope{this, {}, tlsScope};
  tlsScope = &scope;
  ++tlsDepth;
  struct Restore {
    ChainScope* outer;
    ~Restore() {
      tlsScope = outer;
      --tlsDepth;
    }
  } restore{scope.outer};

  const size_t budget = std::max(kMinChainSteps, 16 * block_.Chunks.size());
  size_t steps = 0;
  std::deque<uint64_t> queue;
  uint64_t cur = start;
  for (;;) {
    if (cur == 0) {
      // This chain is done; the values announced meanwhile start chains of their own.
      if (scope.pending.empty()) return;
      cur = scope.pending.front();
      scope.pending.pop_front();
      queue.clear();
    }
    if (++steps > budget) {
      logger::Error().Uint("ref", cur).Msg("exec> chain stopped: its refs wait for each other");
      if (const std::string* cp = callbackPoint(cur)) {
        reportError(*cp, kyt::Error::New("exec> chain stopped: its refs wait for each other"));
      }
      return;
    }
    {
      std::lock_guard g(tracker_lock_);
      step_tracker_.insert(cur);
    }
    Outcome out;
    if (auto cached = cache_.Load(cur)) {
      out = Outcome::Of(cached->Result);
    } else {
      out = runRef(cur);
    }
    if (out.IsNothing() && queue.empty()) {
      if (traceOn()) logger::Trace().Uint("ref", cur).Msg("exec> stop chain");
      cur = 0;
      continue;
    }
    const std::string* cp = callbackPoint(cur);
    if (out.value) {
      if (cp != nullptr) report(*cp, out.value);
    } else if (out.error) {
      if (cp != nullptr) reportError(*cp, *out.error);
      if (!isNotReady(out.error) && !cache_.Load(cur)) {
        cache_.Store(cur, {types::ErrorData(types::Unset, *out.error), false});
      }
    }
    if (out.wait != 0) {
      cur = out.wait;
      continue;
    }
    auto waiters = calls_.Load(cur);
    if (waiters && !waiters->empty()) {
      cur = (*waiters)[0];
      queue.insert(queue.end(), waiters->begin() + 1, waiters->end());
    } else if (queue.empty()) {
      cur = 0;
    } else {
      cur = queue.front();
      queue.pop_front();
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
  if (f.Binding == 0) return runGlobalFunction(chunk, f, ref);
  Outcome bound = resolveRef(f.Binding, ref);
  if (!bound.value) return Outcome{nullptr, bound.wait, bound.error};
  if (!bound.value->Error) return runBoundFunction(bound.value, chunk, ref);
  Type t = f.Type.empty() ? bound.value->Type : Type(f.Type);
  cache_.Store(ref, {NewData(t, bound.value->Value, bound.value->Error), false});
  return Outcome::Fail(*bound.value->Error);
}

Outcome BlockExecutor::runGlobalFunction(const Chunk& chunk, const Function& f, uint64_t ref) {
  const auto& table = globalFunctionTable();
  auto it = table.find(chunk.Id);
  if (it == table.end()) return createResource(chunk.Id, f.Args, ref);
  if (it->second == nullptr) {
    return Outcome::Fail("found function " + chunk.Id +
                         " but no handler. this should not happen and points to an "
                         "implementation error");
  }
  Outcome out = it->second(*this, f, ref);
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
      if (def != nullptr && schema->FindField(def.get(), chunk.Id).found) {
        return runResourceFunction(*this, bound, chunk, ref);
      }
    }
  }
  auto handler = BuiltinFunctionV2(bound->Type, chunk.Id);
  if (!handler) {
    if (bound->Type.IsResource()) return runResourceFunction(*this, bound, chunk, ref);
    return Outcome::Fail(handler.error());
  }
  if ((*handler)->f == nullptr) {
    return Outcome::Fail("function '" + chunk.Id + "' for type '" + bound->Type.Label() +
                         "' has no handler");
  }
  Outcome out = (*handler)->f(*this, bound, chunk, ref);
  if (out.value) cache_.Store(ref, {out.value, false});
  if (out.error) cache_.Store(ref, {types::ErrorData(Type(), *out.error), false});
  return out;
}

Outcome runResourceFunction(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk,
                            uint64_t ref) {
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
  std::string watcher = e.id_ + std::string(1, '\0') + std::to_string(ref);
  {
    std::lock_guard g(e.watcher_lock_);
    e.watcher_ids_.insert(watcher);
  }
  Type fieldType = types::Unset;
  if (auto it = def->Fields.find(chunk.Id); it != def->Fields.end() && it->second) {
    fieldType = Type(it->second->Type);
  }
  std::weak_ptr<BlockExecutor> weak = e.weak_from_this();
  auto onValue = [weak, ref, fieldType](HostValue v, std::optional<kyt::Error> err) {
    std::shared_ptr<BlockExecutor> self = weak.lock();
    if (!self || self->ended()) return;
    try {
      RawDataPtr result = NewData(fieldType, std::move(v), err);
      self->cache_.Store(ref, {result, false});
      if (const std::string* cp = self->callbackPoint(ref)) self->report(*cp, result);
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
  return Outcome::Nothing();
}

Outcome BlockExecutor::createResource(const std::string& name, Args args, uint64_t ref) {
  ArgPairs a = pargs2argmap(ref, args);
  if (a.wait != 0 || a.error) return Outcome{nullptr, a.wait, a.error};
  if (!args.empty() && !a.args) return Outcome::Nothing();
  Type t = types::Resource(name);
  auto r = runtime().CreateResource(name, a.args.get());
  if (!r) {
    if (!resources::IsNotReady(r.error())) {
      cache_.Store(ref, {types::ErrorData(t, r.error()), true});
    }
    return Outcome::Fail(r.error());
  }
  RawDataPtr v = NewData(t, HostValue(std::move(*r)));
  cache_.Store(ref, {v, true});
  return Outcome::Of(v);
}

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

// ---- resolving
// ------------------------------------------------------------------------------------

Outcome BlockExecutor::resolveValue(const Primitive& p, uint64_t ref) {
  return resolveValueAt(p, ref, 0);
}

Outcome BlockExecutor::resolveArg(const Chunk& chunk, size_t i, uint64_t ref) {
  if (!chunk.Function || chunk.Function->Args.size() <= i || !chunk.Function->Args[i]) {
    size_t n = chunk.Function ? chunk.Function->Args.size() : 0;
    return Outcome::Fail(
        fmt::format("called '{}' with {} arguments, expected at least {}", chunk.Id, n, i + 1));
  }
  return resolveValue(*chunk.Function->Args[i], ref);
}

Outcome BlockExecutor::resolveValueAt(const Primitive& p, uint64_t ref, int depth) {
  if (depth > wire::kMaxDepth) return Outcome::Fail("cannot resolve value: nested too deeply");
  Type t(p.Type);
  if (!t.NotSet()) {
    switch (t.KindByte()) {
      case types::kRef:
        return resolveRef(static_cast<uint64_t>(types::bytes2int(p.Value)), ref);
      case types::kArrayLike: {
        types::List list;
        list.reserve(p.Array.size());
        for (const auto& e : p.Array) {
          Outcome r = resolveValueAt(e ? *e : Primitive::default_instance(), ref, depth + 1);
          if (r.Stops()) return Outcome{nullptr, r.wait, r.error};
          if (!r.value) return Outcome::Nothing();
          list.push_back(r.value->Value);
        }
        return Outcome::Of(NewData(t, HostValue(std::move(list))));
      }
      case types::kMapLike: {
        types::StringMap map;
        for (const auto& [k, e] : p.Map) {
          Outcome r = resolveValueAt(e ? *e : Primitive::default_instance(), ref, depth + 1);
          if (r.Stops()) return Outcome{nullptr, r.wait, r.error};
          if (!r.value) return Outcome::Nothing();
          map.emplace(k, r.value->Value);
        }
        return Outcome::Of(NewData(t, HostValue(std::move(map))));
      }
      default:
        break;
    }
  }
  RawDataPtr d = types::RawDataOf(&p);
  return Outcome{d, 0, d->Error};
}

Outcome BlockExecutor::resolveRef(uint64_t source, uint64_t ref) {
  if (!isInMyBlock(source)) {
    std::optional<StepCache> found = lookupValue(source);
    const RawDataPtr& v = found->Result;
    return Outcome{v, 0, v ? v->Error : std::nullopt};
  }
  if (auto c = cache_.Load(source)) {
    return Outcome{c->Result, 0, c->Result ? c->Result->Error : std::nullopt};
  }
  return connectRef(source, ref);
}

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
    throw kyt::Panic("cannot connect refs across block boundaries");
  }
  if (calls_.Store(source, ref)) return Outcome::Nothing();
  return Outcome::Wait(source);
}

// ---- late values --------------------------------------------------------------------------------

void BlockExecutor::triggerChain(uint64_t ref, const RawDataPtr& value) {
  const std::string* cp = callbackPoint(ref);
  if (cp != nullptr) report(*cp, value);
  if (auto waiters = calls_.Load(ref)) {
    if (waiters->empty()) throw kyt::Panic(kZeroRef);
    for (uint64_t w : *waiters) runChain(w);
    return;
  }
  static const std::string kNoCodeID;
  const std::string& codeID = cp != nullptr ? *cp : kNoCodeID;
  if (auto c = cache_.Load(ref)) {
    if (traceOn()) logger::Trace().Uint("ref", ref).Msg("exec> trigger callback");
    report(codeID, c->Result);
  } else {
    reportError(codeID, kyt::Error::New("exec> cannot find results to chunk reference " +
                                        std::to_string(ref)));
  }
}

void BlockExecutor::triggerChainError(uint64_t ref, const kyt::Error& err) {
  const size_t budget = std::max(kMinChainSteps, 16 * block_.Chunks.size());
  size_t steps = 0;
  std::deque<uint64_t> queue;
  uint64_t cur = ref;
  while (cur != 0 && ++steps <= budget) {
    if (const std::string* cp = callbackPoint(cur)) reportError(*cp, err);
    auto waiters = calls_.Load(cur);
    if (!waiters) {
      if (queue.empty()) return;
      cur = queue.front();
      queue.pop_front();
      continue;
    }
    if (waiters->empty()) throw kyt::Panic(kZeroRef);
    cur = (*waiters)[0];
    queue.insert(queue.end(), waiters->begin() + 1, waiters->end());
  }
}

void BlockExecutor::Finish(uint64_t ref, RawDataPtr value, bool isStatic) {
  cache_.Store(ref, {value, isStatic});
  triggerChain(ref, value);
}

}  // namespace kyt::llx
