/*
 * Runs the methods of text values: contains, in, notIn, find, case changes, length, lines, split
 * and trim, along with slice comparisons that yield a text and not a bool. The contains, in, notIn
 * and find handlers start with textAndArg, which settles nulls, wrong forms and unresolved
 * arguments. The split and trim handlers do those steps themselves, because a null argument is an
 * error there. A ContainsTest judges one value, so the same test serves a single argument and the
 * elements of a list. Trimming and splitting on an empty separator go by UTF-8 characters, while
 * length counts bytes.
 */
#include "llx/scalar/builtin_string.h"

#include <fmt/format.h>

#include <algorithm>

#include "llx/executor.h"
#include "llx/wrappers.h"
#include "types/pattern_cache.h"
#include "types/textforms.h"
#include "types/unicode.h"
#include "utils/strings.h"

namespace kyt::llx {
namespace {

using types::HostValue;

// Built on the first call and shared afterwards; callers get a reference to the one object.
const types::Type& stringListType() {
  static const types::Type t = types::Array(types::String);
  return t;
}

// The pointer is null for a value of another form and otherwise borrows from v, so v must outlive
// its use.
const std::string* textOf(const RawDataPtr& v) { return v->Value.If<std::string>(); }

// Compiled code gives these methods texts; anything else fails the call instead of stopping.
Outcome notText(std::string_view method, const HostValue& v) {
  return Outcome::Fail(fmt::format("`{}` needs a text, got {}", method, v.FormName()));
}

// One character of a cutset or of the ends of a text: a byte that is not part of well-formed
// UTF-8 counts as U+FFFD.
int32_t runeAt(std::string_view s, size_t i, size_t* size) {
  // The size is reported for malformed bytes too, because callers step through the text by it.
  DecodedRune d = DecodeRune(s, i);
  *size = d.size;
  return d.rune < 0 ? 0xFFFD : d.rune;
}

// The character that ends `s`, read the same way.
int32_t runeBefore(std::string_view s, size_t* size) {
  DecodedRune d = DecodeLastRune(s);
  *size = d.size;
  return d.rune < 0 ? 0xFFFD : d.rune;
}

bool isCamelBoundary(char c) {
  // Plain char may be signed, so the cast keeps bytes from 128 up out of the ranges below. Those
  // ranges are the ASCII punctuation, '_' and '-' included; bytes of multi-byte characters are no
  // boundary.
  auto u = static_cast<unsigned char>(c);
  bool punct = (u >= 33 && u <= 47) || (u >= 58 && u <= 64) || (u >= 91 && u <= 96) ||
               (u >= 123 && u <= 126);
  return punct || c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// The bound text and the resolved first argument, both present; or the outcome that ends the
// call first: `onNull` for a null on either side (the argument is then not resolved when the
// text is null), a wait or an error handed on, or the call's failure for a bound value that is
// no text.
struct TextAndArg {
  // Points into the bound value, so it must not be kept longer than that value.
  const std::string* text = nullptr;
  RawDataPtr arg;
  Outcome early;
  // Callers have to test this first: text and arg are set only when it is true, and early holds
  // the outcome to return only when it is false.
  bool ok() const { return arg != nullptr; }
};

TextAndArg textAndArg(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref,
                      std::string_view method, const RawDataPtr& onNull) {
  if (bound->Value.IsNone()) return {nullptr, nullptr, Outcome::Of(onNull)};
  const std::string* text = textOf(bound);
  if (text == nullptr) return {nullptr, nullptr, notText(method, bound->Value)};
  wrap::Right arg = wrap::resolveRight(e, chunk, ref);
  if (!arg.ok()) return {nullptr, nullptr, arg.handOn};
  if (arg.value->Value.IsNone()) return {nullptr, nullptr, Outcome::Of(onNull)};
  // The argument is moved in, so the struct keeps the resolved value alive while the method works
  // on it.
  return {text, std::move(arg.value), {}};
}

// The pieces come by value so that their bytes can be moved into the list.
RawDataPtr stringList(std::vector<std::string> pieces) {
  types::List list;
  list.reserve(pieces.size());
  for (std::string& p : pieces) list.emplace_back(std::move(p));
  return types::ArrayData(std::move(list), types::String);
}

// in and notIn: `found` answers a match, `missing` the rest.
Outcome membership(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref,
                   const char* method, const RawDataPtr& found, const RawDataPtr& missing) {
  // A null on either side counts as not found, so it answers false for in and true for notIn.
  TextAndArg in = textAndArg(e, bound, chunk, ref, method, missing);
  if (!in.ok()) return in.early;
  const std::string* text = in.text;
  const types::ListPtr* list = in.arg->Value.If<types::ListPtr>();
  if (list == nullptr || !*list) {
    return Outcome::Fail(
        fmt::format("`{}` needs a list, got {}", method, in.arg->Value.FormName()));
  }
  for (const HostValue& el : **list) {
    const std::string* s = el.If<std::string>();
    // Elements are checked only up to the first match. Looking for "a" in ["a", 1] succeeds, while
    // looking for "b" reaches the 1 and fails the call.
    if (s == nullptr) return Outcome::Fail("invalid type in array");
    if (*s == *text) return Outcome::Of(found);
  }
  return Outcome::Of(missing);
}

// A null bound value gives a null of the bound type; otherwise f of the text.
template <RawDataPtr (*F)(std::string_view)>
Outcome onText(const RawDataPtr& bound, const char* method) {
  if (bound->Value.IsNone()) return Outcome::Of(types::NewData(bound->Type, {}));
  const std::string* text = textOf(bound);
  if (text == nullptr) return notText(method, bound->Value);
  return Outcome::Of(F(*text));
}

RawDataPtr downcase(std::string_view s) {
  return types::StringData(types::MapCase(s, types::Case::kLower));
}
RawDataPtr upcase(std::string_view s) {
  return types::StringData(types::MapCase(s, types::Case::kUpper));
}
RawDataPtr camelcase(std::string_view s) { return types::StringData(Camelcase(s)); }

}  // namespace

RawDataPtr sliceFound(const HostValue& l, const HostValue& r) {
  const std::string* text = l.If<std::string>();
  const std::string* s = r.If<std::string>();
  if (text == nullptr || s == nullptr) {
    return types::ErrorData(types::String, kyt::Error::New("string slice == needs two texts"));
  }
  // The result is the part looked for, or an empty text: "ell" against "hello" gives "ell", "xyz"
  // gives "".
  return types::StringData(text->find(*s) != std::string::npos ? *s : std::string());
}

RawDataPtr sliceFoundDict(const HostValue& l, const HostValue& r) {
  const std::string* text = l.If<std::string>();
  if (text == nullptr) {
    return types::ErrorData(types::String, kyt::Error::New("string slice == needs a text"));
  }
  std::optional<std::string> s = dictValueText(r);
  bool found = s && text->find(*s) != std::string::npos;
  // Unlike sliceFound this gives back the whole left text: "port 22" against the int 22 yields
  // "port 22".
  return types::StringData(found ? *text : std::string());
}

RawDataPtr sliceFoundInList(const HostValue& l, const HostValue& r) {
  const std::string* text = l.If<std::string>();
  const types::ListPtr* list = r.If<types::ListPtr>();
  if (text == nullptr || list == nullptr || !*list) {
    return types::ErrorData(types::String,
                            kyt::Error::New("string slice == needs a text and a list of texts"));
  }
  for (const HostValue& el : **list) {
    const std::string* s = el.If<std::string>();
    if (s == nullptr) {
      return types::ErrorData(types::String,
                              kyt::Error::New("string slice == needs a list of texts"));
    }
    // The first hit in list order wins, not the earliest in the text: "hello" against ["x", "lo",
    // "he"] gives "lo".
    if (text->find(*s) != std::string::npos) return types::StringData(*s);
  }
  return types::StringData("");
}

namespace {}  // namespace

std::optional<std::string> dictValueText(const HostValue& v) {
  if (const std::string* s = v.If<std::string>()) return *s;
  if (const int64_t* n = v.If<int64_t>()) return std::to_string(*n);
  if (const double* f = v.If<double>()) return types::ShortestFixed(*f);
  // Null, bools, lists and other forms have no text here; the callers take that as no match, not
  // as an error.
  return std::nullopt;
}

kyt::Result<bool> opStringContainsString(std::string_view text, const HostValue& v) {
  const std::string* s = v.If<std::string>();
  // A value that is no text is simply not contained. An empty text is contained in any text.
  return s != nullptr && text.find(*s) != std::string_view::npos;
}

kyt::Result<bool> opStringContainsInt(std::string_view text, const HostValue& v) {
  const int64_t* n = v.If<int64_t>();
  // The int is looked for as digits, so 23 is contained in "1234".
  return n != nullptr && text.find(std::to_string(*n)) != std::string_view::npos;
}

kyt::Result<bool> opStringContainsDict(std::string_view text, const HostValue& v) {
  std::optional<std::string> s = dictValueText(v);
  return s && text.find(*s) != std::string_view::npos;
}

kyt::Result<bool> opStringContainsRegex(std::string_view text, const HostValue& v) {
  const std::string* pattern = v.If<std::string>();
  // Only a pattern that does not compile is an error; a value that is no text is no match.
  if (pattern == nullptr) return false;
  auto re = types::CompilePattern(*pattern);
  if (!re) return kyt::Fail("Failed to compile regular expression: " + *pattern);
  return re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), **re);
}

