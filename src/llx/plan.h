// What every run of one block needs, made once per execution from the code: the block's
// callback points by chunk, their checksum slots, the order in which a run starts its chains,
// its plain literals converted once, and the handler each chunk called last.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "llx/block_calls.h"
#include "llx/handler.h"
#include "llx/llx.kyt.h"
#include "types/value.h"
#include "utils/error.h"

namespace kyt::llx {

// What every run of one block needs, made once per execution: its callback points by chunk,
// their checksum slots, and the order in which run starts their chains.
struct BlockPlan {
  struct Point {
    const std::string* checksum = nullptr;  // null: no callback point
    size_t slot = BlockPoints::kNone;
  };
  uint64_t blockRef = 0;
  const Block* block = nullptr;
  BlockPoints points;
  // The plain literals among the block's call arguments, converted once for every run.
  std::vector<std::pair<const Primitive*, RawDataPtr>> literals;
  std::vector<Point> byChunk;                      // index: chunk number - 1
  std::vector<std::pair<uint64_t, Point>> others;  // points no chunk of the block holds
  std::vector<uint64_t> order;                     // entry and data points, highest ref first

  Point pointAt(uint64_t ref) const;
  // In the header: every run of a filter asks it for each of its literal arguments.
  const RawDataPtr* literal(const Primitive* p) const {
    for (const auto& [q, d] : literals) {
      if (q == p) return &d;
    }
    return nullptr;
  }

  // The built-in handler a chunk of the block called last, for the kind byte it was bound to:
  // every run of a filter calls the same handler, and finding it by name costs a hash of texts.
  const ChunkHandlerV2* handlerOf(uint64_t ref, uint8_t kind) const;
  void keepHandler(uint64_t ref, uint8_t kind, const ChunkHandlerV2* h) const;
  // By chunk number - 1: the handler's address with the kind byte in the top 8 bits, 0 for none.
  std::unique_ptr<std::atomic<uintptr_t>[]> handlers;
  size_t handlerCount = 0;
};

// The plan of the block at blockRef; fails for a block the code does not have and for entry
// and data points without a checksum.
kyt::Result<std::shared_ptr<const BlockPlan>> MakeBlockPlan(const CodeV2& code, uint64_t blockRef);

}  // namespace kyt::llx
