// Signed request tokens: header, claims, expiry, the body binding and an OpenSSL-checked
// signature; a key on the wrong curve gives no Authorization header and one log line.
#include <gtest/gtest.h>

#include <mutex>

#include "logger/logger.h"
#include "rpc/guard.h"
#include "rpc/testing/test_keys.h"
#include "utils/fake_clock.h"

namespace kyt::rpc::guard {
namespace {

using namespace kyt::testing;
using nlohmann::json;

// Lower-case hex, the form in which the chash claim carries the digest.
constexpr const char* kSHA256abc =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr const char* kSHA256empty =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// 2023-11-14T22:13:20.75Z: the fraction must not reach the claims.
const auto kNow = std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000750));

// The clock stands at kNow for every token, so the time claims can be compared exactly. Each test
// draws its own P-384 key.
class GuardTest : public ::testing::Test {
 protected:
  GuardTest() { clock_.SetWall(kNow); }
  // The key comes in by value and is moved into the settings; a test passing key_ keeps its own
  // handle to verify signatures with.
  CertAuthenticationClientPlugin plugin(ClientConfig c, PKey key) {
    c.PrivateKey = std::move(key);
    return CertAuthenticationClientPlugin(std::move(c), clock_);
  }
  static ClientConfig account() {
    ClientConfig c;
    c.Subject = "//agents/sa-1";
    c.Issuer = "korvat/ams";
    c.Kid = "//agents/sa-1";
    return c;
  }
  PKey key_ = GenerateKey("EC", "P-384");
  FakeClock clock_;
};

TEST_F(GuardTest, TokenForABody) {
  auto p = plugin(account(), key_);
  EXPECT_EQ(p.GetName(), "Vantor Guard Signer Plugin");
  auto h = p.GetHeader("abc");
  ASSERT_EQ(h->Entries().size(), 1u);
  std::string auth = h->Get("Authorization");
  // rfind with position 0 matches only at the very start. The 7 below is the length of "Bearer ".
  ASSERT_EQ(auth.rfind("Bearer ", 0), 0u) << auth;
  Token t = ParseToken(auth.substr(7));
  // Header and claims are compared as whole objects, so an unexpected extra field fails as well as
  // a missing one.
  EXPECT_EQ(t.header, json({{"alg", "ES384"}, {"kid", "//agents/sa-1"}, {"typ", "JWT"}}));
  // The clock reads 1700000000.75 seconds: the fraction is dropped, not rounded up, and exp is the
  // whole second plus 60.
  EXPECT_EQ(t.claims, json({{"iss", "korvat/ams"},
                            {"sub", "//agents/sa-1"},
                            {"iat", 1700000000},
                            {"nbf", 1700000000},
                            {"exp", 1700000060},
                            {"chash", kSHA256abc}}));
  EXPECT_TRUE(VerifyES384(key_, t));
  // Another key's public half does not verify it.
  EXPECT_FALSE(VerifyES384(GenerateKey("EC", "P-384"), t));
}

// An empty body is still bound: the claim holds the digest of zero bytes instead of being left
// out.
TEST_F(GuardTest, EmptyBodyHashesEmptyInput) {
  Token t = ParseToken(plugin(account(), key_).GetHeader("")->Get("Authorization").substr(7));
  EXPECT_EQ(t.claims["chash"], kSHA256empty);
  EXPECT_TRUE(VerifyES384(key_, t));
}

// Each switch removes just its own claim, and an empty subject or issuer is omitted, not written
// as an empty text. The wanted names are in alphabetical order because nlohmann::json keeps object
// keys sorted.
TEST_F(GuardTest, ClaimsFollowTheSettings) {
  struct Case {
    const char* what;
    bool noHash, noExp;
    std::string subject, issuer;
    std::vector<std::string> keys;
  };
  for (const Case& c : {
           Case{"all", false, false, "s", "i", {"chash", "exp", "iat", "iss", "nbf", "sub"}},
           Case{"no content hash", true, false, "s", "i", {"exp", "iat", "iss", "nbf", "sub"}},
           Case{"no expiry", false, true, "s", "i", {"chash", "iat", "iss", "nbf", "sub"}},
           Case{"neither", true, true, "s", "i", {"iat", "iss", "nbf", "sub"}},
           Case{"no subject", false, false, "", "i", {"chash", "exp", "iat", "iss", "nbf"}},
           Case{"no issuer", false, false, "s", "", {"chash", "exp", "iat", "nbf", "sub"}},
       }) {
    SCOPED_TRACE(c.what);
    ClientConfig cfg;
    cfg.Subject = c.subject;
    cfg.Issuer = c.issuer;
    cfg.Kid = "k";
    cfg.DisableContentHashing = c.noHash;
    cfg.NoExpiration = c.noExp;
    // Sign takes the digest, not the body, so the hashing that GetHeader does for its caller is
    // done here by hand.
    auto token = plugin(std::move(cfg), key_).Sign(HashPayload("abc"));
    ASSERT_TRUE(token) << token.error().Message();
    Token t = ParseToken(*token);
    std::vector<std::string> keys;
    for (const auto& [k, v] : t.claims.items()) keys.push_back(k);
    EXPECT_EQ(keys, c.keys);
    EXPECT_EQ(t.claims["nbf"], t.claims["iat"]);
    // Without this guard, reading exp from a token that has none would insert a null, and
    // converting that to an integer throws.
    if (!c.noExp) {
      EXPECT_EQ(t.claims["exp"].get<int64_t>() - t.claims["iat"].get<int64_t>(), 60);
    }
    EXPECT_TRUE(VerifyES384(key_, t));
  }
}

