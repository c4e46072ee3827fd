/*
 * Runs the Secrets Manager and Parameter Store vaults against a fake AWS service on loopback and
 * checks both what they return and what they send. The fixture registers two keys with the fake
 * and points the environment at its server. Tests seed the fake, build a store from LoadConfig,
 * call it, and then read the recorded calls. Those records, and the request numbers in error
 * texts, run on through a test, so adding or moving a call changes the expectations after it.
 */
#include "vault/aws/secrets_manager.h"

#include <gtest/gtest.h>

#include "http/testing/loopback.h"
#include "vault/aws/testing/fake_aws.h"
#include "vault/testing/results.h"
#include "vault/testing/sandbox.h"

namespace kyt::vault::aws {
namespace {

using kyt::testing::ErrorText;
constexpr auto Id = kyt::testing::SecretId;

using kyt::testing::FakeAws;
using kyt::testing::LoopbackServer;

class AwsStoreTest : public kyt::testing::Sandbox {
 protected:
  AwsStoreTest() : fake_(server_) {
    server_.Start();
    fake_.AddKey("AKIDTEST", {"test-secret", ""});
    // This key is accepted together with its session token; the one above has an empty token and
    // needs none.
    fake_.AddKey("ASIATEMP", {"temp-secret", "session-token"});
    env().Set("AWS_ACCESS_KEY_ID", "AKIDTEST");
    env().Set("AWS_SECRET_ACCESS_KEY", "test-secret");
    env().Set("AWS_REGION", "eu-west-1");
    env().Set("AWS_ENDPOINT_URL", server_.url().c_str());
  }

  // Reads the environment as it is at the call, so a test that changes variables has to do so
  // before it builds its store.
  Config LoadConfig() {
    auto cfg = LoadDefaultConfig();
    EXPECT_TRUE(cfg) << cfg.error().Message();
    return *cfg;
  }

  // Declared before fake_, which is built from it: members are constructed in this order and
  // destroyed in reverse.
  LoopbackServer server_;
  FakeAws fake_;
  const Context ctx_;
};

TEST_F(AwsStoreTest, SecretsManagerGetTable) {
  fake_.PutSecretString("app-db", "us-east-2", R"({"user":"admin"})");
  const std::string arn = fake_.secret("app-db")->arn;
  auto store = NewSecretsManager(LoadConfig());
  const struct {
    const char* what;
    std::string key;
    // Null marks a row that should fail, and error then holds the whole text.
    const char* data;  // when it succeeds
    std::string error;
  } cases[] = {
      {"the whole ARN is the secret id; text comes back as bytes", arn, R"({"user":"admin"})", ""},
      {"unknown secret", "arn:aws:secretsmanager:us-east-2:123456789012:secret:nope-AbCdEf",
       nullptr, "rpc error: code = NotFound desc = secret not found"},
      {"not an ARN", "app-db", nullptr, "arn: invalid prefix"},
      {"too few sections", "arn:aws:secretsmanager:us-east-2", nullptr, "arn: not enough sections"},
      {"region that would change the host", "arn:aws:secretsmanager:x.evil.example:1:secret:a",
       nullptr, "arn: invalid region \"x.evil.example\" for partition aws"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = store->Get(ctx_, Id(c.key));
    if (c.data == nullptr) {
      EXPECT_EQ(ErrorText(got), c.error);
      continue;
    }
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ((*got)->Key, c.key);
    EXPECT_EQ((*got)->Data, c.data);
    EXPECT_EQ((*got)->Encoding, v1::SecretEncoding::encoding_binary);
  }
  const auto calls = fake_.calls();
  ASSERT_EQ(calls.size(), 2u) << "keys that are not ARNs never reach the service";
  EXPECT_EQ(calls[0].target, "secretsmanager.GetSecretValue");
  EXPECT_EQ(calls[0].region, "us-east-2") << "the ARN's region, not the configuration's";
  EXPECT_EQ(calls[0].service, "secretsmanager");
  // Lower-case and sorted, as the signature requires. There is no x-amz-security-token because the
  // fixture's key has no session token.
  EXPECT_EQ(calls[0].signed_headers, "content-type;host;x-amz-date;x-amz-target");
  EXPECT_EQ(calls[0].body, R"({"SecretId":")" + arn + R"("})");
}

TEST_F(AwsStoreTest, SecretsManagerSetCreatesThenUpdates) {
  auto store = NewSecretsManager(LoadConfig());
  v1::Secret s;
  s.Key = "svc/db";
  s.Label = "not stored";
  // The length is given because the data begins with a zero byte; built from the bare literal, the
  // string would be empty. It also holds a byte that is not valid UTF-8, so the value has to
  // travel as binary.
  s.Data = std::string("\x00\xffpw", 4);
  auto created = store->Set(ctx_, s);
  ASSERT_TRUE(created) << created.error().Message();
  const std::string arn = fake_.secret("svc/db")->arn;
  EXPECT_EQ((*created)->Key, arn) << "the ARN, not the name";
  EXPECT_TRUE(arn.starts_with("arn:aws:secretsmanager:eu-west-1:"));
  EXPECT_EQ(fake_.secret("svc/db")->binary, s.Data);

  s.Data = "second";
  // Changed after the first Set, so the key id reaches the service with the update and not with
  // the creation.
  store->kmsKeyID = "alias/app";
  auto updated = store->Set(ctx_, s);
  ASSERT_TRUE(updated) << updated.error().Message();
  EXPECT_EQ((*updated)->Key, arn);
  EXPECT_EQ(fake_.secret("svc/db")->binary, "second");
  EXPECT_EQ(fake_.secret("svc/db")->kms_key_id, "alias/app");
  auto calls = fake_.calls();
  // Set tries CreateSecret first and turns to UpdateSecret when the name is taken. The first Set
  // takes one call and the second takes two, which makes three.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].target, "secretsmanager.CreateSecret");
  EXPECT_EQ(calls[2].target, "secretsmanager.UpdateSecret");

  auto back = store->Get(ctx_, Id(arn));
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)->Data, "second");

