/*
 * Grows compiled code at its end and answers questions about its refs. A ref carries the block
 * number in the upper 32 bits and the chunk number, counted from 1, in the lower 32, so a block's
 * tail ref follows from its chunk count. Callers add a block and then its chunks in dependency
 * order, because a chunk is checksummed against the sums recorded so far. The chunk list, the
 * checksum table and the entry and data point lists refer to the same refs and have to change
 * together.
 */
#include "llx/code.h"

#include <fmt/format.h>

#include "llx/checksum.h"
#include "types/chunk_types.h"
#include "types/convert.h"
#include "types/primitive.h"
#include "utils/panic.h"

namespace kyt::llx {

uint32_t ChunkIndex(const Block& b) { return static_cast<uint32_t>(b.Chunks.size()); }

// Block 2 with three chunks gives (2 << 32) | 3. An empty block gives chunk number 0, which names
// no chunk.
uint64_t TailRef(const Block& b, uint64_t blockRef) { return BlockRefOf(blockRef) | ChunkIndex(b); }

uint64_t HeadRef(uint64_t blockRef) { return BlockRefOf(blockRef) | 1; }

const Chunk* LastChunk(const Block& b) {
  return b.Chunks.empty() ? nullptr : b.Chunks.back().get();
}

void ReplaceEntrypoint(Block& b, uint64_t oldRef, uint64_t newRef) {
  for (uint64_t& e : b.Entrypoints) {
    // Only the first match changes; an unknown oldRef leaves the list as it was.
    if (e == oldRef) {
      e = newRef;
      return;
    }
  }
}

namespace {

Block& mutableBlock(CodeV2& code, uint64_t blockRef) {
  const Block* b = BlockOf(code, blockRef);
  if (b == nullptr) throw kyt::Panic(fmt::format("block {} is empty", BlockNumber(blockRef)));
  // The lookup answers a const block, so the mutable one is fetched by number, with block 1 at
  // index 0.
  return *code.Blocks[BlockNumber(blockRef) - 1];
}

}  // namespace

uint64_t AddChunk(CodeV2& code, uint64_t blockRef, std::unique_ptr<Chunk> chunk) {
  Block& b = mutableBlock(code, blockRef);
  // The checksum comes before any change, so a panic over a missing ref leaves the code untouched.
  std::string sum = ChecksumV2(*chunk, code);
  // Taken before the append: a block holding two chunks gives the new one number 3.
  uint64_t ref = BlockRefOf(blockRef) + b.Chunks.size() + 1;
  code.Checksums[ref] = std::move(sum);
  b.Chunks.push_back(std::move(chunk));
  return ref;
}

uint64_t AddArgumentPlaceholder(CodeV2& code, uint64_t blockRef, const types::Type& t,
                                std::string checksum) {
  auto chunk = std::make_unique<Chunk>();
  chunk->Call = Chunk_Call::PRIMITIVE;
  chunk->Primitive = types::NewPrimitive(t);
  uint64_t ref = AddChunk(code, blockRef, std::move(chunk));
  // Replaces the sum AddChunk computed. This has to happen before a chunk naming the parameter is
  // added, as that chunk's own sum takes in this one.
  code.Checksums[ref] = std::move(checksum);
  mutableBlock(code, blockRef).Parameters++;
  return ref;
}

PoppedChunk PopChunk(CodeV2& code, uint64_t blockRef) {
  Block& b = mutableBlock(code, blockRef);
  PoppedChunk out;
  if (b.Chunks.empty()) return out;
  // Taken while the chunk is still in place, since the tail ref is derived from the chunk count.
  uint64_t tail = TailRef(b, blockRef);
  code.Checksums.erase(tail);
  // Only the last element is compared, which relies on the tail's ref standing last in a list that
  // holds it.
  if (!b.Entrypoints.empty() && b.Entrypoints.back() == tail) {
    b.Entrypoints.pop_back();
    out.entrypoint = true;
  }
  if (!b.Datapoints.empty() && b.Datapoints.back() == tail) {
    b.Datapoints.pop_back();
    out.datapoint = true;
  }
  out.chunk = std::move(b.Chunks.back());
  b.Chunks.pop_back();
  return out;
}

uint64_t TailRef(const CodeV2& code, uint64_t blockRef) {
  const Block* b = BlockOf(code, blockRef);
  // A missing block answers chunk number 0 here, without the panic of the building functions.
  if (b == nullptr) return BlockRefOf(blockRef);
  return TailRef(*b, blockRef);
}

uint64_t LastBlockRef(const CodeV2& code) {
  // The cast precedes the shift so that the block number is moved within 64 bits; three blocks
  // give 3 << 32.
  return static_cast<uint64_t>(code.Blocks.size()) << 32;
}

std::pair<Block*, uint64_t> AddBlock(CodeV2& code) {
  code.Blocks.push_back(std::make_unique<Block>());
  // The pointer stays good while Blocks grows, because the vector moves owning pointers and not
  // the blocks.
  return {code.Blocks.back().get(), LastBlockRef(code)};
}

std::vector<uint64_t> Entrypoints(const CodeV2& code) {
  if (code.Blocks.empty() || !code.Blocks[0]) return {};
  return code.Blocks[0]->Entrypoints;
}

std::vector<uint64_t> Datapoints(const CodeV2& code) {
  if (code.Blocks.empty() || !code.Blocks[0]) return {};
  return code.Blocks[0]->Datapoints;
}

types::Type DereferencedBlockType(const CodeV2& code, const Block& b) {
  if (b.Entrypoints.size() != 1) return types::Block;
  uint32_t n = ChunkNumber(b.Entrypoints[0]);
  if (n == 0 || n > b.Chunks.size() || !b.Chunks[n - 1]) {
    throw kyt::Panic(fmt::format("entrypoint chunk {} is outside its block", n));
  }
  return types::DereferencedTypeV2(*b.Chunks[n - 1], code);
}

std::vector<uint64_t> RefDatapoints(const CodeV2& code, uint64_t ref) {
  if (auto it = code.Assertions.find(ref); it != code.Assertions.end()) {
    return it->second ? it->second->Refs : std::vector<uint64_t>{};
  }
  const Chunk* chunk = ChunkOf(code, ref);
  if (chunk == nullptr) return {};
  // An "if" is followed to its condition, the first argument. A literal condition has no data
  // points.
  if (chunk->Id == "if" && chunk->Function && !chunk->Function->Args.empty() &&
      chunk->Function->Args[0]) {
    auto [cond, ok] = types::RefV2(*chunk->Function->Args[0]);
    if (!ok) return {};
    ref = cond;
    chunk = FindChunk(code, ref);
    if (chunk == nullptr) return {};
  }
  if (chunk->Id.empty() || chunk->Call != Chunk_Call::FUNCTION || !chunk->Function) return {};
  const std::string& id = chunk->Id;
  // These take the chunk just before them as their data point: chunk 5 answers chunk 4.
  if (id == "$all" || id == "$any" || id == "$one" || id == "$none") return {ref - 1};
  if (!ComparableLabel(id).second) return {};

  std::vector<uint64_t> refs;
  const Function& f = *chunk->Function;
  if (f.Binding != 0) {
    const Chunk* bound = FindChunk(code, f.Binding);
    // A binding to a literal primitive is left out; a call or a primitive that is itself a ref
    // counts.
    if (bound != nullptr &&
        (bound->Call != Chunk_Call::PRIMITIVE ||
         (bound->Primitive && types::Type(bound->Primitive->Type).Is(types::kRef)))) {
      refs.push_back(f.Binding);
    }
  }
  // Only the first argument is looked at, and only when it is a ref, so comparing a ref with a
  // literal yields the ref alone.
  if (!f.Args.empty() && f.Args[0] && types::Type(f.Args[0]->Type).Is(types::kRef)) {
    refs.push_back(types::RefV2(*f.Args[0]).first);
  }
  return refs;
}

std::pair<std::string, bool> ComparableLabel(std::string_view label) {
  static constexpr std::string_view kOperatorChars = "=!><&|";
  const auto& table = types::comparableOperatorTable();
  for (size_t i = 0; i < label.size(); ++i) {
    if (kOperatorChars.find(label[i]) == std::string_view::npos) continue;
    // Two characters are tried before one, otherwise ">=" could be taken for ">". The first
    // operator character settles the answer, and later ones are not tried.
    if (i + 2 <= label.size()) {
      std::string two(label.substr(i, 2));
      if (table.contains(two)) return {two, true};
    }
    std::string one(1, label[i]);
    if (table.contains(one)) return {one, true};
    return {"", false};
  }
  return {"", false};
}

}  // namespace kyt::llx
