#include "llx/collection/builtin_dict_blocks.h"

#include <deque>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "llx/chunk_args.h"
#include "llx/code.h"
#include "llx/collection/builtin_list_blocks.h"
#include "llx/collection/builtin_map_methods.h"
#include "llx/dict_kind.h"
#include "llx/executor.h"
#include "types/primitive.h"

namespace kyt::llx {
namespace {

using types::HostValue;
using types::List;
using types::ListPtr;
using types::Type;

Outcome handOn(const Outcome& o) { return Outcome{nullptr, o.wait, o.error}; }

RawDataPtr dictOf(HostValue v) { return types::NewData(types::Dict, std::move(v)); }

// The function block of argument 1, when it is a ref or a function.
std::optional<uint64_t> blockArg(const Chunk& chunk) {
  const Primitive* fn = ChunkArg(chunk, 1);
  if (fn == nullptr) return std::nullopt;
  auto [blockRef, ok] = types::RefV2(*fn);
  if (!ok) return std::nullopt;
  return blockRef;
}

// A block without entry points judges nothing, so a filter selects nothing either way.
bool judgesNothing(BlockExecutor& e, uint64_t blockRef) {
  const Block* b = FindBlock(e.code(), blockRef);
  return b != nullptr && b->Entrypoints.empty();
}

// The parameters of member i: its position, then the member, both as dicts.
BlockArgsOf positionedArgs(std::shared_ptr<const List> members) {
  return [members = std::move(members), position = ParamSlot(), member = ParamSlot()](
             size_t i, std::vector<RawDataPtr>& params) mutable {
    params.push_back(position.Fill(types::Dict, HostValue(types::Position{i})));
    params.push_back(member.Fill(types::Dict, (*members)[i]));
  };
}

Outcome listWhere(BlockExecutor& e, const ListPtr& list, const Chunk& chunk, uint64_t ref,
                  bool invert) {
  std::optional<uint64_t> blockRef = blockArg(chunk);
  if (!blockRef) return Outcome::Fail("failed to retrieve function reference of 'where' call");
  if (Outcome r = e.ensureArgsResolved(ChunkArgsFrom(chunk, 2), ref); r.Stops()) return r;
  if (judgesNothing(e, *blockRef)) return Outcome::Of(dictOf(HostValue(List{})));
  std::shared_ptr<BlockExecutor> self = e.self();
  auto complete = [self, ref, invert, list](const BlockCallResults& results,
                                            const std::vector<kyt::Error>&) {
    List kept;
    for (size_t j = 0; j < results.size() && j < list->size(); ++j) {
      if (results.isTruthy(j) != invert) kept.push_back((*list)[j]);
    }
    self->Finish(ref, dictOf(HostValue(std::move(kept))), false);
  };
  if (auto err = e.runFunctionBlocks(list->size(), positionedArgs(list), *blockRef,
                                     BlockKeep::kTruth, std::move(complete))) {
    return Outcome::Fail(*err);
  }
  return Outcome::Nothing();
}

// What one run reported last, and whether the handler has already answered without it.
struct LastReport {
  std::mutex mu;
  RawDataPtr last;
  bool late = false;
};

Outcome textWhere(BlockExecutor& e, const RawDataPtr& bound, const std::string& text,
                  const Chunk& chunk, uint64_t ref) {
  std::optional<uint64_t> blockRef = blockArg(chunk);
  if (!blockRef) return Outcome::Fail("failed to retrieve function reference of 'where' call");
  if (Outcome r = e.ensureArgsResolved(ChunkArgsFrom(chunk, 2), ref); r.Stops()) return r;
  const Block* block = FindBlock(e.code(), *blockRef);
  if (block == nullptr) return Outcome::Fail("block function is nil");
  if (block->Chunks.empty()) return Outcome::Of(types::SharedFalse());
  // A run with nothing to report would leave the answer waiting for ever.
  if (block->Entrypoints.empty() && block->Datapoints.empty()) {
    return Outcome::Of(types::NewData(bound->Type, HostValue()));
  }
  auto state = std::make_shared<LastReport>();
  std::shared_ptr<BlockExecutor> self = e.self();
  auto keep = [state, self, ref](const types::RawResult& r) {
    bool announce;
    {
      std::lock_guard g(state->mu);
      state->last = r.Data;
      announce = state->late;
    }
    // Reports after the call returned empty-handed complete it the way late values do.
    if (announce && r.Data) self->Finish(ref, r.Data, false);
  };
  std::vector<RawDataPtr> params{types::NewData(types::Nil, HostValue()),
                                 types::NewData(types::StringSlice, HostValue(text))};
  if (auto err = e.runFunctionBlock(params, *blockRef, std::move(keep), true)) {
    return Outcome::Fail(*err);
  }
  std::lock_guard g(state->mu);
  if (state->last) return Outcome::Of(state->last);
  state->late = true;
  return Outcome::Nothing();
}

Outcome where(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref,
              bool invert) {
  Outcome a = e.resolveArg(chunk, 0, ref);
  if (a.Stops() || !a.value) return handOn(a);
  const RawDataPtr& v = a.value;
  switch (dictKindOf(v->Value)) {
    case DictKind::kNull:
      return Outcome::Of(types::NewData(v->Type, HostValue()));
    case DictKind::kText:
      return textWhere(e, bound, *v->Value.If<std::string>(), chunk, ref);
    case DictKind::kList:
      if (dictList(v->Value).empty()) return Outcome::Of(v);
      return listWhere(e, *v->Value.If<ListPtr>(), chunk, ref, invert);
    case DictKind::kMap:
      if (dictMap(v->Value).empty()) return Outcome::Of(v);
      return filterMapEntries(e, *v->Value.If<types::StringMapPtr>(), chunk, ref, invert,
                              types::Dict, types::Dict, bound->Type);
    default:
      return Outcome::Fail("failed to call dict.where on this value");
  }
}

// The members of a recursion step: a list's elements, a map's values.
List membersOf(const HostValue& v) {
  switch (dictKindOf(v)) {
    case DictKind::kList:
      return dictList(v);
    case DictKind::kMap: {
      List out;
      out.reserve(dictMap(v).size());
      for (const auto& [key, value] : dictMap(v)) out.push_back(value);
      return out;
    }
    default:
      return {};
  }
}

struct Selected {
  std::mutex mu;
  bool done = false;
  List members;
};

// The members whose block is truthy, read as soon as their runs are started.
kyt::Result<List> filterList(BlockExecutor& e, const List& members, const Chunk& chunk,
                             uint64_t ref, Outcome& stop) {
  std::optional<uint64_t> blockRef = blockArg(chunk);
  if (!blockRef) {
    return std::unexpected(
        kyt::Error::New("failed to retrieve function reference (in dict list query)"));
  }
  if (Outcome r = e.ensureArgsResolved(ChunkArgsFrom(chunk, 2), ref); r.Stops()) {
    stop = r;
    return List{};
  }
  if (judgesNothing(e, *blockRef)) return List{};
  auto selected = std::make_shared<Selected>();
  auto copy = std::make_shared<const List>(members);
  auto complete = [selected, copy](const BlockCallResults& results,
                                   const std::vector<kyt::Error>&) {
    std::lock_guard g(selected->mu);
    selected->done = true;
    selected->members.clear();
    for (size_t i = 0; i < results.size() && i < copy->size(); ++i) {
      if (results.isTruthy(i)) selected->members.push_back((*copy)[i]);
    }
  };
  // The answer is read as soon as this returns, so the runs finish within it.
  if (auto err = e.runFunctionBlocks(copy->size(), positionedArgs(copy), *blockRef,
                                     BlockKeep::kTruth, std::move(complete), true)) {
    return std::unexpected(*err);
  }
  std::lock_guard g(selected->mu);
  // Leaving out the members whose runs report later would answer a wrong list as if complete.
  if (!selected->done) {
    return std::unexpected(
        kyt::Error::New("cannot recurse: the block did not finish within the call"));
  }
  return std::move(selected->members);
}

bool isContainer(const HostValue& v) {
  DictKind k = dictKindOf(v);
  return k == DictKind::kList || k == DictKind::kMap;
}

// What "map" collects: the first report of each run, by position.
class FirstReports final : public RunSink {
 public:
  FirstReports(std::shared_ptr<BlockExecutor> self, uint64_t ref, size_t n)
      : self_(std::move(self)), ref_(ref), values_(n) {}
  ~FirstReports() override { ReleaseLater(std::move(self_)); }

