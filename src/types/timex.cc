/*
 * Turns a count of Unix seconds and nanoseconds into calendar fields and text, and calendar fields
 * back into such a count. ToCivil asks Offset for the zone's shift, adds it, splits the sum into
 * days and seconds of the day, and hands the days to civilFromDays; both text forms start from its
 * result. FromCivil runs the other way through daysFromCivil and then subtracts the offset. Sums
 * near the ends of the range are held in 128 bits or wrapped.
 */
#include "types/timex.h"

#include <algorithm>
#include <ctime>
#include <limits>

#include <fmt/format.h>

namespace kyt::timex {
namespace {

constexpr int64_t kSecondsPerDay = 86400;
constexpr int32_t kNanosPerSecond = 1000000000;

// C++ division truncates toward zero, so an inexact quotient of mixed signs is lowered by one.
// Second -1 over 86400 first gives 0 and then -1, the day before the epoch.
int64_t floorDiv(__int128 a, int64_t b) {
  __int128 q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return static_cast<int64_t>(q);
}

// Days since 1970-01-01 to the proleptic Gregorian date.
void civilFromDays(int64_t z, int64_t& y, int& m, int& d) {
  // Days are recounted from 0000-03-01, which puts the leap day at the end of its year. Day 0
  // becomes 719468: era 4, day 135080 of the era, year 369 of the era, day 306 of that year, month
  // 10 counted from March, hence 1 January 1970.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = yoe + era * 400 + (m <= 2 ? 1 : 0);
}

// Wide arithmetic: callers may pass any year, and the result is wrapped into 64 bits later.
__int128 daysFromCivil(int64_t year, int m, int d) {
  const __int128 y = static_cast<__int128>(year) - (m <= 2);
  const __int128 era = (y >= 0 ? y : y - 399) / 400;
  const __int128 yoe = y - era * 400;
  const __int128 doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const __int128 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

int64_t wrap(__int128 v) { return static_cast<int64_t>(static_cast<unsigned __int128>(v)); }

// The C library's broken-down time only reaches years that fit an int; far instants take the
// offset of the nearest instant it can represent.
ZoneOffset localOffset(int64_t seconds) {
  constexpr int64_t kLimit = int64_t{1} << 55;
  // 2^55 seconds is about 1.1 billion years, which still fits the int year of struct tm.
  time_t t = static_cast<time_t>(std::clamp(seconds, -kLimit, kLimit));
  struct tm tm {};
  if (localtime_r(&t, &tm) == nullptr) return {0, "UTC"};
  return {static_cast<int32_t>(tm.tm_gmtoff), tm.tm_zone != nullptr ? tm.tm_zone : ""};
}

void appendOffset(std::string& out, int32_t offset, bool colon) {
  // Odd seconds of the offset are dropped toward zero: -19800 gives -330 minutes, written -0530 or
  // -05:30.
  int32_t minutes = offset / 60;
  out += minutes < 0 ? '-' : '+';
  if (minutes < 0) minutes = -minutes;
  out += fmt::format("{:02d}", minutes / 60);
  if (colon) out += ':';
  out += fmt::format("{:02d}", minutes % 60);
}

void appendFraction(std::string& out, int32_t nanos) {
  if (nanos == 0) return;
  // Padding to nine digits keeps the leading zeros that give the fraction its scale: 5000000
  // becomes 005000000, then .005.
  std::string digits = fmt::format("{:09d}", nanos);
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  out += '.';
  out += digits;
}

std::string yearText(int64_t year) {
  if (year < 0) {
    // -year cannot overflow: civil years stay far inside the 64-bit range.
    return fmt::format("-{:04d}", -year);
  }
  return fmt::format("{:04d}", year);
}

}  // namespace

Time Time::Unix(int64_t seconds, int64_t nanoseconds, Zone zone) {
  if (nanoseconds < 0 || nanoseconds >= kNanosPerSecond) {
    // The remainder takes the sign of the dividend: -1500000000 gives carry -1 and remainder
    // -500000000, which the next step turns into 500000000 with carry -2.
    int64_t carry = nanoseconds / kNanosPerSecond;
    nanoseconds %= kNanosPerSecond;
    if (nanoseconds < 0) {
      nanoseconds += kNanosPerSecond;
      --carry;
    }
    seconds = WrapAdd(seconds, carry);
  }
  return Time(seconds, static_cast<int32_t>(nanoseconds), std::move(zone));
}

Time Time::FromCivil(int64_t year, int month, int day, int hour, int minute, int second,
                     int32_t nanosecond, Zone zone) {
  int64_t local = wrap(daysFromCivil(year, month, day) * kSecondsPerDay +
                       static_cast<__int128>(hour) * 3600 + minute * 60 + second);
  int64_t utc = local;
  switch (zone.kind()) {
    case Zone::Kind::kUTC:
      break;
    case Zone::Kind::kFixed:
      utc = WrapSub(local, zone.offset());
      break;
    case Zone::Kind::kLocal: {
      // The offset depends on the instant, which is not known yet, so the local reading is first
      // looked up as if it were UTC. Where -5 h turns into -4 h at 07:00 UTC, a reading of 03:30
      // first gets -5 h and 08:30 UTC; the offset there is -4 h, so the result is 07:30 UTC.
      int32_t first = localOffset(local).offset;
      utc = WrapSub(local, first);
      int32_t second_guess = localOffset(utc).offset;
      if (second_guess != first) utc = WrapSub(local, second_guess);
      break;
    }
  }
  return Time(utc, nanosecond, std::move(zone));
}

ZoneOffset Time::Offset() const {
  switch (zone_.kind()) {
    case Zone::Kind::kUTC:
      return {0, "UTC"};
    case Zone::Kind::kFixed:
      return {zone_.offset(), zone_.name()};
    case Zone::Kind::kLocal:
      break;
  }
  return localOffset(seconds_);
}

Civil Time::ToCivil() const {
  Civil c;
  c.zone = Offset();
  __int128 local = static_cast<__int128>(seconds_) + c.zone.offset;
  int64_t days = floorDiv(local, kSecondsPerDay);
  int64_t rest = static_cast<int64_t>(local - static_cast<__int128>(days) * kSecondsPerDay);
  civilFromDays(days, c.year, c.month, c.day);
  c.hour = static_cast<int>(rest / 3600);
  c.minute = static_cast<int>(rest / 60 % 60);
  c.second = static_cast<int>(rest % 60);
  c.nanosecond = nanos_;
  // Day 0 was a Thursday, hence the 4. Adding 7 lifts the negative remainders of days before 1970:
  // day -5 gives -1, then 6, a Saturday.
  c.weekday = static_cast<int>(((days + 4) % 7 + 7) % 7);
  return c;
}

std::string Time::Text() const {
  Civil c = ToCivil();
  std::string out = yearText(c.year);
  out += fmt::format("-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", c.month, c.day, c.hour, c.minute,
                     c.second);
  appendFraction(out, c.nanosecond);
  out += ' ';
  appendOffset(out, c.zone.offset, false);
  out += ' ';
  if (c.zone.abbreviation.empty()) {
    appendOffset(out, c.zone.offset, false);
  } else {
    out += c.zone.abbreviation;
  }
  return out;
}

kyt::Result<std::string> Time::RFC3339Nano() const {
  Civil c = ToCivil();
  if (c.year < 0 || c.year > 9999) return kyt::Fail("year outside of range [0,9999]");
  std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", c.year, c.month, c.day,
                                c.hour, c.minute, c.second);
  appendFraction(out, c.nanosecond);
  // A zero offset is written as Z whatever the kind of zone, so the zone's name is lost here.
  if (c.zone.offset == 0) {
    out += 'Z';
  } else {
    appendOffset(out, c.zone.offset, true);
  }
  return out;
}

const Time& UnboundedFutureTime() {
  static const Time t = Time::Unix(std::numeric_limits<int64_t>::max(), 0, Zone::Local());
  return t;
}

const Time& UnboundedPastTime() {
  static const Time t = Time::Unix(-std::numeric_limits<int64_t>::max(), 0, Zone::Local());
  return t;
}

const Time& DurationZeroTime() {
  static const Time t = Time::Unix(-kDurationOffset, 0, Zone::UTC());
  return t;
}

bool IsNever(const Time& t) {
  return t.Equal(UnboundedFutureTime()) || t.Equal(UnboundedPastTime());
}

Time DurationToTime(int64_t seconds) {
  return Time::Unix(WrapSub(seconds, kDurationOffset), 0, Zone::Local());
}

// Nanoseconds are dropped, so a round trip through DurationToTime keeps whole seconds and ends in
// the local zone.
int64_t TimeToDuration(const Time& t) { return WrapAdd(t.Seconds(), kDurationOffset); }

}  // namespace kyt::timex
