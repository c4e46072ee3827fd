/*
 * Compares two present scalars, matches texts and numbers against patterns, and answers the null
 * and empty tests. When a number meets a text or a pattern, the number is written out with intText
 * or floatText and the text is not parsed. Both operand orders of a pattern comparison end in
 * patternMatches, and both empty tests in emptyTest, so a rule changed there changes for the pair.
 */
#include "llx/scalar/builtin_equality.h"

#include <charconv>

#include "types/pattern_cache.h"
#include "types/textforms.h"

namespace kyt::llx {

std::string intText(int64_t n) {
  // The longest int64 text, "-9223372036854775808", has 20 characters, so to_chars cannot run out
  // of room and ec needs no check.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
  return std::string(buf, end);
}

std::string floatText(double f) { return types::ShortestFixed(f); }

namespace {

// Whether the pattern matches somewhere in the text; a pattern that does not compile gives its
// error.
kyt::Result<bool> patternMatches(std::string_view pattern, std::string_view text) {
  auto re = types::CompilePattern(pattern);
  if (!re) return kyt::Fail("Failed to compile regular expression: " + std::string(pattern));
  // The match is unanchored: pattern "1" matches the int 210 unless it carries its own ^ and $.
  return re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), **re);
}

}  // namespace

bool opBoolCmpBool(bool l, bool r) { return l == r; }
bool opIntCmpInt(int64_t l, int64_t r) { return l == r; }
bool opFloatCmpFloat(double l, double r) { return l == r; }
// Large ints round: 9007199254740993 equals the double 9007199254740992.
bool opIntCmpFloat(int64_t l, double r) { return static_cast<double>(l) == r; }
bool opFloatCmpInt(double l, int64_t r) { return l == static_cast<double>(r); }
bool opStringCmpString(const std::string& l, const std::string& r) { return l == r; }
// "7" equals 7, but "07" and "+7" do not.
bool opStringCmpInt(const std::string& l, int64_t r) { return l == intText(r); }
bool opIntCmpString(int64_t l, const std::string& r) { return intText(l) == r; }
bool opStringCmpFloat(const std::string& l, double r) { return l == floatText(r); }
bool opFloatCmpString(double l, const std::string& r) { return floatText(l) == r; }
bool opStringCmpBool(const std::string& l, bool r) { return l == (r ? "true" : "false"); }
bool opBoolCmpString(bool l, const std::string& r) { return opStringCmpBool(r, l); }

kyt::Result<bool> opStringCmpRegex(const std::string& text, const std::string& pattern) {
  return patternMatches(pattern, text);
}
kyt::Result<bool> opRegexCmpString(const std::string& pattern, const std::string& text) {
  return patternMatches(pattern, text);
}
kyt::Result<bool> opIntCmpRegex(int64_t n, const std::string& pattern) {
  return patternMatches(pattern, intText(n));
}
kyt::Result<bool> opRegexCmpInt(const std::string& pattern, int64_t n) {
  return patternMatches(pattern, intText(n));
}
kyt::Result<bool> opFloatCmpRegex(double f, const std::string& pattern) {
  return patternMatches(pattern, floatText(f));
}
kyt::Result<bool> opRegexCmpFloat(const std::string& pattern, double f) {
  return patternMatches(pattern, floatText(f));
}

bool opTimeCmpTime(const TimePtr& l, const TimePtr& r) {
  // Past this line both pointers are set and may be dereferenced.
  if (!l || !r) return !l && !r;
  if (timex::IsNever(*l) && timex::IsNever(*r)) return true;
  return l->Equal(*r);
}

bool opStringCmpNil(const HostValue& l, const HostValue&) { return l.IsNone(); }

bool opTimeCmpNil(const RawData& l, const RawData*) {
  if (l.Value.IsNone()) return true;
  const TimePtr* t = l.Value.If<TimePtr>();
  // A present value of another form is not null, so it answers false.
  return t != nullptr && !*t;
}

namespace {

// Whether a present text or IP address is empty; none for any other form.
std::optional<bool> isEmpty(const HostValue& v) {
  if (const std::string* s = v.If<std::string>()) return s->empty();
  if (const types::IPPtr* ip = v.If<types::IPPtr>()) return !*ip || (*ip)->Address.empty();
  // None keeps "cannot be judged" apart from "not empty"; emptyTest turns it into a failure.
  return std::nullopt;
}

Outcome emptyTest(const RawDataPtr& bound, bool negate) {
  // Null counts as empty and is answered first, because isEmpty has no answer for it.
  if (bound->Value.IsNone())
    return Outcome::Of(negate ? types::SharedFalse() : types::SharedTrue());
  std::optional<bool> empty = isEmpty(bound->Value);
  if (!empty) return Outcome::Fail(wrap::wrongForm("left", "string"));
  // The comparison flips the answer for !=: an empty text gives true != false, so true, for == and
  // true != true, so false, for !=.
  return Outcome::Of(types::BoolData(*empty != negate));
}

}  // namespace

Outcome stringCmpEmptyV2(BlockExecutor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  return emptyTest(bound, false);
}

Outcome stringNotEmptyV2(BlockExecutor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  return emptyTest(bound, true);
}

}  // namespace kyt::llx
