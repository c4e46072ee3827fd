// Compiled code from arbitrary bytes, run by the executor against a runtime that answers every
// field at once: malformed code may stop (kyt::Panic) or fail, but never crash or hang.
#include <cstdint>
#include <string_view>

#include "llx/testing/run.h"
#include "logger/level.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    kyt::logger::SetGlobalLevel(kyt::logger::Level::kDisabled);
    return true;
  }();
  (void)quiet;
  (void)kyt::llx::testing::RunArbitraryCode(
      std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
