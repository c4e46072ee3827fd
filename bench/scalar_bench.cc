// Scalar operators per call: the handler of `x == 5` as the executor calls it, with the right side
// a literal (converted at every call) or a ref to a computed chunk (read from the step cache).
#include <benchmark/benchmark.h>

#include "llx/scalar/builtin_equality.h"
#include "llx/scalar/builtin_logical.h"
#include "llx/testing/code_builder.h"
#include "llx/testing/run.h"
#include "llx/wrappers.h"

namespace {

using namespace kyt::llx;
namespace lit = testing::lit;

void BM_IntCmpIntLiteral(benchmark::State& state) {
  testing::CodeBuilder b;
  uint64_t eq = b.Call(0, testing::Key("==", kyt::types::Int), {lit::Int(5)});
  testing::Step s(b);
  auto five = kyt::types::IntData(5);
  for (auto _ : state) {
    Outcome out = s.Call(boolOpV2<opIntCmpInt>, five, eq);
    benchmark::DoNotOptimize(out.value);
  }
}
BENCHMARK(BM_IntCmpIntLiteral);

void BM_IntCmpIntRef(benchmark::State& state) {
  testing::CodeBuilder b;
  uint64_t right = b.Value(lit::Int(5));
  uint64_t eq = b.Call(0, testing::Key("==", kyt::types::Int), {lit::Ref(right)});
  testing::Step s(b);
  s.Computed(right, kyt::types::IntData(5));
  auto five = kyt::types::IntData(5);
  for (auto _ : state) {
    Outcome out = s.Call(boolOpV2<opIntCmpInt>, five, eq);
    benchmark::DoNotOptimize(out.value);
  }
}
BENCHMARK(BM_IntCmpIntRef);

// A pattern per row: compiled once, then found in the cache.
void BM_StringCmpRegex(benchmark::State& state) {
  testing::CodeBuilder b;
  uint64_t eq = b.Call(0, testing::Key("==", kyt::types::Regex), {lit::Regex("^ge-[0-9]+/0/")});
  testing::Step s(b);
  auto name = kyt::types::StringData("ge-0/0/12");
  for (auto _ : state) {
    Outcome out = s.Call(boolOpV2<opStringCmpRegex>, name, eq);
    benchmark::DoNotOptimize(out.value);
  }
}
BENCHMARK(BM_StringCmpRegex);

}  // namespace

BENCHMARK_MAIN();
