#include "http/client.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "http/testing/loopback.h"
#include "http/testing/scoped_env.h"
#include "utils/fake_clock.h"

namespace kyt::http {
namespace {

using kyt::testing::LoopbackProxy;
using kyt::testing::LoopbackServer;
using kyt::testing::ScopedEnv;
using kyt::testing::TlsIdentity;
using namespace std::chrono_literals;

std::shared_ptr<Client> MakeClient(ClientOptions o = {}) {
  auto c = Client::New(std::move(o));
  if (!c) ADD_FAILURE() << c.error().Message();
  return c ? *c : nullptr;
}

// No proxy from the machine's environment leaks into a test.
const char* const kProxyVars[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                  "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : kProxyVars) ::unsetenv(v);
  }

  // Echoes what arrived: method, path, query, headers and body in a fixed layout.
  static void Echo(const httplib::Request& req, httplib::Response& res) {
    std::string out = req.method + " " + req.path;
    for (const auto& [k, v] : req.params) out += " " + k + "=" + v;
    out += "\n";
    for (const auto& [k, v] : req.headers) {
      if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") {
        continue;
      }
      out += k + ": " + v + "\n";
    }
    out += "\n" + req.body;
    res.status =
        req.has_header("X-Want-Status") ? std::stoi(req.get_header_value("X-Want-Status")) : 200;
    res.set_header("X-Echo", "yes");
    if (res.status == 204) return;
    res.set_header("X-Multi", "1");
    res.set_header("X-Multi", "2");
    res.set_content(out, "text/plain");
  }

  void StartEcho(LoopbackServer& s) {
    for (const char* path : {"/.*"}) {
      s.server().Get(path, Echo);
      s.server().Post(path, Echo);
      s.server().Put(path, Echo);
      s.server().Patch(path, Echo);
      s.server().Delete(path, Echo);
      s.server().Options(path, Echo);
    }
    s.Start();
  }
};

TEST_F(HttpClientTest, SendsExactlyWhatTheRequestSays) {
  LoopbackServer s;
  StartEcho(s);
  auto client = MakeClient();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(s.port()) + "\n";
  const struct {
    const char* what;
    std::string method;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string want;
  } cases[] = {
      {"GET sends no default fields", "GET", "", {}, "GET /p/q a=1\n" + host + "\n"},
      {"POST with a type",
       "POST",
       "{\"x\":1}",
       {{"Content-Type", "application/x-amz-json-1.1"}},
       "POST /p/q a=1\nContent-Length: 7\nContent-Type: application/x-amz-json-1.1\n" + host +
           "\n{\"x\":1}"},
      {"POST without a type gets none",
       "POST",
       "k=v",
       {},
       "POST /p/q a=1\nContent-Length: 3\n" + host + "\nk=v"},
      {"PUT of an empty body",
       "PUT",
       "",
       {{"X-Ttl", "21600"}},
       "PUT /p/q a=1\nContent-Length: 0\n" + host + "X-Ttl: 21600\n\n"},
      {"repeated fields",
       "GET",
       "",
       {{"X-Two", "a"}, {"X-Two", "b"}},
       "GET /p/q a=1\n" + host + "X-Two: a\nX-Two: b\n\n"},
      {"DELETE", "DELETE", "", {}, "DELETE /p/q a=1\n" + host + "\n"},
      {"PATCH with a body",
       "PATCH",
       "z",
       {{"Content-Type", "text/plain"}},
       "PATCH /p/q a=1\nContent-Length: 1\nContent-Type: text/plain\n" + host + "\nz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Request req{.method = c.method, .url = s.url() + "/p/q?a=1", .body = c.body};
    for (const auto& [n, v] : c.headers) req.headers.Add(n, v);
    auto res = client->Do(req);
    ASSERT_TRUE(res) << res.error().Message();
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, c.want);
    EXPECT_EQ(res->headers.Get("x-echo"), "yes");
    EXPECT_EQ(res->headers.GetAll("X-Multi"), (std::vector<std::string_view>{"1", "2"}));
  }
}

