// kyt-host as a user runs it: the real binary, the real provider and the device simulator with
// its faults, checked by exit status and the first line of standard error.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "http/testing/loopback.h"
#include "junos/testing/devsim_fixture.h"
#include "utils/test_slowdown.h"

namespace kyt::host {
namespace {

using namespace std::chrono_literals;
using kyt::testing::Devsim;
using kyt::testing::DevsimOptions;
using Clock = std::chrono::steady_clock;

struct HostRun {
  int status = -1;  // the exit status; -1 when killed at the limit or by a signal
  int signal = 0;   // the signal that ended it
  std::string out, err;
  std::string FirstErrLine() const { return err.substr(0, err.find('\n')); }
};

struct RunOptions {
  bool pty = false;    // standard error on a terminal of its own
  int stdout_fd = -1;  // standard output goes here instead of to `out`
  // Called with the process and what it wrote so far, after each read of its output.
  std::function<void(pid_t, const HostRun&)> watch = nullptr;
};

// Runs kyt-host with the arguments and kills it past the limit.
HostRun RunHost(const std::vector<std::string>& args, const RunOptions& o = {}) {
  HostRun run;
  int out[2] = {-1, -1}, err[2] = {-1, -1}, master = -1, slave = -1;
  if (o.stdout_fd < 0 && pipe2(out, O_CLOEXEC) != 0) return run;
  if (o.pty ? openpty(&master, &slave, nullptr, nullptr, nullptr) != 0 : pipe2(err, O_CLOEXEC) != 0)
    return run;
  if (!o.pty) {
    master = err[0];
    slave = err[1];
  }
  std::vector<std::string> argv = {KYT_HOST_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(o.stdout_fd >= 0 ? o.stdout_fd : out[1], STDOUT_FILENO);
    dup2(slave, STDERR_FILENO);
    int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    execv(cargv[0], cargv.data());
    _exit(127);
  }
  if (o.stdout_fd < 0) close(out[1]);
  close(slave);
  auto deadline = Clock::now() + test::Scaled(60s);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {master, POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  bool killed = false;
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      killed = true;
      break;
    }
    int n = poll(fds, 2, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[65536];
      ssize_t r = read(fds[i].fd, buf, sizeof buf);
      if (r > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(r));
        if (o.watch) o.watch(pid, run);
      } else if (r == 0 || errno != EINTR) {  // a terminal whose other side closed gives EIO
        close(fds[i].fd);
        fds[i].fd = -1;
      }
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) close(f.fd);
  }
  int ws = 0;
  waitpid(pid, &ws, 0);
  if (!killed && WIFEXITED(ws)) run.status = WEXITSTATUS(ws);
  if (!killed && WIFSIGNALED(ws)) run.signal = WTERMSIG(ws);
  return run;
}

std::unique_ptr<Devsim> StartDevsim(std::vector<std::string> args = {}, std::string data = "") {
  DevsimOptions o;
  o.args = std::move(args);
  o.data_dir = std::move(data);
  auto d = Devsim::Start(o);
  EXPECT_TRUE(d) << d.error().Message();
  return d ? std::move(*d) : nullptr;
}

// The login and stores of a simulator; only the given files are consulted.
std::vector<std::string> Login(const Devsim& d, const std::string& host = "127.0.0.1") {
  return {"--hostname",
          host,
          "--port",
          d.port_text(),
          "--username",
          Devsim::kUser,
          "--password",
          Devsim::kPassword,
          "--known-hosts-file",
          d.known_hosts_file(),
          "--global-known-hosts-file",
          ""};
}

std::vector<std::string> Plus(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Case {
  std::string name;
  std::vector<std::string> args;
  int status;
  std::string first_line;  // a regular expression for the whole first line of standard error
};

void Check(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostRun r = RunHost(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_TRUE(std::regex_match(r.FirstErrLine(), std::regex(c.first_line))) << r.err;
    // Nothing of a progress line on standard error that is not a terminal.
    EXPECT_EQ(r.err.find('\r'), std::string::npos);
    if (c.status == 0 || c.status == 3) {
      EXPECT_TRUE(nlohmann::json::accept(r.out)) << r.out.substr(0, 200);
    }
  }
}

std::string Escaped(const std::string& s) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(s, special, R"(\$&)");
}

