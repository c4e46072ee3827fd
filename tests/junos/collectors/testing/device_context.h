// A collector context over recorded device replies, standing in for the NETCONF transport.
//
// Replies are reply bodies as the device sends them inside <rpc-reply>; they go through the
// connection's own reply decoding, so collectors see exactly what a live connection hands them.
// Creations are kept the way the binding layer keeps them: one instance per name and default id.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "junos/collectors/collectors.h"

namespace devsim {
class ReplyStore;
}

namespace kyt::junos::collectors::testing {

// A created instance: its name, id and the arguments it was created from.
struct Instance final : kyt::Resource {
  std::string name, id;
  types::Args args;
  std::string KytID() const override { return id; }
  std::string KytName() const override { return name; }

  std::string S(const std::string& field) const;
  std::int64_t I(const std::string& field) const;
  bool B(const std::string& field) const;
  std::vector<std::string> L(const std::string& field) const;
  // A dict of lists of texts.
  std::map<std::string, std::vector<std::string>> D(const std::string& field) const;
};
using InstancePtr = std::shared_ptr<const Instance>;

// The default id the binding layer gives an instance created from these arguments (an "__id"
// among them is not looked at).
std::string DefaultId(std::string_view resource, const types::Args& args);

// The request text inside <rpc> for a configuration subtree filter.
std::string ConfigRequest(std::string_view filter);

// A device and the binding layer's creation in one; collectors take it as their context.
class DeviceContext : public Device, public ResourceCreator {
 public:
  operator Context() { return {*this, *this}; }

  // The simulator's sample data set (its requests.txt index).
  static DeviceContext SampleData();
  // The data set of a folder as the simulator reads it: its requests.txt index, and for what the
  // index does not list the simulator's own answers (a configuration.xml with groups applied).
  static DeviceContext DataSet(const std::string& dir);

  // Answers the request text (an RPC, or ConfigRequest(filter)) with this reply body.
  void Reply(std::string request, std::string body);
  void RPCReply(std::string rpc, std::string body) { Reply(std::move(rpc), std::move(body)); }
  void ConfigReply(std::string_view filter, std::string configuration_body);
  // The connection hands over this text as it stands (no reply decoding in between).
  void RawReply(std::string request, std::string text);
  // The transport fails this request with the message.
  void FailRequest(std::string request, std::string message);
  // The creation with this number (from 0) fails with the message.
  void FailCreation(std::size_t n, std::string message);

  std::optional<SystemInformation> system_info;

  // What happened.
  std::vector<std::string> sent;           // request texts, in order
  std::vector<std::string> created_names;  // resource name of every CreateResource call
  std::vector<types::Args> created_args;   // and its arguments
  std::vector<InstancePtr> fresh;          // instances made new (not found in the cache)

  Result<std::string> ExecRPC(std::string_view request) override;
  Result<std::string> GetConfig(std::string_view filter) override;
  Result<ResourcePtr> CreateResource(std::string_view name, types::Args args) override;
  std::string IdOf(std::string_view name, const types::Args& args) const override;
  const SystemInformation* SystemInfo() const override {
    return system_info ? &*system_info : nullptr;
  }

 private:
  // `asked`: the request as the connection sends it, which the simulator's store answers.
  Result<std::string> Answer(const std::string& request, bool config, const std::string& asked);

  std::map<std::string, std::string> replies_;
  std::map<std::string, std::string> failures_;
  std::map<std::string, std::string> raw_;
  std::map<std::size_t, std::string> creation_failures_;
  std::map<std::string, InstancePtr> cache_;
  std::shared_ptr<const devsim::ReplyStore> store_;  // DataSet's folder; none otherwise
};

// The instances of a collector's result.
std::vector<InstancePtr> Instances(const ResourceList& list);
InstancePtr AsInstance(const ResourcePtr& r);
std::vector<std::string> Ids(const ResourceList& list);

// A list collector's outcome: the ids it made when `error` is empty, else a failure whose text
// starts with `error`.
void ExpectOutcome(const Result<ResourceList>& r, const std::vector<std::string>& ids,
                   const std::string& error);

}  // namespace kyt::junos::collectors::testing
