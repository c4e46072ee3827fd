// The device itself: system facts, physical interfaces, routing engines, alarms.
#include <string>
#include <vector>

#include "junos/collectors/collectors.h"
#include "junos/collectors/engine.h"

namespace kyt::junos::collectors {

using namespace engine;

namespace {

// --- system ---

// Taken exactly as fetched at connect: the host sees what the device sent.
ArgMap SystemArgs(const SystemInformation& info) {
  return {
      {"hostname", Str(info.HostName)},
      {"model", Str(info.HardwareModel)},
      {"serialNumber", Str(info.SerialNumber)},
      {"version", Str(info.OSVersion)},
      {"osName", Str(info.OSName)},
  };
}

// --- interfaces ---

struct PhysicalInterface {
  std::string name, admin_status, oper_status, description, mtu, speed, link_type;
};
struct InterfaceReply {
  std::vector<PhysicalInterface> interfaces;
};

const xml::Record<InterfaceReply>& InterfaceRecord() {
  static const xml::Record<InterfaceReply> r = [] {
    using E = PhysicalInterface;
    xml::Record<E> e;
    // Direct children only: logical interfaces nest their own names and never become entries.
    e.Text("name", &E::name)
        .Text("admin-status", &E::admin_status)
        .Text("oper-status", &E::oper_status)
        .Text("description", &E::description)
        .Text("mtu", &E::mtu)
        .Text("speed", &E::speed)
        .Text("link-level-type", &E::link_type);
    xml::Record<InterfaceReply> root;
    root.Many("interface-information/physical-interface", &InterfaceReply::interfaces, e);
    return root;
  }();
  return r;
}

const std::vector<Field<PhysicalInterface>>& InterfaceFields() {
  using E = PhysicalInterface;
  static const std::vector<Field<E>> f = {
      TrimmedField("name", &E::name),
      TrimmedField("adminStatus", &E::admin_status),
      TrimmedField("operStatus", &E::oper_status),
      TrimmedField("description", &E::description),
      DecimalField("mtu", &E::mtu),
      TrimmedField("speed", &E::speed),
      TrimmedField("linkType", &E::link_type),
  };
  return f;
}

// --- routing engines ---

struct RoutingEngine {
  std::string slot, model, status, temperature, memory_dram, memory_buf_util, memory_sys_total,
      memory_sys_util, cpu_user, cpu_system, uptime, last_reboot_reason, version;
  std::size_t position = 0;  // place in the reply, the slot when the device gives none
};
struct RoutingEngineReply {
  std::vector<RoutingEngine> engines;
};

const xml::Record<RoutingEngineReply>& RoutingEngineRecord() {
  static const xml::Record<RoutingEngineReply> r = [] {
    using E = RoutingEngine;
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
  }();
  return r;
}

// The first text unless it is empty as received; devices send sizes with a unit ("4096 MB"),
// so the leading number is read.
types::RawDataPtr MemoryReading(const std::string& first, const std::string& second) {
  return Int(LeadingNumber(first.empty() ? second : first));
}

const std::vector<Field<RoutingEngine>>& RoutingEngineFields() {
  using E = RoutingEngine;
  static const std::vector<Field<E>> f = {
      {"slot",
       [](const E& e) {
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

// --- alarms ---

struct Alarm {
  std::string alarm_class, description, time, type;
};
struct AlarmReply {
  std::vector<Alarm> alarms;
};

const xml::Record<AlarmReply>& AlarmRecord() {
  static const xml::Record<AlarmReply> r = [] {
    xml::Record<Alarm> e;
    e.Text("alarm-class", &Alarm::alarm_class)
        .Text("alarm-description", &Alarm::description)
        .Text("alarm-time", &Alarm::time)
        .Text("alarm-type", &Alarm::type);
    xml::Record<AlarmReply> root;
    root.Many("alarm-information/alarm-detail", &AlarmReply::alarms, e);
    return root;
  }();
  return r;
}

const std::vector<Field<Alarm>>& AlarmFields() {
  static const std::vector<Field<Alarm>> f = {
      TrimmedField("class", &Alarm::alarm_class),
      TrimmedField("description", &Alarm::description),
      TrimmedField("time", &Alarm::time),
      TrimmedField("alarmType", &Alarm::type),
  };
  return f;
}

}  // namespace

Result<ResourcePtr> system(const Context& ctx) {
  const SystemInformation* info = ctx.device.SystemInfo();
  if (info == nullptr) return ResourcePtr();
  return ctx.resources.CreateResource("junos.system", SystemArgs(*info));
}

Result<ArgMap> initJunosSystem(const Context& ctx, ArgMap args) {
  if (!args.empty()) return args;
  const SystemInformation* info = ctx.device.SystemInfo();
  if (info == nullptr) return ArgMap();
  return SystemArgs(*info);
}

Result<ResourceList> interfaces(const Context& ctx) {
  return Collect<InterfaceReply>(
      ctx,
      RPC("<get-interface-information/>", "get-interface-information failed",
          "could not parse interface information"),
      InterfaceRecord(), "junos.interface",
      [](const InterfaceReply& r) { return BuildAll(InterfaceFields(), r.interfaces); });
}

Result<ResourceList> routingEngines(const Context& ctx) {
  return Collect<RoutingEngineReply>(
      ctx,
      RPC("<get-route-engine-information/>", "get-route-engine-information failed",
          "could not parse routing engine information"),
      RoutingEngineRecord(), "junos.routingEngine", [](const RoutingEngineReply& r) {
        std::vector<RoutingEngine> engines = r.engines;
        for (std::size_t i = 0; i < engines.size(); ++i) engines[i].position = i;
        return BuildAll(RoutingEngineFields(), engines);
      });
}

Result<ResourceList> alarms(const Context& ctx) {
  return Collect<AlarmReply>(
      ctx,
      RPC("<get-system-alarm-information/>", "get-system-alarm-information failed",
          "could not parse alarm information"),
      AlarmRecord(), "junos.alarm",
      [](const AlarmReply& r) { return BuildAll(AlarmFields(), r.alarms); });
}

}  // namespace kyt::junos::collectors
