#include "utils/strings.h"

#include <gtest/gtest.h>

namespace kyt {
namespace {

TEST(EscapeControls, EscapesWhatATerminalWouldObey) {
  struct Case {
    std::string what, in, want;
  } cases[] = {
      {"plain text and a backslash stay", "syntax error \\ ok", "syntax error \\ ok"},
      {"tab and line feed stay", "a\tb\nc", "a\tb\nc"},
      {"ESC sequence retitling the terminal", "\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},
      {"carriage return and NUL", std::string("a\rb\0c", 5), "a\\x0db\\x00c"},
      {"DEL", "a\x7f", "a\\x7f"},
      {"C1 CSI as UTF-8",
       "\xc2\x9b"
       "31m",
       "\\u009b31m"},
      {"C1 NEL and APC", "\xc2\x85\xc2\x9f", "\\u0085\\u009f"},
      {"bidi override and isolates",
       "\xe2\x80\xae"
       "cod.exe\xe2\x81\xa6\xe2\x81\xa9",
       "\\u202ecod.exe\\u2066\\u2069"},
      {"bidi embeddings at both ends of the range", "\xe2\x80\xaa\xe2\x80\xad", "\\u202a\\u202d"},
      {"neighbours of the ranges stay", "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xc2\xa0",
       "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xc2\xa0"},
      {"other text outside ASCII stays", "caf\xc3\xa9 \xf0\x9f\x94\xa5",
       "caf\xc3\xa9 \xf0\x9f\x94\xa5"},
      {"raw 8-bit C1 and other bad bytes",
       "\x9b"
       "31m\xff",
       "\\x9b31m\\xff"},
      {"cut sequence at the end", "ok\xe2\x80", "ok\\xe2\\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(EscapeControls(c.in), c.want);
  }
}

TEST(Utf8, MaximalIllFormedSubpartsBecomeOneReplacementEach) {
  const std::string r = "\xef\xbf\xbd";
  struct Case {
    std::string what, in, want;
  } cases[] = {
      {"valid text untouched", "ge-0/0/0 caf\xc3\xa9 \xf0\x9f\x94\xa5",
       "ge-0/0/0 caf\xc3\xa9 \xf0\x9f\x94\xa5"},
      {"lone 0xFF",
       "uplink\xff"
       "a",
       "uplink" + r + "a"},
      {"lone continuation bytes, each", "\x80\xbf", r + r},
      {"C0 and C1 lead bytes are never valid", "\xc0\xaf\xc1", r + r + r},
      {"truncated three-byte sequence is one subpart",
       "\xe2\x82"
       "x",
       r + "x"},
      {"truncated four-byte sequence at the end", "a\xf0\x9f\x94", "a" + r},
      {"overlong three-byte form", "\xe0\x80\xaf", r + r + r},
      {"surrogate", "\xed\xa0\x80", r + r + r},
      {"past U+10FFFF", "\xf4\x90\x80\x80", r + r + r + r},
      {"F5 and above", "\xf5\xfe", r + r},
      {"valid sequence right after a cut one", "\xe2\x82\xe2\x82\xac", r + "\xe2\x82\xac"},
      {"largest code point stays", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string s = c.in;
    ReplaceInvalidUtf8(s);
    EXPECT_EQ(s, c.want);
    EXPECT_TRUE(IsValidUtf8(s));
    EXPECT_EQ(IsValidUtf8(c.in), c.in == c.want);
  }
}

TEST(Base64, StandardAlphabetWithPadding) {
  // RFC 4648's test vectors, and bytes that use the last two letters of the alphabet.
  struct Case {
    std::string bytes, text;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xff\xbf", "+/+/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(EncodeBase64(c.bytes), c.text);
    EXPECT_EQ(DecodeBase64(c.text), c.bytes);
  }
  for (const char* bad : {"Zg", "Zg=", "Z===", "Zm9v\n", " Zm9v", "Zm9-", "Zg==Zg==", "=Zm9"}) {
    EXPECT_FALSE(DecodeBase64(bad)) << bad;
  }
}

}  // namespace
}  // namespace kyt
