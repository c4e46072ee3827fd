// The connection against the device simulator over real SSH on 127.0.0.1.
#include "junos/connection/junos_connection.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "junos/connection/known_hosts.h"
#include "junos/testing/devsim_fixture.h"
#include "utils/cancel.h"
#include "utils/strings.h"
#include "xml/decoder.h"

namespace kyt::junos {
namespace {

using namespace std::chrono_literals;
using kyt::testing::Devsim;
using kyt::testing::DevsimOptions;
using Clock = std::chrono::steady_clock;

std::unique_ptr<Devsim> StartDevsim(std::vector<std::string> args = {}, std::string host_key = "") {
  DevsimOptions o;
  o.args = std::move(args);
  o.host_key = std::move(host_key);
  auto d = Devsim::Start(o);
  EXPECT_TRUE(d) << d.error().Message();
  return d ? std::move(*d) : nullptr;
}

LoginCredential Password(std::string pw = Devsim::kPassword) {
  LoginCredential c;
  c.type = LoginCredential::Type::kPassword;
  c.user = Devsim::kUser;
  c.password = std::move(pw);
  return c;
}

ConnectionOptions Options(const Devsim& d, LoginCredential cred = Password()) {
  ConnectionOptions o;
  o.id = 7;
  o.host = "127.0.0.1";
  o.credentials = {std::move(cred)};
  o.options = {{"port", d.port_text()},         {"known-hosts-file", d.known_hosts_file()},
               {"global-known-hosts-file", ""}, {"connect-timeout", "5s"},
               {"handshake-timeout", "5s"},     {"hello-timeout", "5s"},
               {"reply-idle-timeout", "5s"}};
  return o;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Connection, PasswordLoginFetchesSystemInformation) {
  auto d = StartDevsim();
  ASSERT_TRUE(d);
  std::vector<std::string> lines;
  auto o = Options(*d);
  o.log = [&](LogLevel, const std::string& line) { lines.push_back(line); };
  auto c = NewJunosConnection(o);
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ((*c)->ID(), 7u);
  EXPECT_EQ((*c)->Name(), "junos");
  const auto& si = *(*c)->SystemInfo();
  EXPECT_EQ(si.HardwareModel, "srx345");
  EXPECT_EQ(si.OSName, "junos");
  EXPECT_EQ(si.OSVersion, "21.4R3-S5.4");
  EXPECT_EQ(si.SerialNumber, "CZ4219AF0123");
  EXPECT_EQ(si.HostName, "edge-fw-01");
  EXPECT_EQ(lines, std::vector<std::string>{"connected to Junos device 127.0.0.1 via NETCONF"});
  EXPECT_EQ((*c)->Session()->framing(), Framing::kChunked);

  auto r = (*c)->ExecRPC("<get-interface-information/>");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_TRUE(r->starts_with("<rpc-reply>\n<interface-information junos:style=\"normal\">"))
      << r->substr(0, 100);
  EXPECT_TRUE(r->ends_with("</interface-information>\n</rpc-reply>"));
  EXPECT_EQ(r->find("xmlns=\""), std::string::npos);
}

TEST(Connection, KeyLoginFromFileTextOrSecret) {
  auto d = StartDevsim();
  ASSERT_TRUE(d);
  std::string pem = ReadFile(d->client_key_file());
  LoginCredential base;
  base.type = LoginCredential::Type::kPrivateKey;
  base.user = Devsim::kUser;
  LoginCredential from_path = base, from_text = base, from_secret = base;
  from_path.private_key_path = d->client_key_file();
  from_text.private_key = pem;
  from_text.private_key_path = "/nonexistent";  // not read: the text wins
  from_secret.secret = pem;
  from_secret.private_key = "garbage";  // not parsed: the secret wins
  for (const auto& cred : {from_path, from_text, from_secret}) {
    auto c = NewJunosConnection(Options(*d, cred));
    ASSERT_TRUE(c) << c.error().Message();
    EXPECT_EQ((*c)->SystemInfo()->HostName, "edge-fw-01");
  }
}

// As OpenSSH, a key file that anyone but its owner may use is refused, and so is one owned by
// another user than the process's; both before anything is dialled.
TEST(Connection, KeyFilesMustBePrivate) {
  auto d = StartDevsim();
  ASSERT_TRUE(d);
  auto silent = kyt::testing::SilentPort::Open(8);
  ASSERT_TRUE(silent) << silent.error().Message();
  const std::string pem = ReadFile(d->client_key_file());
  const uid_t self = geteuid();
  // Root can give a file away; anyone else finds one that is root's.
  const uid_t other = self == 0 ? 65534 : 0;
  struct Case {
    std::string what;
    mode_t mode;
    bool given_away = false;
    std::string error;  // after the file's context; empty: the login works
  } cases[] = {
      {"owner only", 0600, false, ""},
      {"read-only for the owner", 0400, false, ""},
      {"readable by all", 0644, false,
       "UNPROTECTED PRIVATE KEY FILE: permissions 0644 are too open; group and others must "
       "have no access"},
      {"readable by the group", 0640, false,
       "UNPROTECTED PRIVATE KEY FILE: permissions 0640 are too open; group and others must "
       "have no access"},
      {"writable by others", 0602, false,
       "UNPROTECTED PRIVATE KEY FILE: permissions 0602 are too open; group and others must "
       "have no access"},
      {"another user's", 0600, true,
       fmt::format("the file is owned by uid {}, not by this process's uid {}", other, self)},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = d->dir() + "/key" + std::to_string(n++);
    if (c.given_away && self != 0) {
      path = "/etc/passwd";  // root's
    } else {
      std::ofstream(path) << pem;
      ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
      if (c.given_away) {
        ASSERT_EQ(chown(path.c_str(), other, static_cast<gid_t>(-1)), 0);
      }
    }
    LoginCredential key;
    key.type = LoginCredential::Type::kPrivateKey;
    key.user = Devsim::kUser;
    key.private_key_path = path;
    auto o = Options(*d, key);
    if (!c.error.empty()) o.options["port"] = (*silent)->port_text();  // never dialled
    auto conn = NewJunosConnection(o);
    if (c.error.empty()) {
      EXPECT_TRUE(conn) << conn.error().Message();
    } else {
      ASSERT_FALSE(conn);
      EXPECT_EQ(conn.error().Message(),
                "could not read SSH private key file \"" + path + "\": " + c.error);
    }
  }
}

TEST(Connection, LoginFailures) {
  auto d = StartDevsim();
  ASSERT_TRUE(d);
  LoginCredential key;
  key.type = LoginCredential::Type::kPrivateKey;
  key.user = Devsim::kUser;
  LoginCredential encrypted = key, missing = key, garbage = key, dir = key;
  encrypted.private_key_path = d->encrypted_key_file();
  missing.private_key_path = d->dir() + "/no\"such";
  garbage.secret = "not a key";
  dir.private_key_path = d->dir();
  LoginCredential other = Password();
  other.type = LoginCredential::Type::kUnset;
  LoginCredential empty_pw = Password("");
  LoginCredential wrong_user = Password();
  wrong_user.user = "root";

  struct Case {
    std::string name;
    LoginCredential cred;
    std::string error;
  } cases[] = {
      {"wrong password", Password("nope"),
       "could not connect to Junos device via NETCONF: ssh: unable to authenticate, attempted method password"},
      {"wrong user", wrong_user,
       "could not connect to Junos device via NETCONF: ssh: unable to authenticate, attempted method password"},
      {"encrypted key", encrypted,
       "could not parse SSH private key: ssh: this private key is passphrase protected"},
      {"missing key file", missing,
       "could not read SSH private key file \"" + d->dir() + "/no\\\"such\": open " + d->dir() +
           "/no\"such: No such file or directory"},
      {"key path is a folder", dir,
       "could not read SSH private key file \"" + d->dir() + "\": " + d->dir() +
           " is not a regular file"},
      {"garbage key", garbage, "could not parse SSH private key: ssh: no key found"},
      {"no method", other,
       "no valid authentication method available (provide password or SSH private key)"},
      {"empty password", empty_pw,
       "no valid authentication method available (provide password or SSH private key)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto conn = NewJunosConnection(Options(*d, c.cred));
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error().Message(), c.error);
  }
  auto none = Options(*d);
  none.credentials.clear();
  EXPECT_EQ(NewJunosConnection(none).error().Message(),
            "no credentials provided for Junos connection");
}

TEST(Connection, CredentialRules) {
  auto d = StartDevsim();
  ASSERT_TRUE(d);
  // Password taken from the secret bytes when the password field is empty.
  LoginCredential secret = Password("");
  secret.secret = Devsim::kPassword;
  EXPECT_TRUE(NewJunosConnection(Options(*d, secret)));

  // Only the first of three is used, and the rest are counted in a warning.
  auto o = Options(*d);
  o.credentials.push_back(Password("ignored"));
  o.credentials.push_back(Password("ignored too"));
  std::vector<std::pair<LogLevel, std::string>> lines;
  o.log = [&](LogLevel l, const std::string& s) { lines.emplace_back(l, s); };
  ASSERT_TRUE(NewJunosConnection(o));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].first, LogLevel::kWarn);
  EXPECT_EQ(lines[0].second,
            "multiple credentials provided for Junos connection; only the first credential will be "
            "used (2 ignored)");

