// The framework's side of the plug-in protocol that every provider shares: the table of
// connection runtimes, data requests against a runtime's cache, stored data, the heartbeat
// watchdog, disconnect and shutdown. A concrete provider derives from it and adds ParseCLI,
// Connect and MockConnect; its connect step calls AddRuntime.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "memoize/memoizer.h"
#include "plugin/protocol.h"
#include "plugin/runtime.h"
#include "plugin/watchdog.h"
#include "utils/error.h"

namespace kyt::plugin {

// Makes the runtime of one connection id. It runs without any lock of the service held, so
// connects of different devices dial at once and reads never wait for a dial.
using RuntimeFactory = std::function<kyt::Result<std::shared_ptr<Runtime>>(uint32_t id)>;

class Service : public ProviderPlugin {
 public:
  explicit Service(std::unique_ptr<memoize::Memoizer> memoizer = memoize::New(),
                   std::unique_ptr<Watchdog> watchdog = std::make_unique<Watchdog>());
  ~Service() override = default;

  kyt::Result<std::shared_ptr<Runtime>> AddRuntime(pb::Config& conf, const RuntimeFactory& factory);
  kyt::Result<std::shared_ptr<Runtime>> GetRuntime(uint32_t id) const;

  Reply<pb::DataRes> GetData(pb::DataReq& req) override;
  // From the runtime's cache only: a field of a cached instance that its PeekData can answer.
  std::optional<Reply<pb::DataRes>> GetDataNow(pb::DataReq& req) override;
  Reply<pb::StoreRes> StoreData(pb::StoreReq& req) override;
  Reply<pb::HeartbeatRes> Heartbeat(pb::HeartbeatReq& req) override;
  Reply<pb::DisconnectRes> Disconnect(pb::DisconnectReq& req) override;
  Reply<pb::ShutdownRes> Shutdown(pb::ShutdownReq& req) override;

  void Flush() { memoizer_->Flush(); }
  kyt::Result<memoize::Memoized> Memoize(const std::string& key, const memoize::Compute& compute) {
    return memoizer_->Memoize(key, compute);
  }

 private:
  // Registers under the exclusive lock; returns a runtime that it replaced, if any.
  std::shared_ptr<Runtime> addRuntime(uint32_t id, std::shared_ptr<Runtime> runtime);
  kyt::Result<std::shared_ptr<Runtime>> deprecatedAddRuntime(const RuntimeFactory& factory);
  kyt::Result<std::shared_ptr<Runtime>> doGetRuntime(uint32_t id) const;
  // Removes the entry; returns its runtime so that the caller closes it.
  std::shared_ptr<Runtime> doDisconnect(uint32_t id);
  ResourcePtr findResourceInRuntimes(uint32_t connection, const std::string& key) const;

  std::map<uint32_t, std::shared_ptr<Runtime>> runtimes_;
  uint32_t last_connection_id_ = 0;
  mutable std::shared_mutex runtimes_lock_;
  std::unique_ptr<memoize::Memoizer> memoizer_;
  std::unique_ptr<Watchdog> watchdog_;
  static constexpr uint32_t kReturnMemoryEvery = 64;
  std::atomic<uint32_t> disconnects_{0};
};

// Closes the runtime's connection when it offers Close.
void CloseRuntime(const std::shared_ptr<Runtime>& runtime);

}  // namespace kyt::plugin