  void report(size_t i, size_t, const std::string&, const RawDataPtr& data) override {
    RawDataPtr answer;
    {
      std::lock_guard g(mu_);
      if (i < values_.size() && !values_[i]) {
        values_[i] = data ? data->Value : HostValue();
        if (data) last_ = data->Type;
        ++recorded_;
        if (recorded_ == values_.size()) {
          List out;
          for (const std::optional<HostValue>& h : values_) {
            if (!h->IsNone()) out.push_back(*h);
          }
          built_ = types::NewData(types::Array(last_), HostValue(std::move(out)));
        }
      }
      answer = built_;
    }
    // Every report after the last position is in announces the list again; it is built once.
    if (answer) self_->Finish(ref_, answer, false);
  }

 private:
  std::shared_ptr<BlockExecutor> self_;
  uint64_t ref_;
  std::mutex mu_;
  size_t recorded_ = 0;
  std::vector<std::optional<HostValue>> values_;
  Type last_ = types::Unset;
  RawDataPtr built_;  // once every position is in
};

template <bool (*Holds)(size_t)>
Outcome quantifier(const RawDataPtr& bound) {
  switch (dictKindOf(bound->Value)) {
    case DictKind::kNull:
      return Outcome::Of(types::NewData(types::Bool, HostValue()));
    case DictKind::kList:
    case DictKind::kMap:
      return Outcome::Of(Holds(dictSize(bound->Value)) ? types::SharedTrue()
                                                       : types::SharedFalse());
    default:
      return Outcome::Fail("failed to call dict assertion on a non-list/map value");
  }
}

bool none(size_t n) { return n == 0; }
bool some(size_t n) { return n > 0; }
bool one(size_t n) { return n == 1; }

}  // namespace

Outcome dictBlockCallV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk,
                        uint64_t ref) {
  if (dictKindOf(bound->Value) == DictKind::kList) return arrayBlockListV2(e, bound, chunk, ref);
  return e.runBlock(bound, ChunkArg(chunk, 0), ChunkArgsFrom(chunk, 1), ref);
}

