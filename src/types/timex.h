// Our own time point: any signed 64-bit count of Unix seconds, nanoseconds and a zone. The calendar
// arithmetic works on the whole range (the never-times sit at the ends of it), so it cannot use
// std::chrono's clocks or the C library's broken-down time beyond the offset lookup.
#pragma once

#include <cstdint>
#include <string>

#include "utils/error.h"

namespace kyt::timex {

class Zone {
 public:
  enum class Kind : uint8_t { kLocal, kUTC, kFixed };

  static Zone Local() { return Zone(Kind::kLocal, {}, 0); }
  static Zone UTC() { return Zone(Kind::kUTC, "UTC", 0); }
  // A zone of fixed offset (seconds east of UTC); the name may be empty.
  static Zone Fixed(std::string name, int32_t offset) {
    return Zone(Kind::kFixed, std::move(name), offset);
  }

  Kind kind() const { return kind_; }
  const std::string& name() const { return name_; }
  int32_t offset() const { return offset_; }
  bool operator==(const Zone&) const = default;

 private:
  Zone(Kind k, std::string n, int32_t o) : kind_(k), name_(std::move(n)), offset_(o) {}
  Kind kind_ = Kind::kLocal;
  std::string name_;
  int32_t offset_ = 0;
};

// Offset in force at an instant in a zone, with the zone's abbreviation (empty when it has none).
struct ZoneOffset {
  int32_t offset = 0;
  std::string abbreviation;
};

struct Civil {
  int64_t year = 0;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0, minute = 0, second = 0;
  int32_t nanosecond = 0;
  int weekday = 0;  // 0 = Sunday
  ZoneOffset zone;
};

class Time {
 public:
  Time() = default;
  // Nanoseconds outside 0..999999999 are carried into the seconds (wrapping at the ends of the
  // range rather than overflowing).
  static Time Unix(int64_t seconds, int64_t nanoseconds = 0, Zone zone = Zone::Local());
  // Civil fields read in `zone` (a fixed zone or UTC; Local looks the offset up).
  static Time FromCivil(int64_t year, int month, int day, int hour, int minute, int second,
                        int32_t nanosecond, Zone zone);

  int64_t Seconds() const { return seconds_; }
  int32_t Nanoseconds() const { return nanos_; }
  const Zone& zone() const { return zone_; }
  Time In(Zone z) const { return Time(seconds_, nanos_, std::move(z)); }

  // Same instant, whatever the zones.
  bool Equal(const Time& o) const { return seconds_ == o.seconds_ && nanos_ == o.nanos_; }
  // The zero time: January 1 of year 1, 00:00:00 UTC.
  bool IsZero() const { return seconds_ == kZeroSeconds && nanos_ == 0; }

  ZoneOffset Offset() const;
  Civil ToCivil() const;

  // "2006-01-02 15:04:05.999999999 -0700 MST" layout: year of at least four digits, fraction
  // without trailing zeros, abbreviation (or the numeric offset when the zone has none).
  std::string Text() const;
  // RFC 3339 with up to nine fraction digits; only years 0 to 9999 can be written.
  kyt::Result<std::string> RFC3339Nano() const;

  static constexpr int64_t kZeroSeconds = -62135596800;

 private:
  Time(int64_t s, int32_t n, Zone z) : seconds_(s), nanos_(n), zone_(std::move(z)) {}
  int64_t seconds_ = kZeroSeconds;
  int32_t nanos_ = 0;
  Zone zone_ = Zone::UTC();
};

// Seconds from 0000-01-01T00:00:00Z to the Unix epoch.
inline constexpr int64_t kDurationOffset = 62167219200;

const Time& UnboundedFutureTime();  // Unix seconds INT64_MAX, local zone: "never"
const Time& UnboundedPastTime();    // Unix seconds -INT64_MAX, local zone: "never"
const Time& DurationZeroTime();     // 0000-01-01T00:00:00Z, the origin of durations

bool IsNever(const Time& t);

// Durations are time points counted from DurationZeroTime; both directions wrap at the ends of
// the 64-bit range instead of overflowing.
Time DurationToTime(int64_t seconds);
int64_t TimeToDuration(const Time& t);

// Wrapping arithmetic on seconds.
inline int64_t WrapAdd(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
inline int64_t WrapSub(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

}  // namespace kyt::timex
