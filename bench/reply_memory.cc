// Peak memory of one large reply through the NETCONF connection: the simulator pads the
// interface reply to the given size, and the process's peak resident memory while ExecRPC reads
// it is printed as a multiple of that size.
//
//   reply_memory [BYTES] [1.0|1.1] [SIMULATOR]   (default 200000000, 1.1, the built simulator)
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "junos/connection/junos_connection.h"
#include "junos/testing/devsim_fixture.h"

namespace {

std::size_t StatusKiB(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(key))
      return std::strtoull(line.c_str() + std::string_view(key).size(), nullptr, 10);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t size = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200000000;
  std::string framing = argc > 2 ? argv[2] : "1.1";
  kyt::testing::DevsimOptions so;
  so.args = {"--fault",       "pad",
             "--size",        std::to_string(size),
             "--fault-match", "get-interface-information",
             "--framing",     framing,
             "--chunk-size",  "65536"};
  if (argc > 3) so.binary = argv[3];
  auto sim = kyt::testing::Devsim::Start(so);
  if (!sim) {
    fmt::print(stderr, "{}\n", sim.error().Message());
    return 1;
  }
  kyt::junos::ConnectionOptions o;
  o.host = "127.0.0.1";
  kyt::junos::LoginCredential c;
  c.type = kyt::junos::LoginCredential::Type::kPassword;
  c.user = kyt::testing::Devsim::kUser;
  c.password = kyt::testing::Devsim::kPassword;
  o.credentials = {c};
  o.options = {{"port", (*sim)->port_text()},
               {"known-hosts-file", (*sim)->known_hosts_file()},
               {"global-known-hosts-file", ""},
               {"max-message-size", "1GiB"}};
  auto conn = kyt::junos::NewJunosConnection(o);
  if (!conn) {
    fmt::print(stderr, "{}\n", conn.error().Message());
    return 1;
  }
  // Peak resident memory counts from here ("5" resets the high-water mark).
  std::ofstream("/proc/self/clear_refs") << "5";
  std::size_t before = StatusKiB("VmRSS:");
  auto r = (*conn)->ExecRPC("<get-interface-information/>");
  if (!r) {
    fmt::print(stderr, "{}\n", r.error().Message());
    return 1;
  }
  std::size_t peak = StatusKiB("VmHWM:");
  double grown = static_cast<double>(peak - before) * 1024.0;
  fmt::print("reply {} bytes (framing {}): peak resident growth {:.0f} MB = {:.2f}x the reply\n",
             r->size(), framing, grown / 1e6, grown / static_cast<double>(r->size()));
  return 0;
}
