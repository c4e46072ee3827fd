// The built-in handler contract. A handler gets the block executor, the bound value (always
// present), the calling chunk and the chunk's own ref, and answers exactly one of:
//   Outcome::Of(value)   a value (which may carry an error of its own: the chunk's value);
//   Outcome::Wait(ref)   an argument is not computed yet: run me again once it is;
//   Outcome::Fail(err)   the call itself failed;
//   Outcome::Nothing()   the value arrives later through BlockExecutor::Finish, or an argument
//                        resolved to nothing because this chunk already waits for it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

#include "llx/llx.kyt.h"
#include "types/type.h"
#include "types/value.h"
#include "types/value_resolver.h"
#include "utils/error.h"

namespace kyt::llx {

class BlockExecutor;
using types::Outcome;
using types::RawDataPtr;

using ChunkHandlerFuncV2 = Outcome (*)(BlockExecutor& e, const RawDataPtr& bound,
                                       const Chunk& chunk, uint64_t ref);
// For the code compiler: given the bound type and the argument type, the key that serves them.
using CompilerFunc =
    std::function<kyt::Result<std::string>(const types::Type& bound, const types::Type& arg)>;

// One entry of the built-in table.
struct ChunkHandlerV2 {
  CompilerFunc Compiler;  // only the bare list operators carry one
  ChunkHandlerFuncV2 f = nullptr;
  std::string Label;  // the operator or method, or empty
  types::Type Typ;    // the result type the entry fixes, or empty
};

// One kind's entries of the built-in table, by key.
using HandlerEntries = std::unordered_map<std::string, ChunkHandlerV2>;

// A global function: the chunk's function (an empty one when the chunk has none) and its ref.
using HandleFunctionV2 = Outcome (*)(BlockExecutor& e, const Function& f, uint64_t ref);

}  // namespace kyt::llx
