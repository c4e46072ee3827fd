// A load generator that keeps a number of calls in flight from a few completion-queue threads, so
// that what limits the rate is the server and the machine, not one blocked thread per caller.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <grpcpp/channel.h>

#include "utils/error.h"

namespace kyt::bench {

struct AsyncLoadResult {
  double per_second = 0;
  long calls = 0;
};

// Keeps `in_flight` unary calls of `method` going, each sending `request` (encoded bytes), call i
// over channels[i % size], driven by `threads` threads, for `duration`. Fails when a call fails or
// a reply differs in size from the first one (an error reply would).
Result<AsyncLoadResult> RunAsyncLoad(const std::vector<std::shared_ptr<grpc::Channel>>& channels,
                                     const std::string& method, const std::string& request,
                                     int in_flight, int threads, std::chrono::seconds duration);

}  // namespace kyt::bench
