/*
 * Checks how AWS resource names and regions are taken apart. One table runs ParseArn over
 * well-formed and malformed names and compares either the parsed parts or the exact error text.
 * Two smaller tests cover the DNS suffix chosen for a bare region and the parameter name cut out
 * of an ARN's resource. The tests share no state.
 */
#include "vault/aws/arn.h"

#include <gtest/gtest.h>

#include "vault/aws/secrets_manager.h"

namespace kyt::vault::aws {
namespace {

TEST(Arn, ParseTable) {
  const struct {
    const char* text;
    const char* region;  // when it parses
    const char* resource;
    // Null when the text should parse; in the error rows region and resource are null instead and
    // are not compared.
    const char* error;
  } cases[] = {
      {"arn:aws:secretsmanager:us-east-1:123456789012:secret:app-db-AbCdEf", "us-east-1",
       "secret:app-db-AbCdEf", nullptr},
      {"arn:aws:ssm:eu-west-1:123456789012:parameter/app/db", "eu-west-1", "parameter/app/db",
       nullptr},
      {"arn:aws-cn:ssm:cn-north-1:1:parameter/x", "cn-north-1", "parameter/x", nullptr},
      {"arn:aws-us-gov:ssm:us-gov-west-1:1:parameter/x", "us-gov-west-1", "parameter/x", nullptr},
      {"app-db", nullptr, nullptr, "arn: invalid prefix"},
      {"arn:aws:secretsmanager:us-east-1", nullptr, nullptr, "arn: not enough sections"},
      {"arn:aws:secretsmanager:us-east-1:123", nullptr, nullptr, "arn: not enough sections"},
      {"arn:evil:ssm:us-east-1:1:parameter/x", nullptr, nullptr, "arn: invalid partition \"evil\""},
      {"arn:aws:ssm:evil.example/x:1:parameter/x", nullptr, nullptr,
       "arn: invalid region \"evil.example/x\" for partition aws"},
      {"arn:aws:ssm:cn-north-1:1:parameter/x", nullptr, nullptr,
       "arn: invalid region \"cn-north-1\" for partition aws"},
      {"arn:aws:ssm:us_x-east-1:1:parameter/x", nullptr, nullptr,
       "arn: invalid region \"us_x-east-1\" for partition aws"},
      {"arn:aws:ssm::1:parameter/x", nullptr, nullptr,
       "arn: invalid region \"\" for partition aws"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto arn = ParseArn(c.text);
    if (c.error != nullptr) {
      ASSERT_FALSE(arn);
      EXPECT_EQ(arn.error().Message(), c.error);
      continue;
    }
    // ASSERT stops the test here, because a failed result has no region or resource to read below.
    ASSERT_TRUE(arn) << arn.error().Message();
    EXPECT_EQ(arn->region, c.region);
    EXPECT_EQ(arn->resource, c.resource);
  }
}

// The suffix follows the region's prefix: cn-northwest-1 gets the .cn suffix, while us-gov-east-1
// shares amazonaws.com with eu-central-1. An empty region has its own message, apart from a
// malformed one.
TEST(Arn, RegionsOfTheConfiguration) {
  EXPECT_EQ(DnsSuffixOfRegion("eu-central-1"), "amazonaws.com");
  EXPECT_EQ(DnsSuffixOfRegion("cn-northwest-1"), "amazonaws.com.cn");
  EXPECT_EQ(DnsSuffixOfRegion("us-gov-east-1"), "amazonaws.com");
  EXPECT_EQ(DnsSuffixOfRegion("").error().Message(), "Invalid Configuration: Missing Region");
  EXPECT_EQ(DnsSuffixOfRegion("x.evil").error().Message(), "invalid region \"x.evil\"");
}

// The word "parameter" goes but its slash stays, so "parameter/app/db" gives "/app/db". A resource
// without that prefix comes back unchanged.
TEST(Arn, ParameterNameKeepsTheHierarchy) {
  EXPECT_EQ(ParameterName("parameter/app/db"), "/app/db");
  EXPECT_EQ(ParameterName("parameter/flat"), "/flat");
  EXPECT_EQ(ParameterName("other"), "other");
}

}  // namespace
}  // namespace kyt::vault::aws