Outcome dictWhere(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  return where(e, bound, chunk, ref, false);
}

Outcome dictWhereNot(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  return where(e, bound, chunk, ref, true);
}

Outcome dictRecurse(BlockExecutor& e, const RawDataPtr&, const Chunk& chunk, uint64_t ref) {
  Outcome a = e.resolveArg(chunk, 0, ref);
  if (a.Stops() || !a.value) return handOn(a);
  if (a.value->Value.IsNone()) return Outcome::Of(types::NewData(a.value->Type, HostValue()));
  // Breadth first over an explicit queue: deep values from outside cannot exhaust the stack.
  std::deque<HostValue> queue{a.value->Value};
  List answer;
  while (!queue.empty()) {
    List members = membersOf(queue.front());
    queue.pop_front();
    if (members.empty()) continue;
    Outcome stop;
    kyt::Result<List> selected = filterList(e, members, chunk, ref, stop);
    if (!selected) return Outcome::Fail(selected.error());
    if (stop.Stops()) return stop;
    answer.insert(answer.end(), selected->begin(), selected->end());
    for (HostValue& m : members) {
      if (isContainer(m)) queue.push_back(std::move(m));
    }
  }
  RawDataPtr v = dictOf(HostValue(std::move(answer)));
  e.cache().Store(ref, {v, false});
  return Outcome::Of(v);
}

Outcome dictMapV2(BlockExecutor& e, const RawDataPtr&, const Chunk& chunk, uint64_t ref) {
  Outcome a = e.resolveArg(chunk, 0, ref);
  if (a.Stops() || !a.value) return handOn(a);
  const RawDataPtr& v = a.value;
  if (v->Value.IsNone()) return Outcome::Of(types::NewData(v->Type, HostValue()));
  if (dictKindOf(v->Value) != DictKind::kList) {
    return Outcome::Fail("failed to call dict.map on a non-list value");
  }
  const List& list = dictList(v->Value);
  if (list.empty()) return Outcome::Of(v);
  std::optional<uint64_t> blockRef = blockArg(chunk);
  if (!blockRef) return Outcome::Fail("failed to retrieve function reference of 'map' call");
  if (Outcome r = e.ensureArgsResolved(ChunkArgsFrom(chunk, 2), ref); r.Stops()) return r;
  const Block* block = FindBlock(e.code(), *blockRef);
  if (block == nullptr) return Outcome::Fail("block function is nil");
  // Runs with nothing to report would leave the answer waiting for ever.
  if (block->Entrypoints.empty() && block->Datapoints.empty()) {
    return Outcome::Of(types::NewData(types::Array(types::Unset), HostValue(List{})));
  }

  auto sink = std::make_shared<FirstReports>(e.self(), ref, list.size());
  auto args = [v, slot = ParamSlot()](size_t i, std::vector<RawDataPtr>& params) mutable {
    params.push_back(slot.Fill(types::Dict, dictList(v->Value)[i]));
  };
  if (auto err = e.runBlocks(list.size(), std::move(args), *blockRef, std::move(sink), false)) {
    return Outcome::Fail(*err);
  }
  return Outcome::Nothing();
}

Outcome dictAllV2(BlockExecutor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  return quantifier<none>(bound);
}
Outcome dictNoneV2(BlockExecutor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  return quantifier<none>(bound);
}
Outcome dictAnyV2(BlockExecutor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  return quantifier<some>(bound);
}
Outcome dictOneV2(BlockExecutor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  return quantifier<one>(bound);
}

}  // namespace kyt::llx
