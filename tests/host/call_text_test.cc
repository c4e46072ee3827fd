// A failed call's text as the user reads it: the provider's message, not the gRPC status.
#include <gtest/gtest.h>

#include "plugin/grpc_adapter.h"
#include "tools/host/provider_host.h"

namespace kyt::host {
namespace {

TEST(CallText, TheProvidersMessageWithoutTheStatus) {
  struct Case {
    grpc::StatusCode code;
    std::string message, shown;
  } cases[] = {
      {grpc::StatusCode::UNKNOWN, "could not connect to Junos device via NETCONF: ssh: x",
       "could not connect to Junos device via NETCONF: ssh: x"},
      {grpc::StatusCode::UNAVAILABLE, "connection refused", "unavailable: connection refused"},
      {grpc::StatusCode::DEADLINE_EXCEEDED, "too slow", "deadline exceeded: too slow"},
      {grpc::StatusCode::INTERNAL, "panic in provider GetData: boom",
       "internal: panic in provider GetData: boom"},
      {grpc::StatusCode::UNKNOWN, "a desc = inside the message", "a desc = inside the message"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(CallText(plugin::FromStatus(grpc::Status(c.code, c.message))), c.shown);
  }
  // An error that never crossed gRPC stays as it is.
  EXPECT_EQ(CallText(Error::New("could not start provider: no such file")),
            "could not start provider: no such file");
}

}  // namespace
}  // namespace kyt::host
