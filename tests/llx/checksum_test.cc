// Chunk, block and code checksums against values computed independently of this code.
#include "llx/checksum.h"

#include <gtest/gtest.h>

#include "llx/code.h"
#include "llx/testing/code_builder.h"
#include "types/fast.h"
#include "types/primitive.h"
#include "types/valuebytes.h"
#include "utils/panic.h"

namespace kyt::llx {
namespace {

using testing::CodeBuilder;
using testing::Key;
namespace lit = testing::lit;

// BLAKE2b-512 of 00 00 00 00 05 0a: no id, PRIMITIVE, the int 5 (type 05, zigzag varint 0a).
constexpr char kFive[] =
    "lQnOQKyS1o6uLDWnUrhAD9z+W2yjp1K0uub4Wjk7QDU+JUvI8TBBN4BeGBvWb62NYa6AevXBh2/H54CPoH4oXQ==";

// The chunk starts with neither Primitive nor Function set, so a test adds just the part it
// examines and the rest of the checksum input stays equal.
std::unique_ptr<Chunk> chunk(std::string id, Chunk_Call call) {
  auto c = std::make_unique<Chunk>();
  c->Id = std::move(id);
  c->Call = call;
  return c;
}

TEST(Checksum, Golden) {
  CodeV2 none;
  // With nothing to fold, the result is the start value of the fold, so empty code and a block
  // without entry points share one text.
  EXPECT_EQ(CodeChecksum(none), "JSMihOSc8ss=") << "no blocks, no assertions";
  EXPECT_EQ(BlockChecksum(Block(), none), "JSMihOSc8ss=") << "no entry points";

  EXPECT_EQ(
      ChecksumV2(*chunk("x", Chunk_Call::PRIMITIVE), none),
      "VJ+LB408dy8mYn1kuD4O3uLCqGhTPcQFnBYwxtJukSACV2S4xZ3xtrla/0wY+gFO7ZxFHolvq5GpHOIddRKgKQ==");

  CodeBuilder b;
  uint64_t five = b.Value(lit::Int(5));
  // The builder has already recorded this checksum when it added the chunk. It needs no id and no
  // function, so the text depends on the call kind and the primitive alone.
  EXPECT_EQ(b.Checksum(five), kFive);
  b.Entrypoint(five);
  // The entry point has to be set before this line: the block checksum reads its entry points and
  // looks up each one's text in the code.
  EXPECT_EQ(BlockChecksum(*b.code().Blocks[0], b.code()), "MrX0GSVONzI=");
  EXPECT_EQ(b.Build()->Id, "KQk6XeaJks0=");

  // Bound to the 5, compared with a literal 5: the binding enters by its checksum text.
  uint64_t eq = b.Call(five, Key("==", types::Int), {lit::Int(5)});
  EXPECT_EQ(
      b.Checksum(eq),
      "pBUmd80yyiKpbScHYFrteuI0P8/VDyG/o7maoJ0Tr05wv+OFlv7VKUCFux3hIIe6C3PYrSsP42pkb/mZyPbVyA==");
  // BLAKE2b-512 gives 64 bytes, and base64 writes every started group of 3 bytes as 4 characters:
  // 22 groups, 88 characters.
  EXPECT_EQ(b.Checksum(eq).size(), 88u);
}

TEST(Checksum, WhatEntersAndWhatDoesNot) {
  CodeV2 code;
  // Both chunks carry the id "f", so a difference can come from the call kind alone.
  auto fn = chunk("f", Chunk_Call::FUNCTION);
  auto prop = chunk("f", Chunk_Call::PROPERTY);
  EXPECT_NE(ChecksumV2(*fn, code), ChecksumV2(*prop, code)) << "call kind";

  // A chunk that names another by ref changes when that one's checksum changes.
  code.Checksums[MakeRef(1, 1)] = "first";
  auto bound = chunk("length", Chunk_Call::FUNCTION);
  bound->Function = std::make_unique<Function>();
  bound->Function->Binding = MakeRef(1, 1);
  // The code has no blocks at all here. The binding is resolved through the Checksums table, which
  // is why changing one table entry is enough to change the result.
  std::string before = ChecksumV2(*bound, code);
  code.Checksums[MakeRef(1, 1)] = "second";
  EXPECT_NE(ChecksumV2(*bound, code), before) << "binding";

  // The primitive is moved into the chunk, so a caller that needs it twice passes a clone.
  auto withArg = [&](types::PrimitivePtr arg) {
    auto c = chunk("", Chunk_Call::PRIMITIVE);
    c->Primitive = std::move(arg);
    return ChecksumV2(*c, code);
  };
  auto ref = types::NewPrimitive(types::Ref, types::int2bytes(static_cast<int64_t>(MakeRef(1, 1))));
  // At this point the entry for the ref reads "second"; it becomes "third" before the chunk is
  // computed again, while the primitive stays the same.
  before = withArg(ref->CloneVT());
  code.Checksums[MakeRef(1, 1)] = "third";
  EXPECT_NE(withArg(ref->CloneVT()), before) << "referenced chunk";

  // Map entries go in key order, array elements in their own order.
  auto map = [](const std::vector<std::string>& keys) {
    // Each value is the length of its key, so two maps with the same keys have the same content
    // whatever the insertion order.
    auto m = types::NewPrimitive(types::Map(types::String, types::Int));
    for (const auto& k : keys) m->Map[k] = types::IntPrimitive(static_cast<int64_t>(k.size()));
    return m;
  };
  EXPECT_EQ(withArg(map({"a", "bb", "ccc"})), withArg(map({"ccc", "a", "bb"})));
  auto list = [](const std::vector<int64_t>& ns) {
    std::vector<types::PrimitivePtr> l;
    for (int64_t n : ns) l.push_back(types::IntPrimitive(n));
    return types::ArrayPrimitive(std::move(l), types::Int);
  };
  EXPECT_NE(withArg(list({1, 2})), withArg(list({2, 1})));
}

TEST(Checksum, FoldsTextsWithoutSeparators) {
  CodeV2 code;
  // "ab" then "c" and "a" then "bc" both feed the characters "abc" to the fold, so the two blocks
  // cannot be told apart.
  code.Checksums[1] = "ab";
  code.Checksums[2] = "c";
  code.Checksums[3] = "a";
  code.Checksums[4] = "bc";
  Block x, y;
  x.Entrypoints = {1, 2};
  y.Entrypoints = {3, 4};
  EXPECT_EQ(BlockChecksum(x, code), BlockChecksum(y, code));
  // Ref 3 has the text "a"; had it been folded, x would now differ from y.
  x.Datapoints = {3};
  EXPECT_EQ(BlockChecksum(x, code), BlockChecksum(y, code)) << "data points are not folded";
}

TEST(Checksum, CodeFoldsBlocksThenAssertionsInRefOrder) {
  CodeV2 code;
  code.Checksums[3] = "three";
  code.Checksums[5] = "five";
  // The assertion for ref 5 goes in before the one for ref 3, yet the expected fold takes "three"
  // first, so the order comes from the refs and not from insertion.
  code.Assertions[5] = std::make_unique<AssertionMessage>();
  code.Assertions[3] = std::make_unique<AssertionMessage>();
  AddBlock(code);
  std::string block = BlockChecksum(*code.Blocks[0], code);
  EXPECT_EQ(CodeChecksum(code), types::Fast().Add(block).Add("three").Add("five").String());
  UpdateID(code);
  EXPECT_EQ(code.Id, CodeChecksum(code));
}

TEST(Checksum, FunctionBlocksEnterByTheirBlockChecksum) {
  CodeBuilder b;
  uint64_t body =
      b.Block(1, [](CodeBuilder& fb, const testing::Params& p) { fb.Entrypoint(p[0]); });
  uint64_t call = b.Global("if", {lit::Bool(true), lit::Fn(body), lit::BlockArgs()});
  // This is the text recorded when the call was added, so the later change to the block does not
  // reach it.
  std::string before = b.Checksum(call);
  // Another entry point in the block gives the calling chunk another checksum.
  b.code().Blocks[1]->Entrypoints.push_back(body + 1);
  auto again = std::make_unique<Chunk>();
  again->Call = Chunk_Call::FUNCTION;
  again->Id = "if";
  // A fresh chunk is needed to compute the checksum again. Its id, call kind and function must
  // match the original "if", otherwise the inequality would say nothing about the block.
  again->Function = b.code().Blocks[0]->Chunks[0]->Function->CloneVT();
  EXPECT_NE(ChecksumV2(*again, b.code()), before);
}

TEST(Checksum, RefsWithoutChecksumsStop) {
  CodeV2 code;
  auto c = chunk("", Chunk_Call::PRIMITIVE);
  // Ref 7 has no entry in the Checksums table yet.
  c->Primitive = types::NewPrimitive(types::Ref, types::int2bytes(7));
  try {
    ChecksumV2(*c, code);
    FAIL() << "no stop";
  } catch (const kyt::Panic& p) {
    EXPECT_STREQ(p.what(),
                 "llx> cannot compute checksum for primitive, it doesn't seem to reference a "
                 "variable on the stack");
  }
  auto f = chunk("x", Chunk_Call::FUNCTION);
  f->Function = std::make_unique<Function>();
  f->Function->Binding = 9;
  // For a binding, an empty text is treated like a missing one and still stops. The ref primitive
  // at the end of the test is more lenient: it only asks that the entry exists.
  code.Checksums[9] = "";
  try {
    ChecksumV2(*f, code);
    FAIL() << "no stop";
  } catch (const kyt::Panic& p) {
    EXPECT_STREQ(
        p.what(),
        "cannot compute checksum for chunk, it doesn't seem to reference a function on the stack");
  }
  // An empty text counts as present for a ref primitive.
  code.Checksums[7] = "";
  EXPECT_NO_THROW(ChecksumV2(*c, code));
}

TEST(Checksum, OlderForm) {
  CodeV1 code;
  code.Checksums[2] = "two";
  auto fn = std::make_unique<CodeV1>();
  fn->Id = "function-one";
  code.Functions.push_back(std::move(fn));

  auto viaRef = chunk("", Chunk_Call::PRIMITIVE);
  viaRef->Primitive = types::NewPrimitive(types::Ref, types::int2bytes(2));
  auto viaText = chunk("", Chunk_Call::PRIMITIVE);
  viaText->Primitive = types::NewPrimitive(types::String, "two");
  // The ref's text replaces the whole primitive; a string primitive also carries its type byte.
  EXPECT_EQ(checksumV1(*viaRef->Primitive, code), "two");
  // The hex escape ends before the "t", which is no hex digit, so the expected text is one type
  // byte followed by "two".
  EXPECT_EQ(checksumV1(*viaText->Primitive, code), "\x07two");

  // Function numbers count from one: 1 selects the first entry of Functions, and the text is that
  // function's Id.
  auto fnRef = types::FunctionPrimitive(1);
  EXPECT_EQ(checksumV1(*fnRef, code), "function-one");
  // The binding takes no part in the older form.
  Function f;
  f.Type = "\x05";
  // Ref 99 has no checksum in this code, so the call could not succeed with just the type byte if
  // the binding were looked up.
  f.Binding = 99;
  EXPECT_EQ(checksumV1(f, code), "\x05");
}

TEST(Checksum, BundleLists) {
  CodeBundle bundle;
  EXPECT_TRUE(EntrypointChecksums(bundle).empty());
  bundle.CodeV2 = std::make_unique<CodeV2>();
  auto [block, ref] = AddBlock(*bundle.CodeV2);
  // A block ref has zero in its chunk half, so OR with a small number gives the ref of that chunk.
  block->Entrypoints = {ref | 1, ref | 2};
  block->Datapoints = {ref | 3};
  bundle.CodeV2->Checksums[ref | 1] = "e1";
  bundle.CodeV2->Checksums[ref | 3] = "d1";
  // The second entry point has no checksum. It still yields an empty text, which keeps the list
  // aligned with the entry points.
  EXPECT_EQ(EntrypointChecksums(bundle), (std::vector<std::string>{"e1", ""}));
  EXPECT_EQ(DatapointChecksums(bundle), (std::vector<std::string>{"d1"}));
  EXPECT_EQ(CodepointChecksums(bundle), (std::vector<std::string>{"e1", "", "d1"}));

  ResultsByChecksum results;
  EXPECT_TRUE(FilterResults(bundle, results).empty());
  results["e1"] = std::make_shared<types::RawResult>();
  // Two entries must be dropped for different reasons: "nobody" matches no entry or data point,
  // while "d1" matches a data point but holds a null result.
  results["nobody"] = std::make_shared<types::RawResult>();
  results["d1"] = nullptr;
  ResultsByChecksum kept = FilterResults(bundle, results);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(kept.contains("e1"));
}

}  // namespace
}  // namespace kyt::llx
