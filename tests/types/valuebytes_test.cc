/*
 * Checks the byte forms of integers, floats, bools and times, in both directions. Writers are
 * compared with fixed hex text, and readers are given hand-written bytes, so a mistake made the
 * same way in both would still show. Too few bytes must stop with a Panic, while surplus bytes
 * after a complete integer or time are ignored.
 */
#include "types/valuebytes.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "types/testing/hex.h"
#include "types/textforms.h"
#include "utils/panic.h"
#include "utils/strings.h"

namespace kyt::types {
namespace {

using testing::FromHex;

TEST(SignedVarint, Table) {
  struct Case {
    int64_t n;
    const char* hex;
  };
  // The sign goes into the lowest bit: n >= 0 becomes 2n and n < 0 becomes -2n - 1, then seven
  // bits go into each byte, lowest first, with the top bit set while more follow. 300 becomes 600,
  // or 4 * 128 + 88, giving D8 04; -300 becomes 599, giving D7 04.
  const Case cases[] = {
      {0, "00"},
      {1, "02"},
      {-1, "01"},
      {63, "7E"},
      {-64, "7F"},
      {64, "80 01"},
      {300, "D8 04"},
      {-300, "D7 04"},
      {std::numeric_limits<int64_t>::max(), "FE FF FF FF FF FF FF FF FF 01"},
      {std::numeric_limits<int64_t>::min(), "FF FF FF FF FF FF FF FF FF 01"},
      {(int64_t{1} << 32) | 2, "84 80 80 80 20"},
  };
  for (const auto& c : cases) {
    // Both sides go through EncodeHex, so spacing and letter case in the table do not matter and
    // failures print readable text.
    EXPECT_EQ(EncodeHex(int2bytes(c.n)), EncodeHex(FromHex(c.hex))) << c.n;
    EXPECT_EQ(bytes2int(FromHex(c.hex)), c.n) << c.hex;
  }
}

TEST(SignedVarint, TrailingBytesIgnored) { EXPECT_EQ(bytes2int(FromHex("02 FF")), 1); }

TEST(SignedVarint, MalformedStopsWithHexMessage) {
  struct Case {
    const char* hex;
    const char* message;
  };
  // The integer never ends here, or does not fit. The message shows the whole input in lower-case
  // hex and ends with a newline.
  const Case cases[] = {
      {"", "Failed to read bytes into integer: ''\n"},
      {"80", "Failed to read bytes into integer: '80'\n"},
      {"FF FF", "Failed to read bytes into integer: 'ffff'\n"},
      {"FF FF FF FF FF FF FF FF FF FF FF",
       "Failed to read bytes into integer: 'ffffffffffffffffffffff'\n"},
      // Tenth byte above 1: more than 64 bits.
      {"FF FF FF FF FF FF FF FF FF 02",
       "Failed to read bytes into integer: 'ffffffffffffffffff02'\n"},
  };
  for (const auto& c : cases) {
    try {
      bytes2int(FromHex(c.hex));
      ADD_FAILURE() << c.hex;
    } catch (const kyt::Panic& p) {
      EXPECT_EQ(std::string(p.what()), c.message);
    }
  }
}

TEST(FloatBytes, Patterns) {
  // Bytes are little-endian, so the sign and exponent of 1.5 (3F F8) come last.
  EXPECT_EQ(EncodeHex(float2bytes(1.5)), "000000000000f83f");
  EXPECT_EQ(EncodeHex(float2bytes(-0.0)), "0000000000000080");
  EXPECT_EQ(bytes2float(FromHex("00 00 00 00 00 00 F8 3F")), 1.5);
  // -0.0 compares equal to 0.0, so only the sign bit shows that it survived.
  EXPECT_TRUE(std::signbit(bytes2float(FromHex("00 00 00 00 00 00 00 80"))));
  // 1 to 7 bytes are malformed: a stop, never a read past the end.
  for (size_t n = 1; n < 8; ++n) {
    EXPECT_THROW(bytes2float(std::string(n, '\x01')), kyt::Panic) << n;
  }
}

TEST(BoolBytes, FirstByteDecides) {
  // Any nonzero byte such as 02 may be read as true, but the writer emits 01.
  EXPECT_TRUE(bytes2bool(FromHex("02")));
  EXPECT_FALSE(bytes2bool(FromHex("00")));
  EXPECT_EQ(EncodeHex(bool2bytes(true)), "01");
  EXPECT_EQ(EncodeHex(bool2bytes(false)), "00");
}

TEST(TimeBytes, Layout) {
  auto t = timex::Time::Unix(1, 500000000, timex::Zone::UTC());
  // Eight bytes of seconds, then four of nanoseconds, both little-endian: 500000000 is 1DCD6500 in
  // hex.
  EXPECT_EQ(EncodeHex(time2bytes(t)), "01000000000000000065cd1d");
  EXPECT_EQ(EncodeHex(time2bytes(timex::Time::Unix(-1, 0, timex::Zone::UTC()))),
            "ffffffffffffffff00000000");

  timex::Time back = bytes2time(FromHex("01 00 00 00 00 00 00 00 00 65 CD 1D"));
  EXPECT_EQ(back.Seconds(), 1);
  EXPECT_EQ(back.Nanoseconds(), 500000000);
  // The zone is not part of the bytes, so a time written in UTC comes back in the local zone.
  EXPECT_EQ(back.zone().kind(), timex::Zone::Kind::kLocal);

  // 1500000000 nanoseconds carry into the seconds.
  timex::Time carried = bytes2time(FromHex("00 00 00 00 00 00 00 00 00 2F 68 59"));
  EXPECT_EQ(carried.Seconds(), 1);
  EXPECT_EQ(carried.Nanoseconds(), 500000000);

  // Bytes after the twelfth are ignored; fewer than twelve stop.
  EXPECT_EQ(bytes2time(FromHex("01 00 00 00 00 00 00 00 00 00 00 00 FF")).Seconds(), 1);
  for (size_t n = 1; n < 12; ++n) EXPECT_THROW(bytes2time(std::string(n, '\0')), kyt::Panic) << n;
}

// The unbounded times sit at the edge of the range: the largest second and one above the smallest.
// In the last case FFFFFFFF is 4294967295 nanoseconds, so 4 seconds carry and the largest second
// wraps to the smallest plus 3.
TEST(TimeBytes, NeverTimesReadBackAsThemselves) {
  for (const auto* t : {&timex::UnboundedFutureTime(), &timex::UnboundedPastTime()}) {
    EXPECT_TRUE(bytes2time(time2bytes(*t)).Equal(*t));
  }
  EXPECT_EQ(EncodeHex(time2bytes(timex::UnboundedFutureTime())), "ffffffffffffff7f00000000");
  EXPECT_EQ(EncodeHex(time2bytes(timex::UnboundedPastTime())), "010000000000008000000000");
  // Nanoseconds that carry past the largest second wrap instead of overflowing.
  EXPECT_EQ(bytes2time(FromHex("FF FF FF FF FF FF FF 7F FF FF FF FF")).Seconds(),
            std::numeric_limits<int64_t>::min() + 3);
}

}  // namespace
}  // namespace kyt::types
