/*
 * Follows the way from environment variables and shared files to a region and a set of
 * credentials. The tests write files under the sandbox's home and set variables, then call
 * LoadDefaultConfig, and ask the credentials object it returns with Retrieve. FakeMetadata plays
 * the container and instance metadata servers on loopback and counts the reads it grants, which
 * shows whether credentials were fetched or came from the cache. Files and variables have to be in
 * place before the load.
 */
#include "vault/aws/config.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "http/testing/loopback.h"
#include "http/url.h"
#include "utils/fake_clock.h"
#include "vault/testing/sandbox.h"

namespace kyt::vault::aws {
namespace {

using kyt::testing::LoopbackProxy;
using kyt::testing::LoopbackServer;
using std::chrono::system_clock;

// Makes the parent folders first, since an ofstream does not create them. An existing file is
// replaced, which LoadTable uses to swap its good config for a broken one. The temporary stream
// closes at the end of the statement, so the text is written out before the caller goes on.
void WriteFile(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

class AwsConfigTest : public kyt::testing::Sandbox {};

TEST_F(AwsConfigTest, SharedFileSections) {
  const std::string text =
      "# comment\n[default]\nregion = eu-west-1\n; other comment\n"
      "[profile dev]\naws_access_key_id = AKID\ns3 =\n  max_concurrent_requests = 2\n"
      "[sso-session corp]\nsso_region = us-east-1\n[plain]\nregion=x\n";
  // The flag selects the kind of file. With true, section names follow the config file's rule,
  // where "[profile dev]" is stored as "dev" and a bare "[plain]" is left out; with false, as in a
  // credentials file, "[plain]" is itself a profile.
  auto config = ParseSharedFile(text, true);
  ASSERT_TRUE(config) << config.error().Message();
  EXPECT_EQ(config->at("default").at("region"), "eu-west-1");
  EXPECT_EQ(config->at("dev").at("aws_access_key_id"), "AKID");
  // The indented line belongs to the nested block that the empty "s3 =" opens, so it must not
  // appear as a setting of the profile.
  EXPECT_FALSE(config->at("dev").contains("max_concurrent_requests"));
  EXPECT_FALSE(config->contains("corp")) << "not a profile";
  EXPECT_FALSE(config->contains("plain")) << "config profiles carry the word profile";
  auto creds = ParseSharedFile("[plain]\naws_access_key_id=A\n", false);
  ASSERT_TRUE(creds);
  EXPECT_EQ(creds->at("plain").at("aws_access_key_id"), "A");

  const struct {
    const char* text;
    const char* error;
  } bad[] = {
      {"[default\nregion=x\n", "invalid section on line 1"},
      {"[default]\njust words\n", "invalid line 2"},
      {"region=x\n", "setting outside a section on line 1"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.text);
    auto got = ParseSharedFile(c.text, true);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), c.error);
  }
}

TEST_F(AwsConfigTest, LoadTable) {
  const auto aws = home() / ".aws";
  WriteFile(aws / "config", "[default]\nregion = eu-west-1\n[profile dev]\nregion = ap-south-1\n");
  // The profile dev has a region in both files, ap-south-1 in config and us-west-2 here, so the
  // region a row gets back shows which file won.
  WriteFile(aws / "credentials", "[dev]\nregion = us-west-2\n");
  const struct {
    const char* what;
    std::vector<std::pair<const char*, const char*>> env;
    const char* region;
    // Null for a row that should load; otherwise the exact message, and region is null and not
    // compared.
    const char* error;
  } cases[] = {
      {"default profile", {}, "eu-west-1", nullptr},
      {"credentials file over config file", {{"AWS_PROFILE", "dev"}}, "us-west-2", nullptr},
      {"AWS_DEFAULT_REGION over the profile",
       {{"AWS_DEFAULT_REGION", "ca-central-1"}},
       "ca-central-1",
       nullptr},
      {"AWS_REGION first",
       {{"AWS_REGION", "sa-east-1"}, {"AWS_DEFAULT_REGION", "ca-central-1"}},
       "sa-east-1",
       nullptr},
      {"named profile missing",
       {{"AWS_PROFILE", "nope"}},
       nullptr,
       "failed to get shared config profile, nope"},
      {"CA bundle missing",
       {{"AWS_CA_BUNDLE", "/nonexistent/ca.pem"}},
       nullptr,
       "failed to load custom CA bundle /nonexistent/ca.pem"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Made anew for each row so that its changes end with the row. AWS_PROFILE left over from the
    // second row, for example, would make later rows load dev instead of the default profile.
    kyt::testing::ScopedEnv env({});
    for (const auto& [k, v] : c.env) env.Set(k, v);
    auto cfg = LoadDefaultConfig();
    if (c.error != nullptr) {
      ASSERT_FALSE(cfg);
      EXPECT_EQ(cfg.error().Message(), c.error);
      continue;
    }
    ASSERT_TRUE(cfg) << cfg.error().Message();
    EXPECT_EQ(cfg->region, c.region);
  }
  // Replaces the config file the table relied on, so this has to come after the loop. The second
  // line has no equals sign, and the message must name the file as well as the line.
  WriteFile(aws / "config", "[default]\nregion\n");
  auto broken = LoadDefaultConfig();
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().Message(),
            "failed to load shared config file " + (aws / "config").string() + ": invalid line 2");
}

// Container credentials and instance metadata as the real endpoints answer.
struct FakeMetadata {
  // With token_protocol true, metadata reads need a token fetched by PUT first; with false the PUT
  // is answered 405 and the client has to go on without one. The handlers hold a pointer to this
  // object, so it must stay where it was built while the server runs.
  explicit FakeMetadata(bool token_protocol, std::string host = "127.0.0.1") {
    auto& s = server.server();
    s.Put("/latest/api/token",
          [token_protocol](const httplib::Request& req, httplib::Response& res) {
            if (!token_protocol) {
              res.status = 405;
              return;
            }
            // A token request has to state the lifetime it wants. Without that header the client
            // gets 400 and no token, and its later reads fail with 401.
            if (req.get_header_value("X-aws-ec2-metadata-token-ttl-seconds").empty()) {
              res.status = 400;
              return;
            }
            res.set_content("imds-token", "text/plain");
          });
    // Tells a handler whether to go on. A refused read gets its 401 here and is not counted, so
    // fetches holds granted reads. The handlers capture this by value because it is a local of the
    // constructor and they run after it has returned.
    auto guarded = [this, token_protocol](const httplib::Request& req, httplib::Response& res) {
      if (token_protocol && req.get_header_value("X-aws-ec2-metadata-token") != "imds-token") {
        res.status = 401;
        return false;
      }
      ++fetches;
      return true;
    };
    s.Get("/latest/meta-data/iam/security-credentials/",
          [guarded](const httplib::Request& req, httplib::Response& res) {
            // The role name ends in a newline, which the client has to drop before it puts the
            // name in the path of the second read; otherwise the path would not match the web-role
            // route.
            if (guarded(req, res)) res.set_content("web-role\n", "text/plain");
          });
    s.Get("/latest/meta-data/iam/security-credentials/web-role",
          [this, guarded](const httplib::Request& req, httplib::Response& res) {
            if (!guarded(req, res)) return;
            res.set_content(R"({"Code":"Success","Type":"AWS-HMAC","AccessKeyId":"IMDSKEY",)"
                            R"("SecretAccessKey":"imds-secret","Token":"imds-session",)"
                            R"("Expiration":")" +
                                expiration + R"("})",
                            "application/json");
          });
    s.Get("/creds", [this](const httplib::Request& req, httplib::Response& res) {
      // The header is compared whole, so a token read from a file must arrive without the file's
      // final newline.
      if (req.get_header_value("Authorization") != "container-auth") {
        res.status = 403;
        return;
      }
      ++fetches;
      res.set_content(R"({"AccessKeyId":"CONTKEY","SecretAccessKey":"cont-secret",)"
                      R"("Token":"cont-session","Expiration":"2030-01-01T00:00:00Z"})",
                      "application/json");
    });
    // Started last, once the routes are in place, so that no request can arrive before its handler
    // is registered.
    server.Start(std::move(host));
  }
  LoopbackServer server;
  // Atomic because handlers add to it on the server's threads while the test reads it. Credentials
  // from instance metadata cost two reads, the role list and the role; those from the container
  // endpoint cost one.
  std::atomic<int> fetches{0};
  // Read anew for each answer, so a test may change it after construction. It has no lock, so it
  // has to be set before the first request.
  std::string expiration = "2030-01-01T00:00:00Z";
};

