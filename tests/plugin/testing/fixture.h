// A small provider for framework tests: resources with text fields, a recording host callback and
// a connection that counts its closes.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "logger/logger.h"
#include "plugin/connection.h"
#include "plugin/protocol.h"
#include "plugin/resource_functions.h"
#include "plugin/resources.h"
#include "plugin/runtime.h"
#include "plugin/service.h"
#include "plugin/tvalue.h"

namespace kyt::plugin::testing {

// Fields are read in GetData and written in SetData under mu, since the two may run on different
// threads. CreateResource fills the map without the lock because the resource is not yet in the
// cache then.
struct TestResource : kyt::Resource {
  TestResource(std::string name, std::string id) : name(std::move(name)), id(std::move(id)) {}
  std::string KytID() const override { return id; }
  std::string KytName() const override { return name; }
  std::string name, id;
  std::mutex mu;
  std::map<std::string, types::RawDataPtr> fields;
  Field<std::string> lazy;  // computed on first read of the field "lazy"
};

struct TestConnection : BaseConnection, Closer {
  TestConnection(uint32_t id, uint32_t parent, std::shared_ptr<std::atomic<int>> closes)
      : BaseConnection(id, parent), closes(std::move(closes)) {}
  void Close() override { ++*closes; }
  std::shared_ptr<std::atomic<int>> closes;
};

// Host side of the recording: instance key -> recorded fields.
struct RecordingCallback : ProviderCallback {
  // Guards records for GetRecording. GetData reads shared and fail without it, so a test has to
  // put those two in place before calls can run at the same time.
  std::mutex mu;
  std::map<std::string, std::shared_ptr<pb::ResourceData>> records;
  std::unique_ptr<pb::DataRes> shared;  // reply to GetData
  std::string fail;                     // when set, every call fails with it

  kyt::Status Collect(const pb::DataRes&) override { return {}; }
  Reply<pb::DataRes> GetData(const pb::DataReq&) override {
    if (!fail.empty()) return kyt::Fail(fail);
    // A clone goes out and shared stays for the next call; with nothing prepared the reply is
    // null.
    return shared ? shared->CloneVT() : nullptr;
  }
  Reply<pb::ResourceData> GetRecording(const pb::DataReq& req) override {
    std::lock_guard lock(mu);
    if (!fail.empty()) return kyt::Fail(fail);
    // A test has to file its records under the same CacheKey of resource and id, or they are not
    // found here. A missing one is a success with a null pointer, not a failure.
    auto it = records.find(CacheKey(req.Resource, req.ResourceId));
    if (it == records.end()) return std::unique_ptr<pb::ResourceData>();
    return it->second->CloneVT();
  }
};

// TestFunctions keeps a reference to this object, so it has to outlive the calls into a runtime
// made with it; closes is held by shared_ptr because the connections own it too.
struct Counters {
  std::atomic<int> creates{0}, news{0}, computes{0};
  std::shared_ptr<std::atomic<int>> closes = std::make_shared<std::atomic<int>>(0);
};

// Resource names starting with "bad" fail to be created; a field named "bad" fails to be set. No
// field is answered without waiting: every data request takes the worker's road.
class TestFunctions final : public ResourceFunctions {
 public:
  TestFunctions(const std::shared_ptr<Runtime>& rt, Counters& c) : rt_(rt), c_(c) {}

  // Ends in CreateResource, so one call raises both news and creates; a test tells the two entries
  // apart by comparing the counters.
  kyt::Result<ResourcePtr> NewResource(const std::string& name, types::Args args) override {
    ++c_.news;
    return CreateResource(name, std::move(args));
  }
  kyt::Result<ResourcePtr> CreateResource(const std::string& name, types::Args args) override {
    // Counted before the name check and the cache lookup: a refused name and a cache hit raise it
    // as well.
    ++c_.creates;
    if (name.rfind("bad", 0) == 0) return kyt::Fail("cannot create " + name);
    std::string id;
    // The id stays empty when the argument is absent, null or not a string. It is copied out, so
    // args can be moved into the resource further down.
    if (auto it = args.find("id"); it != args.end() && it->second) {
      if (auto* s = it->second->Value.If<std::string>()) id = *s;
    }
    std::string key = CacheKey(name, id);
    // The cache is read at each use: a child connection is given its parent's.
    auto rt = rt_.lock();
    // On a hit the resource already cached is returned and the new args are dropped: its fields
    // keep their values.
    if (auto [hit, ok] = rt->Resources->Get(key); ok) return hit;
    auto res = std::make_shared<TestResource>(name, id);
    res->fields = std::move(args);
    rt->Resources->Set(key, res);
    return ResourcePtr(res);
  }
  std::unique_ptr<pb::DataRes> GetData(const ResourcePtr& r, const std::string& field,
                                       const types::Args&) override {
    auto* res = static_cast<TestResource*>(r.get());
    // Answered before the map is looked at, so an entry named "lazy" in fields has no effect. For
    // id "a" the value is "a-lazy", and later reads take the stored one without raising computes.
    if (field == "lazy") {
      return GetOrCompute(res->lazy,
                          [&]() -> kyt::Result<std::string> {
                            ++c_.computes;
                            return res->id + "-lazy";
                          })
          .ToDataRes(types::String);
    }
    auto reply = std::make_unique<pb::DataRes>();
    std::lock_guard lock(res->mu);
    auto it = res->fields.find(field);
    // A field never set and one set to null give the same answer: a reply with its Error filled,
    // not a null reply.
    if (it == res->fields.end() || !it->second) {
      reply->Error = "field '" + field + "' not found";
      return reply;
    }
    llx::Result out = types::ResultOf(*it->second);
    reply->Data = std::move(out.Data);
    reply->Error = out.Error;
    return reply;
  }
  std::unique_ptr<pb::DataRes> PeekData(const ResourcePtr&, const std::string&,
                                        const types::Args&) override {
    return nullptr;
  }
  kyt::Status SetData(const ResourcePtr& r, const std::string& field,
                      const types::RawDataPtr& v) override {
    if (field == "bad") return kyt::Fail("cannot set bad");
    auto* res = static_cast<TestResource*>(r.get());
    std::lock_guard lock(res->mu);
    res->fields[field] = v;
    return {};
  }

