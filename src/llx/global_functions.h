// The global functions: calls of compiled code bound to no value (conditionals, assertions,
// conversions, typeof, return, resource creation). A name that is not in the table creates a
// resource of that name.
#pragma once

#include <string>
#include <unordered_map>

#include "llx/handler.h"

namespace kyt::llx {

using GlobalFunctionTable = std::unordered_map<std::string, HandleFunctionV2>;

// Filled once, on first use.
const GlobalFunctionTable& globalFunctionTable();
// The handler of a name in the table; null when the name is not in it.
const HandleFunctionV2* GlobalFunction(const std::string& name);

}  // namespace kyt::llx
