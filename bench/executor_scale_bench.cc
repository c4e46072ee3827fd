// Block-driven collection methods at scale, run as compiled code, each against a plain C++ loop
// over the same values measured in the same benchmark: list where, map, all, any, dict where and
// recurse over 10,000 to 1,000,000 ints (i % 100, so half lie above 49).
//
// Counters: ns_per_elt (CPU), plain_ns_per_elt, x_plain (the ratio), both timed without the heap
// accounting; floor_ns_per_elt and floor_x_plain, the plain loop plus the new record each element's
// answer is in the value model (what no executor can go below); peak_B_per_elt (heap held
// at the peak of the call, above what the executor held before it ran), plain_peak_B_per_elt
// (the plain loop's input list and answer), extra_B_per_elt (the difference: what the executor
// holds beyond the input list and the answer) and peak_x_plain.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string_view>

#include "llx/executor.h"
#include "llx/table/library.h"
#include "llx/testing/code_builder.h"
#include "llx/testing/fake_runtime.h"
#include "logger/level.h"

// Heap accounting for the peak figures. It costs two atomic operations per allocation, which
// the timed runs do not pay: they run with it off, and one more run with it on finds the peak.
namespace {
std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};
std::atomic<bool> g_counting{true};
constexpr std::size_t kUncounted = std::size_t{1} << 63;
}  // namespace

void* operator new(std::size_t n) {
  void* p = std::malloc(n + 16);
  if (p == nullptr) throw std::bad_alloc();
  if (!g_counting.load(std::memory_order_relaxed)) {
    *static_cast<std::size_t*>(p) = n | kUncounted;
    return static_cast<char*>(p) + 16;
  }
  *static_cast<std::size_t*>(p) = n;
  std::size_t live = g_live.fetch_add(n, std::memory_order_relaxed) + n;
  std::size_t peak = g_peak.load(std::memory_order_relaxed);
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
  return static_cast<char*>(p) + 16;
}
// Not inlined: g++ -O3 otherwise takes the header read for a read before the object it frees.
[[gnu::noinline]] void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  char* base = static_cast<char*>(p) - 16;
  std::size_t n = *reinterpret_cast<std::size_t*>(base);
  if ((n & kUncounted) == 0) g_live.fetch_sub(n, std::memory_order_relaxed);
  std::free(base);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using namespace kyt::llx;
using kyt::types::HostValue;
using kyt::types::Int;
using kyt::types::List;
using testing::CodeBuilder;
using testing::Key;
using testing::Params;
namespace lit = testing::lit;

enum class Method { kWhere, kMap, kAll, kAny, kDictWhere, kRecurse };

double cpuNow() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

// The code of one method over n ints; `answer` is the ref whose value is the call's answer.
std::shared_ptr<const CodeV2> codeOf(Method m, size_t n, uint64_t& answer) {
  CodeBuilder b;
  std::vector<testing::Arg> elements;
  elements.reserve(n);
  for (size_t i = 0; i < n; ++i) elements.push_back(lit::Int(static_cast<int64_t>(i % 100)));
  bool dict = m == Method::kDictWhere || m == Method::kRecurse;
  uint64_t list =
      dict ? b.Global("dict", {lit::List(Int, elements)}) : b.Value(lit::List(Int, elements));
  uint64_t blk = b.Block(dict ? 2 : 1, [m, dict](CodeBuilder& fb, const Params& p) {
    uint64_t x = p[dict ? 1 : 0];
    if (m == Method::kMap) {
      fb.Entrypoint(fb.Call(x, Key("+", Int), {lit::Ref(x)}));
    } else {
      fb.Entrypoint(fb.Call(x, Key(">", Int), {lit::Int(49)}));
    }
  });
  auto args = std::vector<testing::Arg>{lit::Ref(list), lit::Fn(blk)};
  switch (m) {
    case Method::kWhere:
    case Method::kDictWhere:
      answer = b.Call(list, "where", args, kyt::types::Array(Int));
      break;
    case Method::kMap:
      answer = b.Call(list, "map", args, kyt::types::Array(Int));
      break;
    case Method::kAll:
      answer = b.Call(b.Call(list, "$whereNot", args, kyt::types::Array(Int)), "$all");
      break;
    case Method::kAny:
      answer = b.Call(b.Call(list, "where", args, kyt::types::Array(Int)), "$any");
      break;
    case Method::kRecurse:
      answer = b.Call(list, "recurse", args);
      break;
  }
  b.Entrypoint(answer);
  return b.Build();
}

// The same work as a plain loop over a list of the same values: the comparisons (or sums) and
// the answer list. Answers how many elements the answer holds.
size_t plainLoop(Method m, size_t n, double& cpu, size_t& peak) {
  std::size_t before = g_live.load();
  g_peak.store(before);
  List input;
  input.reserve(n);
  for (size_t i = 0; i < n; ++i) input.push_back(HostValue(static_cast<int64_t>(i % 100)));
  double work = cpuNow();
  List out;
  for (const HostValue& v : input) {
    int64_t x = v.As<int64_t>();
    switch (m) {
      case Method::kMap:
        out.push_back(HostValue(x + x));
        break;
      case Method::kAll:
        if (!(x > 49)) out.push_back(v);
        break;
      default:
        if (x > 49) out.push_back(v);
    }
  }
  benchmark::DoNotOptimize(out.data());
  // The executor builds its input list from the code too; only the loop is the anchor's time.
  cpu = cpuNow() - work;
  peak = g_peak.load() - before;
  if (m == Method::kAll) return out.empty() ? 1 : 0;
  if (m == Method::kAny) return out.empty() ? 0 : 1;
  return out.size();
}

