/*
 * Runs the Google secret stores against a fake peer on loopback: finding credentials, signing
 * assertions, reading from Secret Manager, and the Berglas envelope with its storage and key
 * service calls. The fixture starts the server and points the endpoint variables at it, so the
 * stores run their normal client code over HTTP. Tests put secrets or objects into the fake, call
 * a store, then compare the returned value or error text and look at what the fake received or
 * kept. The Berglas fixture builds on the first one by adding a service account and a bucket.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "crypto/crypto.h"
#include "http/testing/loopback.h"
#include "utils/strings.h"
#include "vault/gcp/berglas.h"
#include "vault/gcp/credentials.h"
#include "vault/gcp/envelope.h"
#include "vault/gcp/secret_manager.h"
#include "vault/gcp/testing/fake_gcp.h"
#include "vault/testing/results.h"
#include "vault/testing/sandbox.h"

namespace kyt::vault::gcp {
namespace {

using kyt::testing::ErrorText;
constexpr auto Id = kyt::testing::SecretId;

using kyt::testing::FakeGcp;
using kyt::testing::LoopbackServer;

// Every Google endpoint, the metadata server included, is the loopback peer.
class GcpTest : public kyt::testing::Sandbox {
 protected:
  // The fake is attached to the server before it starts, and the port is read after that. The
  // metadata variable takes a bare host and port, while the API overrides take a full URL.
  GcpTest() : fake_(server_) {
    server_.Start();
    const std::string hostport = "127.0.0.1:" + std::to_string(server_.port());
    env().Set("GCE_METADATA_HOST", hostport.c_str());
    for (const char* api : {"SECRETMANAGER", "STORAGE", "CLOUDKMS"}) {
      env().Set("CLOUDSDK_API_ENDPOINT_OVERRIDES_" + std::string(api), server_.url().c_str());
    }
  }

  // The stream is a temporary that closes at the end of its statement, so the text is written out
  // before the path is returned.
  std::string WriteKeyFile(const std::string& name, const std::string& text) {
    std::string path = (home() / name).string();
    std::ofstream(path) << text;
    return path;
  }

  // Declared before the fake because members are built in this order and the fake's constructor
  // takes the server.
  LoopbackServer server_;
  FakeGcp fake_;
  const Context ctx_;
};

TEST_F(GcpTest, DefaultCredentialsTable) {
  const std::string sa = WriteKeyFile("sa.json", fake_.ServiceAccountKeyFile(server_.url()));
  const std::string user = WriteKeyFile("user.json", fake_.AuthorizedUserFile(server_.url()));
  const std::string other = WriteKeyFile("ext.json", R"({"type":"external_account"})");
  std::filesystem::create_directories(home() / ".config/gcloud");
  // Puts the user credentials where gcloud keeps them, so that they can be found with no variable
  // naming them.
  std::filesystem::copy_file(user, home() / ".config/gcloud/application_default_credentials.json");
  // The rows show the order of the search: the file named by the variable wins over gcloud's file,
  // and the metadata server answers when neither is there. A named file of an unsupported type is
  // an error and does not fall through to the next source.
  const struct {
    const char* what;
    const char* adc;  // GOOGLE_APPLICATION_CREDENTIALS
    bool well_known;
    const char* token;
    const char* error;
  } cases[] = {
      {"service account assertion", sa.c_str(), true, "sa-token", nullptr},
      {"gcloud's user credentials", nullptr, true, "user-token", nullptr},
      {"metadata server", nullptr, false, "md-token", nullptr},
      {"unsupported key type", other.c_str(), true, nullptr,
       "google: error getting credentials using GOOGLE_APPLICATION_CREDENTIALS environment "
       "variable: google: unsupported credentials type \"external_account\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kyt::testing::ScopedEnv env({{"GOOGLE_APPLICATION_CREDENTIALS", c.adc}});
    // Moving the gcloud directory to an empty place hides the file copied above, which leaves the
    // metadata server as the source.
    if (!c.well_known) env.Set("CLOUDSDK_CONFIG", (home() / "empty").string().c_str());
    auto creds = FindDefaultCredentials();
    if (c.error != nullptr) {
      EXPECT_EQ(ErrorText(creds), c.error);
      continue;
    }
    ASSERT_TRUE(creds) << creds.error().Message();
    EXPECT_EQ(creds->Token(ctx_), c.token);
  }
  {
    SCOPED_TRACE("a refresh token the server refuses");
    auto bad = fake_.AuthorizedUserFile(server_.url());
    // Both words have six letters and the JSON stays valid, so the credentials load normally and
    // the refusal shows up when a token is fetched.
    bad.replace(bad.find("rtoken"), 6, "stolen");
    kyt::testing::ScopedEnv env(
        {{"GOOGLE_APPLICATION_CREDENTIALS", WriteKeyFile("bad.json", bad).c_str()}});
    auto creds = FindDefaultCredentials();
    ASSERT_TRUE(creds);
    EXPECT_EQ(ErrorText(creds->Token(ctx_)),
              "oauth2: cannot fetch token: 400 invalid_grant: Bad Request");
  }
}

TEST_F(GcpTest, AssertionClaims) {
  // A fixed time makes the claims predictable: iat is ten seconds earlier, 1699999990, and exp is
  // one hour after iat, 1700003590.
  const auto now = std::chrono::system_clock::from_time_t(1700000000);
  auto jwt = SignedAssertion(nlohmann::json::parse(fake_.ServiceAccountKeyFile("http://x")),
                             kCloudPlatformScope, now);
  ASSERT_TRUE(jwt) << jwt.error().Message();
  // A compact JWT is header.claims.signature, so the first and last dots enclose the claims. The
  // signature part is not examined here.
  const size_t d1 = jwt->find('.');
  const size_t d2 = jwt->rfind('.');
  // The decoded text is compared as a whole, so the order of the fields counts as well as their
  // values.
  EXPECT_EQ(*DecodeBase64Url(jwt->substr(0, d1)), R"({"alg":"RS256","kid":"key-1","typ":"JWT"})");
  EXPECT_EQ(
      *DecodeBase64Url(jwt->substr(d1 + 1, d2 - d1 - 1)),
      R"({"aud":"http://x/token","exp":1700003590,"iat":1699999990,"iss":"sa@p.iam.gserviceaccount.com","scope":"https://www.googleapis.com/auth/cloud-platform"})");
}

// A secret that is missing and one whose payload fails its checksum give the caller the same
// NotFound text, while a key with a leading slash gets an error of its own.
TEST_F(GcpTest, SecretManagerTable) {
  fake_.PutSecret("proj", "app-db-user", "s3cret");
  fake_.PutSecret("proj", "corrupt", "data", true);
  SecretManager store("proj");
  const struct {
    const char* what;
    std::string key;
    const char* data;
    const char* error;
  } cases[] = {
      {"slashes and points become dashes", "app/db.user", "s3cret", nullptr},
      {"missing secret", "nope", nullptr, "rpc error: code = NotFound desc = secret not found"},
      {"payload checksum wrong", "corrupt", nullptr,
       "rpc error: code = NotFound desc = secret not found"},
      {"leading slash", "/x", nullptr, "leading / are not allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = store.Get(ctx_, Id(c.key));
    if (c.error != nullptr) {
      EXPECT_EQ(ErrorText(got), c.error);
      continue;
    }
    ASSERT_TRUE(got) << got.error().Message();
    // The result carries the key as the caller wrote it, "app/db.user", and not the form with
    // dashes that went to the service.
    EXPECT_EQ((*got)->Key, c.key);
    EXPECT_EQ((*got)->Data, c.data);
    EXPECT_EQ((*got)->Encoding, v1::SecretEncoding::encoding_binary);
  }
  auto reqs = fake_.requests();
  // Checks the request itself: the mapped name is used and the latest version is asked for.
  EXPECT_NE(std::find(reqs.begin(), reqs.end(),
                      "GET /v1/projects/proj/secrets/app-db-user/versions/latest:access"),
            reqs.end());
  EXPECT_EQ((*store.About(ctx_, v1::Empty()))->Name, "GCP Secret Manager: proj");
  EXPECT_EQ(ErrorText(store.Set(ctx_, v1::Secret())), "not implemented");
  EXPECT_EQ(store.Delete(ctx_, Id("x")).error(), ErrDeleteNotImplemented());
  {
    SCOPED_TRACE("no credentials anywhere");
    // Takes away the three sources from the credentials table. The store was built earlier without
    // trouble, and the failure appears when Get sets up its client.
    kyt::testing::ScopedEnv env({{"GCE_METADATA_HOST", nullptr},
                                 {"CLOUDSDK_CONFIG", (home() / "none").string().c_str()},
                                 {"GOOGLE_APPLICATION_CREDENTIALS", "/nonexistent/key.json"}});
    EXPECT_TRUE(ErrorText(store.Get(ctx_, Id("k")))
                    .starts_with("failed to setup gcp secret manager client: google: error getting "
                                 "credentials using GOOGLE_APPLICATION_CREDENTIALS"));
  }
}

// Tests sealing and opening separately against the format written out by hand, because a mistake
// made the same way in both would pass a plain round trip.
TEST_F(GcpTest, BerglasEnvelopeBothWays) {
  const std::string dek = *crypto::RandomBytes(32);
  {
    SCOPED_TRACE("ours, opened by the documented steps");
    auto sealed = SealSecret(dek, "plain text");
    ASSERT_TRUE(sealed);
    const std::string body = FormatEnvelope({"wrapped-dek", *sealed});
    // Base64 has no colon in its alphabet, so the first one found is the separator between the
    // wrapped key and the sealed text.
    const size_t colon = body.find(':');
    EXPECT_EQ(DecodeBase64IgnoringLineBreaks(body.substr(0, colon)), "wrapped-dek");
    auto raw = DecodeBase64IgnoringLineBreaks(body.substr(colon + 1));
    ASSERT_TRUE(raw);
    // 12 bytes of nonce, 10 of ciphertext for "plain text" and 16 of tag make 38; GCM does not
    // pad.
    ASSERT_EQ(raw->size(), 12 + 10 + 16u);
    EXPECT_EQ(crypto::AesGcmOpen(dek, raw->substr(0, 12), raw->substr(12)), "plain text");
  }
  {
    SCOPED_TRACE("made by the documented steps, opened by ours");
    const std::string nonce = *crypto::RandomBytes(12);
    // The nonce goes in front of the sealed bytes inside the second base64 part, where the opening
    // side expects it.
    const std::string body =
        EncodeBase64("k") + ":" + EncodeBase64(nonce + *crypto::AesGcmSeal(dek, nonce, "theirs"));
    auto env = ParseEnvelope(body);
    ASSERT_TRUE(env);
    EXPECT_EQ(env->encrypted_dek, "k");
    EXPECT_EQ(OpenSecret(dek, env->sealed), "theirs");
    // A key of the right length but with other bytes fails at the authentication tag, so no
    // garbled text comes back.
    EXPECT_EQ(ErrorText(OpenSecret(*crypto::RandomBytes(32), env->sealed)),
              "failed to decrypt secret: message authentication failed");
  }
  EXPECT_EQ(ErrorText(ParseEnvelope("no colon")), "invalid ciphertext: not enough parts");
}

class BerglasTest : public GcpTest {
 protected:
  // The base constructor has already run, so the server's URL and the home directory are ready for
  // the key file.
  BerglasTest() {
    env().Set("GOOGLE_APPLICATION_CREDENTIALS",
              WriteKeyFile("sa.json", fake_.ServiceAccountKeyFile(server_.url())).c_str());
    fake_.AddBucket("b");
  }
  // An object as another Berglas writer leaves it.
  void PutForeign(const std::string& name, const std::string& plaintext,
                  std::vector<std::string> readers = {}) {
    // A fresh data key and nonce for each object. The data key is wrapped together with the
    // object's name, so the wrapped key cannot be opened under another name.
    const std::string dek = *crypto::RandomBytes(32);
    const std::string nonce = *crypto::RandomBytes(12);
    FakeGcp::Object o;
    o.body = EncodeBase64(fake_.Wrap(dek, name)) + ":" +
             EncodeBase64(nonce + *crypto::AesGcmSeal(dek, nonce, plaintext));
    // Get learns from this metadata which KMS key to ask for.
    o.metadata = {{"berglas-secret", "1"}, {"berglas-kms-key", FakeGcp::kKey}};
    o.readers = std::move(readers);
    // Putting a name that already exists adds a generation, which the delete test relies on.
    fake_.PutObject("b", name, std::move(o));
  }
};

TEST_F(BerglasTest, GetTable) {
  PutForeign("o", "from another writer");
  PutForeign("dir/o", "nested");
  // Left without metadata, so there is no KMS key to unwrap with.
  FakeGcp::Object no_key;
  no_key.body = "x:y";
  fake_.PutObject("b", "nokey", no_key);
  FakeGcp::Object other_aad = *fake_.object("b", "o");
  fake_.PutObject("b", "moved", other_aad);  // its key is bound to the name "o"
  // Reading needs no options: the bucket comes from the id and the KMS key from the object.
  auto store = NewBerglas("p");
  // An id is split as storage, bucket and the rest, so "storage/b/dir/o" means object "dir/o" in
  // bucket "b". Ids that do not fit this form get an error of their own; failures after that point
  // reach the caller as NotFound.
  const struct {
    const char* what;
    std::string key;
    const char* data;
    const char* error;
  } cases[] = {
      {"storage/bucket/object", "storage/b/o", "from another writer", nullptr},
      {"object names keep their slashes", "storage/b/dir/o", "nested", nullptr},
      {"two parts", "b/o", nullptr, "invalid berglas key provided"},
      {"empty object", "storage/b/", nullptr, "invalid berglas key provided"},
      {"missing object", "storage/b/none", nullptr,
       "rpc error: code = NotFound desc = secret not found"},
      {"no KMS key in the metadata", "storage/b/nokey", nullptr,
       "rpc error: code = NotFound desc = secret not found"},
      {"data key bound to another name", "storage/b/moved", nullptr,
       "rpc error: code = NotFound desc = secret not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = store->Get(ctx_, Id(c.key));
    if (c.error != nullptr) {
      EXPECT_EQ(ErrorText(got), c.error);
      continue;
    }
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ((*got)->Key, c.key);
    EXPECT_EQ((*got)->Data, c.data);
    EXPECT_EQ((*got)->Encoding, v1::SecretEncoding::encoding_binary);
  }
  EXPECT_EQ((*store->About(ctx_, v1::Empty()))->Name, "GCP Berglas: p");
}

TEST_F(BerglasTest, SetWritesAnEnvelopeThatGetAndOthersRead) {
  // The key is given with a version suffix, but the metadata compared below holds the plain key
  // name, so the suffix has to be dropped before it is stored.
  auto store = NewBerglas(
      "p", {WithKmsKey(std::string(FakeGcp::kKey) + "/cryptoKeyVersions/1"), WithBucket("b")});
  v1::Secret s;
  s.Key = "app/db";
  s.Data = "first";
  auto id = store->Set(ctx_, s);
  ASSERT_TRUE(id) << id.error().Message();
  // Set takes the bare object name "app/db" and returns the full id that Get needs.
  EXPECT_EQ((*id)->Key, "storage/b/app/db");
  auto obj = fake_.object("b", "app/db");
  ASSERT_TRUE(obj);
  EXPECT_EQ(obj->metadata, (std::map<std::string, std::string>{{"berglas-kms-key", FakeGcp::kKey},
                                                               {"berglas-secret", "1"}}));
  EXPECT_EQ(obj->cache_control, "private, no-cache, no-store, no-transform, max-age=0");
  EXPECT_EQ((*store->Get(ctx_, Id((*id)->Key)))->Data, "first") << "the id Set returns reads back";

  // An update keeps the readers of the object's policy.
  PutForeign("shared", "old", {"user:reader@example.com"});
  s.Key = "shared";
  s.Data = "new";
  ASSERT_TRUE(store->Set(ctx_, s));
  EXPECT_EQ(fake_.object("b", "shared")->readers,
            std::vector<std::string>{"user:reader@example.com"});
  EXPECT_EQ((*store->Get(ctx_, Id("storage/b/shared")))->Data, "new");
  // The foreign object is the first generation and the update the second, so the old one is still
  // there.
  EXPECT_EQ(fake_.generations("b", "shared").size(), 2u);
}

// The rows follow the order in which Set checks its settings. With no options at all, the missing
// KMS key is reported before the missing storage type.
TEST_F(BerglasTest, SetRefusals) {
  v1::Secret s;
  s.Key = "k";
  const struct {
    const char* what;
    std::vector<Berglas::Option> options;
    const char* error;
  } cases[] = {
      {"no KMS key, whatever else is missing", {}, "specified KMS key id is empty"},
      {"no storage type",
       {WithKmsKey(FakeGcp::kKey)},
       "cannot create vault secret without a storage type"},
      {"bucket that does not exist",
       {WithKmsKey(FakeGcp::kKey), WithBucket("nobucket")},
       "bucket does not exist"},
      {"KMS key name that is no key",
       {WithKmsKey("projects/p/../../x"), WithBucket("b")},
       "invalid KMS key name \"projects/p/../../x\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ErrorText(NewBerglas("p", c.options)->Set(ctx_, s)), c.error);
  }
  // Giving a bucket also sets the storage type, which is why no row above needs a separate option
  // for it.
  auto store = NewBerglas("p", {WithKmsKey(FakeGcp::kKey), WithBucket("b")});
  EXPECT_EQ(store->storageType(), "storage");
  EXPECT_EQ(store->bucket(), "b");
  {
    SCOPED_TRACE("no credentials");
    // The store already exists at this point, so the missing key file is noticed by Set and Get
    // and not by NewBerglas.
    kyt::testing::ScopedEnv env({{"GOOGLE_APPLICATION_CREDENTIALS", "/nonexistent"}});
    EXPECT_TRUE(ErrorText(store->Set(ctx_, s)).starts_with("failed to setup gcp berglas client: "));
    EXPECT_TRUE(ErrorText(store->Get(ctx_, Id("storage/b/k")))
                    .starts_with("failed to setup gcp berglas client: "));
  }
}

// A key service that answers 200 without the wrapped or unwrapped key: Set stores nothing and
// fails, Get fails before opening anything.
TEST_F(BerglasTest, KmsReplyWithoutTheKey) {
  // An intact object with one generation, used to show that failed writes add nothing and failed
  // reads do no harm.
  PutForeign("kept", "old");
  auto store = NewBerglas("p", {WithKmsKey(FakeGcp::kKey), WithBucket("b")});
  // Each reply holds both field names or neither, so the same row serves the encrypt call made by
  // Set and the decrypt call made by Get.
  const struct {
    const char* what;
    const char* reply;
  } cases[] = {
      {"no field", R"({"name":"projects/p/locations/global/keyRings/r/cryptoKeys/k"})"},
      {"an empty field", R"({"ciphertext":"","plaintext":""})"},
      {"a field that is no text", R"({"ciphertext":7,"plaintext":null})"},
      {"not base64", R"({"ciphertext":"@@","plaintext":"@@"})"},
      {"not JSON", "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The canned reply stays in force until it is replaced, so it covers both writes and the read
    // in this pass.
    fake_.SetKmsReply(c.reply);
    v1::Secret s;
    s.Key = "new";
    s.Data = "lost?";
    EXPECT_EQ(ErrorText(store->Set(ctx_, s)),
              "failed to encrypt dek: kms reply holds no ciphertext");
    // The wrapped key is part of the object's body, so Set must have it before it uploads. An
    // object stored without it could not be opened again.
    EXPECT_FALSE(fake_.object("b", "new")) << "nothing is stored";
    s.Key = "kept";
    EXPECT_EQ(ErrorText(store->Set(ctx_, s)),
              "failed to encrypt dek: kms reply holds no ciphertext");
    EXPECT_EQ(fake_.generations("b", "kept").size(), 1u) << "the old version stays the latest";

    // Get tells its caller NotFound whatever went wrong, so the real cause has to be looked for in
    // the log. A new capture per row keeps an earlier row's message from matching.
    kyt::testing::LogCapture log;
    EXPECT_EQ(ErrorText(store->Get(ctx_, Id("storage/b/kept"))),
              "rpc error: code = NotFound desc = secret not found");
    EXPECT_NE(log.text().find("failed to decrypt dek: kms reply holds no plaintext"),
              std::string::npos)
        << log.text();
  }
  // Returns the fake to its normal key handling and shows that the object still opens after the
  // failed attempts.
  fake_.SetKmsReply(std::nullopt);
  EXPECT_EQ((*store->Get(ctx_, Id("storage/b/kept")))->Data, "old");
}

TEST_F(BerglasTest, DeleteRemovesEveryGenerationOfThatNameOnly) {
  // Same name three times, giving three generations that hold v0, v1 and v2. Removing just the
  // latest would leave older values in the bucket.
  for (int i = 0; i < 3; ++i) PutForeign("db", "v" + std::to_string(i));
  // Shares the prefix "db", so a delete that matched names by prefix alone would take this one
  // too.
  PutForeign("db-backup", "keep me");
  auto store = NewBerglas("p");
  ASSERT_EQ(fake_.generations("b", "db").size(), 3u);
  auto del = store->Delete(ctx_, Id("storage/b/db"));
  ASSERT_TRUE(del) << del.error().Message();
  EXPECT_TRUE(fake_.generations("b", "db").empty());
  EXPECT_EQ(fake_.generations("b", "db-backup").size(), 1u) << "same prefix, other secret";
  // Delete applies the same id rule as Get: two parts are refused.
  EXPECT_EQ(ErrorText(store->Delete(ctx_, Id("b/db"))), "invalid berglas key provided");
}

}  // namespace
}  // namespace kyt::vault::gcp