TEST_F(HttpClientTest, EveryStatusIsAResponse) {
  LoopbackServer s;
  StartEcho(s);
  auto client = MakeClient();
  for (int status : {201, 204, 301, 400, 403, 404, 412, 500, 503}) {
    SCOPED_TRACE(status);
    Request req{.url = s.url() + "/x"};
    req.headers.Set("X-Want-Status", std::to_string(status));
    auto res = client->Do(req);
    ASSERT_TRUE(res) << res.error().Message();
    EXPECT_EQ(res->status, status);
  }
}

TEST_F(HttpClientTest, HeadReadsNoBody) {
  LoopbackServer s;
  s.server().Get("/h", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("body", "text/plain");
  });
  s.Start();
  auto res = MakeClient()->Do({.method = "HEAD", .url = s.url() + "/h"});
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "");
}

TEST_F(HttpClientTest, ReusesConnectionsAndIsSafeAcrossThreads) {
  LoopbackServer s;
  std::mutex mu;
  std::multiset<std::string> ports;
  s.server().Get("/c", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    ports.insert(req.get_header_value("REMOTE_PORT"));
    res.set_content("ok", "text/plain");
  });
  s.Start();
  auto client = MakeClient();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(client->Do({.url = s.url() + "/c"}));
  EXPECT_EQ(std::set<std::string>(ports.begin(), ports.end()).size(), 1u)
      << "sequential requests share one connection";

  ports.clear();
  constexpr int kThreads = 8, kEach = 20;
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        auto res = client->Do({.url = s.url() + "/c"});
        if (res && res->status == 200 && res->body == "ok") ++ok;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), kThreads * kEach);
  EXPECT_LE(std::set<std::string>(ports.begin(), ports.end()).size(), size_t{kThreads})
      << "at most one connection per concurrent caller";
}

TEST_F(HttpClientTest, IdleConnectionsAreDroppedAfterTheirTime) {
  LoopbackServer s;
  std::mutex mu;
  std::vector<std::string> ports;
  s.server().Get("/c", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    ports.push_back(req.get_header_value("REMOTE_PORT"));
    res.set_content("ok", "text/plain");
  });
  s.Start();
  FakeClock clock;
  auto client = MakeClient({.max_idle_time = 30s, .clock = &clock});
  ASSERT_TRUE(client->Do({.url = s.url() + "/c"}));
  clock.Advance(30s);
  ASSERT_TRUE(client->Do({.url = s.url() + "/c"}));
  clock.Advance(31s);
  ASSERT_TRUE(client->Do({.url = s.url() + "/c"}));
  ASSERT_EQ(ports.size(), 3u);
  EXPECT_EQ(ports[0], ports[1]) << "idle for just its time: kept";
  EXPECT_NE(ports[1], ports[2]) << "idle for longer: dropped with its connection";
}

// A handler that holds its request until the test lets it go.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false;
  bool open = false;

  void Hold() {
    std::unique_lock lock(mu);
    entered = true;
    cv.notify_all();
    cv.wait_for(lock, 10s, [&] { return open; });
  }
  void AwaitEntered() {
    std::unique_lock lock(mu);
    cv.wait_for(lock, 10s, [&] { return entered; });
  }
  void Open() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
};

