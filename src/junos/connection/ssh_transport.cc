#include "junos/connection/ssh_transport.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "junos/connection/device_loop.h"
#include "junos/connection/known_hosts.h"
#include "junos/connection/libssh.h"
#include "utils/cancel.h"
#include "utils/strings.h"
#include "utils/waiter.h"

namespace kyt::junos {

namespace {

// poll() and libssh wait in real time, so the limits they wait under are on the real clock.
using Clock = std::chrono::steady_clock;

std::string ErrnoText(int e) { return std::strerror(e); }

// libssh's error text, which may quote the peer (a disconnect reason, a banner): shown as outside
// text is.
Error SshError(const Libssh& ssh, std::string_view what, void* session) {
  return Errorf("ssh: {}: {}", what, EscapeShown(ssh.get_error(session)));
}

// "A (does not exist), B": the stores a host-key verdict came from.
std::string StoresText(const std::vector<std::string>& files, const std::vector<bool>& missing) {
  std::string out;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (files[i].empty()) continue;
    if (!out.empty()) out += ", ";
    out += EscapeShown(files[i]);
    if (i < missing.size() && missing[i]) out += " (does not exist)";
  }
  return out.empty() ? "none" : out;
}

Status VerifyHostKey(const Libssh& ssh, ssh_session s, const SshDial& d, int port,
                     const KnownHostEntries& known) {
  ssh_key server = nullptr;
  if (ssh.get_server_publickey(s, &server) != SSH_OK || server == nullptr) {
    return Fail(SshError(ssh, "host key verification failed", s));
  }
  char* b64 = nullptr;
  int rc = ssh.pki_export_pubkey_base64(server, &b64);
  ssh.key_free(server);
  std::optional<std::string> key;
  if (rc == SSH_OK && b64 != nullptr) {
    if (auto bytes = DecodeBase64(b64)) key = std::move(*bytes);
  }
  ssh.string_free_char(b64);
  if (!key) return Fail("ssh: host key verification failed: the host key cannot be read");
  const std::vector<std::string> files = {d.known_hosts, d.global_known_hosts};
  const std::string name = KnownHostsName(d.host, port);
  const HostKeyVerdict verdict = known.Check(*key);
  if (verdict.status == HostKeyStatus::kKnown) return {};
  // What OpenSSH's client says too: the key offered, where the stored one is, where it looked.
  std::string where;
  if (verdict.line != 0 && verdict.store < files.size()) {
    where = fmt::format(", {} at {}:{}",
                        verdict.status == HostKeyStatus::kRevoked ? "revoked" : "the stored key is",
                        EscapeShown(files[verdict.store]), verdict.line);
  }
  auto refuse = [&](std::string_view why) {
    return Fail(fmt::format(
        "ssh: host key verification failed: {}: {} offers {} key {}{}; known hosts files "
        "consulted: {}",
        why, EscapeShown(name), EscapeShown(HostKeyType(*key)), HostKeyFingerprint(*key), where,
        StoresText(files, verdict.missing)));
  };
  switch (verdict.status) {
    case HostKeyStatus::kKnown:
      return {};
    case HostKeyStatus::kChanged:
      return refuse("the host key has changed");
    case HostKeyStatus::kOtherType:
      return refuse("a key of another type is known for this host");
    case HostKeyStatus::kRevoked:
      return refuse("the host key is revoked");
    case HostKeyStatus::kCertAuthority:
      return refuse(
          "the host is known only by a certificate authority (@cert-authority), and host certificates are not supported");
    case HostKeyStatus::kUnknown:
      break;
  }
  return refuse("the host key is unknown");
}

// What the client offers, strongest first: libssh's own choice, written out so that nothing else
// is offered (libssh's default adds zlib compression, and its cipher list ends with an empty
// name).
constexpr const char* kKeyExchanges =
    "curve25519-sha256,curve25519-sha256@libssh.org,ecdh-sha2-nistp256,ecdh-sha2-nistp384,"
    "ecdh-sha2-nistp521,diffie-hellman-group18-sha512,diffie-hellman-group16-sha512,"
    "diffie-hellman-group-exchange-sha256,diffie-hellman-group14-sha256";
constexpr const char* kCiphers =
    "chacha20-poly1305@openssh.com,aes256-gcm@openssh.com,aes128-gcm@openssh.com,aes256-ctr,"
    "aes192-ctr,aes128-ctr";
constexpr const char* kMacs =
    "hmac-sha2-256-etm@openssh.com,hmac-sha2-512-etm@openssh.com,hmac-sha2-256,hmac-sha2-512";
constexpr const char* kNoCompression = "none";
constexpr std::string_view kHostKeyAlgorithms[] = {"ssh-ed25519",
                                                   "ecdsa-sha2-nistp521",
                                                   "ecdsa-sha2-nistp384",
                                                   "ecdsa-sha2-nistp256",
                                                   "sk-ssh-ed25519@openssh.com",
                                                   "sk-ecdsa-sha2-nistp256@openssh.com",
                                                   "rsa-sha2-512",
                                                   "rsa-sha2-256"};

// The host-key algorithms offered: first those of the key types the stores hold for the host, so
// that the device shows a key that can be checked, then the others, each part in the order above.
std::string HostKeyOffer(const std::vector<std::string>& known_types) {
  std::string known, rest;
  for (std::string_view algorithm : kHostKeyAlgorithms) {
    std::string_view type = algorithm.starts_with("rsa-sha2-") ? "ssh-rsa" : algorithm;
    bool held = std::find(known_types.begin(), known_types.end(), type) != known_types.end();
    std::string& list = held ? known : rest;
    if (!list.empty()) list += ',';
    list += algorithm;
  }
  if (known.empty()) return rest;
  return rest.empty() ? known : known + "," + rest;
}

void SetTimeout(const Libssh& ssh, ssh_session s, std::chrono::milliseconds limit) {
  long ms = std::max<long>(1, static_cast<long>(limit.count()));
  long sec = ms / 1000;
  long usec = (ms % 1000) * 1000;
  ssh.options_set(s, SSH_OPTIONS_TIMEOUT, &sec);
  ssh.options_set(s, SSH_OPTIONS_TIMEOUT_USEC, &usec);
}

// Sets what the client offers; libssh is given no store, so it opens no file of ours.
Status SetOffer(const Libssh& ssh, ssh_session s, const std::string& host_keys) {
  const std::pair<ssh_options_e, const char*> offer[] = {
      {SSH_OPTIONS_KEY_EXCHANGE, kKeyExchanges},
      {SSH_OPTIONS_HOSTKEYS, host_keys.c_str()},
      {SSH_OPTIONS_CIPHERS_C_S, kCiphers},
      {SSH_OPTIONS_CIPHERS_S_C, kCiphers},
      {SSH_OPTIONS_HMAC_C_S, kMacs},
      {SSH_OPTIONS_HMAC_S_C, kMacs},
      {SSH_OPTIONS_COMPRESSION_C_S, kNoCompression},
      {SSH_OPTIONS_COMPRESSION_S_C, kNoCompression},
      // It would read them to order the host-key algorithms, which the offer above already does.
      {SSH_OPTIONS_KNOWNHOSTS, "/dev/null"},
      {SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null"},
  };
  for (const auto& [option, value] : offer) {
    if (ssh.options_set(s, option, value) != SSH_OK) {
      return Fail(SshError(ssh, "could not set the algorithms offered", s));
    }
  }
  return {};
}

// Non-blocking connect with a limit, over every address the resolver gives.
Result<int> DialTcp(const std::string& host, const std::string& port,
                    std::chrono::milliseconds limit) {
  std::string where =
      host.find(':') == std::string::npos ? host + ":" + port : "[" + host + "]:" + port;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &res); rc != 0) {
    return Fail(fmt::format("dial tcp {}: lookup {}: {}", EscapeShown(where), EscapeShown(host),
                            gai_strerror(rc)));
  }
  auto deadline = Clock::now() + limit;
  std::string last = "no address";
  for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (fd < 0) {
      last = ErrnoText(errno);
      continue;
    }
    int rc = connect(fd, ai->ai_addr, ai->ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS) {
      // Waits in slices, so a call given up on stops dialling.
      pollfd p{fd, POLLOUT, 0};
      int n = 0;
      bool cancelled = false;
      for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        n = poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 50)));
        if (n != 0) break;
        if (CancelToken* t = CurrentCancelToken(); t != nullptr && t->Cancelled()) {
          cancelled = true;
          break;
        }
      }
      if (n == 0) {
        close(fd);
        last = cancelled ? "dial abandoned: the call was cancelled" : "i/o timeout";
        break;
      }
      int err = 0;
      socklen_t len = sizeof err;
      if (n < 0)
        err = errno;
      else
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
      rc = err == 0 ? 0 : -1;
      errno = err;
    }
    if (rc != 0) {
      last = ErrnoText(errno);
      close(fd);
      continue;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // libssh sets this only on sockets it opens itself; without it the key exchange's small
    // packets wait on Nagle and the peer's delayed acknowledgement.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    freeaddrinfo(res);
    return fd;
  }
  freeaddrinfo(res);
  return Fail(fmt::format("dial tcp {}: {}", EscapeShown(where), last));
}