Outcome stringContainsOther(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk,
                            uint64_t ref, ContainsTest test) {
  TextAndArg in = textAndArg(e, bound, chunk, ref, "contains", types::SharedFalse());
  if (!in.ok()) return in.early;
  kyt::Result<bool> found = test(*in.text, in.arg->Value);
  // The test's error, such as a pattern that does not compile, fails the whole call.
  if (!found) return Outcome::Fail(found.error());
  return Outcome::Of(types::BoolData(*found));
}

Outcome stringContainsArrayOther(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk,
                                 uint64_t ref, ContainsTest test) {
  TextAndArg in = textAndArg(e, bound, chunk, ref, "contains", types::SharedFalse());
  if (!in.ok()) return in.early;
  const types::ListPtr* list = in.arg->Value.If<types::ListPtr>();
  if (list == nullptr || !*list) {
    return Outcome::Fail("`contains` needs a list, got " + in.arg->Value.FormName());
  }
  for (const HostValue& el : **list) {
    kyt::Result<bool> found = test(*in.text, el);
    // An error ends the search at its element, but elements after a match are not tested, so a bad
    // pattern behind a match goes unnoticed.
    if (!found) return Outcome::Fail(found.error());
    if (*found) return Outcome::Of(types::BoolData(true));
  }
  // An empty list ends here as well.
  return Outcome::Of(types::BoolData(false));
}

