// Hardware: the chassis and its module tree, the environment report, cluster redundancy groups.
#include <ranges>
#include <string>
#include <utility>
#include <vector>

#include "junos/collectors/collectors.h"
#include "junos/collectors/engine.h"

namespace kyt::junos::collectors {

using namespace engine;

namespace {

// The chassis and its items are read from one request, each with its own record.
template <class Reply>
Source<Reply> Inventory(xml::Record<Reply> record) {
  return RPC("<get-chassis-inventory/>", "get-chassis-inventory failed",
             "could not parse chassis inventory", std::move(record));
}

// --- chassis ---

struct ChassisHead {
  std::string serial_number, description;
};

xml::Record<ChassisHead> ChassisHeadRecord() {
  xml::Record<ChassisHead> root;
  root.Text("chassis-inventory/chassis/serial-number", &ChassisHead::serial_number)
      .Text("chassis-inventory/chassis/description", &ChassisHead::description);
  return root;
}

// Shared by the root field and the init step.
const Source<ChassisHead>& ChassisHeadSource() {
  static const auto src = Inventory(ChassisHeadRecord());
  return src;
}

types::Args ChassisArgs(const ChassisHead& c) {
  return {{"serialNumber", Trimmed(c.serial_number)}, {"description", Trimmed(c.description)}};
}

// --- items ---

struct Module {
  std::string name, description, version, part_number, serial_number, model_number, clei_code;
  xml::NestedList<Module> sub_modules;
};
struct InventoryReply {
  std::vector<Module> modules;
};

xml::Record<InventoryReply> InventoryRecord() {
  using M = Module;
  xml::Record<M> m;
  m.Text("name", &M::name)
      .Text("description", &M::description)
      .Text("version", &M::version)
      .Text("part-number", &M::part_number)
      .Text("serial-number", &M::serial_number)
      .Text("model-number", &M::model_number)
      .Text("clei-code", &M::clei_code)
      // Devices name the third and fourth levels (transceivers and below) apart; each is a
      // sub-module at its depth, like the second level.
      .ManySelf("chassis-sub-module", &M::sub_modules)
      .ManySelf("chassis-sub-sub-module", &M::sub_modules)
      .ManySelf("chassis-sub-sub-sub-module", &M::sub_modules);
  xml::Record<InventoryReply> root;
  root.Many("chassis-inventory/chassis/chassis-module", &InventoryReply::modules, m);
  return root;
}

types::Args ItemArgs(std::string path, const Module& m) {
  return {
      {"name", Str(std::move(path))},
      {"description", Trimmed(m.description)},
      {"version", Trimmed(m.version)},
      {"partNumber", Trimmed(m.part_number)},
      {"serialNumber", Trimmed(m.serial_number)},
      {"modelNumber", Trimmed(m.model_number)},
      {"cleiCode", Trimmed(m.clei_code)},
  };
}

// Pre-order over the module tree, every module before the ones nested in it, siblings in
// document order. An explicit stack: the tree's depth comes from the device.
std::vector<types::Args> ItemArgsPreOrder(const std::vector<Module>& top) {
  std::vector<types::Args> out;
  std::vector<std::pair<const Module*, std::string>> stack;  // module and its path prefix
  for (const Module& t : std::ranges::reverse_view(top)) stack.emplace_back(&t, std::string());
  while (!stack.empty()) {
    auto [m, prefix] = std::move(stack.back());
    stack.pop_back();
    std::string name = StripUnicodeWhitespace(m->name);
    std::string path = prefix.empty() ? std::move(name) : prefix + "/" + name;
    for (const Module& sub : std::ranges::reverse_view(m->sub_modules)) {
      stack.emplace_back(&sub, path);
    }
    out.push_back(ItemArgs(std::move(path), *m));
  }
  return out;
}

// --- environment ---

struct EnvironmentItem {
  std::string name, status, temperature, item_class;
};
struct EnvironmentReply {
  std::vector<EnvironmentItem> items;
};

xml::Record<EnvironmentReply> EnvironmentRecord() {
  using E = EnvironmentItem;
  xml::Record<E> e;
  e.Text("name", &E::name)
      .Text("status", &E::status)
      .Text("temperature", &E::temperature)
      .Text("class", &E::item_class);
  xml::Record<EnvironmentReply> root;
  root.Many("environment-information/environment-item", &EnvironmentReply::items, e);
  return root;
}

// Devices give the class only on the first item of each group; the others belong to it.
std::vector<types::Args> EnvironmentArgs(const EnvironmentReply& r) {
  std::vector<types::Args> out;
  std::string current_class;
  for (const auto& item : r.items) {
    std::string cls = StripUnicodeWhitespace(item.item_class);
    if (!cls.empty()) current_class = std::move(cls);
    out.push_back({
        {"name", Trimmed(item.name)},
        {"status", Trimmed(item.status)},
        {"temperature", Trimmed(item.temperature)},
        {"class", Str(current_class)},
    });
  }
  return out;
}

// --- redundancy groups ---

struct ClusterNode {
  std::string name, priority, status;
};
struct RedundancyGroup {
  std::string id, status, failover_count, preempt, monitored;
  std::vector<ClusterNode> nodes;
};
struct ClusterReply {
  std::vector<RedundancyGroup> groups;
};

xml::Record<ClusterReply> ClusterRecord() {
  xml::Record<ClusterNode> n;
  n.Text("redundancy-group-node-name", &ClusterNode::name)
      .Text("redundancy-group-node-priority", &ClusterNode::priority)
      .Text("redundancy-group-node-status", &ClusterNode::status);
  using G = RedundancyGroup;
  xml::Record<G> g;
  g.Text("redundancy-group-id", &G::id)
      .Text("redundancy-group-status", &G::status)
      .Text("failover-count", &G::failover_count)
      .Text("preempt", &G::preempt)
      .Text("monitored-objects-count", &G::monitored)
      .Many("redundancy-group-node", &G::nodes, n);
  xml::Record<ClusterReply> root;
  root.Many("chassis-cluster-information/redundancy-group", &ClusterReply::groups, g);
  return root;
}

// Node 0 and node 1 by name; a later node of the same name replaces an earlier one.
void AddNodes(types::Args& args, const std::vector<ClusterNode>& nodes) {
  std::int64_t priority[2] = {0, 0};
  std::string status[2];
  for (const auto& n : nodes) {
    std::string_view name = TrimView(n.name);
    int i = name == "node0" ? 0 : name == "node1" ? 1 : -1;
    if (i < 0) continue;
    priority[i] = ReadDecimal(n.priority);
    status[i] = StripUnicodeWhitespace(n.status);
  }
  args.emplace("node0Priority", Int(priority[0]));
  args.emplace("node0Status", Str(status[0]));
  args.emplace("node1Priority", Int(priority[1]));
  args.emplace("node1Status", Str(status[1]));
}

types::Args GroupArgs(const RedundancyGroup& g) {
  types::Args args{
      {"id", Decimal(g.id)},
      {"status", Trimmed(g.status)},
      {"failoverCount", Decimal(g.failover_count)},
      {"monitoredObjectCount", Decimal(g.monitored)},
      {"preempt", Bool(TrimView(g.preempt) == "yes")},
  };
  AddNodes(args, g.nodes);
  return args;
}

// Real devices answer the information request with groups of another shape (no priorities, no
// failover counts); the status request has them, as one run of flat siblings per node.
struct StatusGroup {
  std::string id, failover_count;
  std::vector<std::string> names, priorities, statuses, preempts;
};
struct StatusReply {
  std::vector<StatusGroup> groups;
};

xml::Record<StatusReply> StatusRecord() {
  using G = StatusGroup;
  xml::Record<G> g;
  g.Text("redundancy-group-id", &G::id)
      .Text("redundancy-group-failover-count", &G::failover_count)
      .Texts("device-stats/device-name", &G::names)
      .Texts("device-stats/device-priority", &G::priorities)
      .Texts("device-stats/redundancy-group-status", &G::statuses)
      .Texts("device-stats/preempt", &G::preempts);
  xml::Record<StatusReply> root;
  root.Many("chassis-cluster-status/redundancy-group", &StatusReply::groups, g);
  return root;
}

// The k-th name goes with the k-th priority and status; the group's status is the first node's,
// and it preempts when any node does. The status request counts no monitored objects.
types::Args StatusGroupArgs(const StatusGroup& g) {
  auto at = [](const std::vector<std::string>& v, std::size_t k) {
    return k < v.size() ? v[k] : std::string();
  };
  std::vector<ClusterNode> nodes;
  for (std::size_t k = 0; k < g.names.size(); ++k) {
    nodes.push_back({g.names[k], at(g.priorities, k), at(g.statuses, k)});
  }
  bool preempt = false;
  for (const auto& p : g.preempts) preempt = preempt || TrimView(p) == "yes";
  types::Args args{
      {"id", Decimal(g.id)},
      {"status", Trimmed(at(g.statuses, 0))},
      {"failoverCount", Decimal(g.failover_count)},
      {"monitoredObjectCount", Int(0)},
      {"preempt", Bool(preempt)},
  };
  AddNodes(args, nodes);
  return args;
}

// A standalone device refuses both requests so; it has no groups, which is no failure.
bool ClusterNotEnabled(const Error& e) {
  const RpcError* refusal = e.As<RpcError>();
  return refusal != nullptr &&
         TrimView(refusal->DeviceMessage()).starts_with("Chassis cluster is not enabled");
}

}  // namespace

Result<ResourcePtr> chassis(const Context& ctx) {
  KYT_ASSIGN_OR_RETURN(auto head, Fetch(ctx, ChassisHeadSource()));
  return ctx.resources.CreateResource("junos.chassis", ChassisArgs(head));
}

Result<types::Args> initJunosChassis(const Context& ctx, types::Args args) {
  if (!args.empty()) return args;
  KYT_ASSIGN_OR_RETURN(auto head, FetchRaw(ctx, ChassisHeadSource()));
  return ChassisArgs(head);
}

Result<ResourceList> items(const Context& ctx) {
  static const auto src = Inventory(InventoryRecord());
  return Collect<InventoryReply>(ctx, src, "junos.chassisItem", [](const InventoryReply& r) {
    return ItemArgsPreOrder(r.modules);
  });
}

Result<ResourceList> chassisEnvironment(const Context& ctx) {
  static const auto src =
      RPC("<get-environment-information/>", "get-environment-information failed",
          "could not parse environment information", EnvironmentRecord());
  return Collect<EnvironmentReply>(ctx, src, "junos.chassisEnvironmentItem", EnvironmentArgs);
}

Result<ResourceList> redundancyGroups(const Context& ctx) {
  static const auto information =
      RPC("<get-chassis-cluster-information/>", "get-chassis-cluster-information failed",
          "could not parse chassis cluster information", ClusterRecord());
  static const auto status =
      RPC("<get-chassis-cluster-status/>", "get-chassis-cluster-status failed",
          "could not parse chassis cluster status", StatusRecord());
  auto text = Send(ctx, information.request);
  if (!text && ClusterNotEnabled(text.error())) return ResourceList{};
  if (!text) return Fail(Error::Wrap(text.error(), std::string(information.request.failed)));
  constexpr std::string_view kGroup = "junos.redundancyGroup";
  KYT_ASSIGN_OR_RETURN(auto answers, DecodeEach(information, *text));
  std::vector<types::Args> groups = BuildEach(ctx, kGroup, answers, [](const ClusterReply& r) {
    std::vector<types::Args> out;
    for (const auto& g : r.groups) out.push_back(GroupArgs(g));
    return out;
  });
  if (groups.empty()) {
    auto status_text = Send(ctx, status.request);
    if (!status_text && ClusterNotEnabled(status_text.error())) return ResourceList{};
    if (!status_text) {
      return Fail(Error::Wrap(status_text.error(), std::string(status.request.failed)));
    }
    KYT_ASSIGN_OR_RETURN(auto status_answers, DecodeEach(status, *status_text));
    groups = BuildEach(ctx, kGroup, status_answers, [](const StatusReply& r) {
      std::vector<types::Args> out;
      for (const auto& g : r.groups) out.push_back(StatusGroupArgs(g));
      return out;
    });
  }
  return CreateAll(ctx, kGroup, std::move(groups));
}

}  // namespace kyt::junos::collectors