// What a peer that gave libssh no SSH identification sends first, asked again on a connection of
// its own, once the first is closed: libssh skips lines before the identification and keeps none of
// them, so a web server would only show as a closed socket. The same identification line goes out
// first, since many servers (HTTP) speak only when spoken to. Empty when nothing came within the
// limit or the peer does send an identification line.
std::string NotSshFirstBytes(const std::string& host, const std::string& port,
                             Clock::time_point deadline) {
  auto left = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  };
  if (left().count() <= 0) return {};
  auto fd = DialTcp(host, port, left());
  if (!fd) return {};
  constexpr std::string_view kIdentification = "SSH-2.0-libssh\r\n";
  std::string got;
  if (send(*fd, kIdentification.data(), kIdentification.size(), MSG_NOSIGNAL) ==
      static_cast<ssize_t>(kIdentification.size())) {
    constexpr std::size_t kEnough = 256;  // past any identification line (255 at most)
    char buf[kEnough];
    while (got.size() < kEnough) {
      auto wait = left();
      if (wait.count() <= 0) break;
      if (CancelToken* t = CurrentCancelToken(); t != nullptr && t->Cancelled()) break;
      pollfd p{*fd, POLLIN, 0};
      int n = poll(&p, 1, static_cast<int>(std::min<std::int64_t>(wait.count(), 50)));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      if (n == 0) continue;
      ssize_t r = recv(*fd, buf, kEnough - got.size(), 0);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got.append(buf, static_cast<std::size_t>(r));
    }
  }
  close(*fd);
  // An identification line at the start or after other lines: an SSH server after all.
  if (got.starts_with("SSH-") || got.find("\nSSH-") != std::string::npos) return {};
  return got;
}

