// Methods of maps: element access, size, filters by a block, sampling, the quantifiers, one block
// call on the whole map, keys and values, and the comparisons with null and empty.
#include "llx/collection/builtin_map_methods.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "llx/code.h"
#include "llx/sample.h"
#include "llx/testing/operators.h"
#include "llx/testing/run.h"

namespace kyt::llx {
namespace {

using testing::Arg;
using testing::CodeBuilder;
using testing::Describe;
using testing::Key;
using testing::Params;
using testing::RunCode;
using testing::Step;
using types::HostValue;
using types::StringMap;
namespace lit = testing::lit;

// Builds the runtime side of a test map. Passing types::Int as the element type makes the result
// map[string]int, which the typecast messages and type checks below spell out, and each number is
// stored as int64_t, the type entriesText reads back.
RawDataPtr intMap(const std::map<std::string, int64_t>& entries) {
  StringMap m;
  for (const auto& [k, v] : entries) m.emplace(k, HostValue(v));
  return types::MapData(std::move(m), types::Int);
}

// The host value is set here, but it holds a null StringMapPtr. Handlers tell this from nullMap:
// length answers 0 here and a null int there, and $all answers true here and an error there. Only
// the comparisons with null and empty treat the two alike.
RawDataPtr absentMap() {
  return types::NewData(types::Map(types::String, types::Int), HostValue(types::StringMapPtr()));
}

// Here the host value itself is empty, so IsNone() is true, while the declared type map[string]int
// stays known. That type is how a handler can still answer a typed null such as "int null".
RawDataPtr nullMap() { return types::NewData(types::Map(types::String, types::Int), HostValue()); }

// The entries of a map answer as key=value texts.
std::string entriesText(const RawDataPtr& v) {
  // A missing result and a null result get different texts, so a failed expectation shows which of
  // the two came back. Any other value must hold a set map pointer, since the loop dereferences
  // it.
  if (!v) return "no value";
  if (v->Value.IsNone()) return "null";
  std::string out;
  // The expected texts spell the keys in ascending order, so comparing them as one string relies
  // on the map being walked in that order.
  for (const auto& [k, e] : *v->Value.As<types::StringMapPtr>()) {
    // The text is empty only before the first entry, because each entry adds at least its "=". The
    // blank therefore lands between entries and never at either end.
    if (!out.empty()) out += " ";
    out += k + "=" + std::to_string(e.As<int64_t>());
  }
  return "{" + out + "}";
}

// The counterpart of intMap for code under construction: it yields a literal that b.Value can turn
// into a chunk, so the executor computes the map during a run instead of receiving finished data.
Arg intMapLit(const std::map<std::string, int64_t>& entries) {
  std::vector<std::pair<std::string, Arg>> out;
  for (const auto& [k, v] : entries) out.emplace_back(k, lit::Int(v));
  return lit::Map(types::Int, out);
}

// Drives mapGetIndex directly with a given bound value. The null map row passes an int key and
// still gets a null int, so the null check comes before the check of the key's type; the same key
// on a real map fails.
TEST(MapMethods, Index) {
  struct Case {
    const char* what;
    RawDataPtr bound;
    std::vector<Arg> args;
    const char* want;
  };
  // An absent key and a null map both answer a null of the value type, while a wrong number of
  // arguments, a key of another type or a host value that is no map end in a failure.
  const Case cases[] = {
      {"a present key", intMap({{"a", 1}, {"b", 2}}), {lit::Str("a")}, "int 1"},
      {"an absent key: a typed null, no error", intMap({{"a", 1}}), {lit::Str("c")}, "int null"},
      {"a null map, even with a key that is no text", nullMap(), {lit::Int(1)}, "int null"},
      {"an absent map has no entries", absentMap(), {lit::Str("a")}, "int null"},
      {"two arguments",
       intMap({{"a", 1}}),
       {lit::Str("a"), lit::Str("b")},
       "fail: Called [] with 2 arguments, only 1 supported."},
      {"no argument",
       intMap({{"a", 1}}),
       {},
       "fail: Called [] with 0 arguments, only 1 supported."},
      {"an int literal", intMap({{"a", 1}}), {lit::Int(1)}, "fail: Called [] with wrong type int"},
      {"a list literal",
       intMap({{"a", 1}}),
       {lit::List(types::String, {lit::Str("a")})},
       "fail: Called [] with wrong type []string"},
      {"a host value that is no map",
       types::NewData(types::Map(types::String, types::Int), 5),
       {lit::Str("a")},
       "fail: failed to typecast map[string]int into map"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CodeBuilder b;
    // The chunk supplies only the name and the arguments. The bound map reaches the handler
    // through s.Call, so the binding can stay ref 0.
    uint64_t call = b.Call(0, "[]", c.args);
    Step s(b);
    EXPECT_EQ(Describe(s.Call(mapGetIndex, c.bound, call)), c.want);
  }
}

// The key argument is a ref here, so mapGetIndex has to take it from the step's results. The chunk
// behind the ref is the text "b" in each case, yet a recorded int fails as int: the type that
// counts is that of the computed data.
TEST(MapMethods, IndexByAComputedKey) {
  struct Case {
    const char* what;
    RawDataPtr key;  // null: not computed yet
    const char* want;
  };
  const Case cases[] = {
      {"a computed text", types::StringData("b"), "int 2"},
      {"a computed int", types::IntData(1), "fail: Called [] with wrong type int"},
      {"a computed dict holding a text", types::DictData(HostValue("b")),
       "fail: Called [] with wrong type dict"},
      {"not computed yet", nullptr, "wait"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CodeBuilder b;
    uint64_t key = b.Value(lit::Str("b"));
    uint64_t call = b.Call(0, "[]", {lit::Ref(key)});
    Step s(b);
    // Without a recorded result the ref has no value, and the handler must answer with a wait
    // instead of reading the literal itself.
    if (c.key) s.Computed(key, c.key);
    EXPECT_EQ(Describe(s.Call(mapGetIndex, intMap({{"a", 1}, {"b", 2}}), call)), c.want);
  }
}

// Handlers that read no argument, on the bound map alone.
TEST(MapMethods, AnswersFromTheBoundMap) {
  // A null that also carries an error. None of the expected texts contains "upstream failed":
  // length drops the error, while the quantifiers and keys put their own message in its place.
  const RawDataPtr failedNull =
      types::ErrorData(types::Map(types::String, types::Int), kyt::Error::New("upstream failed"));
  // The type says map but the host value is the int 5. Handlers that need the entries fail on the
  // typecast, whereas the comparison with null counts this value as null.
  const RawDataPtr mistyped = types::NewData(types::Map(types::String, types::Int), 5);
  // The four quantifiers share this one text for a null map. It is an error on a bool value, so
  // the answer keeps its type.
  const char* quantNull = "bool error: failed to validate all entries (map is null)";
  struct Case {
    const char* what;
    ChunkHandlerFuncV2 handler;
    RawDataPtr bound;
    const char* want;
  };
  // The quantifiers look at the number of entries, not at the values: $all and $none hold for 0
  // entries, $any for at least 1, $one for exactly 1. So {a=1, b=2} gives true for $any and false
  // for $one. Comparing with null separates an empty map from an absent one; comparing with empty
  // does not, though a real map answers a plain bool and a null one the shared constant.
  const Case cases[] = {
      {"length", mapLengthV2, intMap({{"a", 1}, {"b", 2}}), "int 2"},
      {"length of an empty map", mapLengthV2, intMap({}), "int 0"},
      {"length of an absent map", mapLengthV2, absentMap(), "int 0"},
      {"length of null drops its error", mapLengthV2, failedNull, "int null"},
      {"length of no map", mapLengthV2, mistyped,
       "fail: failed to typecast map[string]int into map"},

      {"$all of none", mapAll, intMap({}), "shared true"},
      {"$none of none", mapNone, intMap({}), "shared true"},
      {"$any of none", mapAny, intMap({}), "shared false"},
      {"$one of none", mapOne, intMap({}), "shared false"},
      {"$all of one", mapAll, intMap({{"a", 1}}), "shared false"},
      {"$none of one", mapNone, intMap({{"a", 1}}), "shared false"},
      {"$any of one", mapAny, intMap({{"a", 1}}), "shared true"},
      {"$one of one", mapOne, intMap({{"a", 1}}), "shared true"},
      {"$any of two", mapAny, intMap({{"a", 1}, {"b", 2}}), "shared true"},
      {"$one of two", mapOne, intMap({{"a", 1}, {"b", 2}}), "shared false"},
      {"$all of an absent map", mapAll, absentMap(), "shared true"},
      {"$all of null", mapAll, nullMap(), quantNull},
      {"$none of null", mapNone, nullMap(), quantNull},
      {"$any of null", mapAny, failedNull, quantNull},
      {"$one of null", mapOne, nullMap(), quantNull},

      {"keys of null", mapKeysV2, failedNull, "[]dict error: failed to get keys of `null`"},
      {"values of null", mapValuesV2, nullMap(), "[]int error: failed to get values of `null`"},
      {"keys of no map", mapKeysV2, mistyped, "fail: failed to typecast map[string]int into map"},
      {"values of no map", mapValuesV2, mistyped,
       "fail: failed to typecast map[string]int into map"},

      {"an empty map == null", mapCmpNil, intMap({}), "shared false"},
      {"an absent map == null", mapCmpNil, absentMap(), "shared true"},
      {"null == null", mapCmpNil, nullMap(), "shared true"},
      {"no map == null", mapCmpNil, mistyped, "shared true"},
      {"an empty map != null", mapNotNil, intMap({}), "shared true"},
      {"an absent map != null", mapNotNil, absentMap(), "shared false"},
      {"an empty map == empty", mapCmpEmpty, intMap({}), "bool true"},
      {"a map with entries == empty", mapCmpEmpty, intMap({{"a", 1}}), "bool false"},
      {"null == empty", mapCmpEmpty, nullMap(), "shared true"},
      {"an absent map == empty", mapCmpEmpty, absentMap(), "shared true"},
      {"an empty map != empty", mapNotEmpty, intMap({}), "bool false"},
      {"a map with entries != empty", mapNotEmpty, intMap({{"a", 1}}), "bool true"},
      {"null != empty", mapNotEmpty, nullMap(), "shared false"},
  };
  CodeBuilder b;
  // One chunk serves every row, although it is named "length": s.Call is handed the handler
  // explicitly, and these handlers need nothing from the chunk's arguments.
  uint64_t call = b.Call(0, "length");
  Step s(b);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Describe(s.Call(c.handler, c.bound, call)), c.want);
  }
}

TEST(MapMethods, KeysAndValuesList) {
  CodeBuilder b;
  uint64_t call = b.Call(0, "keys");
  Step s(b);
  RawDataPtr m = intMap({{"a", 1}, {"b", 2}});
  RawDataPtr keys = s.Call(mapKeysV2, m, call).value;
  RawDataPtr values = s.Call(mapValuesV2, m, call).value;
  // Both results are dereferenced below, so the test has to stop here if either handler gave no
  // value.
  ASSERT_TRUE(keys && values);
  // The key list of a real map is typed as strings, unlike the error for a null map in the table
  // above, which is typed []dict.
  EXPECT_EQ(keys->Type, types::Array(types::String));
  EXPECT_EQ(values->Type, types::Array(types::Int));
  // One walk of a map lists its entries once each; keys and values need not line up.
  std::multiset<std::string> ks;
  // A multiset ignores the order but keeps repeats, so a key listed twice fails the comparison,
  // where a plain set would hide it.
  for (const HostValue& k : *keys->Value.As<types::ListPtr>()) ks.insert(k.As<std::string>());
  std::multiset<int64_t> vs;
  for (const HostValue& v : *values->Value.As<types::ListPtr>()) vs.insert(v.As<int64_t>());
  EXPECT_EQ(ks, (std::multiset<std::string>{"a", "b"}));
  EXPECT_EQ(vs, (std::multiset<int64_t>{1, 2}));
}

// m.where(k, v: v > 1) and m.$whereNot(...) run through the executor.
TEST(MapMethods, WhereAndWhereNotAreComplementary) {
  struct Case {
    const char* what;
    std::map<std::string, int64_t> entries;
    const char* where;
    const char* whereNot;
  };
  // For each row the two expected texts split the entries without overlap or loss. With v > 1, the
  // map {a=1, b=2, c=3} gives b and c to where and leaves a to $whereNot.
  const Case cases[] = {
      {"some pass", {{"a", 1}, {"b", 2}, {"c", 3}}, "{b=2 c=3}", "{a=1}"},
      {"none pass", {{"a", 0}, {"b", 1}}, "{}", "{a=0 b=1}"},
      {"all pass", {{"a", 5}}, "{a=5}", "{}"},
  };
  for (const Case& c : cases) {
    for (const char* method : {"where", "$whereNot"}) {
      SCOPED_TRACE(std::string(c.what) + " " + method);
      CodeBuilder b;
      uint64_t m = b.Value(intMapLit(c.entries));
      // The block takes two parameters, p[0] for the key and p[1] for the value. Its entry point
      // is the verdict on one entry; the key goes unused here.
      uint64_t blk = b.Block(2, [](CodeBuilder& fb, const Params& p) {
        fb.Entrypoint(fb.Call(p[1], Key(">", types::Int), {lit::Int(1)}));
      });
      // The map appears twice, as the binding and as the first argument. The handler reads it from
      // the argument, so leaving out the ref would shift the function into the map's place.
      uint64_t call = b.Call(m, method, {lit::Ref(m), lit::Fn(blk)});
      b.Entrypoint(call);
      auto run = RunCode(b);
      ASSERT_TRUE(run.status.has_value());
      RawDataPtr v = run.Value(call);
      ASSERT_TRUE(v);
      // The type is checked for the empty results as well: a filter that selects nothing still
      // answers map[string]int and not a null.
      EXPECT_EQ(v->Type, types::Map(types::String, types::Int));
      // The method name is a char pointer, so it is turned into a string first to compare the text
      // and not the address.
      EXPECT_EQ(entriesText(v), std::string(method) == "where" ? c.where : c.whereNot);
    }
  }
}

// The block's parameters: the key as a string, the value typed with the map's value type.
TEST(MapMethods, WhereHandsKeyAndValueToTheBlock) {
  CodeBuilder b;
  uint64_t m = b.Value(intMapLit({{"a", 1}, {"b", 2}}));
  // Declared outside the builder function because the parameter refs are needed after the run, to
  // look up what each child executor received.
  Params params;
  uint64_t blk = b.Block(2, [&](CodeBuilder& fb, const Params& p) {
    params = p;
    fb.Entrypoint(fb.Call(p[1], Key("==", types::Int), {lit::Int(2)}));
  });
  uint64_t call = b.Call(m, "where", {lit::Ref(m), lit::Fn(blk)});
  b.Entrypoint(call);
  // This variant keeps the child executors of the block alive after the run. Their caches are the
  // only place where the parameters handed to the block can be inspected.
  auto run = testing::RunCodeKeepingRuns(b);
  EXPECT_EQ(entriesText(run.Value(call)), "{b=2}");
  auto cached = run.Cached(call);
  ASSERT_TRUE(cached);
  EXPECT_FALSE(cached->IsStatic);

  std::set<std::string> seen;
  for (const auto& child : run.executor->blockExecutors()) {
    // The executor may hold children for other blocks, and the refs in params mean something only
    // in runs of this block.
    if (child->blockRef() != blk) continue;
    RawDataPtr key = child->cache().Load(params[0])->Result;
    RawDataPtr value = child->cache().Load(params[1])->Result;
    EXPECT_EQ(key->Type, types::String);
    EXPECT_EQ(value->Type, types::Int);
    seen.insert(key->Value.As<std::string>() + "=" + std::to_string(value->Value.As<int64_t>()));
  }
  // Each child contributes one key=value text, so this proves that key and value come from the
  // same entry. The set leaves the order of the runs open.
  EXPECT_EQ(seen, (std::set<std::string>{"a=1", "b=2"}));
}

TEST(MapMethods, WhereWithoutBlockRuns) {
  struct Case {
    const char* what;
    RawDataPtr map;
    std::vector<Arg> rest;  // the arguments after the map
    const char* want;
  };
  const RawDataPtr empty = intMap({});
  // The first two rows pass an int where the function belongs and still get an answer: an empty or
  // null map returns before the filter function is looked at. Only a map with entries needs the
  // function.
  const Case cases[] = {
      {"an empty map answers itself", empty, {lit::Int(1)}, "same"},
      {"a null map answers a typed null", nullMap(), {lit::Int(1)}, "map[string]int null"},
      {"no filter function",
       intMap({{"a", 1}}),
       {lit::Int(1)},
       "fail: cannot call 'where' on a map without a filter function"},
      {"no function at all",
       intMap({{"a", 1}}),
       {},
       "fail: cannot call 'where' on a map without a filter function"},
      {"a map argument holding no map",
       types::NewData(types::Map(types::String, types::Int), 1),
       {lit::Int(1)},
       "fail: failed to typecast map[string]int into map"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CodeBuilder b;
    // The literal null is never used. Its ref gives the call a first argument, and s.Computed
    // below records the real map of the case under that ref.
    uint64_t m = b.Value(lit::Null());
    std::vector<Arg> args{lit::Ref(m)};
    args.insert(args.end(), c.rest.begin(), c.rest.end());
    uint64_t call = b.Call(m, "where", args);
    Step s(b);
    s.Computed(m, c.map);
    Outcome o = s.Call(mapWhereV2, c.map, call);
    // The empty map must come back as the very same object. That is a comparison of pointers,
    // which the text from Describe could not show.
    if (std::string(c.want) == "same") {
      EXPECT_EQ(o.value, c.map);
    } else {
      EXPECT_EQ(Describe(o), c.want);
    }
  }
}

// The block computes a comparison but marks no entry point, so no entry ever gets a verdict. Both
// methods then answer an empty map: $whereNot needs a negative verdict to keep an entry and is not
// simply everything that where left out, which would give {a=1 b=2}.
TEST(MapMethods, WhereWithABlockWithoutEntryPointsSelectsNothing) {
  for (const char* method : {"where", "$whereNot"}) {
    SCOPED_TRACE(method);
    CodeBuilder b;
    uint64_t m = b.Value(intMapLit({{"a", 1}, {"b", 2}}));
    uint64_t blk = b.Block(2, [](CodeBuilder& fb, const Params& p) {
      fb.Call(p[1], Key(">", types::Int), {lit::Int(1)});
    });
    uint64_t call = b.Call(m, method, {lit::Ref(m), lit::Fn(blk)});
    b.Entrypoint(call);
    EXPECT_EQ(entriesText(RunCode(b).Value(call)), "{}");
  }
}

TEST(MapMethods, WhereWaitsForItsArguments) {
  CodeBuilder b;
  uint64_t m = b.Value(intMapLit({{"a", 1}}));
  uint64_t extra = b.Value(lit::Int(1));
  uint64_t blk = b.Block(2, [](CodeBuilder& fb, const Params& p) { fb.Entrypoint(p[1]); });
  uint64_t call = b.Call(m, "where", {lit::Ref(m), lit::Fn(blk), lit::Ref(extra)});
  Step s(b);
  // The bound map is empty and would answer itself at once if the handler used it. The wait shows
  // that the map is taken from the first argument, which has no result yet.
  EXPECT_EQ(Describe(s.Call(mapWhereV2, intMap({}), call)), "wait") << "the map";
  s.Computed(m, intMap({{"a", 1}}));
  // The map now has one entry, so a block would have to run. The extra argument is still open, and
  // the handler names its ref as the one to wait for.
  Outcome o = s.Call(mapWhereV2, intMap({}), call);
  EXPECT_EQ(o.wait, extra) << "the block's extra argument, before any block runs";
}

TEST(MapMethods, Sample) {
  RawDataPtr five = intMap({{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}, {"e", 5}});
  struct Case {
    const char* what;
    RawDataPtr bound;
    RawDataPtr count;
    const char* want;  // an answer, or the number of entries picked
  };
  // The count is clamped to the range from 0 to the number of entries: -1 picks nothing and 9 out
  // of five picks all five. A count that is a text or a null fails instead of being converted.
  const Case cases[] = {
      {"two of five", five, types::IntData(2), "2"},
      {"zero", five, types::IntData(0), "0"},
      {"below zero", five, types::IntData(-1), "0"},
      {"at least all", five, types::IntData(9), "5"},
      {"an absent map", absentMap(), types::IntData(2), "0"},
      {"a null map", nullMap(), types::IntData(2), "shared null"},
      {"a text count", five, types::StringData("2"),
       "fail: failed to get count for sample, incorrect type of value"},
      {"a null count", five, types::NewData(types::Int, HostValue()),
       "fail: failed to get count for sample, incorrect type of value"},
      {"no map", types::NewData(types::Map(types::String, types::Int), 1), types::IntData(1),
       "fail: can't run sample on data, it's not a map"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CodeBuilder b;
    uint64_t count = b.Value(lit::Int(0));
    uint64_t call = b.Call(0, "sample", {lit::Ref(count)});
    Step s(b);
    // The recorded count replaces the chunk's literal 0, which lets the table use counts that
    // lit::Int could not express, such as a null.
    s.Computed(count, c.count);
    Outcome o = s.Call(mapSample, c.bound, call);
    // Tested by identity and before the rest, because the shared null is a value without an error
    // and would otherwise reach the code below that reads its map.
    if (o.value == types::SharedNull()) {
      EXPECT_EQ(std::string("shared null"), c.want);
      continue;
    }
    if (!o.value || o.error) {
      EXPECT_EQ(Describe(o), c.want);
      continue;
    }
    EXPECT_EQ(o.value->Type, types::Map(types::String, types::Int));
    const StringMap& picked = *o.value->Value.As<types::StringMapPtr>();
    EXPECT_EQ(std::to_string(picked.size()), c.want);
    // For the absent map this pointer is null. It is not dereferenced then, because the sample is
    // empty and the loop body does not run.
    const types::StringMapPtr& all = c.bound->Value.As<types::StringMapPtr>();
    // The at() call throws for a key the bound map lacks, so this checks both that each pick is
    // one of its entries and that it kept its own value.
    for (const auto& [k, v] : picked) EXPECT_EQ(all->at(k).As<int64_t>(), v.As<int64_t>()) << k;
  }
  EXPECT_EQ(entriesText(five), "{a=1 b=2 c=3 d=4 e=5}") << "the bound map is unchanged";
}

// Which entries a draw picks: each draw indexes the candidates left, which keep their order.
TEST(MapMethods, SamplePicksByTheDraws) {
  StringMap m;
  for (const char* k : {"a", "b", "c", "d"}) m.emplace(k, HostValue(int64_t{1}));
  struct Case {
    std::vector<size_t> draws;
    int64_t count;
    std::set<std::string> picked;
  };
  // The candidates start as a, b, c, d. Draws 3, 0 take d, then a from the remaining a, b, c.
  // Draws 1, 1, 1 take b, then c from a, c, d, then d from a, d.
  const Case cases[] = {
      {{0, 0}, 2, {"a", "b"}},
      {{3, 0}, 2, {"d", "a"}},
      {{1, 1, 1}, 3, {"b", "c", "d"}},
      {{9}, 1, {"d"}},  // a draw past the end takes the last candidate
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    size_t next = 0;
    // The scripted source ignores its argument and hands out the next draw. Asking for more draws
    // than listed makes at() throw, and the count check below catches asking for fewer, so each
    // pick uses exactly one draw.
    StringMap picks = llx::mapSample(m, c.count, [&](size_t) { return c.draws.at(next++); });
    std::set<std::string> keys;
    for (const auto& [k, v] : picks) keys.insert(k);
    EXPECT_EQ(keys, c.picked);
    EXPECT_EQ(next, c.draws.size());
  }
  // Seeds the process-wide generator anew on every call, since the mapSample overload without a
  // draw source uses it and each sample moves it on.
  auto seededPicks = [&m] {
    SeedProcessRandom(7);
    std::set<std::string> keys;
    for (const auto& [k, v] : llx::mapSample(m, 2)) keys.insert(k);
    return keys;
  };
  std::set<std::string> first = seededPicks();
  // Only the number of picks is fixed, not which keys they are, so the test does not depend on the
  // generator's algorithm.
  EXPECT_EQ(first.size(), 2u);
  EXPECT_EQ(seededPicks(), first) << "a seeded generator repeats its picks";
}

// m { length }: the block's only parameter is the whole map.
TEST(MapMethods, BlockCallOnTheWholeMap) {
  CodeBuilder b;
  uint64_t m = b.Value(intMapLit({{"a", 1}, {"b", 2}}));
  uint64_t length = 0;
  uint64_t blk = b.Block(1, [&](CodeBuilder& fb, const Params& p) {
    length = fb.Call(p[0], "length");
    fb.Entrypoint(length);
  });
  // Unlike where, this call gets only the function as an argument; the map comes from the binding
  // and becomes the block's single parameter.
  uint64_t call = b.Call(m, "{}", {lit::Fn(blk)});
  b.Entrypoint(call);
  auto run = RunCode(b);
  RawDataPtr v = run.Value(call);
  ASSERT_TRUE(v);
  const StringMap& block = *v->Value.As<types::StringMapPtr>();
  // The result of a block call is a map keyed by the checksum of the entry point, with the
  // computed data as the value. That is why the ref of the inner call is kept outside the builder
  // function.
  EXPECT_EQ(block.at(b.Checksum(length)).As<RawDataPtr>()->Value.As<int64_t>(), 2);
}

}  // namespace
}  // namespace kyt::llx
