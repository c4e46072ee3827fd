/*
 * Pins down, largely through tables of input and expected output, how text and bytes are escaped,
 * quoted, cut, decoded, repaired, case-folded and encoded. Table loops tend to put the case into
 * SCOPED_TRACE, so that a failure names its row. Related functions run on the same row, which ties
 * them to each other: validity to repair, copying to in-place lowering, the Base64 encoders to
 * their decoders. The tests share no state. Inputs holding a NUL are built with an explicit
 * length, since a plain literal would end there.
 */
#include "utils/strings.h"

#include <array>

#include <optional>

#include <gtest/gtest.h>

namespace kyt {
namespace {

TEST(EscapeControls, EscapesWhatATerminalWouldObey) {
  // Some literals are split after a hex escape because the escape takes every hex digit that
  // follows: "\x9b31m" in one piece would read 9b31 as a single number.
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

TEST(Quote, EscapesAndPrintableTable) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain text", "\"plain text\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
      {std::string("\x00\x1b\x7f", 3), "\"\\x00\\x1b\\x7f\""},
      {"\xff", "\"\\xff\""},                    // invalid UTF-8 byte
      {"\xc3\x28", "\"\\xc3(\""},               // broken sequence
      {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},  // a surrogate is not valid UTF-8
      {"\xc2\xa0", "\"\\u00a0\""},              // no-break space is not printable
      {"\xc2\x85", "\"\\u0085\""},              // C1 control
      {"\xe2\x80\x8b", "\"\\u200b\""},          // format character
      {"\xe2\x80\xa8", "\"\\u2028\""},          // line separator
      {"\xee\x80\x80", "\"\\ue000\""},          // private use
      {"\xf4\x8f\xbf\xbf", "\"\\U0010ffff\""},  // unassigned
      {"e\xcc\x81", "\"e\xcc\x81\""},           // combining mark stays
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},  // a real U+FFFD is a symbol
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.out) << c.out;
}

std::string Repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// Outside text in messages: what is shown of it stays within kShownTextMax bytes (escapes
// counted) however long or hostile the text, cut only between whole characters.
TEST(ShownText, CutsAtAFixedLengthBetweenWholeCharacters) {
  const std::string e(kEllipsis);
  const std::size_t max = kShownTextMax;
  // One-byte text of exactly the limit, so that a single further byte decides between shown whole
  // and cut.
  const std::string r = Repeat("r", max);
  // Two-byte characters after one ASCII byte: the limit falls between two of them.
  const std::string accents = Repeat("\xc3\xa9", (max - 1) / 2);
  // The surrounding quotes and the ellipsis come on top of the limit, and the ellipsis stands
  // outside the closing quote. With the 256 bytes that 64 four-byte escapes fill, accents holds
  // 127 characters: "x" and 254 bytes make 255, and one more character would end at 257.
  struct Case {
    std::string what, in, quoted, escaped, plain;
  } cases[] = {
      {"short text as it is", "ge-0/0/1", "\"ge-0/0/1\"", "ge-0/0/1", "ge-0/0/1"},
      {"exactly the limit", r, "\"" + r + "\"", r, r},
      {"a byte past the limit", r + "r", "\"" + r + "\"" + e, r + e, r + e},
      {"a mebibyte of one name", Repeat("r", 1 << 20), "\"" + r + "\"" + e, r + e, r + e},
      // Each control is shown as four bytes: 64 of them fill the limit.
      {"escapes count as shown", Repeat("\x01", 100), "\"" + Repeat("\\x01", 64) + "\"" + e,
       Repeat("\\x01", 64) + e, Repeat("\x01", 100)},
      {"no character is split", "x" + Repeat("\xc3\xa9", max), "\"x" + accents + "\"" + e,
       "x" + accents + e, "x" + accents + e},
      // Bytes that are no UTF-8 count one each; a run of them is not backed over to nothing.
      {"continuation bytes only", Repeat("\x80", max + 10),
       "\"" + Repeat("\\x80", max / 4) + "\"" + e, Repeat("\\x80", max / 4) + e,
       Repeat("\x80", max) + e},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(QuoteShown(c.in), c.quoted);
    EXPECT_EQ(EscapeShown(c.in), c.escaped);
    // ShownText cuts without escaping, so it counts raw bytes: 100 bytes of \x01 pass whole here,
    // while the two functions above show only 64 of them.
    EXPECT_EQ(ShownText(c.in), c.plain);
  }
}

