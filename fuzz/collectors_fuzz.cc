// Arbitrary reply bodies through every collector: the first byte picks the collector, the rest is
// what the device puts inside <rpc-reply>, decoded as the connection decodes a reply. Every
// creation succeeds, so the collectors walk as far as the reply lets them.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "junos/collectors/collectors.h"
#include "junos/connection/messages.h"

namespace {

using namespace kyt::junos;
using namespace kyt::junos::collectors;

class FuzzDevice final : public Device, public ResourceCreator {
 public:
  explicit FuzzDevice(std::string_view body) : body_(body) {}

  kyt::Result<std::string> ExecRPC(std::string_view) override { return answer(false); }
  kyt::Result<std::string> GetConfig(std::string_view) override { return answer(true); }
  const SystemInformation* SystemInfo() const override { return &info_; }
  kyt::Result<ResourcePtr> CreateResource(std::string_view name, kyt::types::Args) override {
    return ResourcePtr(
        std::make_shared<kyt::types::MockResource>(std::string(name), std::to_string(++made_)));
  }
  // An id of the entry's texts: entries alike in them collide, so the engine's handling of
  // collisions runs too.
  std::string IdOf(std::string_view name, const kyt::types::Args& args) const override {
    std::string id(name);
    for (const auto& [field, value] : args) {
      const std::string* text = value ? value->Value.If<std::string>() : nullptr;
      id.append("/").append(text != nullptr ? *text : field);
    }
    return id;
  }

 private:
  kyt::Result<std::string> answer(bool config) {
    std::string message = "<rpc-reply xmlns=\"";
    message.append(kNetconfNamespace)
        .append("\" xmlns:junos=\"http://xml.juniper.net/junos/21.4R3/junos\" message-id=\"1\">")
        .append(body_)
        .append("</rpc-reply>");
    auto reply = ParseReply(std::move(message));
    if (!reply) return kyt::Fail(reply.error());
    std::string wrapped = config ? ConfigData(std::move(*reply)) : std::move(reply->wrapped);
    StripDefaultNamespaces(wrapped);
    return wrapped;
  }

  std::string_view body_;
  SystemInformation info_{"SRX345", "junos", "21.4R3-S5.4", "CZ4219AF0123", "fw-edge-01"};
  int made_ = 0;
};

// The collectors that are not root fields, after the root fields in the selector's order.
void other(std::size_t which, const Context& ctx) {
  switch (which) {
    case 0:
      (void)items(ctx);
      break;
    case 1:
      (void)terms(ctx, "edge-in", "inet");
      break;
    case 2:
      (void)initJunosSystem(ctx, {});
      break;
    case 3:
      (void)initJunosChassis(ctx, {});
      break;
    case 4:
      (void)initJunosDns(ctx, {});
      break;
    default:
      (void)initJunosSshConfig(ctx, {});
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  FuzzDevice device(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  Context ctx{device, device};
  const auto& roots = RootFieldCollectors();
  std::size_t which = data[0] % (roots.size() + 6);
  if (which >= roots.size()) {
    other(which - roots.size(), ctx);
  } else if (roots[which].list) {
    (void)roots[which].list(ctx);
  } else {
    (void)roots[which].one(ctx);
  }
  return 0;
}