// "not an SSH server" with the first bytes quoted.
std::string NotSshText(std::string_view first) {
  return fmt::format("not an SSH server: the first bytes it sent are {}", QuoteShown(first));
}

// libssh closes a socket handed to it on some paths and not on others. Our duplicate keeps the
// socket alive, so when `fd` still names that same socket it was left open, and is closed here;
// a number reused by anything else names another file and is left alone.
void CloseSocketPair(int fd, int dup_fd) {
  if (dup_fd < 0) return;
  struct stat a {
  }, b{};
  if (fd >= 0 && fstat(fd, &a) == 0 && fstat(dup_fd, &b) == 0 && a.st_dev == b.st_dev &&
      a.st_ino == b.st_ino) {
    close(fd);
  }
  close(dup_fd);
}

// The channel's stderr stream, which NETCONF does not use: dropped as it arrives, where libssh
// would keep all of it until read, and its first bytes logged once. Lives as long as the channel.
class StderrSink {
 public:
  explicit StderrSink(std::function<void(const std::string&)> log) : log_(std::move(log)) {
    callbacks_.userdata = this;
    callbacks_.channel_data_function = &StderrSink::OnData;
    ssh_callbacks_init(&callbacks_);
  }
  StderrSink(const StderrSink&) = delete;
  StderrSink& operator=(const StderrSink&) = delete;

