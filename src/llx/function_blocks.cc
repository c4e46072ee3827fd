// The block executor's calls of function blocks: making sure a call's extra arguments are in,
// running a block once per argument list for a collector, one run reporting to a callback, and
// the single block call whose completion makes the calling step's value.
#include <memory>
#include <vector>

#include "llx/block_calls.h"
#include "llx/code.h"
#include "llx/executor.h"
#include "llx/release.h"
#include "logger/logger.h"
#include "types/primitive.h"

namespace kyt::llx {
namespace {

using types::HostValue;

// A single run's reports handed to a callback, one at a time (under the run's own lock).
class CallbackSink final : public RunSink {
 public:
  explicit CallbackSink(ResultCallback callback) : callback_(std::move(callback)) {}
  // The callback goes to ReleaseLater in place of plain member destruction, because its captures
  // may be the last hold on a run, and a run in turn holds its parent.
  ~CallbackSink() override {
    if (callback_) ReleaseLater(std::make_shared<ResultCallback>(std::move(callback_)));
  }
  // The run index and the slot are ignored: this sink serves a single run, and the code id already
  // tells the callback which point reported.
  void report(size_t, size_t, const std::string& codeID, const RawDataPtr& data) override {
    callback_(types::RawResult{data, codeID, 0});
  }

 private:
  ResultCallback callback_;
};

}  // namespace

// The first argument that waits or fails ends the loop, so the ones after it are not looked at in
// this pass. A null argument pointer counts as the default primitive.
Outcome BlockExecutor::ensureArgsResolved(Args args, uint64_t ref) {
  for (const auto& a : args) {
    KYT_HAND_ON_STOP(resolveValue(a ? *a : Primitive::default_instance(), ref));
  }
  return Outcome::Nothing();
}

std::optional<kyt::Error> BlockExecutor::runFunctionBlocks(
    std::vector<std::vector<RawDataPtr>> argLists, uint64_t blockRef,
    BlockCallsComplete onComplete) {
  // The closure's copies share one set of lists. Each list is moved out when its run starts, so
  // the arguments of run i can be asked for only once.
  auto lists = std::make_shared<std::vector<std::vector<RawDataPtr>>>(std::move(argLists));
  size_t n = lists->size();
  return runFunctionBlocks(
      n, [lists](size_t i, std::vector<RawDataPtr>& params) { params = std::move((*lists)[i]); },
      blockRef, BlockKeep::kAll,
      [f = std::move(onComplete)](const BlockCallResults& r, const std::vector<kyt::Error>& e) {
        f(r.all(), e);
      });
}

std::optional<kyt::Error> BlockExecutor::runFunctionBlocks(size_t n, BlockArgsOf args,
                                                           uint64_t blockRef, BlockKeep keep,
                                                           KeptCallsComplete onComplete,
                                                           bool within) {
  auto [collector, ok] =
      newBlockCallCollector(n, keep, PointsOf(code(), blockRef), std::move(onComplete));
  // Without ok no run is started and the caller sees no error; onComplete already belongs to the
  // collector by then.
  if (!ok) return std::nullopt;
  return runBlocks(n, std::move(args), blockRef, std::move(collector), within);
}

std::optional<kyt::Error> BlockExecutor::runFunctionBlock(const std::vector<RawDataPtr>& args,
                                                          uint64_t blockRef,
                                                          ResultCallback callback, bool within) {
  // The arguments are copied because the run may have to wait its turn on this thread and start
  // after the caller's vector is gone.
  auto held = std::make_shared<const std::vector<RawDataPtr>>(args);
  return runBlocks(
      1, [held](size_t, std::vector<RawDataPtr>& params) { params = *held; }, blockRef,
      std::make_shared<CallbackSink>(std::move(callback)), within);
}

Outcome BlockExecutor::runBlock(const RawDataPtr& bound, const Primitive* fn, Args args,
                                uint64_t ref) {
  // A null that still has a type is answered at once with a null of that type, and the block does
  // not run. A value of the plain null type goes on and becomes a parameter.
  if (bound && bound->Value.IsNone() && !bound->Type.Is(types::kNull)) {
    return Outcome::Of(types::NewData(bound->Type, HostValue()));
  }
  if (fn == nullptr || !types::Type(fn->Type).IsFunction()) {
    return Outcome::Fail("called block with wrong function type");
  }
  uint64_t blockRef = types::RefV2(*fn).first;
  const Block* block = BlockOf(code(), blockRef);
  if (block == nullptr) return Outcome::Fail("block function is nil");
  std::vector<RawDataPtr> argList;
  // The bound value is the first parameter: bound x with arguments a and b gives [x, a, b], and
  // without a bound value [a, b]. All are resolved before anything starts, so a wait here leaves
  // no half-started block.
  if (bound) argList.push_back(bound);
  for (const auto& a : args) {
    Outcome r = resolveValue(a ? *a : Primitive::default_instance(), ref);
    if (r.Stops() || !r.value) return r;
    argList.push_back(r.value);
  }
  std::string first = FirstEntrypointChecksum(code(), blockRef);
  bool single = block->SingleValue;
  // The completion can run after this call has returned, so it holds the run strongly and captures
  // what it needs by value. Taking this hold also calls share(), which turns on the run's locking.
  std::shared_ptr<BlockExecutor> self = shared_from_this();
  auto complete = [self, ref, bound, single, first](
                      const std::vector<ArrayBlockCallResult>& results,
                      const std::vector<kyt::Error>& errors) {
    if (single) {
      RawDataPtr v;
      if (!results.empty()) {
        auto it = results[0].entrypoints.find(first);
        if (it != results[0].entrypoints.end()) v = it->second;
      }
      // A block that reported nothing under its first entry point gives null.
      self->Finish(ref, v ? v : types::SharedNull(), false);
      return;
    }
    RawDataPtr block =
        results.empty() ? ArrayBlockCallResult().toRawData() : results[0].toRawData();
    // This is a copy of the map, so adding the bound resource under "_" changes only the value
    // built here.
    types::StringMap m = *block->Value.As<types::StringMapPtr>();
    if (bound && bound->Type.IsResource()) {
      const types::ResourcePtr* r = bound->Value.If<types::ResourcePtr>();
      if (r != nullptr && *r) {
        m["_"] = HostValue(types::NewData(bound->Type, HostValue(*r)));
      } else {
        logger::Warn().Msg("cannot cast resource to resource type");
      }
    }
    self->Finish(ref, types::NewData(types::Block, HostValue(std::move(m)), BlockErrors(errors)),
                 true);
  };
  auto [collector, ok] = newArrayBlockCallResultsV2(1, code(), blockRef, std::move(complete));
  if (!ok) return Outcome::Nothing();
  auto held = std::make_shared<std::vector<RawDataPtr>>(std::move(argList));
  auto err = runBlocks(
      1, [held](size_t, std::vector<RawDataPtr>& params) { params = std::move(*held); }, blockRef,
      std::move(collector), false);
  // No value and no wait are returned: the step's value comes through Finish in the completion,
  // and only a failure to start the run is reported here.
  return Outcome{nullptr, 0, err};
}

}  // namespace kyt::llx
