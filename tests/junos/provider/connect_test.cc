// Connect against the device simulator: a runtime per connection, detection, reuse by id, data
// through the runtime's resource functions, disconnect.
#include <gtest/gtest.h>

#include "junos/provider/service.h"
#include "junos/testing/devsim_fixture.h"
#include "rpc/testing/test_keys.h"
#include "upstream/client.h"

namespace kyt::junos::provider {
namespace {

using kyt::testing::Devsim;

// Drives a Service through whole connection lifetimes against a simulated device: connect, detect,
// read fields, reuse, disconnect, and the ways a connect fails. The fixture starts a fresh
// simulator and a fresh Service for each test, so connection ids start at 1 every time. Its
// request helper builds a connect request for that simulator, and its get helper reads through the
// connection id that the connect handed out. Connecting also writes into the asset of the request,
// and several tests rely on the id left there.
class ConnectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto sim = Devsim::Start();
    ASSERT_TRUE(sim) << sim.error().Message();
    sim_ = std::move(*sim);
  }

  // The password is a parameter so that a test can make the login fail while the rest of the
  // request stays valid.
  std::unique_ptr<pb::ConnectReq> request(std::string password = Devsim::kPassword) {
    auto conf = std::make_unique<pb::Config>();
    conf->Type = "junos";
    conf->Host = "127.0.0.1";
    conf->Options = {{"port", sim_->port_text()},
                     {"known-hosts-file", sim_->known_hosts_file()},
                     {"global-known-hosts-file", ""}};
    auto cred = std::make_unique<pb::Credential>();
    cred->Type = pb::CredentialType::password;
    cred->User = Devsim::kUser;
    cred->Password = std::move(password);
    conf->Credentials.push_back(std::move(cred));
    auto req = std::make_unique<pb::ConnectReq>();
    req->Asset = std::make_unique<pb::Asset>();
    req->Asset->Connections.push_back(std::move(conf));
    return req;
  }

  // A failed call is recorded as a test failure, yet the result is an empty reply and not null.
  // Callers can therefore dereference it at once, and their own check of Data stops the test.
  std::unique_ptr<pb::DataRes> get(uint32_t conn, std::string resource, std::string id = "",
                                   std::string field = "") {
    pb::DataReq req;
    req.Connection = conn;
    req.Resource = std::move(resource);
    req.ResourceId = std::move(id);
    req.Field = std::move(field);
    auto res = svc_.GetData(req);
    EXPECT_TRUE(res) << (res ? "" : res.error().Message());
    return res && *res ? std::move(*res) : std::make_unique<pb::DataRes>();
  }

  // Declared before the service so that it is destroyed after it: the device is still running
  // while the service tears down its connections.
  std::unique_ptr<Devsim> sim_;
  Service svc_{memoize::New()};
};

TEST_F(ConnectTest, DetectsTheDeviceAndServesItsFields) {
  auto req = request();
  auto res = svc_.Connect(*req, nullptr);
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ((*res)->Id, 1u);
  EXPECT_EQ((*res)->Name, "junos");
  const pb::Asset& asset = *(*res)->Asset;
  EXPECT_EQ(asset.Id, "junos");
  EXPECT_EQ(asset.Name, "edge-fw-01");
  ASSERT_TRUE(asset.Platform);
  EXPECT_EQ(asset.Platform->Version, "21.4R3-S5.4");
  EXPECT_EQ(asset.Platform->Runtime, "srx345");
  const std::string ids = "//" + std::string(kPlatformIDAuthority) + "/runtime/junos/";
  EXPECT_EQ(asset.PlatformIds,
            (std::vector<std::string>{ids + "hostname/127.0.0.1", ids + "serial/CZ4219AF0123"}));
  // The drawn id is stored in the asset's own connection. That is what lets a later connect with
  // this asset find the existing runtime.
  EXPECT_EQ(asset.Connections[0]->Id, 1u);
  EXPECT_EQ(asset.Connections[0]->Options.at("disable-delayed-discovery"), "true");

  auto root = get(1, "junos");
  ASSERT_TRUE(root->Data);
  EXPECT_EQ(root->Data->Type, types::Resource("junos").Code());
  EXPECT_EQ(root->Data->Value, "junos");

  // A field that refers to another resource answers with that resource's id, which already
  // contains the type name. The next read passes this same text as its resource id.
  auto system = get(1, "junos", "junos", "system");
  EXPECT_EQ(system->Error, "");
  ASSERT_TRUE(system->Data);
  EXPECT_EQ(system->Data->Value, "junos.system/CZ4219AF0123");
  auto model = get(1, "junos.system", "junos.system/CZ4219AF0123", "model");
  ASSERT_TRUE(model->Data);
  EXPECT_EQ(model->Data->Value, "srx345");

  auto interfaces = get(1, "junos", "junos", "interfaces");
  EXPECT_EQ(interfaces->Error, "");
  ASSERT_TRUE(interfaces->Data);
  ASSERT_FALSE(interfaces->Data->Array.empty());

  // The asset's id is taken from the reply and passed on as it is, so the test makes no assumption
  // about its form.
  auto asset_ref = get(1, "asset");
  ASSERT_TRUE(asset_ref->Data);
  auto purl = get(1, "asset", asset_ref->Data->Value, "purl");
  ASSERT_TRUE(purl->Data);
  EXPECT_EQ(purl->Data->Value, "pkg:platform/junos@21.4R3-S5.4?runtime=srx345");

  // The answered asset names its connection: connecting again reuses the runtime and leaves
  // the detected asset as it is.
  pb::ConnectReq again;
  // The clone carries connection id 1 along with the detected platform. If detection ran again, it
  // would set the name back to edge-fw-01 and the changed name below would be lost.
  again.Asset = asset.CloneVT();
  again.Asset->Name = "renamed";
  auto reused = svc_.Connect(again, nullptr);
  ASSERT_TRUE(reused) << reused.error().Message();
  EXPECT_EQ((*reused)->Id, 1u);
  EXPECT_EQ((*reused)->Asset->Name, "renamed");

  // After the disconnect the id must no longer resolve. A read with it fails as a call, with no
  // reply object that carries the error.
  pb::DisconnectReq bye;
  bye.Connection = 1;
  ASSERT_TRUE(svc_.Disconnect(bye));
  pb::DataReq after;
  after.Connection = 1;
  after.Resource = "junos";
  auto gone = svc_.GetData(after);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().Message(), "connection 1 not found");
}

