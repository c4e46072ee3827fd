/*
 * Checks that date and time text becomes the right instant in the right zone, that unreadable text
 * fails with the right message, and that a checksum builder yields fixed text. The parsing tests
 * compare the instant apart from the zone kept beside it, since two values can name one instant
 * and still print differently. Two of them pin the local zone with a ScopedTZ held for the whole
 * test, so the results do not vary with the machine's setting.
 */
#include "types/timeparse.h"

#include <limits>

#include <gtest/gtest.h>

#include "types/fast.h"
#include "types/testing/tz.h"

namespace kyt::timex {
namespace {

using kyt::types::testing::ScopedTZ;

TEST(Parse, DefaultLayouts) {
  ScopedTZ tz("UTC");
  struct Case {
    const char* text;
    const char* rfc3339;  // in UTC
    Zone::Kind zone;
  };
  // A missing date reads as January 1 of year 0, and a two-digit year gets its century: 99 gives
  // 1999, 24 gives 2024. An offset is subtracted to reach UTC, so 07:08:09 -0130 becomes 08:38:09.
  const Case cases[] = {
      {"2024-03-05", "2024-03-05T00:00:00Z", Zone::Kind::kUTC},
      {"2024-03-05 07:08:09", "2024-03-05T07:08:09Z", Zone::Kind::kUTC},
      {"2024-03-05 07:08:09.25", "2024-03-05T07:08:09.25Z", Zone::Kind::kUTC},
      {"07:08:09", "0000-01-01T07:08:09Z", Zone::Kind::kUTC},
      {"2024-03-05T07:08:09+02:00", "2024-03-05T05:08:09Z", Zone::Kind::kFixed},
      {"2024-03-05T07:08:09.123456789Z", "2024-03-05T07:08:09.123456789Z", Zone::Kind::kUTC},
      {"Tue, 05 Mar 2024 07:08:09 UTC", "2024-03-05T07:08:09Z", Zone::Kind::kUTC},
      {"Tue, 05 Mar 2024 07:08:09 -0130", "2024-03-05T08:38:09Z", Zone::Kind::kFixed},
      {"Tue Mar  5 07:08:09 2024", "2024-03-05T07:08:09Z", Zone::Kind::kUTC},
      {"05 Mar 24 07:08 +0100", "2024-03-05T06:08:00Z", Zone::Kind::kFixed},
      {"Tuesday, 05-Mar-99 07:08:09 UTC", "1999-03-05T07:08:09Z", Zone::Kind::kUTC},
      {"3:04PM", "0000-01-01T15:04:00Z", Zone::Kind::kUTC},
      {"12:30AM", "0000-01-01T00:30:00Z", Zone::Kind::kUTC},
      {"Mar  5 07:08:09", "0000-03-05T07:08:09Z", Zone::Kind::kUTC},
  };
  for (const auto& c : cases) {
    auto t = Parse(c.text, "");
    ASSERT_TRUE(t) << c.text << ": " << t.error().Message();
    // Converting to UTC makes instants comparable but hides the zone that was read, so the kind is
    // checked on the unconverted value.
    EXPECT_EQ(*t->In(Zone::UTC()).RFC3339Nano(), c.rfc3339) << c.text;
    EXPECT_EQ(t->zone().kind(), c.zone) << c.text;
  }
  // 7 * 3600 + 8 * 60 + 9 = 25689; the placeholder date adds nothing.
  EXPECT_EQ(TimeToDuration(*Parse("07:08:09", "")), 25689);
}

TEST(Parse, Failures) {
  for (const char* text :
       {"yesterday", "2023-02-29", "2024-13-01", "2024-03-05 25:00:00", "2024-03-05x"}) {
    auto t = Parse(text, "");
    ASSERT_FALSE(t) << text;
    EXPECT_EQ(t.error().Message(), "no supported date/time format found");
  }
  EXPECT_TRUE(Parse("2024-03-05", "date"));
  auto named = Parse("05.03.2024", "date");
  ASSERT_FALSE(named);
  // A named layout reports its own failure, not the message for text that fits none of the default
  // layouts.
  EXPECT_NE(named.error().Message(), "no supported date/time format found");
  auto literal = Parse("05.03.2024", "%d.%m.%Y");
  ASSERT_TRUE(literal);
  EXPECT_EQ(*literal->RFC3339Nano(), "2024-03-05T00:00:00Z");
  EXPECT_FALSE(Parse("5", "%q"));
}

TEST(Parse, ZoneAbbreviations) {
  ScopedTZ tz("Europe/Berlin");
  // CEST is two hours ahead, so 14:00 is 12:00 UTC; the CET case below lands 3600 seconds later.
  auto local = Parse("Mon, 01 Jul 2024 14:00:00 CEST", "rfc1123");
  ASSERT_TRUE(local);
  EXPECT_EQ(local->zone().kind(), Zone::Kind::kLocal);
  EXPECT_EQ(local->Seconds(), 1719835200);
  EXPECT_EQ(local->Text(), "2024-07-01 14:00:00 +0200 CEST");

  // The zone's winter name on a summer date: the winter offset, shown in the zone in force.
  auto winter = Parse("Mon, 01 Jul 2024 14:00:00 CET", "rfc1123");
  ASSERT_TRUE(winter);
  EXPECT_EQ(winter->Seconds(), 1719838800);
  EXPECT_EQ(winter->Text(), "2024-07-01 15:00:00 +0200 CEST");
  // The reverse mismatch: a summer name on a January date keeps the summer offset, so 09:30 is
  // 07:30 UTC.
  auto summer = Parse("Wed, 15 Jan 2025 09:30:00 CEST", "rfc1123");
  ASSERT_TRUE(summer);
  EXPECT_EQ(summer->Seconds(), 1736926200);

  // Berlin has no PST, so the name is kept for display but shifts nothing.
  auto other = Parse("Mon, 01 Jul 2024 14:00:00 PST", "rfc1123");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->Seconds(), 1719842400);  // offset zero
  EXPECT_EQ(other->Text(), "2024-07-01 14:00:00 +0000 PST");
}

TEST(Fast, Checksums) {
  EXPECT_EQ(kyt::types::Fast().String(), "JSMihOSc8ss=");
  EXPECT_EQ(kyt::types::Fast().Add("abc").String(), "S1dBBRmiH+c=");
  // How the input is split between Add calls must not change the sum.
  EXPECT_EQ(kyt::types::Fast().Add("a").Add("b").Sum(), kyt::types::Fast().Add("ab").Sum());
  EXPECT_EQ(kyt::types::Fast().String().size(), 12u);
}

}  // namespace
}  // namespace kyt::timex

namespace kyt::timex {
namespace {

// The two discarded calls at the end have no expected value; they only have to return.
TEST(Time, CivilRoundTripAndWideYears) {
  auto t = Time::FromCivil(2024, 2, 29, 23, 59, 59, 5, Zone::UTC());
  EXPECT_EQ(*t.RFC3339Nano(), "2024-02-29T23:59:59.000000005Z");
  EXPECT_EQ(Time::FromCivil(-1, 12, 31, 0, 0, 0, 0, Zone::UTC()).Text(),
            "-0001-12-31 00:00:00 +0000 UTC");
  EXPECT_EQ(Time::FromCivil(1, 1, 1, 0, 0, 0, 0, Zone::UTC()).Seconds(), Time::kZeroSeconds);
  EXPECT_TRUE(Time().IsZero());
  // Far years wrap instead of overflowing.
  (void)Time::FromCivil(std::numeric_limits<int64_t>::max(), 12, 31, 23, 59, 59, 0,
                        Zone::Fixed("", -3600));
  (void)Time::FromCivil(std::numeric_limits<int64_t>::min(), 1, 1, 0, 0, 0, 0, Zone::Local());
}

}  // namespace
}  // namespace kyt::timex