  Status Attach(const Libssh& ssh, ssh_channel c) {
    if (ssh.set_channel_callbacks(c, &callbacks_) != SSH_OK) {
      return Fail("ssh: could not open session channel: out of memory");
    }
    return {};
  }

 private:
  static int OnData(ssh_session, ssh_channel, void* data, uint32_t len, int is_stderr, void* self) {
    if (is_stderr == 0) return 0;  // left for the channel's reads
    auto* sink = static_cast<StderrSink*>(self);
    if (!sink->logged_ && sink->log_) {
      sink->logged_ = true;
      sink->log_(fmt::format(
          "discarding what the device sends on the SSH stderr stream, which NETCONF does not use; "
          "it starts with {}",
          QuoteShown(std::string_view(static_cast<const char*>(data), len))));
    }
    return static_cast<int>(std::min<uint32_t>(len, INT_MAX));
  }

  ssh_channel_callbacks_struct callbacks_{};
  std::function<void(const std::string&)> log_;
  bool logged_ = false;  // the channel is read by one thread at a time
};

// The session in libssh's non-blocking mode: a read or write that cannot go on waits for the
// socket through the device loop, so that on a fiber it holds no thread. Only the holder of the
// NETCONF session's turn reads or writes, so libssh never runs for one session on two threads.
class SshTransport final : public Transport {
 public:
  SshTransport(const Libssh& ssh, ssh_session s, ssh_channel c, int fd, int wake_fd,
               std::unique_ptr<StderrSink> stderr_sink)
      : ssh_(ssh),
        session_(s),
        channel_(c),
        fd_(fd),
        wake_fd_(wake_fd),
        stderr_sink_(std::move(stderr_sink)) {}

  ~SshTransport() override {
    if (channel_ != nullptr) {
      ssh_.channel_close(channel_);
      ssh_.channel_free(channel_);
    }
    if (session_ != nullptr) {
      ssh_.disconnect(session_);
      ssh_.free(session_);
    }
    CloseSocketPair(fd_, wake_fd_);
  }

  Result<std::size_t> Read(std::string& into, std::size_t cap,
                           std::chrono::milliseconds wait) override {
    const auto deadline = waiter_.clock().Now() + wait;
    for (bool waited = false;;) {
      // What the channel holds, after the packets that came are taken in (key exchanges and the
      // stderr stream among them).
      int ready = ssh_.channel_poll(channel_, 0);
      if (ready > 0) {
        auto n = static_cast<std::size_t>(ready);
        n = std::min({n, cap, std::size_t{1} << 20});
        std::size_t old = into.size();
        into.resize(old + n);
        int got =
            ssh_.channel_read_nonblocking(channel_, into.data() + old, static_cast<uint32_t>(n), 0);
        into.resize(old + static_cast<std::size_t>(std::max(got, 0)));
        if (got > 0) return static_cast<std::size_t>(got);
        ready = got;
      }
      // A device's disconnect ends the channel too, and is told as the error it is.
      if (ready == SSH_ERROR || (ssh_.get_status(session_) & SSH_CLOSED_ERROR) != 0) {
        return Fail(SshError(ssh_, "read failed", session_));
      }
      if (ready == SSH_EOF || ssh_.channel_is_eof(channel_) || ssh_.channel_is_closed(channel_)) {
        return Fail(EndOfStream());
      }
      if (waited || waiter_.clock().Now() >= deadline) return 0;
      (void)WaitForSocket(fd_, Events(), waiter_, deadline);
      waited = true;
    }
  }

  Status Write(std::string_view bytes, std::chrono::milliseconds limit) override {
    const auto deadline = waiter_.clock().Now() + limit;
    while (!bytes.empty()) {
      auto chunk = static_cast<uint32_t>(std::min<std::size_t>(bytes.size(), 1 << 20));
      int n = ssh_.channel_write(channel_, bytes.data(), chunk);
      if (n < 0) return Fail(SshError(ssh_, "write failed", session_));
      bytes.remove_prefix(static_cast<std::size_t>(n));
      if (bytes.empty()) break;
      // The device's window is full, or a key exchange holds the channel: the device must read
      // or answer first. What the socket did not take yet leaves as later reads wait.
      if (waiter_.clock().Now() >= deadline) {
        return Fail(
            fmt::format("ssh: write failed: the device took no more within {}", LimitText(limit)));
      }
      (void)WaitForSocket(fd_, Events(), waiter_, deadline);
    }
    return {};
  }

