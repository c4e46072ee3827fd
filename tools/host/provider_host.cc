/*
 * Starts a provider process, drives it over gRPC and turns its answers into a JSON tree. A run
 * goes from Launch to Connect, which has the provider parse the flags first, then to Get or
 * ReadResource with the connection's id, and ends with Disconnect and Close. ReadResource builds
 * the tree by a recursive walk over the schema's fields; with several requests in flight, a group
 * of threads first gathers the answers and the walk then takes them from a map. Both ways expand
 * an instance once, by resource name and id, so resources that refer to each other do not loop.
 */
#include "tools/host/provider_host.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include <absl/synchronization/mutex.h>

#include "goplugin/unix_socket.h"
#include "junos/resources/schema.h"
#include "plugin/grpc_adapter.h"
#include "types/convert.h"
#include "types/primitive.h"

namespace kyt::host {

plugin::Reply<pb::DataRes> NoRecordingCallback::GetData(const pb::DataReq& req) {
  return Fail("no other providers on this host: cannot answer " + req.Resource);
}

Result<std::unique_ptr<ProviderHost>> ProviderHost::Launch(const LaunchOptions& options) {
  // Debian's Abseil keeps its debug checks on: every lock of gRPC on this side would record a
  // lock-order graph too (about 3% of the host's CPU in a run of cached reads), as the provider
  // already avoids for its own.
  static const bool unchecked = [] {
    absl::SetMutexDeadlockDetectionMode(absl::OnDeadlockCycle::kIgnore);
    return true;
  }();
  (void)unchecked;
  goplugin::ClientConfig config;
  config.path = options.provider;
  config.args = options.args;
  config.startTimeout = options.start_limit;
  config.onStderr = options.on_log;
  config.env = options.env;
  auto client = goplugin::Client::Start(std::move(config));
  if (!client) return Fail(Error::Wrap(client.error(), "could not start provider"));
  std::unique_ptr<ProviderHost> host(new ProviderHost());
  host->client_ = std::move(*client);
  host->plugin_ = plugin::ProviderPluginImpl{}.GRPCClient(
      plugin::BrokerOpsOf(host->client_->GetBroker()), host->client_->Channel());
  return host;
}

ProviderHost::~ProviderHost() { Close(); }

// The status is kept in exit_, so a second call, such as the destructor's after an explicit Close,
// kills nothing and returns the same number. Without a client the result is 0.
int ProviderHost::Close() {
  if (!exit_ && client_) {
    // The Go host's two seconds, longer in builds whose exit takes longer (a leak scan). The
    // callback services the plug-in client holds must outlive the broker that Kill closes.
    exit_ = client_->Kill(test::Scaled(std::chrono::seconds(2)));
    plugin_.reset();
  }
  return exit_.value_or(0);
}

Result<std::unique_ptr<pb::ParseCLIRes>> ProviderHost::ParseCLI(
    const std::map<std::string, std::string>& flags) {
  pb::ParseCLIReq cli;
  cli.Connector = "junos";
  for (const auto& [k, v] : flags) cli.Flags[k] = types::StringPrimitive(v);
  KYT_ASSIGN_OR_RETURN(std::unique_ptr<pb::ParseCLIRes> parsed, plugin_->ParseCLI(cli));
  // Connect indexes Connections[0] without a check of its own and relies on this one.
  if (!parsed || !parsed->Asset || parsed->Asset->Connections.empty()) {
    return Fail("the provider gave no asset for these flags");
  }
  return parsed;
}

Result<std::unique_ptr<pb::ConnectRes>> ProviderHost::Connect(
    const std::map<std::string, std::string>& flags,
    const std::map<std::string, std::string>& options, uint32_t id) {
  pb::ConnectReq req;
  {
    // Connects with equal flags reuse the asset parsed for the first. The lock is not held over
    // the ParseCLI call, so two threads may both miss and both parse; try_emplace then keeps the
    // asset that was stored first.
    std::lock_guard lock(parsed_mu_);
    if (auto it = parsed_.find(flags); it != parsed_.end()) req.Asset = it->second->CloneVT();
  }
  if (!req.Asset) {
    KYT_ASSIGN_OR_RETURN(std::unique_ptr<pb::ParseCLIRes> parsed, ParseCLI(flags));
    req.Asset = std::move(parsed->Asset);
    std::lock_guard lock(parsed_mu_);
    parsed_.try_emplace(flags, req.Asset->CloneVT());
  }
  // Applied after the clone was stored, so these options and the id belong to this connect and do
  // not reach a later one with the same flags. An option replaces a parsed one of the same name,
  // and id 0 leaves the parsed id alone.
  for (const auto& [k, v] : options) req.Asset->Connections[0]->Options[k] = v;
  if (id != 0) req.Asset->Connections[0]->Id = id;
  KYT_ASSIGN_OR_RETURN(std::unique_ptr<pb::ConnectRes> res, plugin_->Connect(req, callback_));
  if (!res) return Fail("the provider answered the connect with nothing");
  return res;
}

Result<std::unique_ptr<pb::DataRes>> ProviderHost::Get(uint32_t conn, const std::string& resource,
                                                       const std::string& id,
                                                       const std::string& field) {
  pb::DataReq req;
  req.Connection = conn;
  req.Resource = resource;
  req.ResourceId = id;
  req.Field = field;
  KYT_ASSIGN_OR_RETURN(std::unique_ptr<pb::DataRes> res, plugin_->GetData(req));
  // An empty reply in place of null lets callers dereference a successful result without a further
  // check.
  if (!res) return std::make_unique<pb::DataRes>();
  return res;
}

Result<std::shared_ptr<grpc::Channel>> ProviderHost::DialChannel() {
  // Opens a further connection to the address the running provider announced, with the client's
  // TLS settings, rather than sharing the channel made at launch. The channel is handed out only
  // once it is connected, or an error if the wait runs out.
  const goplugin::HandshakeLine& line = client_->Handshake();
  KYT_ASSIGN_OR_RETURN(std::shared_ptr<grpc::Channel> channel,
                       goplugin::DialPeer(line.network, line.address, client_->Tls()));
  KYT_RETURN_IF_ERROR(goplugin::WaitConnected(*channel, test::Scaled(std::chrono::seconds(5))));
  return channel;
}

Result<std::shared_ptr<plugin::ProviderPlugin>> ProviderHost::Dial() {
  KYT_ASSIGN_OR_RETURN(std::shared_ptr<grpc::Channel> channel, DialChannel());
  return plugin::ProviderPluginImpl{}.GRPCClient(plugin::BrokerOpsOf(client_->GetBroker()),
                                                 std::move(channel));
}

Status ProviderHost::Disconnect(uint32_t conn) {
  pb::DisconnectReq req;
  req.Connection = conn;
  KYT_RETURN_IF_ERROR(plugin_->Disconnect(req));
  return {};
}

namespace {

// "DeadlineExceeded" as "deadline exceeded".
std::string CodeInWords(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c >= 'A' && c <= 'Z') {
      if (!out.empty()) out += ' ';
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

// Shortens a gRPC status for the reader: "rpc error: code = DeadlineExceeded desc = no reply"
// becomes "deadline exceeded: no reply". The code Unknown says nothing useful and is dropped,
// leaving the description. A message not of this form is returned unchanged.
std::string CallText(const Error& e) {
  std::string m = e.Message();
  constexpr std::string_view kStatus = "rpc error: code = ", kDesc = " desc = ";
  if (!m.starts_with(kStatus)) return m;
  std::size_t desc = m.find(kDesc, kStatus.size());
  if (desc == std::string::npos) return m;
  std::string code = m.substr(kStatus.size(), desc - kStatus.size());
  std::string text = m.substr(desc + kDesc.size());
  return code == "Unknown" ? text : CodeInWords(code) + ": " + text;
}

// Converts a value without asking the provider for more, so a resource becomes a bare reference of
// name and id. A null list or map pointer gives an empty array or object; a null resource, or a
// type not handled here, gives JSON null.
nlohmann::json ToJSON(const types::HostValue& v) {
  if (auto* b = v.If<bool>()) return *b;
  if (auto* n = v.If<int64_t>()) return *n;
  if (auto* f = v.If<double>()) return *f;
  if (auto* s = v.If<std::string>()) return *s;
  if (auto* l = v.If<types::ListPtr>()) {
    nlohmann::json out = nlohmann::json::array();
    if (*l) {
      for (const auto& el : **l) out.push_back(ToJSON(el));
    }
    return out;
  }
  if (auto* m = v.If<types::StringMapPtr>()) {
    nlohmann::json out = nlohmann::json::object();
    if (*m) {
      for (const auto& [k, el] : **m) out[k] = ToJSON(el);
    }
    return out;
  }
  if (auto* r = v.If<types::ResourcePtr>(); r && *r) {
    return {{"__resource", (*r)->KytName()}, {"__id", (*r)->KytID()}};
  }
  if (auto* d = v.If<types::RawDataPtr>(); d && *d) return ToJSON((*d)->Value);
  return nullptr;
}

namespace {

// The key of one instance; of one of its fields with the field's name after it.
std::string InstanceKey(const std::string& resource, const std::string& id) {
  // The zero byte keeps the parts apart: "ab" with "c" and "a" with "bc" would otherwise make the
  // same key.
  return resource + '\0' + id;
}

// The resources a value names, directly or inside lists: those the walk descends into.
void ResourcesIn(const types::HostValue& v, std::vector<types::ResourcePtr>& out) {
  // Maps are not searched, and valueOf does not expand resources inside them either. The two must
  // agree: a resource expanded there but not found here would have its fields asked for one by one
  // after the parallel fetch.
  if (auto* r = v.If<types::ResourcePtr>(); r && *r) {
    out.push_back(*r);
  } else if (auto* l = v.If<types::ListPtr>(); l && *l) {
    for (const auto& el : **l) ResourcesIn(el, out);
  }
}

}  // namespace

ProviderHost::Answer ProviderHost::ask(uint32_t conn, const std::string& resource,
                                       const std::string& id, const std::string& field,
                                       const CallObserver& observe) {
  auto started = std::chrono::steady_clock::now();
  Answer a{Get(conn, resource, id, field), nullptr};
  // The time covers the call alone. A failed call is reported in the status with an empty field
  // error; a field the provider could not read comes as a good status with the error text.
  if (observe) {
    observe(std::chrono::steady_clock::now() - started,
            a.reply ? Status{} : Status(Fail(a.reply.error())),
            a.reply ? std::string_view((*a.reply)->Error) : std::string_view());
  }
  // Set only when both the call and the field succeeded, so a value that is present can be used
  // without looking at the errors again.
  if (a.reply && (*a.reply)->Error.empty()) a.value = types::RawDataOf((*a.reply)->Data.get());
  return a;
}

// A failed call or field becomes an "error" object in its place in the tree, so one bad field does
// not stop the walk. In a good value, resources are read in full, also inside nested lists, and
// the rest goes through ToJSON.
nlohmann::json ProviderHost::valueOf(uint32_t conn, const Answer& answer, Walk& walk) {
  if (!answer.reply) return {{"error", CallText(answer.reply.error())}};
  if (!(*answer.reply)->Error.empty()) return {{"error", (*answer.reply)->Error}};
  if (!answer.value) return nullptr;
  std::function<nlohmann::json(const types::HostValue&)> expand =
      [&](const types::HostValue& v) -> nlohmann::json {
    if (auto* r = v.If<types::ResourcePtr>(); r && *r) {
      return readResource(conn, (*r)->KytName(), (*r)->KytID(), walk);
    }
    if (auto* l = v.If<types::ListPtr>(); l && *l) {
      nlohmann::json out = nlohmann::json::array();
      for (const auto& el : **l) out.push_back(expand(el));
      return out;
    }
    return ToJSON(v);
  };
  return expand(answer.value->Value);
}

nlohmann::json ProviderHost::readResource(uint32_t conn, const std::string& resource,
                                          const std::string& id, Walk& walk) {
  std::string key = InstanceKey(resource, id);
  nlohmann::json out = {{"__resource", resource}, {"__id", id}};
  if (walk.seen[key]) return out;  // listed again: the fields stand at its first appearance
  // Marked before its fields are read, so a resource that leads back to itself finds the mark and
  // ends in a bare reference instead of recursing without end.
  walk.seen[key] = true;
  const auto* def = junos::resources::Schema::Get().Resource(resource);
  // A resource the schema does not know has no field list to ask for, so it stays a bare
  // reference.
  if (def == nullptr) return out;
  for (const auto& f : def->fields)
    out[f.name] = valueOf(conn, walk.fetch(resource, id, f.name), walk);
  return out;
}

std::map<std::string, ProviderHost::Answer> ProviderHost::fetchAll(uint32_t conn,
                                                                   const std::string& resource,
                                                                   const std::string& id,
                                                                   const CallObserver& observe,
                                                                   int in_flight) {
  struct Task {
    std::string resource, id, field;
  };
  // Guards queue, seen, got and busy, which the workers share. busy counts the tasks taken from
  // the queue whose answers are not yet stored.
  std::mutex mu;
  std::condition_variable changed;
  std::deque<Task> queue;
  std::set<std::string> seen;
  std::map<std::string, Answer> got;
  int busy = 0;
  // Under `mu`.
  auto reach = [&](const std::string& r, const std::string& i) {
    // Queues the fields of an instance the first time it is met; a later mention from another
    // field adds nothing.
    if (!seen.insert(InstanceKey(r, i)).second) return;
    const auto* def = junos::resources::Schema::Get().Resource(r);
    if (def == nullptr) return;
    for (const auto& f : def->fields) queue.push_back({r, i, f.name});
  };
  reach(resource, id);
  // The observer is told under `mu`, one call at a time.
  CallObserver told;
  if (observe) {
    told = [&](std::chrono::steady_clock::duration took, const Status& call,
               std::string_view field_error) {
      std::lock_guard lock(mu);
      observe(took, call, field_error);
    };
  }
  auto work = [&] {
    std::unique_lock lock(mu);
    for (;;) {
      // An empty queue alone does not end a worker, since a request still running may name new
      // resources. Only when busy is 0 as well is the walk complete.
      changed.wait(lock, [&] { return !queue.empty() || busy == 0; });
      if (queue.empty()) return;  // nothing left and nobody who could add to it
      Task t = std::move(queue.front());
      queue.pop_front();
      ++busy;
      // Must be released before ask: the observer's wrapper locks mu itself, and holding it over
      // the call would also keep the requests from running side by side.
      lock.unlock();
      Answer a = ask(conn, t.resource, t.id, t.field, told);
      std::vector<types::ResourcePtr> next;
      if (a.value) ResourcesIn(a.value->Value, next);
      lock.lock();
      got.emplace(InstanceKey(t.resource, t.id) + '\0' + t.field, std::move(a));
      // New tasks are queued before busy goes down, all under one lock. Otherwise another worker
      // could see an empty queue with nobody busy and leave too early.
      for (const auto& r : next) reach(r->KytName(), r->KytID());
      --busy;
      // Wakes all, because the change may mean several new tasks or the end of the walk, which
      // every waiting worker has to notice.
      changed.notify_all();
    }
  };
  std::vector<std::thread> threads;
  try {
    // Starts at 1 because the calling thread works too: 8 in flight means 7 threads and the
    // caller. With none started, the caller does the whole walk.
    for (int i = 1; i < in_flight; ++i) threads.emplace_back(work);
  } catch (const std::system_error&) {
    // No thread to be had: the walk goes on with those that started.
  }
  work();
  for (auto& th : threads) th.join();
  return got;
}

nlohmann::json ProviderHost::ReadResource(uint32_t conn, const std::string& resource,
                                          const std::string& id, const CallObserver& observe,
                                          int in_flight) {
  if (in_flight <= 1) {
    Fetch fetch = [&](const std::string& r, const std::string& i, const std::string& f) {
      return ask(conn, r, i, f, observe);
    };
    Walk walk{{}, fetch};
    return readResource(conn, resource, id, walk);
  }
  // The same tree as the walk in turn, built from the answers gathered at once.
  std::map<std::string, Answer> got = fetchAll(conn, resource, id, observe, in_flight);
  Fetch fetch = [&](const std::string& r, const std::string& i, const std::string& f) {
    auto it = got.find(InstanceKey(r, i) + '\0' + f);
    // An answer that was not gathered is asked for here, without telling the observer.
    if (it == got.end()) return ask(conn, r, i, f, {});
    // Moving the answer out of the map is fine because the walk expands an instance once and so
    // asks for each of its fields once.
    return std::move(it->second);
  };
  Walk walk{{}, fetch};
  return readResource(conn, resource, id, walk);
}

}  // namespace kyt::host