  // A port option with white space around it.
  auto padded = Options(*d);
  padded.options["port"] = " \t" + d->port_text() + "\n";
  EXPECT_TRUE(NewJunosConnection(padded));
}

TEST(Connection, HostKeyMustBeKnown) {
  auto d = StartDevsim();
  ASSERT_TRUE(d);
  auto other = StartDevsim();
  ASSERT_TRUE(other);
  std::string empty = d->dir() + "/empty_known_hosts";
  std::ofstream(empty).close();
  // The other simulator's key, written for this one's address: a changed key.
  std::string changed = d->dir() + "/changed_known_hosts";
  {
    std::string line = ReadFile(other->known_hosts_file());
    line.replace(0, line.find(' '), "[127.0.0.1]:" + d->port_text());
    std::ofstream(changed) << line;
  }
  std::string plain = ReadFile(d->known_hosts_file());
  std::string name = plain.substr(0, plain.find(' '));
  std::string key = plain.substr(plain.find(' '));
  auto write = [&](const std::string& file, const std::string& text) {
    std::ofstream(d->dir() + "/" + file) << text;
    return d->dir() + "/" + file;
  };
  std::string revoked = write("revoked", plain + "@revoked " + plain);
  std::string negated = write("negated", "[127.0.0.1]:*,!" + name + key);
  std::string wildcard = write("wildcard", "[127.0.0.*]:*" + key);
  std::string ca_only = write("ca", "@cert-authority *" + key);
  // Every refusal says what the device offered and where it looked.
  std::istringstream words(plain);
  std::string word_host, word_type, word_key;
  words >> word_host >> word_type >> word_key;
  auto blob = DecodeBase64(word_key);
  ASSERT_TRUE(blob);
  const std::string offers = ": " + name + " offers ssh-ed25519 key " + HostKeyFingerprint(*blob);
  const std::string prefix =
      "could not connect to Junos device via NETCONF: ssh: host key verification failed: ";
  struct Case {
    std::string name, file, error;
  } cases[] = {
      {"revoked beside a plain line", revoked,
       prefix + "the host key is revoked" + offers + ", revoked at " + revoked +
           ":2; known hosts files consulted: " + revoked},
      {"negated entry", negated,
       prefix + "the host key is unknown" + offers + "; known hosts files consulted: " + negated},
      {"certificate authority only", ca_only,
       prefix +
           "the host is known only by a certificate authority (@cert-authority), and host "
           "certificates are not supported" +
           offers + "; known hosts files consulted: " + ca_only},
      {"wildcard entry", wildcard, ""},
      {"unknown", empty,
       prefix + "the host key is unknown" + offers + "; known hosts files consulted: " + empty},
      {"missing store", d->dir() + "/none",
       prefix + "the host key is unknown" + offers + "; known hosts files consulted: " + d->dir() +
           "/none (does not exist)"},
      {"no store at all", "",
       prefix + "the host key is unknown" + offers + "; known hosts files consulted: none"},
      {"changed", changed,
       prefix + "the host key has changed" + offers + ", the stored key is at " + changed +
           ":1; known hosts files consulted: " + changed},
      {"correct", d->known_hosts_file(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = Options(*d);
    o.options["known-hosts-file"] = c.file;
    auto conn = NewJunosConnection(o);
    if (c.error.empty()) {
      EXPECT_TRUE(conn) << conn.error().Message();
    } else {
      ASSERT_FALSE(conn);
      EXPECT_EQ(conn.error().Message(), c.error);
    }
  }
  // Both stores are named, the system's after the user's.
  auto o = Options(*d);
  o.options["known-hosts-file"] = empty;
  o.options["global-known-hosts-file"] = d->dir() + "/none";
  auto conn = NewJunosConnection(o);
  ASSERT_FALSE(conn);
  EXPECT_TRUE(conn.error().Message().ends_with("; known hosts files consulted: " + empty + ", " +
                                               d->dir() + "/none (does not exist)"))
      << conn.error().Message();
}

// The simulator writes its key as revoked beside the plain line, as a careful operator would
// after a key leaked; the revocation wins, in the user's store or in the system's.
TEST(Connection, RevokedHostKeyIsRefused) {
  auto d = StartDevsim({"--revoked-host-key"});
  ASSERT_TRUE(d);
  for (const char* store : {"known-hosts-file", "global-known-hosts-file"}) {
    SCOPED_TRACE(store);
    auto o = Options(*d);
    o.options["known-hosts-file"] = "";
    o.options[store] = d->known_hosts_file();
    auto conn = NewJunosConnection(o);
    ASSERT_FALSE(conn);
    EXPECT_TRUE(conn.error().Message().starts_with(
        "could not connect to Junos device via NETCONF: ssh: host key verification failed: "
        "the host key is revoked: "))
        << conn.error().Message();
  }
}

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

// A host with a colon is an IPv6 address: dialled in brackets and looked up as "[::1]:port".
TEST(Connection, Ipv6Host) {
  auto d = StartDevsim({"--listen", "::1:0"});
  ASSERT_TRUE(d);
  auto o = Options(*d);
  o.host = "::1";
  auto c = NewJunosConnection(o);
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ((*c)->SystemInfo()->HostName, "edge-fw-01");
  o.host = "[::1]";  // already bracketed: bracketed again, which no resolver accepts
  EXPECT_FALSE(NewJunosConnection(o));
}

TEST(Connection, UnreachablePortFailsTheDial) {
  auto d = StartDevsim();
  ASSERT_TRUE(d);
  auto o = Options(*d);
  d->Stop();
  auto conn = NewJunosConnection(o);
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().Message(),
            "could not connect to Junos device via NETCONF: dial tcp 127.0.0.1:" + d->port_text() +
                ": Connection refused");
}

// A listening socket on a loopback port the system picks; -1 (a failure added) when there is none.
int ListenOnLoopback(int* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ADD_FAILURE() << "cannot listen: " << std::strerror(errno);
    if (fd >= 0) close(fd);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return fd;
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

// A loopback peer that takes one connection, sends an SSH identification and reads the client's
// first key-exchange offer (KEXINIT, in the clear), then closes: what the client offers.
class OfferPeer {
 public:
  OfferPeer() {
    fd_ = ListenOnLoopback(&port_);
    if (fd_ < 0) return;
    thread_ = std::thread([this] { Serve(); });
  }
  ~OfferPeer() {
    shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }
  std::string port_text() const { return std::to_string(port_); }

  // The offer's name-lists in their order: key exchange, host keys, ciphers, MACs and compression
  // (each client to server, then server to client), languages likewise. Empty when none came.
  std::vector<std::string> Lists() {
    if (thread_.joinable()) thread_.join();
    return lists_;
  }

 private:
  void Serve() {
    auto deadline = Clock::now() + test::Scaled(10s);
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(std::chrono::milliseconds(test::Scaled(10s)).count())) != 1)
      return;
    int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    std::string in;
    auto need = [&](std::size_t n) {
      char buf[4096];
      while (in.size() < n) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd q{c, POLLIN, 0};
        if (left.count() <= 0 || poll(&q, 1, static_cast<int>(left.count())) != 1) return false;
        ssize_t r = recv(c, buf, sizeof buf, 0);
        if (r <= 0) return false;
        in.append(buf, static_cast<std::size_t>(r));
      }
      return true;
    };
    constexpr std::string_view kIdentification = "SSH-2.0-OfferPeer\r\n";
    (void)!send(c, kIdentification.data(), kIdentification.size(), MSG_NOSIGNAL);
    std::size_t line_end = std::string::npos;
    while ((line_end = in.find('\n')) == std::string::npos) {
      if (!need(in.size() + 1)) break;
    }
    auto u32 = [&](std::size_t at) {
      std::uint32_t v = 0;
      for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(in[at + i]);
      return v;
    };
    // The packet: length, padding length, then the message (20, a 16-byte cookie, 10 lists).
    std::size_t at = line_end + 1;
    if (line_end != std::string::npos && need(at + 4) && u32(at) < 65536 &&
        need(at + 4 + u32(at)) && in[at + 5] == 20) {
      std::size_t end = at + 4 + u32(at);
      std::size_t pos = at + 6 + 16;
      for (int i = 0; i < 10 && pos + 4 <= end && u32(pos) <= end - pos - 4; ++i) {
        lists_.push_back(in.substr(pos + 4, u32(pos)));
        pos += 4 + u32(pos);
      }
    }
    close(c);
  }

  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::vector<std::string> lists_;
};