  void Wake() override { waiter_.Wake(); }

  // Shuts the socket through our own duplicate, so the number is never reused under us.
  void Interrupt() override {
    shutdown(wake_fd_, SHUT_RDWR);
    waiter_.Wake();
  }

 private:
  // What the next wait is for: the device's bytes, and room on the socket while libssh holds
  // bytes the socket has not taken.
  short Events() const {
    short events = POLLIN;
    if ((ssh_.get_status(session_) & SSH_WRITE_PENDING) != 0) events |= POLLOUT;
    return events;
  }

  const Libssh& ssh_;
  ssh_session session_;
  ssh_channel channel_;
  int fd_;                                   // the socket libssh runs on
  int wake_fd_;                              // our duplicate of it
  std::unique_ptr<StderrSink> stderr_sink_;  // after the channel: it outlives it
  Waiter waiter_;                            // the turn holder's, one at a time
};

struct SessionOwner {
  explicit SessionOwner(const Libssh& l) : ssh(l) {}
  const Libssh& ssh;
  ssh_session s = nullptr;
  ssh_channel c = nullptr;
  int fd = -1;
  int wake = -1;
  std::unique_ptr<StderrSink> stderr_sink;  // freed after the channel
  ~SessionOwner() { Close(); }
  void Close() {
    if (c != nullptr) ssh.channel_free(c);
    if (s != nullptr) {
      ssh.disconnect(s);
      ssh.free(s);
    }
    CloseSocketPair(fd, wake);
    c = nullptr;
    s = nullptr;
    fd = -1;
    wake = -1;
  }
};

}  // namespace

Result<int> ParsePort(std::string_view text) {
  int port = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc() || end != text.data() + text.size() || port < 1 || port > 65535)
    return Fail(fmt::format("invalid port {}", EscapeShown(text)));
  return port;
}