TEST_F(HttpClientTest, WaitsAreBounded) {
  Gate gate;
  LoopbackServer s;
  s.server().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    gate.Hold();
    res.set_content("late", "text/plain");
  });
  s.Start();

  {
    SCOPED_TRACE("total time-out of the client");
    auto client = MakeClient({.total_timeout = 200ms});
    auto res = client->Do({.url = s.url() + "/slow"});
    ASSERT_FALSE(res);
    EXPECT_NE(res.error().Message().find("GET " + s.url() + "/slow: Timeout was reached"),
              std::string::npos)
        << res.error().Message();
  }
  {
    SCOPED_TRACE("the request's own deadline");
    auto client = MakeClient({.total_timeout = 30s});
    const auto start = std::chrono::steady_clock::now();
    auto res = client->Do(
        {.url = s.url() + "/slow", .deadline = std::chrono::steady_clock::now() + 200ms});
    ASSERT_FALSE(res);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_FALSE(client->Do({.url = s.url() + "/slow", .deadline = start}));
  }
  {
    SCOPED_TRACE("cancellation while waiting");
    auto client = MakeClient({.total_timeout = 30s});
    std::atomic<bool> cancel{false};
    std::thread canceller([&] {
      gate.AwaitEntered();
      cancel = true;
    });
    auto res = client->Do({.url = s.url() + "/slow", .cancelled = &cancel});
    canceller.join();
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().Message(), "GET " + s.url() + "/slow: request cancelled");
  }
  gate.Open();
}

TEST_F(HttpClientTest, BodyLimit) {
  LoopbackServer s;
  const std::string big(2048, 'x');
  s.server().Get("/sized", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(big, "text/plain");
  });
  s.server().Get("/chunked", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [&](size_t, httplib::DataSink& sink) {
      for (int i = 0; i < 4; ++i) sink.write(big.data(), 512);
      sink.done();
      return true;
    });
  });
  s.Start();
  auto client = MakeClient({.max_body_bytes = 1024});
  for (const char* path : {"/sized", "/chunked"}) {
    SCOPED_TRACE(path);
    auto res = client->Do({.url = s.url() + path});
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().Message(),
              "GET " + s.url() + path + ": response body exceeds 1024 bytes");
  }
  auto exact = MakeClient({.max_body_bytes = 2048})->Do({.url = s.url() + "/chunked"});
  ASSERT_TRUE(exact) << exact.error().Message();
  EXPECT_EQ(exact->body.size(), 2048u);
}

TEST_F(HttpClientTest, TlsPeerIsAlwaysVerified) {
  TlsIdentity tls;
  LoopbackServer s(tls);
  StartEcho(s);
  {
    SCOPED_TRACE("trusted through the CA bundle");
    auto res = MakeClient({.ca_file = tls.ca_file()})->Do({.url = s.url() + "/t"});
    ASSERT_TRUE(res) << res.error().Message();
    EXPECT_EQ(res->status, 200);
  }
  {
    SCOPED_TRACE("unknown CA");
    auto res = MakeClient()->Do({.url = s.url() + "/t"});
    ASSERT_FALSE(res);
    EXPECT_NE(res.error().Message().find("certificate"), std::string::npos)
        << res.error().Message();
  }
  {
    SCOPED_TRACE("name mismatch");
    auto res = MakeClient({.ca_file = tls.ca_file()})
                   ->Do({.url = "https://127.0.0.2:" + std::to_string(s.port()) + "/t"});
    EXPECT_FALSE(res);
  }
}

TEST_F(HttpClientTest, ExplicitProxyCarriesEveryRequest) {
  TlsIdentity tls;
  LoopbackServer plain;
  StartEcho(plain);
  LoopbackServer secure(tls);
  StartEcho(secure);
  LoopbackProxy proxy("Basic dXNlcjpwYXNz");  // user:pass
  // NO_PROXY does not apply to a proxy chosen by the caller.
  ScopedEnv env({{"NO_PROXY", "127.0.0.1"}});
  const std::string proxy_url = "http://user:pass@127.0.0.1:" + std::to_string(proxy.port());
  auto client = MakeClient({.proxy = proxy_url, .ca_file = tls.ca_file()});

  auto a = client->Do({.url = plain.url() + "/via"});
  ASSERT_TRUE(a) << a.error().Message();
  EXPECT_EQ(a->status, 200);
  auto b = client->Do({.url = secure.url() + "/via"});
  ASSERT_TRUE(b) << b.error().Message();
  EXPECT_EQ(b->status, 200);
  auto c = client->Do({.url = secure.url() + "/again"});
  ASSERT_TRUE(c) << c.error().Message();

  auto seen = proxy.seen();
  ASSERT_EQ(seen.size(), 2u) << "the tunnel is reused for the second HTTPS request";
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, plain.url() + "/via");
  EXPECT_EQ(seen[0].proxy_authorization, "Basic dXNlcjpwYXNz");
  EXPECT_EQ(seen[1].method, "CONNECT");
  EXPECT_EQ(seen[1].target, "127.0.0.1:" + std::to_string(secure.port()));
  EXPECT_EQ(seen[1].proxy_authorization, "Basic dXNlcjpwYXNz");
  EXPECT_EQ(a->body.find("Proxy-Authorization"), std::string::npos) << "not passed to the origin";
}