// The credentials the default configuration finds with these variables set as well.
Result<Credentials> RetrieveWith(const std::vector<std::pair<const char*, std::string>>& vars) {
  kyt::testing::ScopedEnv env({});
  for (const auto& [k, v] : vars) env.Set(k, v.c_str());
  // A failed load returns from here and a failed lookup from the next line, both as the same kind
  // of result, so an expected error may come from either step. The variables stay set until
  // Retrieve has returned, since env lives to the end of the function.
  KYT_ASSIGN_OR_RETURN(Config cfg, LoadDefaultConfig());
  return cfg.credentials->Retrieve(Context());
}

TEST_F(AwsConfigTest, CredentialChain) {
  // Both kinds of metadata server run side by side: v2 insists on the token, v1 refuses to issue
  // one.
  FakeMetadata v2(true), v1(false);
  WriteFile(home() / ".aws" / "credentials",
            "[default]\naws_access_key_id = FILEKEY\naws_secret_access_key = file-secret\n"
            "[proc]\ncredential_process = /bin/steal\n");
  // The profile "empty" has a region and no keys. Selecting it takes the lookup past the shared
  // files to the container and instance metadata steps, which the keys of the default profile
  // would otherwise cut short.
  WriteFile(home() / ".aws" / "config",
            "[profile empty]\nregion = eu-west-1\n[profile proc]\nregion = eu-west-1\n");
  const std::string token_file = (home() / "token").string();
  // Ends in a newline, as files often do; the server accepts the token without it.
  WriteFile(token_file, "container-auth\n");
  const struct {
    const char* what;
    std::vector<std::pair<const char*, std::string>> env;
    const char* key;  // access key id, when it resolves
    // An empty string, not null, for long-term keys, which have no session token. Null appears in
    // the error rows, which leave the loop before the comparison.
    const char* token;
    const char* error;
  } cases[] = {
      {"environment first",
       {{"AWS_ACCESS_KEY_ID", "ENVKEY"},
        {"AWS_SECRET_ACCESS_KEY", "s"},
        {"AWS_SESSION_TOKEN", "t"}},
       "ENVKEY",
       "t",
       nullptr},
      {"older variable names",
       {{"AWS_ACCESS_KEY", "OLDKEY"}, {"AWS_SECRET_KEY", "s"}},
       "OLDKEY",
       "",
       nullptr},
      {"profile's static keys", {}, "FILEKEY", "", nullptr},
      {"credential_process is never run",
       {{"AWS_PROFILE", "proc"}},
       nullptr,
       nullptr,
       "shared config profile proc: credential_process is not supported"},
      {"container, token from a file",
       {{"AWS_PROFILE", "empty"},
        {"AWS_CONTAINER_CREDENTIALS_FULL_URI", v2.server.url() + "/creds"},
        {"AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE", token_file}},
       "CONTKEY",
       "cont-session",
       nullptr},
      {"container URI off loopback over plain HTTP",
       {{"AWS_PROFILE", "empty"}, {"AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://192.0.2.1/creds"}},
       nullptr,
       nullptr,
       "container credentials: URI host is not allowed over plain HTTP"},
      {"container URI whose host is a name beginning with 127.",
       {{"AWS_PROFILE", "empty"},
        {"AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://127.attacker.example/creds"},
        {"AWS_CONTAINER_AUTHORIZATION_TOKEN", "container-auth"}},
       nullptr,
       nullptr,
       "container credentials: URI host is not allowed over plain HTTP"},
      {"container URI with a loopback address as its user",
       {{"AWS_PROFILE", "empty"},
        {"AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://127.0.0.1@attacker.example/creds"}},
       nullptr,
       nullptr,
       "container credentials: URI host is not allowed over plain HTTP"},
      {"container URI naming loopback as one number",
       {{"AWS_PROFILE", "empty"},
        {"AWS_CONTAINER_CREDENTIALS_FULL_URI",
         "http://2130706433:" + std::to_string(v2.server.port()) + "/creds"},
        {"AWS_CONTAINER_AUTHORIZATION_TOKEN", "container-auth"}},
       "CONTKEY",
       "cont-session",
       nullptr},
      {"container relative URI that would name another host",
       {{"AWS_PROFILE", "empty"},
        {"AWS_CONTAINER_CREDENTIALS_RELATIVE_URI", "@attacker.example/creds"}},
       nullptr,
       nullptr,
       "container credentials: AWS_CONTAINER_CREDENTIALS_RELATIVE_URI does not begin with /"},
      {"instance metadata with a session token",
       {{"AWS_PROFILE", "empty"},
        {"AWS_EC2_METADATA_DISABLED", "false"},
        {"AWS_EC2_METADATA_SERVICE_ENDPOINT", v2.server.url()}},
       "IMDSKEY",
       "imds-session",
       nullptr},
      {"instance metadata without the token protocol",
       {{"AWS_PROFILE", "empty"},
        {"AWS_EC2_METADATA_DISABLED", "false"},
        {"AWS_EC2_METADATA_SERVICE_ENDPOINT", v1.server.url()}},
       "IMDSKEY",
       "imds-session",
       nullptr},
      {"instance metadata disabled",
       {{"AWS_PROFILE", "empty"}},
       nullptr,
       nullptr,
       "no AWS credentials found in the environment, the shared files or a container, and "
       "instance metadata is disabled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto creds = RetrieveWith(c.env);
    if (c.error != nullptr) {
      ASSERT_FALSE(creds);
      EXPECT_EQ(creds.error().Message(), c.error);
      continue;
    }
    ASSERT_TRUE(creds) << creds.error().Message();
    EXPECT_EQ(creds->access_key_id, c.key);
    EXPECT_EQ(creds->session_token, c.token);
  }
}

// No proxy from the environment carries a request to the credential servers: with one in
// http_proxy and HTTP_PROXY and no NO_PROXY, the container server on 127.0.0.1 and on [::1] gets
// its token and gives the credentials, and instance metadata on loopback is asked directly.
TEST_F(AwsConfigTest, CredentialServersAreAskedWithoutTheEnvironmentsProxy) {
  FakeMetadata v4(true), v6(true, "::1");
  LoopbackProxy proxy;
  env().Set("http_proxy", proxy.url().c_str());
  env().Set("HTTP_PROXY", proxy.url().c_str());
  // Null takes the variable out of the environment. A NO_PROXY entry that covered loopback would
  // keep requests off the proxy by itself, and the test would then prove nothing.
  env().Set("NO_PROXY", nullptr);
  env().Set("no_proxy", nullptr);
  env().Set("AWS_PROFILE", "empty");
  WriteFile(home() / ".aws" / "config", "[profile empty]\nregion = eu-west-1\n");
  const struct {
    const char* what;
    std::vector<std::pair<const char*, std::string>> env;
    const char* key;
  } cases[] = {
      {"container server on 127.0.0.1",
       {{"AWS_CONTAINER_CREDENTIALS_FULL_URI", v4.server.url() + "/creds"},
        {"AWS_CONTAINER_AUTHORIZATION_TOKEN", "container-auth"}},
       "CONTKEY"},
      {"container server on [::1]",
       {{"AWS_CONTAINER_CREDENTIALS_FULL_URI", v6.server.url() + "/creds"},
        {"AWS_CONTAINER_AUTHORIZATION_TOKEN", "container-auth"}},
       "CONTKEY"},
      {"instance metadata on loopback",
       {{"AWS_EC2_METADATA_DISABLED", "false"},
        {"AWS_EC2_METADATA_SERVICE_ENDPOINT", v4.server.url()}},
       "IMDSKEY"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Loads a new configuration for each row, so no row can be answered from credentials another
    // row cached. The count of reads below depends on that.
    auto creds = RetrieveWith(c.env);
    ASSERT_TRUE(creds) << creds.error().Message();
    EXPECT_EQ(creds->access_key_id, c.key);
  }
  EXPECT_EQ(v4.fetches + v6.fetches, 4);  // a container's one, the two metadata reads
  // Checked besides the credentials, because a proxy that passed the requests on would lead to the
  // same keys.
  EXPECT_TRUE(proxy.seen().empty());
}

// The host as the URL parser gives it, the form the HTTP client connects to.
TEST(AwsContainerHosts, PlainHttpOnlyToLoopbackAndTheContainerAgents) {
  const struct {
    const char* url;
    bool allowed;
  } cases[] = {
      {"http://127.0.0.1/creds", true},
      {"http://127.255.255.254:9/creds", true},
      {"http://2130706433/", true},  // the parser writes these IPv4 forms as 127.0.0.1
      {"http://0x7f000001/", true},
      {"http://0177.0.0.1/", true},
      {"http://127.1/", true},
      {"http://localhost:8080/", true},
      {"http://LocalHost/", true},
      {"http://user@127.0.0.1/", true},
      {"http://[::1]:8080/", true},
      {"http://[0:0:0:0:0:0:0:1]/", true},
      {"http://169.254.170.2/v2/credentials/x", true},
      {"http://169.254.170.23/v1/credentials", true},
      {"http://[fd00:ec2::23]/v1/credentials", true},
      {"http://[FD00:EC2:0::23]/", true},
      {"http://127.attacker.example/", false},
      {"http://127.0.0.1.attacker.example/", false},
      {"http://127.0.0.1@attacker.example/", false},
      {"http://127.0.0.1./", false},
      {"http://localhost./", false},
      {"http://x.localhost/", false},
      {"http://localhost.attacker.example/", false},
      {"http://126.255.255.255/", false},
      {"http://128.0.0.1/", false},
      {"http://0.0.0.0/", false},
      {"http://169.254.170.3/", false},
      {"http://169.254.169.254/", false},  // instance metadata, not a container agent
      {"http://[::ffff:127.0.0.1]/", false},
      {"http://[::2]/", false},
      {"http://[fd00:ec2::24]/", false},
      {"http://192.0.2.1/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto u = http::ParseUrl(c.url);
    ASSERT_TRUE(u) << u.error().Message();
    EXPECT_EQ(ContainerHostAllowedOverHttp(u->host), c.allowed) << u->host;
  }
}

TEST_F(AwsConfigTest, TemporaryCredentialsAreCachedUntilTheyExpire) {
  FakeMetadata imds(true);
  // One hour after the time the fake clock is set to below.
  imds.expiration = "2030-01-01T01:00:00Z";
  env().Set("AWS_EC2_METADATA_DISABLED", "false");
  env().Set("AWS_EC2_METADATA_SERVICE_ENDPOINT", imds.server.url().c_str());
  // The configuration goes on using this clock after the load, as the Advance below relies on, so
  // it is declared before cfg and outlives it.
  FakeClock clock;
  clock.SetWall(system_clock::from_time_t(1893456000));  // 2030-01-01T00:00:00Z
  auto cfg = LoadDefaultConfig(clock);
  ASSERT_TRUE(cfg);
  ASSERT_TRUE(cfg->credentials->Retrieve(Context()));
  // Must be answered from the cache: a second fetch would bring the count to 4.
  ASSERT_TRUE(cfg->credentials->Retrieve(Context()));
  EXPECT_EQ(imds.fetches.load(), 2) << "role list and credentials, once";
  // Brings the clock to 00:59:30, 30 seconds before the expiry at 01:00:00. The cached credentials
  // have not expired yet, but they are replaced ahead of time so that a request is not signed with
  // ones about to lapse.
  clock.Advance(std::chrono::minutes(59) + std::chrono::seconds(30));  // inside the refresh window
  auto again = cfg->credentials->Retrieve(Context());
  ASSERT_TRUE(again);
  EXPECT_EQ(imds.fetches.load(), 4);
  // 1893459600 is 1893456000 + 3600, or 01:00:00. The server still gives the same expiration, so
  // the renewed credentials carry the same time as the first ones.
  EXPECT_EQ(again->expires, system_clock::from_time_t(1893459600));
}

}  // namespace
}  // namespace kyt::vault::aws
