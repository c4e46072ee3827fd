/*
 * Makes the two header plug-ins, which ignore the request body. Each fixes its content at
 * construction and never changes it, so GetHeader needs no lock.
 */
#include "rpc/client_plugin.h"

#include "crypto/crypto.h"
#include "utils/panic.h"

namespace kyt::rpc {
namespace {

class requestIdPlugin final : public ClientPlugin {
 public:
  explicit requestIdPlugin(std::string id) : request_id_(std::move(id)) {}
  std::shared_ptr<const Header> GetHeader(std::string_view) const override {
    // A new set for each call, though always with the same id.
    auto h = std::make_shared<Header>();
    h->Set("X-Request-ID", request_id_);
    return h;
  }
  std::string GetName() const override { return "Request Scope Plugin"; }

 private:
  const std::string request_id_;
};

// Hands out one shared set, built once; a receiver that changed it would change the headers of
// every later request.
class customHeaderPlugin final : public ClientPlugin {
 public:
  explicit customHeaderPlugin(Header header)
      : header_(std::make_shared<const Header>(std::move(header))) {}
  std::shared_ptr<const Header> GetHeader(std::string_view) const override { return header_; }
  std::string GetName() const override { return "Custom Header Plugin"; }

 private:
  const std::shared_ptr<const Header> header_;
};

}  // namespace

ClientPluginPtr NewRequestIDVantorPlugin(const std::vector<RequestIDOption>& options) {
  std::string id;
  // Each option sees the id its predecessors left and may replace it, so the last one to write
  // wins.
  for (const auto& o : options) o(id);
  if (id.empty()) {
    auto uuid = crypto::UuidV4();
    // A failing system random source leaves nothing sound to fall back on.
    if (!uuid) throw kyt::Panic("could not draw a random request id: " + uuid.error().Message());
    id = std::move(*uuid);
  }
  return std::make_shared<requestIdPlugin>(std::move(id));
}

ClientPluginPtr NewCustomHeaderVantorPlugin(Header header) {
  return std::make_shared<customHeaderPlugin>(std::move(header));
}

}  // namespace kyt::rpc
