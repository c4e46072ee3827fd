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
#include "llx/release.h"
#include "llx/schedule.h"
#include "types/primitive.h"

namespace kyt::llx {
namespace {

using types::HostValue;
using types::List;
using types::ListPtr;
using types::Type;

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
  KYT_HAND_ON_STOP(e.ensureArgsResolved(ChunkArgsFrom(chunk, 2), ref));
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
  RawDataPtr announced;  // the last record announced late
};

Outcome textWhere(BlockExecutor& e, const RawDataPtr& bound, const std::string& text,
                  const Chunk& chunk, uint64_t ref) {
  std::optional<uint64_t> blockRef = blockArg(chunk);
  if (!blockRef) return Outcome::Fail("failed to retrieve function reference of 'where' call");
  KYT_HAND_ON_STOP(e.ensureArgsResolved(ChunkArgsFrom(chunk, 2), ref));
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
      // The same record again (announcing reports it twice) changes nothing: announcing it
      // again would double the reports at every level of nested calls.
      announce = state->late && r.Data && r.Data != state->announced;
      if (announce) state->announced = r.Data;
    }
    // Reports after the call returned empty-handed complete it the way late values do.
    if (announce) self->Finish(ref, r.Data, false);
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
  KYT_VALUE_OR_HAND_ON(RawDataPtr v, e.resolveArg(chunk, 0, ref));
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

bool isContainer(const HostValue& v) {
  DictKind k = dictKindOf(v);
  return k == DictKind::kList || k == DictKind::kMap;
}

// One level of a recursion: the members whose block is truthy.
struct Selected {
  std::mutex mu;
  bool done = false;
  bool late = false;       // the runs report after the call returned
  bool continued = false;  // a late level has taken the recursion on
  List members;
};

// What a recursion has left: the containers still to filter, and the answer so far.
struct Recursion {
  std::shared_ptr<BlockExecutor> self;
  const Chunk* chunk = nullptr;  // held by the code
  uint64_t ref = 0;
  std::mutex mu;
  std::deque<HostValue> queue;
  List answer;
};

Outcome recurseFrom(const std::shared_ptr<Recursion>& r);

// Takes what a level selected into the answer and queues its containers.
void takeLevel(Recursion& r, List& members, List selected) {
  std::lock_guard g(r.mu);
  r.answer.insert(r.answer.end(), selected.begin(), selected.end());
  for (HostValue& m : members) {
    if (isContainer(m)) r.queue.push_back(std::move(m));
  }
}

// Filters the members of one container. The runs finish within the call while the thread's
// budget for such calls lasts: then the selection is answered. Past it they report later, and
// the level's completion takes the recursion on (answered: nothing).
kyt::Result<std::optional<List>> filterList(const std::shared_ptr<Recursion>& r,
                                            std::shared_ptr<const List> members) {
  BlockExecutor& e = *r->self;
  std::optional<uint64_t> blockRef = blockArg(*r->chunk);
  if (!blockRef) {
    return std::unexpected(
        kyt::Error::New("failed to retrieve function reference (in dict list query)"));
  }
  if (judgesNothing(e, *blockRef)) return List{};
  auto selected = std::make_shared<Selected>();
  auto complete = [selected, members, r](const BlockCallResults& results,
                                         const std::vector<kyt::Error>&) {
    List kept;
    for (size_t i = 0; i < results.size() && i < members->size(); ++i) {
      if (results.isTruthy(i)) kept.push_back((*members)[i]);
    }
    std::lock_guard g(selected->mu);
    selected->done = true;
    selected->members = kept;
    if (!selected->late || selected->continued) return;
    selected->continued = true;
    // Taken on once the reporting run is done, not inside its report.
    RunLater([r, members, kept = std::move(kept)]() mutable {
      List left(*members);
      takeLevel(*r, left, std::move(kept));
      Outcome out = recurseFrom(r);
      if (out.error) {
        r->self->Finish(r->ref, types::ErrorData(Type(), *out.error), false);
      } else if (out.value) {
        r->self->Finish(r->ref, out.value, false);
      }
    });
  };
  if (auto err = e.runFunctionBlocks(members->size(), positionedArgs(members), *blockRef,
                                     BlockKeep::kTruth, std::move(complete), true)) {
    return std::unexpected(*err);
  }
  std::lock_guard g(selected->mu);
  if (selected->done) return std::move(selected->members);
  selected->late = true;
  return std::optional<List>();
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

namespace {

Outcome recurseFrom(const std::shared_ptr<Recursion>& r) {
  for (;;) {
    List members;
    {
      std::lock_guard g(r->mu);
      if (r->queue.empty()) break;
      members = membersOf(r->queue.front());
      r->queue.pop_front();
    }
    if (members.empty()) continue;
    auto held = std::make_shared<const List>(members);
    kyt::Result<std::optional<List>> selected = filterList(r, held);
    if (!selected) return Outcome::Fail(selected.error());
    if (!*selected) return Outcome::Nothing();
    takeLevel(*r, members, std::move(**selected));
  }
  std::lock_guard g(r->mu);
  return Outcome::Of(dictOf(HostValue(std::move(r->answer))));
}

}  // namespace

Outcome dictRecurse(BlockExecutor& e, const RawDataPtr&, const Chunk& chunk, uint64_t ref) {
  KYT_VALUE_OR_HAND_ON(RawDataPtr v, e.resolveArg(chunk, 0, ref));
  if (v->Value.IsNone()) return Outcome::Of(types::NewData(v->Type, HostValue()));
  if (isContainer(v->Value) && dictSize(v->Value) > 0) {
    KYT_HAND_ON_STOP(e.ensureArgsResolved(ChunkArgsFrom(chunk, 2), ref));
  }
  // Breadth first over an explicit queue: deep values from outside cannot exhaust the stack.
  auto r = std::make_shared<Recursion>();
  r->self = e.self();
  r->chunk = &chunk;
  r->ref = ref;
  r->queue.push_back(v->Value);
  Outcome out = recurseFrom(r);
  if (out.value) e.cache().Store(ref, {out.value, false});
  return out;
}

Outcome dictMapV2(BlockExecutor& e, const RawDataPtr&, const Chunk& chunk, uint64_t ref) {
  KYT_VALUE_OR_HAND_ON(RawDataPtr v, e.resolveArg(chunk, 0, ref));
  if (v->Value.IsNone()) return Outcome::Of(types::NewData(v->Type, HostValue()));
  if (dictKindOf(v->Value) != DictKind::kList) {
    return Outcome::Fail("failed to call dict.map on a non-list value");
  }
  const List& list = dictList(v->Value);
  if (list.empty()) return Outcome::Of(v);
  std::optional<uint64_t> blockRef = blockArg(chunk);
  if (!blockRef) return Outcome::Fail("failed to retrieve function reference of 'map' call");
  KYT_HAND_ON_STOP(e.ensureArgsResolved(ChunkArgsFrom(chunk, 2), ref));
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

template <Quantity Q>
Outcome dictQuantifier(BlockExecutor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  switch (dictKindOf(bound->Value)) {
    case DictKind::kNull:
      return Outcome::Of(types::NewData(types::Bool, HostValue()));
    case DictKind::kList:
    case DictKind::kMap:
      return Outcome::Of(Holds(Q, dictSize(bound->Value)) ? types::SharedTrue()
                                                          : types::SharedFalse());
    default:
      return Outcome::Fail("failed to call dict assertion on a non-list/map value");
  }
}
template Outcome dictQuantifier<Quantity::kNone>(BlockExecutor&, const RawDataPtr&, const Chunk&,
                                                 uint64_t);
template Outcome dictQuantifier<Quantity::kSome>(BlockExecutor&, const RawDataPtr&, const Chunk&,
                                                 uint64_t);
template Outcome dictQuantifier<Quantity::kOne>(BlockExecutor&, const RawDataPtr&, const Chunk&,
                                                uint64_t);

}  // namespace kyt::llx
