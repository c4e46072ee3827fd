// The ip value bytes are the encoding of the llx IP message.
#include "llx/llx.kyt.h"
#include "types/ip.h"

namespace kyt::types {

kyt::Result<std::string> RawIP::Marshal() const {
  llx::IP msg;
  msg.Address = Address;
  msg.HasPrefix = HasPrefixLength;
  msg.PrefixLength = static_cast<int32_t>(PrefixLength);
  return msg.MarshalVT();
}

kyt::Result<std::shared_ptr<const RawIP>> UnmarshalIP(std::string_view bytes) {
  llx::IP msg;
  KYT_RETURN_IF_ERROR(msg.UnmarshalVT(bytes));
  auto ip = std::make_shared<RawIP>();
  ip->Address = msg.Address;
  ip->HasPrefixLength = msg.HasPrefix;
  ip->PrefixLength = msg.PrefixLength;
  ip->Version = IPVersionOf(ip->Address);
  return ip;
}

}  // namespace kyt::types
