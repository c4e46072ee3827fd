// Every collector and init step over the simulator's whole sample data set: every created
// instance gets every field of its type, with the field's type and no error.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "junos/collectors/testing/device_context.h"
#include "types/text.h"

namespace kyt::junos::collectors::testing {
namespace {

// Fields filled at creation, by resource, with their types (s string, i int, b bool,
// l []string, d dict); the lazily computed `items` and `terms` are not among them.
const std::map<std::string, std::map<std::string, char>>& Schema() {
  // Built once on the first call and kept for the whole run, so the references and iterators that
  // callers take into it stay valid. The outer key is the resource name that created instances
  // carry, and the inner letters are turned into types by TypeOf.
  static const std::map<std::string, std::map<std::string, char>> s = {
      {"junos.system",
       {{"hostname", 's'},
        {"model", 's'},
        {"serialNumber", 's'},
        {"version", 's'},
        {"osName", 's'}}},
      {"junos.interface",
       {{"name", 's'},
        {"adminStatus", 's'},
        {"operStatus", 's'},
        {"description", 's'},
        {"mtu", 'i'},
        {"speed", 's'},
        {"linkType", 's'}}},
      {"junos.routingEngine",
       {{"slot", 'i'},
        {"model", 's'},
        {"status", 's'},
        {"temperature", 's'},
        {"memoryTotal", 'i'},
        {"memoryUsed", 'i'},
        {"cpuUser", 'i'},
        {"cpuSystem", 'i'},
        {"uptime", 's'},
        {"lastRebootReason", 's'},
        {"version", 's'}}},
      {"junos.alarm", {{"class", 's'}, {"description", 's'}, {"time", 's'}, {"alarmType", 's'}}},
      {"junos.securityPolicy",
       {{"name", 's'},
        {"fromZone", 's'},
        {"toZone", 's'},
        {"sourceAddresses", 'l'},
        {"destinationAddresses", 'l'},
        {"applications", 'l'},
        {"action", 's'},
        {"logInit", 'b'},
        {"logClose", 'b'},
        {"count", 'b'}}},
      {"junos.securityZone",
       {{"name", 's'},
        {"interfaces", 'l'},
        {"screen", 's'},
        {"hostInboundServices", 'l'},
        {"hostInboundProtocols", 'l'}}},
      {"junos.natRule",
       {{"name", 's'},
        {"ruleSet", 's'},
        {"natType", 's'},
        {"matchSourceAddress", 's'},
        {"matchDestinationAddress", 's'},
        {"matchDestinationPort", 's'},
        {"translationType", 's'},
        {"translationTarget", 's'}}},
      {"junos.ipsec",
       {{"index", 'i'},
        {"remoteGateway", 's'},
        {"localGateway", 's'},
        {"status", 's'},
        {"protocol", 's'},
        {"spiInbound", 's'},
        {"spiOutbound", 's'},
        {"authAlgorithm", 's'},
        {"encAlgorithm", 's'},
        {"lifetimeRemaining", 'i'},
        {"monitoringState", 's'}}},
      {"junos.screen",
       {{"name", 's'},
        {"icmpPingDeath", 'b'},
        {"ipSourceRoute", 'b'},
        {"ipTearDrop", 'b'},
        {"tcpSynFlood", 'b'},
        {"tcpLand", 'b'},
        {"tcpWinNuke", 'b'},
        {"options", 'l'}}},
      {"junos.route",
       {{"destination", 's'},
        {"nextHop", 's'},
        {"protocol", 's'},
        {"preference", 'i'},
        {"metric", 'i'},
        {"via", 's'},
        {"active", 'b'},
        {"table", 's'}}},
      {"junos.bgpNeighbor",
       {{"peerAddress", 's'},
        {"peerAs", 'i'},
        {"localAs", 'i'},
        {"state", 's'},
        {"peerType", 's'},
        {"receivedPrefixes", 'i'},
        {"acceptedPrefixes", 'i'},
        {"sentPrefixes", 'i'},
        {"elapsed", 's'},
        {"peerGroup", 's'}}},
      {"junos.ospfNeighbor",
       {{"address", 's'},
        {"id", 's'},
        {"state", 's'},
        {"iface", 's'},
        {"priority", 'i'},
        {"area", 's'},
        {"uptime", 's'}}},
      {"junos.user",
       {{"name", 's'},
        {"class", 's'},
        {"uid", 'i'},
        {"fullName", 's'},
        {"hasPassword", 'b'},
        {"sshKeys", 'l'}}},
      {"junos.ntpPeer",
       {{"remote", 's'},
        {"refid", 's'},
        {"stratum", 'i'},
        {"associationType", 's'},
        {"reach", 'i'},
        {"delay", 's'},
        {"offset", 's'},
        {"jitter", 's'},
        {"status", 's'}}},
      {"junos.syslogHost",
       {{"host", 's'},
        {"facility", 's'},
        {"severity", 's'},
        {"logPrefix", 's'},
        {"sourceAddress", 's'},
        {"transport", 's'},
        {"port", 'i'}}},
      {"junos.snmpCommunity", {{"name", 's'}, {"authorization", 's'}, {"clients", 'l'}}},
      {"junos.dns", {{"domain", 's'}, {"search", 'l'}, {"nameServers", 'l'}}},
      {"junos.license",
       {{"name", 's'},
        {"state", 's'},
        {"version", 'i'},
        {"serialNumber", 's'},
        {"expiryDate", 's'},
        {"usedCount", 'i'},
        {"installedCount", 'i'}}},
      {"junos.vlan",
       {{"name", 's'},
        {"vlanId", 'i'},
        {"description", 's'},
        {"interfaces", 'l'},
        {"l3Interface", 's'}}},
      {"junos.lag",
       {{"name", 's'},
        {"description", 's'},
        {"members", 'l'},
        {"memberCount", 'i'},
        {"minimumLinks", 'i'},
        {"linkSpeed", 's'},
        {"lacpActive", 'b'},
        {"lacpInterval", 's'}}},
      {"junos.chassis", {{"serialNumber", 's'}, {"description", 's'}}},
      {"junos.chassisItem",
       {{"name", 's'},
        {"description", 's'},
        {"version", 's'},
        {"partNumber", 's'},
        {"serialNumber", 's'},
        {"modelNumber", 's'},
        {"cleiCode", 's'}}},
      {"junos.chassisEnvironmentItem",
       {{"name", 's'}, {"status", 's'}, {"temperature", 's'}, {"class", 's'}}},
      {"junos.redundancyGroup",
       {{"id", 'i'},
        {"status", 's'},
        {"failoverCount", 'i'},
        {"node0Priority", 'i'},
        {"node0Status", 's'},
        {"node1Priority", 'i'},
        {"node1Status", 's'},
        {"monitoredObjectCount", 'i'},
        {"preempt", 'b'}}},
      {"junos.certificate",
       {{"name", 's'},
        {"subject", 's'},
        {"issuer", 's'},
        {"notBefore", 's'},
        {"notAfter", 's'},
        {"algorithm", 's'},
        {"keySize", 'i'}}},
      {"junos.sshConfig",
       {{"protocolVersion", 's'},
        {"rootLogin", 's'},
        {"maxSessionsPerConnection", 'i'},
        {"ciphers", 'l'},
        {"macs", 'l'},
        {"keyExchanges", 'l'},
        {"hostKeyAlgorithms", 'l'},
        {"rateLimit", 'i'},
        {"connectionLimit", 'i'},
        {"tcpForwarding", 'b'},
        {"fingerprintHash", 's'}}},
      {"junos.loginClass",
       {{"name", 's'},
        {"permissions", 'l'},
        {"allowCommands", 's'},
        {"denyCommands", 's'},
        {"allowConfiguration", 's'},
        {"denyConfiguration", 's'},
        {"idleTimeout", 'i'},
        {"securityRole", 's'}}},
      {"junos.service", {{"name", 's'}}},
      {"junos.firewallFilter", {{"name", 's'}, {"family", 's'}}},
      {"junos.firewallTerm",
       {{"name", 's'},
        {"filterName", 's'},
        {"family", 's'},
        {"fromConditions", 'd'},
        {"thenActions", 'l'}}},
  };
  return s;
}

// The letters are those of the Schema table. 'd' has no case of its own and is handled by the
// default, which gives Dict for every letter not listed above it.
types::Type TypeOf(char kind) {
  switch (kind) {
    case 's':
      return types::String;
    case 'i':
      return types::Int;
    case 'b':
      return types::Bool;
    case 'l':
      return types::Array(types::String);
    default:
      return types::Dict;
  }
}

// The arguments hold exactly the type's fields, each a value of its type, none with an error.
void ExpectComplete(const std::string& resource, const types::Args& args, const std::string& id) {
  // An ASSERT in this helper returns only from the helper. The caller goes on with the next
  // instance, so one run can report problems in several of them.
  auto it = Schema().find(resource);
  ASSERT_NE(it, Schema().end()) << resource;
  // Names are compared as two whole sets first, so a single failure message shows both the missing
  // and the surplus fields.
  std::set<std::string> want, got;
  for (const auto& [f, _] : it->second) want.insert(f);
  for (const auto& [f, _] : args) got.insert(f);
  // Erasing a key that is not there does nothing, so instances without an id of their own need no
  // special path.
  got.erase("__id");  // an id the collector gives is no field
  EXPECT_EQ(got, want) << id;
  for (const auto& [field, value] : args) {
    auto f = it->second.find(field);
    // Skips __id and any surplus field. The latter has already been reported by the set
    // comparison, and there is no expected type to hold it against.
    if (f == it->second.end()) continue;
    // Has to stop the helper, since the three checks after it dereference the pointer.
    ASSERT_NE(value, nullptr) << id << " " << field;
    EXPECT_EQ(value->Type, TypeOf(f->second)) << id << " " << field;
    // The declared type alone does not show that a field was filled: a value can carry the right
    // type and still hold none, so this is checked separately from the type.
    EXPECT_FALSE(value->Value.IsNone()) << id << " " << field;
    EXPECT_FALSE(value->Error.has_value()) << id << " " << field;
  }
}

TEST(SampleData, EveryFieldOfEveryInstanceIsSet) {
  // One context serves all collectors of this test. Its record of created instances grows from
  // call to call and is examined only once everything has run.
  DeviceContext ctx = DeviceContext::SampleData();
  std::map<std::string, std::size_t> per_field;
  for (const auto& c : RootFieldCollectors()) {
    // The count is cumulative, so the value from before the call is needed to tell what this
    // collector added: going from 12 to 12 would be a failure even though 12 instances exist.
    std::size_t before = ctx.created_names.size();
    // Exactly one of `list` and `one` is set in each entry, which RootFieldTable checks, so the
    // else branch can call `one` without testing it.
    if (c.list) {
      auto r = c.list(ctx);
      ASSERT_TRUE(r) << c.field << ": " << r.error().Message();
      per_field[std::string(c.field)] = r->size();
    } else {
      auto r = c.one(ctx);
      ASSERT_TRUE(r) << c.field << ": " << r.error().Message();
      // A single-resource collector can succeed and still hand back a null pointer, so success and
      // presence are asserted separately.
      ASSERT_NE(*r, nullptr) << c.field;
      per_field[std::string(c.field)] = 1;
    }
    EXPECT_GT(ctx.created_names.size(), before) << c.field << " made nothing from the sample data";
  }
  // The chassis items are not in the root table and would be missed by the loop above; they are
  // collected here so that their type is covered too.
  auto chassis_items = items(ctx);
  ASSERT_TRUE(chassis_items);
  EXPECT_FALSE(chassis_items->empty());
  // Terms can be asked for only with the name and family of a filter, so the filters have to be
  // collected first and their fields passed on.
  auto filters = firewallFilters(ctx);
  ASSERT_TRUE(filters);
  std::size_t term_count = 0;
  for (const auto& f : Instances(*filters)) {
    auto t = terms(ctx, f->S("name"), f->S("family"));
    ASSERT_TRUE(t) << f->id;
    term_count += t->size();
  }
  // The sum over all filters is checked, not each one: a filter without terms is accepted as long
  // as some filter has them.
  EXPECT_GT(term_count, 0u);
  // Runs after every collector above, including items and terms, because it covers just what the
  // context has recorded up to this point.
  for (const auto& inst : ctx.fresh) ExpectComplete(inst->name, inst->args, inst->id);

  // Every resource type a collector makes is met in the sample data.
  std::set<std::string> met;
  // Together with ExpectComplete this compares the table and the collectors in both directions: a
  // created type that is not in Schema fails there, and a Schema type that was not created fails
  // below.
  for (const auto& inst : ctx.fresh) met.insert(inst->name);
  for (const auto& [name, _] : Schema()) EXPECT_TRUE(met.contains(name)) << name;

  // The init steps fill the same fields.
  using Init = Result<types::Args> (*)(const Context&, types::Args);
  // The name is both the key into Schema and the label in failure messages, so it must match the
  // table's spelling.
  const std::pair<std::string, Init> inits[] = {{"junos.system", initJunosSystem},
                                                {"junos.chassis", initJunosChassis},
                                                {"junos.dns", initJunosDns},
                                                {"junos.sshConfig", initJunosSshConfig}};
  for (const auto& [name, init] : inits) {
    // With no arguments given, each field that ExpectComplete looks for has to come from the init
    // step itself.
    auto args = init(ctx, {});
    ASSERT_TRUE(args) << name;
    ExpectComplete(name, *args, name);
  }
}

// Two creations from the same arguments: same fields, each of the same type and text.
bool SameArgs(const types::Args& a, const types::Args& b) {
  // Equal sizes must be settled first: the loop tests only a's end, and without this check it
  // could advance past the end of b.
  if (a.size() != b.size()) return false;
  // Both sides are walked in step and paired by position, which works because equal sets of keys
  // are visited in the same order; the first differing name ends the comparison.
  for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
    // A null value on either side counts as a difference, even when both are null, and this guards
    // the dereferences that follow.
    if (i->first != j->first || !i->second || !j->second) return false;
    // The type is compared along with the text, since values of different types may print alike.
    if (i->second->Type != j->second->Type ||
        types::DebugString(i->second->Value) != types::DebugString(j->second->Value))
      return false;
  }
  return true;
}

// The simulator's data sets: its sample data and every scenario folder, as they are found.
std::vector<std::filesystem::path> DataSets() {
  // The sample data takes the first place and stays there, followed by the scenarios.
  std::vector<std::filesystem::path> out{KYT_DEVSIM_DATA};
  for (const auto& e : std::filesystem::directory_iterator(KYT_DEVSIM_SCENARIOS)) {
    // A folder counts as a scenario only if it holds requests.txt directly; other entries of the
    // directory are passed over without an error.
    if (std::filesystem::exists(e.path() / "requests.txt")) out.push_back(e.path());
  }
  // directory_iterator promises no order, so sorting makes runs repeatable. It starts at begin() +
  // 1 to leave the sample data in front, and with no scenarios the range is simply empty.
  std::sort(out.begin() + 1, out.end());
  return out;
}

// No list of any data set holds one id twice unless the entries it came from were equal.
TEST(AllDataSets, AnIdTwiceInAListOnlyForEqualEntries) {
  const auto sets = DataSets();
  // More than two sets means the sample data and at least two scenarios. A wrong path that still
  // exists would otherwise leave the loop with almost nothing to check.
  ASSERT_GT(sets.size(), 2u) << "no scenarios found in " << KYT_DEVSIM_SCENARIOS;
  for (const auto& dir : sets) {
    SCOPED_TRACE(dir.string());
    // A context per data set keeps replies and recorded creations of one scenario out of the next.
    DeviceContext ctx = DeviceContext::DataSet(dir.string());
    std::size_t lists = 0;
    auto check = [&](const std::string& what, const std::function<Result<ResourceList>()>& run) {
      // Offset of this collector's creations within the shared record. If 5 were there before and
      // the list has 3 entries, entry 2 belongs to created_args[7].
      std::size_t before = ctx.created_args.size();
      auto r = run();
      if (!r) return;  // a scenario may refuse a request; its answer has no list to look into
      ++lists;
      // The pairing by offset below holds only if each entry came from exactly one creation. On a
      // mismatch the ASSERT leaves just this lambda, and the remaining lists are still checked.
      ASSERT_EQ(ctx.created_args.size() - before, r->size()) << what << ": one creation an entry";
      for (std::size_t j = 0; j < r->size(); ++j) {
        // Visits each pair once with i before j; three entries give (0,1), (0,2) and (1,2).
        for (std::size_t i = 0; i < j; ++i) {
          // Differing ids need no further look. For equal ids the arguments decide: a repeated
          // identical entry is allowed, two different entries under one id are not.
          if ((*r)[i]->KytID() != (*r)[j]->KytID()) continue;
          EXPECT_TRUE(SameArgs(ctx.created_args[before + i], ctx.created_args[before + j]))
              << what << ": " << (*r)[j]->KytID() << " at " << i << " and " << j;
        }
      }
    };
    // Collectors of a single resource have no list in which an id could repeat, so they are left
    // out.
    for (const auto& c : RootFieldCollectors()) {
      if (c.list) check(std::string(c.field), [&] { return c.list(ctx); });
    }
    check("items", [&] { return items(ctx); });
    // Called once more outside `check` because the filters themselves are needed. What it creates
    // is recorded before the next `check` takes its offset, so the pairing is not disturbed. A
    // refusal just means there are no terms to look at.
    auto filters = firewallFilters(ctx);
    if (filters) {
      for (const auto& f : Instances(*filters)) {
        check("terms of " + f->id, [&] { return terms(ctx, f->S("name"), f->S("family")); });
      }
    }
    // Refused requests are skipped silently, so this keeps a scenario from passing by refusing
    // nearly everything. The root table has 28 entries, 4 of them single, which leaves 24 lists
    // plus items; at least 21 lists must be answered.
    EXPECT_GT(lists, 20u);
  }
}

// The routing collectors' second and detailed requests are answered by every data set: a
// forgotten line would only empty the fields they fill.
TEST(AllDataSets, AnswerTheBgpSummaryAndTheOspfDetail) {
  for (const auto& dir : DataSets()) {
    SCOPED_TRACE(dir.string());
    DeviceContext ctx = DeviceContext::DataSet(dir.string());
    auto peers = bgpNeighbors(ctx);
    ASSERT_TRUE(peers) << peers.error().Message();
    // Without a peer the loop below would check nothing and still pass. No such demand is made of
    // the OSPF neighbours, so a data set may have none.
    EXPECT_FALSE(peers->empty());
    for (const auto& p : Instances(*peers)) EXPECT_NE(p->S("elapsed"), "") << p->id;
    auto ospf = ospfNeighbors(ctx);
    ASSERT_TRUE(ospf) << ospf.error().Message();
    for (const auto& n : Instances(*ospf)) {
      EXPECT_NE(n->S("area"), "") << n->id;
      EXPECT_NE(n->S("uptime"), "") << n->id;
    }
  }
}

TEST(SampleData, RootFieldTable) {
  const auto& t = RootFieldCollectors();
  ASSERT_EQ(t.size(), 28u);
  std::set<std::string> ones;
  for (const auto& c : t) {
    // As both sides are booleans, "not equal" means that exactly one of the two functions is set:
    // neither both nor none.
    EXPECT_NE(static_cast<bool>(c.list), static_cast<bool>(c.one)) << c.field;
    // Compares addresses, not contents, so the lookup must return the entry of this very table. A
    // field listed twice would fail too, since one name can lead to only one of the two entries.
    EXPECT_EQ(FindRootFieldCollector(c.field), &c);
    if (c.one) ones.insert(std::string(c.field));
  }
  // The single-resource fields are named in full, so a collector that moves from one kind to the
  // other is noticed even though the total stays 28.
  EXPECT_EQ(ones, (std::set<std::string>{"chassis", "dns", "sshConfig", "system"}));
  // A name that is not in the table yields null; items is the example because it has a collector
  // without being a root field.
  EXPECT_EQ(FindRootFieldCollector("items"), nullptr);
}

}  // namespace
}  // namespace kyt::junos::collectors::testing
