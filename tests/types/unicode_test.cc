// Simple case mapping per code point, and what becomes of bytes that are not UTF-8.
#include "types/unicode.h"

#include <gtest/gtest.h>

namespace kyt::types {
namespace {

TEST(Unicode, CaseMapping) {
  struct Row {
    const char* what;
    const char* text;
    const char* lower;
    const char* upper;
  };
  const Row cases[] = {
      {"ASCII byte by byte", "Hello, World 42!", "hello, world 42!", "HELLO, WORLD 42!"},
      {"ASCII control and DEL bytes stay", "A\x01\x7f", "a\x01\x7f", "A\x01\x7f"},
      {"Latin letters",
       "\xc3\x84\xc3\xb6Stra\xc3\x9f"
       "e",
       "\xc3\xa4\xc3\xb6stra\xc3\x9f"
       "e",
       "\xc3\x84\xc3\x96STRA\xc3\x9f"
       "E"},  // ß has no one-letter upper case
      {"dotted capital I maps to one letter", "\xc4\xb0", "i", "\xc4\xb0"},
      {"Greek sigma, no final form", "\xce\xa3\xce\xa3", "\xcf\x83\xcf\x83", "\xce\xa3\xce\xa3"},
      {"a title-case digraph", "\xc7\x85", "\xc7\x86", "\xc7\x84"},
      {"a letter outside the BMP", "\xf0\x90\x90\x80", "\xf0\x90\x90\xa8", "\xf0\x90\x90\x80"},
      {"a stray byte becomes U+FFFD", "A\xff\xc3\x84", "a\xef\xbf\xbd\xc3\xa4",
       "A\xef\xbf\xbd\xc3\x84"},
      {"a sequence cut at the end", "\xc3\x84\xc3", "\xc3\xa4\xef\xbf\xbd", "\xc3\x84\xef\xbf\xbd"},
      {"an overlong form, byte by byte", "\xc3\xa4\xc0\xaf", "\xc3\xa4\xef\xbf\xbd\xef\xbf\xbd",
       "\xc3\x84\xef\xbf\xbd\xef\xbf\xbd"},
      {"a surrogate", "\xc3\xa4\xed\xa0\x80", "\xc3\xa4\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd",
       "\xc3\x84\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"nothing", "", "", ""},
  };
  for (const Row& c : cases) {
    // Names the row in failures, as both expectations below would otherwise look alike for every
    // case.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(MapCase(c.text, Case::kLower), c.lower);
    EXPECT_EQ(MapCase(c.text, Case::kUpper), c.upper);
  }
}

TEST(Unicode, TitleCase) {
  // The digraph has three forms: 0x1C6 is lower, 0x1C5 title and 0x1C4 upper. For a plain letter
  // title and upper case agree.
  EXPECT_EQ(MapRune(0x1C6, Case::kTitle), 0x1C5) << "dž becomes Dž, not DŽ";
  EXPECT_EQ(MapRune('q', Case::kTitle), 'Q');
}

}  // namespace
}  // namespace kyt::types
