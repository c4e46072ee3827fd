// Compiled code: blocks of chunks addressed by 64-bit refs (block number in the high 32 bits,
// chunk number in the low 32 bits, both from 1; 0 is no ref). Lookups, building block by block
// and chunk by chunk, and the data points of assertions and comparisons.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "llx/llx.kyt.h"
#include "types/type.h"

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

// ---- blocks ------------------------------------------------------------------------------------
// The block ref supplies only its block number.
uint32_t ChunkIndex(const Block& b);
uint64_t TailRef(const Block& b, uint64_t blockRef);
uint64_t HeadRef(uint64_t blockRef);
const Chunk* LastChunk(const Block& b);
void ReplaceEntrypoint(Block& b, uint64_t oldRef, uint64_t newRef);
// Computes the chunk's checksum against the code as it is, records it under the new chunk's ref
// and appends the chunk; answers that ref. Every ref the chunk names must have its checksum.
uint64_t AddChunk(CodeV2& code, uint64_t blockRef, std::unique_ptr<Chunk> chunk);
// A placeholder for one block parameter, with the checksum the caller chose.
uint64_t AddArgumentPlaceholder(CodeV2& code, uint64_t blockRef, const types::Type& t,
                                std::string checksum);
struct PoppedChunk {
  std::unique_ptr<Chunk> chunk;  // null for an empty block
  bool entrypoint = false;
  bool datapoint = false;
};
PoppedChunk PopChunk(CodeV2& code, uint64_t blockRef);

// ---- code --------------------------------------------------------------------------------------
uint64_t TailRef(const CodeV2& code, uint64_t blockRef);
uint64_t LastBlockRef(const CodeV2& code);
std::pair<Block*, uint64_t> AddBlock(CodeV2& code);
// Of block 1; empty without blocks.
std::vector<uint64_t> Entrypoints(const CodeV2& code);
std::vector<uint64_t> Datapoints(const CodeV2& code);
// The type of the block's value: its single entry point's type, else the block type.
types::Type DereferencedBlockType(const CodeV2& code, const Block& b);
// The data points that belong to an assertion or a comparison at the ref.
std::vector<uint64_t> RefDatapoints(const CodeV2& code, uint64_t ref);

// The comparison or logical operator at the first operator character of a label.
std::pair<std::string, bool> ComparableLabel(std::string_view label);

}  // namespace kyt::llx
