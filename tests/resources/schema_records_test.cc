/*
 * Checks the exact bytes that schema records write and the messages they give on malformed input.
 * One parameterised suite builds a record in a lambda and compares its encoding with hex text;
 * another decodes broken hex into a fresh record and compares the error. The plain tests between
 * them cover null records, map entries, nested Others, unknown fields and merging on read. The
 * expected bytes follow the protobuf wire format, where a tag is the field number times eight plus
 * the wire type, written as a varint.
 */
#include <gtest/gtest.h>

#include <functional>

#include "resources/resources.kyt.h"
#include "wire/testing/record_testing.h"

namespace korvat::resources {
namespace {

using kyt::testing::Hex;
using kyt::testing::ToHex;
using kyt::testing::Write;

using WriteCase = kyt::testing::WriterCase;

class SchemaWrite : public ::testing::TestWithParam<WriteCase> {};

// Decoding the expected text and printing it again gives both sides the same spelling, so only the
// bytes are compared.
TEST_P(SchemaWrite, ExactBytes) { EXPECT_EQ(GetParam().write(), ToHex(Hex(GetParam().want))); }

INSTANTIATE_TEST_SUITE_P(
    Records, SchemaWrite,
    ::testing::Values(WriteCase{"EmptyResourceInfo", [] { return Write(ResourceInfo{}); }, ""},
                      WriteCase{"FalseFlagsAddNothing",
                                [] {
                                  ResourceInfo r;
                                  r.Private = false;
                                  r.IsExtension = false;
                                  return Write(r);
                                },
                                ""},
                      WriteCase{"OnlyMaturity",
                                [] {
                                  // Field 32 with wire type 2 gives tag 32 * 8 + 2 = 258, which
                                  // does not fit in seven bits and becomes the varint 82 02; the
                                  // length and the two letters follow.
                                  ResourceInfo r;
                                  r.Maturity = "ga";
                                  return Write(r);
                                },
                                "82 02 02 67 61"},
                      WriteCase{"TwoByteTagsAscending",
                                [] {
                                  // The members are assigned out of order, yet the bytes come out
                                  // by field number. The empty Init is still written, as A2 01 00,
                                  // because the presence of the pointer counts and not its
                                  // content.
                                  ResourceInfo r;
                                  r.Provider = "p";                   // 27
                                  r.IsExtension = true;               // 28
                                  r.Init = std::make_unique<Init>();  // 20
                                  r.Private = true;                   // 24
                                  r.Id = "i";                         // 1
                                  return Write(r);
                                },
                                "0A 01 69 A2 01 00 C0 01 01 DA 01 01 70 E0 01 01"},
                      WriteCase{"SchemaEntryNullValue",
                                [] {
                                  Schema s;
                                  s.Resources["a"] = nullptr;
                                  return Write(s);
                                },
                                "1A 05 0A 01 61 12 00"},
                      WriteCase{"SchemaEntryEmptyKey",
                                [] {
                                  // A map entry writes its key even when it is empty, as 0A 00,
                                  // whereas an empty string member of a record adds nothing.
                                  Schema s;
                                  s.Dependencies[""] = std::make_unique<ProviderInfo>();
                                  return Write(s);
                                },
                                "22 04 0A 00 12 00"},
                      WriteCase{"NullOthersElement",
                                [] {
                                  // Repeated members keep their count: the empty string in Refs
                                  // becomes 22 00 and the null element in Others becomes EA 01 00.
                                  Field f;
                                  f.Others.push_back(nullptr);
                                  f.Refs = {"", "r"};
                                  return Write(f);
                                },
                                "22 00 22 01 72 EA 01 00"},
                      WriteCase{"TypedArgOptional",
                                [] {
                                  TypedArg a;
                                  a.Name = "n";
                                  a.Type = "\x07";
                                  a.Optional = true;
                                  return Write(a);
                                },
                                "0A 01 6E 12 01 07 18 01"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SchemaRecords, NullRecordGettersAreZero) {
  const ResourceInfo& r = ResourceInfo::default_instance();
  EXPECT_EQ(r.GetId(), "");
  EXPECT_FALSE(r.GetPrivate());
  EXPECT_TRUE(r.GetFields().empty());
  EXPECT_TRUE(r.GetOthers().empty());
  EXPECT_FALSE(r.HasInit());
  EXPECT_TRUE(r.GetInit().GetArgs().empty());
  EXPECT_EQ(Field::default_instance().GetIsEmbedded(), false);
  EXPECT_EQ(Schema::default_instance().SizeVT(), 0u);
}

TEST(SchemaRecords, NullMapValueReadsBackPresent) {
  Schema s;
  // The second entry has a value but no key, so it lands under the empty key. Both values have
  // length zero, yet each must produce an allocated record.
  ASSERT_TRUE(s.UnmarshalVT(Hex("1A 05 0A 01 61 12 00 1A 02 12 00")).has_value());
  ASSERT_EQ(s.Resources.size(), 2u);
  ASSERT_NE(s.Resources["a"], nullptr);
  ASSERT_NE(s.Resources[""], nullptr);
  EXPECT_EQ(s.Resources["a"]->SizeVT(), 0u);
}

TEST(SchemaRecords, OthersThreeLevelsRoundTrip) {
  ResourceInfo top;
  top.Name = "top";
  for (const char* n : {"a", "b"}) {
    auto mid = std::make_unique<ResourceInfo>();
    mid->Name = n;
    auto leaf = std::make_unique<ResourceInfo>();
    leaf->Name = std::string(n) + "-leaf";
    // This empty record has no bytes of its own, so it survives the round trip only if its zero
    // length is written.
    leaf->Others.push_back(std::make_unique<ResourceInfo>());
    mid->Others.push_back(std::move(leaf));
    top.Others.push_back(std::move(mid));
  }
  auto bytes = top.MarshalVT();
  ASSERT_TRUE(bytes.has_value());
  ResourceInfo back;
  ASSERT_TRUE(back.UnmarshalVT(*bytes).has_value());
  ASSERT_EQ(back.Others.size(), 2u);
  EXPECT_EQ(back.Others[0]->Name, "a");
  EXPECT_EQ(back.Others[1]->Name, "b");
  EXPECT_EQ(back.Others[1]->Others[0]->Name, "b-leaf");
  ASSERT_EQ(back.Others[1]->Others[0]->Others.size(), 1u);
  EXPECT_EQ(*back.MarshalVT(), *bytes);
}

TEST(SchemaRecords, UnusedNumberKeptAfterKnownFields) {
  ResourceInfo r;
  // field 5 (unused), then id
  ASSERT_TRUE(r.UnmarshalVT(Hex("28 07 0A 01 69")).has_value());
  EXPECT_EQ(r.Id, "i");
  EXPECT_EQ(ToHex(*r.MarshalVT()), "0A 01 69 28 07");
}

TEST(SchemaRecords, InitOccurrencesMerge) {
  ResourceInfo r;
  // Each occurrence of field 20 carries one empty argument, 0A 00. Replacing Init on the second
  // occurrence would leave one argument instead of two.
  ASSERT_TRUE(r.UnmarshalVT(Hex("A2 01 02 0A 00 A2 01 02 0A 00")).has_value());
  ASSERT_TRUE(r.HasInit());
  EXPECT_EQ(r.GetInit().GetArgs().size(), 2u);
}

struct ErrCase {
  const char* name;
  std::function<kyt::Status(std::string_view)> read;
  const char* bytes;
  const char* want;
};

class SchemaReadErrors : public ::testing::TestWithParam<ErrCase> {};

TEST_P(SchemaReadErrors, Text) {
  auto s = GetParam().read(Hex(GetParam().bytes));
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Message(), GetParam().want);
}

template <class T>
std::function<kyt::Status(std::string_view)> Reader() {
  return [](std::string_view b) {
    T m;
    return m.UnmarshalVT(b);
  };
}

// The bytes are chosen by tag: 1A is 3 * 8 + 2, a length-delimited value where Optional needs a
// varint, and 0C is 1 * 8 + 4, an end group without a start. In EntryKeyPastEntry the entry claims
// 2 bytes but its key claims 5. Those five bytes do exist in the buffer, so the error shows that
// the key is bounded by its entry and not by the whole input.
INSTANTIATE_TEST_SUITE_P(
    Records, SchemaReadErrors,
    ::testing::Values(ErrCase{"OptionalWireType2", Reader<TypedArg>(), "1A 00",
                              "proto: wrong wireType = 2 for field Optional"},
                      ErrCase{"IsExtensionWireType2", Reader<ResourceInfo>(), "E2 01 00",
                              "proto: wrong wireType = 2 for field IsExtension"},
                      ErrCase{"EndGroup", Reader<Field>(), "0C",
                              "proto: Field: wiretype end group for non-group"},
                      ErrCase{"IllegalTag", Reader<Init>(), "02",
                              "proto: Init: illegal tag 0 (wire type 2)"},
                      ErrCase{"ResourceIDName", Reader<ResourceID>(), "10 01",
                              "proto: wrong wireType = 0 for field Name"},
                      ErrCase{"EntryKeyPastEntry", Reader<Schema>(), "22 02 0A 05 61 61 61 61 61",
                              "unexpected EOF"},
                      ErrCase{"SchemaResources", Reader<Schema>(), "18 01",
                              "proto: wrong wireType = 0 for field Resources"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvat::resources
