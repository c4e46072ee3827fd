/*
 * Precomputes what the runs of one block look up repeatedly, and keeps the last handler each chunk
 * used. MakeBlockPlan checks the entry and data points, files each under its chunk or in others,
 * sorts the start order and converts plain literals. After that the plan is shared as const, and
 * only the handler slots change, through atomics. It points into the code's blocks, arguments and
 * checksums, so the code must outlive it.
 */
#include "llx/plan.h"

#include <algorithm>
#include <functional>

#include <fmt/format.h>

#include "llx/code.h"
#include "types/convert.h"

namespace kyt::llx {

using types::Type;

BlockPlan::Point BlockPlan::pointAt(uint64_t ref) const {
  uint32_t c = ChunkNumber(ref);
  if (BlockNumber(ref) == BlockNumber(blockRef) && c >= 1 && c <= byChunk.size()) {
    return byChunk[c - 1];
  }
  for (const auto& [r, p] : others) {
    if (r == ref) return p;
  }
  return {};
}

// Null means that no handler is kept for this ref and kind. The acquire load pairs with the
// release store in keepHandler, so what was written to the handler before that store is visible
// here.
const ChunkHandlerV2* BlockPlan::handlerOf(uint64_t ref, uint8_t kind) const {
  uint32_t c = ChunkNumber(ref);
  if (BlockNumber(ref) != BlockNumber(blockRef) || c < 1 || c > handlerCount) return nullptr;
  uintptr_t held = handlers[c - 1].load(std::memory_order_acquire);
  if (held == 0 || (held >> 56) != kind) return nullptr;
  // NOLINTNEXTLINE(performance-no-int-to-ptr): a tagged pointer, its kind in the top byte
  return reinterpret_cast<const ChunkHandlerV2*>(held & ((uintptr_t{1} << 56) - 1));
}

void BlockPlan::keepHandler(uint64_t ref, uint8_t kind, const ChunkHandlerV2* h) const {
  uint32_t c = ChunkNumber(ref);
  if (BlockNumber(ref) != BlockNumber(blockRef) || c < 1 || c > handlerCount) return;
  auto address = reinterpret_cast<uintptr_t>(h);
  // An address that needs the top byte is not kept; the handler is then found by name.
  if (sizeof(uintptr_t) < 8 || (address >> 56) != 0) return;
  // Address 0x1000 with kind 0x07 is stored as 0x0700000000001000. One word holds both, so a
  // reader never sees the address of one kind beside another kind.
  handlers[c - 1].store(address | (uintptr_t{kind} << 56), std::memory_order_release);
}

kyt::Result<std::shared_ptr<const BlockPlan>> MakeBlockPlan(const CodeV2& code, uint64_t blockRef) {
  const Block* block = BlockOf(code, blockRef);
  if (block == nullptr) return kyt::Fail("cannot find block " + std::to_string(blockRef));
  auto p = std::make_shared<BlockPlan>();
  p->blockRef = blockRef;
  p->block = block;
  p->points = PointsOf(code, blockRef);
  p->byChunk.resize(block->Chunks.size());
  p->handlerCount = block->Chunks.size();
  // Value-initialised to 0, which handlerOf reads as no handler.
  p->handlers = std::make_unique<std::atomic<uintptr_t>[]>(p->handlerCount);
  const auto& sums = code.Checksums;
  auto add = [&](const std::vector<uint64_t>& refs, bool entry) -> kyt::Status {
    const char* kind = entry ? "entrypoint" : "datapoint";
    for (uint64_t ref : refs) {
      auto it = sums.find(ref);
      if (it == sums.end() || it->second.empty()) {
        return kyt::Fail(
            fmt::format("llx.executor> cannot execute with invalid ref ID in {}", kind));
      }
      if (ref == 0) {
        return kyt::Fail(
            fmt::format("llx.executor> cannot execute with invalid ref number in {}", kind));
      }
      BlockPlan::Point point{&it->second, p->points.slotOf(it->second)};
      uint32_t c = ChunkNumber(ref);
      if (BlockNumber(ref) == BlockNumber(blockRef) && c >= 1 && c <= p->byChunk.size()) {
        p->byChunk[c - 1] = point;
      } else if (std::none_of(p->others.begin(), p->others.end(),
                              [&](const auto& o) { return o.first == ref; })) {
        p->others.emplace_back(ref, point);
      }
      p->order.push_back(ref);
    }
    return {};
  };
  if (auto st = add(block->Entrypoints, true); !st) return kyt::Fail(st.error());
  if (auto st = add(block->Datapoints, false); !st) return kyt::Fail(st.error());
  // Block numbers sit in the high bits, so this orders by block first, then by chunk: chunk 3 of a
  // block comes before chunk 2.
  std::sort(p->order.begin(), p->order.end(), std::greater<>());
  for (const auto& chunk : block->Chunks) {
    // The limit is tested per chunk, not per literal: with 7 held, a chunk with 3 more brings the
    // list to 10. literal() scans the list from the front, so its length counts on each lookup.
    if (!chunk || !chunk->Function || p->literals.size() >= 8) continue;
    for (const auto& a : chunk->Function->Args) {
      if (!a) continue;
      Type t(a->Type);
      uint8_t k = t.NotSet() ? 0 : t.KindByte();
      bool plain = k == types::kBool || k == types::kInt || k == types::kFloat ||
                   k == types::kString || k == types::kNull;
      if (plain && t.size() == 1) p->literals.emplace_back(a.get(), types::RawDataOf(a.get()));
    }
  }
  return p;
}

}  // namespace kyt::llx
