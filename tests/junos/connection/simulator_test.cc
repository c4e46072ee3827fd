// The connection against what the device simulator does: its faults, its configuration, the
// requests of the sample data, peers that are no SSH server, and its sockets.
#include "junos/connection/junos_connection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "junos/connection/connection_fixture.h"
#include "utils/strings.h"
#include "xml/decoder.h"

namespace kyt::junos {
namespace {

using namespace std::chrono_literals;
using kyt::testing::Devsim;
using kyt::testing::DevsimOptions;
using Clock = std::chrono::steady_clock;
using testing::ListenOnLoopback;
using testing::Options;
using testing::ReadFile;
using testing::StartDevsim;

// Bytes of the reply that are not UTF-8 reach the caller as U+FFFD, the rest as sent.
TEST(Connection, RepliesAreRepairedToUtf8) {
  for (std::string chunk : {"0", "5"}) {
    SCOPED_TRACE(chunk);
    auto d = StartDevsim({"--chunk-size", chunk});
    ASSERT_TRUE(d);
    auto c = NewJunosConnection(Options(*d));
    ASSERT_TRUE(c) << c.error().Message();
    auto r = (*c)->ExecRPC("<get-interface-information/>");
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_NE(r->find("<description>\nlab port \xef\xbf\xbd\n</description>"), std::string::npos);
    EXPECT_NE(r->find("<description>\nuplink to isp-a\n</description>"), std::string::npos);
  }
}

// A loopback peer that answers every connection with fixed bytes and closes, at most
// `connections` times; it gives up waiting for them after a bounded time. It keeps the most
// connections it had open at once, as a device counts them against its limit.
class RawPeer {
 public:
  RawPeer(std::string bytes, int connections) {
    fd_ = ListenOnLoopback(&port_);
    if (fd_ < 0) return;
    thread_ = std::thread([this, bytes = std::move(bytes), connections] {
      std::vector<std::thread> handlers;
      for (int i = 0; i < connections; ++i) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(std::chrono::milliseconds(test::Scaled(10s)).count())) !=
            1)
          break;
        int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) break;
        {
          std::lock_guard lock(mu_);
          ++open_;
        }
        // Each connection on its own, as a server does: a client may keep one open while it
        // opens the next.
        handlers.emplace_back([this, c, &bytes] {
          {
            // A close the client made before it dialled again may still be on its way: the
            // count is taken once the earlier connections are seen closed, or after a bounded
            // wait. Nothing goes out before, so a client that keeps them open waits too.
            std::unique_lock lock(mu_);
            closed_.wait_for(lock, test::Scaled(2s), [&] { return open_ == 1; });
            most_ = std::max(most_, open_);
          }
          (void)!send(c, bytes.data(), bytes.size(), MSG_NOSIGNAL);
          shutdown(c, SHUT_WR);
          // Reads what the client sends until it closes, so that the close is orderly.
          char buf[512];
          pollfd q{c, POLLIN, 0};
          while (poll(&q, 1,
                      static_cast<int>(std::chrono::milliseconds(test::Scaled(5s)).count())) == 1 &&
                 recv(c, buf, sizeof buf, 0) > 0) {
          }
          close(c);
          std::lock_guard lock(mu_);
          --open_;
          closed_.notify_all();
        });
      }
      for (auto& h : handlers) h.join();
    });
  }
  ~RawPeer() {
    if (thread_.joinable()) {
      shutdown(fd_, SHUT_RDWR);
      thread_.join();
    }
    close(fd_);
  }
  std::string port_text() const { return std::to_string(port_); }
  // Final for every connection the client has read from: the count comes before the bytes.
  int MostOpen() {
    std::lock_guard lock(mu_);
    return most_;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable closed_;
  int open_ = 0;
  int most_ = 0;
};

