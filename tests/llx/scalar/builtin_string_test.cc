// String methods through their rows: contains, in, notIn, find, the case methods, camelcase,
// length, lines, split, trim and string-slice ==, on ASCII, non-ASCII and invalid UTF-8.
#include "llx/scalar/builtin_string.h"

#include <gtest/gtest.h>

#include "llx/testing/operators.h"
#include "llx/testing/run.h"

namespace kyt::llx {
namespace {

using testing::Arg;
using testing::CallBuiltin;
using testing::CodeBuilder;
using testing::Step;
using types::HostValue;
namespace lit = testing::lit;

const types::Type kStrings = types::Array(types::String);

// An answer as text: "true", "[a|b]", "'text'", "null <type>", "error: ...", "fail: ...".
std::string shown(const Outcome& o) {
  // The order matters: a failed or waiting call has no value to look at, and a value with an error
  // must not be reported as a null or as its content. "fail:" is a failure of the call, "error:"
  // an error inside the value.
  if (o.error) return "fail: " + o.error->Message();
  if (o.wait) return "wait";
  if (!o.value) return "nothing";
  const types::RawData& v = *o.value;
  if (v.Error) return "error: " + v.Error->Message();
  if (v.Value.IsNone()) return "null " + v.Type.Label();
  if (const bool* b = v.Value.If<bool>()) return *b ? "true" : "false";
  if (const int64_t* n = v.Value.If<int64_t>()) return std::to_string(*n);
  if (const std::string* s = v.Value.If<std::string>()) return "'" + *s + "'";
  if (const types::ListPtr* l = v.Value.If<types::ListPtr>()) {
    std::string out = "[";
    for (size_t i = 0; i < (*l)->size(); ++i) {
      if (i) out += "|";
      // Elements are read as strings without asking for their form, so this branch serves lists of
      // texts only.
      out += (**l)[i].As<std::string>();
    }
    return out + "]";
  }
  return "<" + v.Value.FormName() + ">";
}

RawDataPtr str(std::string s) { return types::StringData(std::move(s)); }
// The type stays String although there is no value, so the lookup still finds the string rows.
RawDataPtr nullText() { return types::NewData(types::String, {}); }

// The key is a plain method name or a name followed by a type code, as overloaded rows are
// registered.
struct Case {
  const char* what;
  RawDataPtr bound;
  std::string key;
  std::vector<Arg> args;
  const char* want;
};

void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(shown(CallBuiltin(c.bound, c.key, c.args)), c.want);
  }
}

// There is one contains row for each type of argument, and the code of that type is part of its
// key.
std::string contains(const types::Type& t) { return "contains" + t.Code(); }

