#include "llx/block_calls.h"

#include "llx/code.h"
#include "llx/executor.h"
#include "logger/logger.h"
#include "types/primitive.h"
#include "types/truthy.h"
#include "utils/errors.h"
#include "utils/panic.h"

namespace kyt::llx {
namespace {

using types::HostValue;
using types::RawDataPtr;

// An entry judged as a value of kind any that holds it: by its own type and value.
std::pair<bool, bool> judge(const RawDataPtr& v,
                            std::pair<bool, bool> (*how)(const types::RawData&)) {
  return how(*types::AnyData(HostValue(v)));
}

std::string checksumOf(const CodeV2& code, uint64_t ref) {
  auto it = code.Checksums.find(ref);
  return it == code.Checksums.end() ? std::string() : it->second;
}

// Serialises the reports of one run; recursive, so a report that reaches the same run again on
// this thread cannot deadlock.
ResultCallback reportSync(ResultCallback callback) {
  auto mu = std::make_shared<std::recursive_mutex>();
  return [mu, callback = std::move(callback)](const types::RawResult& r) {
    std::lock_guard g(*mu);
    callback(r);
  };
}

}  // namespace

bool ArrayBlockCallResult::isTruthy() const {
  for (const auto& [sum, v] : entrypoints) {
    if (!v) continue;
    auto [truthy, decided] = judge(v, types::IsTruthy);
    if (decided && !truthy) return false;
  }
  return true;
}

std::pair<bool, bool> ArrayBlockCallResult::isSuccess() const {
  bool decidedAny = false;
  for (const auto& [sum, v] : entrypoints) {
    if (!v) continue;
    auto [success, decided] = judge(v, types::IsSuccess);
    if (decided && !success) return {false, true};
    decidedAny = decidedAny || decided;
  }
  return {true, decidedAny};
}

RawDataPtr ArrayBlockCallResult::toRawData() const {
  types::StringMap m;
  for (const auto& [sum, v] : entrypoints) m[sum] = HostValue(v);
  for (const auto& [sum, v] : datapoints) m[sum] = HostValue(v);
  m["__t"] = HostValue(types::BoolData(isTruthy()));
  auto [success, decided] = isSuccess();
  m["__s"] =
      HostValue(decided ? types::BoolData(success) : types::NewData(types::Nil, HostValue()));
  return types::NewData(types::Block, HostValue(std::move(m)));
}

std::pair<std::shared_ptr<ArrayBlockCallResults>, bool> newArrayBlockCallResultsV2(
    size_t n, const CodeV2& code, uint64_t blockRef, BlockCallsComplete onComplete) {
  const Block* block = BlockOf(code, blockRef);
  auto c = std::make_shared<ArrayBlockCallResults>();
  if (block != nullptr) {
    for (uint64_t ref : block->Entrypoints) c->entrypoints_.insert(checksumOf(code, ref));
    for (uint64_t ref : block->Datapoints) c->datapoints_.insert(checksumOf(code, ref));
  }
  std::set<std::string> distinct = c->entrypoints_;
  distinct.insert(c->datapoints_.begin(), c->datapoints_.end());
  if (distinct.empty()) {
    onComplete(std::vector<ArrayBlockCallResult>(n), {});
    return {nullptr, false};
  }
  c->results_.resize(n);
  c->waiting_.assign(n, distinct.size());
  c->unfinished_block_calls_ = n;
  c->on_complete_ = std::move(onComplete);
  return {std::move(c), true};
}

void ArrayBlockCallResults::update(size_t i, const types::RawResult& result) {
  std::lock_guard g(lock_);
  if (i >= results_.size()) return;
  bool entry = entrypoints_.contains(result.CodeID);
  bool data = datapoints_.contains(result.CodeID);
  if (!entry && !data) return;
  ArrayBlockCallResult& r = results_[i];
  // The same record again (a value is reported when stored and again when announced) changes
  // nothing; completing again for it would double the work at every level of nested blocks.
  auto held = entry ? r.entrypoints.find(result.CodeID) : r.datapoints.find(result.CodeID);
  if (held != (entry ? r.entrypoints.end() : r.datapoints.end()) && held->second == result.Data) {
    return;
  }
  bool first = !r.entrypoints.contains(result.CodeID) && !r.datapoints.contains(result.CodeID);
  if (first && waiting_[i] > 0 && --waiting_[i] == 0) --unfinished_block_calls_;
  if (entry) r.entrypoints[result.CodeID] = result.Data;
  if (data) r.datapoints[result.CodeID] = result.Data;
  if (result.Data && result.Data->Error) errors_.push_back(*result.Data->Error);
  if (unfinished_block_calls_ == 0) on_complete_(results_, errors_);
}

std::vector<std::vector<RawDataPtr>> ElementArgLists(const types::List& list,
                                                     const types::Type& element) {
  std::vector<std::vector<RawDataPtr>> out;
  out.reserve(list.size());
  for (const HostValue& v : list) out.push_back({types::NewData(element, v)});
  return out;
}

std::string FirstEntrypointChecksum(const CodeV2& code, uint64_t blockRef) {
  const Block* b = FindBlock(code, blockRef);
  if (b == nullptr || b->Entrypoints.empty()) return {};
  return checksumOf(code, b->Entrypoints[0]);
}

Projection ProjectResults(const std::vector<ArrayBlockCallResult>& results,
                          const std::string& checksum) {
  Projection p;
  p.values.reserve(results.size());
  for (const ArrayBlockCallResult& r : results) {
    auto it = r.entrypoints.find(checksum);
    if (it == r.entrypoints.end() || !it->second) continue;
    p.values.push_back(it->second->Value);
    p.last = it->second->Type;
  }
  return p;
}

// ---- block executor operations on function blocks -----------------------------------------------

Outcome BlockExecutor::ensureArgsResolved(Args args, uint64_t ref) {
  for (const auto& a : args) {
    Outcome r = resolveValue(a ? *a : Primitive::default_instance(), ref);
    if (r.Stops()) return Outcome{nullptr, r.wait, r.error};
  }
  return Outcome::Nothing();
}

std::optional<kyt::Error> BlockExecutor::runFunctionBlocks(
    std::vector<std::vector<RawDataPtr>> argLists, uint64_t blockRef,
    BlockCallsComplete onComplete) {
  auto [collector, ok] =
      newArrayBlockCallResultsV2(argLists.size(), code(), blockRef, std::move(onComplete));
  if (!ok) return std::nullopt;
  for (size_t i = 0; i < argLists.size(); ++i) {
    auto err = runFunctionBlock(argLists[i], blockRef, [collector, i](const types::RawResult& r) {
      collector->update(i, r);
    });
    if (err) return err;
  }
  return std::nullopt;
}

std::optional<kyt::Error> BlockExecutor::runFunctionBlock(const std::vector<RawDataPtr>& args,
                                                          uint64_t blockRef,
                                                          ResultCallback callback) {
  return startRun(args, blockRef, reportSync(std::move(callback)), nullptr, 0);
}

std::optional<kyt::Error> BlockExecutor::startRun(const std::vector<RawDataPtr>& args,
                                                  uint64_t blockRef, ResultCallback callback,
                                                  std::shared_ptr<ArrayBlockCallResults> collector,
                                                  size_t i) {
  if (!takeBlockRun()) {
    return kyt::Error::New("exec> too many block runs in one execution (limit " +
                           std::to_string(blockRunLimit()) + ")");
  }
  auto child = newBlockExecutor(blockRef, std::move(callback));
  if (!child) return child.error();
  std::shared_ptr<BlockExecutor> c = std::move(*child);
  c->collector_ = std::move(collector);
  c->collector_index_ = i;
  // A run that cannot be registered (the execution has ended) still runs.
  (void)addBlockExecutor(c);
  int32_t params = std::max(c->block_.Parameters, 0);
  if (args.size() < static_cast<size_t>(params)) throw kyt::Panic("not enough arguments");
  for (int32_t i = 0; i < params; ++i) {
    c->cache_.Store(BlockRefOf(blockRef) + static_cast<uint64_t>(i) + 1, {args[i], true});
  }
  c->run();
  return std::nullopt;
}

Outcome BlockExecutor::runBlock(const RawDataPtr& bound, const Primitive* fn, Args args,
                                uint64_t ref) {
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
  if (bound) argList.push_back(bound);
  for (const auto& a : args) {
    Outcome r = resolveValue(a ? *a : Primitive::default_instance(), ref);
    if (r.Stops() || !r.value) return r;
    argList.push_back(r.value);
  }
  std::string first =
      block->Entrypoints.empty() ? std::string() : checksumOf(code(), block->Entrypoints[0]);
  bool single = block->SingleValue;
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
    kyt::Errors kept{std::vector<kyt::Error>(errors)};
    types::StringMap m = *block->Value.As<types::StringMapPtr>();
    if (bound && bound->Type.IsResource()) {
      const types::ResourcePtr* r = bound->Value.If<types::ResourcePtr>();
      if (r != nullptr && *r) {
        m["_"] = HostValue(types::NewData(bound->Type, HostValue(*r)));
      } else {
        logger::Warn().Msg("cannot cast resource to resource type");
      }
    }
    self->Finish(ref, types::NewData(types::Block, HostValue(std::move(m)), kept.Deduplicate()),
                 true);
  };
  std::vector<std::vector<RawDataPtr>> lists;
  lists.push_back(std::move(argList));
  auto err = runFunctionBlocks(std::move(lists), blockRef, std::move(complete));
  return Outcome{nullptr, 0, err};
}

}  // namespace kyt::llx
