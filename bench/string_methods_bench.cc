// String methods per call, as the executor calls their handlers on an interface name: contains
// with a literal text, contains with a pattern (compiled once, then found in the cache), downcase
// of ASCII and of non-ASCII text, and split.
#include <benchmark/benchmark.h>

#include "llx/scalar/builtin_string.h"
#include "llx/testing/code_builder.h"
#include "llx/testing/run.h"

namespace {

using namespace kyt::llx;
namespace lit = testing::lit;

template <ChunkHandlerFuncV2 H>
void callOn(benchmark::State& state, const char* text, const std::string& key,
            std::vector<testing::Arg> args) {
  testing::CodeBuilder b;
  uint64_t call = b.Call(0, key, std::move(args));
  testing::Step s(b);
  auto bound = kyt::types::StringData(text);
  for (auto _ : state) {
    Outcome out = s.Call(H, bound, call);
    benchmark::DoNotOptimize(out.value);
  }
}

const std::string kContainsString = "contains" + kyt::types::String.Code();
const std::string kContainsRegex = "contains" + kyt::types::Regex.Code();

void BM_StringContainsString(benchmark::State& state) {
  callOn<stringContainsString>(state, "ge-0/0/12.0", kContainsString, {lit::Str("/0/")});
}
BENCHMARK(BM_StringContainsString);

void BM_StringContainsRegex(benchmark::State& state) {
  callOn<stringContainsRegex>(state, "ge-0/0/12.0", kContainsRegex, {lit::Regex("^ge-[0-9]+/0/")});
}
BENCHMARK(BM_StringContainsRegex);

void BM_StringDowncaseAscii(benchmark::State& state) {
  callOn<stringDowncaseV2>(state, "GE-0/0/12 Uplink To CORE", "downcase", {});
}
BENCHMARK(BM_StringDowncaseAscii);

void BM_StringDowncaseNonAscii(benchmark::State& state) {
  callOn<stringDowncaseV2>(state,
                           "GE-0/0/12 \xc3\x9c"
                           "BERGANG Z\xc3\x9c"
                           "RICH",
                           "downcase", {});
}
BENCHMARK(BM_StringDowncaseNonAscii);

void BM_StringSplit(benchmark::State& state) {
  callOn<stringSplitV2>(state, "ge-0/0/12.0", "split", {lit::Str("/")});
}
BENCHMARK(BM_StringSplit);

}  // namespace

BENCHMARK_MAIN();