TEST(StringMethods, Contains) {
  using namespace types;
  // A dict float is searched by its shortest digits without an exponent: 2.0 as "2", and 1e23 as a
  // 1 with 23 zeros, though the nearest double is slightly smaller. Text is searched by bytes, but
  // a pattern works on characters, so "." does not match the stray \xff. A list is tried in order
  // and ends at the first match, so a bad pattern fails the call only if it is reached.
  check({
      {"a substring", str("hello"), contains(String), {lit::Str("ell")}, "true"},
      {"the empty text is in every text", str(""), contains(String), {lit::Str("")}, "true"},
      {"bytes, not characters", str("caf\xc3\xa9"), contains(String), {lit::Str("\xc3")}, "true"},
      {"a negative int", str("a-5"), contains(Int), {lit::Int(-5)}, "true"},
      {"an int not there", str("a-5"), contains(Int), {lit::Int(6)}, "false"},
      {"a dict float by its shortest text", str("v2"), contains(Dict), {lit::Float(2.0)}, "true"},
      {"a dict float without exponent",
       str("1000000000000000000000"),
       contains(Dict),
       {lit::Float(1e21)},
       "true"},
      {"a large dict float in its fewest digits",
       str("x100000000000000000000000x"),
       contains(Dict),
       {lit::Float(1e23)},
       "true"},
      {"a dict bool has no text", str("true"), contains(Dict), {lit::Bool(true)}, "false"},
      {"a pattern anywhere", str("abc12"), contains(Regex), {lit::Regex(R"(\d+$)")}, "true"},
      {"a pattern in non-ASCII text",
       str("gr\xc3\xbc\xc3\x9f"),
       contains(Regex),
       {lit::Regex(R"(\p{Ll}{3}\z)")},
       "true"},
      {"a pattern on invalid UTF-8",
       str("a\xff"
           "b"),
       contains(Regex),
       {lit::Regex("a.b")},
       "false"},
      {"a pattern that does not compile",
       str("x"),
       contains(Regex),
       {lit::Regex("[")},
       "fail: Failed to compile regular expression: ["},
      {"a null argument", str("x"), contains(String), {lit::Null()}, "false"},
      {"any of a list",
       str("hello"),
       contains(Array(String)),
       {lit::List(String, {lit::Str("x"), lit::Str("ll")})},
       "true"},
      {"an empty list", str("hello"), contains(Array(String)), {lit::List(String, {})}, "false"},
      {"ints of a list",
       str("port 22"),
       contains(Array(Int)),
       {lit::List(Int, {lit::Int(80), lit::Int(22)})},
       "true"},
      {"a null among ints counts as no match",
       str("port 22"),
       contains(Array(Int)),
       {lit::List(Int, {lit::Null(), lit::Int(23)})},
       "false"},
      {"dicts of a list",
       str("v1.5"),
       contains(Array(Dict)),
       {lit::List(Dict, {lit::Bool(true), lit::Float(1.5)})},
       "true"},
      {"the first match ends the list before a bad pattern",
       str("abc"),
       contains(Array(Regex)),
       {lit::List(Regex, {lit::Regex("b"), lit::Regex("(")})},
       "true"},
      {"a bad pattern before any match",
       str("abc"),
       contains(Array(Regex)),
       {lit::List(Regex, {lit::Regex("("), lit::Regex("b")})},
       "fail: Failed to compile regular expression: ("},
  });
  // Answers are new records, but a null text is the shared false itself.
  Outcome yes = CallBuiltin(str("a"), contains(String), {lit::Str("a")});
  // These comparisons are about the identity of the records, not about their content.
  EXPECT_NE(yes.value, SharedTrue());
  // The pattern "[" would fail to compile, so a plain false shows that a null text is answered
  // first.
  EXPECT_EQ(CallBuiltin(nullText(), contains(Regex), {lit::Regex("[")}).value, SharedFalse())
      << "the argument is not looked at";
}

TEST(StringMethods, ContainsWaitsAndHandsOnErrors) {
  CodeBuilder b;
  // This ref never gets a result, so the call that uses it can only wait. The other ref is given
  // an error below.
  uint64_t later = b.Value(lit::Str("x"));
  uint64_t failed = b.Value(lit::Str("y"));
  uint64_t waits = b.Call(0, contains(types::String), {lit::Ref(later)});
  uint64_t fails = b.Call(0, contains(types::String), {lit::Ref(failed)});
  Step s(b);
  s.Computed(failed, types::ErrorData(types::String, kyt::Error::New("no such field")));
  EXPECT_EQ(s.Call(stringContainsString, str("abc"), waits).wait, later);
  EXPECT_EQ(shown(s.Call(stringContainsString, str("abc"), fails)), "fail: no such field");
  // The same call failed just above; a null text is answered before its argument is read, so the
  // error does not surface.
  EXPECT_EQ(s.Call(stringContainsString, nullText(), fails).value, types::SharedFalse());
}

TEST(StringMethods, InAndNotIn) {
  using namespace types;
  // The int sits between the two texts on purpose: a search for "a" ends before it, while a search
  // for "b" has to pass it and fails.
  Arg mixed = lit::List(Any, {lit::Str("a"), lit::Int(1), lit::Str("b")});
  // Elements are checked one at a time as the search reaches them. A null element counts as a
  // wrong type and fails the call instead of being passed over.
  check({
      {"a member", str("a"), "in", {mixed}, "true"},
      {"a value of another kind before the match",
       str("b"),
       "in",
       {mixed},
       "fail: invalid type in array"},
      {"a null element",
       str("b"),
       "in",
       {lit::List(String, {lit::Null(), lit::Str("b")})},
       "fail: invalid type in array"},
      {"no member", str("c"), "in", {lit::List(String, {lit::Str("a")})}, "false"},
      {"byte for byte", str("A"), "in", {lit::List(String, {lit::Str("a")})}, "false"},
      {"notIn a member", str("a"), "notIn", {mixed}, "false"},
      {"notIn no member", str("z"), "notIn", {lit::List(String, {lit::Str("a")})}, "true"},
  });
  struct Shared {
    const char* what;
    RawDataPtr bound;
    const char* key;
    Arg arg;
    RawDataPtr want;
  };
  // A null text or a null list means "not a member", so in gives false and notIn gives true. The
  // rows compare against the shared records themselves, which a new record with the same answer
  // would not satisfy.
  const Shared shared[] = {
      {"in, null text", nullText(), "in", mixed, SharedFalse()},
      {"in, null list", str("a"), "in", lit::Null(), SharedFalse()},
      {"in, match", str("a"), "in", mixed, SharedTrue()},
      {"notIn, null text", nullText(), "notIn", mixed, SharedTrue()},
      {"notIn, null list", str("a"), "notIn", lit::Null(), SharedTrue()},
      {"notIn, match", str("a"), "notIn", mixed, SharedFalse()},
  };
  for (const Shared& c : shared) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CallBuiltin(c.bound, c.key, {c.arg}).value, c.want);
  }
}