Result<std::unique_ptr<Transport>> DialSsh(const SshDial& d) {
  auto parsed_port = ParsePort(d.port);
  if (!parsed_port) {
    return Fail(Error::Wrap(parsed_port.error(), fmt::format("dial tcp {}", EscapeShown(d.host))));
  }
  int port = *parsed_port;
  // Its one descriptor is the process's, opened before any of the connection's: it takes the
  // lowest free number, not one above a descriptor the connection closes again.
  StartDeviceLoop();
  // The stores before anything is dialled: one that cannot be read (or is no regular file, which
  // could hold the read without end) refuses the connect at once.
  // They are scanned once, here: the check after the key exchange uses what this scan found.
  auto stores = ReadKnownHosts({d.known_hosts, d.global_known_hosts});
  if (!stores) return Fail(Error::Wrap(stores.error(), "ssh"));
  const KnownHostEntries known(std::move(*stores), KnownHostsName(d.host, port));
  const std::string host_keys = HostKeyOffer(known.KeyTypes());
  // The TCP dial before libssh: one that fails waits for no library, and one that succeeds overlaps
  // the loading that a fresh provider starts after its handshake.
  KYT_ASSIGN_OR_RETURN(const int fd, DialTcp(d.host, d.port, d.connect_limit));
  auto lib = LoadLibssh();
  if (!lib) {
    close(fd);
    return Fail(Error::Wrap(lib.error(), "ssh"));
  }
  const Libssh& ssh = **lib;
  SessionOwner o{ssh};
  o.fd = fd;
  o.wake = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (o.wake < 0) {
    int e = errno;
    close(fd);
    return Fail(fmt::format("ssh: could not create session: {}", ErrnoText(e)));
  }
  // A call given up on ends the handshake: the shut socket fails whatever libssh waits for. The
  // registration ends before the owner closes the descriptor.
  CancelToken::Registration on_cancel;
  if (CancelToken* t = CurrentCancelToken(); t != nullptr) {
    on_cancel = t->OnCancel([wake = o.wake] { shutdown(wake, SHUT_RDWR); });
  }
  o.s = ssh.new_session();
  if (o.s == nullptr) return Fail("ssh: could not create session: out of memory");
  bool no = false;
  int socket_fd = fd;
  ssh.options_set(o.s, SSH_OPTIONS_PROCESS_CONFIG, &no);
  ssh.options_set(o.s, SSH_OPTIONS_HOST, d.host.c_str());
  ssh.options_set(o.s, SSH_OPTIONS_PORT, &port);
  ssh.options_set(o.s, SSH_OPTIONS_USER, d.user.c_str());
  KYT_RETURN_IF_ERROR(SetOffer(ssh, o.s, host_keys));
  // libssh expands it from the password database at every connect otherwise, a file read each.
  if (!d.ssh_dir.empty()) ssh.options_set(o.s, SSH_OPTIONS_SSH_DIR, d.ssh_dir.c_str());
  if (ssh.options_set(o.s, SSH_OPTIONS_FD, &socket_fd) != SSH_OK) {
    return Fail("ssh: could not use the connection");
  }

  auto deadline = Clock::now() + d.handshake_limit;
  auto left = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  };
  auto step = [&](const char* what) -> Status {
    if (left().count() <= 0) return Fail(fmt::format("ssh: {}: time limit exceeded", what));
    SetTimeout(ssh, o.s, left());
    return {};
  };
  auto cancelled = [] {
    CancelToken* t = CurrentCancelToken();
    return t != nullptr && t->Cancelled();
  };
  auto failed = [&](const char* what) {
    if (cancelled()) return Fail("ssh: dial abandoned: the call was cancelled");
    return Fail(SshError(ssh, what, o.s));
  };

  KYT_RETURN_IF_ERROR(step("handshake failed"));
  if (ssh.connect(o.s) != SSH_OK) {
    Status st = failed("handshake failed");
    if (!cancelled() && ssh.get_serverbanner(o.s) == nullptr) {
      // The second look is a connection of its own, so this one ends first: the limit on
      // connects per address holds for connections only while each connect holds at most one.
      // The registration ends before the socket it shuts does.
      on_cancel = {};
      o.Close();
      if (std::string first = NotSshFirstBytes(d.host, d.port, deadline); !first.empty())
        return Fail("ssh: handshake failed: " + NotSshText(first));
    }
    return Fail(st.error());
  }

  // Host key before any secret leaves this side.
  KYT_RETURN_IF_ERROR(VerifyHostKey(ssh, o.s, d, port, known));

  KYT_RETURN_IF_ERROR(step("authentication failed"));
  int rc = d.key ? ssh.userauth_publickey(o.s, nullptr, d.key.get())
                 : ssh.userauth_password(o.s, nullptr, d.password.c_str());
  if (rc != SSH_AUTH_SUCCESS) {
    if (rc == SSH_AUTH_ERROR) return failed("authentication failed");
    return Fail(fmt::format("ssh: unable to authenticate, attempted method {}",
                            d.key ? "publickey" : "password"));
  }

  KYT_RETURN_IF_ERROR(step("session channel"));
  o.c = ssh.channel_new(o.s);
  if (o.c == nullptr) return failed("could not open session channel");
  o.stderr_sink = std::make_unique<StderrSink>(d.debug_log);
  KYT_RETURN_IF_ERROR(o.stderr_sink->Attach(ssh, o.c));
  if (ssh.channel_open_session(o.c) != SSH_OK) return failed("could not open session channel");
  KYT_RETURN_IF_ERROR(step("subsystem request"));
  if (ssh.channel_request_subsystem(o.c, "netconf") != SSH_OK)
    return failed("subsystem request netconf failed");
  // From here every wait on the device is the session's, each with its limit.
  ssh.set_blocking(o.s, 0);

  auto t = std::make_unique<SshTransport>(ssh, o.s, o.c, o.fd, o.wake, std::move(o.stderr_sink));
  o.s = nullptr;
  o.c = nullptr;
  o.fd = -1;
  o.wake = -1;
  return std::unique_ptr<Transport>(std::move(t));
}

}  // namespace kyt::junos
