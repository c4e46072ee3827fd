/*
 * Implements the calls on resources that wrap a list (filter, sample, map, length), the block
 * call, and the parsing of dates and durations. The list comes from the chunk's first argument,
 * while filters use the bound resource as the result for an empty list or as the template of a new
 * one. Handlers resolve their arguments first and hand back the outcome when one is not ready,
 * since they are then run again from the start. Filter and map then run a block over the elements,
 * answer Outcome::Nothing and deliver the value through Finish, from a callback that keeps the
 * executor alive.
 */
#include "llx/resource_functions.h"

#include <re2/re2.h>

#include "llx/chunk_args.h"
#include "llx/code.h"
#include "llx/executor.h"
#include "llx/list_values.h"
#include "llx/sample.h"
#include "types/convert.h"
#include "types/numbers.h"
#include "types/patterns.h"
#include "types/primitive.h"
#include "types/timeparse.h"

namespace kyt::llx {
namespace {

using types::HostValue;
using types::List;
using types::Type;

// The list a list resource's call passes first; `value` stays null when resolving must stop.
struct ListArg {
  Outcome out;
  const List* list = nullptr;  // null when the value holds no list
  bool stop() const { return out.Stops() || !out.value; }
};

// An error carried by the argument becomes a failure of this call. list points into the value that
// out holds, so it is usable only while that value lives. An absent list leaves it null, which
// filter, sample and map treat like an empty one.
ListArg resolveList(BlockExecutor& e, const Chunk& chunk, uint64_t ref) {
  ListArg a{e.resolveArg(chunk, 0, ref)};
  if (a.out.error) a.out = Outcome::Fail(*a.out.error);
  if (a.stop()) return a;
  if (const types::ListPtr* l = a.out.value->Value.If<types::ListPtr>(); l && *l) a.list = l->get();
  return a;
}

Outcome resourceWhere(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref,
                      bool invert) {
  ListArg a = resolveList(e, chunk, ref);
  if (a.stop()) return a.out;
  // Answered before the function is looked at, so an empty list never reports a missing block
  // reference.
  if (a.list == nullptr || a.list->empty()) return Outcome::Of(bound);
  const Primitive* fn = ChunkArg(chunk, 1);
  auto [blockRef, ok] = fn ? types::RefV2(*fn) : std::pair<uint64_t, bool>{0, false};
  if (!ok) return Outcome::Fail("failed to retrieve function reference of 'where' call");
  KYT_HAND_ON_STOP(e.ensureArgsResolved(ChunkArgsFrom(chunk, 2), ref));

  // Built from the code and the filter's block: code Id "abc" and block 3 give "abc3", so the same
  // filter yields the same id on each run.
  std::string id = e.code().Id + std::to_string(BlockNumber(blockRef));
  Type elem = ElementTypeOf(a.out.value->Type);
  // Copied because the callback may run after this handler has returned; self likewise holds the
  // executor until then.
  List elements = *a.list;
  std::shared_ptr<BlockExecutor> self = e.self();
  auto complete = [self, ref, bound, invert, id, elem, elements](const BlockCallResults& results,
                                                                 const std::vector<kyt::Error>&) {
    std::vector<types::PrimitivePtr> kept;
    for (size_t i = 0; i < elements.size() && i < results.size(); ++i) {
      // With invert false a falsy result is dropped, with invert true a truthy one. For results
      // true, false, true over [a, b, c], the plain filter keeps a and c, and the inverted one
      // keeps b.
      if (results.isTruthy(i) == invert) continue;
      llx::Result r = types::ResultOf(*types::NewData(elem, elements[i]));
      kept.push_back(std::move(r.Data));
    }
    const types::ResourcePtr* resource = bound->Value.If<types::ResourcePtr>();
    // The bound value is checked only here, so a non-resource is reported through Finish: the
    // callback has no Outcome to return.
    if (resource == nullptr || !*resource) {
      self->Finish(
          ref, types::ErrorData(Type(), kyt::Error::New("cannot cast resource to resource type")),
          false);
      return;
    }
    std::vector<std::string> fields;
    const resources::ResourcesSchema* schema = self->runtime().Schema();
    if (auto def = schema ? schema->Lookup((*resource)->KytName()) : nullptr) {
      for (const auto& [name, field] : def->Fields) {
        // list is left out because args supplies the filtered one. Without a schema or an entry
        // for the resource, no field names are passed on.
        if (field && field->IsMandatory && name != "list") fields.push_back(name);
      }
    }
    ArgMap args;
    args["list"] = types::ArrayPrimitive(std::move(kept), elem);
    auto clone = self->runtime().CloneResource(*resource, id, fields, args);
    RawDataPtr v = clone ? types::NewData(bound->Type, HostValue(std::move(*clone)))
                         : types::ErrorData(
                               Type(), kyt::Error::New("Failed to create filter result resource: " +
                                                       clone.error().Message()));
    self->Finish(ref, std::move(v), false);
  };
  if (auto err = e.runFunctionBlocks(a.list->size(), ElementArgs(a.out.value, elem), blockRef,
                                     BlockKeep::kTruth, std::move(complete))) {
    return Outcome::Fail(*err);
  }
  return Outcome::Nothing();
}

}  // namespace

Outcome resourceWhereV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk,
                        uint64_t ref) {
  return resourceWhere(e, bound, chunk, ref, false);
}

