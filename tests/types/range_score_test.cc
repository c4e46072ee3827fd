/*
 * Checks two compact byte formats, source ranges and scores, in both directions. Ranges are built
 * entry by entry, compared as bytes, read back as text or numbers, and used to cut snippets out of
 * a source string. Scores are built from a plain number or a CVSS v3 vector and then read as a
 * value or as text. Malformed bytes end the reading of a range quietly, while for scores they give
 * an error.
 */
#include <gtest/gtest.h>

#include "types/range.h"
#include "types/score.h"
#include "types/testing/hex.h"
#include "types/textforms.h"
#include "utils/strings.h"

namespace kyt::types {
namespace {

using testing::FromHex;

// The first byte holds the version in its high half and the entry kind in its low half. Each
// following length byte holds the sizes of up to two zigzag varints: for 1 to 200 it is 12, one
// byte for 02 and two for 90 03.
TEST(Range, BuilderBytes) {
  EXPECT_EQ(EncodeHex(Range().AddLine(5).Bytes()), "11100a");
  EXPECT_EQ(EncodeHex(Range().AddLineRange(1, 200).Bytes()), "1212029003");
  EXPECT_EQ(EncodeHex(Range().AddColumnRange(3, 1, 10).Bytes()), "131006110214");
  EXPECT_EQ(EncodeHex(Range().AddLineColumnRange(1, 2, 3, 4).Bytes()), "14110204110608");
}

TEST(Range, ReadAndText) {
  // AddLineColumnRange takes both lines before both columns, so 1, 2, 3, 4 prints as 1:3-2:4.
  Range r = Range().AddLine(5).AddLineRange(1, 200).AddColumnRange(3, 1, 10).AddLineColumnRange(
      1, 2, 3, 4);
  EXPECT_EQ(r.String(), "5,1-200,3:1-10,1:3-2:4");
  EXPECT_EQ(r.ExtractAll(),
            (std::vector<std::vector<uint32_t>>{{5}, {1, 200}, {3, 1, 10}, {1, 2, 3, 4}}));
  auto [first, rest] = r.ExtractNext();
  EXPECT_EQ(first, std::vector<uint32_t>{5});
  EXPECT_EQ(rest.String(), "1-200,3:1-10,1:3-2:4");

  EXPECT_EQ(Range().String(), "undefined");
  EXPECT_TRUE(Range().IsEmpty());
  EXPECT_TRUE(Range().ExtractAll().empty());
  EXPECT_EQ(Range().AddLine(4294967295u).String(), "4294967295");
  // An entry without values leaves no stray comma.
  EXPECT_EQ(Range(FromHex("11 00") + Range().AddLine(2).Bytes()).String(), "2");
}

TEST(Range, MalformedEntriesStopReading) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {FromHex("21 10 0A"), "undefined"},                 // unsupported version
      {FromHex("15 10 0A"), "undefined"},                 // wrong kind
      {Range().AddLine(3).Bytes() + FromHex("10"), "3"},  // kind 0 after a good entry
      {FromHex("11"), "undefined"},                       // ends before the length byte
      {FromHex("11 20 0A"), "undefined"},                 // value cut short
      {FromHex("11 10 80"), "undefined"},                 // value is no complete varint
      {FromHex("13 10"), "undefined"},                    // main pair missing
      {FromHex("11 F0") + std::string(15, '\x80'), "undefined"},
  };
  for (const auto& c : cases) EXPECT_EQ(Range(c.bytes).String(), c.text) << EncodeHex(c.bytes);
}

// Lines and columns count from 1 and both ends are included: columns 2 to 3 of alpha are lp. An
// end past the line is clipped and takes the line break along, and a line past the source gives an
// empty string.
TEST(Range, ExtractString) {
  ExtractConfig wide;
  wide.MaxColumns = 80;
  EXPECT_EQ(Range().AddLine(2).ExtractString("alpha\nbeta\ngamma", wide), "beta\n");
  EXPECT_EQ(Range().AddLine(2).ExtractString("alpha\nbeta\ngamma", ExtractConfig{}), "...\n");
  EXPECT_EQ(Range().AddLine(3).ExtractString("alpha\nbeta\ngamma", wide), "gamma");
  EXPECT_EQ(Range().AddLine(9).ExtractString("alpha", wide), "");
  EXPECT_EQ(Range().AddColumnRange(1, 2, 3).ExtractString("alpha\nbeta", wide), "lp");
  EXPECT_EQ(Range().AddColumnRange(1, 2, 9).ExtractString("alpha\nbeta", wide), "lpha\n");
  EXPECT_EQ(Range().AddLineColumnRange(1, 2, 1, 1).ExtractString("a\nb", wide), "a\nb");
  EXPECT_EQ(Range().AddLineColumnRange(1, 1, 2, 3).ExtractString("alpha\nb", wide), "lp");

  std::string ten;
  for (int i = 1; i <= 10; ++i) ten += "l" + std::to_string(i) + (i < 10 ? "\n" : "");
  ExtractConfig numbered = wide;
  numbered.ShowLineNumbers = true;
  numbered.LineNumberPadding = 1;
  // The budget counts the row of dots: of ten lines, two from each end remain. With a budget of 4,
  // the three remaining rows split into two at the start and one at the end. Numbers are aligned
  // to the width of the last one.
  numbered.MaxLines = 5;
  EXPECT_EQ(Range().AddLineRange(1, 10).ExtractString(ten, numbered),
            " 1: l1\n 2: l2\n...\n 9: l9\n10: l10");
  numbered.MaxLines = 4;
  EXPECT_EQ(Range().AddLineColumnRange(2, 9, 1, 2).ExtractString(ten, numbered),
            "2: l2\n3: l3\n...\n9: l9");
  // A negative line budget never shortens a span.
  numbered.MaxLines = -1;
  // An end line of 0 means up to the last line of the source.
  EXPECT_EQ(Range().AddLineRange(8, 0).ExtractString(ten, numbered), " 8: l8\n 9: l9\n10: l10");

  ExtractConfig narrow;
  // The three dots count towards the column limit, leaving room for three characters.
  narrow.MaxColumns = 6;
  EXPECT_EQ(Range().AddLine(1).ExtractString("abcdefgh", narrow), "abc...");
}