Outcome stringInArray(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  return membership(e, bound, chunk, ref, "in", types::SharedTrue(), types::SharedFalse());
}

Outcome stringNotInArray(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk,
                         uint64_t ref) {
  return membership(e, bound, chunk, ref, "notIn", types::SharedFalse(), types::SharedTrue());
}

Outcome stringFindV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  // A null text or a null pattern gives an empty list, not a null.
  TextAndArg in = textAndArg(e, bound, chunk, ref, "find", stringList({}));
  if (!in.ok()) return in.early;
  const std::string* text = in.text;
  const std::string* pattern = textOf(in.arg);
  if (pattern == nullptr) {
    return Outcome::Fail("`find` needs a pattern text, got " + in.arg->Value.FormName());
  }
  auto re = types::CompilePattern(*pattern);
  if (!re) return Outcome::Fail("Failed to compile regular expression: " + *pattern);

  // Matching runs on the whole text with a moving start, not on a shortened copy, so ^ and \b
  // still see what lies before pos.
  const re2::StringPiece whole(*text);
  const size_t end = text->size();
  std::vector<std::string> found;
  size_t pos = 0;
  // npos stands for "no match yet", so an empty match at offset 0 is accepted.
  size_t prevEnd = std::string::npos;
  // pos may equal end, which gives an empty match at the very end its try.
  while (pos <= end) {
    re2::StringPiece m;
    // One submatch is requested, so the list receives whole matches and not capture groups.
    if (!(*re)->Match(whole, pos, end, re2::RE2::UNANCHORED, &m, 1)) break;
    // The match points into the text, so the pointer difference is its byte offset.
    size_t from = static_cast<size_t>(m.data() - whole.data());
    size_t to = from + m.size();
    bool accept = true;
    // The match ends where the search began, so it is empty. Pattern "a*" on "baac" accepts "" at
    // 0, then "aa" from 1 to 3, rejects the empty match at 3 because it touches "aa", and accepts
    // the one at 4. The result is "", "aa", "".
    if (to == pos) {
      // An empty match here: not right after the previous match, and the next try starts one
      // character on.
      accept = from != prevEnd;
      if (pos >= end) {
        // Going past end stops the loop; leaving pos at end would find the same empty match
        // forever.
        pos = end + 1;
      } else {
        // The step covers a whole character, so the next search does not start inside a multi-byte
        // one.
        size_t width = 0;
        runeAt(*text, pos, &width);
        pos += width;
      }
    } else {
      // An empty match further on also lands here. The next round finds it again at pos and drops
      // it, since it starts at prevEnd.
      pos = to;
    }
    // Recorded for rejected matches too, before the next round compares against it.
    prevEnd = to;
    if (accept) found.emplace_back(m.data(), m.size());
  }
  return Outcome::Of(stringList(std::move(found)));
}

