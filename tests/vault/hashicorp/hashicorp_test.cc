#include "vault/hashicorp/hashicorp.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "http/testing/loopback.h"
#include "vault/testing/sandbox.h"

namespace kyt::vault::hashicorp {
namespace {

using kyt::testing::LogCapture;
using kyt::testing::LoopbackServer;
using kyt::testing::TlsIdentity;

// A KV version 2 store behind the token check of the real server.
class FakeVault {
 public:
  explicit FakeVault(LoopbackServer& s, std::string token) : token_(std::move(token)) {
    s.server().Get(R"(/v1/secret/data/(.*))",
                   [this](const httplib::Request& req, httplib::Response& res) {
                     std::lock_guard lock(mu_);
                     paths_.push_back(req.matches[1]);
                     namespaces_.push_back(req.get_header_value("X-Vault-Namespace"));
                     if (req.get_header_value("X-Vault-Token") != token_ ||
                         req.get_header_value("X-Vault-Request") != "true") {
                       res.status = 403;
                       res.set_content(R"({"errors":["permission denied"]})", "application/json");
                       return;
                     }
                     auto it = bodies_.find(req.matches[1]);
                     if (it == bodies_.end()) {
                       res.status = 404;
                       res.set_content(R"({"errors":[]})", "application/json");
                       return;
                     }
                     res.status = it->second.first;
                     res.set_content(it->second.second, "application/json");
                   });
  }

  // A stored version: its data object as JSON text.
  void Put(const std::string& path, const std::string& data) {
    Reply(
        path, 200,
        R"({"request_id":"r","lease_id":"","renewable":false,"data":{"data":)" + data +
            R"(,"metadata":{"created_time":"2024-01-01T00:00:00Z","custom_metadata":null,"deletion_time":"","destroyed":false,"version":3}},"warnings":null})");
  }
  void Reply(const std::string& path, int status, const std::string& body) {
    std::lock_guard lock(mu_);
    bodies_[path] = {status, body};
  }
  std::vector<std::string> paths() {
    std::lock_guard lock(mu_);
    return paths_;
  }
  std::vector<std::string> namespaces() {
    std::lock_guard lock(mu_);
    return namespaces_;
  }

 private:
  std::string token_;
  std::mutex mu_;
  std::map<std::string, std::pair<int, std::string>> bodies_;
  std::vector<std::string> paths_;
  std::vector<std::string> namespaces_;
};

class HashicorpVaultTest : public kyt::testing::Sandbox {};

Result<std::unique_ptr<v1::Secret>> GetKey(vault::Vault& v, const std::string& key) {
  v1::SecretID id;
  id.Key = key;
  return v.Get(Context(), id);
}

TEST_F(HashicorpVaultTest, GetTable) {
  LoopbackServer s;
  FakeVault fake(s, "tok");
  s.Start();
  fake.Put("app/db", R"({"password":"pw","user":"admin"})");
  fake.Put("num", R"({"a":"x","port":42})");
  fake.Put("nested", R"({"list":[1,"a",null],"m":{"b":true}})");
  fake.Put("shape", R"(["not","a","map"])");
  fake.Put("nulldata", "null");
  fake.Put("app db/100%", R"({"k":"v"})");
  fake.Reply(
      "deleted", 404,
      R"({"data":{"data":null,"metadata":{"deletion_time":"2024-01-02T00:00:00Z","destroyed":false,"version":2}}})");
  fake.Reply("sealed", 503, R"({"errors":["Vault is sealed"]})");

  auto store = New(s.url(), "tok");
  const struct {
    const char* what;
    std::string key;
    std::string want_data;  // when it succeeds
    std::string want_error;
  } cases[] = {
      {"pairs as a sorted JSON object", "app/db", R"({"password":"pw","user":"admin"})", ""},
      {"a number value", "num", "", "unable to convert data value 42 to string"},
      {"a list value, first in key order", "nested", "",
       "unable to convert data value [1 a <nil>] to string"},
      {"data of another shape", "shape", "", "unable to convert data field to expected format"},
      {"null data", "nulldata", "", ""},
      {"nothing stored: no record, no error", "missing", "", ""},
      {"latest version deleted", "deleted", "", ""},
      {"sealed", "sealed", "", "rpc error: code = NotFound desc = secret not found"},
      {"blanks and percent reach the server as the key", "app db/100%", R"({"k":"v"})", ""},
      {"leading slash", "/app/db", "", "leading / are not allowed"},
      {"dot segment", "app/../sys", "", "invalid secret key: path segment \"..\" is not allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = GetKey(*store, c.key);
    if (!c.want_error.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(), c.want_error);
      continue;
    }
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ((*got)->Key, c.key);
    EXPECT_EQ((*got)->Data, c.want_data);
    EXPECT_EQ((*got)->Encoding, v1::SecretEncoding::encoding_json);
    EXPECT_EQ((*got)->Label, "");
  }
  const auto paths = fake.paths();
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "/app/db"), 0) << "refused before a request";
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "app db/100%"), 1);
}