// A peer that is no SSH server is named so, with the start of what it sent, escaped and cut. The
// second look that tells this case apart is a connection too: the device never has two of this
// connect's at once.
TEST(Connection, PeerThatIsNotSshIsNamedOverOneConnectionAtATime) {
  auto d = StartDevsim();
  ASSERT_TRUE(d);
  const std::string prefix =
      "could not connect to Junos device via NETCONF: ssh: handshake failed: not an SSH server: "
      "the first bytes it sent are ";
  struct Case {
    std::string name, sent, error;
  } cases[] = {
      {"web server", "HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n",
       prefix + R"("HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n")"},
      // 256 bytes are read; 256 are shown, the escapes counted.
      {"terminal controls, cut at a fixed length",
       "\x1b]0;owned\a\xc2\x9b"
       "2J\xe2\x80\xae" +
           std::string(300, 'x') + "\n",
       prefix + R"("\x1b]0;owned\a\u009b2J\u202e)" + std::string(228, 'x') + "\"" +
           std::string(kEllipsis)},
      // Nothing to quote: libssh's own words stand.
      {"closes without a word", "",
       "could not connect to Junos device via NETCONF: ssh: handshake failed: Socket error: "
       "disconnected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawPeer peer(c.sent, 2);
    auto o = Options(*d);
    o.options["port"] = peer.port_text();
    // Well past the peer's wait, so that a client holding two connections still hears it.
    o.options["handshake-timeout"] = fmt::format("{}s", test::Scaled(20s).count());
    auto conn = NewJunosConnection(o);
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error().Message(), c.error);
    EXPECT_EQ(peer.MostOpen(), 1);
  }
}