// The host-key algorithms offered start with those of the key types the stores hold for the
// device, so that it shows a key that can be checked.
TEST(Connection, HostKeyAlgorithmsFollowTheStores) {
  auto d = StartDevsim();
  ASSERT_TRUE(d);
  struct Case {
    std::string what, stored;
    std::string offer;
  } cases[] = {
      {"nothing stored", "",
       "ssh-ed25519,ecdsa-sha2-nistp521,ecdsa-sha2-nistp384,ecdsa-sha2-nistp256,"
       "sk-ssh-ed25519@openssh.com,sk-ecdsa-sha2-nistp256@openssh.com,rsa-sha2-512,rsa-sha2-256"},
      {"an rsa and an ecdsa key", "ssh-rsa ecdsa-sha2-nistp256",
       "ecdsa-sha2-nistp256,rsa-sha2-512,rsa-sha2-256,ssh-ed25519,ecdsa-sha2-nistp521,"
       "ecdsa-sha2-nistp384,sk-ssh-ed25519@openssh.com,sk-ecdsa-sha2-nistp256@openssh.com"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OfferPeer peer;
    std::string store = d->dir() + "/offer_known_hosts";
    {
      std::ofstream out(store);
      std::istringstream types(c.stored);
      for (std::string type; types >> type;) {
        std::string blob = std::string(3, '\0') + static_cast<char>(type.size()) + type + "key";
        out << "[127.0.0.1]:" << peer.port_text() << " " << type << " " << EncodeBase64(blob)
            << "\n";
      }
    }
    auto o = Options(*d);
    o.options["port"] = peer.port_text();
    o.options["known-hosts-file"] = store;
    EXPECT_FALSE(NewJunosConnection(o));
    auto lists = peer.Lists();
    ASSERT_EQ(lists.size(), 10u);
    EXPECT_EQ(lists[1], c.offer);
  }
}

// The client offers no compression (as OpenSSH by default) and no empty name in any list; a
// device that insists on compression is refused, naming what each side offered.
TEST(Connection, OfferHoldsNoCompressionAndNoEmptyNames) {
  auto d = StartDevsim();
  ASSERT_TRUE(d);
  OfferPeer peer;
  auto o = Options(*d);
  o.options["port"] = peer.port_text();
  EXPECT_FALSE(NewJunosConnection(o));
  auto lists = peer.Lists();
  ASSERT_EQ(lists.size(), 10u);
  for (std::size_t i = 0; i < lists.size(); ++i) {
    SCOPED_TRACE(lists[i]);
    // A name-list may be empty (the languages are), but holds no empty name.
    if (i < 8) {
      EXPECT_FALSE(lists[i].empty());
    }
    if (lists[i].empty()) continue;
    std::istringstream names(lists[i] + ",");
    for (std::string name; std::getline(names, name, ',');) EXPECT_FALSE(name.empty());
  }
  EXPECT_EQ(lists[2],
            "chacha20-poly1305@openssh.com,aes256-gcm@openssh.com,"
            "aes128-gcm@openssh.com,aes256-ctr,aes192-ctr,aes128-ctr");
  EXPECT_EQ(lists[3], lists[2]);
  EXPECT_EQ(lists[6], "none");
  EXPECT_EQ(lists[7], "none");

  auto insists = StartDevsim({"--insist-compression"});
  ASSERT_TRUE(insists);
  auto conn = NewJunosConnection(Options(*insists));
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().Message(),
            "could not connect to Junos device via NETCONF: ssh: handshake failed: kex error : no "
            "match for method compression algo client->server: server [zlib@openssh.com], client "
            "[none]");
}

