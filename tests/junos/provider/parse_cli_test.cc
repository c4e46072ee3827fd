// ParseCLI: flags to one connection configuration, and MockConnect's refusal.
#include <gtest/gtest.h>

#include "junos/provider/service.h"
#include "types/primitive.h"

namespace kyt::junos::provider {
namespace {

// Checks how command line flags become an asset with one connection configuration, and which
// requests the Service turns down before it has anything to dial. Each row of the table names its
// flags and either the exact error or the expected credential and port. Rows that succeed are also
// checked for what must stay unset, such as the asset's name, its platform and the connection id.
// Two smaller tests cover MockConnect and a Connect that lacks connection data.
struct Case {
  std::string name;
  std::map<std::string, std::string> flags;
  std::string error;  // empty: success
  // The credential type as a number: 1 is expected with a password, 2 with a private key path.
  // Rows that expect an error leave it at 0, and it is not looked at there.
  int cred_type = 0;
  std::string secret = {};  // password or key path
  std::string port = {};    // "-": no option
};

TEST(ParseCLI, FlagTable) {
  const std::map<std::string, std::string> base = {{"hostname", "10.0.0.1"}, {"username", "ops"}};
  // Copies the base flags and lays the given ones over them. It can add or replace a flag but not
  // remove one, so the rows that lack a host name or user name spell out their flags in full.
  auto with = [&](const std::map<std::string, std::string>& more) {
    auto m = base;
    for (auto& [k, v] : more) m[k] = v;
    return m;
  };
  std::vector<Case> cases = {
      {"password", with({{"password", "pw"}}), "", 1, "pw", "-"},
      {"identity file", with({{"identity-file", "/k/id"}}), "", 2, "/k/id", "-"},
      {"empty password beside a key", with({{"password", ""}, {"identity-file", "/k/id"}}), "", 2,
       "/k/id", "-"},
      {"port copied untrimmed", with({{"password", "pw"}, {"port", " 8830 "}}), "", 1, "pw",
       " 8830 "},
      {"empty port adds no option", with({{"password", "pw"}, {"port", ""}}), "", 1, "pw", "-"},
      {"unknown flags ignored", with({{"password", "pw"}, {"sudo", "yes"}}), "", 1, "pw", "-"},
      {"no hostname", {{"username", "ops"}, {"password", "pw"}}, "hostname is required"},
      {"empty hostname",
       {{"hostname", ""}, {"username", "ops"}, {"password", "pw"}},
       "hostname is required"},
      {"no username", {{"hostname", "h"}, {"password", "pw"}}, "username is required"},
      {"both secrets", with({{"password", "pw"}, {"identity-file", "/k"}}),
       "specify either --password or --identity-file, not both"},
      {"no secret", base, "password or identity-file is required"},
      {"hostname checked first", {}, "hostname is required"},
  };
  Service svc(memoize::New());
  for (const Case& c : cases) {
    pb::ParseCLIReq req;
    req.Connector = "junos";
    // A positional argument is passed in every row, and none of the expected results reflects it.
    req.Args = {"ignored"};
    for (auto& [k, v] : c.flags) req.Flags[k] = types::StringPrimitive(v);
    auto res = svc.ParseCLI(req);
    if (!c.error.empty()) {
      ASSERT_FALSE(res) << c.name;
      EXPECT_EQ(res.error().Message(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(res) << c.name << ": " << res.error().Message();
    ASSERT_TRUE((*res)->Asset);
    const pb::Asset& asset = *(*res)->Asset;
    ASSERT_EQ(asset.Connections.size(), 1u);
    EXPECT_EQ(asset.Name, "");
    EXPECT_FALSE(asset.Platform);
    const pb::Config& conf = *asset.Connections[0];
    EXPECT_EQ(conf.Type, "junos");
    EXPECT_EQ(conf.Host, "10.0.0.1");
    // The id is still zero here, since parsing only describes the connection and does not open it.
    EXPECT_EQ(conf.Id, 0u);
    ASSERT_EQ(conf.Credentials.size(), 1u);
    const pb::Credential& cred = *conf.Credentials[0];
    EXPECT_EQ(static_cast<int>(cred.Type), c.cred_type) << c.name;
    EXPECT_EQ(cred.User, "ops");
    // Reads the field that matches the credential type. The next check wants the other field
    // empty, so a secret put in the wrong place, or in both, fails the row.
    EXPECT_EQ(c.cred_type == 1 ? cred.Password : cred.PrivateKeyPath, c.secret) << c.name;
    EXPECT_EQ(c.cred_type == 1 ? cred.PrivateKeyPath : cred.Password, "") << c.name;
    EXPECT_TRUE(cred.Secret.empty());
    // No options at all are expected here, which also shows that an unknown flag such as sudo is
    // not passed on as an option.
    if (c.port == "-") {
      EXPECT_TRUE(conf.Options.empty()) << c.name;
    } else {
      EXPECT_EQ(conf.Options.size(), 1u);
      EXPECT_EQ(conf.Options.at("port"), c.port) << c.name;
    }
  }
}

// The empty request and the one with a connection get the same message, so the refusal does not
// depend on what the request holds.
TEST(MockConnect, AlwaysRefused) {
  Service svc(memoize::New());
  pb::ConnectReq empty;
  pb::ConnectReq full;
  full.Asset = std::make_unique<pb::Asset>();
  full.Asset->Connections.push_back(std::make_unique<pb::Config>());
  for (pb::ConnectReq* req : {&empty, &full}) {
    auto res = svc.MockConnect(*req, nullptr);
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().Message(), "mock connect not yet implemented");
  }
}

// Two separate checks, told apart by their messages: the first request has no asset, the second
// has an asset whose connection list is empty.
TEST(Connect, RefusesRequestsWithoutConnectionData) {
  Service svc(memoize::New());
  pb::ConnectReq none;
  auto res = svc.Connect(none, nullptr);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().Message(), "no connection data provided");
  pb::ConnectReq bare;
  bare.Asset = std::make_unique<pb::Asset>();
  res = svc.Connect(bare, nullptr);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().Message(), "no connection options for asset");
}

}  // namespace
}  // namespace kyt::junos::provider
