// devsim: a Junos device simulator speaking NETCONF over SSH on loopback. `devsim --help` lists its
// flags; README.md says what each fault does.
//
// Prints the bound port on one line of standard output once it accepts connections. A missing
// host key file is generated (ed25519). The process ends by itself after --lifetime seconds
// (default 900) so a forgotten simulator never lingers; with --exit-with-stdin it also ends when
// its standard input closes, as it does when the process that started it dies.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <libssh/libssh.h>
#include <libssh/server.h>
#include <CLI/CLI.hpp>

#include "device.h"
#include "replies.h"

namespace {

// Every use is during startup, before a connection is accepted. As it never returns, callers go on
// without an else, as main does when it uses the store after its check.
[[noreturn]] void Die(const std::string& message) {
  std::fprintf(stderr, "devsim: %s\n", message.c_str());
  std::exit(2);
}

// Splits at the last separator, so an IPv6 address keeps its own colons: ::1:8300 gives ::1 and
// 8300. `what` names the flag in the error message.
std::pair<std::string, std::string> SplitAt(const std::string& s, char sep, const char* what) {
  auto at = s.rfind(sep);
  if (at == std::string::npos) Die(fmt::format("{} must be written A{}B: {}", what, sep, s));
  return {s.substr(0, at), s.substr(at + 1)};
}

// The words --fault accepts. The same table feeds the flag's check and the later lookup, so at()
// finds every word that passed. A new fault needs its entry here and its case in Device::Answer.
const std::map<std::string, devsim::Fault> kFaults = {
    {"delay", devsim::Fault::kDelay},
    {"hang", devsim::Fault::kHang},
    {"drop", devsim::Fault::kDrop},
    {"rpc-error", devsim::Fault::kRpcError},
    {"rpc-warning", devsim::Fault::kRpcWarning},
    {"malformed", devsim::Fault::kMalformed},
    {"bad-chunk", devsim::Fault::kBadChunk},
    {"trickle", devsim::Fault::kTrickle},
    {"oversize", devsim::Fault::kOversize},
    {"pad", devsim::Fault::kPad},
    {"disconnect", devsim::Fault::kDisconnect},
    {"extra-reply", devsim::Fault::kExtraReply},
    {"repeat-reply", devsim::Fault::kRepeatReply},
    {"notification-first", devsim::Fault::kNotificationFirst},
    {"wrong-message-id", devsim::Fault::kWrongMessageID},
    {"no-message-id", devsim::Fault::kNoMessageID},
    {"stderr", devsim::Fault::kStderr},
    {"root-name", devsim::Fault::kRootName},
    {"deaf", devsim::Fault::kDeaf},
};

const std::map<std::string, devsim::HelloKind> kHellos = {
    {"normal", devsim::HelloKind::kNormal},
    {"none", devsim::HelloKind::kNone},
    {"trickle", devsim::HelloKind::kTrickle},
    {"oversize", devsim::HelloKind::kOversize},
};

// The names come out in the map's order, which is alphabetical, and so does the list the flag's
// check is made from.
template <class Kind>
std::vector<std::string> Names(const std::map<std::string, Kind>& kinds) {
  std::vector<std::string> out;
  for (const auto& [name, kind] : kinds) out.push_back(name);
  return out;
}

// The caller gets the key. A file that exists but cannot be read ends the process instead of being
// replaced, since a new key would no longer match what clients have recorded.
ssh_key LoadOrMakeHostKey(const std::string& path) {
  ssh_key key = nullptr;
  if (access(path.c_str(), F_OK) == 0) {
    if (ssh_pki_import_privkey_file(path.c_str(), nullptr, nullptr, nullptr, &key) != SSH_OK) {
      Die("cannot read host key " + path);
    }
    return key;
  }
  if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) != SSH_OK) Die("cannot generate host key");
  // Saved without a passphrase, so the next run can load it unattended and present the same key.
  if (ssh_pki_export_privkey_file(key, nullptr, nullptr, nullptr, path.c_str()) != SSH_OK) {
    Die("cannot write host key " + path);
  }
  return key;
}

