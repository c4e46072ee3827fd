/*
 * Gathers what the n runs of one block report and calls a completion once every run has reported
 * each distinct checksum of the block. PointsOf turns the block's refs into numbered slots,
 * newBlockCallCollector sizes the per-run storage for what is to be kept, and report() fills it
 * under the collector's lock while counting down slots per run and then runs. The completion reads
 * the outcome through BlockCallResults. The functions after the collector make the runs'
 * arguments, project their values into a list and merge their errors.
 */
#include "llx/block_calls.h"

#include <algorithm>
#include <unordered_set>

#include "llx/code.h"
#include "llx/confined_lock.h"
#include "llx/release.h"
#include "types/primitive.h"
#include "types/truthy.h"
#include "utils/error_list.h"
#include "utils/panic.h"

namespace kyt::llx {
namespace {

using types::HostValue;
using types::RawDataPtr;

// An entry judged as a value of kind any that holds it: by its own type and value.
std::pair<bool, bool> judge(const RawDataPtr& v,
                            std::pair<bool, bool> (*how)(const HostValue&, const types::Type&)) {
  return how(v->Value, v->Type);
}

std::string checksumOf(const CodeV2& code, uint64_t ref) {
  auto it = code.Checksums.find(ref);
  return it == code.Checksums.end() ? std::string() : it->second;
}

}  // namespace

// Null and undecided values don't count against the run, so one without any entry points is
// truthy.
bool ArrayBlockCallResult::isTruthy() const {
  for (const auto& [sum, v] : entrypoints) {
    if (!v) continue;
    auto [truthy, decided] = judge(v, types::isTruthy);
    if (decided && !truthy) return false;
  }
  return true;
}

// One decided failure settles the result at once. If nothing is decided the pair is {true, false},
// which toRawData shows as a nil "__s" instead of a success.
std::pair<bool, bool> ArrayBlockCallResult::isSuccess() const {
  bool decidedAny = false;
  for (const auto& [sum, v] : entrypoints) {
    if (!v) continue;
    auto [success, decided] = judge(v, types::isSuccess);
    if (decided && !success) return {false, true};
    decidedAny = decidedAny || decided;
  }
  return {true, decidedAny};
}

RawDataPtr ArrayBlockCallResult::toRawData() const {
  types::StringMap m;
  for (const auto& [sum, v] : entrypoints) m[sum] = HostValue(v);
  for (const auto& [sum, v] : datapoints) m[sum] = HostValue(v);
  // Written after the points so that these two keys hold the verdicts whatever checksums came
  // before.
  m["__t"] = HostValue(types::BoolData(isTruthy()));
  auto [success, decided] = isSuccess();
  m["__s"] =
      HostValue(decided ? types::BoolData(success) : types::NewData(types::Nil, HostValue()));
  return types::NewData(types::Block, HostValue(std::move(m)));
}

size_t BlockPoints::slotOf(const std::string& checksum) const {
  for (size_t s = 0; s < slots.size(); ++s) {
    // Compared by text, not by pointer, so different refs with equal checksums share a slot.
    if (*slots[s].checksum == checksum) return s;
  }
  return kNone;
}

BlockPoints PointsOf(const CodeV2& code, uint64_t blockRef) {
  BlockPoints p;
  const Block* block = BlockOf(code, blockRef);
  if (block == nullptr) return p;
  static const std::string kNoChecksum;
  auto add = [&](uint64_t ref, bool entry) {
    auto it = code.Checksums.find(ref);
    const std::string* sum = it == code.Checksums.end() ? &kNoChecksum : &it->second;
    size_t s = p.slotOf(*sum);
    if (s == BlockPoints::kNone) {
      s = p.slots.size();
      p.slots.push_back({sum});
    }
    (entry ? p.slots[s].entry : p.slots[s].data) = true;
    return s;
  };
  // Entry points with checksums a and b and data points b and c give three slots, a, b and c, with
  // b marked as both and firstEntry at 0. A run of this block is then finished after three first
  // reports, not four.
  for (uint64_t ref : block->Entrypoints) {
    size_t s = add(ref, true);
    if (p.firstEntry == BlockPoints::kNone) p.firstEntry = s;
  }
  for (uint64_t ref : block->Datapoints) add(ref, false);
  return p;
}

size_t BlockCallResults::size() const { return c_.n_; }

bool BlockCallResults::isTruthy(size_t i) const {
  if (c_.keep_ == BlockKeep::kAll) return c_.results_[i].isTruthy();
  size_t k = c_.points_.slots.size();
  for (size_t s = 0; s < k; ++s) {
    // Marks lie run after run: with 3 slots, slot 1 of run 2 is at 2 * 3 + 1 = 7.
    if (c_.marks_[i * k + s] & ArrayBlockCallResults::kFalsy) return false;
  }
  return true;
}

const HostValue* BlockCallResults::first(size_t i) const {
  // The mode is tested first because first_types_ is filled only for kFirst and indexing it
  // otherwise would run past its end. The pointer leads into the collector, so a later report of
  // the run can change what it shows.
  if (c_.keep_ != BlockKeep::kFirst || c_.first_types_[i] == 0) return nullptr;
  return &c_.firsts_[i];
}

const types::Type& BlockCallResults::firstType(size_t i) const {
  if (c_.keep_ != BlockKeep::kFirst || c_.first_types_[i] == 0) return types::Unset;
  return c_.types_[c_.first_types_[i] - 1];
}

const ArrayBlockCallResult& BlockCallResults::at(size_t i) const { return c_.results_.at(i); }

const std::vector<ArrayBlockCallResult>& BlockCallResults::all() const { return c_.results_; }

std::pair<std::shared_ptr<ArrayBlockCallResults>, bool> newArrayBlockCallResultsV2(
    size_t n, const CodeV2& code, uint64_t blockRef, BlockCallsComplete onComplete) {
  return newBlockCallCollector(
      n, BlockKeep::kAll, PointsOf(code, blockRef),
      [f = std::move(onComplete)](const BlockCallResults& r, const std::vector<kyt::Error>& e) {
        f(r.all(), e);
      });
}

std::pair<std::shared_ptr<ArrayBlockCallResults>, bool> newBlockCallCollector(
    size_t n, BlockKeep keep, BlockPoints points, KeptCallsComplete onComplete) {
  auto c = std::make_shared<ArrayBlockCallResults>();
  c->keep_ = keep;
  c->n_ = n;
  c->points_ = std::move(points);
  size_t k = c->points_.slots.size();
  // With no slots no report could ever trigger the completion, so it runs here, before the
  // function returns. The collector ends with this call, and the completion must not keep a
  // reference to the results.
  if (k == 0) {
    if (keep == BlockKeep::kAll) c->results_.resize(n);
    if (keep == BlockKeep::kFirst) c->first_types_.assign(n, 0);
    c->marks_.assign(keep == BlockKeep::kAll ? 0 : n * k, 0);
    onComplete(BlockCallResults(*c), {});
    return {nullptr, false};
  }
  if (keep == BlockKeep::kAll) {
    c->results_.resize(n);
  } else {
    c->marks_.assign(n * k, 0);
  }
  if (keep == BlockKeep::kFirst) {
    c->firsts_.resize(n);
    c->first_types_.assign(n, 0);
  }
  // Each run waits for distinct checksums, not refs; counting a shared checksum twice would leave
  // the run unfinished for good.
  c->waiting_.assign(n, static_cast<uint32_t>(k));
  c->unfinished_block_calls_ = n;
  c->on_complete_ = std::move(onComplete);
  return {std::move(c), true};
}

ArrayBlockCallResults::~ArrayBlockCallResults() {
  // The completion holds the caller's run, which may be the last hold on a long line of runs.
  if (on_complete_) ReleaseLater(std::make_shared<KeptCallsComplete>(std::move(on_complete_)));
}

void ArrayBlockCallResults::update(size_t i, const types::RawResult& result) {
  // An unknown checksum becomes kNone, which the range check in report() drops.
  report(i, points_.slotOf(result.CodeID), result.CodeID, result.Data);
}

void ArrayBlockCallResults::report(size_t i, size_t slot, const std::string& codeID,
                                   const RawDataPtr& data) {
  LockUnlessConfined g(lock_, sharedFlag());
  if (i >= n_ || slot >= points_.slots.size()) return;
  const BlockPoints::Slot& point = points_.slots[slot];
  bool first;
  if (keep_ == BlockKeep::kAll) {
    ArrayBlockCallResult& r = results_[i];
    // The same record again (a value is reported when stored and again when announced) changes
    // nothing; completing again for it would double the work at every level of nested blocks.
    auto& held = point.entry ? r.entrypoints : r.datapoints;
    auto it = held.find(codeID);
    if (it != held.end() && it->second == data) return;
    // Must be worked out before the stores below, which would make each report look like a later
    // one.
    first = !r.entrypoints.contains(codeID) && !r.datapoints.contains(codeID);
    if (point.entry) r.entrypoints[codeID] = data;
    if (point.data) r.datapoints[codeID] = data;
  } else {
    uint8_t& mark = marks_[i * points_.slots.size() + slot];
    first = (mark & kReported) == 0;
    // Overwriting also clears kFalsy, so the latest report alone decides: a false followed by a
    // true takes the mark from 3 back to 1.
    mark = kReported;
    if (point.entry && data) {
      // Judged as a value of kind any that holds it: by its own type and value. A bool, the
      // common answer of a filter's block, is its own truth.
      const bool* b = data->Type.Is(types::kBool) ? data->Value.If<bool>() : nullptr;
      if (b != nullptr) {
        if (!*b) mark |= kFalsy;
      } else {
        // Also reached by a record typed bool that holds no bool value.
        auto [truthy, decided] = types::isTruthy(data->Value, data->Type);
        if (decided && !truthy) mark |= kFalsy;
      }
    }
    // A null report wipes the value kept earlier, so first() then answers null for this run.
    if (keep_ == BlockKeep::kFirst && slot == points_.firstEntry) {
      if (data) {
        firsts_[i] = data->Value;
        first_types_[i] = typeIndex(data->Type);
      } else {
        firsts_[i] = HostValue();
        first_types_[i] = 0;
      }
    }
  }
  // Only the first report of a slot counts down. With 2 runs and 3 slots, the sixth such report
  // brings the open runs to 0; later ones leave the counts alone but reach the completion below
  // again.
  if (first && waiting_[i] > 0 && --waiting_[i] == 0) --unfinished_block_calls_;
  // Added before the completion so that it sees the error of the report that finished the batch.
  // The list is not cleared between completions.
  if (data && data->Error) errors_.push_back(*data->Error);
  if (unfinished_block_calls_ == 0) on_complete_(BlockCallResults(*this), errors_);
}

uint32_t ArrayBlockCallResults::typeIndex(const types::Type& t) {
  // Few distinct types come back from one block; the last one found is the likely next one.
  for (size_t j = types_.size(); j > 0; --j) {
    if (types_[j - 1] == t) return static_cast<uint32_t>(j);
  }
  types_.push_back(t);
  // Positions count from 1, which leaves 0 free to mean that no value is kept.
  return static_cast<uint32_t>(types_.size());
}

std::vector<std::vector<RawDataPtr>> ElementArgLists(const types::List& list,
                                                     const types::Type& element) {
  std::vector<std::vector<RawDataPtr>> out;
  out.reserve(list.size());
  for (const HostValue& v : list) out.push_back({types::NewData(element, v)});
  return out;
}

bool& ParamSlot::LastRunConfined() {
  thread_local bool confined = false;
  return confined;
}

types::RawDataPtr ParamSlot::Fill(const types::Type& t, const HostValue& v) {
  // Only this thread held the value, and nothing holds it now.
  if (held_ && LastRunConfined() && held_.use_count() == 1) {
    if (held_->Type != t) held_->Type = t;
    held_->Value = v;
    // The record is reused as a whole, so an error left on it would pass to the next run.
    held_->Error.reset();
    return held_;
  }
  held_ = std::make_shared<types::RawData>(types::RawData{t, v, std::nullopt});
  return held_;
}

BlockArgsOf ElementArgs(const RawDataPtr& listValue, types::Type element) {
  const types::ListPtr* l = listValue->Value.If<types::ListPtr>();
  if (l == nullptr || !*l) throw kyt::Panic("block arguments of a value that holds no list");
  // The closure shares ownership of the list, so the list lives as long as the function does. The
  // slot is part of the closure's state, hence mutable, and i must stay below the list's size.
  return [list = *l, element = std::move(element), slot = ParamSlot()](
             size_t i, std::vector<RawDataPtr>& params) mutable {
    params.push_back(slot.Fill(element, (*list)[i]));
  };
}

std::string FirstEntrypointChecksum(const CodeV2& code, uint64_t blockRef) {
  const Block* b = FindBlock(code, blockRef);
  if (b == nullptr || b->Entrypoints.empty()) return {};
  return checksumOf(code, b->Entrypoints[0]);
}

// Runs left out close the gap: three results of which the second lacks the checksum give two
// values, so a position in the list is no run index. With no value taken, last stays Unset.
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

const kyt::Error& MoreBlockErrorsLeftOut() {
  static const kyt::Error e =
      kyt::Error::New("exec> more errors left out (limit " + std::to_string(kMaxBlockErrors) + ")");
  return e;
}

std::optional<kyt::Error> BlockErrors(const std::vector<kyt::Error>& errors) {
  if (errors.empty()) return std::nullopt;
  // One list gathered so already, and nothing else: it is the answer as it is.
  if (dynamic_cast<const kyt::Errors*>(&errors[0].Node()) != nullptr &&
      std::all_of(errors.begin(), errors.end(),
                  [&](const kyt::Error& e) { return e == errors[0]; })) {
    return errors[0];
  }
  // Maps each text to its place in kept. For errors A, a list of B and A, then C, the outcome is
  // A, B, C, where the second A has replaced the first in its place.
  std::unordered_map<std::string, size_t> slot;
  std::vector<kyt::Error> kept;
  bool more = false;
  // The lists being walked, innermost last, each with the index of its next error. A list met
  // again adds nothing new: inner calls hand the same list to every level above them.
  std::vector<std::pair<const std::vector<kyt::Error>*, size_t>> open{{&errors, 0}};
  std::unordered_set<const kyt::Errors*> walked;
  while (!open.empty()) {
    auto& [list, next] = open.back();
    if (next == list->size()) {
      open.pop_back();
      continue;
    }
    // The index moves on before anything is pushed: emplace_back below may reallocate open and
    // invalidate both bindings, so neither is touched after it. The error itself lives in the list
    // and stays valid.
    const kyt::Error& e = (*list)[next++];
    if (const auto* inner = dynamic_cast<const kyt::Errors*>(&e.Node())) {
      if (walked.insert(inner).second) open.emplace_back(&inner->List(), 0);
      continue;
    }
    // The marker of an inner list only sets the flag; kept as a text it would use up a place and
    // could end up in the middle.
    if (e == MoreBlockErrorsLeftOut()) {
      more = true;
      continue;
    }
    std::string text = e.Message();
    // Looked up before the limit is tested, so a known text is still refreshed when 32 are kept,
    // and only a new text counts as left out.
    if (auto it = slot.find(text); it != slot.end()) {
      kept[it->second] = e;
    } else if (kept.size() < kMaxBlockErrors) {
      slot.emplace(std::move(text), kept.size());
      kept.push_back(e);
    } else {
      more = true;
    }
  }
  // Goes in beyond the limit, so the result can hold 33 errors.
  if (more) kept.push_back(MoreBlockErrorsLeftOut());
  return kyt::Error(std::make_shared<kyt::Errors>(std::move(kept)));
}

// Works only on a kFirst collector, since first() answers null in the other modes and the
// projection would come out empty.
Projection ProjectFirsts(const BlockCallResults& results) {
  Projection p;
  p.values.reserve(results.size());
  for (size_t i = 0; i < results.size(); ++i) {
    const HostValue* v = results.first(i);
    if (v == nullptr) continue;
    p.values.push_back(*v);
    p.last = results.firstType(i);
  }
  return p;
}

}  // namespace kyt::llx
