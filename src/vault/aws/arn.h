// Amazon Resource Names and the partitions whose host names they lead to.
#pragma once

#include <string>
#include <string_view>

#include "utils/error.h"

namespace kyt::vault::aws {

struct Arn {
  std::string partition;
  std::string service;
  std::string region;
  std::string account_id;
  std::string resource;  // keeps any further colons
};

// arn:PARTITION:SERVICE:REGION:ACCOUNT:RESOURCE; the partition and region are checked, since
// they become part of a host name.
Result<Arn> ParseArn(std::string_view text);

// The DNS suffix of the partition that the region belongs to, e.g. amazonaws.com.cn for
// cn-north-1; an unknown partition or a region that does not fit it fails.
Result<std::string> DnsSuffix(std::string_view partition, std::string_view region);
// The same, the partition found from the region.
Result<std::string> DnsSuffixOfRegion(std::string_view region);

}  // namespace kyt::vault::aws
