/*
 * Checks the wire encoding of several llx records byte for byte. A table pairs functions that
 * build and write a record with the hex they must yield, and one parameterised test compares the
 * two; the Write helper also checks the length against SizeVT on the way. The wanted text goes
 * through Hex and ToHex, so its spacing and letter case do not matter. The separate tests after
 * the table cover what a row cannot express: fields kept from decoded input, writing into a
 * caller's buffer, a buffer that is too small, and map order.
 */
#include <gtest/gtest.h>

#include <functional>

#include "llx/llx.kyt.h"
#include "wire/testing/record_testing.h"

namespace kyt::llx {
namespace {

using kyt::testing::Hex;
using kyt::testing::ToHex;
using kyt::testing::Write;

using kyt::testing::WriterCase;

class WriterTable : public ::testing::TestWithParam<WriterCase> {};

TEST_P(WriterTable, WritesExactBytes) {
  EXPECT_EQ(GetParam().write(), ToHex(Hex(GetParam().want)));
}

// The function at the end turns the row's name into the test's suffix, so names must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Llx, WriterTable,
    ::testing::Values(WriterCase{"EmptyPrimitive", [] { return Write(Primitive{}); }, ""},
                      WriterCase{"IntPrimitive",
                                 [] {
                                   // Tag 0A is field 1 with a length (1 << 3 | 2) and 12 is field
                                   // 2; the length and the bytes follow.
                                   Primitive p;
                                   p.Type = "\x05";
                                   p.Value = "\x02";
                                   return Write(p);
                                 },
                                 "0A 01 05 12 01 02"},
                      WriterCase{"ResultWithEmptyData",
                                 [] {
                                   Result r;
                                   // A message that is set but empty is still written, as tag and
                                   // length 0. That keeps it apart from the unset one in the next
                                   // row.
                                   r.Data = std::make_unique<Primitive>();
                                   return Write(r);
                                 },
                                 "0A 00"},
                      WriterCase{"ResultEmpty", [] { return Write(Result{}); }, ""},
                      WriterCase{"NegativeInt32",
                                 [] {
                                   CodeV1 c;
                                   // A negative int32 is widened to 64 bits before the varint is
                                   // written, hence ten bytes: nine times FF, then 01.
                                   c.Parameters = -1;
                                   return Write(c);
                                 },
                                 "18 FF FF FF FF FF FF FF FF FF 01"},
                      WriterCase{"NegativeEnum",
                                 [] {
                                   Chunk c;
                                   // Enums follow the same rule as int32, even for a number the
                                   // enum does not name.
                                   c.Call = static_cast<Chunk_Call>(-1);
                                   return Write(c);
                                 },
                                 "08 FF FF FF FF FF FF FF FF FF 01"},
                      WriterCase{"PackedUint64",
                                 [] {
                                   Block b;
                                   // One tag and one length (3) cover the whole list. 300 is 2 *
                                   // 128 + 44, so its low seven bits with the continuation bit
                                   // give AC, and 02 follows.
                                   b.Entrypoints = {1, 300};
                                   return Write(b);
                                 },
                                 "22 03 01 AC 02"},
                      WriterCase{"PackedEmpty", [] { return Write(Block{}); }, ""},
                      WriterCase{"TwoByteTagBool",
                                 [] {
                                   AssertionMessage a;
                                   // Field 21 gives the tag 21 << 3 = 168, which no longer fits in
                                   // seven bits and becomes A8 01.
                                   a.DecodeBlock = true;
                                   return Write(a);
                                 },
                                 "A8 01 01"},
                      WriterCase{"RepeatedStringKeepsEmpty",
                                 [] {
                                   AssertionMessage a;
                                   // Empty elements of a list are written, unlike an empty single
                                   // string; dropping them would change the element count for the
                                   // reader.
                                   a.Checksums = {"", "a"};
                                   return Write(a);
                                 },
                                 "1A 00 1A 01 61"},
                      WriterCase{"MapZeroKeyAndValue",
                                 [] {
                                   CodeBundle b;
                                   // Inside a map entry both key and value are written even when
                                   // they are zero or empty: 08 00 and 12 00 make the entry's four
                                   // bytes.
                                   b.Vars[0] = "";
                                   return Write(b);
                                 },
                                 "CA 01 04 08 00 12 00"},
                      WriterCase{"MapMissingMessageValue",
                                 [] {
                                   Primitive p;
                                   // A null message value is written like an empty message (12
                                   // 00), so the entry keeps its value field.
                                   p.Map[""] = nullptr;
                                   return Write(p);
                                 },
                                 "22 04 0A 00 12 00"},
                      WriterCase{"RepeatedMissingElement",
                                 [] {
                                   Primitive p;
                                   // A null element is written as an empty message, which keeps
                                   // the number of elements.
                                   p.Array.push_back(nullptr);
                                   return Write(p);
                                 },
                                 "1A 00"},
                      WriterCase{"Binding",
                                 [] {
                                   Function f;
                                   // Bit 32 lies in the fifth group of seven bits (28 + 4), so the
                                   // last byte is 10; the groups between are empty and show as 80.
                                   f.Binding = (uint64_t{1} << 32) + 1;
                                   return Write(f);
                                 },
                                 "20 81 80 80 80 10"},
                      WriterCase{"IP",
                                 [] {
                                   IP ip;
                                   // The length is passed because the address ends in a zero byte,
                                   // which would otherwise end the literal early.
                                   ip.Address = std::string("\xC0\xA8\x01\x00", 4);
                                   ip.HasPrefix = true;
                                   ip.PrefixLength = 24;
                                   return Write(ip);
                                 },
                                 "0A 04 C0 A8 01 00 10 01 18 18"},
                      WriterCase{"CodeBundleNumberOrder",
                                 [] {
                                   CodeBundle b;
                                   b.CodeV2 = std::make_unique<CodeV2>();
                                   b.CodeV2->Id = "c";
                                   // The members are set in a different order from their field
                                   // numbers; the output still runs 5 (2A), 6 (32), 20 (A2 01).
                                   b.Props["k"] = "v";
                                   b.Version = "1";
                                   return Write(b);
                                 },
                                 "2A 06 0A 01 6B 12 01 76 32 03 0A 01 63 A2 01 01 31"},
                      WriterCase{"AssessmentItemNumberOrder",
                                 [] {
                                   AssessmentItem a;
                                   a.Ref = 2;
                                   a.Entrypoint = 1;
                                   a.IsAssertion = true;
                                   return Write(a);
                                 },
                                 "18 01 40 01 48 02"},
                      WriterCase{"InvalidUtf8Unchanged",
                                 [] {
                                   Primitive p;
                                   // The bytes are not valid UTF-8; the writer passes them on
                                   // without checking or replacing them.
                                   p.Type = "\xFF\xFE";
                                   return Write(p);
                                 },
                                 "0A 02 FF FE"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Writer, UnknownFieldsComeAfterKnownFields) {
  Primitive p;
  // Field 5 (28 07) stands before field 1 in the input. It is kept as an unknown field and moves
  // behind the known one on writing.
  ASSERT_TRUE(p.UnmarshalVT(Hex("28 07 0A 01 61")).has_value());
  EXPECT_EQ(ToHex(*p.MarshalVT()), "0A 01 61 28 07");
}

TEST(Writer, SizedBufferFillsTheEndAndToVTTheStart) {
  Primitive p;
  p.Type = "ab";
  // The filler EE shows which bytes stay untouched. The record takes four bytes, so the first six
  // of ten must survive here, and the last six after MarshalToVT below.
  std::vector<uint8_t> buf(10, 0xEE);
  auto n = p.MarshalToSizedBufferVT(buf);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, p.SizeVT());
  EXPECT_EQ(ToHex(std::string(buf.begin(), buf.end())), "EE EE EE EE EE EE 0A 02 61 62");
  std::vector<uint8_t> buf2(10, 0xEE);
  n = p.MarshalToVT(buf2);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, 4u);
  EXPECT_EQ(ToHex(std::string(buf2.begin(), buf2.end())), "0A 02 61 62 EE EE EE EE EE EE");
}

TEST(Writer, TooSmallBufferStopsInsteadOfWritingOutside) {
  Primitive p;
  p.Type = "abc";
  std::vector<uint8_t> buf(2);
  // The record needs five bytes (0A 03 and three letters) and the buffer has two. Both calls must
  // throw rather than return an error value.
  EXPECT_THROW((void)p.MarshalToSizedBufferVT(buf), kyt::Panic);
  EXPECT_THROW((void)p.MarshalToVT(buf), kyt::Panic);
}

TEST(Writer, MapOrderDoesNotChangeSize) {
  Labels l;
  l.Labels_["b"] = "2";
  l.Labels_["a"] = "1";
  auto bytes = *l.MarshalVT();
  EXPECT_EQ(bytes.size(), l.SizeVT());
  // Entries go out in ascending key order.
  EXPECT_EQ(ToHex(bytes), "0A 06 0A 01 61 12 01 31 0A 06 0A 01 62 12 01 32");
}

}  // namespace
}  // namespace kyt::llx
