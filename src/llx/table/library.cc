/*
 * Touches the shared values and builds the lookup tables in one fixed sequence, so that later
 * queries find them ready. Both function tables are built before their lookups are handed on, and
 * an exception from a step reaches the caller.
 */
#include "llx/table/library.h"

#include <mutex>

#include "llx/executor.h"
#include "llx/global_functions.h"
#include "llx/llx.kyt.h"
#include "llx/table/builtin_table.h"
#include "types/convert.h"
#include "types/primitive.h"
#include "types/timex.h"
#include "types/value.h"
#include "wire/wire.h"

namespace kyt::llx {

void StartQueryLibrary() {
  static std::once_flag once;
  // If a step throws, the flag stays unset and the next call runs all the steps again.
  std::call_once(once, [] {
    types::SharedNull();
    types::SharedUnset();
    types::SharedTrue();
    types::SharedFalse();
    types::intInfinityPrimitive();
    types::intNegInfinityPrimitive();
    types::unboundedFuturePrimitive();
    types::unboundedPastPrimitive();
    timex::DurationZeroTime();
    types::comparableOperatorTable();

    BuiltinFunctionsV2();
    globalFunctionTable();
    HandFunctionLookups({BuiltinFunctionV2, GlobalFunction});

    // The converters are built on first use; one conversion each way builds them.
    (void)types::RawDataOf(&types::nullPrimitive());
    (void)types::raw2primitive(types::HostValue(), types::Nil);

    wire::RegisterFile(kFileInfo_llx_llx_proto);
  });
}

}  // namespace kyt::llx
