// The argument list of a calling chunk, read without running past its end.
#pragma once

#include <cstddef>
#include <memory>
#include <span>

#include "llx/llx.kyt.h"

namespace kyt::llx {

// The arguments of a call as the code holds them.
using Args = std::span<const std::unique_ptr<Primitive>>;

// The chunk's function arguments; none when it has no function.
inline Args ChunkArgs(const Chunk& chunk) {
  if (!chunk.Function) return {};
  return chunk.Function->Args;
}

// Argument i, or null when the chunk has fewer.
inline const Primitive* ChunkArg(const Chunk& chunk, size_t i) {
  Args args = ChunkArgs(chunk);
  return i < args.size() ? args[i].get() : nullptr;
}

// The arguments from i on; none when the chunk has i or fewer.
inline Args ChunkArgsFrom(const Chunk& chunk, size_t i) {
  Args args = ChunkArgs(chunk);
  return i < args.size() ? args.subspan(i) : Args();
}

}  // namespace kyt::llx