TEST(StringMethods, Find) {
  // The empty pattern matches before each character and at the end: four matches in "abc", printed
  // as three bars, and two in "\xc3\xa9", which is one character. For a* in "baaac" there is an
  // empty match before b, then "aaa", none directly after it, and one at the end. "^a" matches
  // once in "aaa" because the search goes on within the same text and does not restart it after a
  // match. A null text is answered before the pattern is compiled.
  check({
      {"every match", str("a1b22"), "find", {lit::Regex(R"(\d+)")}, "[1|22]"},
      {"no match", str("abc"), "find", {lit::Regex(R"(\d)")}, "[]"},
      {"a null text", nullText(), "find", {lit::Regex("[")}, "[]"},
      {"a null pattern", str("abc"), "find", {lit::Null()}, "[]"},
      {"empty matches between the characters", str("abc"), "find", {lit::Regex("")}, "[|||]"},
      {"no empty match right after a match", str("baaac"), "find", {lit::Regex("a*")}, "[|aaa|]"},
      {"empty matches step over whole characters",
       str("\xc3\xa9"),
       "find",
       {lit::Regex("")},
       "[|]"},
      {"characters of non-ASCII text",
       str("h\xc3\xa9!"),
       "find",
       {lit::Regex(R"(\pL)")},
       "[h|\xc3\xa9]"},
      {"bytes that are not UTF-8 match no character",
       str("a\xff"
           "b"),
       "find",
       {lit::Regex(".")},
       "[a|b]"},
      {"anchors see the whole text", str("aaa"), "find", {lit::Regex("^a")}, "[a]"},
      {"a pattern that does not compile",
       str("abc"),
       "find",
       {lit::Regex("a)")},
       "fail: Failed to compile regular expression: a)"},
  });
  Outcome none = CallBuiltin(nullText(), "find", {lit::Regex("x")});
  // Even with nothing to search, the empty list has the type of a list of strings.
  EXPECT_EQ(none.value->Type, kStrings);
}