// A store that is no regular file is refused before anything is dialled, and nothing waits on it:
// a named pipe would hold an open (libssh's, which reads the stores to order its algorithms, and
// ours) until some writer came. /dev/null is an empty store.
TEST(Connection, KnownHostsStoresMustBeRegularFiles) {
  auto d = StartDevsim();
  ASSERT_TRUE(d);
  auto silent = kyt::testing::SilentPort::Open(8);
  ASSERT_TRUE(silent) << silent.error().Message();
  const std::string fifo = d->dir() + "/fifo", to_fifo = d->dir() + "/to-fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_symlink(fifo, to_fifo);
  // Should an open wait on the pipe after all, a writer comes late and ends it: the case then
  // fails on its time instead of hanging.
  std::atomic<bool> done{false};
  std::thread writer([&] {
    auto late = Clock::now() + test::Scaled(10s);
    while (!done.load()) {
      std::this_thread::sleep_for(50ms);
      if (Clock::now() < late) continue;
      int w = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (w >= 0) close(w);
    }
  });
  const std::string prefix = "could not connect to Junos device via NETCONF: ssh: ";
  auto refused = [&](const std::string& path, std::string_view kind) {
    return prefix + "could not read known hosts file \"" + path + "\": not a regular file (" +
           std::string(kind) + ")";
  };
  struct Case {
    std::string what, file;
    std::string error;  // empty: connected
    bool dialled = true;
  } cases[] = {
      {"regular file", d->known_hosts_file(), ""},
      {"named pipe", fifo, refused(fifo, "a named pipe"), false},
      {"symlink to a named pipe", to_fifo, refused(to_fifo, "a named pipe"), false},
      {"directory", d->dir(), refused(d->dir(), "a directory"), false},
      {"/dev/null", "/dev/null", "host key is unknown"},
      {"missing file", d->dir() + "/none", "host key is unknown"},
  };
  for (const char* option : {"known-hosts-file", "global-known-hosts-file"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(option) + ": " + c.what);
      auto o = Options(*d);
      o.options["known-hosts-file"] = "";
      o.options[option] = c.file;
      // A refusal comes before the dial: the port given then answers nothing.
      if (!c.dialled) o.options["port"] = (*silent)->port_text();
      auto start = Clock::now();
      auto conn = NewJunosConnection(o);
      EXPECT_LT(Clock::now() - start, test::Scaled(5s));
      if (c.error.empty()) {
        EXPECT_TRUE(conn) << conn.error().Message();
      } else if (!c.dialled) {
        ASSERT_FALSE(conn);
        EXPECT_EQ(conn.error().Message(), c.error);
      } else {
        ASSERT_FALSE(conn);
        EXPECT_NE(conn.error().Message().find(c.error), std::string::npos)
            << conn.error().Message();
      }
    }
  }
  done.store(true);
  writer.join();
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