// Message ids are fresh for every request; errors quoting them are compared with each one as <id>.
std::string MaskIDs(const std::string& text) {
  static const std::regex uuid(
      "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  return std::regex_replace(text, uuid, "<id>");
}

// Each fault applies to every request but the system information's. Two requests in turn show
// whether the session is still in step: the second must answer with its own data or fail.
TEST(Connection, DeviceFaults) {
  const std::string rpc = "NETCONF RPC failed: ";
  const std::string closed = rpc + "netconf session closed: ";
  const std::string simulated = "netconf rpc [error] '\nsimulated failure\n'";
  const std::string malformed = "XML syntax error on line 2: mismatched tag";
  const std::string eof = "unexpected EOF before the end of the message";
  const std::string disconnect =
      "ssh: read failed: Received SSH_MSG_DISCONNECT: 11:\\x1b]0;owned\\x07\\x1b[31mred";
  const std::string wrong_id =
      "expected the reply to message-id \"<id>\", got one to \"devsim-<id>\"";
  const std::string long_disconnect =
      "ssh: read failed: Received SSH_MSG_DISCONNECT: 11:" + std::string(kShownTextMax - 32, 'r') +
      std::string(kEllipsis);
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string error;  // of the first request; empty: success
    std::string next;   // of the second request
  } cases[] = {
      {"rpc error", {"--fault", "rpc-error"}, rpc + simulated, rpc + simulated},
      {"rpc warning", {"--fault", "rpc-warning"}, "", ""},
      {"malformed", {"--fault", "malformed"}, rpc + malformed, rpc + malformed},
      {"dropped mid-reply", {"--fault", "drop"}, rpc + eof, closed + eof},
      {"dropped mid-reply 1.0", {"--fault", "drop", "--framing", "1.0"}, rpc + eof, closed + eof},
      {"bad chunk",
       {"--fault", "bad-chunk"},
       rpc + "bad chunk header",
       closed + "bad chunk header"},
      // Device text quoted into an error cannot steer the operator's terminal.
      {"rpc-error with C1 and bidi controls",
       {"--fault", "rpc-error", "--fault-text",
        "\xc2\x9b"
        "31mred\xe2\x80\xae"
        "txt.exe\x7f"},
       rpc + "netconf rpc [error] '\n\\u009b31mred\\u202etxt.exe\\x7f\n'",
       rpc + "netconf rpc [error] '\n\\u009b31mred\\u202etxt.exe\\x7f\n'"},
      {"disconnect reason with an ESC sequence",
       {"--fault", "disconnect", "--fault-text", "\x1b]0;owned\x07\x1b[31mred"},
       rpc + disconnect,
       closed + disconnect},
      // libssh's text quotes the reason: a long one is shown cut.
      {"long disconnect reason",
       {"--fault", "disconnect", "--fault-text", std::string(600, 'r')},
       rpc + long_disconnect,
       closed + long_disconnect},
      {"delay", {"--fault", "delay", "--delay", "300"}, "", ""},
      {"1.0 framing", {"--framing", "1.0"}, "", ""},
      {"tiny chunks", {"--chunk-size", "7"}, "", ""},
      // A message out of step is never taken as the next request's answer: it fails that request
      // and ends the session.
      {"extra reply after a good one",
       {"--fault", "extra-reply"},
       "",
       rpc + "expected the reply to message-id \"<id>\", got one to \"devsim-extra\""},
      {"extra reply 1.0",
       {"--fault", "extra-reply", "--framing", "1.0"},
       "",
       rpc + "expected the reply to message-id \"<id>\", got one to \"devsim-extra\""},
      {"reply sent twice",
       {"--fault", "repeat-reply"},
       "",
       rpc + "expected the reply to message-id \"<id>\", got one to \"<id>\""},
      {"wrong message-id", {"--fault", "wrong-message-id"}, rpc + wrong_id, closed + wrong_id},
      {"notification before the reply", {"--fault", "notification-first"}, "", ""},
      {"no message-id", {"--fault", "no-message-id"}, "", ""},
  };
  auto check = [](const Result<std::string>& r, const std::string& error, std::string_view want) {
    if (error.empty()) {
      ASSERT_TRUE(r) << r.error().Message();
      EXPECT_NE(r->find(want), std::string::npos) << r->substr(0, 200);
      EXPECT_EQ(r->find("RE-EXTRA"), std::string::npos);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(MaskIDs(r.error().Message()), error);
      for (char ch : r.error().Message()) {
        EXPECT_TRUE(ch == '\n' || (static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7f));
      }
    }
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = StartDevsim(c.args);
    ASSERT_TRUE(d);
    auto conn = NewJunosConnection(Options(*d));
    ASSERT_TRUE(conn) << conn.error().Message();
    check((*conn)->ExecRPC("<get-system-alarm-information/>"), c.error,
          "<alarm-description>License for feature idp-sig(22) is about to expire");
    check((*conn)->ExecRPC("<get-route-engine-information/>"), c.next, "<model>RE-SRX345</model>");
  }
}

// Junos answers with the configuration directly in the reply; in strict mode it stands in a
// prefixed data element. Both give the same configuration.
TEST(Connection, GetConfigTakesTheConfigurationBareOrInData) {
  std::string first;
  for (bool prefixed : {false, true}) {
    SCOPED_TRACE(prefixed);
    auto d = StartDevsim(prefixed ? std::vector<std::string>{"--prefixed-data"}
                                  : std::vector<std::string>{});
    ASSERT_TRUE(d);
    auto c = NewJunosConnection(Options(*d));
    ASSERT_TRUE(c) << c.error().Message();
    auto r = (*c)->GetConfig("<configuration><vlans/></configuration>");
    ASSERT_TRUE(r) << r.error().Message();
    ASSERT_TRUE(r->starts_with("<rpc-reply>") && r->ends_with("</rpc-reply>")) << *r;
    std::string inner(StripAsciiWhitespace(std::string_view(*r).substr(11, r->size() - 23)));
    EXPECT_TRUE(inner.starts_with("<configuration junos:commit-seconds=\"1733210000\""))
        << inner.substr(0, 120);
    EXPECT_TRUE(inner.ends_with("</configuration>"));
    if (first.empty()) first = inner;
    EXPECT_EQ(inner, first);
    auto unknown = (*c)->GetConfig("<configuration><nothing/></configuration>");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().Message(),
              "NETCONF get-config failed: netconf rpc [error] '\nsyntax error\n'");
    // A device-reported error leaves the session usable.
    EXPECT_TRUE((*c)->ExecRPC("<get-system-alarm-information/>"));
  }
}

