/*
 * Plays the device for collector tests: requests are answered from text prepared beforehand, and
 * created resources are kept in memory for the test to inspect. ExecRPC and GetConfig both go
 * through Answer, which frames an ordinary body as a NETCONF reply and sends it through the
 * connection layer's own parsing. CreateResource records the call, works out an id and returns one
 * shared Instance per name and id. Replies and failures must be registered before the collector
 * runs, since they are looked up at the moment of the call.
 */
#include "junos/collectors/testing/device_context.h"

#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "junos/connection/messages.h"
#include "tools/devsim/replies.h"

#ifndef KYT_DEVSIM_DATA
#error "KYT_DEVSIM_DATA must name the simulator's data folder"
#endif

namespace kyt::junos::collectors::testing {

namespace {

// Blank text needs the early return, because substr with npos as its start would throw. For " a b
// " the first and last kept positions are 1 and 3, so 3 - 1 + 1 = 3 characters remain: "a b".
std::string Trim(const std::string& s) {
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// Binary mode keeps line ends as they are in the file. A missing file throws, so a broken data
// folder shows up at once and not as an odd reply later.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A missing field and a field holding a null pointer look the same to callers. The returned
// pointer is borrowed from args and must not outlive that entry.
const types::RawData* Arg(const types::Args& args, const std::string& field) {
  auto it = args.find(field);
  return it == args.end() || !it->second ? nullptr : it->second.get();
}

// A value of another type reads as "", just like a missing one, so an integer field read as text
// gives no error.
std::string Text(const types::Args& a, const char* f) {
  const auto* d = Arg(a, f);
  const std::string* s = d ? d->Value.If<std::string>() : nullptr;
  return s ? *s : "";
}
std::int64_t Number(const types::Args& a, const char* f) {
  const auto* d = Arg(a, f);
  const std::int64_t* n = d ? d->Value.If<std::int64_t>() : nullptr;
  return n ? *n : 0;
}

}  // namespace

std::string Instance::S(const std::string& field) const { return Text(args, field.c_str()); }
std::int64_t Instance::I(const std::string& field) const { return Number(args, field.c_str()); }
bool Instance::B(const std::string& field) const {
  const auto* d = Arg(args, field);
  const bool* b = d ? d->Value.If<bool>() : nullptr;
  return b != nullptr && *b;
}
// A missing field, a value that is not a list and a null list all give an empty vector.
std::vector<std::string> Instance::L(const std::string& field) const {
  std::vector<std::string> out;
  const auto* d = Arg(args, field);
  const types::ListPtr* l = d ? d->Value.If<types::ListPtr>() : nullptr;
  if (l == nullptr || !*l) return out;
  for (const auto& v : **l) out.push_back(v.As<std::string>());
  return out;
}
std::map<std::string, std::vector<std::string>> Instance::D(const std::string& field) const {
  std::map<std::string, std::vector<std::string>> out;
  const auto* d = Arg(args, field);
  const types::StringMapPtr* m = d ? d->Value.If<types::StringMapPtr>() : nullptr;
  if (m == nullptr || !*m) return out;
  for (const auto& [k, v] : **m) {
    // Creating the entry before the inner loop keeps keys whose list is empty.
    auto& list = out[k];
    for (const auto& e : *v.As<types::ListPtr>()) list.push_back(e.As<std::string>());
  }
  return out;
}

// The default ids of the binding layer's create step.
std::string DefaultId(std::string_view r, const types::Args& a) {
  auto s = [&](const char* f) { return Text(a, f); };
  auto i = [&](const char* f) { return Number(a, f); };
  // The hostname stands in only when the serial number is empty; the chassis id falls back to its
  // description in the same way.
  if (r == "junos.system")
    return "junos.system/" + (s("serialNumber").empty() ? s("hostname") : s("serialNumber"));
  if (r == "junos.interface") return "junos.interface/" + s("name");
  if (r == "junos.routingEngine") return fmt::format("junos.routingEngine/{}", i("slot"));
  if (r == "junos.alarm")
    return fmt::format("junos.alarm/{}/{}/{}/{}", s("time"), s("class"), s("alarmType"),
                       s("description"));
  if (r == "junos.securityPolicy")
    return fmt::format("junos.securityPolicy/{}/{}/{}", s("fromZone"), s("toZone"), s("name"));
  if (r == "junos.securityZone") return "junos.securityZone/" + s("name");
  if (r == "junos.natRule")
    return fmt::format("junos.natRule/{}/{}/{}", s("natType"), s("ruleSet"), s("name"));
  if (r == "junos.ipsec")
    return fmt::format("junos.ipsec/{}/{}/{}", i("index"), s("spiInbound"), s("spiOutbound"));
  if (r == "junos.screen") return "junos.screen/" + s("name");
  // All six parts count, so two routes to one destination that differ only in next hop stay
  // separate resources.
  if (r == "junos.route") {
    return fmt::format("junos.route/{}/{}/{}/{}/{}/{}", s("table"), s("destination"), s("protocol"),
                       s("nextHop"), s("via"), i("preference"));
  }
  if (r == "junos.bgpNeighbor") return "junos.bgpNeighbor/" + s("peerAddress");
  if (r == "junos.ospfNeighbor")
    return fmt::format("junos.ospfNeighbor/{}/{}", s("iface"), s("address"));
  if (r == "junos.user") return "junos.user/" + s("name");
  if (r == "junos.ntpPeer") return "junos.ntpPeer/" + s("remote");
  if (r == "junos.syslogHost")
    return fmt::format("junos.syslogHost/{}/{}/{}", s("host"), s("facility"), s("severity"));
  if (r == "junos.snmpCommunity") return "junos.snmpCommunity/" + s("name");
  // With a constant id, repeated creations in one context return the first instance.
  if (r == "junos.dns") return "junos.dns";
  if (r == "junos.license") return "junos.license/" + s("name");
  if (r == "junos.vlan") return "junos.vlan/" + s("name");
  if (r == "junos.lag") return "junos.lag/" + s("name");
  if (r == "junos.chassis")
    return "junos.chassis/" + (s("serialNumber").empty() ? s("description") : s("serialNumber"));
  if (r == "junos.chassisItem") return "junos.chassisItem/" + s("name");
  if (r == "junos.chassisEnvironmentItem")
    return fmt::format("junos.chassisEnvironmentItem/{}/{}", s("class"), s("name"));
  if (r == "junos.redundancyGroup") return fmt::format("junos.redundancyGroup/{}", i("id"));
  if (r == "junos.certificate") return "junos.certificate/" + s("name");
  if (r == "junos.sshConfig") return "junos.sshConfig";
  if (r == "junos.loginClass") return "junos.loginClass/" + s("name");
  if (r == "junos.service") return "junos.service/" + s("name");
  if (r == "junos.firewallFilter")
    return fmt::format("junos.firewallFilter/{}/{}", s("family"), s("name"));
  // The family and filter name keep equally named terms of different filters apart.
  if (r == "junos.firewallTerm")
    return fmt::format("junos.firewallTerm/{}/{}/{}", s("family"), s("filterName"), s("name"));
  // A new resource type needs a line above, unless its arguments carry a non-empty "__id", in
  // which case IdOf never gets here.
  throw std::runtime_error("no default id for " + std::string(r));
}

// Shared by ConfigReply and GetConfig so that the stored key and the sent request are identical
// text; a filter that differs by one blank finds no reply.
std::string ConfigRequest(std::string_view filter) {
  return fmt::format(
      "<get-config><source><running/></source><filter type=\"subtree\">{}</filter></get-config>",
      filter);
}

// The data set plus fixed system facts; DataSet alone does not set system_info.
DeviceContext DeviceContext::SampleData() {
  DeviceContext ctx = DataSet(KYT_DEVSIM_DATA);
  ctx.system_info =
      SystemInformation{"SRX345", "junos", "21.4R3-S5.4", "CZ4219AF0123", "fw-edge-01"};
  return ctx;
}

// Reads dir/requests.txt, where a line holds a request, a tab and the name of a reply file
// relative to dir. The same folder is also loaded as a ReplyStore, which Answer consults for
// requests that have no exact entry.
DeviceContext DeviceContext::DataSet(const std::string& dir) {
  DeviceContext ctx;
  std::istringstream index(ReadFile(dir + "/requests.txt"));
  std::string line;
  while (std::getline(index, line)) {
    if (line.empty() || line[0] == '#') continue;
    auto tab = line.find('\t');
    if (tab == std::string::npos) throw std::runtime_error("bad index line: " + line);
    // Only the first tab splits the line. Trimming the file name also removes the carriage return
    // of a CRLF line end.
    ctx.Reply(Trim(line.substr(0, tab)), ReadFile(dir + "/" + Trim(line.substr(tab + 1))));
  }
  auto store = devsim::ReplyStore::Load(dir);
  if (!store) throw std::runtime_error(store.error().Message());
  ctx.store_ = std::make_shared<const devsim::ReplyStore>(std::move(*store));
  return ctx;
}

// A later reply to the same request replaces the earlier one, so a test can start from a data set
// and override single answers.
void DeviceContext::Reply(std::string request, std::string body) {
  replies_[std::move(request)] = std::move(body);
}
void DeviceContext::ConfigReply(std::string_view filter, std::string configuration_body) {
  Reply(ConfigRequest(filter), "<data>\n" + std::move(configuration_body) + "\n</data>\n");
}
// The text is returned as given: no rpc-reply frame, no parsing, no stripping of namespaces.
void DeviceContext::RawReply(std::string request, std::string text) {
  raw_[std::move(request)] = std::move(text);
}
void DeviceContext::FailRequest(std::string request, std::string message) {
  failures_[std::move(request)] = std::move(message);
}
// n counts CreateResource calls from 0, including calls that failed or hit the cache.
void DeviceContext::FailCreation(std::size_t n, std::string message) {
  creation_failures_[n] = std::move(message);
}

// As the simulator frames a reply and the connection unwraps it.
Result<std::string> DeviceContext::Answer(const std::string& request, bool config,
                                          const std::string& asked) {
  // Recorded before the outcome is known, so failed requests are listed too.
  sent.push_back(request);
  const char* context = config ? "NETCONF get-config failed" : "NETCONF RPC failed";
  // The order sets precedence: a registered failure beats a raw reply, which beats a framed reply,
  // which beats the store.
  if (auto f = failures_.find(request); f != failures_.end()) {
    return kyt::Fail(Error::Wrap(Error::New(f->second), context));
  }
  if (auto r = raw_.find(request); r != raw_.end()) return r->second;
  auto it = replies_.find(request);
  std::optional<std::string> stored;
  // The store is searched with asked, which for configuration is the get-configuration form and
  // not the get-config text used as the key above.
  if (it == replies_.end() && store_) stored = store_->Find(asked);
  std::string body =
      it != replies_.end() ? it->second
      : stored
          ? *stored
          : "<rpc-error>\n<error-type>protocol</error-type>\n<error-tag>operation-failed</error-tag>\n"
            "<error-severity>error</error-severity>\n<error-message>\nsyntax error\n</error-message>\n</rpc-error>\n";
  // Declares the junos prefix here because bodies use it, as in junos:commit-user, without
  // declaring it themselves.
  std::string message = fmt::format(
      "<rpc-reply xmlns=\"{}\" xmlns:junos=\"http://xml.juniper.net/junos/21.4R3/junos\" "
      "message-id=\"1\">\n{}</rpc-reply>\n",
      kNetconfNamespace, body);
  auto reply = ParseReply(std::move(message));
  if (!reply) return kyt::Fail(Error::Wrap(reply.error(), context));
  std::string wrapped = config ? ConfigData(std::move(*reply)) : std::move(reply->wrapped);
  StripDefaultNamespaces(wrapped);
  return wrapped;
}

Result<std::string> DeviceContext::ExecRPC(std::string_view request) {
  std::string r(request);
  return Answer(r, false, r);
}
Result<std::string> DeviceContext::GetConfig(std::string_view filter) {
  return Answer(ConfigRequest(filter), true,
                fmt::format("<get-configuration database=\"committed\" inherit=\"inherit\">{}"
                            "</get-configuration>",
                            filter));
}

Result<ResourcePtr> DeviceContext::CreateResource(std::string_view name, types::Args args) {
  // Taken before the name is appended, so the first call is number 0.
  std::size_t n = created_names.size();
  created_names.emplace_back(name);
  // Copied, since args is moved into the instance further down. IdOf must also run before that
  // move.
  created_args.push_back(args);
  if (auto f = creation_failures_.find(n); f != creation_failures_.end())
    return kyt::Fail(f->second);
  auto inst = std::make_shared<Instance>();
  inst->name = std::string(name);
  inst->id = IdOf(name, args);
  inst->args = std::move(args);
  // The NUL character marks where the name ends, so different pairs of name and id can't run
  // together into one key.
  std::string key = inst->name + '\0' + inst->id;
  // The first instance wins: arguments of a repeat show up in created_args but not in the
  // instance, and fresh doesn't grow.
  if (auto c = cache_.find(key); c != cache_.end()) return ResourcePtr(c->second);
  cache_.emplace(key, inst);
  fresh.push_back(inst);
  return ResourcePtr(inst);
}

std::string DeviceContext::IdOf(std::string_view name, const types::Args& args) const {
  std::string given = Text(args, "__id");
  return given.empty() ? DefaultId(name, args) : given;
}

// Throws on a null pointer or a foreign resource type, so callers can use the result without
// checking it.
InstancePtr AsInstance(const ResourcePtr& r) {
  auto p = std::dynamic_pointer_cast<const Instance>(r);
  if (!p) throw std::runtime_error("not a test instance");
  return p;
}

std::vector<InstancePtr> Instances(const ResourceList& list) {
  std::vector<InstancePtr> out;
  for (const auto& r : list) out.push_back(AsInstance(r));
  return out;
}

std::vector<std::string> Ids(const ResourceList& list) {
  std::vector<std::string> out;
  for (const auto& r : list) out.push_back(r->KytID());
  return out;
}

// An empty error means success is expected, with exactly these ids in this order. Otherwise the
// message only has to start with error, which leaves room for wrapped details. A failing ASSERT
// leaves this function only; the calling test goes on.
void ExpectOutcome(const Result<ResourceList>& r, const std::vector<std::string>& ids,
                   const std::string& error) {
  if (error.empty()) {
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(Ids(*r), ids);
  } else {
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Message().starts_with(error)) << r.error().Message();
  }
}

}  // namespace kyt::junos::collectors::testing
