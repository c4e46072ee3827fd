/*
 * Splits ARN text into its sections and maps partitions and regions to DNS suffixes through one
 * table of region patterns. ParseArn runs DnsSuffix on what it split, so an Arn it returns has a
 * known partition and a region that fits it. DnsSuffixOfRegion searches the same table when only
 * the region is known.
 */
#include "vault/aws/arn.h"

#include <re2/re2.h>

#include <array>

namespace kyt::vault::aws {

namespace {

struct Partition {
  std::string_view name;
  std::string_view suffix;
  const RE2* regions;
};

// Each entry points at a static pattern of this function: built on the first call, the patterns
// and the table then stay for later calls.
const std::array<Partition, 3>& Partitions() {
  static const RE2 aws(R"(^(us|eu|ap|sa|ca|me|af|il|mx)-\w+-\d+$)");
  static const RE2 cn(R"(^cn-\w+-\d+$)");
  static const RE2 gov(R"(^us-gov-\w+-\d+$)");
  static const std::array<Partition, 3> kPartitions = {{
      {"aws", "amazonaws.com", &aws},
      {"aws-cn", "amazonaws.com.cn", &cn},
      {"aws-us-gov", "amazonaws.com", &gov},
  }};
  return kPartitions;
}

// \w also admits "_", which no host name may hold.
bool HostSafe(std::string_view region) { return region.find('_') == std::string_view::npos; }

}  // namespace

Result<Arn> ParseArn(std::string_view text) {
  if (!text.starts_with("arn:")) return Fail("arn: invalid prefix");
  std::string_view rest = text.substr(4);
  std::array<std::string_view, 4> head;
  // Four cuts, the remainder kept whole: "arn:aws:svc:us-east-1:1234:secret:x" gives aws, svc,
  // us-east-1 and 1234, and leaves "secret:x" as the resource.
  for (auto& part : head) {
    const size_t colon = rest.find(':');
    if (colon == std::string_view::npos) return Fail("arn: not enough sections");
    part = rest.substr(0, colon);
    rest.remove_prefix(colon + 1);
  }
  Arn arn{std::string(head[0]), std::string(head[1]), std::string(head[2]), std::string(head[3]),
          std::string(rest)};
  // Only the check matters here; the suffix is dropped. An empty region fails, since each pattern
  // needs one, while service, account and resource pass unchecked, even empty.
  KYT_RETURN_IF_ERROR(DnsSuffix(arn.partition, arn.region));
  return arn;
}

Result<std::string> DnsSuffix(std::string_view partition, std::string_view region) {
  for (const auto& p : Partitions()) {
    if (p.name != partition) continue;
    if (!HostSafe(region) || !RE2::FullMatch(region, *p.regions)) {
      return Fail("arn: invalid region \"" + std::string(region) + "\" for partition " +
                  std::string(partition));
    }
    return std::string(p.suffix);
  }
  return Fail("arn: invalid partition \"" + std::string(partition) + "\"");
}

Result<std::string> DnsSuffixOfRegion(std::string_view region) {
  if (region.empty()) return Fail("Invalid Configuration: Missing Region");
  // us-gov- before aws: its regions also fit the aws pattern's "us-" start.
  for (const char* p : {"aws-us-gov", "aws-cn", "aws"}) {
    const auto& parts = Partitions();
    for (const auto& part : parts) {
      if (part.name == p && HostSafe(region) && RE2::FullMatch(region, *part.regions)) {
        return std::string(part.suffix);
      }
    }
  }
  return Fail("invalid region \"" + std::string(region) + "\"");
}

}  // namespace kyt::vault::aws