// Sign hex-encodes the bytes it gets and doesn't hash them. The length is given because the first
// byte is NUL, where a C string would end.
TEST_F(GuardTest, SignWritesThePayloadAsLowerHex) {
  auto token = plugin(account(), key_).Sign(std::string("\x00\xff\x10", 3));
  ASSERT_TRUE(token);
  EXPECT_EQ(ParseToken(*token).claims["chash"], "00ff10");
}

// ECDSA uses a fresh random value for each signature, so equal input gives different ones. Cutting
// at the last dot leaves header and claims, which match because the clock stands still.
TEST_F(GuardTest, TokensDifferOnlyInTheirSignature) {
  auto p = plugin(account(), key_);
  std::string a = p.GetHeader("abc")->Get("Authorization");
  std::string b = p.GetHeader("abc")->Get("Authorization");
  EXPECT_NE(a, b);
  EXPECT_EQ(a.substr(0, a.rfind('.')), b.substr(0, b.rfind('.')));
}

// The quote, backslash and newline must survive escaping. The byte 0xff is not valid UTF-8 and
// comes back as U+FFFD, bytes EF BF BD.
TEST_F(GuardTest, OutsideTextsStayValidJSON) {
  ClientConfig c = account();
  c.Kid = "k\"\\\n\xff";
  Token t = ParseToken(*plugin(std::move(c), key_).Sign("x"));
  EXPECT_EQ(t.header["kid"], "k\"\\\n\xef\xbf\xbd");
}

// Collects log output in memory and reports every byte as written. Appending takes the lock; the
// test reads the text without it, once the former logger is back in place.
struct Lines final : logger::Writer {
  Result<size_t> Write(std::string_view bytes) override {
    std::lock_guard lock(mu);
    text += bytes;
    return bytes.size();
  }
  std::mutex mu;
  std::string text;
};

TEST_F(GuardTest, KeyOffTheCurveGivesNoHeaderAndALogLine) {
  // Static, so the address handed to each console writer stays valid for as long as a writer may
  // hold it.
  static const logger::Theme plain = logger::MakeTheme(logger::Profile::kPlain);
  struct Case {
    const char* what;
    PKey key;
  };
  // A key on another curve and a missing key are refused with different texts. Building the
  // plug-in succeeds in all three cases; the refusal comes at signing.
  for (const Case& c : {Case{"P-256", GenerateKey("EC", "P-256")},
                        Case{"P-521", GenerateKey("EC", "P-521")}, Case{"no key", nullptr}}) {
    SCOPED_TRACE(c.what);
    auto p = plugin(account(), c.key);
    auto sign = p.Sign("x");
    ASSERT_FALSE(sign);
    EXPECT_EQ(sign.error().Message(),
              c.key ? "ES384 needs a key on the P-384 curve" : "ES384 needs an ECDSA key");

    auto lines = std::make_shared<Lines>();
    // The global logger is swapped only around GetHeader. Put nothing that can return early, such
    // as an ASSERT, before the restore, or later tests would log into this buffer.
    auto before = logger::Global();
    logger::SetGlobal(logger::NewConsoleWriter(lines, true, &plain));
    auto h = p.GetHeader("abc");
    logger::SetGlobal(before);
    // GetHeader has no error result: a failed signature gives an empty set, and the reason appears
    // only in the log line, with the same text that Sign returns.
    EXPECT_TRUE(h->empty());
    EXPECT_NE(lines->text.find("could not generate bearer token"), std::string::npos)
        << lines->text;
    EXPECT_NE(lines->text.find("component=guard"), std::string::npos) << lines->text;
    EXPECT_NE(lines->text.find("error=\"" + sign.error().Message() + "\""), std::string::npos)
        << lines->text;
  }
}

}  // namespace
}  // namespace kyt::rpc::guard