// Here the ellipsis counts towards the bound, unlike in ShownText. It takes three bytes, so a
// bound of 5 leaves two for "ab". In the seven-byte text with two euro signs, a bound of 6 leaves
// three: "a" and two thirds of a character, which is dropped whole, giving four bytes in all.
TEST(CutText, FitsTheBoundWithTheEllipsis) {
  struct Case {
    std::string what, in;
    std::size_t max;
    std::string want;
  } cases[] = {
      {"fits", "abc", 3, "abc"},
      {"cut", "abcdef", 5, "ab\u2026"},
      {"a three-byte character is not split", "a\xe2\x82\xac\xe2\x82\xac", 6, "a\u2026"},
      {"room only for the ellipsis", "abcdef", 3, "\u2026"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // CutText changes its argument in place, so each pass works on a copy of the row's input.
    std::string text = c.in;
    CutText(text, c.max);
    EXPECT_EQ(text, c.want);
    // The bound is in bytes, not characters, and may be undershot when a whole character had to
    // go.
    EXPECT_LE(text.size(), c.max);
    EXPECT_TRUE(IsValidUtf8(text));
  }
}

// Only the single quote needs a backslash between single quotes; the double quote stays bare, the
// reverse of Quote. The input is a code point rather than bytes, so there is no malformed byte to
// show as \xNN: a surrogate such as 0xDFFF or a value past 0x10FFFF is printed as U+FFFD itself.
TEST(QuoteRune, EscapesAsQuoteButForTheQuotes) {
  struct Case {
    std::uint32_t rune;
    std::string want;
  } cases[] = {
      {'a', "'a'"},
      {'\'', R"('\'')"},
      {'"', "'\"'"},
      {'\\', R"('\\')"},
      {'\a', R"('\a')"},
      {'\b', R"('\b')"},
      {'\f', R"('\f')"},
      {'\n', R"('\n')"},
      {'\r', R"('\r')"},
      {'\t', R"('\t')"},
      {'\v', R"('\v')"},
      {0, R"('\x00')"},
      {0x7F, R"('\x7f')"},
      {0x9B, R"('\u009b')"},
      {0x2067, R"('\u2067')"},
      {0xE9, "'\xc3\xa9'"},
      {0x1F600, "'\xf0\x9f\x98\x80'"},
      {0xE0001, R"('\U000e0001')"},
      {0xDFFF, "'\xef\xbf\xbd'"},
      {0x110000, "'\xef\xbf\xbd'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rune);
    EXPECT_EQ(QuoteRune(c.rune), c.want);
  }
}

TEST(JSONString, Escapes) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"a/b", "\"a/b\""},
      {"<>&", "\"\\u003c\\u003e\\u0026\""},
      {"\"\\", "\"\\\"\\\\\""},
      {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {std::string("\x00\x01\x1f", 3), "\"\\u0000\\u0001\\u001f\""},
      {"\x7f", "\"\x7f\""},
      {"\xff\xfe", "\"\\ufffd\\ufffd\""},
      {"\xe2\x80\xa8\xe2\x80\xa9", "\"\\u2028\\u2029\""},
      {"\xc3\xa9", "\"\xc3\xa9\""},
  };
  for (const auto& c : cases) EXPECT_EQ(JSONString(c.in), c.out) << c.out;
}

