// Function blocks: collecting the reports of several runs, block values, and single block calls.
#include "llx/block_calls.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include <gtest/gtest.h>

#include "llx/checksum.h"
#include "llx/code.h"
#include "llx/executor.h"
#include "llx/table/library.h"
#include "llx/testing/run.h"
#include "types/primitive.h"
#include "utils/error_list.h"

namespace kyt::llx {
namespace {

using testing::CodeBuilder;
using testing::Params;
using testing::RunCode;
using testing::Step;
using types::HostValue;
using types::RawResult;
namespace lit = testing::lit;

// A code whose block 2 has the given entry and data point checksums.
struct TwoBlocks {
  CodeV2 code;
  uint64_t block = MakeRef(2, 0);
  TwoBlocks(const std::vector<std::string>& entry, const std::vector<std::string>& data) {
    AddBlock(code);
    auto [b, ref] = AddBlock(code);
    uint32_t n = 0;
    for (const auto& e : entry) {
      b->Entrypoints.push_back(ref + ++n);
      code.Checksums[ref + n] = e;
    }
    for (const auto& d : data) {
      b->Datapoints.push_back(ref + ++n);
      code.Checksums[ref + n] = d;
    }
  }
};

struct Completions {
  int calls = 0;
  std::vector<ArrayBlockCallResult> results;
  std::vector<kyt::Error> errors;
  BlockCallsComplete fn() {
    return [this](const std::vector<ArrayBlockCallResult>& r, const std::vector<kyt::Error>& e) {
      ++calls;
      results = r;
      errors = e;
    };
  }
};

RawResult report(const std::string& sum, RawDataPtr v) { return RawResult{std::move(v), sum, 0}; }

void collector(ArrayBlockCallResults& c, size_t run, const std::string& sum, RawDataPtr v) {
  c.update(run, report(sum, std::move(v)));
}

TEST(BlockCalls, ABlockWithNothingToReportCompletesAtOnce) {
  TwoBlocks t({}, {});
  Completions c;
  auto [collector, ok] = newArrayBlockCallResultsV2(3, t.code, t.block, c.fn());
  EXPECT_FALSE(ok);
  EXPECT_EQ(collector, nullptr);
  EXPECT_EQ(c.calls, 1);
  EXPECT_EQ(c.results.size(), 3u);
  for (const auto& r : c.results) EXPECT_TRUE(r.entrypoints.empty() && r.datapoints.empty());
}

TEST(BlockCalls, CompletionCounting) {
  struct Step {
    size_t run;
    const char* sum;
    bool withError;
    int callsAfter;  // completions so far
  };
  struct Case {
    const char* what;
    std::vector<std::string> entry, data;
    size_t runs;
    std::vector<Step> steps;
    size_t errors;
  };
  const Case cases[] = {
      {"two runs of one entry point: complete when the second reports, again on a repeat",
       {"e"},
       {},
       2,
       {{0, "e", false, 0}, {1, "e", false, 1}, {0, "e", true, 2}},
       1},
      {"a checksum reported twice counts once",
       {"a", "b"},
       {},
       1,
       {{0, "a", false, 0}, {0, "a", false, 0}, {0, "b", false, 1}},
       0},
      {"entry and data points both count; unknown checksums are ignored",
       {"e"},
       {"d"},
       1,
       {{0, "zzz", true, 0}, {0, "e", true, 0}, {0, "d", false, 1}},
       1},
      {"a checksum that is entry and data point counts once",
       {"x"},
       {"x"},
       1,
       {{0, "x", false, 1}},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TwoBlocks t(c.entry, c.data);
    Completions done;
    auto [collector, ok] = newArrayBlockCallResultsV2(c.runs, t.code, t.block, done.fn());
    ASSERT_TRUE(ok);
    for (const Step& s : c.steps) {
      RawDataPtr v = s.withError
                         ? types::NewData(types::Int, HostValue(int64_t{1}), kyt::Error::New("bad"))
                         : types::IntData(1);
      collector->update(s.run, report(s.sum, v));
      EXPECT_EQ(done.calls, s.callsAfter) << "after " << s.sum << " of run " << s.run;
    }
    EXPECT_EQ(done.errors.size(), c.errors);
  }
}

TEST(BlockCalls, BlockValues) {
  auto any = types::AnyData(HostValue(int64_t{5}));  // neither truthy nor not
  struct Case {
    const char* what;
    std::vector<RawDataPtr> entry;
    bool truthy;
    RawDataPtr success;  // null: "__s" is a null value
  };
  const Case cases[] = {
      {"true and 5", {types::BoolData(true), types::IntData(5)}, true, types::BoolData(true)},
      {"one false", {types::BoolData(true), types::BoolData(false)}, false, types::BoolData(false)},
      {"only undecidable values", {any}, true, nullptr},
      {"no entry points", {}, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ArrayBlockCallResult r;
    for (size_t i = 0; i < c.entry.size(); ++i) r.entrypoints["e" + std::to_string(i)] = c.entry[i];
    r.datapoints["d"] = types::BoolData(false);  // data points take no part
    EXPECT_EQ(r.isTruthy(), c.truthy);
    RawDataPtr v = r.toRawData();
    EXPECT_EQ(v->Type, types::Block);
    const auto& m = *v->Value.As<types::StringMapPtr>();
    EXPECT_EQ(m.at("__t").As<RawDataPtr>()->Value.As<bool>(), c.truthy);
    const RawDataPtr& s = m.at("__s").As<RawDataPtr>();
    if (c.success) {
      EXPECT_EQ(s->Value.As<bool>(), c.success->Value.As<bool>());
    } else {
      EXPECT_EQ(s->Type, types::Nil);
      EXPECT_TRUE(s->Value.IsNone());
    }
    EXPECT_TRUE(m.contains("d"));
    EXPECT_EQ(m.size(), c.entry.size() + 3);
  }
}

// if (true) { 7 } with a block value, and the same block marked as giving its single value.
TEST(BlockCalls, RunBlockStoresTheBlockValueOrTheSingleValue) {
  for (bool single : {false, true}) {
    SCOPED_TRACE(single ? "single value" : "block value");
    CodeBuilder b;
    auto body = [](CodeBuilder& fb, const Params&) { fb.Entrypoint(fb.Value(lit::Int(7))); };
    uint64_t blk = single ? b.SingleValueBlock(0, body) : b.Block(0, body);
    uint64_t call = b.Global("if", {lit::Bool(true), lit::Fn(blk), lit::BlockArgs()});
    b.Entrypoint(call);
    auto run = testing::RunCodeKeepingRuns(b);
    ASSERT_TRUE(run.status);
    RawDataPtr v = run.Value(call);
    ASSERT_TRUE(v);
    auto cached = run.Cached(call);
    ASSERT_TRUE(cached);
    if (single) {
      EXPECT_EQ(v->Value.As<int64_t>(), 7);
      EXPECT_FALSE(cached->IsStatic);
    } else {
      EXPECT_EQ(v->Type, types::Block);
      const auto& m = *v->Value.As<types::StringMapPtr>();
      EXPECT_EQ(m.at(b.Checksum(MakeRef(2, 1))).As<RawDataPtr>()->Value.As<int64_t>(), 7);
      EXPECT_TRUE(cached->IsStatic);
    }
    EXPECT_EQ(run.executor->blockExecutors().size(), 2u) << "the block ran in a child";
  }
}

TEST(BlockCalls, RunBlockOnBoundValues) {
  CodeBuilder b;
  uint64_t blk = b.Block(1, [](CodeBuilder& fb, const Params& p) { fb.Entrypoint(p[0]); });
  uint64_t call = b.Call(0, "{}", {lit::Fn(blk)});
  Step s(b);
  const Primitive& fn = *ChunkOf(s.code(), call)->Function->Args[0];

  Outcome typedNull = s.executor().runBlock(types::NewData(types::Int, HostValue()), &fn, {}, call);
  ASSERT_TRUE(typedNull.value);
  EXPECT_EQ(typedNull.value->Type, types::Int);
  EXPECT_TRUE(typedNull.value->Value.IsNone());
  EXPECT_FALSE(s.executor().cache().Load(call)) << "nothing ran";

  Outcome ran = s.executor().runBlock(types::NewData(types::Nil, HostValue()), &fn, {}, call);
  EXPECT_TRUE(ran.IsNothing()) << "the value arrives through the completion";
  ASSERT_TRUE(s.executor().cache().Load(call));

  auto wrong = lit::Int(1).p->CloneVT();
  EXPECT_EQ(s.executor().runBlock(nullptr, wrong.get(), {}, call).error->Message(),
            "called block with wrong function type");
}

TEST(BlockCalls, ABlockOnAResourceHoldsIt) {
  auto rt = std::make_shared<testing::FakeRuntime>();
  rt->Resource("sshd", {{"port", types::Int}});
  CodeBuilder b;
  uint64_t res = b.Global("sshd");
  uint64_t blk = b.Block(1, [](CodeBuilder& fb, const Params& p) {
    fb.Entrypoint(fb.Call(p[0], testing::Key("!=", types::Nil), {lit::Null()}));
  });
  uint64_t call = b.Call(res, "{}", {lit::Fn(blk)});
  b.Entrypoint(call);
  auto run = RunCode(b, rt);
  RawDataPtr v = run.Value(call);
  ASSERT_TRUE(v);
  const auto& m = *v->Value.As<types::StringMapPtr>();
  RawDataPtr self = m.at("_").As<RawDataPtr>();
  EXPECT_EQ(self->Type, types::Resource("sshd"));
  EXPECT_EQ(self->Value.As<types::ResourcePtr>(),
            run.Cached(res)->Result->Value.As<types::ResourcePtr>());
  EXPECT_TRUE(m.at("__t").As<RawDataPtr>()->Value.As<bool>());
}

TEST(BlockCalls, ErrorsOfTheRunsReachTheBlockValueOnce) {
  CodeBuilder b;
  uint64_t blk = b.Block(0, [](CodeBuilder& fb, const Params&) {
    fb.Entrypoint(fb.Global("int", {lit::Str("x1")}));
    fb.Entrypoint(fb.Global("int", {lit::Str("x1")}));
  });
  uint64_t call = b.Global("if", {lit::Bool(true), lit::Fn(blk), lit::BlockArgs()});
  b.Entrypoint(call);
  auto run = RunCode(b);
  RawDataPtr v = run.Value(call);
  ASSERT_TRUE(v && v->Error);
  EXPECT_EQ(v->Error->Message(), "1 error occurred:\n\t* parsing \"x1\": invalid syntax\n");
}

TEST(BlockCalls, TooFewArgumentsForTheParametersStop) {
  CodeBuilder b;
  uint64_t blk = b.Block(2, [](CodeBuilder& fb, const Params& p) { fb.Entrypoint(p[1]); });
  uint64_t call = b.Global("if", {lit::Bool(true), lit::Fn(blk), lit::BlockArgs({lit::Int(1)})});
  b.Entrypoint(call);
  EXPECT_THROW(RunCode(b), kyt::Panic);
}

// A thousand block calls, each waiting for the one before: no deeper stack than one.
TEST(BlockCalls, LongChainsOfBlockCallsDoNotNest) {
  CodeBuilder b;
  uint64_t blk =
      b.SingleValueBlock(1, [](CodeBuilder& fb, const Params& p) { fb.Entrypoint(p[0]); });
  uint64_t prev = b.Value(lit::Int(0));
  for (int i = 0; i < 1000; ++i) {
    prev = b.Global("if", {lit::Bool(true), lit::Fn(blk), lit::BlockArgs({lit::Ref(prev)})});
  }
  b.Entrypoint(prev);
  auto run = RunCode(b);
  ASSERT_TRUE(run.Value(prev));
  EXPECT_EQ(run.Value(prev)->Value.As<int64_t>(), 0);
}

// if (true) { if (true) { ... { 7 } } }, `depth` blocks deep, each block giving its single value
// or, with `single` false, its block value. Built innermost first, so that every call's checksum
// can name its finished block.
struct NestedIfs {
  CodeBuilder b;
  uint64_t call = 0;
  explicit NestedIfs(size_t depth, bool single = true) {
    CodeV2& code = b.code();
    std::vector<uint64_t> blocks;
    for (size_t i = 0; i < depth; ++i) {
      auto [blk, ref] = AddBlock(code);
      blk->SingleValue = single;
      blocks.push_back(ref);
    }
    auto entry = [&](uint64_t blockRef, std::unique_ptr<Chunk> c) {
      uint64_t ref = AddChunk(code, blockRef, std::move(c));
      code.Blocks[BlockNumber(blockRef) - 1]->Entrypoints.push_back(ref);
      return ref;
    };
    auto seven = std::make_unique<Chunk>();
    seven->Call = Chunk_Call::PRIMITIVE;
    seven->Primitive = lit::Int(7).p->CloneVT();
    entry(blocks.back(), std::move(seven));
    for (size_t k = depth; k-- > 0;) {
      auto c = std::make_unique<Chunk>();
      c->Call = Chunk_Call::FUNCTION;
      c->Id = "if";
      c->Function = std::make_unique<Function>();
      for (const auto& a : {lit::Bool(true), lit::Fn(blocks[k]), lit::BlockArgs()}) {
        c->Function->Args.push_back(a.p->CloneVT());
      }
      call = entry(k == 0 ? MakeRef(1, 0) : blocks[k - 1], std::move(c));
    }
  }
};

// Nested block calls wait their turn on the thread instead of nesting on its stack.
TEST(BlockCalls, NestedBlockCallsNeedNoStack) {
  for (size_t depth : {size_t{25}, size_t{10'000}}) {
    SCOPED_TRACE(depth);
    NestedIfs code(depth);
    auto run = RunCode(code.b);
    RawDataPtr v = run.Value(code.call);
    ASSERT_TRUE(v);
    EXPECT_FALSE(v->Error) << v->Error->Message();
    EXPECT_EQ(v->Value.As<int64_t>(), 7);
  }
}

// Block values hold the block values of the calls inside them, as deep as the calls nest; they
// are released one at a time, so they nest as deep as block calls do.
TEST(BlockCalls, NestedBlockValuesNeedNoStack) {
  const size_t depth = 10'000;
  NestedIfs code(depth, false);
  auto run = RunCode(code.b);
  RawDataPtr v = run.Value(code.call);
  ASSERT_TRUE(v);
  EXPECT_FALSE(v->Error) << v->Error->Message();
  size_t levels = 0;
  while (v && v->Type.Is(types::kBlock)) {
    RawDataPtr inner;
    for (const auto& [sum, entry] : *v->Value.As<types::StringMapPtr>()) {
      if (sum != "__t" && sum != "__s") inner = entry.As<RawDataPtr>();
    }
    v = inner;
    ++levels;
  }
  EXPECT_EQ(levels, depth);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->Value.As<int64_t>(), 7);
}

// Calls that read their runs' answers within the call (recurse, where on a text) nested inside
// each other, `depth` blocks deep, each block's one entry point being the next call: the
// innermost block answers true. Built innermost first, like NestedIfs.
struct NestedReadingCalls {
  CodeBuilder b;
  uint64_t call = 0;
  NestedReadingCalls(size_t depth, const std::string& method, const testing::Arg& subject) {
    CodeV2& code = b.code();
    std::vector<uint64_t> blocks;
    for (size_t i = 0; i < depth; ++i) {
      uint64_t ref = AddBlock(code).second;
      for (int p = 1; p <= 2; ++p) {
        Chunk naming;
        naming.Id = "param:" + std::to_string(ref + p);
        AddArgumentPlaceholder(code, ref, types::Any, ChecksumV2(naming, code));
      }
      blocks.push_back(ref);
    }
    auto add = [&](uint64_t blockRef, std::string id, uint64_t binding,
                   const std::vector<testing::Arg>& args) {
      auto c = std::make_unique<Chunk>();
      c->Call = Chunk_Call::FUNCTION;
      c->Id = std::move(id);
      c->Function = std::make_unique<Function>();
      c->Function->Binding = binding;
      for (const auto& a : args) c->Function->Args.push_back(a.p->CloneVT());
      return AddChunk(code, blockRef, std::move(c));
    };
    auto entry = [&](uint64_t blockRef, uint64_t ref) {
      code.Blocks[BlockNumber(blockRef) - 1]->Entrypoints.push_back(ref);
    };
    auto truth = std::make_unique<Chunk>();
    truth->Call = Chunk_Call::PRIMITIVE;
    truth->Primitive = lit::Bool(true).p->CloneVT();
    entry(blocks.back(), AddChunk(code, blocks.back(), std::move(truth)));
    for (size_t k = depth; k-- > 0;) {
      uint64_t outer = k == 0 ? MakeRef(1, 0) : blocks[k - 1];
      uint64_t dict = add(outer, "dict", 0, {subject});
      call = add(outer, method, dict, {lit::Ref(dict), lit::Fn(blocks[k])});
      entry(outer, call);
    }
  }
};

// Past the calls a thread can finish on its stack, the runs report later and the calls take
// their answers on when they arrive: ten thousand nested calls answer.
TEST(BlockCalls, NestedCallsThatReadTheirRunsAnswer) {
  struct Case {
    std::string method;
    testing::Arg subject;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"recurse", lit::List(types::Int, {lit::Int(1)}), "dict [1]"},
      {"where", lit::Str("text"), "bool true"},
  };
  for (const Case& c : cases) {
    for (size_t depth : {size_t{3}, size_t{10'000}}) {
      SCOPED_TRACE(c.method + " " + std::to_string(depth));
      NestedReadingCalls code(depth, c.method, c.subject);
      auto run = RunCode(code.b);
      RawDataPtr v = run.Value(code.call);
      ASSERT_TRUE(v);
      EXPECT_FALSE(v->Error) << v->Error->Message();
      EXPECT_EQ(v->Type.Label() + " " + v->String(), c.want);
    }
  }
}

// Code whose block 2 holds one chunk: an `if` that calls block 2 again; the entry point calls it
// once. Returns that first call. With `singleValue`, the block gives its single value; `more`
// adds entry points after the call.
uint64_t SelfCallingIf(CodeBuilder& b, bool singleValue,
                       const std::function<void(CodeBuilder&)>& more = nullptr) {
  uint64_t self = MakeRef(2, 0);
  b.code().Checksums[self + 1] = "placeholder";
  auto body = [&](CodeBuilder& fb, const Params&) {
    fb.Entrypoint(fb.Value(lit::Int(1)));
    if (more) more(fb);
  };
  uint64_t blk = singleValue ? b.SingleValueBlock(0, body) : b.Block(0, body);
  EXPECT_EQ(blk, self);
  auto again = std::make_unique<Chunk>();
  again->Call = Chunk_Call::FUNCTION;
  again->Id = "if";
  again->Function = std::make_unique<Function>();
  for (const auto& a : {lit::Bool(true), lit::Fn(blk), lit::BlockArgs()}) {
    again->Function->Args.push_back(a.p->CloneVT());
  }
  b.code().Blocks[1]->Chunks[0] = std::move(again);
  uint64_t call = b.Global("if", {lit::Bool(true), lit::Fn(blk), lit::BlockArgs()});
  b.Entrypoint(call);
  return call;
}

// A block that calls itself: the nesting limit ends it with an error.
TEST(BlockCalls, ABlockCallingItselfEnds) {
  CodeBuilder b;
  uint64_t call = SelfCallingIf(b, false);
  auto run = RunCode(b);
  ASSERT_TRUE(run.Value(call));
  // The innermost run fails; every run above it holds that error in its block value.
  ASSERT_TRUE(run.Value(call)->Error);
  EXPECT_NE(
      run.Value(call)->Error->Message().find("exec> block calls nested too deeply (limit 100000)"),
      std::string::npos);
}

// Every run fails a step of its own with a new error, and its block value holds that error and
// the inner run's: the inner lists are spliced in, so the answer keeps one line per text instead
// of one list per level.
TEST(BlockCalls, ErrorsOfNestedRunsStayOneList) {
  CodeBuilder b;
  uint64_t call = SelfCallingIf(
      b, false, [](CodeBuilder& fb) { fb.Entrypoint(fb.Global("int", {lit::Str("x1")})); });
  auto code = b.Build();
  testing::Reports reports;
  StartQueryLibrary();
  KYTExecutorV2 e("self-calling", std::make_shared<testing::FakeRuntime>(), code);
  e.LimitBlockRuns(200);
  ASSERT_TRUE(e.Run(reports.Callback()));
  auto got = reports.Of(code->Checksums.at(call));
  ASSERT_FALSE(got.empty());
  ASSERT_TRUE(got.back().Data && got.back().Data->Error);
  EXPECT_EQ(got.back().Data->Error->Message(),
            "2 errors occurred:\n"
            "\t* parsing \"x1\": invalid syntax\n"
            "\t* exec> too many block runs in one execution (limit 200)\n");
}

// The same block giving its single value: the innermost call's error is the answer, and only a
// call past the limit fails.
TEST(BlockCalls, NestingPastTheLimitFailsTheInnermostCall) {
  CodeBuilder b;
  uint64_t call = SelfCallingIf(b, true);
  auto run = RunCode(b);
  RawDataPtr v = run.Value(call);
  ASSERT_TRUE(v && v->Error);
  EXPECT_EQ(v->Error->Message(), "exec> block calls nested too deeply (limit 100000)");
}

// A filter's runs are dropped as soon as they have reported: only the first block's run stays.
TEST(BlockCalls, RunsAreDroppedOnceTheyHaveReported) {
  CodeBuilder b;
  std::vector<testing::Arg> elements;
  for (int i = 0; i < 1000; ++i) elements.push_back(lit::Int(i % 100));
  uint64_t list = b.Value(lit::List(types::Int, elements));
  uint64_t blk = b.Block(1, [](CodeBuilder& fb, const Params& p) {
    fb.Entrypoint(fb.Call(p[0], testing::Key(">", types::Int), {lit::Int(49)}));
  });
  uint64_t where = b.Call(list, "where", {lit::Ref(list), lit::Fn(blk)});
  b.Entrypoint(where);
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "kept" : "dropped");
    auto run = keep ? testing::RunCodeKeepingRuns(b) : RunCode(b);
    RawDataPtr v = run.Value(where);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->Value.As<types::ListPtr>()->size(), 500u);
    EXPECT_EQ(run.executor->blockExecutors().size(), keep ? 1001u : 1u);
  }
}

// Each kind of collector counts completions the same way; what they keep differs.
TEST(BlockCalls, WhatEachCollectorKeeps) {
  TwoBlocks t({"e", "f"}, {"d"});
  for (BlockKeep keep : {BlockKeep::kAll, BlockKeep::kTruth, BlockKeep::kFirst}) {
    SCOPED_TRACE(static_cast<int>(keep));
    int calls = 0;
    std::vector<bool> truths;
    std::vector<std::string> firsts;
    auto [c, ok] = newBlockCallCollector(
        2, keep, PointsOf(t.code, t.block),
        [&](const BlockCallResults& r, const std::vector<kyt::Error>&) {
          ++calls;
          truths.clear();
          firsts.clear();
          for (size_t i = 0; i < r.size(); ++i) {
            truths.push_back(r.isTruthy(i));
            const HostValue* v = r.first(i);
            firsts.push_back(v ? std::to_string(v->As<int64_t>()) + " " + r.firstType(i).Label()
                               : "-");
          }
        });
    ASSERT_TRUE(ok);
    collector(*c, 0, "e", types::IntData(0));  // not truthy
    collector(*c, 0, "f", types::IntData(3));
    collector(*c, 0, "d", types::BoolData(false));  // data points are not judged
    collector(*c, 1, "e", types::IntData(5));
    collector(*c, 1, "f", types::IntData(6));
    EXPECT_EQ(calls, 0);
    collector(*c, 1, "d", types::IntData(1));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(truths, (std::vector<bool>{false, true}));
    collector(*c, 0, "e", types::IntData(2));  // a later report replaces the value
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(truths, (std::vector<bool>{true, true}));
    if (keep == BlockKeep::kFirst) {
      EXPECT_EQ(firsts, (std::vector<std::string>{"2 int", "5 int"}));
    }
  }
}

}  // namespace
}  // namespace kyt::llx

namespace kyt::llx {
namespace {

TEST(BlockCalls, AnExecutionStartsNoMoreRunsThanItsLimit) {
  auto rt = std::make_shared<testing::FakeRuntime>();
  rt->Resource("users", {{"list", types::Array(types::Int)}});
  CodeBuilder b;
  uint64_t users = b.Global("users");
  uint64_t blk = b.Block(1, [](CodeBuilder& fb, const Params& p) { fb.Entrypoint(p[0]); });
  uint64_t where =
      b.Call(users, "where",
             {lit::List(types::Int, {lit::Int(1), lit::Int(2), lit::Int(3)}), lit::Fn(blk)});
  b.Entrypoint(where);
  auto code = b.Build();
  testing::Reports reports;
  StartQueryLibrary();
  KYTExecutorV2 e("limited", rt, code);
  e.LimitBlockRuns(2);
  ASSERT_TRUE(e.Run(reports.Callback()));
  auto got = reports.Of(code->Checksums.at(where));
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back().Data->Error->Message(),
            "exec> too many block runs in one execution (limit 2)");
}

}  // namespace
}  // namespace kyt::llx

