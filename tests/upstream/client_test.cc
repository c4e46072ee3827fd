// The upstream client: what InitClient makes of the settings, and real requests through it to a
// loopback service that checks every header and the token the way the platform service does,
// directly and through a loopback proxy.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

#include "crypto/crypto.h"
#include "http/testing/loopback.h"
#include "rpc/keys.h"
#include "rpc/testing/test_keys.h"
#include "upstream/client.h"
#include "upstream/hash.h"
#include "utils/strings.h"

namespace kyt::upstream {
namespace {

using namespace kyt::testing;

v1::UpstreamConfig settings(std::string key, std::string token = "") {
  v1::UpstreamConfig s;
  s.AssetZrk = "//assets/a1";
  s.SpaceZrk = "//spaces/s1";
  s.ApiEndpoint = "https://api.example.test";
  s.Creds = std::make_unique<v1::ServiceAccountCredentials>();
  s.Creds->Zrk = "//agents/sa-1";
  s.Creds->PrivateKey = std::move(key);
  s.Creds->Token = std::move(token);
  return s;
}

std::vector<std::string> names(const UpstreamClient& c) {
  std::vector<std::string> out;
  for (const auto& p : c.Plugins()) out.push_back(p->GetName());
  return out;
}

class UpstreamClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // No proxy of the machine's environment reaches these requests.
    for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                          "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
      ::unsetenv(v);
    }
  }
  PKey key_ = GenerateKey("EC", "P-384");
  std::string pem_ = PKCS8PEM(key_);
};

