// Arbitrary text as an ARN, a region, or one of the AWS shared files; the first byte picks which.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vault/aws/arn.h"
#include "vault/aws/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kyt::vault::aws;
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
      if (auto arn = ParseArn(text)) (void)DnsSuffix(arn->partition, arn->region);
      break;
    case 1:
      (void)DnsSuffixOfRegion(text);
      break;
    case 2:
      (void)ParseSharedFile(text, /*config_file=*/true);
      break;
    default:
      (void)ParseSharedFile(text, /*config_file=*/false);
      break;
  }
  return 0;
}