Outcome stringDowncaseV2(BlockExecutor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  return onText<downcase>(bound, "downcase");
}

Outcome stringUpcaseV2(BlockExecutor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  return onText<upcase>(bound, "upcase");
}

Outcome stringCamelcaseV2(BlockExecutor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  return onText<camelcase>(bound, "camelcase");
}

Outcome stringLengthV2(BlockExecutor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  if (bound->Value.IsNone()) return Outcome::Of(types::NewData(types::Int, {}));
  const std::string* text = textOf(bound);
  if (text == nullptr) return notText("length", bound->Value);
  // This is the byte count: "é" in UTF-8 gives 2.
  return Outcome::Of(types::IntData(text->size()));
}

Outcome stringLinesV2(BlockExecutor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  if (bound->Value.IsNone()) return Outcome::Of(types::NewData(stringListType(), {}));
  const std::string* text = textOf(bound);
  if (text == nullptr) return notText("lines", bound->Value);
  // A closing newline leaves an empty last piece, so "a\nb\n" gives "a", "b", "". A carriage
  // return stays in its piece.
  return Outcome::Of(stringList(SplitText(*text, "\n")));
}

Outcome stringSplitV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  if (bound->Value.IsNone()) return Outcome::Of(types::NewData(stringListType(), {}));
  const std::string* text = textOf(bound);
  if (text == nullptr) return notText("split", bound->Value);
  wrap::Right arg = wrap::resolveRight(e, chunk, ref);
  if (!arg.ok()) return arg.handOn;
  if (arg.value->Value.IsNone()) {
    // A null separator gives a list value carrying an error, while a separator of another form
    // fails the call.
    return Outcome::Of(types::ErrorData(
        stringListType(), kyt::Error::New("failed to split string, separator was null")));
  }
  const std::string* sep = textOf(arg.value);
  if (sep == nullptr) {
    return Outcome::Fail("`split` needs a separator text, got " + arg.value->Value.FormName());
  }
  return Outcome::Of(stringList(SplitText(*text, *sep)));
}

