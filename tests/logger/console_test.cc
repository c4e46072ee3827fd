/*
 * Checks, byte for byte, the text that FormatConsoleLine makes of an event and the quoting that
 * FormatText gives a single value. Small builders make fields of three kinds, tables pair them
 * with the expected line, and one loop per table does the comparing. The themes come from
 * MakeTheme for plain, 16-colour and 256-colour output, so the same event can be compared with and
 * without escape sequences. Nothing is written to a stream here; the functions return strings.
 */
#include "logger/console.h"

#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kyt::logger {
namespace {

Field T(std::string name, std::string value) {
  return {std::move(name), ValueKind::kText, std::move(value)};
}
// The number arrives already formatted and is printed as given: "1.5" comes out as f=1.5.
Field N(std::string name, std::string value) {
  return {std::move(name), ValueKind::kNumber, std::move(value)};
}
// JSON text is printed unquoted and unescaped, so [1,"x"] keeps its inner quotes, where a text
// value holding quotes would be wrapped and escaped.
Field J(std::string name, std::string value) {
  return {std::move(name), ValueKind::kJson, std::move(value)};
}

std::string Cwd() {
  char buf[4096];
  return getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

// An empty ansi256 means that the coloured form is not compared for that case.
struct LineCase {
  const char* what;
  Event event;
  std::string plain;
  std::string ansi256;
};

TEST(ConsoleLine, EventToBytes) {
  // Read at run time, because the caller case expects a path below this directory to be printed
  // relative to it.
  const std::string cwd = Cwd();
  const LineCase cases[] = {
      {"warn without fields",
       {"warn", "Failed parsing log level: verbose", "", {}},
       "! Failed parsing log level: verbose\n",
       "\x1b[38;5;75m!\x1b[0m Failed parsing log level: verbose\n"},
      {"panic report: fields by name, stack quoted",
       {"error",
        "recovered panic in provider",
        "",
        {T("stack", "goroutine 1:\n\tmain.cc:12"), T("panic", "boom"), T("method", "GetData")}},
       "x recovered panic in provider method=GetData panic=boom stack=\"goroutine 1:\\n\\tmain.cc:12\"\n",
       "\x1b[38;5;210mx\x1b[0m recovered panic in provider \x1b[38;5;75mmethod=\x1b[0mGetData "
       "\x1b[38;5;75mpanic=\x1b[0mboom \x1b[38;5;75mstack=\x1b[0m\"goroutine 1:\\n\\tmain.cc:12\"\n"},
      {"error field first, then by name",
       {"info", "m", "", {T("b", "2"), T("error", "e"), T("a", "1")}},
       "\u2192 m error=e a=1 b=2\n",
       "\x1b[38;5;78m\u2192\x1b[0m m \x1b[38;5;210merror=\x1b[0m\x1b[38;5;210me\x1b[0m "
       "\x1b[38;5;75ma=\x1b[0m1 \x1b[38;5;75mb=\x1b[0m2\n"},
      {"debug", {"debug", "d", "", {}}, "DBG d\n", "\x1b[38;5;75mDBG\x1b[0m d\n"},
      {"trace", {"trace", "t", "", {}}, "TRC t\n", "\x1b[38;5;140mTRC\x1b[0m t\n"},
      {"fatal", {"fatal", "f", "", {}}, "FTL f\n", "\x1b[38;5;210mFTL\x1b[0m f\n"},
      {"panic", {"panic", "p", "", {}}, "PNC p\n", "\x1b[38;5;210mPNC\x1b[0m p\n"},
      {"no level", {std::nullopt, "m", "", {}}, "??? m\n", "??? m\n"},
      {"level without a name", {"10", "m", "", {}}, "??? m\n", "??? m\n"},
      {"only a level", {std::nullopt, "", "", {}}, "???\n", "???\n"},
      {"no message, fields follow the level",
       {"warn", "", "", {N("n", "3")}},
       "! n=3\n",
       "\x1b[38;5;75m!\x1b[0m \x1b[38;5;75mn=\x1b[0m3\n"},
      {"caller under the working directory",
       {"info", "m", cwd + "/src/x.cc:12", {}},
       "\u2192 src/x.cc:12 m\n",
       "\x1b[38;5;78m\u2192\x1b[0m src/x.cc:12 m\n"},
      {"caller elsewhere loses its leading slash",
       {"info", "m", "/nowhere-else/x.cc:3", {}},
       "\u2192 nowhere-else/x.cc:3 m\n",
       "\x1b[38;5;78m\u2192\x1b[0m nowhere-else/x.cc:3 m\n"},
      {"values: bare, quoted, empty, numbers and JSON",
       {"info",
        "v",
        "",
        {T("a", "abc"), T("b", "a b"), T("c", "say \"hi\""), T("d", "\u00e9t\u00e9"), T("e", ""),
         N("f", "1.5"), J("g", "true"), J("h", "null"), J("i", "[1,\"x\"]"),
         J("j", "{\"a\":2,\"b\":1}")}},
       "\u2192 v a=abc b=\"a b\" c=\"say \\\"hi\\\"\" d=\"\u00e9t\u00e9\" e= f=1.5 g=true h=null "
       "i=[1,\"x\"] j={\"a\":2,\"b\":1}\n",
       ""},
      {"repeated names keep the last value",
       {"info", "m", "", {T("k", "first"), T("a", "x"), T("k", "last")}},
       "\u2192 m a=x k=last\n",
       ""},
      {"event parts are not fields",
       {"info",
        "m",
        "",
        {T("time", "now"), T("level", "x"), T("message", "y"), T("caller", "z"), T("z", "1")}},
       "\u2192 m z=1\n",
       ""},
  };
  const Theme plain = MakeTheme(Profile::kPlain);
  const Theme full = MakeTheme(Profile::kAnsi256);
  for (const auto& c : cases) {
    EXPECT_EQ(FormatConsoleLine(c.event, plain, true), c.plain) << c.what;
    if (!c.ansi256.empty()) {
      EXPECT_EQ(FormatConsoleLine(c.event, full, true), c.ansi256) << c.what;
    }
  }
}

// The colour goes around the level mark and around the name with its equals sign, each closed by a
// reset, while message and value stay uncoloured. Warn shares its colour with the field names,
// here 96 and in the 256-colour table 75.
TEST(ConsoleLine, SixteenColours) {
  const Theme t = MakeTheme(Profile::kAnsi16);
  struct Case {
    const char* level;
    std::string want;
  };
  const Case cases[] = {
      {"info", "\x1b[92m\u2192\x1b[0m m \x1b[96mk=\x1b[0mv\n"},
      {"warn", "\x1b[96m!\x1b[0m m \x1b[96mk=\x1b[0mv\n"},
      {"error", "\x1b[91mx\x1b[0m m \x1b[96mk=\x1b[0mv\n"},
      {"trace", "\x1b[95mTRC\x1b[0m m \x1b[96mk=\x1b[0mv\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatConsoleLine({c.level, "m", "", {T("k", "v")}}, t, true), c.want) << c.level;
  }
}

TEST(ConsoleLine, WideLevels) {
  const Theme plain = MakeTheme(Profile::kPlain);
  EXPECT_EQ(FormatConsoleLine({"warn", "m", "", {}}, plain, false), "WRN m\n");
  EXPECT_EQ(FormatConsoleLine({"info", "m", "", {}}, plain, false), "INF m\n");
  EXPECT_EQ(FormatConsoleLine({"bogus", "m", "", {}}, plain, false), "??? m\n");
}

// Printable ASCII without spaces, quotes or backslashes stays bare, and so does the empty string.
// Otherwise the whole value is quoted, even when the character itself is kept, as in "café".
TEST(FormatText, QuotingAndEscapes) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"abc", "abc"},
      {"a=b,c:d/e", "a=b,c:d/e"},
      {"", ""},
      {" ", "\" \""},
      {"\\", "\"\\\\\""},
      {"\"", "\"\\\"\""},
      {"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
      {std::string("\x00\x01\x1b\x7f", 4), "\"\\x00\\x01\\x1b\\x7f\""},
      {"caf\u00e9", "\"caf\u00e9\""},
      {"\U0001F600", "\"\U0001F600\""},
      {"\uFFFD", "\"\uFFFD\""},
      {"\u00a0", "\"\\u00a0\""},  // no-break space is not printable
      {"\u0085", "\"\\u0085\""},  // C1 control
      {"\u00ad", "\"\\u00ad\""},  // format character
      {"\ue000", "\"\\ue000\""},  // private use
      {"\U0010FFFF", "\"\\U0010ffff\""},
      {"\xff", "\"\\xff\""},
      {"a\xc3", "\"a\\xc3\""},                           // cut short
      {"\xc0\xaf", "\"\\xc0\\xaf\""},                    // overlong
      {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},           // surrogate
      {"\xf4\x90\x80\x80", "\"\\xf4\\x90\\x80\\x80\""},  // past U+10FFFF
      {"\xe2\x82x", "\"\\xe2\\x82x\""},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatText(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace kyt::logger