// What groups set stands where it applies, as the device acts on it; the request without
// inheritance shows the configuration as written.
TEST(Connection, GetConfigReadsTheConfigurationWithGroupsApplied) {
  DevsimOptions o;
  o.data_dir = std::string(KYT_DEVSIM_SCENARIOS) + "/groups";
  auto d = Devsim::Start(o);
  ASSERT_TRUE(d) << d.error().Message();
  auto c = NewJunosConnection(Options(**d));
  ASSERT_TRUE(c) << c.error().Message();
  auto as_written = [&](std::string_view filter) {
    auto r = (*c)->ExecRPC(fmt::format(
        "<get-config><source><running/></source><filter type=\"subtree\">{}</filter></get-config>",
        filter));
    EXPECT_TRUE(r) << r.error().Message();
    return r ? *r : std::string();
  };
  struct Case {
    std::string filter;
    std::vector<std::string> inherited;  // only with the groups applied
    std::vector<std::string> both;
  } cases[] = {
      {"<configuration><system><syslog/></system></configuration>",
       {"<name>10.20.0.50</name>", "<name>10.20.0.52</name>",
        "<source-address>10.30.7.1</source-address>"},
       {"<name>messages</name>"}},
      // The device's own statements win over a group's: admin keeps its class and uid.
      {"<configuration><system><login/></system></configuration>",
       {"<name>audit</name>", "<full-name>Fleet Auditor</full-name>"},
       {"<name>admin</name>\n<uid>2000</uid>\n<class>super-user</class>"}},
      {"<configuration><snmp/></configuration>",
       {"<name>fleet-ro</name>", "<name>10.20.0.0/24</name>"},
       {"<location>Branch 7 closet</location>"}},
      // A group applied on one interface.
      {"<configuration><interfaces/></configuration>",
       {"<name>ge-0/0/3</name>\n<description>uplink b</description>\n<gigether-options>"},
       {"<name>ge-0/0/2</name>", "<name>ae0</name>"}},
      {"<configuration><system><domain-name/><domain-search/><name-server/></system></configuration>",
       {"<name>10.20.0.53</name>"},
       {"<domain-name>branch.corp.example.com</domain-name>"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.filter);
    auto applied = (*c)->GetConfig(k.filter);
    ASSERT_TRUE(applied) << applied.error().Message();
    std::string written = as_written(k.filter);
    EXPECT_TRUE(applied->starts_with("<rpc-reply>\n<configuration junos:commit-seconds="))
        << applied->substr(0, 80);
    for (const auto& text : k.inherited) {
      EXPECT_NE(applied->find(text), std::string::npos) << text << " in " << *applied;
      EXPECT_EQ(written.find(text), std::string::npos) << text << " in " << written;
    }
    for (const auto& text : k.both) {
      EXPECT_NE(applied->find(text), std::string::npos) << text << " in " << *applied;
      EXPECT_NE(written.find(text), std::string::npos) << text << " in " << written;
    }
    for (const char* hidden : {"<groups>", "apply-groups", "<uid>2900</uid>"}) {
      EXPECT_EQ(applied->find(hidden), std::string::npos) << hidden << " in " << *applied;
    }
    EXPECT_EQ(written.find("<groups>"), std::string::npos) << written;
  }
  EXPECT_NE(as_written("<configuration><interfaces/></configuration>")
                .find("<apply-groups>lag-member</apply-groups>"),
            std::string::npos);
}

// The benchmark's bare client replays what the simulator logged: every request answered, whole and
// in order, also the unknown one, and nothing for close-session.
TEST(Connection, SimulatorLogsTheRequestsItAnswers) {
  std::string log = ::testing::TempDir() + fmt::format("devsim-requests-{}.log", getpid());
  std::filesystem::remove(log);
  auto d = StartDevsim({"--log-requests", log});
  ASSERT_TRUE(d);
  {
    auto c = NewJunosConnection(Options(*d));
    ASSERT_TRUE(c) << c.error().Message();
    ASSERT_TRUE((*c)->ExecRPC("<get-system-alarm-information/>"));
    ASSERT_TRUE((*c)->GetConfig("<configuration><vlans/></configuration>"));
    ASSERT_FALSE((*c)->ExecRPC("<get-nothing>\n<at-all/></get-nothing>"));
    (*c)->Close();
  }
  std::string text = ReadFile(log);
  std::vector<std::string> got;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\0', at);
    ASSERT_NE(end, std::string::npos) << "an entry without its end: " << text.substr(at);
    got.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  std::vector<std::string> tail = {
      "<get-system-alarm-information/>",
      "<get-configuration database=\"committed\" inherit=\"inherit\"><configuration><vlans/>"
      "</configuration></get-configuration>",
      "<get-nothing>\n<at-all/></get-nothing>"};
  ASSERT_GE(got.size(), tail.size());
  EXPECT_EQ(std::vector<std::string>(got.end() - static_cast<long>(tail.size()), got.end()), tail);
  for (const auto& r : got) EXPECT_EQ(r.find("close-session"), std::string::npos) << r;
  std::filesystem::remove(log);
}

// Every request of the sample data set is answered with well-formed data in the shape the
// collectors read: operational replies as they are, configuration as <configuration>.
TEST(Connection, EverySampleRequestIsAnswered) {
  auto d = StartDevsim();
  ASSERT_TRUE(d);
  auto c = NewJunosConnection(Options(*d));
  ASSERT_TRUE(c) << c.error().Message();
  std::ifstream index(std::string(KYT_DEVSIM_DATA) + "/requests.txt");
  const std::string prefix = "<get-config><source><running/></source><filter type=\"subtree\">";
  const std::string suffix = "</filter></get-config>";
  std::string line;
  int answered = 0;
  while (std::getline(index, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::string request = line.substr(0, line.find('\t'));
    SCOPED_TRACE(request);
    Result<std::string> r = Fail("");
    if (request.starts_with(prefix)) {
      r = (*c)->GetConfig(
          request.substr(prefix.size(), request.size() - prefix.size() - suffix.size()));
      ASSERT_TRUE(r) << r.error().Message();
      EXPECT_TRUE(r->starts_with("<rpc-reply>\n<configuration ")) << r->substr(0, 60);
    } else {
      r = (*c)->ExecRPC(request);
      ASSERT_TRUE(r) << r.error().Message();
    }
    struct Nothing {};
    xml::DocumentInfo info;
    ASSERT_TRUE(xml::DecodeInto(*r, xml::Record<Nothing>().Root(), nullptr, {}, &info));
    EXPECT_EQ(info.root_name, "rpc-reply");
    EXPECT_EQ(r->find("xmlns=\""), std::string::npos);
    ++answered;
  }
  EXPECT_EQ(answered, 29);
}

TEST(Connection, TwoThreadsEachGetTheirOwnReply) {
  auto d = StartDevsim({"--chunk-size", "512"});
  ASSERT_TRUE(d);
  auto c = NewJunosConnection(Options(*d));
  ASSERT_TRUE(c) << c.error().Message();
  auto& conn = **c;
  auto worker = [&](const std::string& rpc, const std::string& marker, int* ok) {
    for (int i = 0; i < 25; ++i) {
      auto r = conn.ExecRPC(rpc);
      if (r && r->find(marker) != std::string::npos) ++*ok;
    }
  };
  int a = 0, b = 0;
  std::thread ta(worker, "<get-interface-information/>", "<interface-information", &a);
  std::thread tb(worker, "<get-system-alarm-information/>", "<alarm-information", &b);
  ta.join();
  tb.join();
  EXPECT_EQ(a, 25);
  EXPECT_EQ(b, 25);
}

int PortOf(const sockaddr_storage& sa) {
  if (sa.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(sa).sin_port);
  if (sa.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(sa).sin6_port);
  return -1;
}

// The TCP_NODELAY setting of every socket of process `pid` (0: this one) whose local and peer
// ports are the given ones (-1: any). Another process's sockets are borrowed through its pidfd.
std::vector<int> NoDelayOfSockets(pid_t pid, int local, int peer) {
  std::vector<int> out;
  int pidfd = pid == 0 ? -1 : static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pid != 0 && pidfd < 0) return out;
  std::string dir = pid == 0 ? "/proc/self/fd" : fmt::format("/proc/{}/fd", pid);
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    int num = std::atoi(e.path().filename().c_str());
    int fd = pid == 0 ? num : static_cast<int>(syscall(SYS_pidfd_getfd, pidfd, num, 0));
    if (fd < 0) continue;
    sockaddr_storage a{}, b{};
    socklen_t al = sizeof a, bl = sizeof b;
    int nodelay = 0;
    socklen_t nl = sizeof nodelay;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &al) == 0 &&
        getpeername(fd, reinterpret_cast<sockaddr*>(&b), &bl) == 0 &&
        (local < 0 || PortOf(a) == local) && (peer < 0 || PortOf(b) == peer) &&
        getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &nl) == 0) {
      out.push_back(nodelay);
    }
    if (pid != 0) close(fd);
  }
  if (pidfd >= 0) close(pidfd);
  return out;
}