// The process's peak resident size so far, in bytes.
std::size_t PeakResident() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("VmHWM:")) return std::stoul(line.substr(6)) * 1024;
  }
  return 0;
}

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
  const std::size_t before = PeakResident();
  ASSERT_NE(before, 0u);
  auto r = (*c)->ExecRPC("<get-system-alarm-information/>");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_NE(r->find("<alarm-description>"), std::string::npos);
  // Held, the flood would raise the peak by its whole size.
  EXPECT_LT(PeakResident() - before, std::size_t{32} << 20);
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
  EXPECT_EQ(answered, 28);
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

TEST(Connection, DialAddressAndDurations) {
  EXPECT_EQ(DialAddress("10.0.0.1", ""), "10.0.0.1:830");
  EXPECT_EQ(DialAddress("fw1", "2222"), "fw1:2222");
  EXPECT_EQ(DialAddress("::1", ""), "[::1]:830");
  EXPECT_EQ(DialAddress("[::1]", "22"), "[[::1]]:22");
  EXPECT_EQ(*ParseDuration("1500ms"), 1500ms);
  EXPECT_EQ(*ParseDuration("2m"), 120s);
  EXPECT_EQ(*ParseDuration("7"), 7s);
  EXPECT_FALSE(ParseDuration("soon"));
  EXPECT_FALSE(ParseDuration("-1s"));
  EXPECT_EQ(*ParseSize("300MB"), 300000000u);
  EXPECT_EQ(*ParseSize("256MiB"), 268435456u);
  EXPECT_EQ(*ParseSize("4096"), 4096u);
  EXPECT_EQ(*ParseSize("2GiB"), std::size_t{2} << 30);
  for (const char* bad : {"", "MB", "-1", "1.5MB", "1 MB", "1mb", "99999999999999999999"}) {
    EXPECT_FALSE(ParseSize(bad)) << bad;
  }
}