TEST_F(HttpClientTest, EmptyValuesAreSent) {
  LoopbackServer s;
  StartEcho(s);
  LoopbackProxy proxy;
  Request req{.url = s.url() + "/e"};
  req.headers.Set("Korvat-Features", "");
  req.headers.Set("X-After", "1");
  ASSERT_TRUE(MakeClient({.proxy = proxy.url()})->Do(req));
  const auto seen = proxy.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].fields, (std::vector<std::string>{"Host: 127.0.0.1:" + std::to_string(s.port()),
                                                      "Proxy-Connection: Keep-Alive",
                                                      "Korvat-Features:", "X-After: 1"}));
}

// A host off this machine goes through the environment's proxy, unless NO_PROXY names it.
TEST_F(HttpClientTest, ProxyFromEnvironment) {
  LoopbackServer s;
  StartEcho(s);
  LoopbackProxy proxy;
  auto client = MakeClient();
  const std::string origin =
      "http://" + std::string(kyt::testing::kOriginName) + ":" + std::to_string(s.port());
  {
    SCOPED_TRACE("http_proxy");
    ScopedEnv env({{"http_proxy", proxy.url().c_str()}});
    auto res = client->Do({.url = origin + "/env"});
    ASSERT_TRUE(res) << res.error().Message();
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(proxy.seen().size(), 1u);
  }
  {
    SCOPED_TRACE("NO_PROXY names the host");
    ScopedEnv env({{"http_proxy", proxy.url().c_str()}, {"NO_PROXY", kyt::testing::kOriginName}});
    EXPECT_FALSE(client->Do({.url = origin + "/direct"}));  // no resolver knows the name
    EXPECT_EQ(proxy.seen().size(), 1u);
  }
  {
    SCOPED_TRACE("no variables: direct");
    ASSERT_TRUE(client->Do({.url = s.url() + "/direct"}));
    EXPECT_EQ(proxy.seen().size(), 1u);
  }
}

