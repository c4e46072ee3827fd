// The connection's limits against the device simulator: silent, trickling and endless devices,
// descriptors and memory, calls given up on or closed, and the size of errors quoting outside
// text.
#include "junos/connection/junos_connection.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "junos/connection/connection_fixture.h"
#include "utils/cancel.h"
#include "utils/sanitizers.h"
#include "utils/strings.h"

namespace kyt::junos {
namespace {

using namespace std::chrono_literals;
using kyt::testing::Devsim;
using Clock = std::chrono::steady_clock;
using testing::Options;
using testing::Password;
using testing::StartDevsim;

// A device that says nothing, or sends its hello or reply one byte at a time, cannot outlast
// the limits.
TEST(Connection, SilentAndTricklingDevicesAreBoundedByTheLimits) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::map<std::string, std::string> options;
    bool connects;
    std::string error;  // the start of it
    std::chrono::milliseconds limit;
  } cases[] = {
      {"no ssh after accept",
       {"--hang-after-accept"},
       {{"handshake-timeout", "1s"}},
       false,
       "could not connect to Junos device via NETCONF: ssh: handshake failed: ",
       1s},
      {"no hello",
       {"--no-hello"},
       {{"hello-timeout", "1s"}},
       false,
       "could not fetch system information: NETCONF RPC get-system-information failed: netconf "
       "session closed: reading the device's hello failed: no hello from the device within 1s",
       1s},
      {"hello one byte per 100ms",
       {"--hello", "trickle", "--gap", "100"},
       {{"hello-timeout", "1s"}},
       false,
       "could not fetch system information: NETCONF RPC get-system-information failed: netconf "
       "session closed: reading the device's hello failed: no hello from the device within 1s",
       1s},
      {"no reply",
       {"--fault", "hang", "--fault-match", "get-system-information"},
       {{"reply-idle-timeout", "1s"}},
       false,
       "could not fetch system information: NETCONF RPC get-system-information failed: no reply "
       "within 1s",
       1s},
      {"reply one byte per 100ms",
       {"--fault", "trickle", "--gap", "100"},
       {{"reply-idle-timeout", "1s"}, {"reply-timeout", "2s"}},
       true,
       "NETCONF RPC failed: reply not complete within 2s",
       2s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = StartDevsim(c.args);
    ASSERT_TRUE(d);
    auto o = Options(*d);
    for (const auto& [k, v] : c.options) o.options[k] = v;
    auto start = Clock::now();
    auto conn = NewJunosConnection(o);
    Result<std::string> r = Fail("");
    if (c.connects) {
      ASSERT_TRUE(conn) << conn.error().Message();
      start = Clock::now();
      r = (*conn)->ExecRPC("<get-system-alarm-information/>");
    } else {
      ASSERT_FALSE(conn);
      r = Fail(conn.error());
    }
    auto took = Clock::now() - start;
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Message().starts_with(c.error)) << r.error().Message();
    EXPECT_GE(took, c.limit - 100ms);
    EXPECT_LT(took, c.limit + 3s);
  }
}

