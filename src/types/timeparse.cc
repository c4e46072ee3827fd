/*
 * Parses date and time text against strptime-like layouts. Parse looks a layout up by name, takes
 * the given text as the layout itself, or tries the default ones in turn; a Reader then walks the
 * layout and consumes the value from the front as literals and directives match. Directives only
 * fill Fields, and the time is built after the whole value has been read, because the hour, the
 * day and the zone can depend on parts that come later. A Reader holds views and a shrinking
 * input, so it serves one run over text that outlives it.
 */
#include "types/timeparse.h"

#include <array>
#include <cctype>
#include <map>
#include <optional>
#include <string>

#include "utils/strings.h"

namespace kyt::timex {
namespace {

constexpr std::array<std::string_view, 12> kMonths = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};
constexpr std::array<std::string_view, 7> kWeekdays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};

// The offset that the local zone gives `abbreviation` within about a year of `around`, found by
// probing every fortnight: the C library offers no look-up by name.
std::optional<int32_t> localOffsetNamed(std::string_view abbreviation, int64_t around) {
  constexpr int64_t kStep = 14 * 24 * 3600;
  // 27 steps of 14 days reach 378 days to either side, nearest first and the earlier date before
  // the later one. The moment `around` itself is not probed, as build compares it before calling.
  for (int64_t i = 1; i <= 27; ++i) {
    for (int64_t sign : {-1, 1}) {
      ZoneOffset z = Time::Unix(WrapAdd(around, sign * i * kStep), 0, Zone::Local()).Offset();
      if (z.abbreviation == abbreviation) return z.offset;
    }
  }
  return std::nullopt;
}

const std::map<std::string_view, std::string_view>& namedTimeLayouts() {
  static const std::map<std::string_view, std::string_view> table = {
      {"ansic", "%a %b %e %H:%M:%S %Y"},
      {"rfc822", "%d %b %y %H:%M %Z"},
      {"rfc822z", "%d %b %y %H:%M %z"},
      {"rfc850", "%A, %d-%b-%y %H:%M:%S %Z"},
      {"rfc1123", "%a, %d %b %Y %H:%M:%S %Z"},
      {"rfc1123z", "%a, %d %b %Y %H:%M:%S %z"},
      {"rfc3339", "%Y-%m-%dT%H:%M:%S%:z"},
      {"kitchen", "%-I:%M%p"},
      {"stamp", "%b %e %H:%M:%S"},
      {"datetime", "%Y-%m-%d %H:%M:%S"},
      {"date", "%Y-%m-%d"},
      {"time", "%H:%M:%S"},
  };
  return table;
}

// Tried in this order, and the first match wins. Every name here must be a key of the table above,
// since at() throws otherwise.
constexpr std::array<std::string_view, 12> kDefaultTimeLayouts = {
    "rfc3339", "datetime", "date",    "time",   "rfc1123", "rfc1123z",
    "ansic",   "rfc822",   "rfc822z", "rfc850", "kitchen", "stamp"};

bool digit(char c) { return c >= '0' && c <= '9'; }

