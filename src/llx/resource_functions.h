// Built-in methods of resource values: filtering and projecting list resources, sampling, length,
// the block call, and the two parsers of the resource `parse`.
#pragma once

#include "llx/handler.h"

namespace kyt::llx {

Outcome resourceWhereV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk,
                        uint64_t ref);
Outcome resourceWhereNotV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk,
                           uint64_t ref);
Outcome resourceSample(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
Outcome resourceMapV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
Outcome resourceLengthV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk,
                         uint64_t ref);
Outcome resourceBlockCallV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk,
                            uint64_t ref);
Outcome resourceDateV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
Outcome resourceDuration(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk,
                         uint64_t ref);

}  // namespace kyt::llx
