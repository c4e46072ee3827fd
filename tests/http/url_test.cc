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