 private:
  // Weak because the runtime owns this object through Functions; a shared_ptr back would keep both
  // alive for good.
  std::weak_ptr<Runtime> rt_;
  Counters& c_;
};

inline std::shared_ptr<Runtime> MakeRuntime(uint32_t id, uint32_t parent, Counters& c,
                                            std::shared_ptr<ProviderCallback> callback = nullptr) {
  auto rt = std::make_shared<Runtime>();
  rt->Connection = std::make_shared<TestConnection>(id, parent, c.closes);
  rt->Resources = std::make_shared<ResourceCache>();
  rt->Callback = std::move(callback);
  rt->Functions = std::make_shared<TestFunctions>(rt, c);
  return rt;
}

// A provider over the framework's service: connect adds a runtime for the asset's first
// connection; mock connect fails after the adapter dialled the callback.
class TestProvider : public Service {
 public:
  using Service::Service;
  Counters counters;

  Reply<pb::ParseCLIRes> ParseCLI(pb::ParseCLIReq& req) override {
    if (req.Connector == "log") logger::Warn().Msg("test provider asked to log");
    auto res = std::make_unique<pb::ParseCLIRes>();
    res->Asset = std::make_unique<pb::Asset>();
    res->Asset->Name = req.Connector;
    auto conf = std::make_unique<pb::Config>();
    conf->Type = req.Connector;
    res->Asset->Connections.push_back(std::move(conf));
    return res;
  }
  Reply<pb::ConnectRes> Connect(pb::ConnectReq& req,
                                std::shared_ptr<ProviderCallback> callback) override {
    if (!req.Asset || req.Asset->Connections.empty() || !req.Asset->Connections[0]) {
      return kyt::Fail("no connection options provided");
    }
    pb::Config& conf = *req.Asset->Connections[0];
    bool recording = req.HasRecording;
    const pb::Asset* asset = req.Asset.get();
    auto rt = AddRuntime(conf, [&](uint32_t id) -> kyt::Result<std::shared_ptr<Runtime>> {
      auto made = MakeRuntime(id, ParentIDOf(asset), counters, callback);
      made->HasRecording = recording;
      return made;
    });
    if (!rt) return kyt::Fail(rt.error());
    // conf refers into req.Asset, so the id written here is also in the clone that goes back;
    // cloning earlier would lose it.
    conf.Id = (*rt)->Connection->ID();
    auto res = std::make_unique<pb::ConnectRes>();
    res->Id = conf.Id;
    res->Name = "test";
    res->Asset = req.Asset->CloneVT();
    return res;
  }
  Reply<pb::ConnectRes> MockConnect(pb::ConnectReq&, std::shared_ptr<ProviderCallback>) override {
    return kyt::Fail("mock connect not yet implemented");
  }

  // "test.stuck" behaves like a device that keeps trickling: its call ignores being given up.
  // "test.slow" answers after as many milliseconds as its id says.
  std::optional<Reply<pb::DataRes>> GetDataNow(pb::DataReq& req) override {
    // Both would hold up the calling thread, so they are passed on to GetData before the base
    // class looks at them.
    if (req.Resource == "test.stuck" || req.Resource == "test.slow") return std::nullopt;
    return Service::GetDataNow(req);
  }
  Reply<pb::DataRes> GetData(pb::DataReq& req) override {
    if (req.Resource == "test.slow") {
      logger::Warn().Msg("test provider call is slow");
      // The id has to start with a number, as stoi throws otherwise: "50" sleeps 50 ms and then
      // gives an empty reply.
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(req.ResourceId)));
      return std::make_unique<pb::DataRes>();
    }
    if (req.Resource != "test.stuck") return Service::GetData(req);
    logger::Warn().Msg("test provider call is stuck");
    std::unique_lock lock(stuck_mu_);
    // Nothing in this class notifies stuck_cv_, so barring a spurious wake-up the wait runs its
    // full 30 seconds.
    stuck_cv_.wait_for(lock, std::chrono::seconds(30));
    return std::make_unique<pb::DataRes>();
  }

 private:
  std::mutex stuck_mu_;
  std::condition_variable stuck_cv_;
};

}  // namespace kyt::plugin::testing
