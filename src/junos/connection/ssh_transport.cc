#include "junos/connection/ssh_transport.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>

#include <fmt/format.h>
#include <libssh/libssh.h>

namespace kyt::junos {

namespace {

using Clock = std::chrono::steady_clock;

// Refuses any prompt: keys are parsed without a pass phrase, never from a terminal.
int NoPassphrase(const char*, char*, size_t, int, int, void*) { return -1; }

bool LooksEncrypted(std::string_view bytes) {
  if (bytes.find("ENCRYPTED") != std::string_view::npos) return true;
  // OpenSSH format: the cipher name follows the magic inside the base64 body; "none" is clear.
  return bytes.find("BEGIN OPENSSH PRIVATE KEY") != std::string_view::npos &&
         bytes.find("b3BlbnNzaC1rZXktdjEAAAAABG5vbmU") == std::string_view::npos;
}

std::string ErrnoText(int e) { return std::strerror(e); }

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
    return Fail(fmt::format("dial tcp {}: lookup {}: {}", where, host, gai_strerror(rc)));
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
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      pollfd p{fd, POLLOUT, 0};
      int n = left.count() > 0 ? poll(&p, 1, static_cast<int>(left.count())) : 0;
      if (n == 0) {
        close(fd);
        last = "i/o timeout";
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
    freeaddrinfo(res);
    return fd;
  }
  freeaddrinfo(res);
  return Fail(fmt::format("dial tcp {}: {}", where, last));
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

class SshTransport final : public Transport {
 public:
  SshTransport(ssh_session s, ssh_channel c, int fd, int wake_fd)
      : session_(s), channel_(c), fd_(fd), wake_fd_(wake_fd) {}

  ~SshTransport() override {
    if (channel_ != nullptr) {
      ssh_channel_close(channel_);
      ssh_channel_free(channel_);
    }
    if (session_ != nullptr) {
      ssh_disconnect(session_);
      ssh_free(session_);
    }
    CloseSocketPair(fd_, wake_fd_);
  }

  Result<std::size_t> Read(char* buf, std::size_t cap, std::chrono::milliseconds wait) override {
    int ms = static_cast<int>(std::max<std::int64_t>(1, wait.count()));
    int n = ssh_channel_read_timeout(
        channel_, buf, static_cast<uint32_t>(std::min<std::size_t>(cap, 1 << 20)), 0, ms);
    if (n > 0) return static_cast<std::size_t>(n);
    if (n == SSH_ERROR) return Fail(fmt::format("ssh: read failed: {}", ssh_get_error(session_)));
    if (ssh_channel_is_eof(channel_) || ssh_channel_is_closed(channel_)) return Fail("EOF");
    return 0;
  }

  Status Write(std::string_view bytes, std::chrono::milliseconds limit) override {
    SetTimeout(session_, limit);
    while (!bytes.empty()) {
      auto chunk = static_cast<uint32_t>(std::min<std::size_t>(bytes.size(), 1 << 20));
      int n = ssh_channel_write(channel_, bytes.data(), chunk);
      if (n == SSH_ERROR || n <= 0)
        return Fail(fmt::format("ssh: write failed: {}", ssh_get_error(session_)));
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }

  // Shuts the socket through our own duplicate, so the number is never reused under us.
  void Interrupt() override { shutdown(wake_fd_, SHUT_RDWR); }

  static void SetTimeout(ssh_session s, std::chrono::milliseconds limit) {
    long ms = std::max<long>(1, static_cast<long>(limit.count()));
    long sec = ms / 1000;
    long usec = (ms % 1000) * 1000;
    ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &sec);
    ssh_options_set(s, SSH_OPTIONS_TIMEOUT_USEC, &usec);
  }