TEST_F(UpstreamClientTest, InitClientTable) {
  const std::string sec1 = TraditionalPEM(key_);
  const std::string rsa = PKCS8PEM(GenerateKey("RSA"));
  struct Case {
    const char* what;
    std::function<void(v1::UpstreamConfig&)> change;
    std::string error;  // empty: a client
    const char* auth = "";
  };
  const Case cases[] = {
      {"private key", [](auto&) {}, "", "Vantor Guard Signer Plugin"},
      {"token wins over an unreadable key",
       [](auto& s) {
         s.Creds->Token = "secret-token";
         s.Creds->PrivateKey = "garbage";
       },
       "", "Vantor Guard Static Token Plugin"},
      {"empty settings otherwise", [](auto& s) { s.ApiEndpoint.clear(); }, "",
       "Vantor Guard Signer Plugin"},
      {"no credentials", [](auto& s) { s.Creds.reset(); },
       "could not initialize client authentication: agent credentials must be set"},
      {"empty credentials",
       [](auto& s) { s.Creds = std::make_unique<v1::ServiceAccountCredentials>(); },
       "could not initialize client authentication: cannot load retrieved key: AuthKey must be a "
       "valid .p8 PEM file"},
      {"no PEM block",
       [](auto& s) { s.Creds->PrivateKey = "MIG2AgEAMBAGByqGSM49AgEGBSuBBAAiBIGeMIGb"; },
       "could not initialize client authentication: cannot load retrieved key: AuthKey must be a "
       "valid .p8 PEM file"},
      {"SEC 1 key", [&](auto& s) { s.Creds->PrivateKey = sec1; },
       "could not initialize client authentication: cannot load retrieved key: not a PKCS#8 "
       "private key: the block holds a SEC 1 elliptic-curve key"},
      {"RSA key", [&](auto& s) { s.Creds->PrivateKey = rsa; },
       "could not initialize client authentication: cannot load retrieved key: AuthKey must be of "
       "type ecdsa.PrivateKey"},
      {"proxy that does not parse", [](auto& s) { s.ApiProxy = "http://pxuser:pxpass@[::1"; },
       "could not parse proxy URL: "},
      {"proxy of another scheme", [](auto& s) { s.ApiProxy = "ftp://127.0.0.1:21"; },
       "invalid proxy URL: unsupported scheme \"ftp\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = settings(pem_);
    c.change(s);
    auto client = InitClient(s, {});
    if (c.error.empty()) {
      ASSERT_TRUE(client) << client.error().Message();
      EXPECT_EQ(names(**client),
                (std::vector<std::string>{c.auth, "Request Scope Plugin", "Custom Header Plugin"}));
      continue;
    }
    ASSERT_FALSE(client);
    const std::string text = client.error().Message();
    EXPECT_EQ(text.substr(0, c.error.size()), c.error) << text;
    // Neither key material nor proxy credentials in the text.
    for (const std::string& secret : {pem_.substr(30, 40), sec1.substr(30, 40), rsa.substr(30, 40),
                                      std::string("MIG2AgEA"), std::string("pxpass")}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << text;
    }
  }
}

TEST_F(UpstreamClientTest, SettingsReadThroughTheClient) {
  auto s = settings(pem_);
  s.ApiProxy = "http://127.0.0.1:3128";
  auto client = InitClient(s, {});
  ASSERT_TRUE(client) << client.error().Message();
  const UpstreamClient& c = **client;
  EXPECT_EQ(c.GetAssetZrk(), "//assets/a1");
  EXPECT_EQ(c.GetSpaceZrk(), "//spaces/s1");
  EXPECT_EQ(c.GetApiEndpoint(), "https://api.example.test");
  EXPECT_EQ(c.GetApiProxy(), "http://127.0.0.1:3128");
  EXPECT_EQ(c.GetCreds().GetZrk(), "//agents/sa-1");
  EXPECT_EQ(Hash(c), Hash(s));
  EXPECT_EQ(*c.MarshalVT(), *s.MarshalVT());
  EXPECT_EQ(c.HttpClient()->Options().proxy, "http://127.0.0.1:3128");
  // The client's text form, like the settings', shows no key.
  EXPECT_EQ(c.String().find("PRIVATE KEY"), std::string::npos);
}

// What the platform service checks of a request: a token signed by the account's key, for this
// very body, still valid, and the client-description headers.
struct Received {
  std::string path, body, auth, requestID, agent, features;
  bool hasFeatures = false;
  std::string verdict;  // empty: the service accepts the request
};

class Service {
 public:
  // With a token, the service also takes that bearer token as it issued it.
  explicit Service(PKey key, std::string token = "")
      : key_(std::move(key)), token_(std::move(token)) {
    server_.server().Post("/.*", [this](const httplib::Request& req, httplib::Response& res) {
      Received r;
      r.path = req.path;
      r.body = req.body;
      r.auth = req.get_header_value("Authorization");
      r.requestID = req.get_header_value("X-Request-Id");
      r.agent = req.get_header_value("User-Agent");
      r.hasFeatures = req.has_header("Korvat-Features");
      r.features = req.get_header_value("Korvat-Features");
      r.verdict = check(r);
      res.status = r.verdict.empty() ? 200 : 401;
      res.set_content(r.verdict.empty() ? "ok" : r.verdict, "text/plain");
      std::lock_guard lock(mu_);
      seen_.push_back(std::move(r));
    });
    server_.Start();
  }
  std::string url() const { return server_.url(); }
  std::vector<Received> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  std::string check(const Received& r) const {
    if (r.auth.rfind("Bearer ", 0) != 0) return "no bearer token";
    if (!token_.empty()) return r.auth == "Bearer " + token_ ? "" : "unknown token";
    Token t;
    try {
      t = ParseToken(r.auth.substr(7));
    } catch (const std::exception& e) {
      return std::string("malformed token: ") + e.what();
    }
    if (!VerifyES384(key_, t)) return "bad signature";
    if (t.header != nlohmann::json({{"alg", "ES384"}, {"kid", "//agents/sa-1"}, {"typ", "JWT"}}))
      return "header " + t.header.dump();
    const auto& c = t.claims;
    if (c.value("chash", "") != EncodeHex(rpc::HashPayload(r.body)))
      return "token for another body";
    if (c.value("iss", "") != "korvat/ams" || c.value("sub", "") != "//agents/sa-1")
      return "claims " + c.dump();
    const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    if (!c.contains("exp") || c["exp"].get<int64_t>() - c["iat"].get<int64_t>() != 60 ||
        c["nbf"] != c["iat"] || c["iat"].get<int64_t>() > now || c["exp"].get<int64_t>() < now)
      return "not valid now: " + c.dump();
    return "";
  }

  PKey key_;
  std::string token_;
  LoopbackServer server_;
  std::mutex mu_;
  std::vector<Received> seen_;
};

TEST_F(UpstreamClientTest, SignedRequestsReachTheService) {
  Service service(key_);
  auto s = settings(pem_);
  s.ApiEndpoint = service.url();
  auto client = InitClient(s, {});
  ASSERT_TRUE(client) << client.error().Message();
  auto other = InitClient(s, {});
  ASSERT_TRUE(other) << other.error().Message();

  for (const std::string body : {"{\"asset\":\"//assets/a1\"}", "", "{}"}) {
    SCOPED_TRACE(body);
    auto res = (*client)->Do("POST", "/v1/check", body);
    ASSERT_TRUE(res) << res.error().Message();
    EXPECT_EQ(res->status, 200) << res->body;
  }
  auto res = (*other)->Do("POST", "/v1/check", "x");
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->status, 200) << res->body;

  auto seen = service.seen();
  ASSERT_EQ(seen.size(), 4u);
  const std::string agent = "PN/linux build/" + ProductBuild() + " kyt/" + ProductVersion();
  for (const auto& r : seen) {
    EXPECT_EQ(r.path, "/v1/check");
    EXPECT_EQ(r.verdict, "");
    EXPECT_EQ(r.agent, agent);
    EXPECT_EQ(r.requestID.size(), 36u);
  }
  // One id per client.
  EXPECT_EQ(seen[0].requestID, seen[1].requestID);
  EXPECT_EQ(seen[1].requestID, seen[2].requestID);
  EXPECT_NE(seen[2].requestID, seen[3].requestID);
  // A fresh token per request.
  EXPECT_NE(seen[0].auth, seen[1].auth);
}

