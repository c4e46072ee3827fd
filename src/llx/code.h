// Compiled code: building block by block and chunk by chunk, and the data points of assertions
// and comparisons. Refs and the lookups of blocks and chunks are in refs.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "llx/llx.kyt.h"
#include "llx/refs.h"
#include "types/type.h"

namespace kyt::llx {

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