TEST_F(HashicorpVaultTest, TokenNamespaceAndAddressFromTheEnvironment) {
  TlsIdentity tls;
  LoopbackServer s(tls);
  FakeVault fake(s, "env-token");
  s.Start();
  fake.Put("k", R"({"u":"v"})");
  env().Set("VAULT_CACERT", tls.ca_file().c_str());
  {
    SCOPED_TRACE("wrong token");
    auto got = GetKey(*New(s.url(), "bad"), "k");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), ErrSecretNotFound());
  }
  env().Set("VAULT_TOKEN", "env-token");
  env().Set("VAULT_ADDR", s.url().c_str());
  env().Set("VAULT_NAMESPACE", "ns1/ns2/");
  auto got = GetKey(*New("", ""), "k");
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ((*got)->Data, R"({"u":"v"})");
  EXPECT_EQ(fake.namespaces().back(), "ns1/ns2/");
}

TEST_F(HashicorpVaultTest, TlsStaysOnAndUserInfoIsNeverLogged) {
  TlsIdentity tls;
  LoopbackServer s(tls);
  FakeVault fake(s, "tok");
  s.Start();
  fake.Put("k", R"({"u":"v"})");
  LogCapture log;
  const std::string url = "https://ops:hunter2@127.0.0.1:" + std::to_string(s.port());
  auto store = New(url, "tok-secret");
  auto got = GetKey(*store, "k");
  ASSERT_FALSE(got) << "the loopback CA is not trusted without VAULT_CACERT";
  EXPECT_EQ(got.error(), ErrSecretNotFound());
  const std::string text = log.text();
  EXPECT_NE(text.find("Using HashiCorp Vault at https://127.0.0.1:" + std::to_string(s.port())),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("token-sec=true"), std::string::npos) << text;
  for (const char* secret : {"hunter2", "ops:", "tok-secret"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
  }
}

// The address as configured, less its user information: not normalised, not refused.
TEST_F(HashicorpVaultTest, AddressInTheLogLine) {
  const struct {
    const char* configured;
    const char* shown;
  } cases[] = {
      {"https://vault.example:8200", "https://vault.example:8200"},
      {"", ""},
      {"HTTPS://Vault.Example:8200/", "HTTPS://Vault.Example:8200/"},
      {"https://ops:hunter2@vault.example:8200", "https://vault.example:8200"},
      {"https://ops@vault.example/v1?x=1", "https://vault.example/v1?x=1"},
      {"https://a@b:c@vault.example", "https://vault.example"},
      {"https://vault.example/path@with-at", "https://vault.example/path@with-at"},
      {"https://[::1]:8200", "https://[::1]:8200"},
      {"ops:pw@vault.example:8200", "vault.example:8200"},
      {"vault.example:8200/?next=http://x", "vault.example:8200/?next=http://x"},
      {"::not a url", "::not a url"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.configured);
    LogCapture log;
    New(c.configured, "");
    const std::string text = log.text();
    const std::string want = std::string("Using HashiCorp Vault at ") + c.shown;
    const size_t at = text.find(want);
    ASSERT_NE(at, std::string::npos) << text;
    // The address ends the message: the field that follows is separated by a blank.
    EXPECT_TRUE(at + want.size() == text.size() || text[at + want.size()] == ' ' ||
                text[at + want.size()] == '\n')
        << text;
    for (const char* secret : {"hunter2", "ops", "pw@"}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    }
  }
}

TEST_F(HashicorpVaultTest, AboutSetDelete) {
  auto store = New("http://127.0.0.1:1", "");
  const Context ctx;
  EXPECT_EQ((*store->About(ctx, v1::Empty()))->Name, "Hashicorp Vault");
  v1::Secret s;
  EXPECT_EQ(store->Set(ctx, s).error().Message(), "not implemented");
  v1::SecretID id;
  auto del = store->Delete(ctx, id);
  ASSERT_FALSE(del);
  EXPECT_EQ(del.error(), ErrDeleteNotImplemented());
  EXPECT_EQ(del.error().Message(), "rpc error: code = Unimplemented desc = delete not implemented");
  EXPECT_EQ(GetKey(*New("::not a url", ""), "k").error().Message().find("invalid vault address"),
            0u);
}

}  // namespace
}  // namespace kyt::vault::hashicorp
