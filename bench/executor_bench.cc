// Executing one block of 1,000 chunks: independent entry points, and one chain in which every
// chunk is a call bound to the one before (999 waits, then the resumes).
#include <benchmark/benchmark.h>

#include <memory>

#include "llx/executor.h"
#include "llx/table/library.h"
#include "llx/testing/code_builder.h"
#include "llx/testing/fake_runtime.h"
#include "logger/level.h"

namespace {

using namespace kyt::llx;
using testing::CodeBuilder;
namespace lit = testing::lit;

// Builds the code of a benchmark once, before the timed loop, and then times whole executor runs
// over it. Three builders give different dependency shapes, and the shared runner makes a new
// executor in each iteration, so construction and teardown count too. Runtime and code are reused
// between iterations.
constexpr int kChunks = 1000;

std::shared_ptr<const CodeV2> independent() {
  CodeBuilder b;
  // Each value is its own entry point, so no chunk has to wait for another.
  for (int i = 0; i < kChunks; ++i) b.Entrypoint(b.Value(lit::Int(i)));
  return b.Build();
}

std::shared_ptr<const CodeV2> chained() {
  CodeBuilder b;
  uint64_t prev = b.Value(lit::Bool(true));
  // Starts at 1 because the value above is already the first chunk: 1 + 999 calls make 1,000. Only
  // the last call is an entry point, so the executor must work back through every binding to reach
  // it.
  for (int i = 1; i < kChunks; ++i) {
    prev = b.Call(prev, testing::Key("==", kyt::types::Int), {lit::Int(1)});
  }
  b.Entrypoint(prev);
  return b.Build();
}

// users.where(x: x) over 10,000 elements: one function block run per element.
std::shared_ptr<const CodeV2> filtered() {
  CodeBuilder b;
  uint64_t users = b.Global("users");
  // The block's entry point is its own parameter, so a run calls no operator and the per-element
  // cost is mostly the block machinery.
  uint64_t blk = b.Block(1, [](CodeBuilder& fb, const testing::Params& p) { fb.Entrypoint(p[0]); });
  std::vector<testing::Arg> elements;
  for (int i = 0; i < 10000; ++i) elements.push_back(lit::Int(i % 2));
  b.Entrypoint(b.Call(users, "where", {lit::List(kyt::types::Int, elements), lit::Fn(blk)}));
  return b.Build();
}

void run(benchmark::State& state, const std::shared_ptr<const CodeV2>& code) {
  kyt::logger::SetGlobalLevel(kyt::logger::Level::kWarn);
  StartQueryLibrary();
  auto runtime = std::make_shared<testing::FakeRuntime>();
  runtime->Resource("users", {{"list", kyt::types::Array(kyt::types::Int)}});
  size_t reports = 0;
  for (auto _ : state) {
    KYTExecutorV2 e("bench", runtime, code);
    auto st = e.Run([&](const kyt::types::RawResult&) { ++reports; });
    if (!st) state.SkipWithError(st.error().Message().c_str());
  }
  // Keeps the count the callback makes observable, so the compiler can't drop it.
  benchmark::DoNotOptimize(reports);
  state.SetItemsProcessed(state.iterations() * kChunks);
}

void BM_Block1000Independent(benchmark::State& state) { run(state, independent()); }
void BM_Block1000Chained(benchmark::State& state) { run(state, chained()); }

void BM_Where10000(benchmark::State& state) {
  run(state, filtered());
  // Replaces the count set by the runner, which assumes 1,000 chunks; here an item is one list
  // element.
  state.SetItemsProcessed(state.iterations() * 10000);
}

BENCHMARK(BM_Block1000Independent)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Where10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Block1000Chained)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
