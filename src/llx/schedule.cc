#include "llx/schedule.h"

#include <algorithm>

#include "llx/code.h"
#include "llx/executor.h"
#include "llx/release.h"
#include "utils/panic.h"

namespace kyt::llx {

// Runs of one block over n argument lists, started one at a time in order.
struct RunBatch {
  std::shared_ptr<BlockExecutor> parent;
  std::shared_ptr<const BlockPlan> plan;
  size_t n = 0;
  size_t next = 0;
  BlockArgsOf args;
  std::shared_ptr<RunSink> sink;

  ~RunBatch() {
    ReleaseLater(std::move(parent));
    ReleaseLater(std::move(sink));
  }

  // The last run, once it was done and nothing else held it: the next run reuses it instead of
  // making a run per element.
  std::shared_ptr<BlockExecutor> spare;

  std::shared_ptr<BlockExecutor> make() {
    auto c = std::make_shared<BlockExecutor>(parent->ctx_, plan, nullptr, parent);
    c->shared_.store(false, std::memory_order_relaxed);
    c->sink_ = sink;
    if (sink->dropsRepeats()) {
      size_t k = plan->points.slots.size();
      if (k <= c->small_reported_.size()) {
        c->reported_ = std::span(c->small_reported_.data(), k);
      } else {
        c->large_reported_.resize(k);
        c->reported_ = std::span(c->large_reported_);
      }
    }
    return c;
  }

  // Whether the last run stayed on this thread until it was done.
  bool lastConfined = false;

  void start(size_t i) {
    std::shared_ptr<BlockExecutor> c = spare ? std::move(spare) : make();
    c->sink_index_ = i;
    // A run that cannot be registered (the execution has ended) still runs.
    if (parent->keepsRuns()) (void)parent->addBlockExecutor(c);
    // Taken apart before the run starts, so a run started inside it may use it again.
    thread_local std::vector<RawDataPtr> params;
    params.clear();
    ParamSlot::LastRunConfined() = lastConfined;
    args(i, params);
    ParamSlot::LastRunConfined() = false;
    int32_t n = std::max(plan->block->Parameters, 0);
    if (params.size() < static_cast<size_t>(n)) throw kyt::Panic("not enough arguments");
    uint64_t base = BlockRefOf(plan->blockRef);
    for (int32_t p = 0; p < n; ++p) {
      c->cache_.Store(base + static_cast<uint64_t>(p) + 1, {std::move(params[p]), true});
    }
    params.clear();
    c->run();
    lastConfined = !c->shared_.load(std::memory_order_relaxed);
    if (c->reusable(c.use_count())) {
      c->reset();
      spare = std::move(c);
    }
  }
};

namespace {

// Runs whose callers want them finished within the call nest on the thread's stack, this many
// deep at most; other block calls do not nest at all.
constexpr size_t kMaxDrains = 64;

// What a thread has yet to do for the block calls under way on it, the next on top: runs to
// start, or a value to announce. Block calls inside block calls wait here instead of nesting on
// the thread's stack, so nesting is bounded by memory, not by the stack.
struct Work {
  std::shared_ptr<RunBatch> batch;
  std::shared_ptr<BlockExecutor> target;
  uint64_t ref = 0;
  RawDataPtr value;
  std::function<void()> task;
};

struct Driver {
  std::vector<Work> stack;
  size_t drains = 0;
};
thread_local Driver* tlsDriver = nullptr;

void drive(Driver& d, size_t floor) {
  while (d.stack.size() > floor) {
    Work& top = d.stack.back();
    if (top.batch) {
      std::shared_ptr<RunBatch> b = top.batch;
      size_t i = b->next++;
      if (b->next >= b->n) d.stack.pop_back();
      b->start(i);
    } else {
      Work w = std::move(top);
      d.stack.pop_back();
      if (w.task) {
        w.task();
      } else {
        w.target->triggerChain(w.ref, w.value);
      }
    }
  }
}

// Does `w` at once when no block calls are under way on this thread; otherwise after the calling
// step has returned, or, with `within`, before this returns.
std::optional<kyt::Error> schedule(Work w, bool within) {
  if (tlsDriver == nullptr) {
    Driver d;
    tlsDriver = &d;
    struct Restore {
      ~Restore() { tlsDriver = nullptr; }
    } restore;
    d.stack.push_back(std::move(w));
    drive(d, 0);
    return std::nullopt;
  }
  Driver& d = *tlsDriver;
  if (!within) {
    d.stack.push_back(std::move(w));
    return std::nullopt;
  }
  // Past this many on the stack the runs report later, as any other block call's do; the
  // callers that wanted them within take their answers on when they arrive.
  if (d.drains >= kMaxDrains) {
    d.stack.push_back(std::move(w));
    return std::nullopt;
  }
  ++d.drains;
  struct Restore {
    Driver& d;
    ~Restore() { --d.drains; }
  } restore{d};
  size_t floor = d.stack.size();
  d.stack.push_back(std::move(w));
  drive(d, floor);
  return std::nullopt;
}

}  // namespace

void RunLater(std::function<void()> task) {
  Work w;
  w.task = std::move(task);
  (void)schedule(std::move(w), false);
}

std::optional<kyt::Error> BlockExecutor::runBlocks(size_t n, BlockArgsOf args, uint64_t blockRef,
                                                   std::shared_ptr<RunSink> sink, bool within) {
  if (n == 0) return std::nullopt;
  auto plan = planOf(blockRef);
  if (!plan) return plan.error();
  if ((*plan)->order.empty()) throw kyt::Panic("no callback points");
  if (depth_ >= KYTExecutorV2::kMaxBlockNesting) {
    return kyt::Error::New("exec> block calls nested too deeply (limit " +
                           std::to_string(KYTExecutorV2::kMaxBlockNesting) + ")");
  }
  if (!takeBlockRuns(n)) {
    return kyt::Error::New("exec> too many block runs in one execution (limit " +
                           std::to_string(blockRunLimit()) + ")");
  }
  // A sink that nothing but the batch holds hears from this thread only, for now.
  if (sink.use_count() == 1) sink->confine();
  auto batch = std::make_shared<RunBatch>();
  batch->parent = shared_from_this();
  batch->plan = std::move(*plan);
  batch->n = n;
  batch->args = std::move(args);
  batch->sink = std::move(sink);
  Work w;
  w.batch = std::move(batch);
  return schedule(std::move(w), within);
}

void BlockExecutor::Finish(uint64_t ref, RawDataPtr value, bool isStatic) {
  cache_.Store(ref, {value, isStatic});
  Work w;
  w.target = shared_from_this();
  w.ref = ref;
  w.value = std::move(value);
  (void)schedule(std::move(w), false);
}

}  // namespace kyt::llx
