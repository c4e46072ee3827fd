// The bound on the status messages our servers send. gRPC carries a message in a header,
// percent-encoded, and peers drop a connection whose headers pass their limit (grpcio's is 8 KiB):
// however long an error grows, what goes out stays well below that.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <grpcpp/support/status.h>

namespace kyt::goplugin {

// The most bytes of a status message on the wire, percent-encoded as gRPC sends it.
inline constexpr std::size_t kStatusMessageMax = 4000;

// The bytes `message` takes in the header: those outside printable ASCII, and "%", as three.
std::size_t EncodedStatusSize(std::string_view message);

// `status` with its message cut, at a whole character, so that it and the ellipsis after it
// take at most kStatusMessageMax bytes on the wire; a message that fits comes back unchanged.
grpc::Status BoundedStatus(const grpc::Status& status);

}  // namespace kyt::goplugin