// What the value model alone asks per element, whatever the executor does around it: each
// comparison answers a new bool record (filters, quantifiers), each sum a new int record (map),
// and the answer list is built as the plain loop builds it.
double valueModelFloor(Method m, size_t n) {
  List input;
  input.reserve(n);
  for (size_t i = 0; i < n; ++i) input.push_back(HostValue(static_cast<int64_t>(i % 100)));
  double start = cpuNow();
  List out;
  for (const HostValue& v : input) {
    int64_t x = v.As<int64_t>();
    if (m == Method::kMap) {
      kyt::types::RawDataPtr sum = kyt::types::IntData(x + x);
      out.push_back(sum->Value);
      continue;
    }
    kyt::types::RawDataPtr truth = kyt::types::BoolData(x > 49);
    if (truth->Value.As<bool>() != (m == Method::kAll)) out.push_back(v);
  }
  benchmark::DoNotOptimize(out.data());
  return (cpuNow() - start) / static_cast<double>(n);
}

void run(benchmark::State& state, Method m) {
  kyt::logger::SetGlobalLevel(kyt::logger::Level::kWarn);
  StartQueryLibrary();
  size_t n = static_cast<size_t>(state.range(0));
  uint64_t answerRef = 0;
  auto code = codeOf(m, n, answerRef);
  const std::string& answerSum = code->Checksums.at(answerRef);
  auto runtime = std::make_shared<testing::FakeRuntime>();
  double cpu = 0;
  size_t peak = 0;
  size_t answered = 0;
  bool failed = false;
  auto once = [&] {
    KYTExecutorV2 e("bench", runtime, code);
    auto st = e.Run([&](const kyt::types::RawResult& r) {
      if (r.CodeID != answerSum || !r.Data) return;
      if (r.Data->Error) failed = true;
      if (const auto* l = r.Data->Value.If<kyt::types::ListPtr>(); l && *l) {
        answered = (*l)->size();
      } else if (const bool* b = r.Data->Value.If<bool>()) {
        answered = *b ? 1 : 0;
      }
    });
    if (!st) state.SkipWithError(st.error().Message().c_str());
  };
  g_counting.store(false);
  for (auto _ : state) {
    double start = cpuNow();
    once();
    cpu += cpuNow() - start;
  }
  g_counting.store(true);
  {
    std::size_t before = g_live.load();
    g_peak.store(before);
    once();
    peak = g_peak.load() - before;
  }
  double plainCpu = 0;
  size_t plainPeak = 0;
  size_t want = plainLoop(m, n, plainCpu, plainPeak);
  if (failed || answered != want) state.SkipWithError("the answer differs from the plain loop's");
  double perElt = cpu / static_cast<double>(state.iterations()) / static_cast<double>(n);
  double plainPerElt = plainCpu / static_cast<double>(n);
  state.counters["ns_per_elt"] = perElt;
  state.counters["plain_ns_per_elt"] = plainPerElt;
  state.counters["x_plain"] = perElt / std::max(plainPerElt, 1e-3);
  g_counting.store(false);
  double floorPerElt = valueModelFloor(m, n);
  g_counting.store(true);
  state.counters["floor_ns_per_elt"] = floorPerElt;
  state.counters["floor_x_plain"] = floorPerElt / std::max(plainPerElt, 1e-3);
  state.counters["peak_B_per_elt"] = static_cast<double>(peak) / static_cast<double>(n);
  state.counters["plain_peak_B_per_elt"] = static_cast<double>(plainPeak) / static_cast<double>(n);
  state.counters["extra_B_per_elt"] =
      (static_cast<double>(peak) - static_cast<double>(plainPeak)) / static_cast<double>(n);
  state.counters["peak_x_plain"] =
      static_cast<double>(peak) / std::max(static_cast<double>(plainPeak), 1.0);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}

void BM_Where(benchmark::State& s) { run(s, Method::kWhere); }
void BM_Map(benchmark::State& s) { run(s, Method::kMap); }
void BM_All(benchmark::State& s) { run(s, Method::kAll); }
void BM_Any(benchmark::State& s) { run(s, Method::kAny); }
void BM_DictWhere(benchmark::State& s) { run(s, Method::kDictWhere); }
void BM_Recurse(benchmark::State& s) { run(s, Method::kRecurse); }

void sizes(benchmark::internal::Benchmark* b) {
  b->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_Where)->Apply(sizes);
BENCHMARK(BM_Map)->Apply(sizes);
BENCHMARK(BM_All)->Apply(sizes);
BENCHMARK(BM_Any)->Apply(sizes);
BENCHMARK(BM_DictWhere)->Apply(sizes);
BENCHMARK(BM_Recurse)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