std::size_t ResidentBytes() {
  std::ifstream in("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  in >> pages >> resident;
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// A hello or reply that never ends fails once it passes the size limit, without holding more.
TEST(Connection, EndlessMessagesStopAtTheSizeLimit) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    bool connects;
    std::string error;
  } cases[] = {
      {"hello",
       {"--hello", "oversize"},
       false,
       "could not fetch system information: NETCONF RPC get-system-information failed: netconf "
       "session closed: reading the device's hello failed: message larger than the maximum "
       "message size of 4000000 bytes"},
      {"reply, chunked",
       {"--fault", "oversize"},
       true,
       "NETCONF RPC failed: message larger than the maximum message size of 4000000 bytes"},
      {"reply, end-of-message",
       {"--fault", "oversize", "--framing", "1.0"},
       true,
       "NETCONF RPC failed: message larger than the maximum message size of 4000000 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = StartDevsim(c.args);
    ASSERT_TRUE(d);
    auto o = Options(*d);
    o.options["max-message-size"] = "4MB";
    std::size_t before = ResidentBytes();
    auto conn = NewJunosConnection(o);
    Result<std::string> r = Fail("");
    if (c.connects) {
      ASSERT_TRUE(conn) << conn.error().Message();
      r = (*conn)->ExecRPC("<get-system-alarm-information/>");
      ASSERT_FALSE(r);
      // The stream cannot be trusted past such a message: the session is closed.
      EXPECT_EQ((*conn)->ExecRPC("<get-system-alarm-information/>").error().Message(),
                "NETCONF RPC failed: netconf session closed: " +
                    c.error.substr(std::string_view("NETCONF RPC failed: ").size()));
    } else {
      ASSERT_FALSE(conn);
      r = Fail(conn.error());
    }
    EXPECT_EQ(r.error().Message(), c.error);
    EXPECT_LT(ResidentBytes(), before + (64u << 20));
  }
}

// Out of descriptors, a connect says so; it is never taken for an unknown host key.
TEST(Connection, OutOfDescriptorsIsNamed) {
  auto d = StartDevsim();
  ASSERT_TRUE(d);
  auto o = Options(*d);
  // UndefinedBehaviorSanitizer's type check opens a pipe the first time it meets a class; a
  // connect and a failed one first let it meet them all, so only the connect's own descriptors
  // run out below.
  ASSERT_TRUE(NewJunosConnection(o));
  auto unknown = o;
  unknown.options["known-hosts-file"] = d->dir() + "/no_such_known_hosts";
  ASSERT_FALSE(NewJunosConnection(unknown));
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  int lowest = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lowest, 0);
  close(lowest);
  std::vector<std::string> errors;
  bool connected = false;
  for (int extra = 0; extra < 12 && !connected; ++extra) {
    rlimit low = saved;
    low.rlim_cur = static_cast<rlim_t>(lowest) + static_cast<rlim_t>(extra);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    auto conn = NewJunosConnection(o);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    if (conn) {
      connected = true;
    } else {
      errors.push_back(conn.error().Message());
    }
  }
  EXPECT_TRUE(connected);
  // Each step that opens a descriptor ran out in turn: the store (read and closed before the
  // dial), then the socket's duplicate beside the socket.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors.front().find("could not read known hosts file"), std::string::npos);
  EXPECT_NE(errors.back().find("could not create session"), std::string::npos);
  for (const auto& e : errors) {
    SCOPED_TRACE(e);
    EXPECT_NE(e.find("Too many open files"), std::string::npos);
    EXPECT_EQ(e.find("host key"), std::string::npos);
  }
}

// A call given up on (its token cancelled from another thread) stops waiting on the device at
// once, in the dial and in a request; the connection stays usable for the next request.
TEST(Connection, CancelledCallsStopWaitingOnTheDevice) {
  auto cancel_after = [](CancelToken& token, std::chrono::milliseconds d) {
    return std::thread([&token, d] {
      std::this_thread::sleep_for(d);
      token.Cancel();
    });
  };
  {
    auto d = StartDevsim({"--hang-after-accept"});
    ASSERT_TRUE(d);
    CancelToken token;
    auto canceller = cancel_after(token, 200ms);
    auto start = Clock::now();
    Result<std::unique_ptr<JunosConnection>> conn = Fail("");
    {
      ScopedCancelToken current(&token);
      conn = NewJunosConnection(Options(*d));
    }
    canceller.join();
    EXPECT_LT(Clock::now() - start, 2s);
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error().Message(),
              "could not connect to Junos device via NETCONF: ssh: dial abandoned: the call was "
              "cancelled");
  }
  auto d = StartDevsim(
      {"--fault", "delay", "--delay", "1000", "--fault-match", "get-interface-information"});
  ASSERT_TRUE(d);
  auto c = NewJunosConnection(Options(*d));
  ASSERT_TRUE(c) << c.error().Message();
  CancelToken token;
  auto canceller = cancel_after(token, 200ms);
  auto start = Clock::now();
  Result<std::string> r = Fail("");
  {
    ScopedCancelToken current(&token);
    r = (*c)->ExecRPC("<get-interface-information/>");
  }
  canceller.join();
  EXPECT_LT(Clock::now() - start, 700ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "NETCONF RPC failed: request abandoned: the call was cancelled");
  // The late interface reply is dropped; this request gets its own.
  auto next = (*c)->ExecRPC("<get-system-alarm-information/>");
  ASSERT_TRUE(next) << next.error().Message();
  EXPECT_NE(next->find("<alarm-information"), std::string::npos);
  EXPECT_EQ(next->find("<interface-information"), std::string::npos);
}

TEST(Connection, ReplyIdleLimitClosesTheSession) {
  auto d = StartDevsim({"--fault", "hang", "--fault-match", "get-interface-information"});
  ASSERT_TRUE(d);
  auto o = Options(*d);
  o.options["reply-idle-timeout"] = "1s";
  auto c = NewJunosConnection(o);
  ASSERT_TRUE(c) << c.error().Message();
  auto r = (*c)->ExecRPC("<get-interface-information/>");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "NETCONF RPC failed: no reply within 1s");
  // The late reply can never answer this one: the session is gone.
  auto next = (*c)->ExecRPC("<get-system-alarm-information/>");
  ASSERT_FALSE(next);
  EXPECT_EQ(next.error().Message(),
            "NETCONF RPC failed: netconf session closed: no reply within 1s");
}

