#include "rpc/client_plugin.h"

#include <array>
#include <cstdint>

#include <openssl/rand.h>

#include "utils/panic.h"

namespace kyt::rpc {
namespace {

class requestIdPlugin final : public ClientPlugin {
 public:
  explicit requestIdPlugin(std::string id) : requestID_(std::move(id)) {}
  std::shared_ptr<const Header> GetHeader(std::string_view) const override {
    auto h = std::make_shared<Header>();
    h->Set("X-Request-ID", requestID_);
    return h;
  }
  std::string GetName() const override { return "Request Scope Plugin"; }

 private:
  const std::string requestID_;
};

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

std::string NewUUID() {
  std::array<uint8_t, 16> b{};
  // A failing system random source leaves nothing sound to fall back on.
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
    throw kyt::Panic("could not draw a random request id");
  }
  b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 0x0f]);
  }
  return out;
}

ClientPluginPtr NewRequestIDVantorPlugin(const std::vector<RequestIDOption>& options) {
  std::string id;
  for (const auto& o : options) o(id);
  if (id.empty()) id = NewUUID();
  return std::make_shared<requestIdPlugin>(std::move(id));
}

ClientPluginPtr NewCustomHeaderVantorPlugin(Header header) {
  return std::make_shared<customHeaderPlugin>(std::move(header));
}

}  // namespace kyt::rpc
