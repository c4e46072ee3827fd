// A small host on the plug-in host side: launches a provider binary, talks to it through the
// ProviderPlugin client, and reads resources field by field into JSON.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <grpcpp/channel.h>
#include <nlohmann/json.hpp>

#include "goplugin/client.h"
#include "plugin/protocol.h"
#include "types/convert.h"
#include "utils/error.h"
#include "utils/test_slowdown.h"

namespace kyt::host {

namespace pb = ::tarvoln::providers::v1;

struct LaunchOptions {
  std::string provider;           // path of the provider binary
  std::vector<std::string> args;  // e.g. {"--log-level", "info"}
  std::chrono::milliseconds start_limit{test::Scaled(std::chrono::seconds(10))};
  // Each line of the provider's log.
  std::function<void(std::string_view)> on_log;
  std::vector<std::string> env;  // further "NAME=value" entries for the provider
};

// The host's callback service: no recording, no other providers.
class NoRecordingCallback final : public plugin::ProviderCallback {
 public:
  Status Collect(const pb::DataRes&) override { return {}; }
  plugin::Reply<pb::DataRes> GetData(const pb::DataReq& req) override;
  plugin::Reply<pb::ResourceData> GetRecording(const pb::DataReq&) override { return nullptr; }
};

class ProviderHost {
 public:
  static Result<std::unique_ptr<ProviderHost>> Launch(const LaunchOptions& options);
  ~ProviderHost();

  plugin::ProviderPlugin& Plugin() { return *plugin_; }
  pid_t Pid() const { return client_->Pid(); }

  // The provider's asset for these command-line flags.
  Result<std::unique_ptr<pb::ParseCLIRes>> ParseCLI(
      const std::map<std::string, std::string>& flags);
  // ParseCLI with the flags, then Connect with the options added to the first connection and,
  // when `id` is not 0, that connection id assigned by the host. ParseCLI keeps no state, so its
  // answer for the same flags is asked once and reused by every later connect.
  Result<std::unique_ptr<pb::ConnectRes>> Connect(const std::map<std::string, std::string>& flags,
                                                  const std::map<std::string, std::string>& options,
                                                  uint32_t id = 0);
  // One data request; a failed call is the error, a field's failure stays in the reply.
  Result<std::unique_ptr<pb::DataRes>> Get(uint32_t conn, const std::string& resource,
                                           const std::string& id = "",
                                           const std::string& field = "");
  // Told of every data request of a walk: its duration, the call's status, and the error the
  // field answered with (empty when it answered with a value).
  using CallObserver =
      std::function<void(std::chrono::steady_clock::duration, const Status&, std::string_view)>;
  // Every field of one instance, descending into the resources it refers to (each instance once
  // per walk); a field that fails shows as {"error": text}. With `in_flight` above 1, that many
  // data requests run at once, as a host whose lookups answer later has them; the JSON is the
  // same as the walk in turn gives. The observer is called under a lock, one call at a time.
  nlohmann::json ReadResource(uint32_t conn, const std::string& resource, const std::string& id,
                              const CallObserver& observe = {}, int in_flight = 1);
  Status Disconnect(uint32_t conn);
  // A further client of the provider over a channel, and so an HTTP/2 connection, of its own:
  // one connection carries its calls in turn on each side, which bounds what many callers get.
  // It borrows this host's broker, so it must not outlive the host.
  Result<std::shared_ptr<plugin::ProviderPlugin>> Dial();
  // The bare channel of such a connection, for callers that send encoded calls themselves.
  Result<std::shared_ptr<grpc::Channel>> DialChannel();
  // Shuts the provider down; its exit status.
  int Close();

 private:
  ProviderHost() = default;
  // One field's answer: the call's outcome, and the field's value decoded once (null when the
  // call or the field failed, or the field has no value).
  struct Answer {
    Result<std::unique_ptr<pb::DataRes>> reply;
    types::RawDataPtr value;
  };
  using Fetch = std::function<Answer(const std::string& resource, const std::string& id,
                                     const std::string& field)>;
  struct Walk {
    std::map<std::string, bool> seen;
    const Fetch& fetch;
  };
  // One data request, timed and told to the observer.
  Answer ask(uint32_t conn, const std::string& resource, const std::string& id,
             const std::string& field, const CallObserver& observe);
  // Every field of every instance reached from the root, asked by `in_flight` threads at once.
  std::map<std::string, Answer> fetchAll(uint32_t conn, const std::string& resource,
                                         const std::string& id, const CallObserver& observe,
                                         int in_flight);
  nlohmann::json valueOf(uint32_t conn, const Answer& answer, Walk& walk);
  nlohmann::json readResource(uint32_t conn, const std::string& resource, const std::string& id,
                              Walk& walk);

  std::unique_ptr<goplugin::Client> client_;
  std::shared_ptr<plugin::ProviderPlugin> plugin_;
  std::shared_ptr<NoRecordingCallback> callback_ = std::make_shared<NoRecordingCallback>();
  std::optional<int> exit_;
  std::mutex parsed_mu_;
  std::map<std::map<std::string, std::string>, std::unique_ptr<pb::Asset>> parsed_;
};

// A failed call's text as the provider wrote it, without the gRPC status around it; a status
// other than Unknown stays in front, in words ("unavailable: ...").
std::string CallText(const Error& e);

// The JSON of one value, resources as {"__resource": name, "__id": id}.
nlohmann::json ToJSON(const types::HostValue& v);

}  // namespace kyt::host
