#include "utils/strings.h"

#include <optional>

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

TEST(StripAsciiWhitespace, TrimsBothEndsOnly) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"\t 30s \r\n", "30s"},
      {"a b", "a b"},
      {" a\tb ", "a\tb"},
      {"\xc2\xa0x\xc2\xa0", "\xc2\xa0x\xc2\xa0"},  // no-break space is not ASCII
      {std::string("\0x\0", 3), std::string("\0x\0", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(StripAsciiWhitespace(c.in), c.want);
  }
}

TEST(Base64, EachFormRoundTrips) {
  // RFC 4648's test vectors, and bytes that use the last two letters of each alphabet.
  struct Case {
    std::string bytes, padded, unpadded, url;
  } cases[] = {
      {"", "", "", ""},
      {"f", "Zg==", "Zg", "Zg"},
      {"fo", "Zm8=", "Zm8", "Zm8"},
      {"foo", "Zm9v", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xfb\xff\xbf", "+/+/", "+/+/", "-_-_"},
      {std::string("\xff\xfe\x00", 3), "//4A", "//4A", "__4A"},
      {"\xfb\xef", "++8=", "++8", "--8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.padded);
    EXPECT_EQ(EncodeBase64(c.bytes), c.padded);
    EXPECT_EQ(EncodeBase64Unpadded(c.bytes), c.unpadded);
    EXPECT_EQ(EncodeBase64Url(c.bytes), c.url);
    EXPECT_EQ(DecodeBase64(c.padded), c.bytes);
    EXPECT_EQ(DecodeBase64Unpadded(c.unpadded), c.bytes);
    EXPECT_EQ(DecodeBase64Unpadded(c.padded), c.bytes);
    EXPECT_EQ(DecodeBase64Url(c.url), c.bytes);
  }
}

TEST(Base64, ReadersDifferOnlyWhereDocumented) {
  using Reader = Result<std::string> (*)(std::string_view);
  struct Case {
    const char* what;
    Reader read;
    std::string text;
    std::optional<std::string> want;  // nothing: refused
    std::size_t at = 0;               // the byte the refusal names
  } cases[] = {
      {"padded: missing padding", DecodeBase64, "Zg", {}, 0},
      {"padded: short padding", DecodeBase64, "Zm9vZg=", {}, 4},
      {"padded: three pad letters", DecodeBase64, "Z===", {}, 1},
      {"padded: pad inside a group", DecodeBase64, "Zm=8", {}, 2},
      {"padded: pad before the end", DecodeBase64, "Zg==Zg==", {}, 2},
      {"padded: pad first", DecodeBase64, "=Zm9", {}, 0},
      {"padded: line break", DecodeBase64, "Zm9v\n", {}, 4},
      {"padded: leading space", DecodeBase64, " Zm9v", {}, 4},
      {"padded: URL letter", DecodeBase64, "Zm9-", {}, 3},
      {"padded: spare bits ignored", DecodeBase64, "Zh==", "f"},
      {"unpadded: bad length", DecodeBase64Unpadded, "Zm9vZ", {}, 4},
      {"unpadded: any number of pad letters", DecodeBase64Unpadded, "Zm8===", "fo"},
      {"unpadded: bad letter", DecodeBase64Unpadded, "Zm9v!A", {}, 4},
      {"unpadded: pad inside", DecodeBase64Unpadded, "Zm=v", {}, 2},
      {"unpadded: spare bits refused", DecodeBase64Unpadded, "Zh", {}, 1},
      {"url: spare bits ignored", DecodeBase64Url, "Zh", "f"},
      {"url: padded text read", DecodeBase64Url, "Zg==", "f"},
      {"url: bad length", DecodeBase64Url, "Z", {}, 0},
      {"url: standard letter", DecodeBase64Url, "Zm+v", {}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Result<std::string> got = c.read(c.text);
    if (c.want) {
      EXPECT_EQ(got, *c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(), "illegal base64 data at input byte " + std::to_string(c.at));
    }
  }
}

}  // namespace
}  // namespace kyt
