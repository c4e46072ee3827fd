// Reading addresses, masks and the parts of an address under its prefix length.
#include <gtest/gtest.h>

#include "types/ip.h"
#include "types/testing/hex.h"
#include "types/textforms.h"
#include "utils/strings.h"

namespace kyt::types {
namespace {

using testing::FromHex;

// ParseIP reports no error. Text that is not an address gives version 0 and an empty address, and
// its derived parts are empty texts too.
TEST(IPAddresses, ReadingAndParts) {
  struct Case {
    const char* text;
    int version;
    // The length is kept as read, so 33 and -1 survive, and numbers outside the int32 range are
    // clamped to its ends. Only the masks built from it saturate: /33 acts as /32 and /-1 as /0.
    // Without a usable address or a slash it is -1.
    int64_t prefixLength;
    // True even when the text after the slash is no number, as in "/abc", which reads as length 0.
    // A bare trailing slash counts as no prefix, so the default applies: 8, 16 or 24 for IPv4 by
    // its leading octet, and 64 for IPv6.
    bool hasPrefix;
    const char* address;
    // For IPv4 this is the mask. For IPv6 it is the bits between the prefix length and bit 64, in
    // hexadecimal and empty when they are zero: under /52 the group ab00 loses its top 4 bits and
    // leaves b00.
    const char* subnet;
    const char* prefix;
    // The IPv6 suffix leaves out the subnet bits, so 2001:db8:abcd:12::1/48 gives ::1 without the
    // 12. A prefix longer than 64 shortens it further: /120 keeps the last 8 bits, here ::2.
    const char* suffix;
  };
  const Case cases[] = {
      {"192.168.1.10/24", 4, 24, true, "192.168.1.10", "255.255.255.0", "192.168.1.0", "0.0.0.10"},
      {"10.1.2.3", 4, 8, false, "10.1.2.3", "255.0.0.0", "10.0.0.0", "0.1.2.3"},
      {"172.16.5.4", 4, 16, false, "172.16.5.4", "255.255.0.0", "172.16.0.0", "0.0.5.4"},
      {"200.1.1.1", 4, 24, false, "200.1.1.1", "255.255.255.0", "200.1.1.0", "0.0.0.1"},
      {"240.1.1.1", 4, 24, false, "240.1.1.1", "255.255.255.0", "240.1.1.0", "0.0.0.1"},
      {"10.0.0.1/", 4, 8, false, "10.0.0.1", "255.0.0.0", "10.0.0.0", "0.0.0.1"},
      {"10.0.0.1/abc", 4, 0, true, "10.0.0.1", "0.0.0.0", "0.0.0.0", "10.0.0.1"},
      {"10.0.0.1/12x", 4, 0, true, "10.0.0.1", "0.0.0.0", "0.0.0.0", "10.0.0.1"},
      {"10.0.0.1/+16", 4, 16, true, "10.0.0.1", "255.255.0.0", "10.0.0.0", "0.0.0.1"},
      {"10.0.0.1/33", 4, 33, true, "10.0.0.1", "255.255.255.255", "10.0.0.1", "0.0.0.0"},
      {"10.0.0.1/-1", 4, -1, true, "10.0.0.1", "0.0.0.0", "0.0.0.0", "10.0.0.1"},
      {"10.0.0.1/99999999999", 4, INT32_MAX, true, "10.0.0.1", "255.255.255.255", "10.0.0.1",
       "0.0.0.0"},
      {"10.0.0.1/-99999999999", 4, INT32_MIN, true, "10.0.0.1", "0.0.0.0", "0.0.0.0", "10.0.0.1"},
      {"10.0.0.1/8/9", 4, 0, true, "10.0.0.1", "0.0.0.0", "0.0.0.0", "10.0.0.1"},
      {"::ffff:10.1.2.3", 4, 8, false, "10.1.2.3", "255.0.0.0", "10.0.0.0", "0.1.2.3"},
      {"2001:db8:abcd:12::1/48", 6, 48, true, "2001:db8:abcd:12::1", "12",
       "2001:db8:abcd::", "::1"},
      {"2001:db8:0:ab00::1/52", 6, 52, true, "2001:db8:0:ab00::1", "b00",
       "2001:db8:0:a000::", "::1"},
      {"2001:db8::/32", 6, 32, true, "2001:db8::", "", "2001:db8::", "::"},
      {"fe80::1", 6, 64, false, "fe80::1", "", "fe80::", "::1"},
      {"2001:db8::1:2/120", 6, 120, true, "2001:db8::1:2", "", "2001:db8::1:0", "::2"},
      {"2001:DB8:0:0:1:0:0:1", 6, 64, false, "2001:db8::1:0:0:1", "", "2001:db8::", "::1:0:0:1"},
      // IPv4-compatible and embedded forms are written in RFC 5952 hexadecimal.
      {"::1.2.3.4", 6, 64, false, "::102:304", "", "::", "::102:304"},
      {"1:2:3:4:5:6:1.2.3.4", 6, 64, false, "1:2:3:4:5:6:102:304", "",
       "1:2:3:4::", "::5:6:102:304"},
      {"::", 6, 64, false, "::", "", "::", "::"},
      {"300.1.1.1", 0, -1, false, "<nil>", "", "", ""},
      {"01.2.3.4", 0, -1, false, "<nil>", "", "", ""},
      {"1.2.3", 0, -1, false, "<nil>", "", "", ""},
      {"fe80::1%eth0", 0, -1, false, "<nil>", "", "", ""},
      {" 1.2.3.4", 0, -1, false, "<nil>", "", "", ""},
      {"", 0, -1, false, "<nil>", "", "", ""},
      {"abc/24", 0, 24, true, "<nil>", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    RawIP ip = ParseIP(c.text);
    EXPECT_EQ(ip.Version, c.version);
    EXPECT_EQ(ip.PrefixLength, c.prefixLength);
    EXPECT_EQ(ip.HasPrefixLength, c.hasPrefix);
    EXPECT_EQ(ip.AddressText(), c.address);
    EXPECT_EQ(ip.Subnet(), c.subnet);
    EXPECT_EQ(ip.Prefix(), c.prefix);
    EXPECT_EQ(ip.Suffix(), c.suffix);
    if (c.version != 0) {
      EXPECT_EQ(ip.Address.size(), 16u) << "always the 16-byte form";
    }
  }
  // The explicit length of 12 is needed because building the string from a plain literal would
  // stop at the NUL and leave a valid address.
  std::string withNul("1.2.3.4\0junk", 12);
  EXPECT_TRUE(ParseIP(withNul).Address.empty()) << "a NUL does not end the text";
}

// CIDR writes the default length as well, while String shows a length only if the text gave one.
TEST(IPAddresses, Texts) {
  RawIP given = ParseIP("192.168.1.10/24");
  EXPECT_EQ(given.CIDR(), "192.168.1.10/24");
  EXPECT_EQ(given.String(), "192.168.1.10/24");
  RawIP defaulted = ParseIP("10.1.2.3");
  EXPECT_EQ(defaulted.CIDR(), "10.1.2.3/8");
  EXPECT_EQ(defaulted.String(), "10.1.2.3");
}

TEST(IPAddresses, FromIntegers) {
  const std::pair<int64_t, const char*> cases[] = {
      {0xC0A80101, "192.168.1.1/24"},
      {(int64_t{1} << 40) | 0xC0A80101, "192.168.1.1/24"},  // only the low 32 bits count
      {-1, "255.255.255.255/24"},
      {0x0A000001, "10.0.0.1/8"},
      {0, "0.0.0.0/8"},
      {INT64_MIN, "0.0.0.0/8"},
  };
  for (const auto& [n, cidr] : cases) {
    SCOPED_TRACE(cidr);
    RawIP ip = ParseIntIP(n);
    EXPECT_EQ(ip.CIDR(), cidr);
    EXPECT_EQ(ip.Version, 4);
    // The length in the CIDR text is a default, so it must not be marked as given.
    EXPECT_FALSE(ip.HasPrefixLength);
    EXPECT_EQ(ip.Address.size(), 16u);
  }
}

TEST(IPAddresses, Masks) {
  struct Case {
    // The mask starts with the zeros, continues with the ones and is filled up with zero bits. For
    // 4 ones after 2 zeros in one byte that is 00111100, or 3c. Negative counts act as 0, and the
    // extreme values check that adding or looping over the counts does no harm.
    int64_t ones, zeros;
    // The length is in bytes, while the two counts above are in bits.
    size_t length;
    const char* hex;
  };
  const Case cases[] = {
      {24, 0, 4, "ffffff00"},
      {33, 0, 4, "ffffffff"},
      {0, 0, 4, "00000000"},
      {-5, 0, 4, "00000000"},
      {16, 48, 16, "000000000000ffff0000000000000000"},
      {100, 48, 16, "000000000000ffffffffffffffffffff"},  // cut to fit
      {8, 40, 4, "00000000"},                             // the zeros alone exceed the mask
      {4, 2, 1, "3c"},
      {INT64_MAX, 0, 4, "ffffffff"},
      {8, INT64_MIN, 2, "ff00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    EXPECT_EQ(EncodeHex(createMask(c.ones, c.zeros, c.length)), c.hex);
  }
  EXPECT_EQ(mask2string(FromHex("ff ff f0 00")), "255.255.240.0");
  // ParseIP returns the 16-byte mapped form, so the short mask has to be applied to its last four
  // bytes.
  EXPECT_EQ(EncodeHex(MaskAddress(ParseIP("10.1.2.3").Address, FromHex("ff ff 00 00"))), "0a010000")
      << "a mapped address under a 4-byte mask gives 4 bytes";
  EXPECT_EQ(MaskAddress(FromHex("0a 01 02 03"), std::string(16, '\xff')), "")
      << "other lengths that differ give no address";
}

TEST(IPAddresses, Classes) {
  const char* publicOnes[] = {"8.8.8.8",    "100.64.0.1", "192.0.2.1",
                              "172.32.0.1", "11.0.0.1",   "2001:4860::8888",
                              "fec0::1",    "240.0.0.1",  "::ffff:8.8.8.8"};
  const char* others[] = {"10.0.0.1",  "127.0.0.1", "169.254.1.1",    "224.0.0.1",
                          "0.0.0.0",   "fd00::1",   "ff02::1",        "::1",
                          "fe80::1",   "::",        "172.31.255.255", "::ffff:192.168.1.1",
                          "239.1.1.1", "fc00::",    "febf:ffff::1",   "127.255.255.255"};
  for (const char* t : publicOnes) EXPECT_TRUE(ParseIP(t).IsPublic()) << t;
  for (const char* t : others) EXPECT_FALSE(ParseIP(t).IsPublic()) << t;
  EXPECT_FALSE(RawIP{}.IsPublic()) << "no address";

  for (const char* t : {"0.0.0.0", "::ffff:0.0.0.0", "::"}) {
    EXPECT_TRUE(ParseIP(t).IsUnspecified()) << t;
  }
  // The extra parentheses keep the macro from splitting its argument at the commas inside the
  // braces.
  EXPECT_TRUE((RawIP{std::string(4, '\0'), 4, false, 8}.IsUnspecified())) << "the 4-byte form";
  for (const char* t : {"0.0.0.1", "::1"}) EXPECT_FALSE(ParseIP(t).IsUnspecified()) << t;
  // Having no address at all is different from having the all-zero address.
  EXPECT_FALSE(RawIP{}.IsUnspecified());
}

TEST(IPAddresses, RangesOrderAndEquality) {
  RawIP four{FromHex("0a 01 02 03"), 4, true, 8};  // as a wire message may hold it
  struct InRange {
    RawIP a;
    RawIP b;
    bool in;
  };
  const InRange ranges[] = {
      {ParseIP("10.1.2.3/8"), ParseIP("10.0.0.0/8"), true},
      {ParseIP("10.1.2.3"), ParseIP("10.1.0.0/16"), false},  // each side under its own length
      {ParseIP("10.1.0.0/16"), ParseIP("10.1.2.3/16"), true},
      {four, ParseIP("10.0.0.0/8"), true},
      {ParseIP("2001:db8::1/32"), ParseIP("2001:db8:ffff::/32"), true},
      {ParseIP("2001:db9::1/32"), ParseIP("2001:db8::/32"), false},
      {ParseIP("10.0.0.1/0"), ParseIP("::/0"), false},
      {RawIP{}, RawIP{}, false},
  };
  for (const InRange& r : ranges) {
    SCOPED_TRACE(r.a.CIDR() + " in " + r.b.CIDR());
    EXPECT_EQ(r.a.InRange(r.b), r.in);
  }

  auto bytes = [](const char* hex) { return RawIP{FromHex(hex), 0, false, 0}; };
  EXPECT_EQ(bytes("01 02").Cmp(bytes("01 02")), 0);
  EXPECT_EQ(bytes("01 02").Cmp(bytes("01 03")), -1);
  EXPECT_EQ(bytes("ff").Cmp(bytes("00 ff")), 1) << "unsigned bytes";
  EXPECT_EQ(bytes("01 02").Cmp(bytes("01 02 00")), -1) << "the shorter prefix first";
  // The 4-byte form starts with 0a and the mapped form with 00, so the first byte already decides
  // the order.
  EXPECT_EQ(four.Cmp(ParseIP("10.1.2.3")), 1) << "a 4-byte address is not widened";

  EXPECT_TRUE(ParseIP("1.2.3.4").Equal(ParseIP("1.2.3.4/8")));
  EXPECT_FALSE(ParseIP("1.2.3.4/24").Equal(ParseIP("1.2.3.4")));
  EXPECT_TRUE(four.Equal(ParseIP("10.1.2.3/8"))) << "a 4-byte address equals its mapped form";
  EXPECT_FALSE(ParseIP("::ffff:1.2.3.4").Equal(ParseIP("::1.2.3.4")));
}

}  // namespace
}  // namespace kyt::types
