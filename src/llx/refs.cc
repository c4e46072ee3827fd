/*
 * Turns the two halves of a ref into pointers into the code's block and chunk vectors. Numbers
 * start at 1, so ref 0x0000000200000003 reads Blocks[1] and then Chunks[2]. The Find functions
 * answer null for a bad number, while the Of functions throw.
 */
#include "llx/refs.h"

#include <fmt/format.h>

#include "utils/panic.h"

namespace kyt::llx {

const Block* FindBlock(const CodeV2& code, uint64_t ref) {
  uint32_t n = BlockNumber(ref);
  // Zero is tested first, as n - 1 would wrap around to the largest index.
  if (n == 0 || n > code.Blocks.size()) return nullptr;
  return code.Blocks[n - 1].get();
}

const Chunk* FindChunk(const CodeV2& code, uint64_t ref) {
  const Block* b = FindBlock(code, ref);
  uint32_t n = ChunkNumber(ref);
  if (b == nullptr || n == 0 || n > b->Chunks.size()) return nullptr;
  return b->Chunks[n - 1].get();
}

const Block* BlockOf(const CodeV2& code, uint64_t ref) {
  uint32_t n = BlockNumber(ref);
  if (n == 0 || n > code.Blocks.size()) {
    throw kyt::Panic(
        fmt::format("block {} is outside the code ({} blocks)", n, code.Blocks.size()));
  }
  return code.Blocks[n - 1].get();
}

const Chunk* ChunkOf(const CodeV2& code, uint64_t ref) {
  const Block* b = BlockOf(code, ref);
  uint32_t n = ChunkNumber(ref);
  // A null block has no chunks at all.
  size_t size = b == nullptr ? 0 : b->Chunks.size();
  if (n == 0 || n > size) {
    throw kyt::Panic(
        fmt::format("chunk {} is outside block {} ({} chunks)", n, BlockNumber(ref), size));
  }
  return b->Chunks[n - 1].get();
}

}  // namespace kyt::llx