// Small packets of the key exchange and of each request go out at once on both ends, instead of
// waiting on Nagle's algorithm and the peer's delayed acknowledgement.
TEST(Connection, NeitherEndHoldsBackSmallPackets) {
  auto d = StartDevsim();
  ASSERT_TRUE(d);
  auto c = NewJunosConnection(Options(*d));
  ASSERT_TRUE(c) << c.error().Message();
  auto ours = NoDelayOfSockets(0, -1, d->port());
  ASSERT_EQ(ours.size(), 2u);  // the socket and the duplicate that interrupts it
  EXPECT_EQ(ours, (std::vector<int>{1, 1}));
  auto theirs = NoDelayOfSockets(d->pid(), d->port(), -1);
  if (theirs.empty()) GTEST_SKIP() << "cannot borrow the simulator's sockets here";
  EXPECT_EQ(theirs, std::vector<int>{1});
}

// Many devices connect at once: the simulator queues every connection it has not yet accepted,
// where a short listen backlog drops their SYNs and each retry costs a second.
TEST(Connection, SimulatorQueuesManyConnectsAtOnce) {
  auto d = StartDevsim();
  ASSERT_TRUE(d);
  constexpr int kConnects = 40;
  ASSERT_EQ(kill(d->pid(), SIGSTOP), 0);  // accepts nothing meanwhile
  std::vector<int> fds;
  struct Resume {
    pid_t pid;
    std::vector<int>& fds;
    ~Resume() {
      kill(pid, SIGCONT);
      for (int fd : fds) close(fd);
    }
  } resume{d->pid(), fds};
  for (int i = 0; i < kConnects; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(d->port()));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);  // may still be under way
    fds.push_back(fd);
  }
  // A connection the kernel queued for the listener completes its handshake without the process.
  int established = 0;
  auto deadline = Clock::now() + 2s;
  while (Clock::now() < deadline) {
    established = 0;
    for (int fd : fds) {
      pollfd p{fd, POLLOUT, 0};
      int err = 0;
      socklen_t len = sizeof err;
      if (poll(&p, 1, 0) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 &&
          err == 0 && (p.revents & POLLOUT))
        ++established;
    }
    if (established == kConnects) break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(established, kConnects);
}

}  // namespace
}  // namespace kyt::junos