namespace kyt::llx {
namespace {

kyt::Error listOf(std::vector<kyt::Error> errors) {
  return kyt::Error(std::make_shared<kyt::Errors>(std::move(errors)));
}

std::vector<std::string> textsOf(const std::optional<kyt::Error>& e) {
  std::vector<std::string> out;
  if (!e) return out;
  const auto* list = dynamic_cast<const kyt::Errors*>(&e->Node());
  if (list == nullptr) return {"not a list: " + e->Message()};
  for (const auto& x : list->List()) out.push_back(x.Message());
  return out;
}

TEST(BlockCalls, BlockErrorsSpliceListsAndKeepOnePerText) {
  auto e = [](const std::string& t) { return kyt::Error::New(t); };
  std::vector<kyt::Error> many;
  std::vector<std::string> firstOfMany;
  for (size_t i = 0; i < kMaxBlockErrors + 8; ++i) {
    many.push_back(e("e" + std::to_string(i)));
    if (i < kMaxBlockErrors) firstOfMany.push_back("e" + std::to_string(i));
  }
  std::vector<std::string> cut = firstOfMany;
  cut.push_back(MoreBlockErrorsLeftOut().Message());
  kyt::Error full = *BlockErrors(many);
  struct Case {
    const char* what;
    std::vector<kyt::Error> errors;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"none", {}, {}},
      {"one per text", {e("a"), e("b"), e("a")}, {"a", "b"}},
      {"an inner list spliced in", {e("a"), listOf({e("b"), e("a")}), e("c")}, {"a", "b", "c"}},
      {"lists inside lists", {listOf({listOf({listOf({e("x")}), e("y")})}), e("x")}, {"x", "y"}},
      {"past the limit", many, cut},
      {"a cut list gathered again", {full, e("late")}, cut},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(textsOf(BlockErrors(c.errors)), c.want);
  }
  // One list, reported by every run, is the answer itself.
  kyt::Error inner = listOf({e("a")});
  EXPECT_TRUE(*BlockErrors({inner, inner}) == inner);
  EXPECT_EQ(MoreBlockErrorsLeftOut().Message(), "exec> more errors left out (limit 32)");
}

// Inputs that once kept the executor fuzz target busy for minutes (blocks that call themselves
// through `if` and `switch`, every run failing a step anew) end at its block-run budget, and the
// errors they report stay short.
TEST(BlockCalls, FuzzFindingsEndWithShortErrors) {
  namespace fs = std::filesystem;
  std::vector<fs::path> inputs;
  for (const auto& f : fs::directory_iterator(fs::path(KYT_FUZZ_FINDINGS_DIR) / "executor_fuzz")) {
    inputs.push_back(f.path());
  }
  std::sort(inputs.begin(), inputs.end());
  ASSERT_GE(inputs.size(), 4u);
  for (const auto& input : inputs) {
    SCOPED_TRACE(input.filename().string());
    std::ifstream in(input, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    testing::ArbitraryRun run = testing::RunArbitraryCode(bytes);
    ASSERT_TRUE(run.decoded);
    size_t failed = 0;
    size_t longest = 0;
    for (const auto& r : run.reports) {
      if (!r.Data || !r.Data->Error) continue;
      ++failed;
      longest = std::max(longest, r.Data->Error->Message().size());
    }
    EXPECT_GT(failed, 0u);
    // One line per distinct error; nested lists made one more line per level of calls.
    EXPECT_LE(longest, 256u);
  }
}

}  // namespace
}  // namespace kyt::llx
