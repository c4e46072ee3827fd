/*
 * Checks how generated records decode wire bytes: which inputs are refused and with what text, how
 * repeated reads merge, what happens to unknown fields, and how deep nesting may go. Small inputs
 * are written as hex, while the deep ones are built by helpers that wrap a payload in tags,
 * lengths or groups. The error tables reduce a read to its error text, with an empty string for
 * success, so accepted and refused inputs sit side by side. The remaining tests look at the
 * decoded fields, the getters, and the descriptors and text form.
 */
#include <gtest/gtest.h>

#include "llx/llx.kyt.h"
#include "wire/testing/record_testing.h"

namespace kyt::llx {
namespace {

using kyt::testing::Hex;
using kyt::testing::ToHex;

template <class T>
std::string ReadError(std::string_view hex) {
  T m;
  auto s = m.UnmarshalVT(Hex(hex));
  return s ? "" : s.error().Message();
}

// One row of the error table. An empty want means that the input must be accepted.
struct ErrorCase {
  const char* message;  // which reader
  const char* input;
  const char* want;
};

// Turns the row's record name into a type. An unknown name has to report a failure itself, because
// the empty string returned after it would otherwise match the rows that expect success.
std::string ReadAs(const ErrorCase& c) {
  std::string m = c.message;
  if (m == "Primitive") return ReadError<Primitive>(c.input);
  if (m == "IP") return ReadError<IP>(c.input);
  if (m == "CodeV1") return ReadError<CodeV1>(c.input);
  if (m == "Result") return ReadError<Result>(c.input);
  if (m == "Labels") return ReadError<Labels>(c.input);
  if (m == "Function") return ReadError<Function>(c.input);
  ADD_FAILURE() << "no reader " << m;
  return "";
}

class ReaderErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ReaderErrors, FailsWithFixedText) {
  EXPECT_EQ(ReadAs(GetParam()), GetParam().want) << GetParam().input;
}

// The tag 80 80 80 80 40 decodes to 2^34; dropping the three wire type bits leaves 2^31, which is
// -2147483648 as a signed 32-bit field number. FF FF FF FF 0F has its low three bits set, hence
// wire type 7. In "22 01 80 01" the packed block is one byte long, so its varint is cut off there
// although another byte follows in the input. An eleventh byte does not rescue a varint whose
// tenth still says more is to come. The Result row shows a nested record's error coming up
// unchanged.
INSTANTIATE_TEST_SUITE_P(
    Llx, ReaderErrors,
    ::testing::Values(
        ErrorCase{"Primitive", "", ""},
        ErrorCase{"Primitive", "00", "proto: Primitive: illegal tag 0 (wire type 0)"},
        ErrorCase{"Primitive", "04", "proto: Primitive: wiretype end group for non-group"},
        ErrorCase{"Primitive", "0C", "proto: Primitive: wiretype end group for non-group"},
        ErrorCase{"Primitive", "08 01", "proto: wrong wireType = 0 for field Type"},
        ErrorCase{"Primitive", "0B", "proto: wrong wireType = 3 for field Type"},
        ErrorCase{"Primitive", "28 07", ""}, ErrorCase{"Primitive", "2B 08 01 2C", ""},
        ErrorCase{"Primitive", "2B 08 01", "unexpected EOF"},
        ErrorCase{"Primitive", "2E", "proto: illegal wireType 6"},
        ErrorCase{"Primitive", "29 01 02", "unexpected EOF"},
        ErrorCase{"Primitive", "0A 05 61 62", "unexpected EOF"},
        ErrorCase{"Primitive", "0A FF FF FF FF 0F",
                  "proto: negative length found during unmarshaling"},
        ErrorCase{"Primitive", "80", "unexpected EOF"},
        ErrorCase{"Primitive", "80 80 80 80 80 80 80 80 80 80", "proto: integer overflow"},
        ErrorCase{"Primitive", "FF FF FF FF 0F", "proto: illegal wireType 7"},
        ErrorCase{"Primitive", "80 80 80 80 40",
                  "proto: Primitive: illegal tag -2147483648 (wire type 0)"},
        ErrorCase{"IP", "10 FF FF FF FF FF FF FF FF FF FF 01", "proto: integer overflow"},
        ErrorCase{"IP", "10 FF FF FF FF FF FF FF FF FF FF", "proto: integer overflow"},
        ErrorCase{"CodeV1", "22 01 80 01", "unexpected EOF"},
        ErrorCase{"CodeV1", "25 00 00 00 00", "proto: wrong wireType = 5 for field Entrypoints"},
        ErrorCase{"Result", "0A 02 08 01", "proto: wrong wireType = 0 for field Type"},
        ErrorCase{"Labels", "0A 01 1C", "proto: unexpected end of group"},
        // Inside a map entry any number but key and value is passed over with the field
        // skipper, 0 and negative ones too, as the host's readers do; the skipper's own faults
        // still count.
        ErrorCase{"Labels", "0A 02 00 00", ""}, ErrorCase{"Labels", "0A 05 0A 01 6B 02 00", ""},
        ErrorCase{"Labels", "0A 01 04", "proto: unexpected end of group"},
        ErrorCase{"Labels", "0A 06 80 80 80 80 40 00", ""},
        ErrorCase{"Primitive", "22 05 0A 01 6B 02 00", ""},
        ErrorCase{"Labels", "0A 02 00 80", "unexpected EOF"},
        ErrorCase{"Labels", "0A 04 0A 05 61 62", "unexpected EOF"},
        ErrorCase{"Function", "12 01 78", ""}),
    [](const auto& info) { return std::string(info.param.message) + std::to_string(info.index); });

TEST(Reader, MergesIntoTheRecord) {
  Primitive p;
  ASSERT_TRUE(p.UnmarshalVT(Hex("0A 01 61 12 02 01 02")));
  EXPECT_EQ(p.Type, "a");
  EXPECT_EQ(ToHex(p.Value), "01 02");
  ASSERT_TRUE(p.UnmarshalVT(Hex("0A 01 62")));
  EXPECT_EQ(p.Type, "b");
  // Set to three bytes so that a one-byte read shows replacement: appending would leave four
  // bytes, overwriting in place three.
  p.Value = "abc";
  ASSERT_TRUE(p.UnmarshalVT(Hex("12 01 05")));
  EXPECT_EQ(ToHex(p.Value), "05");
}

TEST(Reader, KeepsUnknownFieldsVerbatim) {
  Primitive p;
  // 2B opens a group of field 5 and 2C closes it. The 08 01 between them belongs to the group, so
  // it is not taken for this record's own field 1, which would fail on its wire type.
  ASSERT_TRUE(p.UnmarshalVT(Hex("2B 08 01 2C")));
  EXPECT_EQ(ToHex(p.unknownFields), "2B 08 01 2C");
  EXPECT_EQ(ToHex(*p.MarshalVT()), "2B 08 01 2C");
  Function f;
  ASSERT_TRUE(f.UnmarshalVT(Hex("12 01 78")));
  EXPECT_EQ(ToHex(f.unknownFields), "12 01 78");
}

TEST(Reader, ScalarsAndPacked) {
  IP ip;
  // A bool is true for any nonzero varint, here 2. The fields also arrive out of number order,
  // which the reader accepts.
  ASSERT_TRUE(ip.UnmarshalVT(Hex("10 02 0A 00")));
  EXPECT_TRUE(ip.HasPrefix);
  EXPECT_TRUE(ip.Address.empty());

  CodeV1 c;
  ASSERT_TRUE(c.UnmarshalVT(Hex("18 FF FF FF FF FF FF FF FF FF 01")));
  EXPECT_EQ(c.Parameters, -1);

  CodeV1 e;
  // Field 4 comes once packed (22 02 01 02) and once as a single varint (20 03). Both forms are
  // accepted for the same field and append to one list in wire order.
  ASSERT_TRUE(e.UnmarshalVT(Hex("22 02 01 02 20 03")));
  EXPECT_EQ(e.Entrypoints, (std::vector<int32_t>{1, 2, 3}));

  CodeV1 m;
  // A single entry carrying two keys, 1 and then 2: the later key wins, so the map holds one
  // element under 2 and nothing under 1.
  ASSERT_TRUE(m.UnmarshalVT(Hex("32 06 08 01 08 02 12 00")));
  ASSERT_EQ(m.Checksums.size(), 1u);
  EXPECT_EQ(m.Checksums.at(2), "");
}

TEST(Reader, EnumKeepsUnnamedNumbers) {
  Chunk c;
  ASSERT_TRUE(c.UnmarshalVT(Hex("08 07")));
  EXPECT_EQ(static_cast<int32_t>(c.Call), 7);
  // A number without a name is kept as it is and its name falls back to the decimal digits, so it
  // can be written back unchanged.
  EXPECT_EQ(Chunk_Call_Name(c.Call), "7");
  EXPECT_EQ(ToHex(*c.MarshalVT()), "08 07");
  EXPECT_EQ(Chunk_Call_Name(Chunk_Call::PROPERTY), "PROPERTY");
}

TEST(Reader, RepeatedMessageFieldsMerge) {
  Chunk c;
  // Field 3 occurs twice, first with just a Type and then with just a Value. The second is decoded
  // into the existing nested record; replacing that record would lose the "a".
  ASSERT_TRUE(c.UnmarshalVT(Hex("1A 03 0A 01 61 1A 03 12 01 62")));
  EXPECT_EQ(c.GetPrimitive().Type, "a");
  EXPECT_EQ(c.GetPrimitive().Value, "b");
}

TEST(Reader, PartialStateAfterNestedError) {
  Result r;
  // The nested record is attached before its bytes are decoded, so it stays in place after the
  // error. A caller must not take HasData() as a sign that the read succeeded.
  ASSERT_FALSE(r.UnmarshalVT(Hex("0A 02 08 01")));
  ASSERT_TRUE(r.HasData());
  EXPECT_EQ(r.GetData().Type, "");
}

TEST(Reader, MapEntries) {
  Primitive p;
  // A key without a value still creates the entry, holding a null pointer, so code walking the map
  // has to expect null.
  ASSERT_TRUE(p.UnmarshalVT(Hex("22 03 0A 01 6B")));
  ASSERT_TRUE(p.Map.contains("k"));
  EXPECT_EQ(p.Map.at("k"), nullptr);

  Primitive q;
  // An entry of length zero counts too: its key defaults to the empty string.
  ASSERT_TRUE(q.UnmarshalVT(Hex("22 00")));
  ASSERT_TRUE(q.Map.contains(""));

  Labels later;
  ASSERT_TRUE(later.UnmarshalVT(Hex("0A 06 0A 01 6B 12 01 61 0A 06 0A 01 6B 12 01 62")));
  EXPECT_EQ(later.Labels_, (std::map<std::string, std::string>{{"k", "b"}}));

  Labels dropped;
  ASSERT_TRUE(dropped.UnmarshalVT(Hex("0A 08 0A 01 6B 18 05 12 01 76")));
  EXPECT_EQ(dropped.Labels_, (std::map<std::string, std::string>{{"k", "v"}}));
  EXPECT_TRUE(dropped.unknownFields.empty());

  Labels byNumber;
  // Inside the entry the key's tag is 08, field 1 with wire type 0, yet it is read as a string of
  // length 1. The entry reader goes by the field number and does not check the wire type, unlike a
  // record's own fields.
  ASSERT_TRUE(byNumber.UnmarshalVT(Hex("0A 03 08 01 61")));
  EXPECT_EQ(byNumber.Labels_, (std::map<std::string, std::string>{{"a", ""}}));
}

TEST(Reader, GettersOnMissingRecordsGiveZeroValues) {
  Chunk c;
  EXPECT_FALSE(c.HasFunction());
  // Getters can be chained through a missing record: GetFunction() gives an empty one instead of
  // failing, so the calls on it return zero values.
  EXPECT_TRUE(c.GetFunction().GetArgs().empty());
  EXPECT_EQ(c.GetFunction().GetBinding(), 0u);
  EXPECT_EQ(c.GetCall(), Chunk_Call::PRIMITIVE);
}

TEST(Reader, DeepNestingIsRefusedNotCrashing) {
  // 10^6 nested array elements: each level is 1A <len>.
  std::string inner;
  std::string bytes;
  // Builds from the innermost element outwards, each pass putting a tag and the current length in
  // front. 200 levels are well past the bound of 100.
  for (int i = 0; i < 200; ++i) {
    std::string next;
    next.push_back(0x1A);
    size_t n = bytes.size();
    // Varint length, low seven bits first, with the high bit set while more follow. After 64
    // passes there are 128 bytes, whose length becomes 80 01.
    while (n >= 0x80) {
      next.push_back(static_cast<char>((n & 0x7F) | 0x80));
      n >>= 7;
    }
    next.push_back(static_cast<char>(n));
    bytes = next + bytes;
  }
  Primitive p;
  auto s = p.UnmarshalVT(bytes);
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().Message().find("nested deeper"), std::string::npos);
}