  // A refusal other than "already exists" is not followed by an update but returned with the
  // service's own text. Requests are numbered from 0: three for the two Sets and one for the Get
  // come before this one, hence req-4.
  s.Key = "bad name!";
  EXPECT_EQ(ErrorText(store->Set(ctx_, s)),
            "operation error Secrets Manager: CreateSecret, https response error StatusCode: 400, "
            "RequestID: req-4, InvalidParameterException: invalid name");
}

TEST_F(AwsStoreTest, SignatureAndCredentialFailures) {
  fake_.PutSecretString("app", "eu-west-1", "x");
  const std::string arn = fake_.secret("app")->arn;
  v1::Secret s;
  s.Key = "new";
  const struct {
    const char* what;
    std::vector<std::pair<const char*, const char*>> env;
    bool get_ok;
    // Empty where Get succeeds, since Set is then not called. The request numbers depend on the
    // order of the rows: the first sends request 0, the second 1 and 2, the third 3 and 4, and the
    // last sends none.
    std::string set_error;
  } cases[] = {
      {"temporary credentials with their token",
       {{"AWS_ACCESS_KEY_ID", "ASIATEMP"},
        {"AWS_SECRET_ACCESS_KEY", "temp-secret"},
        {"AWS_SESSION_TOKEN", "session-token"}},
       true,
       ""},
      {"wrong secret key",
       {{"AWS_SECRET_ACCESS_KEY", "wrong"}},
       false,
       "operation error Secrets Manager: CreateSecret, https response error StatusCode: 400, "
       "RequestID: req-2, InvalidSignatureException: The request signature we calculated does "
       "not match the signature you provided."},
      {"token missing",
       {{"AWS_ACCESS_KEY_ID", "ASIATEMP"}, {"AWS_SECRET_ACCESS_KEY", "temp-secret"}},
       false,
       "operation error Secrets Manager: CreateSecret, https response error StatusCode: 400, "
       "RequestID: req-4, UnrecognizedClientException: The security token included in the "
       "request is invalid."},
      {"no credentials at all",
       {{"AWS_ACCESS_KEY_ID", nullptr}},
       false,
       "operation error Secrets Manager: CreateSecret, failed to retrieve credentials: no AWS "
       "credentials found in the environment, the shared files or a container, and instance "
       "metadata is disabled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kyt::testing::ScopedEnv env({});
    // A null value removes the variable. In the last row the access key id goes while the
    // fixture's secret key stays, and half a pair must not count as credentials.
    for (const auto& [k, v] : c.env) env.Set(k, v);
    auto store = NewSecretsManager(LoadConfig());
    auto got = store->Get(ctx_, Id(arn));
    EXPECT_EQ(got.has_value(), c.get_ok) << ErrorText(got);
    if (!c.get_ok) {
      // Get reports these failures as a missing secret and so hides the cause. Set passes the
      // cause on, which is why its text is the one compared.
      EXPECT_EQ(got.error(), ErrSecretNotFound());
      EXPECT_EQ(ErrorText(store->Set(ctx_, s)), c.set_error);
    }
  }
}

TEST_F(AwsStoreTest, ParameterStoreTable) {
  // The two names differ by the leading slash alone, so a lookup that lost it would return
  // pw-other instead of failing.
  fake_.PutParameter("/app/db", "pw-hier");
  fake_.PutParameter("app/db", "pw-other");
  auto store = std::make_unique<ParameterStore>(LoadConfig());
  const struct {
    const char* what;
    std::string key;
    const char* data;
    std::string error;
  } cases[] = {
      {"hierarchical name keeps its slash", "arn:aws:ssm:eu-west-1:123456789012:parameter/app/db",
       "pw-hier", ""},
      {"missing parameter", "arn:aws:ssm:eu-west-1:123456789012:parameter/none", nullptr,
       "rpc error: code = NotFound desc = secret not found"},
      {"not an ARN", "/app/db", nullptr, "arn: invalid prefix"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = store->Get(ctx_, Id(c.key));
    if (c.data == nullptr) {
      EXPECT_EQ(ErrorText(got), c.error);
      continue;
    }
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ((*got)->Key, c.key);
    EXPECT_EQ((*got)->Data, c.data);
    EXPECT_EQ((*got)->Encoding, v1::SecretEncoding::encoding_binary);
  }
  const auto calls = fake_.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].target, "AmazonSSM.GetParameter");
  EXPECT_EQ(calls[0].service, "ssm");
  // WithDecryption asks the service for the plain value of a parameter that is stored encrypted.
  EXPECT_EQ(calls[0].body, R"({"Name":"/app/db","WithDecryption":true})");
}

TEST_F(AwsStoreTest, AboutSetDelete) {
  auto sm = NewSecretsManager(LoadConfig());
  ParameterStore ps(LoadConfig());
  EXPECT_EQ((*sm->About(ctx_, v1::Empty()))->Name, "AWS Secrets Manager");
  EXPECT_EQ((*ps.About(ctx_, v1::Empty()))->Name, "AWS Parameter Store");
  EXPECT_EQ(ErrorText(ps.Set(ctx_, v1::Secret())), "not implemented");
  // Both stores are called through the base class, so the overrides a caller of Vault would reach
  // are the ones tested. The casts give the list a single element type.
  for (vault::Vault* v : {static_cast<vault::Vault*>(sm.get()), static_cast<vault::Vault*>(&ps)}) {
    auto del = v->Delete(ctx_, Id("arn:aws:ssm:eu-west-1:1:parameter/x"));
    ASSERT_FALSE(del);
    EXPECT_EQ(del.error(), ErrDeleteNotImplemented());
  }
  // About, the Parameter Store's Set and both Deletes must answer without sending a request.
  EXPECT_TRUE(fake_.calls().empty());
}

}  // namespace
}  // namespace kyt::vault::aws