TEST(Utf8, DecodeForwardAndBackward) {
  struct Case {
    std::string what, text;
    // A failed decode is {-1, 1} in either direction: the size of one lets a caller step past the
    // bad byte and go on. Even a cut sequence of two bytes is reported one byte at a time.
    DecodedRune first, last;
  } cases[] = {
      {"ASCII", "ab", {'a', 1}, {'b', 1}},
      {"two, three and four bytes",
       "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
       {0xE9, 2},
       {0x1F600, 4}},
      {"lone continuation", "\x80", {-1, 1}, {-1, 1}},
      {"cut sequence at either end",
       "\xe2\x82"
       "a\xe2\x82",
       {-1, 1},
       {-1, 1}},
      {"overlong forms", "\xc0\xaf\xe0\x80\xaf", {-1, 1}, {-1, 1}},
      {"surrogate", "\xed\xa0\x80", {-1, 1}, {-1, 1}},
      {"past U+10FFFF", "\xf4\x90\x80\x80", {-1, 1}, {-1, 1}},
      {"0xFE and 0xFF", "\xfe\xff", {-1, 1}, {-1, 1}},
      {"a valid sequence after a stray continuation", "\xe2\x82\xac\xac", {0x20AC, 3}, {-1, 1}},
      {"largest code point", "\xf4\x8f\xbf\xbf", {0x10FFFF, 4}, {0x10FFFF, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DecodedRune first = DecodeRune(c.text, 0);
    EXPECT_EQ(first.rune, c.first.rune);
    EXPECT_EQ(first.size, c.first.size);
    // Decoding backwards must not accept a sequence that ends before the last byte: in E2 82 AC AC
    // the final AC is a stray, so the result is {-1, 1} and not the euro sign in front of it.
    DecodedRune last = DecodeLastRune(c.text);
    EXPECT_EQ(last.rune, c.last.rune);
    EXPECT_EQ(last.size, c.last.size);
  }
  // A sequence cut by the end of the view is not read past it.
  std::string_view cut = std::string_view("\xe2\x82\xac", 3).substr(0, 2);
  // The third byte, AC, still lies in memory right behind the view, so a decoder that ignored the
  // view's length would return 0x20AC here.
  EXPECT_EQ(DecodeRune(cut, 0).rune, -1);
}

// The first five values take one, two, three, four and four bytes. A surrogate, a value past
// 0x10FFFF and a negative one each append U+FFFD, so the string stays valid UTF-8 even when
// DecodeRune's -1 is passed on.
TEST(Utf8, AppendRuneWritesCharactersOnly) {
  std::string out;
  for (std::int32_t r : {0x41, 0xE9, 0x20AC, 0x1F600, 0x10FFFF, 0xD800, 0x110000, -1})
    AppendRune(out, r);
  EXPECT_EQ(out,
            "A\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf"
            "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
}

// Every letter in the table is printable, but not the reverse: digits, combining marks (0x300),
// number characters (0x2167) and emoji print without being letters. The ASCII space is printable
// while the spaces 0xA0 and 0x1680 are not. Values outside Unicode, -1 included, are answered with
// false, so a failed decode can be tested without a check first.
TEST(CharacterClasses, PrintableAndLetters) {
  struct Case {
    std::int32_t rune;
    bool printable, letter;
  } cases[] = {
      {'a', true, true},      {'Z', true, true},        {0xE9, true, true},
      {0x3A3, true, true},    {0x1C5, true, true},      {0x4E2D, true, true},
      {0x2B0, true, true},    {'1', true, false},       {'_', true, false},
      {' ', true, false},     {0x300, true, false},     {0x2167, true, false},
      {0xFFFD, true, false},  {0x1F600, true, false},   {'\t', false, false},
      {0x7F, false, false},   {0x85, false, false},     {0xA0, false, false},
      {0xAD, false, false},   {0x1680, false, false},   {0x2028, false, false},
      {0x202E, false, false}, {0x2066, false, false},   {0x0378, false, false},
      {0xE000, false, false}, {0xE0001, false, false},  {0x10FFFF, false, false},
      {-1, false, false},     {0x110000, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rune);
    EXPECT_EQ(IsPrintable(c.rune), c.printable);
    EXPECT_EQ(IsLetter(c.rune), c.letter);
  }
}

// A cut sequence counts as one fault as far as its bytes could still begin a character: E2 82
// before "x" gives one U+FFFD. E0 80 AF gives three, because 80 can never follow E0 and each byte
// then stands alone. This differs from DecodeRune, which steps over E2 82 in two failures.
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
    // Validity and repair must agree: text is valid exactly when the repair has nothing to change
    // in it.
    EXPECT_EQ(IsValidUtf8(c.in), c.in == c.want);
  }
}

// ASCII is passed over eight bytes at a time: a sequence at every offset of a longer text, across
// those words' edges, is still found and repaired or kept.
TEST(Utf8, SequencesAtEveryOffsetOfALongText) {
  const std::string r = "\xef\xbf\xbd";
  struct Case {
    std::string what, seq, want;
  } cases[] = {
      {"lone 0xFF", "\xff", r},
      {"cut three-byte sequence", "\xe2\x82", r},
      {"valid two-byte sequence", "\xc3\xa9", "\xc3\xa9"},
      {"valid four-byte sequence", "\xf0\x9f\x94\xa5", "\xf0\x9f\x94\xa5"},
  };
  // These 21 bytes are longer than two eight-byte words and no multiple of eight, so both the word
  // steps and the leftover bytes are exercised.
  const std::string ascii = "interfaces-ge-0/0/0.0";
  for (const auto& c : cases) {
    // The end position is included: there the two copies of the sequence touch, and two cut ones,
    // E2 82 E2 82, must still give two replacements.
    for (std::size_t at = 0; at <= ascii.size(); ++at) {
      SCOPED_TRACE(c.what + " at " + std::to_string(at));
      // The second copy at the very end checks that the scan goes on after the first find and
      // covers the last bytes, where a cut sequence has nothing behind it.
      std::string in = ascii.substr(0, at) + c.seq + ascii.substr(at) + c.seq;
      std::string want = ascii.substr(0, at) + c.want + ascii.substr(at) + c.want;
      std::string s = in;
      ReplaceInvalidUtf8(s);
      EXPECT_EQ(s, want);
      EXPECT_EQ(IsValidUtf8(in), in == want);
    }
  }
}

// Lowering works byte by byte and without the locale, so bytes from 0x80 up pass unchanged and
// UTF-8 sequences stay whole.
TEST(AsciiCase, OnlyTheTwentySixLettersChange) {
  struct Case {
    std::string in, lower;
  } cases[] = {
      {"", ""},
      {"Truecolor", "truecolor"},
      {"@AZ[`az{", "@az[`az{"},  // the bytes next to each range stay
      {"X-Amz-Date: 0", "x-amz-date: 0"},
      {"\xc3\x89t\xc3\xa9", "\xc3\x89t\xc3\xa9"},  // UTF-8 letters are not ASCII
      {"\xc0\xdf\xff", "\xc0\xdf\xff"},            // nor are Latin-1 capitals in any locale
      {std::string("A\0B", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(AsciiLower(c.in), c.lower);
    // The copying and the in-place form are held to the same expected text.
    std::string in_place = c.in;
    AsciiLowerInPlace(in_place);
    EXPECT_EQ(in_place, c.lower);
  }
  // The counter is an int because an unsigned char would wrap at 255 and never end the loop. All
  // byte values are covered, including those that are negative where char is signed.
  for (int b = 0; b < 256; ++b) {
    char c = static_cast<char>(b);
    // The cases lie 32 apart: 'A' is 65 and 'a' is 97.
    EXPECT_EQ(AsciiLower(c), b >= 'A' && b <= 'Z' ? static_cast<char>(b + 32) : c) << b;
    EXPECT_EQ(AsciiUpper(c), b >= 'a' && b <= 'z' ? static_cast<char>(b - 32) : c) << b;
  }
}

// '@' and '`', like '[' and '{', differ only in the bit that separates upper from lower case. A
// comparison that just masked this bit would wrongly match them, so the fold has to check for
// letters. Lengths must match as well, and a NUL is compared like other bytes.
TEST(AsciiCase, EqualFoldIgnoresOnlyTheCaseOfLetters) {
  struct Case {
    std::string a, b;
    bool equal;
  } cases[] = {
      {"", "", true},
      {"Content-Type", "content-TYPE", true},
      {"Infinity", "infinity", true},
      {"nan", "nan ", false},
      {"@[", "`{", false},              // 32 apart, but not letters
      {"\xc3\x89", "\xc3\xa9", false},  // É and é: UTF-8 is not folded
      {"\xc0", "\xe0", false},          // nor are Latin-1 letters
      {std::string("a\0", 2), std::string("A\0", 2), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " | " + c.b);
    EXPECT_EQ(AsciiEqualFold(c.a, c.b), c.equal);
    // Swapping the arguments must not change the answer, so each row also covers the opposite mix
    // of cases.
    EXPECT_EQ(AsciiEqualFold(c.b, c.a), c.equal);
  }
}

// Space, tab, line feed, vertical tab, form feed and carriage return go from the ends; text made
// only of them becomes empty, and a NUL stays. The no-break space is C2 A0 in UTF-8: taking its A0
// for a blank at the end would leave a broken C2 behind.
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

TEST(Hex, LowerCaseTwoDigitsPerByte) {
  EXPECT_EQ(EncodeHex(""), "");
  // A byte below 0x10 keeps its leading zero, so the output is twice as long as the input.
  EXPECT_EQ(EncodeHex(std::string("\x00\x0f\xa0\xff", 4)), "000fa0ff");
}

TEST(Hex, PercentEncodeEscapesWhatThePartRefuses) {
  // The predicate names the bytes that stay as they are, and it alone decides: 'Z' is escaped here
  // although URLs allow it plain. It takes an unsigned char, so 0x80 arrives as 128 and not as a
  // negative number.
  auto letters = [](unsigned char c) { return c >= 'a' && c <= 'z'; };
  auto everything = [](unsigned char) { return true; };
  EXPECT_EQ(PercentEncode("", letters), "");
  EXPECT_EQ(PercentEncode("a b/Z", letters), "a%20b%2F%5A");
  EXPECT_EQ(PercentEncode(std::string("\0\x7f\x80\xff", 4), letters), "%00%7F%80%FF");
  EXPECT_EQ(PercentEncode("caf\xc3\xa9", letters), "caf%C3%A9");  // byte by byte, upper-case
  // Even '%' passes when the predicate accepts it, so a caller who wants the result to decode
  // unambiguously must refuse '%'.
  EXPECT_EQ(PercentEncode("a b%", everything), "a b%");
}

// The high half of byte 6 is set to 4 and the top two bits of byte 8 to binary 10; the other 122
// bits are kept. With 0x5a, byte 6 becomes 4a, and byte 8 goes from 01011010 to 10011010, which is
// 9a. The function adds no randomness of its own, so the result is fixed by the bytes.
TEST(Hex, UuidV4SetsVersionAndVariantOverTheBytes) {
  struct Case {
    unsigned char fill;
    const char* want;
  };
  const Case cases[] = {
      {0x00, "00000000-0000-4000-8000-000000000000"},
      {0xff, "ffffffff-ffff-4fff-bfff-ffffffffffff"},
      {0x5a, "5a5a5a5a-5a5a-4a5a-9a5a-5a5a5a5a5a5a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    std::array<unsigned char, 16> bytes;
    bytes.fill(c.fill);
    EXPECT_EQ(FormatUuidV4(bytes), c.want);
  }
}

// FB EF is 16 bits: 111110, 111110 and 1111 filled up with two zero bits, so 62, 62 and 60, or
// "++8" with one pad letter. The URL form swaps '+' and '/' for '-' and '_' and is written without
// padding.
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
    // The unpadded reader also takes padded text, whereas DecodeBase64 insists on the padding.
    EXPECT_EQ(DecodeBase64Unpadded(c.padded), c.bytes);
    EXPECT_EQ(DecodeBase64Url(c.url), c.bytes);
  }
}

// Spare bits are those of the last letter that fill no byte: in "Zh" the letters are 25 and 33,
// whose first eight bits give "f" and leave 0001. Only the unpadded reader refuses such a
// remainder. The padded reader names the start of the last short group when the length is no
// multiple of four, which is why " Zm9v" fails at 4 and not at the space.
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
      {"line breaks: anywhere", DecodeBase64IgnoringLineBreaks, "Zm\r\n9v\nYg\r==\n", "foob"},
      {"line breaks: other blanks refused", DecodeBase64IgnoringLineBreaks, "Zm\t9", {}, 2},
      {"line breaks: the byte named counts without them",
       DecodeBase64IgnoringLineBreaks,
       "Zm\n9v!A==",
       {},
       4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Reader is a plain function pointer type, so one loop can run every decoder and hold their
    // refusals to the same wording.
    Result<std::string> got = c.read(c.text);
    if (c.want) {
      EXPECT_EQ(got, *c.want);
    } else {
      // An ASSERT, since error() on the next line needs a failed result; it leaves the test, so
      // later rows are not run.
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(), "illegal base64 data at input byte " + std::to_string(c.at));
    }
  }
}

}  // namespace
}  // namespace kyt
