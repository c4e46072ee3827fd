/*
 * Prepares the directory of requests and replies that a benchmark runs on, and reports its request
 * list and the size of its interface reply. SampleData takes a sample directory as it stands.
 * RealSizeData copies one and replaces the interface reply in the copy with a generated one, whose
 * size grows with the number of ports. Both read the requests from the directory they return, so
 * the list matches the files beside it.
 */
#include "tools/host/bench/dataset.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

namespace kyt::bench {
namespace {

namespace fs = std::filesystem;

// One physical interface as Junos writes it in the normal style: every value on its own lines.
constexpr const char* kPort = R"(<physical-interface>
<name>
{name}
</name>
<admin-status junos:format="Enabled">
up
</admin-status>
<oper-status>
{oper}
</oper-status>
<local-index>
{index}
</local-index>
<snmp-index>
{snmp}
</snmp-index>
<description>
{descr}
</description>
<link-level-type>
Ethernet
</link-level-type>
<mtu>
9192
</mtu>
<mru>
9200
</mru>
<source-filtering>
disabled
</source-filtering>
<speed>
10Gbps
</speed>
<eth-switch-error>
none
</eth-switch-error>
<bpdu-error>
none
</bpdu-error>
<ld-pdu-error>
none
</ld-pdu-error>
<l2pt-error>
none
</l2pt-error>
<loopback>
disabled
</loopback>
<if-flow-control>
enabled
</if-flow-control>
<if-auto-negotiation>
enabled
</if-auto-negotiation>
<if-remote-fault>
online
</if-remote-fault>
<pad-to-minimum-frame-size>
Disabled
</pad-to-minimum-frame-size>
<if-device-flags>
<ifdf-present/>
<ifdf-running/>
</if-device-flags>
<ifd-specific-config-flags>
<internal-flags>
0x200
</internal-flags>
</ifd-specific-config-flags>
<if-config-flags>
<iff-snmp-traps/>
<internal-flags>
0x4000
</internal-flags>
</if-config-flags>
<if-media-flags>
<ifmf-none/>
</if-media-flags>
<physical-interface-cos-information>
<physical-interface-cos-hw-max-queues>
8
</physical-interface-cos-hw-max-queues>
<physical-interface-cos-use-max-queues>
8
</physical-interface-cos-use-max-queues>
</physical-interface-cos-information>
<current-physical-address>
{mac}
</current-physical-address>
<hardware-physical-address>
{mac}
</hardware-physical-address>
<interface-flapped junos:seconds="1209721">
2024-12-02 06:45:08 UTC (2w0d 00:23 ago)
</interface-flapped>
<traffic-statistics junos:style="brief">
<input-bps>
{bps}
</input-bps>
<input-pps>
{pps}
</input-pps>
<output-bps>
{bps}
</output-bps>
<output-pps>
{pps}
</output-pps>
</traffic-statistics>
<active-alarms>
<interface-alarms>
<alarm-not-present/>
</interface-alarms>
</active-alarms>
<active-defects>
<interface-alarms>
<alarm-not-present/>
</interface-alarms>
</active-defects>
<ethernet-pcs-statistics junos:style="verbose">
<bit-error-seconds>
0
</bit-error-seconds>
<errored-blocks-seconds>
0
</errored-blocks-seconds>
</ethernet-pcs-statistics>
<interface-transmit-statistics>
Disabled
</interface-transmit-statistics>
<logical-interface>
<name>
{name}.0
</name>
<local-index>
{unit_index}
</local-index>
<snmp-index>
{unit_snmp}
</snmp-index>
<if-config-flags>
<iff-up/>
<iff-snmp-traps/>
<internal-flags>
0x4004000
</internal-flags>
</if-config-flags>
<encapsulation>
ENET2
</encapsulation>
<traffic-statistics junos:style="brief">
<input-packets>
{packets}
</input-packets>
<output-packets>
{packets}
</output-packets>
</traffic-statistics>
<filter-information>
</filter-information>
<address-family>
<address-family-name>
inet
</address-family-name>
<mtu>
9178
</mtu>
<address-family-flags>
<ifff-sendbcast-pkt-to-re/>
</address-family-flags>
<interface-address>
<ifa-flags>
<ifaf-current-preferred/>
<ifaf-current-primary/>
</ifa-flags>
<ifa-destination>
10.{hi}.{lo}.0/30
</ifa-destination>
<ifa-local>
10.{hi}.{lo}.1
</ifa-local>
<ifa-broadcast>
10.{hi}.{lo}.3
</ifa-broadcast>
</interface-address>
</address-family>
</logical-interface>
</physical-interface>
)";

// A file that cannot be opened reads as an empty string, with no error; callers have to notice the
// lack of content themselves.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Lists the requests as written, in index order and with duplicates kept. It skips the same lines
// as ReplyStore::Load, so that both see the same entries.
std::vector<std::string> requestsOf(const fs::path& dir) {
  std::vector<std::string> out;
  std::istringstream index(readFile(dir / "requests.txt"));
  for (std::string line; std::getline(index, line);) {
    if (line.empty() || line[0] == '#') continue;
    // Everything before the first tab is the request. Without a tab, find gives npos and the whole
    // line is taken.
    out.push_back(line.substr(0, line.find('\t')));
  }
  return out;
}

}  // namespace

