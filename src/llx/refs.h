// Refs into compiled code: 64 bits, the block number in the high 32 bits and the chunk number in
// the low 32 bits, both from 1; 0 is no ref. The lookups of a ref's block and chunk.
#pragma once

#include <cstdint>

#include "llx/llx.kyt.h"

namespace kyt::llx {

constexpr uint32_t BlockNumber(uint64_t ref) { return static_cast<uint32_t>(ref >> 32); }
constexpr uint32_t ChunkNumber(uint64_t ref) { return static_cast<uint32_t>(ref); }
constexpr uint64_t BlockRefOf(uint64_t ref) { return ref & 0xFFFFFFFF00000000ULL; }
constexpr uint64_t MakeRef(uint32_t block, uint32_t chunk) {
  return (static_cast<uint64_t>(block) << 32) | chunk;
}

// ---- lookups -----------------------------------------------------------------------------------
// The block of a ref's block number and the chunk of a ref. A number outside the code stops with
// kyt::Panic; an entry that is present but empty in the code gives null.
const Block* BlockOf(const CodeV2& code, uint64_t ref);
const Chunk* ChunkOf(const CodeV2& code, uint64_t ref);
// As above, but null for numbers outside the code too.
const Block* FindBlock(const CodeV2& code, uint64_t ref);
const Chunk* FindChunk(const CodeV2& code, uint64_t ref);

}  // namespace kyt::llx
