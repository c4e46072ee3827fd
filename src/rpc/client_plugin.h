// Request plug-ins: each gives the headers it adds to a request about to be sent.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rpc/header.h"

namespace kyt::rpc {

// Immutable once made, so any thread may ask it for headers.
class ClientPlugin {
 public:
  virtual ~ClientPlugin() = default;
  // The headers for a request with this body. Receivers must not change the set.
  virtual std::shared_ptr<const Header> GetHeader(std::string_view body) const = 0;
  virtual std::string GetName() const = 0;
};

using ClientPluginPtr = std::shared_ptr<const ClientPlugin>;

// Applied in order to the new plug-in's request id; an id still empty afterwards is drawn at
// random.
using RequestIDOption = std::function<void(std::string& requestID)>;

// "X-Request-ID" with one id for every request of the plug-in: the id of one client.
ClientPluginPtr NewRequestIDVantorPlugin(const std::vector<RequestIDOption>& options = {});

// The same fixed set for every request.
ClientPluginPtr NewCustomHeaderVantorPlugin(Header header);

}  // namespace kyt::rpc
