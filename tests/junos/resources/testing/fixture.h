// A runtime for binding-layer tests: a plain cache, a settable recording and a device whose
// replies and request count the test controls.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "junos/resources/bindings.h"
#include "junos/resources/runtime.h"

namespace kyt::junos::resources::testing {

// The device, with the asset's platform the runtime hands out.
class TestDevice final : public Device {
 public:
  // Counts the request before looking for a reply, so failed requests count too. The match is on
  // the whole text: a request written in any other way finds nothing and fails. The lock covers
  // the map, while the counter is atomic and can be read without it.
  Result<std::string> ExecRPC(std::string_view request) override {
    requests++;
    std::lock_guard lock(mu);
    auto it = replies.find(std::string(request));
    if (it == replies.end())
      return Fail("NETCONF RPC failed: no reply for " + std::string(request));
    return it->second;
  }
  // The filter serves as the key in the same replies map and counts as a request.
  Result<std::string> GetConfig(std::string_view filter) override { return ExecRPC(filter); }
  // Points into the device itself, so the result is valid only while the device lives and info is
  // not reset. It is null until a test sets info.
  const SystemInformation* SystemInfo() const override { return info ? &*info : nullptr; }

  std::atomic<int> requests{0};
  std::mutex mu;
  std::map<std::string, std::string> replies;
  std::optional<SystemInformation> info;
  std::optional<tarvoln::providers::v1::Platform> platform;
};

class TestRuntime final : public BindingRuntime {
 public:
  // The base gets a copy of the pointer before the member moves from it, because bases are
  // initialised before members whatever the order written.
  explicit TestRuntime(std::shared_ptr<TestDevice> d = std::make_shared<TestDevice>())
      : BindingRuntime(d, false), device(std::move(d)) {}
  // Over another device, a live one; `device` is then unused.
  struct Live {};
  // The live device goes to the base alone. A separate TestDevice still fills device, so
  // AssetPlatform can look through it and answers null.
  TestRuntime(Live, std::shared_ptr<Device> live)
      : BindingRuntime(std::move(live), false), device(std::make_shared<TestDevice>()) {}

  void SetRecording(bool on) { has_recording_ = on; }
  // Gives the caller its own copy, so later changes to the device's platform do not reach it. Null
  // means no platform is set.
  std::unique_ptr<tarvoln::providers::v1::Platform> AssetPlatform() const override {
    if (!device->platform) return nullptr;
    auto p = std::make_unique<tarvoln::providers::v1::Platform>();
    p->Name = device->platform->Name;
    p->Version = device->platform->Version;
    p->Runtime = device->platform->Runtime;
    return p;
  }
  types::ResourcePtr Cached(std::string_view name, std::string_view id) override {
    std::lock_guard lock(mu);
    auto it = cache.find({std::string(name), std::string(id)});
    return it == cache.end() ? nullptr : it->second;
  }
  // Replaces an entry already held under the same name and id. The pointer is a strong one, which
  // keeps the record alive until the cache is cleared.
  void Cache(std::string_view name, std::string_view id, types::ResourcePtr r) override {
    std::lock_guard lock(mu);
    cache[{std::string(name), std::string(id)}] = std::move(r);
  }
  // A resource that was not recorded gives empty arguments, not a failure.
  Result<types::Args> ResourceFromRecording(const std::string& name,
                                            const std::string& id) override {
    std::lock_guard lock(mu);
    auto it = recorded.find({name, id});
    return it == recorded.end() ? types::Args{} : it->second;
  }
  // Gives a null pointer when the resource or the field was not recorded. A recorded null is an
  // entry of its own and is returned as stored, so the two stay distinct.
  Result<types::RawDataPtr> FieldResourceFromRecording(const std::string& name,
                                                       const std::string& id,
                                                       const std::string& field) override {
    std::lock_guard lock(mu);
    // Counted before the search, so a test that expects no lookups also notices those that found
    // nothing.
    field_lookups++;
    auto it = recorded.find({name, id});
    if (it == recorded.end()) return types::RawDataPtr();
    auto f = it->second.find(field);
    return f == it->second.end() ? types::RawDataPtr() : f->second;
  }

  // Held by the methods above while they use the two maps or the lookup count.
  std::mutex mu;
  std::map<std::pair<std::string, std::string>, types::ResourcePtr> cache;  // name, id
  std::map<std::pair<std::string, std::string>, types::Args> recorded;
  int field_lookups = 0;
  std::shared_ptr<TestDevice> device;
};

// Records hold their runtime and the test runtime holds its records, so each test drops the
// caches of the runtimes it made (the framework's view holds its cache weakly instead).
inline std::vector<std::weak_ptr<TestRuntime>>& liveRuntimes() {
  // A static inside an inline function is a single list for the whole program, whichever source
  // file made the runtime.
  static std::vector<std::weak_ptr<TestRuntime>> all;
  return all;
}
inline std::shared_ptr<TestRuntime> NewTestRuntime(std::shared_ptr<Device> live = nullptr) {
  auto rt = live ? std::make_shared<TestRuntime>(TestRuntime::Live{}, std::move(live))
                 : std::make_shared<TestRuntime>();
  liveRuntimes().push_back(rt);
  return rt;
}
inline void DropRuntimes() {
  for (auto& w : liveRuntimes()) {
    // Runtimes already gone are skipped. The lock is declared after rt and so released before it,
    // which matters if rt has become the last owner of the mutex.
    if (auto rt = w.lock()) {
      std::lock_guard lock(rt->mu);
      rt->cache.clear();
      rt->recorded.clear();
    }
  }
  liveRuntimes().clear();
}

inline types::Args A(std::initializer_list<std::pair<const std::string, types::RawDataPtr>> l) {
  return types::Args(l);
}

}  // namespace kyt::junos::resources::testing