TEST(StringMethods, CaseMappingAndCamelcase) {
  // Case is mapped one character at a time, so \xc3\x9f stays and does not become "SS". A stray
  // byte turns into the replacement character \xef\xbf\xbd there, while camelcase keeps it.
  // Camelcase drops a run of separators only if a letter follows and puts that letter in title
  // case: "foo_bar-baz" gives "fooBarBaz", but "a-1" and "x-" stay as they are.
  check({
      {"downcase ASCII", str("Hello WORLD"), "downcase", {}, "'hello world'"},
      {"upcase non-ASCII",
       str("stra\xc3\x9f"
           "e \xc3\xa9t\xc3\xa9"),
       "upcase",
       {},
       "'STRA\xc3\x9f"
       "E \xc3\x89T\xc3\x89'"},
      {"downcase Greek", str("\xce\xa3\xce\x91"), "downcase", {}, "'\xcf\x83\xce\xb1'"},
      {"a stray byte in non-ASCII text",
       str("\xc3\x89\xff"),
       "downcase",
       {},
       "'\xc3\xa9\xef\xbf\xbd'"},
      {"camelcase words", str("hello world"), "camelcase", {}, "'helloWorld'"},
      {"camelcase punctuation", str("foo_bar-baz"), "camelcase", {}, "'fooBarBaz'"},
      {"a leading run", str("--x"), "camelcase", {}, "'X'"},
      {"no letter after the run", str("a-1"), "camelcase", {}, "'a-1'"},
      {"a trailing run", str("x-"), "camelcase", {}, "'x-'"},
      {"the first word keeps its case", str("Hello  World"), "camelcase", {}, "'HelloWorld'"},
      {"tabs and line feeds", str("a\t\nb"), "camelcase", {}, "'aB'"},
      {"vertical tab is no boundary", str("a\vb"), "camelcase", {}, "'a\vb'"},
      {"a non-ASCII letter",
       str("caf\xc3\xa9 \xc3\xa9t\xc3\xa9"),
       "camelcase",
       {},
       "'caf\xc3\xa9\xc3\x89t\xc3\xa9'"},
      {"title case, not upper case",
       str("a \xc7\x86"
           "x"),
       "camelcase",
       {},
       "'a\xc7\x85x'"},
      {"a stray byte after the run",
       str("a-\xff"
           "b"),
       "camelcase",
       {},
       "'a-\xff"
       "b'"},
  });
  // The dict methods hand their text on with the dict type: a null answer keeps that type.
  const std::pair<const char*, ChunkHandlerFuncV2> handlers[] = {
      {"downcase", stringDowncaseV2},
      {"upcase", stringUpcaseV2},
      {"camelcase", stringCamelcaseV2},
      {"trim", stringTrimV2},
  };
  for (const auto& [m, h] : handlers) {
    SCOPED_TRACE(m);
    CodeBuilder b;
    uint64_t call = b.Call(0, m);
    Step s(b);
    // The handlers are called directly, so the same function sees both a string null and a dict
    // null.
    EXPECT_EQ(shown(s.Call(h, types::NewData(types::String, {}), call)), "null string");
    EXPECT_EQ(shown(s.Call(h, types::NewData(types::Dict, {}), call)), "null dict");
    // A text that is present comes back as a String even from a dict value; only the null keeps
    // the dict type.
    EXPECT_EQ(s.Call(h, types::DictData(std::string("Ab")), call).value->Type, types::String);
  }
}

TEST(StringMethods, LengthLinesSplit) {
  // Three line feeds make four lines, the last one empty, and a carriage return stays with its
  // line. An empty separator splits by character, with each stray byte as a piece of its own. A
  // null separator is an error inside the value, but a null text gives a null.
  check({
      {"length in bytes", str("\xc3\xa9"), "length", {}, "2"},
      {"length of nothing", str(""), "length", {}, "0"},
      {"length of null", nullText(), "length", {}, "null int"},
      {"lines", str("a\n\nb\n"), "lines", {}, "[a||b|]"},
      {"lines keep carriage returns", str("a\r\nb"), "lines", {}, "[a\r|b]"},
      {"lines of the empty text", str(""), "lines", {}, "[]"},
      {"lines of null", nullText(), "lines", {}, "null []string"},
      {"split", str("a,b,,c"), "split", {lit::Str(",")}, "[a|b||c]"},
      {"split at a longer separator", str("a::b:c"), "split", {lit::Str("::")}, "[a|b:c]"},
      {"split into characters", str("h\xc3\xa9!"), "split", {lit::Str("")}, "[h|\xc3\xa9|!]"},
      {"a stray byte stands alone", str("a\xff\xc3"), "split", {lit::Str("")}, "[a|\xff|\xc3]"},
      {"split the empty text", str(""), "split", {lit::Str(",")}, "[]"},
      {"split the empty text into characters", str(""), "split", {lit::Str("")}, "[]"},
      {"a null separator",
       str("a,b"),
       "split",
       {lit::Null()},
       "error: failed to split string, separator was null"},
      {"split null", nullText(), "split", {lit::Str(",")}, "null []string"},
  });
  // One empty piece and no piece at all both print as [].
  EXPECT_EQ(CallBuiltin(str(""), "lines").value->Value.As<types::ListPtr>()->size(), 1u);
  // A real separator leaves the empty text as one empty piece, while splitting it into characters
  // gives none.
  EXPECT_EQ(
      CallBuiltin(str(""), "split", {lit::Str(",")}).value->Value.As<types::ListPtr>()->size(), 1u);
  EXPECT_EQ(CallBuiltin(str(""), "split", {lit::Str("")}).value->Value.As<types::ListPtr>()->size(),
            0u);
  // The value that carries the separator error still has the type of a list of strings.
  EXPECT_EQ(CallBuiltin(str("a"), "split", {lit::Null()}).value->Type, kStrings);
}

