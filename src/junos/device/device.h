// The device a collector reads: one narrow interface over a Junos device's NETCONF session.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "utils/error.h"
#include "utils/strings.h"

namespace kyt::junos {

// The device's answer to <get-system-information/>, as the device sent it (untrimmed).
struct SystemInformation {
  std::string HardwareModel;
  std::string OSName;
  std::string OSVersion;
  std::string SerialNumber;
  std::string HostName;
};

// Chassis clusters and virtual chassis answer an operational request once per node, each node's
// answer in one item at this path below the reply root. Configuration replies are never wrapped.
inline constexpr std::string_view kPerNodeResults =
    "multi-routing-engine-results/multi-routing-engine-item";

// The device refused a request: an rpc-error of severity "error". Callers find it in a failure's
// chain with Error::As<RpcError>() to tell a refusal from a broken session.
class RpcError final : public ErrorNode {
 public:
  explicit RpcError(std::string device_message) : device_message_(std::move(device_message)) {}
  // The device's text is escaped, and cut: it reaches operators' terminals inside error texts.
  std::string Message() const override {
    return "netconf rpc [error] '" + EscapeShown(device_message_) + "'";
  }
  // The error-message text as the device sent it.
  const std::string& DeviceMessage() const { return device_message_; }

 private:
  std::string device_message_;
};

inline Error NewRpcError(std::string device_message) {
  return Error(std::make_shared<RpcError>(std::move(device_message)));
}

/**
 * One Junos device as the collectors read it. Every call waits for the device a bounded time (the
 * connection's limits). Calls may come from several threads at once; an implementation serialises
 * them on its one session, so each reply reaches the request that caused it.
 */
class Device {
 public:
  virtual ~Device() = default;

  /**
   * Sends one operational RPC.
   * @param request the RPC element as it goes inside <rpc>, e.g. "<get-interface-information/>".
   * @return the reply data inside one <rpc-reply> element, default-namespace declarations removed;
   *         or the failure, whose chain holds an RpcError when the device refused the request.
   */
  virtual Result<std::string> ExecRPC(std::string_view request) = 0;

  /**
   * Reads one subtree of the committed configuration as it applies: statements inherited from
   * configuration groups stand where they apply, and the groups themselves are not shown.
   * @param filter the subtree filter, e.g. "<configuration><vlans/></configuration>".
   * @return the selected configuration (without a <data> element around it) inside one <rpc-reply>
   *         element, default-namespace declarations removed; or the failure, as for ExecRPC.
   */
  virtual Result<std::string> GetConfig(std::string_view filter) = 0;

  /**
   * @return the system information fetched when the connection opened, or nullptr when the
   *         connection holds none. Valid as long as the device is.
   */
  virtual const SystemInformation* SystemInfo() const = 0;
};

}  // namespace kyt::junos
