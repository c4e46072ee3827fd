// Full method paths of the framework's own services, as every peer of the protocol names them.
#pragma once

namespace kyt::goplugin {

inline constexpr char kHealthCheckPath[] = "/grpc.health.v1.Health/Check";
inline constexpr char kBrokerStreamPath[] = "/plugin.GRPCBroker/StartStream";
inline constexpr char kShutdownPath[] = "/plugin.GRPCController/Shutdown";
inline constexpr char kStdioStreamPath[] = "/plugin.GRPCStdio/StreamStdio";

}  // namespace kyt::goplugin