TEST_F(UpstreamClientTest, ServiceRefusesATokenForAnotherKey) {
  Service service(GenerateKey("EC", "P-384"));
  auto s = settings(pem_);
  s.ApiEndpoint = service.url();
  auto client = InitClient(s, {});
  ASSERT_TRUE(client);
  auto res = (*client)->Do("POST", "/v1/check", "{}");
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->status, 401);
  EXPECT_EQ(res->body, "bad signature");
}

TEST_F(UpstreamClientTest, EveryHeaderInPluginOrderThroughTheProxy) {
  Service service(key_);
  LoopbackProxy proxy;
  auto s = settings(pem_);
  s.ApiEndpoint = service.url();
  s.ApiProxy = proxy.url();
  auto client = InitClient(s, {});
  ASSERT_TRUE(client) << client.error().Message();
  http::Headers mine;
  mine.Set("Content-Type", "application/json");
  // A plug-in's header replaces the caller's.
  mine.Set("user-agent", "caller");
  auto res = (*client)->Do("POST", "/v1/check", "{}", mine);
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->status, 200) << res->body;

  auto seen = proxy.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, service.url() + "/v1/check");
  const auto received = service.seen();
  ASSERT_EQ(received.size(), 1u);
  const std::string port = service.url().substr(service.url().rfind(':') + 1);
  EXPECT_EQ(seen[0].fields,
            (std::vector<std::string>{
                "Host: 127.0.0.1:" + port,
                "Proxy-Connection: Keep-Alive",
                "Content-Type: application/json",
                "Authorization: " + received[0].auth,
                "X-Request-Id: " + received[0].requestID,
                "Korvat-Features:",
                "User-Agent: PN/linux build/" + ProductBuild() + " kyt/" + ProductVersion(),
                "Content-Length: 2",
            }));
  EXPECT_EQ(received[0].verdict, "");
}

// Sets one environment variable for a scope.
struct EnvVar {
  EnvVar(const char* name, const std::string& value) : name(name) {
    ::setenv(name, value.c_str(), 1);
  }
  ~EnvVar() { ::unsetenv(name); }
  const char* name;
};

TEST_F(UpstreamClientTest, NamedProxyWinsOverTheEnvironment) {
  Service service(key_);
  LoopbackProxy named, fromEnv;
  auto s = settings(pem_);
  // A host off this machine: the environment's proxy never serves a loopback one.
  const std::string url = service.url();
  s.ApiEndpoint = "http://" + std::string(kyt::testing::kOriginName) + url.substr(url.rfind(':'));
  {
    SCOPED_TRACE("no proxy named: the environment's");
    EnvVar env("http_proxy", fromEnv.url());
    auto client = InitClient(s, {});
    ASSERT_TRUE(client);
    ASSERT_TRUE((*client)->Do("POST", "/v1/check", "{}"));
    EXPECT_EQ(fromEnv.seen().size(), 1u);
  }
  {
    SCOPED_TRACE("a proxy named: that one, whatever the environment says");
    EnvVar env("http_proxy", fromEnv.url());
    EnvVar none("no_proxy", "*");
    s.ApiProxy = named.url();
    auto client = InitClient(s, {});
    ASSERT_TRUE(client);
    ASSERT_TRUE((*client)->Do("POST", "/v1/check", "{}"));
    EXPECT_EQ(named.seen().size(), 1u);
    EXPECT_EQ(fromEnv.seen().size(), 1u);
  }
  EXPECT_EQ(service.seen().size(), 2u);
}

TEST_F(UpstreamClientTest, StaticTokenRequest) {
  Service service(key_, "bearer-123");
  auto s = settings("", "bearer-123");
  s.ApiEndpoint = service.url();
  auto client = InitClient(s, {});
  ASSERT_TRUE(client);
  auto res = (*client)->Do("POST", "/v1/check", "{}");
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->status, 200) << res->body;
  ASSERT_EQ(service.seen().size(), 1u);
  EXPECT_EQ(service.seen()[0].auth, "Bearer bearer-123");
}

}  // namespace
}  // namespace kyt::upstream