TEST(StringMethods, Trim) {
  // The cutset is a set of characters, removed from both ends until another one is met: "ab" cuts
  // "abcba" down to "c". The byte \xa9 alone does not cut the second half off \xc3\xa9. Stray
  // bytes count as equal to one another, so \xfd removes both \xff and \xfe. Leaving the cutset
  // out means blanks, without the vertical tab; an empty one removes nothing, and a null one is an
  // error.
  check({
      {"blanks at both ends", str(" \t\na b\r\n"), "trim", {}, "'a b'"},
      {"a vertical tab is kept", str("\va\v"), "trim", {}, "'\va\v'"},
      {"a cutset is a set", str("abcba"), "trim", {lit::Str("ab")}, "'c'"},
      {"everything", str("aaa"), "trim", {lit::Str("a")}, "''"},
      {"non-ASCII characters",
       str("\xc3\xa9\xc3\xa9x\xc3\xa9"),
       "trim",
       {lit::Str("\xc3\xa9")},
       "'x'"},
      {"not half a character",
       str("\xc3\xa9x\xc3\xa9"),
       "trim",
       {lit::Str("\xa9")},
       "'\xc3\xa9x\xc3\xa9'"},
      {"stray bytes match stray bytes",
       str("\xff"
           "a\xfe"),
       "trim",
       {lit::Str("\xfd")},
       "'a'"},
      {"an empty cutset", str(" a "), "trim", {lit::Str("")}, "' a '"},
      {"a null cutset",
       str(" a "),
       "trim",
       {lit::Null()},
       "error: failed to trim string, cutset was null"},
      {"trim null", nullText(), "trim", {}, "null string"},
  });
}

TEST(StringMethods, StringSlices) {
  auto slice = [](std::string s) { return types::NewData(types::StringSlice, std::move(s)); };
  using namespace types;
  // On a string slice == is a search, and its answer is a text, not a bool: the text that was
  // found, or the empty text. From a list it gives the first element found, "lo" here, even though
  // "o" occurs as well. A float in a dict is searched as "2", and a hit gives the whole slice. A
  // null on either side gives a null string.
  check({
      {"a text found", slice("hello world"), "==" + String.Code(), {lit::Str("world")}, "'world'"},
      {"a text not found", slice("hello world"), "==" + String.Code(), {lit::Str("moon")}, "''"},
      {"the first element found",
       slice("hello world"),
       "==" + Array(String).Code(),
       {lit::List(String, {lit::Str("x"), lit::Str("lo"), lit::Str("o")})},
       "'lo'"},
      {"a dict value's text found gives the whole text",
       slice("v2 ok"),
       "==" + Dict.Code(),
       {lit::Float(2.0)},
       "'v2 ok'"},
      {"a dict value without text", slice("true"), "==" + Dict.Code(), {lit::Bool(true)}, "''"},
      {"a null argument", slice("hello"), "==" + String.Code(), {lit::Null()}, "null string"},
      {"a null slice",
       types::NewData(StringSlice, {}),
       "==" + String.Code(),
       {lit::Str("h")},
       "null string"},
  });
  // There is no != row for slices, so the lookup fails the call. The \x07 in the message is the
  // type code of String, which is part of the key.
  EXPECT_EQ(shown(CallBuiltin(slice("x"), "!=" + String.Code(), {lit::Str("x")})),
            "fail: cannot find function '!=\x07' for type 'stringslice'");
}

TEST(StringMethods, AValueThatIsNoTextFailsTheCall) {
  for (const char* m : {"downcase", "length", "lines", "trim", "camelcase"}) {
    SCOPED_TRACE(m);
    CodeBuilder b;
    uint64_t call = b.Call(0, m);
    Step s(b);
    // The handler comes from the String row but is then given a dict that holds an int, a value
    // that a lookup by its own type would not send there.
    auto entry = testing::OperatorTable().Lookup(types::String, m);
    // The entry is dereferenced next, so a missing row has to stop the test here.
    ASSERT_TRUE(entry);
    EXPECT_EQ(shown(s.Call((*entry)->f, types::DictData(int64_t{5}), call)),
              "fail: `" + std::string(m) + "` needs a text, got int64");
  }
}

}  // namespace
}  // namespace kyt::llx