// month must be 1 to 12, as it indexes the table. Of the years divisible by 100, those divisible
// by 400 are leap: 2000 is, 1900 is not. Year 0 counts as leap, so a layout without a year accepts
// February 29.
int daysIn(int month, int64_t year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// The defaults fill in what a layout lacks: a time of day alone lands on January 1 of year 0, in
// UTC.
struct Fields {
  int64_t year = 0;
  int month = 1, day = 1, hour = 0, minute = 0, second = 0;
  int32_t nanos = 0;
  std::optional<bool> pm;
  std::optional<int32_t> offset;
  bool utc = false;  // "Z" in place of an offset
  std::optional<std::string> abbreviation;
};

class Reader {
 public:
  // A quiet reader fails with one fixed error and writes no text: trying layout after layout
  // keeps only whether one read, and each failure's text copied the whole value.
  Reader(std::string_view value, std::string_view layout, bool quiet = false)
      : in_(value), layout_(layout), quiet_(quiet) {}

  kyt::Result<Time> Run() {
    Fields f;
    size_t li = 0;
    while (li < layout_.size()) {
      char c = layout_[li];
      if (c != '%' || li + 1 >= layout_.size()) {
        if (in_.empty() || in_[0] != c) return fail(std::string_view(&layout_[li], 1));
        in_.remove_prefix(1);
        ++li;
        continue;
      }
      std::string_view directive = layout_.substr(li, 2);
      // These two directives are three characters long; compare() clips at the end of the layout,
      // so a short rest simply does not match.
      if (layout_.compare(li, 3, "%-I") == 0 || layout_.compare(li, 3, "%:z") == 0) {
        directive = layout_.substr(li, 3);
      }
      li += directive.size();
      KYT_RETURN_IF_ERROR(field(directive, f));
    }
    // A match must use up the value, which is how the date layout rejects a text meant for
    // datetime.
    if (!in_.empty()) {
      if (quiet_) return kyt::Fail(QuietError());
      return kyt::Fail("parsing time \"" + std::string(original_) + "\": extra text \"" +
                       std::string(in_) + "\"");
    }
    return build(f);
  }

 private:
  static const kyt::Error& QuietError() {
    static const kyt::Error e = kyt::Error::New("parsing time: no match");
    return e;
  }

  std::unexpected<kyt::Error> fail(std::string_view element) {
    if (quiet_) return kyt::Fail(QuietError());
    return kyt::Fail("parsing time \"" + std::string(original_) + "\" as \"" +
                     std::string(layout_) + "\": cannot parse \"" + std::string(in_) + "\" as \"" +
                     std::string(element) + "\"");
  }

  // Exactly `n` digits, or 1 to `n` digits when not fixed.
  std::optional<int64_t> number(size_t n, bool fixed) {
    // Takes no more than n digits and leaves the rest: "123" with n = 2 gives 12 and leaves "3".
    // On failure the input is untouched.
    size_t k = 0;
    while (k < n && k < in_.size() && digit(in_[k])) ++k;
    if (k == 0 || (fixed && k != n)) return std::nullopt;
    int64_t v = 0;
    for (size_t i = 0; i < k; ++i) v = v * 10 + (in_[i] - '0');
    in_.remove_prefix(k);
    return v;
  }

  // A name from the table, full or as its first three letters, matched without case.
  std::optional<int> name(const auto& table, bool full) {
    for (size_t i = 0; i < table.size(); ++i) {
      // The short form takes three letters even from a full name: of "January" it consumes "Jan",
      // and "uary" is left to fail against the next layout element.
      std::string_view want = full ? table[i] : table[i].substr(0, 3);
      if (in_.size() >= want.size() && AsciiEqualFold(in_.substr(0, want.size()), want)) {
        in_.remove_prefix(want.size());
        return static_cast<int>(i);
      }
    }
    return std::nullopt;
  }

  std::optional<int32_t> offset(bool colon, bool allowZ) {
    if (allowZ && !in_.empty() && in_[0] == 'Z') {
      in_.remove_prefix(1);
      return 0;
    }
    if (in_.empty() || (in_[0] != '+' && in_[0] != '-')) return std::nullopt;
    int sign = in_[0] == '-' ? -1 : 1;
    in_.remove_prefix(1);
    auto hh = number(2, true);
    if (!hh) return std::nullopt;
    if (colon) {
      if (in_.empty() || in_[0] != ':') return std::nullopt;
      in_.remove_prefix(1);
    }
    auto mm = number(2, true);
    if (!mm || *hh > 23 || *mm > 59) return std::nullopt;
    // "-0530" gives -(5 * 3600 + 30 * 60) = -19800 seconds.
    return sign * static_cast<int32_t>(*hh * 3600 + *mm * 60);
  }

  kyt::Status field(std::string_view d, Fields& f) {
    // Some input may already be consumed when a check fails; going back to this point makes the
    // error text show the value from the start of the field.
    std::string_view before = in_;
    auto bad = [&]() -> kyt::Status {
      in_ = before;
      return fail(d);
    };
    if (d == "%%") {
      if (in_.empty() || in_[0] != '%') return bad();
      in_.remove_prefix(1);
    } else if (d == "%Y") {
      auto v = number(4, true);
      if (!v) return bad();
      f.year = *v;
    } else if (d == "%y") {
      auto v = number(2, true);
      if (!v) return bad();
      // Two-digit years turn at 69: "69" gives 1969 and "68" gives 2068.
      f.year = *v >= 69 ? 1900 + *v : 2000 + *v;
    } else if (d == "%m") {
      auto v = number(2, true);
      if (!v || *v < 1 || *v > 12) return bad();
      f.month = static_cast<int>(*v);
    } else if (d == "%b" || d == "%B") {
      auto v = name(kMonths, d == "%B");
      if (!v) return bad();
      f.month = *v + 1;
    } else if (d == "%a" || d == "%A") {
      if (!name(kWeekdays, d == "%A")) return bad();
    } else if (d == "%d" || d == "%e") {
      // %e allows a day padded with a space or not padded, so " 5" and "5" both read as 5, while
      // %d insists on two digits.
      if (d == "%e" && !in_.empty() && in_[0] == ' ') in_.remove_prefix(1);
      auto v = number(2, d == "%d");
      if (!v || *v < 1 || *v > 31) return bad();
      f.day = static_cast<int>(*v);
    } else if (d == "%H") {
      auto v = number(2, false);
      if (!v || *v > 23) return bad();
      f.hour = static_cast<int>(*v);
    } else if (d == "%-I") {
      auto v = number(2, false);
      if (!v || *v < 1 || *v > 12) return bad();
      f.hour = static_cast<int>(*v);
    } else if (d == "%p") {
      if (in_.starts_with("AM")) {
        f.pm = false;
      } else if (in_.starts_with("PM")) {
        f.pm = true;
      } else {
        return bad();
      }
      in_.remove_prefix(2);
    } else if (d == "%M") {
      auto v = number(2, true);
      if (!v || *v > 59) return bad();
      f.minute = static_cast<int>(*v);
    } else if (d == "%S") {
      auto v = number(2, true);
      if (!v || *v > 59) return bad();
      f.second = static_cast<int>(*v);
      fraction(f);
    } else if (d == "%z" || d == "%:z") {
      // Noted before offset() consumes the Z; afterwards "Z" and "+00:00" would both be just
      // offset 0.
      f.utc = d == "%:z" && in_.starts_with("Z");
      auto v = offset(d == "%:z", d == "%:z");
      if (!v) return bad();
      f.offset = *v;
    } else if (d == "%Z") {
      size_t k = 0;
      while (k < in_.size() && std::isalpha(static_cast<unsigned char>(in_[k]))) ++k;
      // The length test comes first, so in_[0] is not read when there are no letters. A run of six
      // or more letters fails as a whole rather than being cut.
      if (k < 3 || k > 5 || !std::isupper(static_cast<unsigned char>(in_[0]))) return bad();
      f.abbreviation = std::string(in_.substr(0, k));
      in_.remove_prefix(k);
    } else {
      return kyt::Fail("unknown layout directive \"" + std::string(d) + "\"");
    }
    return {};
  }

  // A fraction may follow the seconds even where the layout has none.
  void fraction(Fields& f) {
    // A point or comma with no digit behind it is left unread, to be matched against the layout or
    // reported as extra text.
    if (in_.size() < 2 || (in_[0] != '.' && in_[0] != ',') || !digit(in_[1])) return;
    in_.remove_prefix(1);
    int32_t nanos = 0;
    size_t k = 0;
    for (; k < in_.size() && digit(in_[k]); ++k) {
      // Digits after the ninth are consumed but dropped, which keeps the value below 1e9 and
      // inside int32_t. Shorter fractions are padded below, so ".5" becomes 500000000.
      if (k < 9) nanos = nanos * 10 + (in_[k] - '0');
    }
    for (size_t pad = k; pad < 9; ++pad) nanos *= 10;
    in_.remove_prefix(k);
    f.nanos = nanos;
  }

  kyt::Result<Time> build(Fields f) {
    // Converts from the 12-hour clock: 12 AM is hour 0, 12 PM stays 12 and 1 PM becomes 13.
    if (f.pm) {
      if (*f.pm && f.hour < 12) f.hour += 12;
      if (!*f.pm && f.hour == 12) f.hour = 0;
    }
    // Checked here because the day may be read before the month and the year, as in "31 Apr 2024".
    if (f.day > daysIn(f.month, f.year)) {
      if (quiet_) return kyt::Fail(QuietError());
      return kyt::Fail("parsing time \"" + std::string(original_) + "\": day out of range");
    }
    if (f.offset) {
      if (f.utc) {
        return Time::FromCivil(f.year, f.month, f.day, f.hour, f.minute, f.second, f.nanos,
                               Zone::UTC());
      }
      return Time::FromCivil(f.year, f.month, f.day, f.hour, f.minute, f.second, f.nanos,
                             Zone::Fixed("", *f.offset));
    }
    if (f.abbreviation) {
      if (*f.abbreviation == "UTC") {
        return Time::FromCivil(f.year, f.month, f.day, f.hour, f.minute, f.second, f.nanos,
                               Zone::UTC());
      }
      // An abbreviation the local zone uses takes the offset it stands for there, also on a
      // date when the zone's other season is in force ("EST" in July in New York is -0500).
      Time local = Time::FromCivil(f.year, f.month, f.day, f.hour, f.minute, f.second, f.nanos,
                                   Zone::Local());
      if (local.Offset().abbreviation == *f.abbreviation) return local;
      if (auto offset = localOffsetNamed(*f.abbreviation, local.Seconds())) {
        Time fixed = Time::FromCivil(f.year, f.month, f.day, f.hour, f.minute, f.second, f.nanos,
                                     Zone::Fixed(*f.abbreviation, *offset));
        // The same instant on the local clock: in New York, 12:00 EST on a July day is 17:00 UTC
        // and comes back as 13:00 EDT.
        return fixed.In(Zone::Local());
      }
      // An abbreviation the probes did not find keeps its name but gets offset 0, so the clock
      // reading counts as UTC.
      return Time::FromCivil(f.year, f.month, f.day, f.hour, f.minute, f.second, f.nanos,
                             Zone::Fixed(*f.abbreviation, 0));
    }
    return Time::FromCivil(f.year, f.month, f.day, f.hour, f.minute, f.second, f.nanos,
                           Zone::UTC());
  }

  std::string_view in_;
  std::string_view layout_;
  // Initialized from in_, so it must stay declared after it; it keeps the whole value for error
  // texts while in_ shrinks.
  std::string_view original_ = in_;
  bool quiet_;
};

}  // namespace

kyt::Result<Time> Parse(std::string_view value, std::string_view layout) {
  if (!layout.empty()) {
    const auto& named = namedTimeLayouts();
    if (auto it = named.find(layout); it != named.end()) layout = it->second;
    return Reader(value, layout).Run();
  }
  for (std::string_view name : kDefaultTimeLayouts) {
    if (auto t = Reader(value, namedTimeLayouts().at(name), /*quiet=*/true).Run()) return t;
  }
  return kyt::Fail("no supported date/time format found");
}

}  // namespace kyt::timex
