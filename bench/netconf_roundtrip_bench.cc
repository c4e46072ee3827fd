// One small RPC's round trip against the simulator: our connection versus a bare libssh client
// doing the same exchange (same framing, same request, no decoding beyond finding the marker).
// And a whole connect and close, each side on one thread: what our connection costs beside the
// bare client, without the plug-in's calls and hand-offs that kyt-host-bench's connects add.
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <libssh/libssh.h>

#include "junos/connection/junos_connection.h"
#include "junos/testing/devsim_fixture.h"

namespace {

using kyt::testing::Devsim;

constexpr const char* kRequest = "<get-system-alarm-information/>";

Devsim& Sim() {
  static std::unique_ptr<Devsim> sim = [] {
    auto d = Devsim::Start();
    if (!d) {
      fmt::print(stderr, "{}\n", d.error().Message());
      std::exit(1);
    }
    return std::move(*d);
  }();
  return *sim;
}

kyt::junos::ConnectionOptions SimOptions() {
  kyt::junos::ConnectionOptions o;
  o.host = "127.0.0.1";
  kyt::junos::LoginCredential c;
  c.type = kyt::junos::LoginCredential::Type::kPassword;
  c.user = Devsim::kUser;
  c.password = Devsim::kPassword;
  o.credentials = {c};
  o.options = {{"port", Sim().port_text()},
               {"known-hosts-file", Sim().known_hosts_file()},
               {"global-known-hosts-file", ""}};
  return o;
}

void BM_JunosConnectionExecRPC(benchmark::State& state) {
  auto conn = kyt::junos::NewJunosConnection(SimOptions());
  if (!conn) return state.SkipWithError(conn.error().Message().c_str());
  for (auto _ : state) {
    auto r = (*conn)->ExecRPC(kRequest);
    if (!r) return state.SkipWithError(r.error().Message().c_str());
    benchmark::DoNotOptimize(r);
  }
}

// Reads until `marker` ends the buffer.
bool ReadUntil(ssh_channel ch, std::string& buf, std::string_view marker) {
  char tmp[65536];
  buf.clear();
  while (!std::string_view(buf).ends_with(marker)) {
    int n = ssh_channel_read_timeout(ch, tmp, sizeof tmp, 0, 5000);
    if (n <= 0) return false;
    buf.append(tmp, static_cast<std::size_t>(n));
  }
  return true;
}

// A whole connect and its close, on this one thread: what our connection costs without the
// plug-in's calls and threads around it (with the system-information request each connect sends).
void BM_JunosConnectAndClose(benchmark::State& state) {
  const auto o = SimOptions();
  for (auto _ : state) {
    auto conn = kyt::junos::NewJunosConnection(o);
    if (!conn) return state.SkipWithError(conn.error().Message().c_str());
  }
}

ssh_session BareSession() {
  ssh_session s = ssh_new();
  int port = Sim().port();
  bool no = false;
  ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no);
  // As our connection does: otherwise small writes may wait on the peer's delayed acknowledgement.
  int nodelay = 1;
  ssh_options_set(s, SSH_OPTIONS_NODELAY, &nodelay);
  ssh_options_set(s, SSH_OPTIONS_HOST, "127.0.0.1");
  ssh_options_set(s, SSH_OPTIONS_PORT, &port);
  ssh_options_set(s, SSH_OPTIONS_USER, Devsim::kUser);
  ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, Sim().known_hosts_file().c_str());
  return s;
}

// Login, netconf subsystem and both hellos: false if any step failed.
bool BareOpen(ssh_session s, ssh_channel& ch, std::string& buf) {
  if (ssh_connect(s) != SSH_OK || ssh_session_is_known_server(s) != SSH_KNOWN_HOSTS_OK ||
      ssh_userauth_password(s, nullptr, Devsim::kPassword) != SSH_AUTH_SUCCESS ||
      (ch = ssh_channel_new(s)) == nullptr || ssh_channel_open_session(ch) != SSH_OK ||
      ssh_channel_request_subsystem(ch, "netconf") != SSH_OK || !ReadUntil(ch, buf, "]]>]]>")) {
    return false;
  }
  std::string hello =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<hello xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\">"
      "<capabilities><capability>urn:ietf:params:netconf:base:1.0</capability><capability>"
      "urn:ietf:params:netconf:base:1.1</capability></capabilities></hello>]]>]]>";
  return ssh_channel_write(ch, hello.data(), static_cast<uint32_t>(hello.size())) ==
         static_cast<int>(hello.size());
}

void BareClose(ssh_session s, ssh_channel ch) {
  if (ch != nullptr) ssh_channel_free(ch);
  ssh_disconnect(s);
  ssh_free(s);
}

// The same connect and close by a bare libssh client.
void BM_BareLibsshConnectAndClose(benchmark::State& state) {
  std::string buf;
  for (auto _ : state) {
    ssh_session s = BareSession();
    ssh_channel ch = nullptr;
    bool ok = BareOpen(s, ch, buf);
    BareClose(s, ch);
    if (!ok) return state.SkipWithError("bare client could not connect");
  }
}

void BM_BareLibsshExchange(benchmark::State& state) {
  ssh_session s = BareSession();
  ssh_channel ch = nullptr;
  std::string buf;
  if (!BareOpen(s, ch, buf)) {
    state.SkipWithError("bare client could not connect");
  } else {
    std::string rpc = fmt::format(
        "<rpc message-id=\"00000000-0000-4000-8000-000000000000\" "
        "xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\">{}</rpc>",
        kRequest);
    std::string framed = fmt::format("\n#{}\n{}\n##\n", rpc.size(), rpc);
    for (auto _ : state) {
      ssh_channel_write(ch, framed.data(), static_cast<uint32_t>(framed.size()));
      if (!ReadUntil(ch, buf, "\n##\n")) return state.SkipWithError("bare client read failed");
      benchmark::DoNotOptimize(buf);
    }
  }
  BareClose(s, ch);
}

BENCHMARK(BM_JunosConnectionExecRPC)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_BareLibsshExchange)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
// Process CPU: libssh and our connection may use threads of their own.
BENCHMARK(BM_JunosConnectAndClose)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(3.0)
    ->MeasureProcessCPUTime();
BENCHMARK(BM_BareLibsshConnectAndClose)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(3.0)
    ->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
