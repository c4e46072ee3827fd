// == and != between scalar kinds, and the null and empty tests of scalars, versions and IP
// addresses. Handlers are boolOpV2 ("==") and boolNotOpV2 ("!=") over one comparison each, so the
// null rules are the wrappers'; the comparisons say what equality means for two present values.
#pragma once

#include <cstdint>
#include <string>

#include "llx/wrappers.h"
#include "types/value.h"

namespace kyt::llx {

using types::HostValue;
using types::RawData;
using types::TimePtr;

// Number texts as a number meets a text: decimal ints; floats in the shortest round-trip digits
// without exponent, "NaN", "+Inf", "-Inf".
std::string intText(int64_t n);
std::string floatText(double f);

bool opBoolCmpBool(bool l, bool r);
bool opIntCmpInt(int64_t l, int64_t r);
// IEEE equality: NaN equals nothing, +0 equals -0.
bool opFloatCmpFloat(double l, double r);
// The int as the nearest double.
bool opIntCmpFloat(int64_t l, double r);
bool opFloatCmpInt(double l, int64_t r);
bool opStringCmpString(const std::string& l, const std::string& r);
// The text is the number's text, byte for byte.
bool opStringCmpInt(const std::string& l, int64_t r);
bool opIntCmpString(int64_t l, const std::string& r);
bool opStringCmpFloat(const std::string& l, double r);
bool opFloatCmpString(double l, const std::string& r);
// The text is exactly "true" or "false".
bool opStringCmpBool(const std::string& l, bool r);
bool opBoolCmpString(bool l, const std::string& r);
// The pattern matches somewhere in the text (a number's text for numbers), whichever side it is
// on; a pattern that does not compile gives its error.
kyt::Result<bool> opStringCmpRegex(const std::string& text, const std::string& pattern);
kyt::Result<bool> opRegexCmpString(const std::string& pattern, const std::string& text);
kyt::Result<bool> opIntCmpRegex(int64_t n, const std::string& pattern);
kyt::Result<bool> opRegexCmpInt(const std::string& pattern, int64_t n);
kyt::Result<bool> opFloatCmpRegex(double f, const std::string& pattern);
kyt::Result<bool> opRegexCmpFloat(const std::string& pattern, double f);
// Two absent instants are equal; the two never-times equal each other; else the same instant.
bool opTimeCmpTime(const TimePtr& l, const TimePtr& r);
// Against null and empty: the left value is absent (never, once both are present).
bool opStringCmpNil(const HostValue& l, const HostValue& r);
// The left record holds no value, or an absent instant.
bool opTimeCmpNil(const RawData& l, const RawData* r);

// Also two patterns: equal only as texts.
// Strings, patterns, versions and IP addresses against null.

// Strings, patterns, versions and IP addresses against empty; no argument is read. A null value
// answers the shared true ("==") or false ("!="); a present one a new bool: a text is empty when
// it has no bytes, an IP address when it has no address bytes.
Outcome stringCmpEmptyV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk,
                         uint64_t ref);
Outcome stringNotEmptyV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk,
                         uint64_t ref);

}  // namespace kyt::llx