TEST(Score, SimpleScores) {
  EXPECT_EQ(EncodeHex(*scoreVector(0)), "0000");
  EXPECT_EQ(EncodeHex(*scoreVector(100)), "0064");
  for (int64_t bad : {101, -1}) {
    auto r = scoreVector(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "Not a valid score (" + std::to_string(bad) + ")");
  }
  // Reading takes the byte as unsigned and does not apply the 0 to 100 limit of scoreVector.
  EXPECT_EQ(*scoreValue(FromHex("00 C8")), 200);
  EXPECT_EQ(ScoreString(FromHex("00 C8")), "200");
}

// A leading 01 marks a CVSS v3 score, followed by one code per metric in vector order. The
// privileges code depends on the scope: N is 3 and L is 4 when unchanged, but 0 and 1 when
// changed. The value runs opposite to the base score, 100 minus ten times the base, so 9.8 gives
// 2.
TEST(Score, CVSSVectors) {
  struct Case {
    const char* vector;
    const char* bytes;
    double base;
    int64_t value;
  };
  const Case cases[] = {
      {"CVSS:3.1/AV:N/AC:L/PR:N/UI:N/S:U/C:H/I:H/A:H", "01 00 00 03 00 00 00 00 00", 9.8, 2},
      {"CVSS:3.0/AV:N/AC:L/PR:N/UI:N/S:C/C:H/I:H/A:H", "01 00 00 00 00 01 00 00 00", 10.0, 0},
      {"CVSS:3.1/AV:L/AC:L/PR:L/UI:N/S:U/C:H/I:H/A:H", "01 02 00 04 00 00 00 00 00", 7.8, 22},
      {"CVSS:3.1/AV:N/AC:H/PR:N/UI:R/S:U/C:L/I:N/A:N", "01 00 01 03 01 00 01 02 02", 3.1, 69},
      {"CVSS:3.1/AV:N/AC:L/PR:L/UI:N/S:C/C:L/I:L/A:N", "01 00 00 01 00 01 01 01 02", 6.4, 36},
      {"CVSS:3.1/AV:N/AC:L/PR:N/UI:N/S:U/C:N/I:N/A:N", "01 00 00 03 00 00 02 02 02", 0.0, 100},
      {"cvss:3.1/av:n/ac:l/pr:n/ui:n/s:u/c:h/i:h/a:h", "", 0, 0},  // prefix is case-sensitive
      {"CVSS:3.1/AV:n/AC:l/PR:n/UI:n/S:u/C:h/I:h/A:h", "01 00 00 03 00 00 00 00 00", 9.8, 2},
      // Scope neither C nor U: privileges stay at code 0, scope unchanged.
      {"CVSS:3.1/AV:N/AC:L/PR:H/UI:N/S:X/C:H/I:H/A:H", "01 00 00 00 00 00 00 00 00", 9.8, 2},
  };
  for (const auto& c : cases) {
    auto b = scoreString(c.vector);
    // Empty expected bytes mark a vector that must be rejected.
    if (std::string(c.bytes).empty()) {
      EXPECT_FALSE(b) << c.vector;
      continue;
    }
    ASSERT_TRUE(b) << c.vector;
    EXPECT_EQ(EncodeHex(*b), EncodeHex(FromHex(c.bytes))) << c.vector;
    EXPECT_EQ(*cvssv3score(*b), c.base) << c.vector;
    EXPECT_EQ(*scoreValue(*b), c.value) << c.vector;
  }
  EXPECT_EQ(ScoreString(*scoreString("CVSS:3.1/AV:N/AC:L/PR:N/UI:N/S:U/C:H/I:H/A:H")),
            "9.80 (CVSSv3)");
  EXPECT_EQ(ScoreString(*scoreString("CVSS:3.1/AV:N/AC:L/PR:N/UI:N/S:U/C:N/I:N/A:N")),
            "0.00 (CVSSv3)");
}

TEST(Score, MalformedInput) {
  for (const char* bad :
       {"CVSS:2.0/AV:N/AC:L/Au:N/C:C/I:C/A:C", "CVSS:3.1", "CVSS:3.1/AV:N/AC:L"}) {
    auto r = scoreString(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().Message(), "cannot parse this CVSS vector into a Korvat score");
  }
  // Covers an unknown leading byte, missing bytes, and metric codes outside their tables, such as
  // 9 for the attack vector.
  for (const char* hex :
       {"02", "", "00", "01 00 00", "01 09 00 00 00 00 00 00 00", "01 00 00 03 00 00 00 00 07"}) {
    auto r = scoreValue(FromHex(hex));
    ASSERT_FALSE(r) << hex;
    EXPECT_EQ(r.error().Message(), "unknown score value");
    EXPECT_EQ(ScoreString(FromHex(hex)), "<unknown-score-type>") << hex;
  }
}

}  // namespace
}  // namespace kyt::types