// The README's table of connection options says what the options' table holds: the same options
// in the same order, with the same defaults and meanings (the README puts names in backticks).
TEST(Connection, ReadmeListsTheConnectionOptions) {
  std::istringstream readme(ReadFile(KYT_README));
  std::vector<std::vector<std::string>> rows;
  bool in_section = false;
  for (std::string line; std::getline(readme, line);) {
    if (line.starts_with("## ")) in_section = line == "## Connection options";
    if (!in_section || !line.starts_with("| ")) continue;
    std::erase(line, '`');
    std::vector<std::string> cells;
    std::istringstream cut(line.substr(2));
    for (std::string cell; std::getline(cut, cell, '|');) {
      cells.emplace_back(StripAsciiWhitespace(cell));
    }
    rows.push_back(std::move(cells));
  }
  ASSERT_FALSE(rows.empty()) << "no table under \"## Connection options\"";
  EXPECT_EQ(rows.front(), (std::vector<std::string>{"option", "default", "meaning"}));
  std::vector<std::vector<std::string>> want;
  for (const auto& o : kConnectionOptions) {
    want.push_back({std::string(o.name), std::string(o.fallback), std::string(o.meaning)});
  }
  EXPECT_EQ(std::vector<std::vector<std::string>>(rows.begin() + 1, rows.end()), want);
}