TEST(HostCommandLine, UsageErrorsAreStatusTwoAndNamed) {
  setenv("KYT_CLI_TEST_PASSWORD", "x", 1);
  unsetenv("KYT_CLI_TEST_UNSET");
  const std::vector<std::string> base = {"--hostname", "127.0.0.1",  "--username",
                                         "u",          "--password", "p"};
  Check({
      {"unknown option",
       {"--frobnicate"},
       2,
       "The following argument was not expected: --frobnicate"},
      {"unknown option beside the required ones", Plus(base, {"--frobnicate"}), 2,
       "The following argument was not expected: --frobnicate"},
      {"no host", {"--username", "u", "--password", "p"}, 2, "--hostname is required"},
      {"no user", {"--hostname", "h", "--password", "p"}, 2, "--username is required"},
      {"port not a number", Plus(base, {"--port", "abc"}), 2,
       Escaped(R"(--port: invalid connection option "port": "abc")")},
      {"port 0", Plus(base, {"--port", "0"}), 2,
       Escaped(R"(--port: invalid connection option "port": "0")")},
      {"port past 65535", Plus(base, {"--port", "99999"}), 2,
       Escaped(R"(--port: invalid connection option "port": "99999")")},
      {"bad duration", Plus(base, {"--connect-timeout", "soon"}), 2,
       Escaped(R"(--connect-timeout: invalid connection option "connect-timeout": "soon")")},
      {"zero size", Plus(base, {"--max-message-size", "0"}), 2,
       Escaped(R"(--max-message-size: invalid connection option "max-message-size": "0")")},
      {"password twice",
       {"--hostname", "h", "--username", "u", "--password", "p", "--password-env",
        "KYT_CLI_TEST_PASSWORD"},
       2,
       "--password(-env)? excludes --password(-env)?"},
      {"password variable not set",
       {"--hostname", "h", "--username", "u", "--password-env", "KYT_CLI_TEST_UNSET"},
       2,
       "environment variable KYT_CLI_TEST_UNSET is not set"},
      {"no password or key (the provider's rule)",
       {"--hostname", "h", "--username", "u"},
       2,
       "password or identity-file is required"},
      {"in-flight out of range", Plus(base, {"--in-flight", "0"}), 2, "--in-flight: .*"},
  });
}