// A listening TCP socket on the address, with the system's largest backlog.
int Listen(const std::string& addr, const std::string& port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* res = nullptr;
  if (int rc = getaddrinfo(addr.c_str(), port.c_str(), &hints, &res); rc != 0) {
    Die(fmt::format("listen {}:{}: {}", addr, port, gai_strerror(rc)));
  }
  int fd = socket(res->ai_family, res->ai_socktype | SOCK_CLOEXEC, res->ai_protocol);
  int one = 1;
  // SO_REUSEADDR has to be set before bind; it lets a restarted simulator take the same port while
  // old connections are still in TIME_WAIT. The chain stops at the first failure, so errno belongs
  // to the call that failed.
  if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      bind(fd, res->ai_addr, res->ai_addrlen) != 0 || listen(fd, SOMAXCONN) != 0) {
    Die(fmt::format("listen {}:{}: {}", addr, port, std::strerror(errno)));
  }
  freeaddrinfo(res);
  return fd;
}

// What the command line asks of the simulator and of the process.
struct CommandLine {
  devsim::Settings settings;
  // Port 0 lets the system choose; main finds out the port and prints it.
  std::string listen = "127.0.0.1:0";
  std::string host_key_path;
  std::string known_hosts_out;
  unsigned lifetime = 900;
  bool revoked_host_key = false;
  bool exit_with_stdin = false;
};

