// Compiled-code helpers: refs, building, popping, and the data points of comparisons.
#include "llx/code.h"

#include <gtest/gtest.h>

#include "llx/checksum.h"
#include "llx/testing/code_builder.h"
#include "types/primitive.h"
#include "utils/panic.h"

namespace kyt::llx {
namespace {

using testing::CodeBuilder;
using testing::Key;
namespace lit = testing::lit;

// The ref of block n itself, with chunk number 0. Blocks and chunks both count from one, so B(n) +
// 1 is the first chunk of block n.
constexpr uint64_t B(uint32_t n) { return MakeRef(n, 0); }

TEST(Code, RefsOfBlocks) {
  CodeV2 code;
  EXPECT_TRUE(Entrypoints(code).empty());
  EXPECT_TRUE(Datapoints(code).empty());
  AddBlock(code);
  AddBlock(code);
  EXPECT_EQ(LastBlockRef(code), B(2));
  auto [third, ref] = AddBlock(code);
  EXPECT_EQ(ref, B(3));
  // With no chunks the chunk number is 0, so the tail is the block ref itself. HeadRef sees just
  // the ref and cannot know that the block is empty.
  EXPECT_EQ(TailRef(*third, ref), B(3)) << "an empty block";
  EXPECT_EQ(HeadRef(ref), B(3) + 1) << "even for an empty block";
  EXPECT_EQ(LastChunk(*third), nullptr);
  EXPECT_EQ(ChunkIndex(*third), 0u);

  auto c = std::make_unique<Chunk>();
  c->Id = "a";
  // AddChunk takes ownership, so each round hands over a clone. It also records a checksum under
  // the new chunk's ref.
  for (int i = 0; i < 3; ++i) AddChunk(code, B(2), c->CloneVT());
  EXPECT_TRUE(code.Checksums.contains(B(2) + 3));
  EXPECT_EQ(TailRef(code, B(2) | 77), B(2) + 3) << "the chunk half of a block ref is ignored";
  EXPECT_EQ(ChunkOf(code, B(2) + 3)->Id, "a");
}

TEST(Code, OutsideTheCodeStops) {
  CodeBuilder b;
  b.Value(lit::Int(1));
  const CodeV2& code = b.code();
  EXPECT_THROW(BlockOf(code, B(2)), kyt::Panic);
  // Ref 0 names block 0, which cannot exist because numbering starts at one; it must stop instead
  // of indexing before the first block.
  EXPECT_THROW(BlockOf(code, 0), kyt::Panic);
  EXPECT_THROW(ChunkOf(code, B(1) + 2), kyt::Panic);
  // A bare block ref has chunk number 0 and so names no chunk.
  EXPECT_THROW(ChunkOf(code, B(1)), kyt::Panic);
  // The Find forms answer null for the same kind of ref on which the Of forms panic, so callers
  // that can handle absence use them.
  EXPECT_EQ(FindChunk(code, B(1) + 2), nullptr);
  EXPECT_EQ(FindBlock(code, B(9)), nullptr);
}

TEST(Code, ArgumentPlaceholdersKeepTheGivenChecksum) {
  CodeV2 code;
  AddBlock(code);
  uint64_t ref = AddArgumentPlaceholder(code, B(1), types::Int, "chosen");
  EXPECT_EQ(ref, B(1) + 1);
  // The text is stored as given and not computed from the chunk. The placeholder also raises the
  // parameter count of its block and holds a primitive of the given type.
  EXPECT_EQ(code.Checksums[ref], "chosen");
  EXPECT_EQ(code.Blocks[0]->Parameters, 1);
  EXPECT_EQ(code.Blocks[0]->Chunks[0]->Primitive->Type, types::Int.Code());
}

TEST(Code, PopChunk) {
  struct Case {
    const char* what;
    std::vector<uint64_t> entrypoints;
    bool popsEntry;
    std::vector<uint64_t> left;
  };
  const Case cases[] = {
      {"the tail is the last entry point", {B(1) + 2}, true, {}},
      {"the tail is an earlier entry point", {B(1) + 2, B(1) + 1}, false, {B(1) + 2, B(1) + 1}},
      {"no entry points", {}, false, {}},
  };
  // Only the last entry point is compared with the tail. With {chunk 2, chunk 1} the last one is
  // chunk 1, so popping chunk 2 leaves the entry points as they were.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CodeBuilder b;
    b.Value(lit::Int(1));
    b.Value(lit::Int(2));
    b.code().Blocks[0]->Entrypoints = c.entrypoints;
    b.code().Blocks[0]->Datapoints = {B(1) + 2};
    PoppedChunk p = PopChunk(b.code(), B(1));
    ASSERT_NE(p.chunk, nullptr);
    EXPECT_EQ(p.entrypoint, c.popsEntry);
    EXPECT_TRUE(p.datapoint);
    EXPECT_EQ(b.code().Blocks[0]->Entrypoints, c.left);
    // The checksum goes together with the chunk, because the next chunk added to the block takes
    // the same ref.
    EXPECT_FALSE(b.code().Checksums.contains(B(1) + 2));
    EXPECT_EQ(ChunkIndex(*b.code().Blocks[0]), 1u);
  }
  CodeV2 empty;
  AddBlock(empty);
  PoppedChunk none = PopChunk(empty, B(1));
  EXPECT_EQ(none.chunk, nullptr);
  EXPECT_FALSE(none.entrypoint || none.datapoint);
}

TEST(Code, ReplaceEntrypointReplacesTheFirstOnly) {
  Block b;
  b.Entrypoints = {1, 2, 1};
  ReplaceEntrypoint(b, 1, 9);
  EXPECT_EQ(b.Entrypoints, (std::vector<uint64_t>{9, 2, 1}));
  // Ref 5 is not among the entry points, so the list stays as it is.
  ReplaceEntrypoint(b, 5, 7);
  EXPECT_EQ(b.Entrypoints, (std::vector<uint64_t>{9, 2, 1}));
}

TEST(Code, ComparableLabel) {
  // The longer operator wins, so "x >= 2" gives ">=" and not ">". A single "=", "&" or "!" is no
  // operator. "==\x05" is an operator followed by a type byte, the form of the labels that Key
  // builds.
  const std::pair<const char*, const char*> cases[] = {
      {"a != b", "!="}, {"x >= 2", ">="}, {"x > 2", ">"}, {"a || b", "||"}, {"a = b", ""},
      {"a & b", ""},    {"!x", ""},       {"length", ""}, {"a <", "<"},     {"==\x05", "=="},
  };
  for (const auto& [label, op] : cases) {
    SCOPED_TRACE(label);
    auto [found, ok] = ComparableLabel(label);
    EXPECT_EQ(found, op);
    EXPECT_EQ(ok, *op != '\0');
  }
}

TEST(Code, DereferencedBlockType) {
  CodeBuilder b;
  // A block with one entry point stands for the type of that entry point, here string; with two
  // there is no single type, and the block type is the answer.
  uint64_t one = b.Block(
      0, [](CodeBuilder& fb, const testing::Params&) { fb.Entrypoint(fb.Value(lit::Str("x"))); });
  uint64_t two = b.Block(0, [](CodeBuilder& fb, const testing::Params&) {
    fb.Entrypoint(fb.Value(lit::Str("x")));
    fb.Entrypoint(fb.Value(lit::Int(1)));
  });
  EXPECT_EQ(DereferencedBlockType(b.code(), *BlockOf(b.code(), one)), types::String);
  EXPECT_EQ(DereferencedBlockType(b.code(), *BlockOf(b.code(), two)), types::Block);
}

TEST(Code, RefDatapoints) {
  CodeBuilder b;
  // The function body lives in a block of its own, so it does not shift the chunk numbers noted
  // beside the lines below.
  uint64_t then = b.Block(
      0, [](CodeBuilder& fb, const testing::Params&) { fb.Entrypoint(fb.Value(lit::Bool(true))); });
  uint64_t list = b.Value(lit::List(types::Int, {lit::Int(1)}));                            // 1
  uint64_t len = b.Call(list, "length");                                                    // 2
  uint64_t literal = b.Value(lit::Int(3));                                                  // 3
  uint64_t cmpLiteral = b.Call(len, Key("==", types::Int), {lit::Int(1)});                  // 4
  uint64_t cmpRef = b.Call(literal, Key("<", types::Int), {lit::Ref(len)});                 // 5
  // "$any" is bound to chunk 1, but its data point is chunk 5, the one just before it in the
  // block. Inserting a chunk between the two would change the answer.
  uint64_t any = b.Call(list, "$any");                                                      // 6
  // The condition is chunk 4, a comparison, so the search goes one step further and gives that
  // comparison's own data point, chunk 2.
  uint64_t cond = b.Global("if", {lit::Ref(cmpLiteral), lit::Fn(then), lit::BlockArgs()});  // 7
  uint64_t asserted = b.Value(lit::Int(0));                                                 // 8
  b.code().Assertions[asserted] = std::make_unique<AssertionMessage>();
  // Ref 42 names no chunk here. It comes back untouched, which shows that the assertion decides
  // before the chunk is looked at; a plain primitive would give nothing.
  b.code().Assertions[asserted]->Refs = {42};

  struct Case {
    const char* what;
    uint64_t ref;
    std::vector<uint64_t> want;
  };
  const Case cases[] = {
      {"bound to a function, compared with a literal: the binding", cmpLiteral, {len}},
      {"bound to a literal chunk, compared with a ref: the ref", cmpRef, {len}},
      {"a quantifier: the chunk before it", any, {any - 1}},
      {"if: what its condition gives", cond, {len}},
      {"an assertion: its refs", asserted, {42}},
      {"no operator", len, {}},
      {"a primitive", literal, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(RefDatapoints(b.code(), c.ref), c.want);
  }
}

}  // namespace
}  // namespace kyt::llx
