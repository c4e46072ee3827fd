// The one HTTP client of the process, over libcurl.
//
//   auto client = http::Client::New({.connect_timeout = 5s, .total_timeout = 30s});
//   if (!client) return Fail(client.error());
//   http::Request req{.method = "POST", .url = "https://example.test/v1/x", .body = "{}"};
//   req.headers.Set("Content-Type", "application/json");
//   auto res = (*client)->Do(req);   // Result<Response>; any status is a response, not an error
//
// A client is made once and shared: Do may run on many threads at once. Each Do borrows a libcurl
// handle from the client's pool, so connections to the same host are reused. Every wait is bounded
// by the client's connect and total time-outs and by the request's own deadline. TLS peers are
// always verified (a CA bundle may be named instead of the system's). Without an explicit proxy the
// environment's proxy variables apply as libcurl reads them (http_proxy, HTTPS_PROXY, ALL_PROXY,
// NO_PROXY), but never to a request for this machine or its link (a loopback or link-local address,
// "localhost") or one marked direct: what credential and metadata servers hand out is for this
// machine alone. An explicit proxy is used for every request and NO_PROXY is then ignored.
// Redirects are not followed. Error texts name the URL without user information or query.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/clock.h"
#include "utils/error.h"

namespace kyt::http {

// Header fields in order; names compare without regard to letter case.
class Headers {
 public:
  using Field = std::pair<std::string, std::string>;

  // Adds a field after the existing ones, keeping fields of the same name.
  void Add(std::string name, std::string value);
  // Replaces every field of this name with one field.
  void Set(std::string name, std::string value);
  void Remove(std::string_view name);
  // The first value of the name.
  std::optional<std::string_view> Get(std::string_view name) const;
  std::vector<std::string_view> GetAll(std::string_view name) const;
  bool Has(std::string_view name) const { return Get(name).has_value(); }

  const std::vector<Field>& Fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }

 private:
  std::vector<Field> fields_;
};

struct Request {
  std::string method = "GET";
  std::string url{};
  Headers headers{};
  // Sent as is for every method but GET and HEAD; an empty body goes out with length 0 for
  // methods that carry one (POST, PUT, PATCH).
  std::string body{};
  // The caller's own limit, on top of the client's total time-out.
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  // Checked while the request runs; set to abandon it.
  const std::atomic<bool>* cancelled = nullptr;
  // Never through a proxy from the environment: for the credential and metadata servers the
  // configuration names, whatever their host.
  bool direct = false;
};

struct Response {
  long status = 0;
  Headers headers{};  // of the final response only
  std::string body{};
};

struct ClientOptions {
  // TCP connect, proxy handshake and TLS handshake together.
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
  // The whole request, from start to last body byte.
  std::chrono::milliseconds total_timeout{std::chrono::seconds(30)};
  // A proxy for every request (http://, https://, socks5:// ...); empty: from the environment.
  std::string proxy{};
  // PEM file of trusted CAs; empty: the system's store.
  std::string ca_file{};
  // Larger response bodies fail the request.
  std::size_t max_body_bytes = 16 * 1024 * 1024;
  // Idle pooled handles kept, all hosts together; a handle idle longer than max_idle_time is
  // dropped with its connections.
  std::size_t max_idle_handles = 100;
  std::chrono::seconds max_idle_time{30};
  // Times the idle handles; it outlives the client.
  Clock* clock = &RealClock();
  std::chrono::seconds tcp_keepalive{30};
};

class Client {
 public:
  // Checks the options; the proxy URL must parse.
  static Result<std::shared_ptr<Client>> New(ClientOptions options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends one request. Every HTTP status comes back as a response; only transport failures, time-
  // outs, cancellation and an over-long body are errors.
  Result<Response> Do(const Request& request) const;

  const ClientOptions& Options() const { return options_; }

 private:
  struct Pool;
  explicit Client(ClientOptions options);

  ClientOptions options_;
  std::unique_ptr<Pool> pool_;
};

}  // namespace kyt::http