// Takes raw bytes instead of hex, for inputs that are put together by the helpers below.
template <class T>
std::string ReadBytesError(std::string_view bytes) {
  T m;
  auto s = m.UnmarshalVT(bytes);
  return s ? "" : s.error().Message();
}

// A length-delimited field: tag, length (below 2^14), payload.
std::string Delimited(uint8_t tag, std::string_view payload) {
  std::string out(1, static_cast<char>(tag));
  size_t n = payload.size();
  // One continuation byte is enough below 2^14: a length of 150 becomes 96 01. The comma keeps
  // both the push and the shift under the if.
  if (n >= 0x80) out.push_back(static_cast<char>((n & 0x7F) | 0x80)), n >>= 7;
  out.push_back(static_cast<char>(n));
  return out + std::string(payload);
}

// `n` unknown groups of field 5 nested in each other.
std::string NestedGroups(int n) { return std::string(n, '\x2B') + std::string(n, '\x2C'); }

TEST(Reader, UnknownGroups) {
  const std::string tooDeep = "proto: message nested deeper than 100 levels";
  const std::string badEnd = "proto: unexpected end of group";
  struct Case {
    const char* name;
    std::string (*read)(std::string_view);
    std::string input;
    std::string want;
  };
  const auto primitive = &ReadBytesError<Primitive>;
  const auto code = &ReadBytesError<CodeV1>;  // field 6 is a map with an int32 key
  // A group must be closed by its own number: 34 ends field 6 and cannot close the 2B of field 5.
  // In "2B 2C 2C" the group is already closed, so the last byte is the record's own fault and gets
  // the record's text. 80 80 80 80 10 is 2^32, one past what a 32-bit tag can hold. Groups share
  // the nesting budget with records: 100 fit in the top record, but an element or a map entry uses
  // one level itself and leaves 99.
  const Case cases[] = {
      {"matching end", primitive, Hex("2B 08 01 2C"), ""},
      {"end of another number", primitive, Hex("2B 08 01 34"), badEnd},
      {"end before any start", primitive, Hex("2B 2C 2C"),
       "proto: Primitive: wiretype end group for non-group"},
      {"missing end", primitive, Hex("2B 08 01"), "unexpected EOF"},
      {"nested", primitive, Hex("2B 33 08 01 34 2C"), ""},
      {"nested closed out of order", primitive, Hex("2B 33 2C 34"), badEnd},
      {"field number 0 inside", primitive, Hex("2B 00 00 2C"), "proto: illegal tag in group"},
      {"tag past 32 bits inside", primitive, Hex("2B 80 80 80 80 10 00 2C"),
       "proto: illegal tag in group"},
      {"100 levels in the top record", primitive, NestedGroups(100), ""},
      {"101 levels in the top record", primitive, NestedGroups(101), tooDeep},
      {"99 levels in an element", primitive, Delimited(0x1A, NestedGroups(99)), ""},
      {"100 levels in an element", primitive, Delimited(0x1A, NestedGroups(100)), tooDeep},
      {"99 levels in a map entry", code, Delimited(0x32, Hex("08 01") + NestedGroups(99)), ""},
      {"100 levels in a map entry", code, Delimited(0x32, Hex("08 01") + NestedGroups(100)),
       tooDeep},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.read(c.input), c.want) << ToHex(c.input);
  }
}

