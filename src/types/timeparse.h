// Reading date and time texts by named or literal layouts.
//
// Literal layouts use these directives (no locale: English names only):
//   %Y four-digit year     %y two-digit year (69-99 -> 19xx, else 20xx)
//   %m two-digit month     %b abbreviated month name   %B full month name
//   %d two-digit day       %e day of month, optionally padded with a blank
//   %H hour 0-23 (one or two digits)   %-I hour 1-12 without leading zero   %p AM or PM
//   %M two-digit minute    %S two-digit second (a fraction ".123" may follow)
//   %a abbreviated weekday %A full weekday (both read and not checked)
//   %Z zone abbreviation   %z numeric offset +hhmm   %:z "Z" or +hh:mm   %% a percent sign
// Any other character must match itself.
#pragma once

#include <string_view>

#include "types/timex.h"
#include "utils/error.h"

namespace kyt::timex {

// `layout` is one of the twelve names (ansic, rfc822, rfc822z, rfc850, rfc1123, rfc1123z, rfc3339,
// kitchen, stamp, datetime, date, time), a literal layout, or empty to try the common layouts.
kyt::Result<Time> Parse(std::string_view value, std::string_view layout);

}  // namespace kyt::timex
