#include "http/url.h"

#include <gtest/gtest.h>

namespace kyt::http {
namespace {

TEST(Url, ParseKeepsPartsAndRedactsCredentials) {
  auto u = ParseUrl("https://ops:s3cret@vault.example.test:8200/v1/secret?version=2#frag");
  ASSERT_TRUE(u) << u.error().Message();
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->user, "ops");
  EXPECT_EQ(u->password, "s3cret");
  EXPECT_EQ(u->host, "vault.example.test");
  EXPECT_EQ(u->port, "8200");
  EXPECT_EQ(u->path, "/v1/secret");
  EXPECT_EQ(u->query, "version=2");
  EXPECT_EQ(u->Redacted(), "https://vault.example.test:8200/v1/secret");
}

TEST(Url, ParseRefusals) {
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"no scheme", "vault.example.test/x"},
      {"empty", ""},
      {"no host", "http://"},
      {"blank inside", "http://a b/"},
      {"NUL byte", std::string("http://a\0b/", 11)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(ParseUrl(c.text));
  }
}

TEST(Url, MalformedEscapesAreRefusedInEveryPart) {
  const struct {
    const char* what;
    const char* text;
  } cases[] = {
      // Found by fuzzing: the host decoded around "%D" gave "Ett%DD444444", which parsed again
      // as the byte 0xDD.
      {"host, an escape formed by decoding", "h44htt:/Ett%D%44444444#htt:/Ett%/E"},
      {"host", "http://a%zz/"},
      {"host, cut short", "http://a%2/"},
      {"IPv6 zone not written as %25", "http://[fe80::1%eth0]/"},
      {"user", "http://u%zz@h/"},
      {"password", "http://u:p%g0@h/"},
      {"path", "http://h/a%zz"},
      {"path, at the end", "http://h/ab%"},
      {"query", "http://h/?a=100%"},
      {"fragment", "http://h/#%zz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto u = ParseUrl(c.text);
    ASSERT_FALSE(u);
    EXPECT_EQ(u.error().Message(), "URL holds a malformed percent escape");
  }
}

TEST(Url, RedactedParsesBackToTheSameParts) {
  const struct {
    const char* text;
    const char* redacted;
  } cases[] = {
      {"http://a%2541/", "http://a%2541/"},  // the host is a%41, not aA
      {"http://a%41b/", "http://aAb/"},
      {"http://a%C3%A9b:8/x", "http://a%C3%A9b:8/x"},
      {"http://a%ffb/", "http://a%FFb/"},
      {"http://%31%32%37.0.0.1/", "http://127.0.0.1/"},
      // A number for a host is the IPv4 address it means, escaped or not.
      {"http:/%31//p@h:/%41@m", "http://0.0.0.1//p@h:/%41@m"},
      {"http://%32130706433/", "http://127.0.0.1/"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://%61%62/", "http://ab/"},
      {"http://[fe80::1%25eth0]:80/p%2Fq?x", "http://[fe80::1]:80/p%2Fq"},
      {"http://u:p@h.example/a/../b", "http://h.example/b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto u = ParseUrl(c.text);
    ASSERT_TRUE(u) << u.error().Message();
    EXPECT_EQ(u->Redacted(), c.redacted);
    auto again = ParseUrl(u->Redacted());
    ASSERT_TRUE(again) << again.error().Message();
    EXPECT_EQ(again->scheme, u->scheme);
    EXPECT_EQ(again->host, u->host);
    EXPECT_EQ(again->port, u->port);
    EXPECT_EQ(again->path, u->path);
  }
}

TEST(Url, RedactNeverShowsUserInfoOrQuery) {
  EXPECT_EQ(Redact("http://u:p@127.0.0.1:1/a/b?token=x"), "http://127.0.0.1:1/a/b");
  EXPECT_EQ(Redact("http://[::1]:8080"), "http://[::1]:8080/");
  EXPECT_EQ(Redact("not a url"), "<invalid URL>");
}

TEST(Url, ScrubUserInfo) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"Unsupported proxy scheme for 'ftp://u:pw@proxy:21'",
       "Unsupported proxy scheme for 'ftp://proxy:21'"},
      {"bad proxy u:pw@proxy:3128 given", "bad proxy proxy:3128 given"},
      {"http://h/path@x stays", "http://h/path@x stays"},
      {"no user info here", "no user info here"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ScrubUserInfo(c.in), c.out);
  }
}

TEST(Url, PathSegmentsAreEncodedAndDotSegmentsRefused) {
  const struct {
    const char* in;
    const char* out;  // nullptr: refused
  } cases[] = {
      {"app-db_1.x~", "app-db_1.x~"},
      {"a/b", "a%2Fb"},
      {"sp ace?#%", "sp%20ace%3F%23%25"},
      {"\xc3\xa9", "%C3%A9"},
      {"", ""},
      {".", nullptr},
      {"..", nullptr},
      {"...", "..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = PathSegment(c.in);
    if (c.out == nullptr) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(), "path segment \"" + std::string(c.in) + "\" is not allowed");
    } else {
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, c.out);
    }
  }
}

TEST(Url, EncodePathPerSegment) {
  EXPECT_EQ(EncodePath("app/db user/x"), "app/db%20user/x");
  EXPECT_EQ(EncodePath("a?b/c#d"), "a%3Fb/c%23d");
  EXPECT_FALSE(EncodePath("a/../admin"));
  EXPECT_FALSE(EncodePath("./a"));
  EXPECT_FALSE(EncodePath("a/."));
}

TEST(Url, QueryAndDecode) {
  EXPECT_EQ(EncodeQuery({{"name", "a/b c"}, {"uploadType", "media"}}),
            "name=a%2Fb%20c&uploadType=media");
  EXPECT_EQ(PercentDecode("a%2Fb%20c+d"), "a/b c+d");
  EXPECT_FALSE(PercentDecode("%G0"));
  EXPECT_FALSE(PercentDecode("ab%2"));
  EXPECT_FALSE(PercentDecode("%"));
}

}  // namespace
}  // namespace kyt::http