// The check a caller runs before dialling applies the rules the connect reads the options by.
TEST(Connection, OptionsAreCheckedByTheConnectsRules) {
  for (const auto& o : kConnectionOptions) {
    SCOPED_TRACE(o.name);
    EXPECT_TRUE(CheckConnectionOption(o.name, o.fallback));
  }
  struct Case {
    std::string name, value, error;  // no error: accepted
  } cases[] = {
      {"port", "830", ""},
      {"port", " 22\n", ""},
      {"port", "   ", ""},
      {"port", "0", "invalid connection option \"port\": \"0\""},
      {"port", "65536", "invalid connection option \"port\": \"65536\""},
      {"port", "ssh", "invalid connection option \"port\": \"ssh\""},
      {"connect-timeout", "500ms", ""},
      {"reply-timeout", "0", "invalid connection option \"reply-timeout\": \"0\""},
      {"hello-timeout", "soon", "invalid connection option \"hello-timeout\": \"soon\""},
      {"max-message-size", "1GiB", ""},
      {"max-message-size", "0", "invalid connection option \"max-message-size\": \"0\""},
      {"known-hosts-file", "", ""},
      {"global-known-hosts-file", "/nonexistent", ""},
      {"reply_timeout", "1s", "unknown connection option \"reply_timeout\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + "=" + c.value);
    auto st = CheckConnectionOption(c.name, c.value);
    if (c.error.empty()) {
      EXPECT_TRUE(st) << st.error().Message();
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().Message(), c.error);
    }
  }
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

TEST(Connection, BadOptionsFailBeforeDialling) {
  ConnectionOptions o;
  o.host = "127.0.0.1";
  o.credentials = {Password()};
  o.options = {{"port", "ssh"}};
  EXPECT_EQ(NewJunosConnection(o).error().Message(),
            "could not connect to Junos device via NETCONF: dial tcp 127.0.0.1: invalid port ssh");
  o.options = {{"reply-idle-timeout", "soon"}};
  EXPECT_EQ(NewJunosConnection(o).error().Message(),
            "could not connect to Junos device via NETCONF: invalid connection option "
            "\"reply-idle-timeout\": \"soon\"");
  o.options = {{"reply-timeout", "0"}};
  EXPECT_EQ(NewJunosConnection(o).error().Message(),
            "could not connect to Junos device via NETCONF: invalid connection option "
            "\"reply-timeout\": \"0\"");
  o.options = {{"max-message-size", "lots"}};
  EXPECT_EQ(NewJunosConnection(o).error().Message(),
            "could not connect to Junos device via NETCONF: invalid connection option "
            "\"max-message-size\": \"lots\"");
}

}  // namespace
}  // namespace kyt::junos
