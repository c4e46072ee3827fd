#include "http/testing/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace kyt::testing {

namespace {

constexpr int kIdleMillis = 10000;

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("loopback fixture: ") + what);
}

X509* MakeCert(EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key, const char* cn, bool ca,
               long serial) {
  X509* x = X509_new();
  Check(x != nullptr, "X509_new");
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 86400);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                             -1, -1, 0);
  X509_set_issuer_name(x, issuer != nullptr ? X509_get_subject_name(issuer) : name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer != nullptr ? issuer : x, x, nullptr, nullptr, 0);
  auto add = [&](int nid, const char* value) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    Check(ext != nullptr, "extension");
    X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
  };
  if (ca) {
    add(NID_basic_constraints, "critical,CA:TRUE");
    add(NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add(NID_basic_constraints, "CA:FALSE");
    add(NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    add(NID_ext_key_usage, "serverAuth");
  }
  Check(X509_sign(x, issuer_key, EVP_sha256()) > 0, "X509_sign");
  return x;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

int ConnectLoopback(const std::string& host, int port) {
  if (host != "127.0.0.1" && host != "localhost" && host != kOriginName) return -1;
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// "host:port" into its parts; false when it is not of that form.
bool SplitHostPort(const std::string& hp, std::string& host, int& port) {
  const size_t colon = hp.rfind(':');
  if (colon == std::string::npos) return false;
  host = hp.substr(0, colon);
  port = std::atoi(hp.c_str() + colon + 1);
  return port > 0 && port < 65536;
}

}  // namespace

TlsIdentity::TlsIdentity() {
  ca_key_ = EVP_EC_gen("P-256");
  key_ = EVP_EC_gen("P-256");
  Check(ca_key_ != nullptr && key_ != nullptr, "EVP_EC_gen");
  ca_ = MakeCert(ca_key_, nullptr, ca_key_, "kyt loopback CA", true, 1);
  cert_ = MakeCert(key_, ca_, ca_key_, "127.0.0.1", false, 2);
  char path[] = "/tmp/kyt-ca-XXXXXX";
  const int fd = ::mkstemp(path);
  Check(fd >= 0, "mkstemp");
  FILE* f = ::fdopen(fd, "w");
  Check(f != nullptr, "fdopen");
  PEM_write_X509(f, ca_);
  std::fclose(f);
  ca_file_ = path;
}

TlsIdentity::~TlsIdentity() {
  if (!ca_file_.empty()) std::remove(ca_file_.c_str());
  X509_free(cert_);
  X509_free(ca_);
  EVP_PKEY_free(key_);
  EVP_PKEY_free(ca_key_);
}

LoopbackServer::LoopbackServer() : server_(std::make_unique<httplib::Server>()), tls_(false) {}

LoopbackServer::LoopbackServer(const TlsIdentity& tls)
    : server_(std::make_unique<httplib::SSLServer>(tls.cert(), tls.key())), tls_(true) {}

LoopbackServer::~LoopbackServer() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

void LoopbackServer::Start(std::string host) {
  host_ = std::move(host);
  server_->set_read_timeout(5, 0);
  server_->set_keep_alive_max_count(1000);
  server_->set_write_timeout(5, 0);
  port_ = server_->bind_to_any_port(host_);
  Check(port_ > 0, "bind");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!server_->is_running() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  Check(server_->is_running(), "server did not start");
}

std::string LoopbackServer::url() const {
  const std::string host = host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_;
  return std::string(tls_ ? "https" : "http") + "://" + host + ":" + std::to_string(port_);
}

LoopbackProxy::LoopbackProxy(std::string required_authorization)
    : required_(std::move(required_authorization)) {
  Check(::pipe(wake_) == 0, "pipe");
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  Check(listen_fd_ >= 0, "socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  Check(::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0, "bind");
  Check(::listen(listen_fd_, 16) == 0, "listen");
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

LoopbackProxy::~LoopbackProxy() {
  ::close(wake_[1]);  // every poll sees the pipe's end
  acceptor_.join();
  for (auto& w : workers_) w.join();
  ::close(wake_[0]);
  ::close(listen_fd_);
}

std::vector<LoopbackProxy::Seen> LoopbackProxy::seen() const {
  std::lock_guard lock(mu_);
  return seen_;
}

void LoopbackProxy::AcceptLoop() {
  while (true) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) return;
    if (fds[1].revents != 0) return;
    const int client = ::accept(listen_fd_, nullptr, nullptr);
    if (client < 0) continue;
    ++connections_;
    workers_.emplace_back([this, client] {
      Serve(client);
      ::close(client);
    });
  }
}

// Moves bytes both ways until one side ends, the proxy stops or the line is idle too long.
bool LoopbackProxy::Pump(int a, int b) {
  char buf[16384];
  while (true) {
    pollfd fds[3] = {{a, POLLIN, 0}, {b, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    const int n = ::poll(fds, 3, kIdleMillis);
    if (n <= 0 || fds[2].revents != 0) return false;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      const ssize_t got = ::recv(fds[i].fd, buf, sizeof buf, 0);
      if (got <= 0) return true;
      if (!SendAll(i == 0 ? b : a, std::string_view(buf, static_cast<size_t>(got)))) return true;
    }
  }
}

void LoopbackProxy::Serve(int client) {
  std::string head;
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (head.size() > 65536) return;
    pollfd fds[2] = {{client, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, kIdleMillis) <= 0 || fds[1].revents != 0) return;
    const ssize_t got = ::recv(client, buf, sizeof buf, 0);
    if (got <= 0) return;
    head.append(buf, static_cast<size_t>(got));
  }
  const size_t end = head.find("\r\n\r\n") + 4;
  const std::string rest = head.substr(end);
  head.resize(end);

  const size_t line_end = head.find("\r\n");
  const std::string line = head.substr(0, line_end);
  const size_t sp1 = line.find(' ');
  const size_t sp2 = line.rfind(' ');
  if (sp1 == std::string::npos || sp2 <= sp1) return;
  Seen seen{line.substr(0, sp1), line.substr(sp1 + 1, sp2 - sp1 - 1), "", {}};
  const std::string version = line.substr(sp2 + 1);

  // Header lines other than the proxy's own.
  std::vector<std::string> forwarded;
  for (size_t pos = line_end + 2; pos < end - 2;) {
    const size_t next = head.find("\r\n", pos);
    const std::string field = head.substr(pos, next - pos);
    pos = next + 2;
    seen.fields.push_back(field);
    const std::string name = Lower(field.substr(0, field.find(':')));
    if (name == "proxy-authorization") {
      size_t v = field.find(':') + 1;
      while (v < field.size() && field[v] == ' ') ++v;
      seen.proxy_authorization = field.substr(v);
    } else if (name != "proxy-connection" && name != "connection") {
      forwarded.push_back(field);
    }
  }
  {
    std::lock_guard lock(mu_);
    seen_.push_back(seen);
  }
  if (!required_.empty() && seen.proxy_authorization != required_) {
    SendAll(client,
            "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic "
            "realm=\"loopback\"\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }

  std::string host;
  int port = 0;
  std::string origin_head;
  if (seen.method == "CONNECT") {
    if (!SplitHostPort(seen.target, host, port)) return;
  } else {
    // http://host:port/path -> /path
    const std::string prefix = "http://";
    if (!seen.target.starts_with(prefix)) return;
    const size_t slash = seen.target.find('/', prefix.size());
    const std::string authority = seen.target.substr(
        prefix.size(), slash == std::string::npos ? std::string::npos : slash - prefix.size());
    if (!SplitHostPort(authority, host, port)) return;
    const std::string path = slash == std::string::npos ? "/" : seen.target.substr(slash);
    origin_head = seen.method + " " + path + " " + version + "\r\n";
    for (const auto& f : forwarded) origin_head += f + "\r\n";
    origin_head += "Connection: close\r\n\r\n";
  }
  const int upstream = ConnectLoopback(host, port);
  if (upstream < 0) {
    SendAll(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  const bool ok = seen.method == "CONNECT"
                      ? SendAll(client, "HTTP/1.1 200 Connection established\r\n\r\n")
                      : SendAll(upstream, origin_head);
  if (ok && SendAll(upstream, rest)) Pump(client, upstream);
  ::close(upstream);
}

}  // namespace kyt::testing