Outcome resourceWhereNotV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk,
                           uint64_t ref) {
  return resourceWhere(e, bound, chunk, ref, true);
}

Outcome resourceSample(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk,
                       uint64_t ref) {
  ListArg a = resolveList(e, chunk, ref);
  if (a.stop()) return a.out;
  if (a.list == nullptr || a.list->empty()) return Outcome::Of(bound);
  SampleCount count = ReadSampleCount(e, chunk, 1, ref);
  if (!count.n) return count.stop;
  return Outcome::Of(
      types::NewData(types::Array(bound->Type), HostValue(arraySample(*a.list, *count.n))));
}

Outcome resourceMapV2(BlockExecutor& e, const RawDataPtr&, const Chunk& chunk, uint64_t ref) {
  ListArg a = resolveList(e, chunk, ref);
  if (a.stop()) return a.out;
  if (a.list == nullptr || a.list->empty()) {
    // No block runs for an empty list, so there is no result to take an element type from and it
    // stays unset.
    return Outcome::Of(types::NewData(types::Array(types::Unset), HostValue(List{})));
  }
  const Primitive* fn = ChunkArg(chunk, 1);
  auto [blockRef, ok] = fn ? types::RefV2(*fn) : std::pair<uint64_t, bool>{0, false};
  if (!ok) return Outcome::Fail("failed to retrieve function reference of 'map' call");
  KYT_HAND_ON_STOP(e.ensureArgsResolved(ChunkArgsFrom(chunk, 2), ref));

  Type elem = ElementTypeOf(a.out.value->Type);
  std::shared_ptr<BlockExecutor> self = e.self();
  auto complete = [self, ref](const BlockCallResults& results, const std::vector<kyt::Error>&) {
    // The element type of the new list comes from the block results, not from the input list, so
    // it is known only now.
    Projection p = ProjectFirsts(results);
    self->Finish(ref, types::NewData(types::Array(p.last), HostValue(std::move(p.values))), false);
  };
  if (auto err = e.runFunctionBlocks(a.list->size(), ElementArgs(a.out.value, elem), blockRef,
                                     BlockKeep::kFirst, std::move(complete))) {
    return Outcome::Fail(*err);
  }
  return Outcome::Nothing();
}

