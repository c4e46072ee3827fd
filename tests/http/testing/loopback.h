// Real HTTP peers on 127.0.0.1 for tests: an HTTP or HTTPS server (cpp-httplib) with a throw-away
// CA, and a forwarding proxy that speaks CONNECT and absolute-form requests. Every wait is bounded
// and everything stops when the object goes away.
#pragma once

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kyt::testing {

// A CA and a server certificate for 127.0.0.1 and localhost signed by it; the CA's PEM is also
// written to a temporary file for clients that want a CA bundle path.
class TlsIdentity {
 public:
  TlsIdentity();
  ~TlsIdentity();
  TlsIdentity(const TlsIdentity&) = delete;
  TlsIdentity& operator=(const TlsIdentity&) = delete;

  X509* cert() const { return cert_; }
  EVP_PKEY* key() const { return key_; }
  const std::string& ca_file() const { return ca_file_; }

 private:
  EVP_PKEY* ca_key_ = nullptr;
  X509* ca_ = nullptr;
  EVP_PKEY* key_ = nullptr;
  X509* cert_ = nullptr;
  std::string ca_file_;
};

// A cpp-httplib server listening on an ephemeral loopback port in its own thread.
class LoopbackServer {
 public:
  // Plain HTTP.
  LoopbackServer();
  // HTTPS with the identity's certificate.
  explicit LoopbackServer(const TlsIdentity& tls);
  ~LoopbackServer();

  // Routes are added before Start.
  httplib::Server& server() { return *server_; }
  // Binds to the loopback address `host` ("127.0.0.1", "::1") and waits (bounded) until the
  // server accepts.
  void Start(std::string host = "127.0.0.1");
  int port() const { return port_; }
  // "http://127.0.0.1:PORT", "http://[::1]:PORT" or "https://...".
  std::string url() const;

 private:
  std::unique_ptr<httplib::Server> server_;
  bool tls_;
  std::string host_;
  int port_ = 0;
  std::thread thread_;
};

// A name no resolver knows that the proxy below takes for 127.0.0.1, as a proxy resolves the
// names it is given: a host off this machine as far as a client can tell.
inline constexpr char kOriginName[] = "origin.test";

// An HTTP proxy for loopback targets only: CONNECT tunnels and absolute-form requests (forwarded
// with "Connection: close"). It records what each client asked for, header lines exactly as sent
// (cpp-httplib's server drops fields with empty values; this shows them).
class LoopbackProxy {
 public:
  struct Seen {
    std::string method;
    std::string target;
    std::string proxy_authorization;
    // Every header line as received ("Name: value"), empty values included.
    std::vector<std::string> fields;
  };

  // With `required_authorization` set, requests without that Proxy-Authorization get 407.
  explicit LoopbackProxy(std::string required_authorization = "");
  ~LoopbackProxy();

  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<Seen> seen() const;
  int connections() const { return connections_.load(); }

 private:
  void AcceptLoop();
  void Serve(int client);
  bool Pump(int a, int b);

  std::string required_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};  // a pipe that wakes every poll at shutdown
  int port_ = 0;
  std::atomic<int> connections_{0};
  mutable std::mutex mu_;
  std::vector<Seen> seen_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace kyt::testing