Outcome stringTrimV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  if (bound->Value.IsNone()) return Outcome::Of(types::NewData(bound->Type, {}));
  const std::string* text = textOf(bound);
  if (text == nullptr) return notText("trim", bound->Value);
  // Without an argument the cutset is space, tab, newline and carriage return.
  if (!chunk.Function || chunk.Function->Args.empty()) {
    // TrimCutset returns a view into the bound text, so the result has to be copied into its own
    // string.
    return Outcome::Of(types::StringData(std::string(TrimCutset(*text, " \t\n\r"))));
  }
  wrap::Right arg = wrap::resolveRight(e, chunk, ref);
  if (!arg.ok()) return arg.handOn;
  if (arg.value->Value.IsNone()) {
    return Outcome::Of(
        types::ErrorData(bound->Type, kyt::Error::New("failed to trim string, cutset was null")));
  }
  const std::string* cutset = textOf(arg.value);
  if (cutset == nullptr) {
    return Outcome::Fail("`trim` needs a cutset text, got " + arg.value->Value.FormName());
  }
  return Outcome::Of(types::StringData(std::string(TrimCutset(*text, *cutset))));
}

// Drops each boundary run that stands before a letter and puts that letter in title case:
// "foo_bar-baz" gives "fooBarBaz" and "_foo" gives "Foo". A run before anything else is kept, so
// "foo_1" is unchanged.
std::string Camelcase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    // Copying byte by byte keeps multi-byte characters whole, because none of their bytes is a
    // boundary.
    if (!isCamelBoundary(text[i])) {
      out += text[i++];
      continue;
    }
    size_t j = i;
    while (j < text.size() && isCamelBoundary(text[j])) ++j;
    // A run that reaches the end of the text has no letter after it and is copied below.
    if (j < text.size()) {
      // The letter may take several bytes, so it is decoded and i moves on by its full size.
      DecodedRune d = DecodeRune(text, j);
      if (d.rune >= 0 && IsLetter(d.rune)) {
        AppendRune(out, types::MapRune(d.rune, types::Case::kTitle));
        i = j + d.size;
        continue;
      }
    }
    // No letter after the run: no match starts inside it either.
    out.append(text.substr(i, j - i));
    // The text at j is no boundary, so the next round copies it and the loop advances.
    i = j;
  }
  return out;
}

// Removes characters found in the cutset from both ends, in any order: "xxhixy" with "xy" gives
// "hi". The result is a view, so the text must outlive it.
std::string_view TrimCutset(std::string_view text, std::string_view cutset) {
  std::vector<int32_t> set;
  // runeAt sets n before i += n uses it. A malformed cutset byte enters the set as U+FFFD and so
  // trims malformed bytes of the text too.
  for (size_t i = 0, n = 0; i < cutset.size(); i += n) set.push_back(runeAt(cutset, i, &n));
  auto inSet = [&](int32_t r) { return std::find(set.begin(), set.end(), r) != set.end(); };
  size_t from = 0, to = text.size();
  while (from < to) {
    size_t n = 0;
    if (!inSet(runeAt(text.substr(0, to), from, &n))) break;
    from += n;
  }
  while (to > from) {
    size_t n = 0;
    // The second test keeps the end from moving in front of the start already fixed by the first
    // loop.
    if (!inSet(runeBefore(text.substr(0, to), &n)) || to - n < from) break;
    to -= n;
  }
  return text.substr(from, to - from);
}

std::vector<std::string> SplitText(std::string_view text, std::string_view separator) {
  std::vector<std::string> out;
  // This case must come first: find would locate an empty separator at 0, nothing would be
  // removed, and the loop below would not end. Here an empty text gives no pieces, while with a
  // real separator it gives one empty piece.
  if (separator.empty()) {
    for (size_t i = 0, n = 0; i < text.size(); i += n) {
      runeAt(text, i, &n);
      out.emplace_back(text.substr(i, n));
    }
    return out;
  }
  while (true) {
    size_t at = text.find(separator);
    // When nothing is found, at is npos and substr takes the rest as the last piece. "a,b," split
    // on "," gives "a", "b", "".
    out.emplace_back(text.substr(0, at));
    if (at == std::string_view::npos) return out;
    text.remove_prefix(at + separator.size());
  }
}

}  // namespace kyt::llx