Result<DataSet> SampleData(const std::string& sample_dir) {
  // The size starts at 0 and is filled in from the file on the next line.
  DataSet d{sample_dir, requestsOf(sample_dir), 0};
  d.interface_reply_bytes = fs::file_size(fs::path(sample_dir) / "get-interface-information.xml");
  // An index that is missing, empty or all comments ends here, as there would be nothing to send.
  if (d.requests.empty()) return Fail("no requests in " + sample_dir + "/requests.txt");
  return d;
}

// Everything already in `into` is deleted, so it must be neither the sample directory nor a parent
// of it. The generated values depend only on the port number, so the same `ports` gives the same
// bytes in every run.
Result<DataSet> RealSizeData(const std::string& sample_dir, const std::string& into, int ports) {
  std::error_code ec;
  // The error is not looked at here, since copy sets `ec` anew. A file left behind under the same
  // name would make that copy fail, because without an overwrite option it does not replace
  // existing files.
  fs::remove_all(into, ec);
  fs::copy(sample_dir, into, fs::copy_options::recursive, ec);
  if (ec) return Fail("cannot copy " + sample_dir + " to " + into + ": " + ec.message());
  // The reply is built whole in memory, so its size is known without reading the file back. With
  // `ports` at 0 it is an element with no interfaces in it.
  std::string reply =
      "<interface-information xmlns=\"http://xml.juniper.net/junos/21.4R3/junos-interface\" "
      "junos:style=\"normal\">\n";
  for (int i = 0; i < ports; ++i) {
    // 48 ports share the first number, in four groups of 12, so no two ports get the same name.
    // Port 61 is xe-1/1/1: 61 / 48 is 1, 61 / 12 is 5 and 5 % 4 is 1, 61 % 12 is 1.
    std::string name = fmt::format("xe-{}/{}/{}", i / 48, (i / 12) % 4, i % 12);
    reply += fmt::format(
        fmt::runtime(kPort), fmt::arg("name", name), fmt::arg("oper", i % 5 == 0 ? "down" : "up"),
        fmt::arg("index", 150 + i), fmt::arg("snmp", 500 + i),
        fmt::arg("descr", fmt::format("core link {} to agg-{:02}", i, i % 16)),
        fmt::arg("mac",
                 fmt::format("2c:6b:f5:{:02x}:{:02x}:{:02x}", i / 256, i % 256, 0x10 + i % 7)),
        fmt::arg("bps", 1000 * (i % 97)), fmt::arg("pps", i % 89), fmt::arg("unit_index", 400 + i),
        fmt::arg("unit_snmp", 800 + i), fmt::arg("packets", 123456789 + i * 1000),
        fmt::arg("hi", i / 64), fmt::arg("lo", (i % 64) * 4));
  }
  reply += "</interface-information>\n";
  // Truncates the copied sample reply. The name has to stay the same, because the copied index
  // refers to its files by name.
  std::ofstream out(fs::path(into) / "get-interface-information.xml",
                    std::ios::binary | std::ios::trunc);
  out << reply;
  if (!out) return Fail("cannot write the interface reply into " + into);
  // The size comes from the string, because `out` is still open and may hold bytes that are not
  // yet in the file.
  DataSet d{into, requestsOf(into), reply.size()};
  return d;
}

}  // namespace kyt::bench