// Wraps from the inside out, so the payload passed in ends up deepest and calls can be combined to
// mix kinds of nesting.
template <class Wrap>
std::string Nest(int levels, std::string inner, Wrap wrap) {
  for (int i = 0; i < levels; ++i) inner = wrap(inner);
  return inner;
}
std::string InElement(std::string_view inner) { return Delimited(0x1A, inner); }
// A map entry of field 4 holding only its value: the entry is one level, the value another.
std::string InMapValue(std::string_view inner) { return Delimited(0x22, Delimited(0x12, inner)); }

TEST(Reader, NestingBound) {
  const std::string tooDeep = "proto: message nested deeper than 100 levels";
  struct Case {
    const char* name;
    std::string input;
    std::string want;
  };
  // An element costs one level and a map value two, its entry and the record inside it. So 50 map
  // values reach exactly 100 and 51 reach 102. Likewise 98 elements plus one map value make 98 + 2
  // = 100, and 49 map values around 3 elements make 98 + 3 = 101, one too many. The pairs sit on
  // either side of the bound to catch an error of one in either kind of counting.
  const Case cases[] = {
      {"100 nested elements", Nest(100, "", InElement), ""},
      {"101 nested elements", Nest(101, "", InElement), tooDeep},
      {"50 nested map values", Nest(50, "", InMapValue), ""},
      {"51 nested map values", Nest(51, "", InMapValue), tooDeep},
      {"an empty entry 99 elements down", Nest(99, Hex("22 00"), InElement), ""},
      {"an empty entry 100 elements down", Nest(100, Hex("22 00"), InElement), tooDeep},
      {"a map value 98 elements down", Nest(98, InMapValue(""), InElement), ""},
      {"a map value 99 elements down", Nest(99, InMapValue(""), InElement), tooDeep},
      {"2 elements 49 map values down", Nest(49, Nest(2, "", InElement), InMapValue), ""},
      {"3 elements 49 map values down", Nest(49, Nest(3, "", InElement), InMapValue), tooDeep},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadBytesError<Primitive>(c.input), c.want);
  }
}

TEST(Records, DescriptorPathsAndTextForm) {
  auto [gz, path] = IP::Descriptor();
  EXPECT_EQ(path, std::vector<int>{15});
  EXPECT_EQ(CodeBundle::Descriptor().second, std::vector<int>{9});
  // A second call must yield the same buffer, so gz is a reference to shared data and not a copy.
  EXPECT_EQ(&IP::Descriptor().first, &gz);
  ASSERT_GE(gz.size(), 2u);
  EXPECT_EQ(static_cast<unsigned char>(gz[0]), 0x1F);
  EXPECT_EQ(static_cast<unsigned char>(gz[1]), 0x8B);
  // Chunk.Call is an enum and must not be registered as a message, whereas the entry type behind a
  // map field is one.
  EXPECT_TRUE(kyt::wire::HasMessageType("kyt.llx.Chunk.Call") == false);
  EXPECT_TRUE(kyt::wire::HasMessageType("kyt.llx.CodeV2.ChecksumsEntry"));
  Primitive p;
  p.Type = "a";
  EXPECT_EQ(p.String(), "type: \"a\"");
}

}  // namespace
}  // namespace kyt::llx
