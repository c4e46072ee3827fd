// The host's own ceiling for a call: a gRPC server, in a process of its own, that answers every
// call with one reply prepared in advance, so that what is left is the host's work, gRPC's and
// the machine's.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <grpcpp/channel.h>

#include "goplugin/process.h"
#include "plugin/protocol.h"
#include "utils/error.h"

namespace kyt::bench {

class FixedReplyServer {
 public:
  // Starts `self` (this benchmark's binary) as the server, answering every call with `reply`,
  // the encoded bytes of one answer; returns once it takes calls.
  static Result<std::unique_ptr<FixedReplyServer>> Start(const std::string& self,
                                                         std::string_view reply);
  ~FixedReplyServer();

  pid_t Pid() const { return child_.Pid(); }
  // A client over a channel of its own.
  Result<std::shared_ptr<plugin::ProviderPlugin>> Dial();
  // The bare channel of such a client.
  Result<std::shared_ptr<grpc::Channel>> DialChannel();

 private:
  FixedReplyServer(goplugin::ChildProcess child, std::string dir)
      : child_(std::move(child)), dir_(std::move(dir)) {}
  goplugin::ChildProcess child_;
  std::string dir_;
};

// The server's side: `args` are the socket's path and the reply in hexadecimal. Serves until the
// process that started it ends; returns an exit status when it cannot start.
int ServeFixedReply(const std::string& socket, const std::string& hex);

// The switch that makes the benchmark's binary the server.
inline constexpr std::string_view kServeFixedReply = "--serve-fixed-reply";

}  // namespace kyt::bench