// Requests for this machine or its link, and those marked direct, never take the environment's
// proxy, whichever variable names it and with no NO_PROXY: a credential server's answer and the
// token sent to it are for this machine only. A pooled handle that went direct takes the proxy
// again for the next request that should.
TEST_F(HttpClientTest, NoEnvironmentProxyForThisMachineOrItsLink) {
  LoopbackServer v4, v6;
  StartEcho(v4);
  v6.server().Get(".*", Echo);
  v6.Start("::1");
  LoopbackProxy proxy;
  ScopedEnv env({{"http_proxy", proxy.url().c_str()},
                 {"HTTP_PROXY", proxy.url().c_str()},
                 {"ALL_PROXY", proxy.url().c_str()}});
  auto client = MakeClient({.connect_timeout = 500ms});
  const std::string port = std::to_string(v4.port());
  const std::string origin = "http://" + std::string(kyt::testing::kOriginName) + ":" + port;
  const struct {
    const char* what;
    Request req;
    bool answered;  // else nothing listens there, or the name resolves nowhere
  } cases[] = {
      {"127.0.0.1", {.url = v4.url() + "/a"}, true},
      {"localhost", {.url = "http://localhost:" + port + "/a"}, true},
      {"LOCALHOST", {.url = "http://LOCALHOST:" + port + "/a"}, true},
      {"::1", {.url = v6.url() + "/a"}, true},
      {"elsewhere in 127.0.0.0/8", {.url = "http://127.3.2.1:" + port + "/a"}, false},
      {"link-local IPv4", {.url = "http://169.254.169.254:" + port + "/a"}, false},
      {"link-local IPv6", {.url = "http://[fe80::1]:" + port + "/a"}, false},
      {"IPv4 loopback written as IPv6", {.url = "http://[::ffff:127.0.0.1]:" + port + "/a"}, true},
      {"marked direct", {.url = origin + "/a", .direct = true}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto res = client->Do(c.req);
    EXPECT_EQ(res.has_value(), c.answered) << (res ? "" : res.error().Message());
    if (res) {
      EXPECT_EQ(res->status, 200);
    }
    EXPECT_TRUE(proxy.seen().empty());
  }
  auto proxied = client->Do({.url = origin + "/b"});
  ASSERT_TRUE(proxied) << proxied.error().Message();
  ASSERT_EQ(proxy.seen().size(), 1u);
  EXPECT_EQ(proxy.seen()[0].target, origin + "/b");
}

TEST_F(HttpClientTest, ErrorTextsCarryNoCredentials) {
  LoopbackProxy proxy("Basic other");
  TlsIdentity tls;
  LoopbackServer secure(tls);
  StartEcho(secure);
  const std::string proxy_url = "http://puser:ppass@127.0.0.1:" + std::to_string(proxy.port());
  const struct {
    const char* what;
    ClientOptions options;
    std::string url;
  } cases[] = {
      {"refused connect, credentials in the URL",
       {},
       "http://vuser:vpass@127.0.0.1:1/v1/x?token=tq"},
      {"proxy refuses the tunnel",
       {.proxy = proxy_url, .ca_file = tls.ca_file()},
       "https://vuser:vpass@127.0.0.1:" + std::to_string(secure.port()) + "/v1/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto res = MakeClient(c.options)->Do({.url = c.url});
    ASSERT_FALSE(res);
    const std::string text = res.error().Message();
    for (const char* secret : {"vuser", "vpass", "puser", "ppass", "token", "tq"}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in: " << text;
    }
    EXPECT_TRUE(text.starts_with("GET http")) << text;
  }
}

TEST_F(HttpClientTest, RefusesBadInputBeforeSending) {
  auto client = MakeClient();
  auto with_header = [](const char* name, const char* value) {
    Request r{.url = "http://127.0.0.1:1/x"};
    r.headers.Add(name, value);
    return r;
  };
  const struct {
    const char* what;
    Request req;
    const char* want;
  } cases[] = {
      {"CR LF in a value", with_header("X-A", "1\r\nX-Injected: 2"),
       "invalid header field \"X-A\""},
      {"blank in a name", with_header("X A", "1"), "invalid header field \"X A\""},
      {"bad method", {.method = "GE T", .url = "http://127.0.0.1:1/x"}, "invalid method"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto res = client->Do(c.req);
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().Message(), c.req.method + " http://127.0.0.1:1/x: " + c.want);
  }
  EXPECT_FALSE(client->Do({.url = "file:///etc/passwd"})) << "only HTTP and HTTPS";
}

TEST_F(HttpClientTest, OptionsAreChecked) {
  const struct {
    const char* what;
    ClientOptions options;
    const char* want;
  } cases[] = {
      {"proxy does not parse", {.proxy = "http://u:p@"}, "invalid proxy URL: "},
      {"proxy scheme",
       {.proxy = "ftp://u:secret@proxy:21"},
       "invalid proxy URL: unsupported scheme \"ftp\""},
      {"zero time-out", {.total_timeout = 0ms}, "HTTP client time-outs must be positive"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto client = Client::New(c.options);
    ASSERT_FALSE(client);
    EXPECT_TRUE(client.error().Message().starts_with(c.want)) << client.error().Message();
    EXPECT_EQ(client.error().Message().find("secret"), std::string::npos);
  }
}

}  // namespace
}  // namespace kyt::http