TEST(HostCommandLine, VersionAndHelpAnswer) {
  HostRun v = RunHost({"--version"});
  EXPECT_EQ(v.status, 0);
  EXPECT_TRUE(std::regex_match(v.out, std::regex("kyt-host [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << v.out;
  HostRun h = RunHost({"--help"});
  EXPECT_EQ(h.status, 0);
  // Every connection option can be set.
  for (const char* o : {"--port", "--connect-timeout", "--handshake-timeout", "--hello-timeout",
                        "--reply-idle-timeout", "--reply-timeout", "--max-message-size",
                        "--known-hosts-file", "--global-known-hosts-file"}) {
    EXPECT_NE(h.out.find(std::string("\n  ") + o + " "), std::string::npos) << o;
  }
}

TEST(HostCommandLine, DevicesAndTheirFaults) {
  auto good = StartDevsim();
  auto drop = StartDevsim({"--fault", "drop", "--fault-match", "get-route-engine-information"});
  auto silent = StartDevsim({"--fault", "hang", "--fault-match", "get-system-information"});
  auto no_netconf = StartDevsim({"--no-netconf"});
  auto v6 = StartDevsim({"--listen", "::1:0"});
  ASSERT_TRUE(good && drop && silent && no_netconf && v6);
  kyt::testing::LoopbackServer web;
  web.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("hello", "text/plain");
  });
  web.Start();
  // Another device's key under this device's name: a changed key.
  std::string changed = good->dir() + "/changed_known_hosts";
  {
    std::ifstream in(drop->known_hosts_file());
    std::string line((std::istreambuf_iterator<char>(in)), {});
    line.replace(0, line.find(' '), "[127.0.0.1]:" + good->port_text());
    std::ofstream(changed) << "# first line\n" << line;
  }
  const std::string name = Escaped("[127.0.0.1]:" + good->port_text());
  const std::string connect = Escaped("could not connect to Junos device via NETCONF: ");
  const std::string key = "ssh-ed25519 key SHA256:[A-Za-z0-9+/]{43}";
  // Login's fourth and tenth words are the port and the user's store.
  auto with_store = [&](const std::string& file) {
    auto a = Login(*good);
    a[9] = file;
    return a;
  };
  auto with_port = [&](int port) {
    auto a = Login(*good);
    a[3] = std::to_string(port);
    return a;
  };
  Check({
      {"every field answers", Login(*good), 0, ""},
      {"bracketed IPv6 address", Login(*v6, "[::1]"), 0, ""},
      {"bare IPv6 address", Login(*v6, "::1"), 0, ""},
      {"session dropped during a reply", Login(*drop), 3,
       "[0-9]+ of [0-9]+ fields failed; first: .*unexpected EOF.*"},
      {"silent after its hello, with a short limit",
       Plus(Login(*silent), {"--reply-idle-timeout", "1s"}), 1,
       Escaped("could not fetch system information: NETCONF RPC get-system-information failed: "
               "no reply within 1s")},
      {"changed host key", with_store(changed), 1,
       connect + Escaped("ssh: host key verification failed: the host key has changed: ") + name +
           " offers " + key + Escaped(", the stored key is at " + changed + ":2; ") +
           Escaped("known hosts files consulted: " + changed)},
      {"store file mistyped", with_store(good->dir() + "/known_host"), 1,
       connect + Escaped("ssh: host key verification failed: the host key is unknown: ") + name +
           " offers " + key +
           Escaped("; known hosts files consulted: " + good->dir() +
                   "/known_host (does not exist)")},
      {"HTTP on the port", with_port(web.port()), 1,
       connect +
           Escaped("ssh: handshake failed: not an SSH server: the first bytes it sent are "
                   "\"HTTP/1.1 400 Bad Request\\r\\n") +
           ".*"},
      {"SSH without the netconf subsystem", Login(*no_netconf), 1,
       connect + Escaped("ssh: subsystem request netconf failed: ") + ".*"},
  });
  good->Stop();
  Check({{"nothing listening", Login(*good), 1,
          connect + Escaped("dial tcp 127.0.0.1:" + good->port_text() + ": Connection refused")}});
}

// Device text holding terminal controls comes out escaped, and reads back as the device's text.
TEST(HostCommandLine, DeviceTextCannotReachTheTerminalRaw) {
  namespace fs = std::filesystem;
  fs::path data = fs::temp_directory_path() / ("kyt-cli-data-" + std::to_string(getpid()));
  fs::remove_all(data);
  fs::copy(KYT_DEVSIM_DATA, data, fs::copy_options::recursive);
  // C0 controls cannot stand in XML; C1 controls, DEL and the bidi controls can.
  const std::string host_name =
      "fw\xc2\x9b"
      "2J\xc2\x9d"
      "0;owned\xc2\x9c\x7f\xe2\x80\xae\xe2\x81\xa6";
  std::ofstream(data / "get-system-information.xml")
      << "<system-information><hardware-model>srx345</hardware-model><os-name>junos</os-name>"
         "<os-version>21.4R3-S5.4</os-version><serial-number>CZ1</serial-number><host-name>"
      << host_name << "</host-name></system-information>";
  auto d = StartDevsim({}, data.string());
  ASSERT_TRUE(d);
  HostRun r = RunHost(Login(*d));
  fs::remove_all(data);
  ASSERT_EQ(r.status, 0) << r.err;
  for (std::string raw : {"\x7f", "\xc2\x9b", "\xc2\x9c", "\xe2\x80\xae", "\xe2\x81\xa6"}) {
    EXPECT_EQ(r.out.find(raw), std::string::npos) << "raw " << ::testing::PrintToString(raw);
  }
  EXPECT_NE(r.out.find(R"(fw\u009b2J\u009d0;owned\u009c\u007f\u202e\u2066)"), std::string::npos);
  auto json = nlohmann::json::parse(r.out);
  EXPECT_EQ(json["asset"]["name"], host_name);
}

// On a terminal the progress line is drawn in place and cleared at the end.
TEST(HostCommandLine, ProgressLineOnATerminalOnly) {
  auto d = StartDevsim({"--fault", "delay", "--delay", "150"});
  ASSERT_TRUE(d);
  HostRun r = RunHost(Login(*d), {.pty = true});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("\r\x1b[Krequests answered: "), std::string::npos) << r.err;
  EXPECT_TRUE(r.err.ends_with("\r\x1b[K")) << ::testing::PrintToString(r.err);
  EXPECT_TRUE(nlohmann::json::accept(r.out));
}

