// List filters and projections over large lists, run as compiled code: list.where(x: x > n) and
// list.map(x: x + x), one function block run per element, at 100,000 and 1,000,000 elements.
#include <benchmark/benchmark.h>

#include <memory>

#include "llx/executor.h"
#include "llx/table/library.h"
#include "llx/testing/code_builder.h"
#include "llx/testing/fake_runtime.h"
#include "logger/level.h"

namespace {

using namespace kyt::llx;
using kyt::types::Int;
using testing::CodeBuilder;
using testing::Key;
using testing::Params;
namespace lit = testing::lit;

// Builds a one-block program over a literal list and times complete executor runs of it, with the
// method name choosing both the call and the block's body. The program is built once per benchmark
// and shared by the iterations, while each executor is new. The callback notes the size of the
// answered list, which is checked after timing against the size expected for that method.
std::shared_ptr<const CodeV2> overList(size_t n, const char* method) {
  CodeBuilder b;
  std::vector<testing::Arg> elements;
  elements.reserve(n);
  for (size_t i = 0; i < n; ++i) elements.push_back(lit::Int(static_cast<int64_t>(i % 100)));
  uint64_t list = b.Value(lit::List(Int, elements));
  uint64_t blk = b.Block(1, [method](CodeBuilder& fb, const Params& p) {
    // Wrapped in a string_view so the text is compared; == on two char pointers would compare
    // addresses.
    if (std::string_view(method) == "where") {
      fb.Entrypoint(fb.Call(p[0], Key(">", Int), {lit::Int(49)}));
    } else {
      fb.Entrypoint(fb.Call(p[0], Key("+", Int), {lit::Ref(p[0])}));
    }
  });
  // The list goes in twice, as the value the call is bound to and as its first argument, followed
  // by the block.
  b.Entrypoint(b.Call(list, method, {lit::Ref(list), lit::Fn(blk)}, kyt::types::Array(Int)));
  return b.Build();
}

void run(benchmark::State& state, const char* method) {
  kyt::logger::SetGlobalLevel(kyt::logger::Level::kWarn);
  StartQueryLibrary();
  size_t n = static_cast<size_t>(state.range(0));
  auto code = overList(n, method);
  auto runtime = std::make_shared<testing::FakeRuntime>();
  size_t answered = 0;
  for (auto _ : state) {
    KYTExecutorV2 e("bench", runtime, code);
    auto st = e.Run([&](const kyt::types::RawResult& r) {
      // Results without data or with another kind of value are passed over; if no list ever
      // arrives, the size stays 0 and the check below fails the benchmark.
      if (r.Data && r.Data->Value.Is<kyt::types::ListPtr>()) {
        answered = r.Data->Value.As<kyt::types::ListPtr>()->size();
      }
    });
    if (!st) state.SkipWithError(st.error().Message().c_str());
  }
  // where keeps the half above 49, map every element.
  size_t want = std::string_view(method) == "where" ? n / 2 : n;
  if (answered != want) state.SkipWithError("wrong number of elements answered");
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}

void BM_Where(benchmark::State& state) { run(state, "where"); }
void BM_Map(benchmark::State& state) { run(state, "map"); }

BENCHMARK(BM_Where)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Map)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