// Ends the process after --help (status 0) and on a usage error (status 2).
CommandLine ParseCommandLine(int argc, char** argv) {
  CommandLine c;
  devsim::Settings& settings = c.settings;
  // Raw NAME:VALUE texts, split only after parsing has succeeded.
  std::vector<std::string> users, authorized_keys;
  std::string framing = "1.1", fault, hello, log_requests;
  // gap_ms starts from the setting's own default, so copying it back after the parse changes
  // nothing when --gap is not given.
  long delay_ms = 0, gap_ms = settings.gap.count();
  bool no_hello = false;

  CLI::App app{"A Junos device simulator speaking NETCONF over SSH on loopback"};
  // A flag given again wins over the earlier one: callers add theirs after the defaults.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_option("--listen", c.listen, "Address and port to listen on (port 0: any)")
      ->type_name("ADDR:PORT")
      ->default_val(c.listen);
  app.add_option("--data", settings.data_dir, "Folder of requests.txt and its replies (required)")
      ->type_name("DIR");
  app.add_option("--host-key", c.host_key_path,
                 "Host key file; a missing one is generated (ed25519) (required)")
      ->type_name("FILE");
  app.add_option("--known-hosts-out", c.known_hosts_out,
                 "Write the host key's known_hosts line ([ADDR]:PORT TYPE KEY) to this file")
      ->type_name("FILE");
  // Overrides the last-one-wins policy, so each --user adds a login. One value per flag keeps the
  // option from swallowing the words after it.
  app.add_option("--user", users, "A login by password; may be repeated")
      ->type_name("NAME:PASSWORD")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->expected(1)
      ->allow_extra_args(false);
  app.add_option("--authorized-key", authorized_keys, "A login by public key; may be repeated")
      ->type_name("NAME:PUBKEY_FILE")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->expected(1)
      ->allow_extra_args(false);
  app.add_option("--framing", framing,
                 "1.0: offer base 1.0 only; 1.1: 1.0 and 1.1 (chunked when the client offers 1.1)")
      ->check(CLI::IsMember({"1.0", "1.1"}))
      ->default_val(framing);
  app.add_option("--chunk-size", settings.chunk_size,
                 "Split each chunked reply into chunks of N bytes (0: one chunk)")
      ->type_name("N");
  app.add_flag("--insist-compression", settings.insist_compression,
               "Offer zlib@openssh.com compression only");
  app.add_flag("--prefixed-data", settings.prefixed_data,
               "Answer get-config and get-configuration with the configuration inside <nc:data>, "
               "as devices in strict mode do");
  app.add_option("--fault", fault, "The fault of the requests --fault-match picks")
      ->type_name("KIND")
      ->check(CLI::IsMember(Names(kFaults)));
  app.add_option("--fault-match", settings.fault_match,
                 "Requests holding TEXT get the fault (default: all but get-system-information)")
      ->type_name("TEXT");
  app.add_option("--fault-text", settings.fault_text,
                 "Message of rpc-error (default \"simulated failure\") and of disconnect");
  app.add_option("--delay", delay_ms, "Milliseconds before each reply of the delay fault")
      ->type_name("MS");
  app.add_option("--gap", gap_ms, "Milliseconds between the bytes of a trickle")
      ->type_name("MS")
      ->default_val(gap_ms);
  app.add_option("--size", settings.size,
                 "Bytes of the pad fault's reply, of stderr's text, of root-name's name")
      ->type_name("BYTES");
  app.add_option("--hello", hello, "The hello the device sends")
      ->type_name("KIND")
      ->check(CLI::IsMember(Names(kHellos)));
  app.add_flag("--no-hello", no_hello, "Never send a hello (as --hello none)");
  app.add_flag("--hang-after-accept", settings.hang_after_accept,
               "Take the TCP connection and never speak SSH");
  app.add_flag("--no-netconf", settings.no_netconf,
               "Refuse the netconf subsystem, as an SSH server that is no NETCONF device does");
  app.add_flag("--revoked-host-key", c.revoked_host_key,
               "--known-hosts-out also lists the key as @revoked");
  app.add_option("--log-requests", log_requests,
                 "Append every request answered, as inside <rpc>, to FILE, each ended by a NUL "
                 "byte (close-session is not written)")
      ->type_name("FILE");
  app.add_option("--lifetime", c.lifetime, "End after this many seconds")
      ->type_name("SECONDS")
      ->default_val(c.lifetime);
  app.add_flag("--exit-with-stdin", c.exit_with_stdin, "End when standard input closes");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help is an answer (status 0); every other parse error is a usage error.
    std::exit(app.exit(e) == 0 ? 0 : 2);
  }
  // Checked by hand after the parse, so --help works without them.
  if (settings.data_dir.empty() || c.host_key_path.empty())
    Die("--data and --host-key are required");
  for (const auto& user : users) {
    auto [u, p] = SplitAt(user, ':', "--user");
    // A name given twice keeps the later password.
    settings.passwords[u] = p;
  }
  for (const auto& key : authorized_keys) {
    // Splits at the first colon, unlike SplitAt, so the file's path may contain colons:
    // bob:/keys/a:b.pub gives bob and /keys/a:b.pub.
    auto at = key.find(':');
    if (at == std::string::npos) Die("--authorized-key must be written NAME:FILE");
    settings.authorized_keys[key.substr(0, at)] = key.substr(at + 1);
  }
  settings.chunked = framing == "1.1";
  // An absent flag leaves the text empty and the setting at its default; no word in the table
  // stands for kNone.
  if (!fault.empty()) settings.fault = kFaults.at(fault);
  if (!hello.empty()) settings.hello = kHellos.at(hello);
  // Comes after --hello is applied, so --no-hello wins when both are given.
  if (no_hello) settings.hello = devsim::HelloKind::kNone;
  settings.delay = std::chrono::milliseconds(delay_ms);
  settings.gap = std::chrono::milliseconds(gap_ms);
  if (!log_requests.empty()) {
    // Opened once and shared by all sessions. Append mode puts each write at the end of the file,
    // so sessions do not overwrite one another and a later run adds to the log.
    settings.request_log =
        ::open(log_requests.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (settings.request_log < 0) {
      Die(fmt::format("--log-requests {}: {}", log_requests, std::strerror(errno)));
    }
  }
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  const CommandLine cl = ParseCommandLine(argc, argv);
  const devsim::Settings& settings = cl.settings;
  // Loaded before the port is opened, so a bad data folder ends the process before any client
  // could connect.
  auto store = devsim::ReplyStore::Load(settings.data_dir);
  if (!store) Die(store.error().Message());

  // Writing to a client that has gone would otherwise kill the whole process; now the write fails
  // and only that session ends.
  std::signal(SIGPIPE, SIG_IGN);
  // Nothing handles SIGALRM, so its default action ends the process, sessions and all. A lifetime
  // of 0 sets no alarm, and the simulator then runs without a limit.
  alarm(cl.lifetime);
  if (cl.exit_with_stdin) {
    std::thread([] {
      char buf[256];
      for (;;) {
        ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
        // Input is thrown away; only its end, or an error other than an interrupted read, counts.
        if (n > 0 || (n < 0 && errno == EINTR)) continue;
        // _exit and not exit: session threads may still be running, and exit would destroy static
        // objects such as the tables above under them.
        _exit(0);
      }
    }).detach();
  }

  auto [addr, port_text] = SplitAt(cl.listen, ':', "--listen");
  ssh_key host_key = LoadOrMakeHostKey(cl.host_key_path);
  ssh_bind bind = ssh_bind_new();
  if (ssh_bind_options_set(bind, SSH_BIND_OPTIONS_IMPORT_KEY, host_key) != SSH_OK) {
    Die("cannot use host key");
  }
  int listener = Listen(addr, port_text);
  // libssh would listen with a backlog of 10 itself: past that, connects at once lose their SYNs
  // and wait a second for the retry. With our socket set it only loads the keys.
  ssh_bind_set_fd(bind, listener);
  if (ssh_bind_listen(bind) != SSH_OK) Die(std::string("listen: ") + ssh_get_error(bind));

  // Asks the socket for its port, since --listen may have said 0. sockaddr_storage has room for
  // either address family, and the family decides which structure the port is read from.
  sockaddr_storage sa{};
  socklen_t len = sizeof sa;
  getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len);
  int bound = ntohs(sa.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&sa)->sin6_port
                                             : reinterpret_cast<sockaddr_in*>(&sa)->sin_port);

  // Done before the port is printed, and the file is closed at the end of this block, so a caller
  // that waits for the port finds the file in place.
  if (!cl.known_hosts_out.empty()) {
    ssh_key pub = nullptr;
    char* b64 = nullptr;
    if (ssh_pki_export_privkey_to_pubkey(host_key, &pub) != SSH_OK ||
        ssh_pki_export_pubkey_base64(pub, &b64) != SSH_OK) {
      Die("cannot export host key");
    }
    std::ofstream out(cl.known_hosts_out, std::ios::trunc);
    std::string line =
        fmt::format("[{}]:{} {} {}\n", addr, bound, ssh_key_type_to_char(ssh_key_type(pub)), b64);
    out << line;
    // The key is also listed as revoked, which must outweigh the plain line.
    if (cl.revoked_host_key) out << "@revoked " << line;
    ssh_string_free_char(b64);
    ssh_key_free(pub);
    if (!out) Die("cannot write " + cl.known_hosts_out);
  }

  std::printf("%d\n", bound);
  // Standard output is buffered when it is a pipe, and main never returns to flush it; without
  // this a caller would wait for the port forever. The socket is already listening, so a client
  // may connect as soon as it reads the line.
  std::fflush(stdout);

  for (;;) {
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    // A failed accept, such as a client that gave up early, must not end the simulator.
    if (fd < 0) continue;
    // The key exchange's small packets must not wait on Nagle and delayed acknowledgements.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ssh_session s = ssh_new();
    if (ssh_bind_accept_fd(bind, s, fd) != SSH_OK) {
      ssh_free(s);
      close(fd);
      continue;
    }
    // One detached thread per client, so a session that hangs or sleeps does not hold up the
    // others. `s` is copied because the loop's variable goes away, and ServeSession frees the
    // session. Settings and store can go by reference because main never leaves this loop.
    std::thread([s, &settings, &store] { devsim::ServeSession(s, settings, *store); }).detach();
  }
}
