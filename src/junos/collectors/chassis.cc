// Hardware: the chassis and its module tree, the environment report, cluster redundancy groups.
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

ArgMap ChassisArgs(const ChassisHead& c) {
  return {{"serialNumber", Trimmed(c.serial_number)}, {"description", Trimmed(c.description)}};
}

// --- items ---

struct Module {
  std::string name, description, version, part_number, serial_number, model_number, clei_code;
  std::vector<Module> sub_modules;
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

ArgMap ItemArgs(std::string path, const Module& m) {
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
std::vector<ArgMap> ItemArgsPreOrder(const std::vector<Module>& top) {
  std::vector<ArgMap> out;
  std::vector<std::pair<const Module*, std::string>> stack;  // module and its path prefix
  for (auto it = top.rbegin(); it != top.rend(); ++it) stack.emplace_back(&*it, std::string());
  while (!stack.empty()) {
    auto [m, prefix] = std::move(stack.back());
    stack.pop_back();
    std::string name = trimS(m->name);
    std::string path = prefix.empty() ? std::move(name) : prefix + "/" + name;
    for (auto it = m->sub_modules.rbegin(); it != m->sub_modules.rend(); ++it) {
      stack.emplace_back(&*it, path);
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
std::vector<ArgMap> EnvironmentArgs(const EnvironmentReply& r) {
  std::vector<ArgMap> out;
  std::string current_class;
  for (const auto& item : r.items) {
    std::string cls = trimS(item.item_class);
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

ArgMap GroupArgs(const RedundancyGroup& g) {
  std::int64_t priority[2] = {0, 0};
  std::string status[2];
  for (const auto& n : g.nodes) {
    std::string_view name = TrimView(n.name);
    int i = name == "node0" ? 0 : name == "node1" ? 1 : -1;
    if (i < 0) continue;
    priority[i] = atoi(n.priority);
    status[i] = trimS(n.status);
  }
  return {
      {"id", Decimal(g.id)},
      {"status", Trimmed(g.status)},
      {"failoverCount", Decimal(g.failover_count)},
      {"node0Priority", Int(priority[0])},
      {"node0Status", Str(status[0])},
      {"node1Priority", Int(priority[1])},
      {"node1Status", Str(status[1])},
      {"monitoredObjectCount", Decimal(g.monitored)},
      {"preempt", Bool(TrimView(g.preempt) == "yes")},
  };
}

}  // namespace

Result<ResourcePtr> chassis(const Context& ctx) {
  auto head = Fetch(ctx, ChassisHeadSource());
  if (!head) return Fail(head.error());
  return ctx.resources.CreateResource("junos.chassis", ChassisArgs(*head));
}

Result<ArgMap> initJunosChassis(const Context& ctx, ArgMap args) {
  if (!args.empty()) return args;
  auto head = FetchRaw(ctx, ChassisHeadSource());
  if (!head) return Fail(head.error());
  return ChassisArgs(*head);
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
  static const auto src =
      RPC("<get-chassis-cluster-information/>", "get-chassis-cluster-information failed",
          "could not parse chassis cluster information", ClusterRecord());
  return Collect<ClusterReply>(ctx, src, "junos.redundancyGroup", [](const ClusterReply& r) {
    std::vector<ArgMap> out;
    for (const auto& g : r.groups) out.push_back(GroupArgs(g));
    return out;
  });
}

}  // namespace kyt::junos::collectors
