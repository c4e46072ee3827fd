/*
 * Checks AWS Signature Version 4 stage by stage against known values. The first test compares the
 * canonical request, its hash and the signing key, the next compares finished signatures, and a
 * later one the headers Sign leaves on a request. They share one secret and one time, since a
 * signature depends on both. When several fail together, start with the first, because the later
 * stages build on it.
 */
#include "vault/aws/sigv4.h"

#include <gtest/gtest.h>

#include "crypto/crypto.h"
#include "utils/strings.h"

namespace kyt::vault::aws {
namespace {

// The published test suite's key, region and time.
constexpr const char* kSecret = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
// The same instant as kTime, in the form the header carries. Its first eight characters, 20150830,
// are the date that goes into the signing key and the credential scope.
constexpr const char* kDate = "20150830T123600Z";
const std::chrono::system_clock::time_point kTime =
    std::chrono::system_clock::from_time_t(1440938160);  // 2015-08-30T12:36:00Z

// Used by the signature table and by the Sign test, which expect the same signature for it. A
// change of one byte here changes both.
constexpr const char* kJsonBody =
    R"({"SecretId":"arn:aws:secretsmanager:us-east-1:123456789012:secret:app-db-AbCdEf"})";

TEST(SigV4, GetVanillaCanonicalRequestAndKey) {
  const CanonicalParts parts{
      "GET", "/", "", {{"Host", "example.amazonaws.com"}, {"X-Amz-Date", kDate}}, ""};
  std::string names;
  const std::string canonical = CanonicalRequest(parts, &names);
  // The empty third line is the empty query, and the last line is the SHA-256 of the empty body.
  // The blank line after the headers is part of the format, and leaving it out would change the
  // hash.
  EXPECT_EQ(canonical,
            "GET\n/\n\nhost:example.amazonaws.com\nx-amz-date:20150830T123600Z\n\nhost;x-amz-date\n"
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(names, "host;x-amz-date");
  EXPECT_EQ(EncodeHex(crypto::Sha256(canonical)),
            "bb579772317eb040ac9ed261061d46c1f17a8133879d6129b6e1c25292927e63");
  // The key is derived from the secret by way of the date, region and service, so it fits that one
  // combination.
  EXPECT_EQ(EncodeHex(SigningKey(kSecret, "20150830", "us-east-1", "service")),
            "938127b5336810ddb6a5d6af445fcac9e371f9ed418ed386b022aed82901be75");
  EXPECT_EQ(AmzDate(kTime), kDate);
}

TEST(SigV4, PublishedSignatures) {
  const struct {
    const char* what;
    CanonicalParts parts;
    const char* service;
    // The last row writes its header names in lower case and pads the host with blanks, yet
    // expects the signature of get-vanilla: both differences have to vanish before hashing.
    const char* want;
  } cases[] = {
      {"get-vanilla",
       {"GET", "/", "", {{"Host", "example.amazonaws.com"}, {"X-Amz-Date", kDate}}, ""},
       "service",
       "5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31"},
      {"get-vanilla-with-session-token",
       {"GET",
        "/",
        "",
        {{"Host", "example.amazonaws.com"},
         {"X-Amz-Date", kDate},
         {"X-Amz-Security-Token",
          "6e86291e8372ff2a2260956d9b8aae1d763fbf315fa00fa31553b73ebf194267"}},
        ""},
       "service",
       "07ec1639c89043aa0e3e2de82b96708f198cceab042d4a97044c66dd9f74e7f8"},
      {"JSON 1.1 GetSecretValue",
       {"POST",
        "/",
        "",
        {{"Content-Type", "application/x-amz-json-1.1"},
         {"Host", "secretsmanager.us-east-1.amazonaws.com"},
         {"X-Amz-Date", kDate},
         {"X-Amz-Target", "secretsmanager.GetSecretValue"}},
        kJsonBody},
       "secretsmanager",
       "f70237495330e452c5f268f0b428c17c67559279d291617abaec68783f97b519"},
      {"header values trimmed and blanks collapsed",
       {"GET", "/", "", {{"host", "  example.amazonaws.com "}, {"x-amz-date", kDate}}, ""},
       "service",
       "5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Signature(c.parts, kSecret, kDate, "us-east-1", c.service, nullptr), c.want);
  }
}

TEST(SigV4, SignSetsTheHeadersThatAreSigned) {
  http::Request req{.method = "POST",
                    .url = "https://secretsmanager.us-east-1.amazonaws.com/",
                    .body = kJsonBody};
  req.headers.Set("Content-Type", "application/x-amz-json-1.1");
  req.headers.Set("X-Amz-Target", "secretsmanager.GetSecretValue");
  // Sign adds Host, X-Amz-Date and Authorization itself. The caller's own headers have to be set
  // before the call, or the signature would not cover them. The empty third credential field means
  // no session token, so no token header may appear.
  ASSERT_TRUE(
      Sign(req, {"AKIDEXAMPLE", kSecret, "", std::nullopt}, "us-east-1", "secretsmanager", kTime));
  EXPECT_EQ(req.headers.Get("Host"), "secretsmanager.us-east-1.amazonaws.com");
  EXPECT_EQ(req.headers.Get("X-Amz-Date"), kDate);
  EXPECT_FALSE(req.headers.Has("X-Amz-Security-Token"));
  EXPECT_EQ(req.headers.Get("Authorization"),
            "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/secretsmanager/"
            "aws4_request, SignedHeaders=content-type;host;x-amz-date;x-amz-target, "
            "Signature=f70237495330e452c5f268f0b428c17c67559279d291617abaec68783f97b519");

  // A port other than the scheme's own is part of Host; a token is sent and signed.
  http::Request local{.method = "POST", .url = "http://127.0.0.1:8080/", .body = "{}"};
  ASSERT_TRUE(Sign(local, {"AKID", "s", "tok", std::nullopt}, "eu-west-1", "ssm", kTime));
  EXPECT_EQ(local.headers.Get("Host"), "127.0.0.1:8080");
  EXPECT_EQ(local.headers.Get("X-Amz-Security-Token"), "tok");
  // The request has no Content-Type, so the list starts with host. The trailing comma in the text
  // shows that nothing follows the token's name.
  EXPECT_NE(local.headers.Get("Authorization")
                ->find("SignedHeaders=host;x-amz-date;x-amz-security-token,"),
            std::string_view::npos);
}

TEST(SigV4, QueryIsSortedAndPathEncodedAgain) {
  // The path is already encoded, and its percent sign is encoded once more, so %20 becomes %2520.
  // The query is sorted by name and then by value, which puts a=1 before a=2 and z=1 last.
  const CanonicalParts parts{"GET", "/a%20b/c", "z=1&a=2&a=1", {{"Host", "h"}}, ""};
  // Null is accepted for the header names when the caller does not want them.
  const std::string canonical = CanonicalRequest(parts, nullptr);
  EXPECT_TRUE(canonical.starts_with("GET\n/a%2520b/c\na=1&a=2&z=1\n")) << canonical;
}

}  // namespace
}  // namespace kyt::vault::aws
