// Dict methods that run function blocks: where and $whereNot on lists, maps and texts, recurse
// level by level, map, one block call, and the quantifiers by what the dict holds.
#include "llx/collection/builtin_dict_blocks.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "llx/code.h"
#include "llx/testing/operators.h"
#include "llx/testing/run.h"

namespace kyt::llx {
namespace {

using testing::CodeBuilder;
using testing::Describe;
using testing::Key;
using testing::Params;
using testing::Step;
using types::HostValue;
using types::List;
using types::StringMap;
namespace lit = testing::lit;

// L and M let nested values be written in place, as in L({1, M({{"a", 2}})}).
HostValue L(List l) { return HostValue(std::move(l)); }
HostValue M(StringMap m) { return HostValue(std::move(m)); }

// A host value as text: 1, "x", [1 [2]], {a:1}, null, pos 3.
std::string text(const HostValue& v) {
  if (v.IsNone()) return "null";
  if (const int64_t* n = v.If<int64_t>()) return std::to_string(*n);
  if (const std::string* s = v.If<std::string>()) return "\"" + *s + "\"";
  if (const bool* b = v.If<bool>()) return *b ? "true" : "false";
  if (const types::Position* p = v.If<types::Position>()) return "pos " + std::to_string(p->index);
  // The list is dereferenced twice, so it has to be present. The absent list in Quantifiers is
  // printed by Describe and does not pass through here.
  if (const types::ListPtr* l = v.If<types::ListPtr>()) {
    std::string out;
    for (const HostValue& e : **l) out += (out.empty() ? "" : " ") + text(e);
    return "[" + out + "]";
  }
  if (const types::StringMapPtr* m = v.If<types::StringMapPtr>()) {
    std::string out;
    for (const auto& [k, e] : **m) out += (out.empty() ? "" : " ") + k + ":" + text(e);
    return "{" + out + "}";
  }
  // Forms without a rule above print as their form name, so an unexpected one still shows up in a
  // failed comparison.
  return v.FormName();
}

// Puts the type label before the value, which shows whether a result is still a dict: "dict [1 3]"
// and "[]int [1 3]" are different answers.
std::string answer(const RawDataPtr& v) {
  if (!v) return "no value";
  return v->Type.Label() + " " + text(v->Value);
}

// The block bodies the cases use, over the element parameter (the last one).
enum class Body { kAboveThree, kTruthy, kAsInt, kNoCallbackPoints, kNoChunks };

// Returns the reference that lit::Fn takes. Because the bodies read the last parameter, the same
// ones serve where and recurse, whose blocks get two parameters, and map, whose block gets one.
uint64_t block(CodeBuilder& b, int params, Body body) {
  // Parameters are chunks of their block: only a block without them can have no chunks.
  if (body == Body::kNoChunks) params = 0;
  return b.Block(params, [body](CodeBuilder& fb, const Params& p) {
    // Without parameters there is no element, and p.back() on an empty list would be undefined;
    // returning here also leaves the block without chunks.
    if (p.empty()) return;
    uint64_t x = p.back();
    switch (body) {
      case Body::kAboveThree:  // int(x) > 3
        // Two chained chunks: int(x) is the bound value of the > call, and only the comparison is
        // an entry point, so the block reports the boolean and not the number.
        fb.Entrypoint(
            fb.Call(fb.Global("int", {lit::Ref(x)}), Key(">", types::Int), {lit::Int(3)}));
        break;
      case Body::kTruthy:  // bool(x): true for non-zero numbers, null for lists and maps
        fb.Entrypoint(fb.Global("bool", {lit::Ref(x)}));
        break;
      case Body::kAsInt:
        // int(x) is null for a list, which the map cases use to produce null results, and 17 for
        // the text "17".
        fb.Entrypoint(fb.Global("int", {lit::Ref(x)}));
        break;
      case Body::kNoCallbackPoints:
        // The chunk is built but not made an entry point, so the block has code and still reports
        // no result.
        fb.Global("int", {lit::Ref(x)});
        break;
      case Body::kNoChunks:
        break;
    }
  });
}

// One method call on a dict with one block; params is the number of parameters the block declares,
// 2 for where and recurse and 1 for map.
struct Call {
  std::string method;
  HostValue dict;
  Body body;
  int params;
};

// Runs dict.method(dict, block) in a step; the answer at once or as the step later stored it.
Outcome run(const Call& c, const RawDataPtr& bound = types::DictData(HostValue())) {
  CodeBuilder b;
  // A placeholder: the dict under test is stored as this chunk's result further down. The handler
  // therefore has to read it through the call's first argument, since the bound value defaults to
  // a dict holding null.
  uint64_t d = b.Value(lit::Null());
  uint64_t blk = block(b, c.params, c.body);
  uint64_t call = b.Call(d, c.method, {lit::Ref(d), lit::Fn(blk)});
  // The step is made from the finished builder, so the value, the block and the call have to be
  // added before it.
  Step s(b);
  // Must come before the handler runs; with the argument not yet computed, the handler would
  // answer "wait" instead of a result, as the where test below shows.
  s.Computed(d, types::DictData(c.dict));
  // The handler is called directly and not looked up by name. Any method other than the three
  // named ones runs dictMapV2, so a new method needs its own branch.
  ChunkHandlerFuncV2 h = c.method == "where"       ? dictWhere
                         : c.method == "$whereNot" ? dictWhereNot
                         : c.method == "recurse"   ? dictRecurse
                                                   : dictMapV2;
  Outcome o = h(s.executor(), bound, *ChunkOf(s.code(), call), call);
  // Block runs deliver their combined result into the step's cache under the call's reference, and
  // the handler itself then returns nothing. If the cache has no entry either, the empty outcome
  // is passed on and shows up in the comparison.
  if (o.IsNothing()) {
    auto cached = s.executor().cache().Load(call);
    if (cached) return Outcome::Of(cached->Result);
  }
  return o;
}

// Plain values are printed in depth by answer. Errors, failures and the shared booleans go to
// Describe, because answer would print a shared true as "bool true" and hide which record came
// back.
std::string describe(const Outcome& o) {
  if (o.value && !o.value->Error && o.value != types::SharedTrue() &&
      o.value != types::SharedFalse()) {
    return answer(o.value);
  }
  return Describe(o);
}

TEST(DictBlocks, WhereAndWhereNotByKind) {
  HostValue list = L({1, 5, 10});
  HostValue map = M({{"a", 1}, {"b", 5}});
  struct Case {
    const char* what;
    HostValue dict;
    Body body;
    const char* where;
    const char* whereNot;
  };
  // For a list or map, $whereNot keeps what the block rejects: with int(x) > 3, [1, 5, 10] splits
  // into [5 10] and [1]. An element for which the block reports nothing is in neither result, so
  // both are empty. A text is not filtered at all: the block's own result is the answer, so "17"
  // gives int 17 from both methods.
  const Case cases[] = {
      {"a list", list, Body::kAboveThree, "dict [5 10]", "dict [1]"},
      {"a list none pass", L({1, 2}), Body::kAboveThree, "dict []", "dict [1 2]"},
      {"a map", map, Body::kAboveThree, "dict {b:5}", "dict {a:1}"},
      {"an empty list answers itself", L({}), Body::kAboveThree, "dict []", "dict []"},
      {"an empty map answers itself", M({}), Body::kAboveThree, "dict {}", "dict {}"},
      {"null", HostValue(), Body::kAboveThree, "dict null", "dict null"},
      {"a text: the block's last report, both ways", HostValue("17"), Body::kAsInt, "int 17",
       "int 17"},
      {"a list, a block without entry points", list, Body::kNoCallbackPoints, "dict []", "dict []"},
      {"a map, a block without entry points", map, Body::kNoCallbackPoints, "dict {}", "dict {}"},
      {"a text with a block without chunks", HostValue("x"), Body::kNoChunks, "shared false",
       "shared false"},
      {"a text with a block that reports nothing", HostValue("x"), Body::kNoCallbackPoints,
       "dict null", "dict null"},
      {"an int", HostValue(5), Body::kAboveThree, "fail: failed to call dict.where on this value",
       "fail: failed to call dict.where on this value"},
      {"a position", HostValue(types::Position{1}), Body::kAboveThree,
       "fail: failed to call dict.where on this value",
       "fail: failed to call dict.where on this value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(describe(run({"where", c.dict, c.body, 2})), c.where);
    EXPECT_EQ(describe(run({"$whereNot", c.dict, c.body, 2})), c.whereNot);
  }
}

// What each run of the block gets: (position, element) for a list, (key, value) for a map, both
// as dicts; (null, the text as a string slice) for a text.
TEST(DictBlocks, WhereParameters) {
  struct Case {
    const char* what;
    testing::Arg dict;             // made a dict by dict()
    std::set<std::string> params;  // both parameters of each run
  };
  // The runs are compared as a set, so the order in which the blocks are started or listed does
  // not matter.
  const Case cases[] = {
      {"a list",
       lit::List(types::Int, {lit::Int(7), lit::Int(8)}),
       {"dict pos 0 | dict 7", "dict pos 1 | dict 8"}},
      {"a map",
       lit::Map(types::Int, {{"a", lit::Int(1)}, {"b", lit::Int(5)}}),
       {"dict \"a\" | dict 1", "dict \"b\" | dict 5"}},
      {"a text", lit::Str("ab"), {"null null | stringslice \"ab\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CodeBuilder b;
    uint64_t d = b.Global("dict", {c.dict});
    // Filled while the block is being built and read after the run, when the references serve to
    // look up each run's parameters in its cache.
    Params params;
    uint64_t blk = b.Block(2, [&](CodeBuilder& fb, const Params& p) {
      params = p;
      // The entry point gives the block a result to report, which the where call needs in order to
      // finish with a value.
      fb.Entrypoint(fb.Global("bool", {lit::Ref(p[1])}));
    });
    uint64_t call = b.Call(d, "where", {lit::Ref(d), lit::Fn(blk)});
    b.Entrypoint(call);
    // The block executors have to outlive the run, because the parameters are read from their
    // caches afterwards.
    auto r = testing::RunCodeKeepingRuns(b);
    ASSERT_TRUE(r.Value(call));
    std::set<std::string> seen;
    for (const auto& child : r.executor->blockExecutors()) {
      // Keeps only the runs of this block, since the parameter references belong to it.
      if (child->blockRef() != blk) continue;
      seen.insert(answer(child->cache().Load(params[0])->Result) + " | " +
                  answer(child->cache().Load(params[1])->Result));
    }
    EXPECT_EQ(seen, c.params);
  }
}

TEST(DictBlocks, WhereNeedsAFunctionAndItsArguments) {
  struct Case {
    const char* what;
    HostValue dict;
    const char* want;
  };
  // An int stands where the function reference belongs. Lists and texts share one message, while
  // maps have their own.
  const Case cases[] = {
      {"a list", L({1}), "fail: failed to retrieve function reference of 'where' call"},
      {"a text", HostValue("x"), "fail: failed to retrieve function reference of 'where' call"},
      {"a map", M({{"a", 1}}), "fail: cannot call 'where' on a map without a filter function"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CodeBuilder b;
    uint64_t d = b.Value(lit::Null());
    uint64_t call = b.Call(d, "where", {lit::Ref(d), lit::Int(1)});
    Step s(b);
    s.Computed(d, types::DictData(c.dict));
    EXPECT_EQ(Describe(s.Call(dictWhere, types::DictData(HostValue()), call)), c.want);
  }
  // The extra block arguments are computed before any block runs.
  CodeBuilder b;
  uint64_t d = b.Value(lit::Null());
  // A separate chunk passed after the function, left uncomputed on purpose so that the handler has
  // something to wait for.
  uint64_t extra = b.Value(lit::Int(1));
  uint64_t blk = block(b, 2, Body::kTruthy);
  uint64_t call = b.Call(d, "where", {lit::Ref(d), lit::Fn(blk), lit::Ref(extra)});
  Step s(b);
  // The dict itself is not computed yet, so this first call waits. Once it is stored, the second
  // call must name extra as the chunk it waits for.
  EXPECT_EQ(Describe(s.Call(dictWhere, types::DictData(HostValue()), call)), "wait");
  s.Computed(d, types::DictData(L({1})));
  EXPECT_EQ(s.Call(dictWhere, types::DictData(HostValue()), call).wait, extra);
}

TEST(DictBlocks, RecurseLevelByLevel) {
  struct Case {
    const char* what;
    HostValue dict;
    const char* want;
  };
  // bool(x) is null for lists and maps, so only non-zero numbers are selected, while the lists and
  // maps are still descended into. In [[[1]], [2]] the 2 lies on the second level and the 1 on the
  // third, which gives [2 1]. A bare 7 would pass the block, but as the root it is not offered, so
  // the result is empty.
  const Case cases[] = {
      {"shallower members first", L({L({L({1})}), L({2})}), "dict [2 1]"},
      {"into map values", M({{"a", M({{"b", 1}})}}), "dict [1]"},
      {"the root is no candidate", L({3, L({0, 4}), M({{"k", 5}})}), "dict [3 4 5]"},
      {"a number has no members", HostValue(7), "dict []"},
      {"a text has no members", HostValue("abc"), "dict []"},
      {"null", HostValue(), "dict null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(describe(run({"recurse", c.dict, Body::kTruthy, 2})), c.want);
  }
  EXPECT_EQ(describe(run({"recurse", L({1, L({2})}), Body::kNoCallbackPoints, 2})), "dict []")
      << "a block without entry points selects nothing";
}

// A value nested far deeper than any stack allows recursion for.
TEST(DictBlocks, RecurseIntoADeepValue) {
  constexpr int kDepth = 20000;
  // The loop wraps [1] in 20000 more lists, so the single number lies at the very bottom.
  HostValue v = L({1});
  for (int i = 0; i < kDepth; ++i) v = L({v});
  // Only the result is printed, and it is flat. text calls itself for each level, so it must not
  // be given v.
  EXPECT_EQ(describe(run({"recurse", v, Body::kTruthy, 2})), "dict [1]");
  // Taken apart from the inside out, so freeing the value does not recurse either.
  for (int i = 0; i < kDepth; ++i) {
    // Holds the inner list before v lets go of the outer one. Each assignment then frees a single
    // level, and after the last round v is [1] again.
    HostValue inner = (*v.If<types::ListPtr>())->front();
    v = inner;
  }
}

TEST(DictBlocks, RecurseNeedsAFunction) {
  CodeBuilder b;
  uint64_t d = b.Value(lit::Null());
  uint64_t call = b.Call(d, "recurse", {lit::Ref(d), lit::Int(1)});
  Step s(b);
  // With the dict in place, the missing function is the only thing left for the call to fail on.
  s.Computed(d, types::DictData(L({1})));
  EXPECT_EQ(Describe(s.Call(dictRecurse, types::DictData(HostValue()), call)),
            "fail: failed to retrieve function reference (in dict list query)");
}

TEST(DictBlocks, MapProjectsEachElement) {
  struct Case {
    const char* what;
    HostValue dict;
    Body body;
    const char* want;
  };
  // The element type of the answer comes from the block's results, not from the dict: int when
  // there is at least one int, null when each result is null, and unset when nothing was reported.
  // An empty list and null come back as dicts, because no block has run to give a type.
  const Case cases[] = {
      {"each element's result", L({1, 2, 3}), Body::kAsInt, "[]int [1 2 3]"},
      {"null results are left out", L({1, L({}), 3}), Body::kAsInt, "[]int [1 3]"},
      {"every result null", L({L({}), L({})}), Body::kAsInt, "[]null []"},
      {"a block that reports nothing", L({1, 2}), Body::kNoCallbackPoints, "[]unset []"},
      {"an empty list answers itself", L({}), Body::kAsInt, "dict []"},
      {"null", HostValue(), Body::kAsInt, "dict null"},
      {"a map", M({{"a", 1}}), Body::kAsInt, "fail: failed to call dict.map on a non-list value"},
      {"a text", HostValue("1"), Body::kAsInt, "fail: failed to call dict.map on a non-list value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The block takes one parameter, the element; no position or key is passed as in where.
    EXPECT_EQ(describe(run({"map", c.dict, c.body, 1})), c.want);
  }
}

TEST(DictBlocks, Quantifiers) {
  struct Case {
    const char* what;
    HostValue dict;
    const char* all;
    const char* none;
    const char* any;
    const char* one;
  };
  const char* kWrong = "fail: failed to call dict assertion on a non-list/map value";
  // The answers depend on how many elements there are, not on their values: [0] answers just like
  // {a: 1}. All and none hold only for an empty dict, any needs at least one element, and one
  // needs exactly one. An absent list counts as empty, whereas null answers a null bool.
  const Case cases[] = {
      {"null: no error", HostValue(), "bool null", "bool null", "bool null", "bool null"},
      {"an empty list", L({}), "shared true", "shared true", "shared false", "shared false"},
      {"a list of one", L({0}), "shared false", "shared false", "shared true", "shared true"},
      {"a list of two", L({1, 2}), "shared false", "shared false", "shared true", "shared false"},
      {"an empty map", M({}), "shared true", "shared true", "shared false", "shared false"},
      {"a map of one", M({{"a", 1}}), "shared false", "shared false", "shared true", "shared true"},
      {"an absent list", HostValue(types::ListPtr()), "shared true", "shared true", "shared false",
       "shared false"},
      {"a text", HostValue("x"), kWrong, kWrong, kWrong, kWrong},
      {"an int", HostValue(1), kWrong, kWrong, kWrong, kWrong},
  };
  CodeBuilder b;
  // One call chunk serves all four quantifiers, since each handler is passed to s.Call directly.
  // The dict goes in as the bound value this time, not as an argument.
  uint64_t call = b.Call(0, "$all");
  Step s(b);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawDataPtr d = types::DictData(c.dict);
    EXPECT_EQ(Describe(s.Call(dictAllV2, d, call)), c.all);
    EXPECT_EQ(Describe(s.Call(dictNoneV2, d, call)), c.none);
    EXPECT_EQ(Describe(s.Call(dictAnyV2, d, call)), c.any);
    EXPECT_EQ(Describe(s.Call(dictOneV2, d, call)), c.one);
  }
}

// dict { ... }: a list runs the block per element, anything else once on the dict itself.
TEST(DictBlocks, BlockCallByKind) {
  struct Case {
    const char* what;
    testing::Arg dict;  // made a dict by dict()
    const char* answer;
    std::set<std::string> params;  // the parameter of each run
  };
  // The result type follows the number of runs: a list gives []block with one run per element,
  // while a map gives a single block whose parameter is the whole dict {a:1}, not its entries.
  const Case cases[] = {
      {"a list",
       lit::List(types::Int, {lit::Int(7), lit::Int(8)}),
       "[]block",
       {"dict 7", "dict 8"}},
      {"a map", lit::Map(types::Int, {{"a", lit::Int(1)}}), "block", {"dict {a:1}"}},
      {"a text", lit::Str("x"), "block", {"dict \"x\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CodeBuilder b;
    uint64_t d = b.Global("dict", {c.dict});
    Params params;
    uint64_t blk = b.Block(1, [&](CodeBuilder& fb, const Params& p) {
      params = p;
      fb.Entrypoint(fb.Global("bool", {lit::Ref(p[0])}));
    });
    // The dict is only the bound value here; the function is the sole argument, unlike where,
    // which also receives the dict as its first argument.
    uint64_t call = b.Call(d, "{}", {lit::Fn(blk)});
    b.Entrypoint(call);
    auto r = testing::RunCodeKeepingRuns(b);
    RawDataPtr v = r.Value(call);
    ASSERT_TRUE(v);
    // Only the type is compared, because the value refers to block runs; what those runs received
    // is checked below through their caches.
    EXPECT_EQ(v->Type.Label(), c.answer);
    std::set<std::string> seen;
    for (const auto& child : r.executor->blockExecutors()) {
      if (child->blockRef() == blk) seen.insert(answer(child->cache().Load(params[0])->Result));
    }
    EXPECT_EQ(seen, c.params);
  }
}

}  // namespace
}  // namespace kyt::llx
