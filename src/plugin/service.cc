/*
 * Keeps a table of runtimes by connection id and answers the host's requests against them. A
 * connect registers a runtime; a data request then looks it up, finds or builds the resource and
 * leaves the field to the provider's functions. One reader-writer lock guards the table and the id
 * counter. It is not held while a factory runs or a connection closes, so code that removes or
 * replaces a runtime closes it after unlocking. Runtimes are shared pointers: a request in
 * progress keeps its runtime object alive past a disconnect.
 */
#include "plugin/service.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <string>
#include <vector>

#include "plugin/args.h"
#include "plugin/memory.h"
#include "plugin/recording.h"
#include "types/convert.h"
#include "utils/strings.h"

namespace kyt::plugin {

namespace {

kyt::Error NotFound(uint32_t id) { return kyt::Errorf("connection {} not found", id); }
kyt::Error ParentNotFound(uint32_t id) { return kyt::Errorf("parent connection {} not found", id); }

// Every call on a registered runtime reaches the provider through its functions.
kyt::Status CheckRuntime(const std::shared_ptr<Runtime>& rt) {
  if (!rt) return kyt::Fail("runtime factory returned no runtime");
  // GetData, GetDataNow and StoreData use Functions without a null check, so a runtime must not
  // enter the table without them.
  if (!rt->Functions)
    return kyt::Fail("runtime factory returned a runtime without resource functions");
  return {};
}

}  // namespace

void CloseRuntime(const std::shared_ptr<Runtime>& runtime) {
  // Accepts a null runtime and one without a connection, so error paths can call it on whatever
  // the factory gave.
  if (!runtime || !runtime->Connection) return;
  if (auto* closer = dynamic_cast<Closer*>(runtime->Connection.get())) closer->Close();
}

Service::Service(std::unique_ptr<memoize::Memoizer> memoizer, std::unique_ptr<Watchdog> watchdog)
    : memoizer_(std::move(memoizer)), watchdog_(std::move(watchdog)) {}

// Registers the runtime for a connect. Id 0 means that the host chose none, and the service draws
// one; with any other id a second connect gets the registered runtime back and the factory does
// not run.
kyt::Result<std::shared_ptr<Runtime>> Service::AddRuntime(pb::Config& conf,
                                                          const RuntimeFactory& factory) {
  if (conf.Id == 0) {
    conf.Options["disable-delayed-discovery"] = "true";
    return deprecatedAddRuntime(factory);
  }
  if (auto existing = GetRuntime(conf.Id)) return existing;

  KYT_ASSIGN_OR_RETURN(std::shared_ptr<Runtime> rt, factory(conf.Id));
  if (kyt::Status made = CheckRuntime(rt); !made) {
    // The factory may have opened a connection before the check failed, and nobody else would
    // close it.
    CloseRuntime(rt);
    return kyt::Fail(made.error());
  }
  if (rt->Connection && rt->Connection->ParentID() != 0) {
    uint32_t parentId = rt->Connection->ParentID();
    auto parent = GetRuntime(parentId);
    if (!parent) {
      CloseRuntime(rt);
      return kyt::Fail(ParentNotFound(parentId));
    }
    // A child shares its parent's cache object, so what either stores under a key the other finds.
    rt->Resources = (*parent)->Resources;
  }
  // Two connects with the same id can both miss the lookup above, as no lock is held between it
  // and this step. The later one takes the slot and the earlier runtime is closed.
  if (auto replaced = addRuntime(conf.Id, rt); replaced && replaced != rt) CloseRuntime(replaced);
  return rt;
}

std::shared_ptr<Runtime> Service::addRuntime(uint32_t id, std::shared_ptr<Runtime> runtime) {
  std::unique_lock lock(runtimes_lock_);
  std::shared_ptr<Runtime>& slot = runtimes_[id];
  std::shared_ptr<Runtime> replaced = std::move(slot);
  slot = std::move(runtime);
  return replaced;
}

kyt::Result<std::shared_ptr<Runtime>> Service::deprecatedAddRuntime(const RuntimeFactory& factory) {
  uint32_t id;
  {
    std::unique_lock lock(runtimes_lock_);
    id = ++last_connection_id_;
  }
  // The factory dials the device: no lock is held, so other connects and every read go on.
  auto made = factory(id);
  // Folds a failed factory and an incomplete runtime into one status, so both give the id back the
  // same way.
  kyt::Status complete = made ? CheckRuntime(*made) : kyt::Status(kyt::Fail(made.error()));
  if (!complete) {
    {
      // If 5 fails while the counter is still 5, it drops to 4 and the next connect draws 5 again.
      // If another connect has drawn 6, the counter stays and 5 is left unused.
      std::unique_lock lock(runtimes_lock_);
      // Given back only while no later connect drew a newer id.
      if (last_connection_id_ == id) --last_connection_id_;
    }
    if (made) CloseRuntime(*made);
    return kyt::Fail(complete.error());
  }
  std::shared_ptr<Runtime> rt = std::move(*made);
  std::shared_ptr<Runtime> replaced;
  // The lambda bounds the lock: it is released on return, before CloseRuntime runs on whatever was
  // replaced. The parent check and the registration share one lock, so the parent cannot leave the
  // table between them.
  kyt::Result<std::shared_ptr<Runtime>> out = [&]() -> kyt::Result<std::shared_ptr<Runtime>> {
    std::unique_lock lock(runtimes_lock_);
    if (rt->Connection && rt->Connection->ParentID() != 0) {
      uint32_t parentId = rt->Connection->ParentID();
      // Not GetRuntime: the mutex is not recursive, and this thread already holds it.
      auto parent = doGetRuntime(parentId);
      if (!parent) {
        replaced = rt;  // closed below, outside the lock
        return kyt::Fail(ParentNotFound(parentId));
      }
      rt->Resources = (*parent)->Resources;
    }
    std::shared_ptr<Runtime>& slot = runtimes_[id];
    if (slot != rt) replaced = std::move(slot);
    slot = rt;
    return rt;
  }();
  CloseRuntime(replaced);
  return out;
}

kyt::Result<std::shared_ptr<Runtime>> Service::GetRuntime(uint32_t id) const {
  std::shared_lock lock(runtimes_lock_);
  return doGetRuntime(id);
}

// The caller holds runtimes_lock_, shared or exclusive.
kyt::Result<std::shared_ptr<Runtime>> Service::doGetRuntime(uint32_t id) const {
  auto it = runtimes_.find(id);
  if (it == runtimes_.end()) return kyt::Fail(NotFound(id));
  return it->second;
}

// Looks in the other connections' caches in ascending id order; the first hit wins. The asking
// connection is skipped because GetData has just missed in its cache.
ResourcePtr Service::findResourceInRuntimes(uint32_t connection, const std::string& key) const {
  std::shared_lock lock(runtimes_lock_);
  for (const auto& [id, rt] : runtimes_) {
    if (id == connection || !rt->Resources) continue;
    if (auto [res, ok] = rt->Resources->Get(key); ok) return res;
  }
  return nullptr;
}

Reply<pb::DataRes> Service::GetData(pb::DataReq& req) {
  KYT_ASSIGN_OR_RETURN(std::shared_ptr<Runtime> got, GetRuntime(req.Connection));
  Runtime& rt = *got;
  ResourceFunctions& provider = *rt.Functions;
  types::Args args = PrimitiveArgsToRawDataArgs(req.Args, rt.Resources.get());

  // Only a request with neither id nor field creates a resource. An empty id with a field goes on
  // to the cache, under the name and an empty id.
  if (req.ResourceId.empty() && req.Field.empty()) {
    KYT_ASSIGN_OR_RETURN(const ResourcePtr res,
                         provider.NewResource(req.Resource, std::move(args)));
    if (!res) return kyt::Fail("provider created no resource for " + kyt::ShownText(req.Resource));
    llx::Result r = types::ResultOf(*types::ResourceData(res, res->KytName()));
    auto reply = std::make_unique<pb::DataRes>();
    reply->Data = std::move(r.Data);
    return reply;
  }

  std::string key = CacheKey(req.Resource, req.ResourceId);
  ResourcePtr res;
  if (rt.Resources) {
    if (auto [hit, ok] = rt.Resources->Get(key); ok) res = hit;
  }
  // The order is own cache, then recording, then other connections. A runtime with a recording
  // does not reach the last step: a failure here ends the request.
  if (!res && rt.HasRecording) {
    auto recorded = ResourceFromRecording(rt.Callback.get(), req.Resource, req.ResourceId);
    if (!recorded) {
      return kyt::Fail(
          kyt::Errorf("attempted to load resource '{}' (id: {}) from recording failed: {}",
                      kyt::ShownText(req.Resource), kyt::ShownText(req.ResourceId),
                      recorded.error().Message()));
    }
    kyt::Result<ResourcePtr> created = provider.CreateResource(req.Resource, std::move(*recorded));
    if (!created || !*created) {
      std::string why = created ? "no resource created" : created.error().Message();
      return kyt::Fail(
          kyt::Errorf("attempted to create resource '{}' (id: {}) from recording failed: {}",
                      kyt::ShownText(req.Resource), kyt::ShownText(req.ResourceId), why));
    }
    res = std::move(*created);
  } else if (!res) {
    res = findResourceInRuntimes(req.Connection, key);
    if (!res) {
      return kyt::Fail(kyt::Errorf("resource '{}' (id: {}) doesn't exist",
                                   kyt::ShownText(req.Resource), kyt::ShownText(req.ResourceId)));
    }
    // Kept under this connection too, so the next request hits its own cache and GetDataNow can
    // try it.
    if (rt.Resources) rt.Resources->Set(key, res);
  }
  return provider.GetData(res, req.Field, args);
}

// An empty optional sends the caller to GetData; an unknown connection is a final answer, since
// GetData would fail the same way.
std::optional<Reply<pb::DataRes>> Service::GetDataNow(pb::DataReq& req) {
  auto got = GetRuntime(req.Connection);
  if (!got) return Reply<pb::DataRes>(kyt::Fail(got.error()));
  Runtime& rt = **got;
  // Creating a resource may run its init step against the device.
  if (req.ResourceId.empty() && req.Field.empty()) return std::nullopt;
  if (!rt.Resources) return std::nullopt;
  auto [res, cached] = rt.Resources->Get(CacheKey(req.Resource, req.ResourceId));
  if (!cached) return std::nullopt;  // the recording or another connection: the full road
  std::unique_ptr<pb::DataRes> reply = rt.Functions->PeekData(
      res, req.Field, PrimitiveArgsToRawDataArgs(req.Args, rt.Resources.get()));
  if (!reply) return std::nullopt;
  return Reply<pb::DataRes>(std::move(reply));
}

// Goes through all the items and collects the failures, so one bad resource or field does not keep
// the rest out. What was stored stays stored even when the reply is an error.
Reply<pb::StoreRes> Service::StoreData(pb::StoreReq& req) {
  KYT_ASSIGN_OR_RETURN(std::shared_ptr<Runtime> got, GetRuntime(req.Connection));
  Runtime& rt = *got;
  std::vector<std::string> errs;
  for (const auto& item : req.Resources) {
    const pb::ResourceData& data = item ? *item : pb::ResourceData::default_instance();
    types::Args fields = ProtoArgsToRawDataArgs(data.Fields);
    std::string key = CacheKey(data.Name, data.Id);
    ResourcePtr res;
    if (rt.Resources) {
      if (auto [hit, ok] = rt.Resources->Get(key); ok) res = hit;
    }
    if (!res) {
      // The fields are passed as a copy because the loop below sets them one by one, on new and
      // cached instances alike.
      kyt::Result<ResourcePtr> created = rt.Functions->CreateResource(data.Name, fields);
      if (!created || !*created) {
        std::string why = created ? "no resource created" : created.error().Message();
        errs.push_back(fmt::format("failed to add cached {} (id: {}), creation failed: {}",
                                   kyt::ShownText(data.Name), kyt::ShownText(data.Id), why));
        continue;
      }
      res = std::move(*created);
      if (rt.Resources) rt.Resources->Set(key, res);
    }
    for (const auto& [name, value] : fields) {
      if (auto st = rt.Functions->SetData(res, name, value); !st) {
        errs.push_back(fmt::format("failed to add cached {} (id: {}), field error: {}",
                                   kyt::ShownText(data.Name), kyt::ShownText(data.Id),
                                   st.error().Message()));
      }
    }
  }
  if (!errs.empty()) return kyt::Fail(fmt::format("{}", fmt::join(errs, ", ")));
  return std::make_unique<pb::StoreRes>();
}

Reply<pb::HeartbeatRes> Service::Heartbeat(pb::HeartbeatReq& req) {
  if (req.Interval == 0) return kyt::Fail("heartbeat failed, requested interval is 0");
  // The interval is unsigned 64-bit nanoseconds, the duration signed. Anything above 2^63 - 1 is
  // held to that limit, as the cast would turn it negative.
  uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  watchdog_->Arm(std::chrono::nanoseconds(static_cast<int64_t>(std::min(req.Interval, limit))));
  return std::make_unique<pb::HeartbeatRes>();
}

// Connections are closed after the lock is let go: closing waits for a request in flight on that
// connection, and no other device's reads should wait with it.
Reply<pb::DisconnectRes> Service::Disconnect(pb::DisconnectReq& req) {
  std::shared_ptr<Runtime> gone;
  bool empty;
  {
    std::unique_lock lock(runtimes_lock_);
    // An unknown id gives null, and the disconnect still succeeds. The memoizer serves all
    // connections, so it is flushed only once the table is empty.
    gone = doDisconnect(req.Connection);
    empty = runtimes_.empty();
    if (empty) memoizer_->Flush();
  }
  if (gone) {
    CloseRuntime(gone);
    // Drops this reference first, so that memory freed with the runtime can be part of what is
    // returned.
    gone.reset();
    // What the connection held goes back to the system: at once when none is left, else after
    // every few disconnects, so that many in a row do not each walk the whole heap.
    if (empty || ++disconnects_ % kReturnMemoryEvery == 0) ReturnFreedMemory();
  }
  return std::make_unique<pb::DisconnectRes>();
}

Reply<pb::ShutdownRes> Service::Shutdown(pb::ShutdownReq&) {
  std::vector<std::shared_ptr<Runtime>> gone;
  {
    std::unique_lock lock(runtimes_lock_);
    // Ids are gathered first because doDisconnect erases entries, which would invalidate the
    // iterator of a loop over the table.
    std::vector<uint32_t> ids;
    for (const auto& [id, rt] : runtimes_) ids.push_back(id);
    for (uint32_t id : ids) gone.push_back(doDisconnect(id));
    memoizer_->Flush();
  }
  for (const auto& rt : gone) CloseRuntime(rt);
  gone.clear();
  ReturnFreedMemory();
  return std::make_unique<pb::ShutdownRes>();
}

// The caller holds runtimes_lock_ exclusively and closes the result after letting it go.
std::shared_ptr<Runtime> Service::doDisconnect(uint32_t id) {
  auto it = runtimes_.find(id);
  if (it == runtimes_.end()) return nullptr;
  std::shared_ptr<Runtime> rt = std::move(it->second);
  runtimes_.erase(it);
  return rt;
}

}  // namespace kyt::plugin
