// devsim: a Junos device simulator speaking NETCONF over SSH on loopback.
//
//   devsim --listen 127.0.0.1:0 --data DIR --host-key FILE [--known-hosts-out FILE]
//          --user NAME:PASSWORD ... --authorized-key NAME:PUBKEY_FILE ...
//          [--framing 1.0|1.1] [--chunk-size N] [--prefixed-data] [--insist-compression]
//          [--fault delay|hang|drop|rpc-error|rpc-warning|malformed|bad-chunk|trickle|oversize|
//                   pad|disconnect|extra-reply|repeat-reply|notification-first|
//                   wrong-message-id|no-message-id|stderr]
//          [--fault-match TEXT] [--fault-text TEXT] [--delay MS] [--gap MS] [--size BYTES]
//          [--hello normal|none|trickle|oversize] [--no-hello] [--hang-after-accept] [--no-netconf]
//          [--revoked-host-key] [--log-requests FILE] [--lifetime SECONDS] [--exit-with-stdin]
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
#include <string>
#include <thread>

#include <fmt/format.h>
#include <libssh/libssh.h>
#include <libssh/server.h>

#include "device.h"
#include "replies.h"

namespace {

[[noreturn]] void Die(const std::string& message) {
  std::fprintf(stderr, "devsim: %s\n", message.c_str());
  std::exit(2);
}

std::pair<std::string, std::string> SplitAt(const std::string& s, char sep, const char* what) {
  auto at = s.rfind(sep);
  if (at == std::string::npos) Die(fmt::format("{} must be written A{}B: {}", what, sep, s));
  return {s.substr(0, at), s.substr(at + 1)};
}

devsim::Fault ParseFault(const std::string& s) {
  using devsim::Fault;
  if (s == "delay") return Fault::kDelay;
  if (s == "hang") return Fault::kHang;
  if (s == "drop") return Fault::kDrop;
  if (s == "rpc-error") return Fault::kRpcError;
  if (s == "rpc-warning") return Fault::kRpcWarning;
  if (s == "malformed") return Fault::kMalformed;
  if (s == "bad-chunk") return Fault::kBadChunk;
  if (s == "trickle") return Fault::kTrickle;
  if (s == "oversize") return Fault::kOversize;
  if (s == "pad") return Fault::kPad;
  if (s == "disconnect") return Fault::kDisconnect;
  if (s == "extra-reply") return Fault::kExtraReply;
  if (s == "repeat-reply") return Fault::kRepeatReply;
  if (s == "notification-first") return Fault::kNotificationFirst;
  if (s == "wrong-message-id") return Fault::kWrongMessageID;
  if (s == "no-message-id") return Fault::kNoMessageID;
  if (s == "stderr") return Fault::kStderr;
  if (s == "root-name") return Fault::kRootName;
  Die("unknown fault " + s);
}

devsim::HelloKind ParseHello(const std::string& s) {
  using devsim::HelloKind;
  if (s == "normal") return HelloKind::kNormal;
  if (s == "none") return HelloKind::kNone;
  if (s == "trickle") return HelloKind::kTrickle;
  if (s == "oversize") return HelloKind::kOversize;
  Die("unknown hello " + s);
}

ssh_key LoadOrMakeHostKey(const std::string& path) {
  ssh_key key = nullptr;
  if (access(path.c_str(), F_OK) == 0) {
    if (ssh_pki_import_privkey_file(path.c_str(), nullptr, nullptr, nullptr, &key) != SSH_OK) {
      Die("cannot read host key " + path);
    }
    return key;
  }
  if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) != SSH_OK) Die("cannot generate host key");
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
  if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      bind(fd, res->ai_addr, res->ai_addrlen) != 0 || listen(fd, SOMAXCONN) != 0) {
    Die(fmt::format("listen {}:{}: {}", addr, port, std::strerror(errno)));
  }
  freeaddrinfo(res);
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  devsim::Settings settings;
  std::string listen = "127.0.0.1:0";
  std::string host_key_path;
  std::string known_hosts_out;
  unsigned lifetime = 900;
  bool revoked_host_key = false;
  bool exit_with_stdin = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Die(a + " needs a value");
      return argv[++i];
    };
    if (a == "--listen")
      listen = value();
    else if (a == "--data")
      settings.data_dir = value();
    else if (a == "--host-key")
      host_key_path = value();
    else if (a == "--known-hosts-out")
      known_hosts_out = value();
    else if (a == "--user") {
      auto [u, p] = SplitAt(value(), ':', "--user");
      settings.passwords[u] = p;
    } else if (a == "--authorized-key") {
      std::string v = value();
      auto at = v.find(':');
      if (at == std::string::npos) Die("--authorized-key must be written NAME:FILE");
      settings.authorized_keys[v.substr(0, at)] = v.substr(at + 1);
    } else if (a == "--framing") {
      std::string f = value();
      if (f != "1.0" && f != "1.1") Die("--framing is 1.0 or 1.1");
      settings.chunked = f == "1.1";
    } else if (a == "--chunk-size")
      settings.chunk_size = std::stoul(value());
    else if (a == "--insist-compression")
      settings.insist_compression = true;
    else if (a == "--prefixed-data")
      settings.prefixed_data = true;
    else if (a == "--fault")
      settings.fault = ParseFault(value());
    else if (a == "--fault-match")
      settings.fault_match = value();
    else if (a == "--fault-text")
      settings.fault_text = value();
    else if (a == "--gap")
      settings.gap = std::chrono::milliseconds(std::stol(value()));
    else if (a == "--size")
      settings.size = std::stoul(value());
    else if (a == "--hello")
      settings.hello = ParseHello(value());
    else if (a == "--revoked-host-key")
      revoked_host_key = true;
    else if (a == "--delay")
      settings.delay = std::chrono::milliseconds(std::stol(value()));
    else if (a == "--hang-after-accept")
      settings.hang_after_accept = true;
    else if (a == "--no-netconf")
      settings.no_netconf = true;
    else if (a == "--no-hello")
      settings.hello = devsim::HelloKind::kNone;
    else if (a == "--exit-with-stdin")
      exit_with_stdin = true;
    else if (a == "--log-requests") {
      std::string path = value();
      settings.request_log = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      if (settings.request_log < 0)
        Die(fmt::format("--log-requests {}: {}", path, std::strerror(errno)));
    } else if (a == "--lifetime")
      lifetime = static_cast<unsigned>(std::stoul(value()));
    else
      Die("unknown option " + a);
  }
  if (settings.data_dir.empty() || host_key_path.empty()) Die("--data and --host-key are required");
  auto store = devsim::ReplyStore::Load(settings.data_dir);
  if (!store) Die(store.error().Message());

  std::signal(SIGPIPE, SIG_IGN);
  alarm(lifetime);
  if (exit_with_stdin) {
    std::thread([] {
      char buf[256];
      for (;;) {
        ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
        if (n > 0 || (n < 0 && errno == EINTR)) continue;
        _exit(0);
      }
    }).detach();
  }

  auto [addr, port_text] = SplitAt(listen, ':', "--listen");
  ssh_key host_key = LoadOrMakeHostKey(host_key_path);
  ssh_bind bind = ssh_bind_new();
  if (ssh_bind_options_set(bind, SSH_BIND_OPTIONS_IMPORT_KEY, host_key) != SSH_OK) {
    Die("cannot use host key");
  }
  int listener = Listen(addr, port_text);
  // libssh would listen with a backlog of 10 itself: past that, connects at once lose their SYNs
  // and wait a second for the retry. With our socket set it only loads the keys.
  ssh_bind_set_fd(bind, listener);
  if (ssh_bind_listen(bind) != SSH_OK) Die(std::string("listen: ") + ssh_get_error(bind));

  sockaddr_storage sa{};
  socklen_t len = sizeof sa;
  getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len);
  int bound = ntohs(sa.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&sa)->sin6_port
                                             : reinterpret_cast<sockaddr_in*>(&sa)->sin_port);

  if (!known_hosts_out.empty()) {
    ssh_key pub = nullptr;
    char* b64 = nullptr;
    if (ssh_pki_export_privkey_to_pubkey(host_key, &pub) != SSH_OK ||
        ssh_pki_export_pubkey_base64(pub, &b64) != SSH_OK) {
      Die("cannot export host key");
    }
    std::ofstream out(known_hosts_out, std::ios::trunc);
    std::string line =
        fmt::format("[{}]:{} {} {}\n", addr, bound, ssh_key_type_to_char(ssh_key_type(pub)), b64);
    out << line;
    // The key is also listed as revoked, which must outweigh the plain line.
    if (revoked_host_key) out << "@revoked " << line;
    ssh_string_free_char(b64);
    ssh_key_free(pub);
    if (!out) Die("cannot write " + known_hosts_out);
  }

  std::printf("%d\n", bound);
  std::fflush(stdout);

  for (;;) {
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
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
    std::thread([s, &settings, &store] { devsim::ServeSession(s, settings, *store); }).detach();
  }
}