#if defined(KYT_ASAN)
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                  std::size_t),
                                              void (*free_hook)(const volatile void*));
std::size_t __sanitizer_get_allocated_size(const volatile void* p);
}

// How far the process's memory rises above where it was when this was made. AddressSanitizer
// keeps freed blocks from reuse (up to 256 MB of them) to catch late uses, which raises the
// resident peak by that much whatever the code holds; there the peak of the bytes allocated and
// not yet freed is measured, which is what holding data raises.
class PeakGrowth {
 public:
  PeakGrowth() {
    static const int installed = __sanitizer_install_malloc_and_free_hooks(&Allocated, &Freed);
    EXPECT_NE(installed, 0);
    live_ = 0;
    peak_ = 0;
    counting_ = true;
  }
  ~PeakGrowth() { counting_ = false; }
  PeakGrowth(const PeakGrowth&) = delete;
  PeakGrowth& operator=(const PeakGrowth&) = delete;

  std::size_t Bytes() const { return static_cast<std::size_t>(peak_.load()); }

 private:
  static void Allocated(const volatile void*, std::size_t size) {
    if (!counting_) return;
    const std::int64_t now = live_ += static_cast<std::int64_t>(size);
    for (std::int64_t p = peak_.load(); now > p && !peak_.compare_exchange_weak(p, now);) {
    }
  }
  static void Freed(const volatile void* ptr) {
    if (counting_) live_ -= static_cast<std::int64_t>(__sanitizer_get_allocated_size(ptr));
  }

  static inline std::atomic<bool> counting_{false};
  static inline std::atomic<std::int64_t> live_{0};
  static inline std::atomic<std::int64_t> peak_{0};
};
#else
// How far the process's peak resident size rises above what it was when this was made.
class PeakGrowth {
 public:
  PeakGrowth() : before_(Resident()) { EXPECT_NE(before_, 0u); }
  std::size_t Bytes() const { return Resident() - before_; }

 private:
  static std::size_t Resident() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("VmHWM:")) return std::stoul(line.substr(6)) * 1024;
    }
    return 0;
  }
  std::size_t before_;
};
#endif

// NETCONF does not use the channel's stderr stream: what a device sends there is dropped as it
// arrives, so a flood of it neither holds memory nor keeps the reply from coming.
TEST(Connection, StderrDataIsDroppedAsItArrives) {
  constexpr std::size_t kFlood = std::size_t{128} << 20;
  auto d = StartDevsim({"--fault", "stderr", "--size", std::to_string(kFlood), "--fault-match",
                        "get-system-alarm-information"});
  ASSERT_TRUE(d);
  auto o = Options(*d);
  o.options["max-message-size"] = "1MiB";
  o.options["reply-idle-timeout"] = "120s";
  std::vector<std::string> lines;
  o.log = [&](LogLevel level, const std::string& line) {
    if (level == LogLevel::kDebug) lines.push_back(line);
  };
  auto c = NewJunosConnection(o);
  ASSERT_TRUE(c) << c.error().Message();
  ASSERT_TRUE((*c)->ExecRPC("<get-route-engine-information/>"));  // settled before measuring
  const PeakGrowth growth;
  auto r = (*c)->ExecRPC("<get-system-alarm-information/>");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_NE(r->find("<alarm-description>"), std::string::npos);
  // Held, the flood would raise the peak by its whole size.
  EXPECT_LT(growth.Bytes(), std::size_t{32} << 20);
  // Its start is shown as any outside text is: 256 bytes as shown, then an ellipsis.
  std::string shown;
  for (int i = 0; i < 5; ++i) shown += "% stderr of the simulated device, not NETCONF\\n";
  EXPECT_EQ(lines.back(),
            "discarding what the device sends on the SSH stderr stream, which NETCONF does not "
            "use; it starts with \"" +
                shown + "% stderr of the simul\"" + std::string(kEllipsis));
  EXPECT_TRUE((*c)->ExecRPC("<get-system-alarm-information/>"));
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.starts_with("discarding"); }),
            1);
}

