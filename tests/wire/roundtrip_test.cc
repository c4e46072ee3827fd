/*
 * Builds random code bundles and checks that the size announced equals the bytes written, and that
 * decoding or cloning a bundle and writing it again gives identical bytes. A seeded generator
 * makes the records, with nested primitives, null elements, empty strings and numbers of many
 * magnitudes. A separate fixed case does the same for fields the record does not declare.
 */
#include <gtest/gtest.h>

#include <random>

#include "llx/llx.kyt.h"

namespace kyt::llx {
namespace {

// Random records: sizes must equal written lengths, and what is read back writes the same bytes.
class Gen {
 public:
  // The seed fixes the whole sequence, so the seed printed on a failure rebuilds the same bundle
  // with the same standard library. Adding or reordering draws changes what each seed yields.
  explicit Gen(uint32_t seed) : rng_(seed) {}
  std::string Text() {
    // Pick(6) gives a length of 0 to 5, so empty strings occur, and the bytes may be NUL or
    // invalid UTF-8.
    std::string s(Pick(6), '\0');
    for (auto& c : s) c = static_cast<char>(Pick(256));
    return s;
  }
  // A third of the draws are zero outright, to exercise fields that are left out. The others shift
  // 32 random bits left by 0 to 39, which spreads values over the varint lengths; bits beyond 64
  // are lost.
  uint64_t Num() { return Pick(3) == 0 ? 0 : (uint64_t(rng_()) << (Pick(40))); }
  // The distribution includes both ends, hence n - 1. n must be at least 1, as 0 would wrap round
  // to the largest size_t.
  size_t Pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

  std::unique_ptr<Primitive> Prim(int depth) {
    auto p = std::make_unique<Primitive>();
    p->Type = Text();
    p->Value = Text();
    if (depth > 0) {
      // About one element in five is null, so the writer, sizer and clone meet null records. Depth
      // drops with each call, which ends the recursion.
      for (size_t i = Pick(3); i > 0; --i) p->Array.push_back(Pick(5) ? Prim(depth - 1) : nullptr);
      for (size_t i = Pick(3); i > 0; --i) p->Map[Text()] = Pick(5) ? Prim(depth - 1) : nullptr;
    }
    return p;
  }
  std::unique_ptr<CodeBundle> Bundle() {
    auto b = std::make_unique<CodeBundle>();
    b->CodeV2 = std::make_unique<CodeV2>();
    for (size_t i = Pick(3); i > 0; --i) {
      auto& blk = b->CodeV2->Blocks.emplace_back(std::make_unique<Block>());
      for (size_t j = Pick(4); j > 0; --j) {
        auto& ch = blk->Chunks.emplace_back(std::make_unique<Chunk>());
        // Narrowing to int32 yields negative and unnamed enum numbers, which have to survive as
        // well.
        ch->Call = static_cast<Chunk_Call>(static_cast<int32_t>(Num()));
        ch->Id = Text();
        if (Pick(2)) ch->Primitive = Prim(2);
        if (Pick(2)) {
          ch->Function = std::make_unique<Function>();
          ch->Function->Binding = Num();
          ch->Function->Args.push_back(Prim(1));
        }
      }
      for (size_t j = Pick(4); j > 0; --j) blk->Entrypoints.push_back(Num());
      blk->Parameters = static_cast<int32_t>(Num());
    }
    b->CodeV2->Checksums[Num()] = Text();
    b->Vars[Num()] = Text();
    b->AutoExpand[Text()] = Num();
    b->Props[Text()] = Text();
    b->MinKorvatVersion = Text();
    auto a = std::make_unique<AssertionMessage>();
    a->Refs = {Num(), Num()};
    a->DecodeBlock = Pick(2);
    b->Assertions[Text()] = std::move(a);
    return b;
  }

 private:
  std::mt19937 rng_;
};

TEST(RoundTrip, SizeMatchesAndBytesRepeat) {
  for (uint32_t seed = 0; seed < 300; ++seed) {
    Gen g(seed);
    auto b = g.Bundle();
    auto bytes = b->MarshalVT();
    ASSERT_TRUE(bytes);
    ASSERT_EQ(bytes->size(), b->SizeVT()) << seed;
    CodeBundle back;
    ASSERT_TRUE(back.UnmarshalVT(*bytes)) << seed;
    // Comparing bytes instead of records means that a null element may come back in another form,
    // as long as it is written the same way.
    ASSERT_EQ(*back.MarshalVT(), *bytes) << seed;
    ASSERT_EQ(*b->CloneVT()->MarshalVT(), *bytes) << seed;
  }
}

// The literals are split after \x51 and \x65 because a hex escape swallows the hex digits that
// follow it, and "12345678" and "abcd" consist of nothing else. Explicit lengths keep the strings
// independent of where a NUL might fall.
TEST(RoundTrip, UnknownFieldsAndGroupsSurvive) {
  // Field 9 (varint), field 10 (fixed64), field 11 (group with a nested field) and field 12
  // (fixed32) are not declared by Primitive.
  std::string unknown = std::string("\x48\x05", 2) +
                        std::string(
                            "\x51"
                            "12345678",
                            9) +
                        std::string("\x5B\x08\x01\x5C", 4) +
                        std::string(
                            "\x65"
                            "abcd",
                            5);
  Primitive p;
  ASSERT_TRUE(p.UnmarshalVT(std::string("\x0A\x01x", 3) + unknown));
  EXPECT_EQ(p.unknownFields, unknown);
  auto again = p.CloneVT();
  EXPECT_EQ(*again->MarshalVT(), std::string("\x0A\x01x", 3) + unknown);
  // Type "x" takes 3 bytes (tag, length, character) and the unknown fields 2 + 9 + 4 + 5 = 20, so
  // the size must count the raw bytes too and come to 23.
  EXPECT_EQ(again->SizeVT(), 3 + unknown.size());
}

}  // namespace
}  // namespace kyt::llx