// A platform that is already set turns detection off entirely. The empty Id shows it, because
// detection would have set it to "junos", and the given name and platform ids survive as well.
TEST_F(ConnectTest, AssetWithPlatformIsKept) {
  auto req = request();
  req->Asset->Name = "given";
  req->Asset->Platform = std::make_unique<pb::Platform>();
  req->Asset->Platform->Name = "other";
  req->Asset->PlatformIds = {"//x/y"};
  auto res = svc_.Connect(*req, nullptr);
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ((*res)->Asset->Name, "given");
  EXPECT_EQ((*res)->Asset->Platform->Name, "other");
  EXPECT_EQ((*res)->Asset->PlatformIds, std::vector<std::string>{"//x/y"});
  EXPECT_EQ((*res)->Asset->Id, "");
}

TEST_F(ConnectTest, FailedConnectRegistersNothing) {
  auto bad = request("wrong");
  auto res = svc_.Connect(*bad, nullptr);
  ASSERT_FALSE(res);
  // Searching with rfind from position 0 matches only at the start, so this pins the prefix and
  // leaves the transport's own wording after it open.
  EXPECT_EQ(res.error().Message().rfind("could not connect to Junos device via NETCONF: ", 0), 0u)
      << res.error().Message();
  // The request must not keep an id after a failure, or it would name a connection that was not
  // registered.
  EXPECT_EQ(bad->Asset->Connections[0]->Id, 0u);
  // The id drawn for it is given back.
  auto good = request();
  auto ok = svc_.Connect(*good, nullptr);
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ((*ok)->Id, 1u);
}

// Covers when a connect builds an upstream client for its runtime, and that a client that cannot
// be built fails the whole connect, although the device itself is reachable.
TEST_F(ConnectTest, UpstreamClientOfTheConnection) {
  const std::string key = kyt::testing::PKCS8PEM(kyt::testing::GenerateKey("EC", "P-384"));
  struct Case {
    const char* what;
    bool settings, incognito;
    std::string key;
    const char* error;  // nullptr: connects
    bool client = false;
  };
  const Case cases[] = {
      {"no settings", false, false, "", nullptr},
      {"settings", true, false, key, nullptr, true},
      {"incognito: nothing is built, not even from a bad key", true, true, "not a key", nullptr},
      {"bad key", true, false, "not a key",
       "could not initialize client authentication: cannot load retrieved key: AuthKey must be a "
       "valid .p8 PEM file"},
  };
  // The id the next connect should get. It advances only on success: the first three cases take 1,
  // 2 and 3, so the bad key case checks that no runtime exists under 4.
  uint32_t next = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto req = request();
    if (c.settings) {
      req->Upstream = std::make_unique<::korvat::kyt::upstream::v1::UpstreamConfig>();
      req->Upstream->AssetZrk = "//assets/a1";
      req->Upstream->ApiEndpoint = "https://api.example.test";
      req->Upstream->Incognito = c.incognito;
      req->Upstream->Creds =
          std::make_unique<::korvat::kyt::upstream::v1::ServiceAccountCredentials>();
      req->Upstream->Creds->Zrk = "//agents/sa-1";
      req->Upstream->Creds->PrivateKey = c.key;
    }
    auto res = svc_.Connect(*req, nullptr);
    if (c.error != nullptr) {
      ASSERT_FALSE(res);
      EXPECT_EQ(res.error().Message(), c.error);
      EXPECT_EQ(req->Asset->Connections[0]->Id, 0u);
      EXPECT_FALSE(svc_.GetRuntime(next));
      continue;
    }
    ASSERT_TRUE(res) << res.error().Message();
    EXPECT_EQ((*res)->Id, next);
    auto rt = svc_.GetRuntime(next);
    ASSERT_TRUE(rt);
    ++next;
    // Both the case without settings and the incognito case end here, with a connection that works
    // and no client.
    if (!c.client) {
      EXPECT_EQ((*rt)->Upstream, nullptr);
      continue;
    }
    ASSERT_NE((*rt)->Upstream, nullptr);
    const upstream::UpstreamClient& client = *(*rt)->Upstream;
    EXPECT_EQ(client.GetAssetZrk(), "//assets/a1");
    EXPECT_EQ(client.GetApiEndpoint(), "https://api.example.test");
    ASSERT_EQ(client.Plugins().size(), 3u);
    EXPECT_EQ(client.Plugins()[0]->GetName(), "Vantor Guard Signer Plugin");
  }
}

}  // namespace
}  // namespace kyt::junos::provider