// Unlike the other list calls, this one tells three cases apart: no value gives an int without a
// value that keeps the argument's error, an absent list gives 0, and anything else that is not a
// list fails.
Outcome resourceLengthV2(BlockExecutor& e, const RawDataPtr&, const Chunk& chunk, uint64_t ref) {
  Outcome a = e.resolveArg(chunk, 0, ref);
  if (a.Stops() || !a.value) return a.error ? Outcome::Fail(*a.error) : a;
  if (a.value->Value.IsNone()) {
    return Outcome::Of(types::NewData(types::Int, HostValue(), a.value->Error));
  }
  const types::ListPtr* l = a.value->Value.If<types::ListPtr>();
  if (l == nullptr) {
    return Outcome::Fail(ErrNotAList(a.value->Type));
  }
  return Outcome::Of(types::IntData(*l ? (*l)->size() : 0));
}

Outcome resourceBlockCallV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk,
                            uint64_t ref) {
  // The block reference is argument 0 here, not 1, because no list is passed ahead of it.
  return e.runBlock(bound, ChunkArg(chunk, 0), ChunkArgsFrom(chunk, 1), ref);
}

Outcome resourceDateV2(BlockExecutor& e, const RawDataPtr&, const Chunk& chunk, uint64_t ref) {
  types::ArrayResult a = types::primitive2array(&e, ref, ChunkArgs(chunk));
  if (a.wait != 0 || a.error) return Outcome{nullptr, a.wait, a.error};
  const List& args = *a.list;
  const std::string* text = args.empty() ? nullptr : args[0].If<std::string>();
  if (text == nullptr) return Outcome::Fail("failed to parse time, timestamp needs to be a string");
  std::string format;
  if (args.size() > 1) {
    const std::string* f = args[1].If<std::string>();
    if (f == nullptr) return Outcome::Fail("provided time format is not provided as string");
    // Lowercases ASCII letters only, so "RFC3339" reaches Parse as "rfc3339" whatever the locale.
    for (char c : *f) format += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  auto t = timex::Parse(*text, format);
  if (!t) return Outcome::Fail("failed to parse time: " + t.error().Message());
  return Outcome::Of(types::TimeData(*t));
}

Outcome resourceDuration(BlockExecutor& e, const RawDataPtr&, const Chunk& chunk, uint64_t ref) {
  types::ArrayResult a = types::primitive2array(&e, ref, ChunkArgs(chunk));
  if (a.wait != 0 || a.error) return Outcome{nullptr, a.wait, a.error};
  const List& args = *a.list;
  const std::string* text = args.empty() ? nullptr : args[0].If<std::string>();
  std::string number, unit;
  if (text == nullptr || !RE2::FullMatch(*text, types::durationTextPattern(), &number, &unit)) {
    return Outcome::Fail("failed to parse duration");
  }
  auto n = types::ParseFloat64(number);
  if (!n) return Outcome::Fail("failed to parse duration numeric value");
  for (char& c : unit) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  double seconds = *n;
  // A bare number counts as seconds, so this branch changes nothing.
  if (unit.empty() || unit == "s" || unit == "sec" || unit == "second" || unit == "seconds") {
  } else if (unit == "m" || unit == "min" || unit == "minute" || unit == "minutes") {
    seconds = seconds * 60;
  } else if (unit == "h" || unit == "hour" || unit == "hours") {
    seconds = seconds * 60 * 60;
  } else if (unit == "d" || unit == "day" || unit == "days") {
    seconds = seconds * 60 * 60 * 24;
  } else if (unit == "y" || unit == "year" || unit == "years") {
    // A year is a flat 365 days: 2 years give 2 * 31536000 = 63072000 seconds.
    seconds = seconds * 60 * 60 * 24 * 365;
  } else {
    return Outcome::Fail("failed to parsee duration (only supports: s/m/h/d/y)");
  }
  // The duration travels as a time value; 1.5 with unit h becomes 5400 s. The conversion to int64
  // leaves no fraction of a second.
  return Outcome::Of(types::TimeData(timex::DurationToTime(types::FloatToInt64(seconds))));
}

}  // namespace kyt::llx