 private:
  ssh_session session_;
  ssh_channel channel_;
  int fd_;       // the socket libssh runs on
  int wake_fd_;  // our duplicate of it
};

struct SessionOwner {
  ssh_session s = nullptr;
  ssh_channel c = nullptr;
  int fd = -1;
  int wake = -1;
  ~SessionOwner() {
    if (c != nullptr) ssh_channel_free(c);
    if (s != nullptr) {
      ssh_disconnect(s);
      ssh_free(s);
    }
    CloseSocketPair(fd, wake);
  }
};

}  // namespace

Result<SshKey> ParsePrivateKey(std::string_view bytes) {
  std::string text(bytes);
  ssh_key key = nullptr;
  if (ssh_pki_import_privkey_base64(text.c_str(), nullptr, &NoPassphrase, nullptr, &key) !=
          SSH_OK ||
      key == nullptr) {
    if (LooksEncrypted(bytes)) return Fail("ssh: this private key is passphrase protected");
    return Fail("ssh: no key found");
  }
  return SshKey(key, [](ssh_key_struct* k) { ssh_key_free(k); });
}

Result<std::unique_ptr<Transport>> DialSsh(const SshDial& d) {
  int port = 0;
  auto [end, ec] = std::from_chars(d.port.data(), d.port.data() + d.port.size(), port);
  if (ec != std::errc() || end != d.port.data() + d.port.size() || port < 1 || port > 65535) {
    return Fail(fmt::format("dial tcp {}: invalid port {}", d.host, d.port));
  }
  auto fd = DialTcp(d.host, d.port, d.connect_limit);
  if (!fd) return Fail(fd.error());
  SessionOwner o;
  o.fd = *fd;
  o.wake = fcntl(*fd, F_DUPFD_CLOEXEC, 0);
  if (o.wake < 0) {
    close(*fd);
    return Fail("ssh: could not create session");
  }
  o.s = ssh_new();
  if (o.s == nullptr) return Fail("ssh: could not create session");
  bool no = false;
  int socket_fd = *fd;
  ssh_options_set(o.s, SSH_OPTIONS_PROCESS_CONFIG, &no);
  ssh_options_set(o.s, SSH_OPTIONS_HOST, d.host.c_str());
  ssh_options_set(o.s, SSH_OPTIONS_PORT, &port);
  ssh_options_set(o.s, SSH_OPTIONS_USER, d.user.c_str());
  ssh_options_set(o.s, SSH_OPTIONS_KNOWNHOSTS, d.known_hosts.c_str());
  ssh_options_set(o.s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, d.global_known_hosts.c_str());
  if (ssh_options_set(o.s, SSH_OPTIONS_FD, &socket_fd) != SSH_OK) {
    return Fail("ssh: could not use the connection");
  }

  auto deadline = Clock::now() + d.handshake_limit;
  auto left = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  };
  auto step = [&](const char* what) -> Status {
    if (left().count() <= 0) return Fail(fmt::format("ssh: {}: time limit exceeded", what));
    SshTransport::SetTimeout(o.s, left());
    return {};
  };
  auto failed = [&](const char* what) {
    return Fail(fmt::format("ssh: {}: {}", what, ssh_get_error(o.s)));
  };

  if (auto s = step("handshake failed"); !s) return Fail(s.error());
  if (ssh_connect(o.s) != SSH_OK) return failed("handshake failed");

  // Host key before any secret leaves this side.
  switch (ssh_session_is_known_server(o.s)) {
    case SSH_KNOWN_HOSTS_OK:
      break;
    case SSH_KNOWN_HOSTS_CHANGED:
      return Fail("ssh: host key verification failed: the host key has changed");
    case SSH_KNOWN_HOSTS_OTHER:
      return Fail(
          "ssh: host key verification failed: a key of another type is known for this host");
    case SSH_KNOWN_HOSTS_NOT_FOUND:
    case SSH_KNOWN_HOSTS_UNKNOWN:
      return Fail("ssh: host key verification failed: the host key is unknown");
    default:
      return failed("host key verification failed");
  }

  if (auto s = step("authentication failed"); !s) return Fail(s.error());
  int rc = d.key ? ssh_userauth_publickey(o.s, nullptr, d.key.get())
                 : ssh_userauth_password(o.s, nullptr, d.password.c_str());
  if (rc != SSH_AUTH_SUCCESS) {
    if (rc == SSH_AUTH_ERROR) return failed("authentication failed");
    return Fail(fmt::format("ssh: unable to authenticate, attempted method {}",
                            d.key ? "publickey" : "password"));
  }

  if (auto s = step("session channel"); !s) return Fail(s.error());
  o.c = ssh_channel_new(o.s);
  if (o.c == nullptr || ssh_channel_open_session(o.c) != SSH_OK)
    return failed("could not open session channel");
  if (auto s = step("subsystem request"); !s) return Fail(s.error());
  if (ssh_channel_request_subsystem(o.c, "netconf") != SSH_OK)
    return failed("subsystem request netconf failed");

  auto t = std::make_unique<SshTransport>(o.s, o.c, o.fd, o.wake);
  o.s = nullptr;
  o.c = nullptr;
  o.fd = -1;
  o.wake = -1;
  return std::unique_ptr<Transport>(std::move(t));
}

}  // namespace kyt::junos