// Output that is lost is a failure, told in one line; a reader that went away ends it quietly,
// as SIGPIPE ends other tools.
TEST(HostCommandLine, LostOutput) {
  auto d = StartDevsim();
  ASSERT_TRUE(d);
  const struct {
    const char* what;
    std::vector<std::string> args;
  } cases[] = {
      {"a device read", Login(*d)},
      {"the version", {"--version"}},
      {"the help", {"--help"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    HostRun r = RunHost(c.args, {.stdout_fd = full});
    close(full);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "could not write standard output: No space left on device\n");

    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    close(p[0]);
    r = RunHost(c.args, {.stdout_fd = p[1]});
    close(p[1]);
    EXPECT_EQ(r.signal, SIGPIPE);
    EXPECT_EQ(r.err, "");
  }
}

// The processes a process started, from each of its threads' lists.
std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "children");
    for (pid_t child; in >> child;) out.push_back(child);
  }
  return out;
}

// Gone, or ended and waiting for its parent to reap it.
bool Ended(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  if (stat.empty()) return true;
  std::size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z';
}

// Interrupted during a read, kyt-host clears its progress line, ends the provider and ends as
// the signal ends a process.
TEST(HostCommandLine, InterruptDuringARead) {
  auto d = StartDevsim({"--fault", "delay", "--delay", "150"});
  ASSERT_TRUE(d);
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(sig));
    std::vector<pid_t> providers;
    HostRun r =
        RunHost(Login(*d), {.pty = true, .watch = [&](pid_t pid, const HostRun& so_far) {
                              if (!providers.empty() ||
                                  so_far.err.find("requests answered: ") == std::string::npos)
                                return;
                              providers = ChildrenOf(pid);
                              kill(pid, sig);
                            }});
    EXPECT_EQ(r.signal, sig) << r.err;
    // The line cleared last; the provider's line on why it left may follow, on a line of its own.
    const std::size_t cleared = r.err.rfind("\r\x1b[K");
    ASSERT_NE(cleared, std::string::npos) << ::testing::PrintToString(r.err);
    const std::string after = r.err.substr(cleared + 4);
    EXPECT_TRUE(after.empty() || after == "! the provider ends on a signal signal=SIGTERM\r\n")
        << ::testing::PrintToString(r.err);
    EXPECT_EQ(r.out, "");
    ASSERT_EQ(providers.size(), 1u);
    auto deadline = Clock::now() + test::Scaled(5s);
    while (!Ended(providers[0]) && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(Ended(providers[0])) << "provider " << providers[0] << " still runs";
  }
}

}  // namespace
}  // namespace kyt::host
