// Writes and reads a Result holding a 10,000-element array of maps, with our records and with
// libprotobuf's generated classes for the same schema.
#include <benchmark/benchmark.h>

#include <string>

#include "llx/llx.kyt.h"
#include "ref_llx.pb.h"

namespace {

// Compares encoding and decoding speed of two implementations on equal content. Each side builds
// its own message tree from the same loop, and the write benchmarks serialize that tree again and
// again. The read benchmarks first encode it once, outside the timing, and then parse those bytes.
// Throughput is based on encoded size, so the two sides compare directly only while their
// encodings are about equally long.
constexpr int kElements = 10000;

std::unique_ptr<kyt::llx::Result> OurResult() {
  auto r = std::make_unique<kyt::llx::Result>();
  r->Data = std::make_unique<kyt::llx::Primitive>();
  r->Data->Type = "\x19\x1a\x07\x07";
  r->CodeId = "J4anAK2bqPo=";
  for (int i = 0; i < kElements; ++i) {
    auto m = std::make_unique<kyt::llx::Primitive>();
    m->Type = "\x1a\x07\x07";
    // Four entries per map make 40,000 leaf values, with text such as speed-value-12 for element
    // 12. Keys, texts and type bytes must stay the same as in RefResult, or the two sides no
    // longer do the same work.
    for (const char* k : {"name", "description", "speed", "status"}) {
      auto v = std::make_unique<kyt::llx::Primitive>();
      // Not = "\x07": GCC 12 at -O3 takes that for an overlapping copy (-Werror=restrict).
      v->Type.assign(1, '\x07');
      v->Value = std::string(k) + "-value-" + std::to_string(i);
      m->Map[k] = std::move(v);
    }
    // The array owns its elements, so m is empty after the move.
    r->Data->Array.push_back(std::move(m));
  }
  return r;
}

pbref::llx::Result RefResult() {
  pbref::llx::Result r;
  auto* d = r.mutable_data();
  d->set_type("\x19\x1a\x07\x07");
  r.set_code_id("J4anAK2bqPo=");
  for (int i = 0; i < kElements; ++i) {
    auto* m = d->add_array();
    m->set_type("\x1a\x07\x07");
    for (const char* k : {"name", "description", "speed", "status"}) {
      pbref::llx::Primitive v;
      v.set_type("\x07");
      v.set_value(std::string(k) + "-value-" + std::to_string(i));
      (*m->mutable_map())[k] = v;
    }
  }
  return r;
}

void BM_OursWrite(benchmark::State& state) {
  auto r = OurResult();
  size_t bytes = 0;
  for (auto _ : state) {
    auto out = r->MarshalVT();
    bytes = out->size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}

void BM_LibprotobufWrite(benchmark::State& state) {
  auto r = RefResult();
  size_t bytes = 0;
  for (auto _ : state) {
    // Declared inside the loop so each write starts with an empty string and pays for its buffer
    // growth, instead of reusing the capacity of the last one.
    std::string out;
    r.SerializeToString(&out);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}

void BM_OursRead(benchmark::State& state) {
  std::string bytes = *OurResult()->MarshalVT();
  for (auto _ : state) {
    // A new record per iteration, so the time covers allocating the decoded tree and destroying
    // it.
    kyt::llx::Result r;
    auto s = r.UnmarshalVT(bytes);
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes.size()) * state.iterations());
}

void BM_LibprotobufRead(benchmark::State& state) {
  std::string bytes;
  RefResult().SerializeToString(&bytes);
  for (auto _ : state) {
    // Also new each time, to match the other reader; a reused message could keep memory from the
    // previous parse.
    pbref::llx::Result r;
    bool ok = r.ParseFromString(bytes);
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes.size()) * state.iterations());
}

BENCHMARK(BM_OursWrite)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LibprotobufWrite)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OursRead)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LibprotobufRead)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
