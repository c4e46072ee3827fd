// The provider's road: a field value to a Result and its bytes, and a primitive back to a value.
#include <benchmark/benchmark.h>

#include "types/convert.h"
#include "types/json.h"

namespace {

using namespace kyt::types;

// Holds n short strings, numbered from 0 to n-1, as a list typed String; an n of 0 gives an empty
// list.
RawDataPtr stringList(int n) {
  List l;
  for (int i = 0; i < n; ++i) l.push_back(HostValue("ge-0/0/" + std::to_string(i)));
  return ArrayData(std::move(l), String);
}

void BM_IntToResultBytes(benchmark::State& state) {
  RawDataPtr d = IntData(int64_t{12345});
  for (auto _ : state) {
    // Built anew in each pass, so the time covers both the conversion and the encoding.
    kyt::llx::Result r = ResultOf(*d);
    benchmark::DoNotOptimize(r.MarshalVT());
  }
}
BENCHMARK(BM_IntToResultBytes);

void BM_ListToResultBytes(benchmark::State& state) {
  RawDataPtr d = stringList(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    kyt::llx::Result r = ResultOf(*d);
    benchmark::DoNotOptimize(r.MarshalVT());
  }
  // Counts list elements, not passes: 50 passes over 1000 strings report 50000 items, so the rates
  // at both sizes compare directly.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ListToResultBytes)->Arg(10)->Arg(1000);

void BM_PrimitiveToValue(benchmark::State& state) {
  // Made once and owned by p through the loop, so only the way back through RawDataOf is timed.
  auto p =
      std::move(*raw2primitive(stringList(static_cast<int>(state.range(0)))->Value, Array(String)));
  for (auto _ : state) benchmark::DoNotOptimize(RawDataOf(p.get()));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PrimitiveToValue)->Arg(10)->Arg(1000);

void BM_DictToPrimitive(benchmark::State& state) {
  StringMap m;
  for (int i = 0; i < 100; ++i) m.emplace("key" + std::to_string(i), HostValue(int64_t{i}));
  HostValue v(std::move(m));
  for (auto _ : state) benchmark::DoNotOptimize(raw2primitive(v, Dict));
}
BENCHMARK(BM_DictToPrimitive);

void BM_PresentationJSON(benchmark::State& state) {
  RawDataPtr d = stringList(1000);
  for (auto _ : state) benchmark::DoNotOptimize(JSON(*d, "", nullptr));
}
BENCHMARK(BM_PresentationJSON);

}  // namespace

namespace {
void BM_ListResultOnly(benchmark::State& state) {
  RawDataPtr d = stringList(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(ResultOf(*d));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ListResultOnly)->Arg(10)->Arg(1000)->Arg(4000);
void BM_ListMarshalOnly(benchmark::State& state) {
  RawDataPtr d = stringList(static_cast<int>(state.range(0)));
  // Converted once before timing, so the loop measures encoding alone. With BM_ListResultOnly this
  // splits the cost that BM_ListToResultBytes reports as one figure at sizes 10 and 1000.
  kyt::llx::Result r = ResultOf(*d);
  for (auto _ : state) benchmark::DoNotOptimize(r.MarshalVT());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ListMarshalOnly)->Arg(10)->Arg(1000)->Arg(4000);
}  // namespace
BENCHMARK_MAIN();