TEST(Connection, CloseWakesAWaiterAndLaterRequestsFail) {
  auto d = StartDevsim({"--fault", "hang", "--fault-match", "get-interface-information"});
  ASSERT_TRUE(d);
  auto o = Options(*d);
  o.options["reply-idle-timeout"] = "60s";
  auto c = NewJunosConnection(o);
  ASSERT_TRUE(c) << c.error().Message();
  Result<std::string> waiting = Fail("not run");
  auto start = Clock::now();
  std::thread t([&] { waiting = (*c)->ExecRPC("<get-interface-information/>"); });
  std::this_thread::sleep_for(300ms);
  (*c)->Close();
  t.join();
  EXPECT_LT(Clock::now() - start, 10s);
  ASSERT_FALSE(waiting);
  EXPECT_EQ(waiting.error().Message(), "NETCONF RPC failed: netconf session closed");
  EXPECT_EQ((*c)->ExecRPC("<get-system-alarm-information/>").error().Message(),
            "NETCONF RPC failed: netconf session closed");
  EXPECT_EQ((*c)->GetConfig("<configuration/>").error().Message(),
            "NETCONF get-config failed: netconf session closed");
  (*c)->Close();  // twice is harmless
}

std::size_t OpenDescriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST(Connection, ClosedAndFailedConnectionsLeaveNoDescriptors) {
  auto d = StartDevsim();
  ASSERT_TRUE(d);
  auto bad_key = Options(*d);
  bad_key.options["known-hosts-file"] = d->dir() + "/none";
  auto bad_pw = Options(*d, Password("nope"));
  PrepareFirstConnection();  // what the process opens once, for every connection
  std::size_t before = OpenDescriptors();
  for (int i = 0; i < 5; ++i) {
    auto ok = NewJunosConnection(Options(*d));
    ASSERT_TRUE(ok) << ok.error().Message();
    (*ok)->Close();
    EXPECT_FALSE(NewJunosConnection(bad_key));
    EXPECT_FALSE(NewJunosConnection(bad_pw));
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

// Outside texts of any length (a host name, an option's value, a key file's name, the device's own
// message) are quoted in errors cut to a fixed length, so that the error stays small.
TEST(Connection, HugeOutsideTextsGiveBoundedErrors) {
  const std::string huge(1 << 20, 'r');
  const std::string e(kEllipsis);
  const std::string rs(kShownTextMax, 'r');
  const std::string cut = rs + e;
  const std::string prefix = "could not connect to Junos device via NETCONF: ";
  // The device's text travels in its arguments, which the system bounds: 100 KiB.
  auto d = StartDevsim({"--fault", "rpc-error", "--fault-text", std::string(100 << 10, 'r')});
  ASSERT_TRUE(d);
  auto error = [](const auto& r) { return r ? std::string("no error") : r.error().Message(); };
  struct Case {
    std::string what;
    std::function<std::string()> run;
    std::string want;  // the error starts so; "" for `exact`
    std::string exact;
  } cases[] = {
      {"host name",
       [&] {
         auto o = Options(*d);
         o.host = huge;
         return error(NewJunosConnection(o));
       },
       prefix + "dial tcp " + cut + ": lookup " + cut + ": ", ""},
      {"port",
       [&] {
         auto o = Options(*d);
         o.options["port"] = huge;
         return error(NewJunosConnection(o));
       },
       "", prefix + "dial tcp 127.0.0.1: invalid port " + cut},
      {"option value",
       [&] {
         auto o = Options(*d);
         o.options["reply-timeout"] = huge;
         return error(NewJunosConnection(o));
       },
       "", prefix + "invalid connection option \"reply-timeout\": \"" + rs + "\"" + e},
      {"option name", [&] { return error(CheckConnectionOption(huge, "1s")); }, "",
       "unknown connection option \"" + rs + "\"" + e},
      {"key file name",
       [&] {
         LoginCredential key;
         key.type = LoginCredential::Type::kPrivateKey;
         key.user = Devsim::kUser;
         key.private_key_path = "/" + huge;
         return error(NewJunosConnection(Options(*d, key)));
       },
       "could not read SSH private key file \"/" + rs.substr(1) + "\"" + e + ": ", ""},
      {"device's error message",
       [&] {
         auto c = NewJunosConnection(Options(*d));
         if (!c) return error(c);
         return error((*c)->ExecRPC("<get-interface-information/>"));
       },
       // The simulator puts the text on a line of its own, as Junos does.
       "", "NETCONF RPC failed: netconf rpc [error] '\n" + rs.substr(1) + e + "'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string got = c.run();
    if (c.exact.empty()) {
      EXPECT_TRUE(got.starts_with(c.want)) << got.substr(0, 2000);
    } else {
      EXPECT_EQ(got, c.exact) << got.substr(0, 2000);
    }
    EXPECT_LT(got.size(), 1024u);
  }
}

}  // namespace
}  // namespace kyt::junos
