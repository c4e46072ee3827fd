// Compiled code from arbitrary bytes, run by the executor against a runtime that answers every
// field at once: malformed code may stop (kyt::Panic) or fail, but never crash or hang.
#include <cstdint>
#include <memory>
#include <string_view>

#include "llx/executor.h"
#include "llx/table/library.h"
#include "llx/testing/fake_runtime.h"
#include "logger/level.h"
#include "utils/panic.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kyt::llx;
  static const bool started = [] {
    kyt::logger::SetGlobalLevel(kyt::logger::Level::kDisabled);
    StartQueryLibrary();
    return true;
  }();
  (void)started;
  auto code = std::make_shared<CodeV2>();
  if (!code->UnmarshalVT(std::string_view(reinterpret_cast<const char*>(data), size))) return 0;
  auto runtime = std::make_shared<testing::FakeRuntime>();
  runtime->Resource("r", {{"f", kyt::types::Int}, {"list", kyt::types::Array(kyt::types::Int)}});
  runtime->AnswerAtOnce("r", "f", kyt::types::HostValue(int64_t{1}));
  try {
    KYTExecutorV2 e("fuzz", runtime, code);
    // Nested filters multiply their runs; a small budget keeps each input quick.
    e.LimitBlockRuns(2000);
    (void)e.Run([](const kyt::types::RawResult&) {});
  } catch (const kyt::Panic&) {
    // The fixed stops of malformed code.
  }
  return 0;
}
