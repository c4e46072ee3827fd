// The device itself: system facts, physical interfaces, routing engines, alarms.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "junos/collectors/collectors.h"
#include "junos/collectors/engine.h"

namespace kyt::junos::collectors {

using namespace engine;

namespace {

// --- system ---

// Taken exactly as fetched at connect: the host sees what the device sent.
types::Args SystemArgs(const SystemInformation& info) {
  // Str keeps the texts untrimmed, where the other collectors here mostly use Trimmed. junosSystem
  // and initJunosSystem both build their arguments here, so the two ways to the resource give the
  // same five fields.
  return {
      {"hostname", Str(info.HostName)},
      {"model", Str(info.HardwareModel)},
      {"serialNumber", Str(info.SerialNumber)},
      {"version", Str(info.OSVersion)},
      {"osName", Str(info.OSName)},
  };
}

// --- routing engines ---

struct RoutingEngine {
  // Raw texts as decoded; trimming and number reading wait until RoutingEngineFields, so an
  // element that is missing stays an empty text here.
  std::string slot, model, status, temperature, memory_dram, memory_buf_util, memory_sys_total,
      memory_sys_util, cpu_user, cpu_system, uptime, last_reboot_reason, version;
  // Set by routingEngines on its own copy of the entry; the record below has no element for it.
  std::size_t position = 0;  // place in the list, the slot when the device gives none
};
struct RoutingEngineReply {
  std::vector<RoutingEngine> engines;
};

xml::Record<RoutingEngineReply> RoutingEngineRecord() {
  using E = RoutingEngine;
  // Paths in this inner record are relative to one route-engine element; the root record below
  // gives the path from the top of the reply down to it.
  xml::Record<E> e;
  e.Text("slot", &E::slot)
      .Text("model", &E::model)
      .Text("status", &E::status)
      .Text("temperature", &E::temperature)
      .Text("memory-dram-size", &E::memory_dram)
      .Text("memory-buffer-utilization", &E::memory_buf_util)
      .Text("memory-system-total", &E::memory_sys_total)
      .Text("memory-system-total-util", &E::memory_sys_util)
      .Text("cpu-user", &E::cpu_user)
      .Text("cpu-system", &E::cpu_system)
      .Text("up-time", &E::uptime)
      .Text("last-reboot-reason", &E::last_reboot_reason)
      .Text("junos-version", &E::version);
  xml::Record<RoutingEngineReply> root;
  root.Many("route-engine-information/route-engine", &RoutingEngineReply::engines, e);
  return root;
}

// The first text unless it is empty as received; devices send sizes with a unit ("4096 MB"),
// so the leading number is read.
types::RawDataPtr MemoryReading(const std::string& first, const std::string& second) {
  // The test is on the raw text: "" with "2048 MB" reads 2048, while a first text of blanks still
  // counts as given and reads 0.
  return Int(LeadingNumber(first.empty() ? second : first));
}

const std::vector<Field<RoutingEngine>>& RoutingEngineFields() {
  using E = RoutingEngine;
  // Built on the first call and then shared. The lambdas keep no state of their own and read just
  // the entry they are given, so one table serves every call.
  static const std::vector<Field<E>> f = {
      {"slot",
       [](const E& e) {
         // A blank slot would give each such engine the same number, so the place in the list
         // stands in: two engines without slots become 0 and 1.
         if (TrimView(e.slot).empty()) return Int(static_cast<std::int64_t>(e.position));
         return Decimal(e.slot);
       }},
      TrimmedField("model", &E::model),
      TrimmedField("status", &E::status),
      TrimmedField("temperature", &E::temperature),
      {"memoryTotal", [](const E& e) { return MemoryReading(e.memory_dram, e.memory_sys_total); }},
      {"memoryUsed",
       [](const E& e) { return MemoryReading(e.memory_buf_util, e.memory_sys_util); }},
      DecimalField("cpuUser", &E::cpu_user),
      DecimalField("cpuSystem", &E::cpu_system),
      TrimmedField("uptime", &E::uptime),
      TrimmedField("lastRebootReason", &E::last_reboot_reason),
      TrimmedField("version", &E::version),
  };
  return f;
}

}  // namespace

Result<ResourcePtr> junosSystem(const Context& ctx) {
  const SystemInformation* info = ctx.device.SystemInfo();
  // No facts is not an error: the caller gets a successful result that holds a null resource.
  if (info == nullptr) return ResourcePtr();
  return ctx.resources.CreateResource("junos.system", SystemArgs(*info));
}

Result<types::Args> initJunosSystem(const Context& ctx, types::Args args) {
  // Arguments that came with values win and are returned unchanged, without asking the device;
  // facts are filled in just for an empty map.
  if (!args.empty()) return args;
  const SystemInformation* info = ctx.device.SystemInfo();
  if (info == nullptr) return types::Args();
  return SystemArgs(*info);
}

// Direct children of each physical interface only: logical interfaces nest their own names and
// never become entries.
Result<ResourceList> interfaces(const Context& ctx) {
  // Built once, on the first call; the context is passed on each call and must not be kept in the
  // static. The collector holds views of these literals, which live as long as the program.
  static const ColumnCollector c(
      {Request::Via::kRPC, "<get-interface-information/>", "get-interface-information failed",
       "could not parse interface information"},
      "interface-information/physical-interface", "junos.interface",
      {
          {"name", Reading::kTrimmed, "name"},
          {"adminStatus", Reading::kTrimmed, "admin-status"},
          {"operStatus", Reading::kTrimmed, "oper-status"},
          {"description", Reading::kTrimmed, "description"},
          {"mtu", Reading::kDecimal, "mtu"},
          {"speed", Reading::kTrimmed, "speed"},
          {"linkType", Reading::kTrimmed, "link-level-type"},
      });
  return c(ctx);
}

Result<ResourceList> routingEngines(const Context& ctx) {
  static const auto src =
      RPC("<get-route-engine-information/>", "get-route-engine-information failed",
          "could not parse routing engine information", RoutingEngineRecord());
  // Must live outside the lambda, which Collect calls once per answer: a counter inside would
  // start again at 0 for each node. Two nodes with one slotless engine each get 0 and 1.
  std::size_t position = 0;  // counted over every node's engines
  return Collect<RoutingEngineReply>(ctx, src, "junos.routingEngine",
                                     [&position](const RoutingEngineReply& r) {
                                       std::vector<types::Args> out;
                                       // Copied on purpose, since the reply is const and the
                                       // position has to be written into the entry.
                                       for (RoutingEngine e : r.engines) {
                                         // The count also moves on for engines that report a slot,
                                         // so an engine listed second without one gets 1, its true
                                         // place.
                                         e.position = position++;
                                         out.push_back(Build(RoutingEngineFields(), e));
                                       }
                                       return out;
                                     });
}

Result<ResourceList> alarms(const Context& ctx) {
  // A reply without alarm-detail elements gives no rows and so an empty list, unless its text is a
  // refusal, which fails the whole call.
  static const ColumnCollector c(
      {Request::Via::kRPC, "<get-system-alarm-information/>", "get-system-alarm-information failed",
       "could not parse alarm information"},
      "alarm-information/alarm-detail", "junos.alarm",
      {
          {"class", Reading::kTrimmed, "alarm-class"},
          {"description", Reading::kTrimmed, "alarm-description"},
          {"time", Reading::kTrimmed, "alarm-time"},
          {"alarmType", Reading::kTrimmed, "alarm-type"},
      });
  return c(ctx);
}

}  // namespace kyt::junos::collectors
