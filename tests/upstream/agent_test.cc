// Wire form and clone of the agent and token-exchange messages.
#include <gtest/gtest.h>

#include "upstream/upstream.kyt.h"
#include "wire/testing/record_testing.h"

namespace korvat::kyt::upstream::v1 {
namespace {

using ::kyt::testing::Hex;
using ::kyt::testing::ToHex;
using ::kyt::testing::Write;

// Reads the hex bytes into m and returns the error text, or an empty string on success, so one
// comparison covers both outcomes and m can be inspected afterwards.
template <class T>
std::string ReadError(std::string_view hex, T& m) {
  auto s = m.UnmarshalVT(Hex(hex));
  return s ? "" : s.error().Message();
}

TEST(AgentWriter, Vectors) {
  Ping ping;
  EXPECT_EQ(Write(ping), "");
  // What was read must be written back unchanged, although a fresh Ping writes nothing.
  ASSERT_EQ(ReadError("08 01", ping), "");
  EXPECT_EQ(Write(ping), "08 01");

  AgentInfo labels;
  // A map entry writes its value even when empty, hence the closing 12 00, whereas an empty plain
  // text member is left out. The tag 92 01 is 146, or 18 * 8 + 2: field 18, length-delimited.
  labels.Labels["k"] = "";
  EXPECT_EQ(Write(labels), "92 01 05 0A 01 6B 12 00");
  AgentInfo id;
  id.PlatformId = "x";
  EXPECT_EQ(Write(id), "A2 01 01 78");

  ExchangeSSHKeyRequest req;
  // A message that is present but empty still writes its tag and a zero length, so the reader can
  // tell it from an absent one.
  req.Signatures.push_back(std::make_unique<SshSignature>());
  EXPECT_EQ(Write(req), "12 00");

  AgentRegistrationRequest reg;
  reg.AgentInfo = std::make_unique<AgentInfo>();
  EXPECT_EQ(Write(reg), "1A 00");

  Claims claims;
  claims.Subject = "s";
  claims.Exp = "1";
  claims.Iat = "0";
  claims.Resource = "r";
  EXPECT_EQ(Write(claims), "0A 01 73 12 01 31 1A 01 30 22 01 72");

  ExchangeExternalTokenRequest ext;
  ext.IssuerUri = "i";
  // JwtToken is left empty, so the output goes straight from tag 0A to tag 22 with no 1A between
  // them.
  ext.ResponseType = "t";
  EXPECT_EQ(Write(ext), "0A 01 69 22 01 74");
}

TEST(AgentWriter, SshKeyResponseMatchesCredentialsBytes) {
  ServiceAccountCredentials all;
  all.Zrk = "1";
  all.ParentZrk = "2";
  all.PrivateKey = "3";
  all.Certificate = "4";
  all.ApiEndpoint = "5";
  all.ScopeZrk = "6";
  all.Token = "7";
  ExchangeSSHKeyResponse r;
  // The two messages agree on fields 1 to 5. Fields 6 and 7 are unknown to the response, which
  // keeps their raw bytes and writes them back, so the last comparison finds identical output.
  ASSERT_EQ(ReadError(ToHex(*all.MarshalVT()), r), "");
  EXPECT_EQ(r.Zrk, "1");
  EXPECT_EQ(r.ApiEndpoint, "5");
  EXPECT_EQ(ToHex(r.unknownFields), "32 01 36 3A 01 37");
  EXPECT_EQ(*r.MarshalVT(), *all.MarshalVT());
}

TEST(AgentReader, Vectors) {
  AgentInfo a;
  ASSERT_EQ(ReadError("92 01 03 0A 01 6B", a), "");
  // The count has to come first: the index operator in the next check inserts a missing key, and
  // would then find the empty text it expects.
  ASSERT_EQ(a.Labels.count("k"), 1u);
  EXPECT_EQ(a.Labels["k"], "");

  AgentInfo bad;
  EXPECT_EQ(ReadError("90 01 01", bad), "proto: wrong wireType = 0 for field Labels");

  ExchangeSSHKeyRequest req;
  // Each occurrence of tag 12 appends a signature, so the zero-length one adds a second, empty
  // element.
  ASSERT_EQ(ReadError("12 03 0A 01 61 12 00", req), "");
  ASSERT_EQ(req.Signatures.size(), 2u);
  EXPECT_EQ(req.Signatures[0]->Alg, "a");
  EXPECT_EQ(req.Signatures[1]->SizeVT(), 0u);

  ExchangeSSHKeyRequest claims;
  // A zero-length message still counts as present.
  ASSERT_EQ(ReadError("0A 00", claims), "");
  EXPECT_TRUE(claims.HasClaims());

  AgentRegistrationConfirmation conf;
  // Tag 12 holds the credential, and tag 3A (7 * 8 + 2) inside it is field 7, the token.
  ASSERT_EQ(ReadError("12 03 3A 01 74", conf), "");
  EXPECT_EQ(conf.GetCredential().Token, "t");

  AgentRegistrationRequest reg;
  // The error from the nested AgentInfo comes out unchanged: it names the inner field and says
  // nothing of the request around it.
  EXPECT_EQ(ReadError("1A 02 08 01", reg), "proto: wrong wireType = 0 for field Zrk");
}

TEST(AgentReader, ErrorTextsNameRecordAndMember) {
  // Each row reads into a different message type, so the call is wrapped in a std::function that
  // returns only text. A bad tag or an end-group marker names the record, a wrong wire type names
  // the member, and a length running past the input names neither.
  struct {
    std::function<std::string()> read;
    const char* want;
  } cases[] = {
      {[] {
         Pong m;
         return ReadError("0C", m);
       },
       "proto: Pong: wiretype end group for non-group"},
      {[] {
         AgentCheckinResponse m;
         return ReadError("00", m);
       },
       "proto: AgentCheckinResponse: illegal tag 0 (wire type 0)"},
      {[] {
         AgentInfo m;
         return ReadError("A0 01 00", m);
       },
       "proto: wrong wireType = 0 for field PlatformId"},
      {[] {
         AgentInfo m;
         return ReadError("40 00", m);
       },
       "proto: wrong wireType = 0 for field PlatformHostname"},
      {[] {
         AgentRegistrationConfirmation m;
         return ReadError("08 00", m);
       },
       "proto: wrong wireType = 0 for field AgentZrk"},
      {[] {
         AgentRegistrationConfirmation m;
         return ReadError("10 00", m);
       },
       "proto: wrong wireType = 0 for field Credential"},
      {[] {
         Zrk m;
         return ReadError("08 00", m);
       },
       "proto: wrong wireType = 0 for field Zrk"},
      {[] {
         Confirmation m;
         return ReadError("0C", m);
       },
       "proto: Confirmation: wiretype end group for non-group"},
      {[] {
         ExchangeSSHKeyRequest m;
         return ReadError("10 00", m);
       },
       "proto: wrong wireType = 0 for field Signatures"},
      {[] {
         SshSignature m;
         return ReadError("18 00", m);
       },
       "proto: wrong wireType = 0 for field Sig"},
      {[] {
         Claims m;
         return ReadError("10 00", m);
       },
       "proto: wrong wireType = 0 for field Exp"},
      {[] {
         ExchangeExternalTokenRequest m;
         return ReadError("18 00", m);
       },
       "proto: wrong wireType = 0 for field JwtToken"},
      {[] {
         ExchangeExternalTokenResponse m;
         return ReadError("08 00", m);
       },
       "proto: wrong wireType = 0 for field Base64Credential"},
      {[] {
         ExchangeSSHKeyResponse m;
         return ReadError("1A 01", m);
       },
       "unexpected EOF"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(), c.want);
}

TEST(AgentClone, SharesNothing) {
  AgentInfo a;
  a.Labels["k"] = "v";
  auto c = a.CloneVT();
  // The copy is changed and the source read again, which would show a map shared between the two.
  c->Labels["k"] = "changed";
  EXPECT_EQ(a.Labels["k"], "v");

  ExchangeSSHKeyRequest req;
  req.Claims = std::make_unique<Claims>();
  req.Signatures.push_back(std::make_unique<SshSignature>());
  // A null element must stay null at the same position in the copy; skipping it would shift the
  // signatures after it.
  req.Signatures.push_back(nullptr);
  auto rc = req.CloneVT();
  ASSERT_EQ(rc->Signatures.size(), 2u);
  EXPECT_NE(rc->Signatures[0].get(), req.Signatures[0].get());
  EXPECT_EQ(rc->Signatures[1], nullptr);
  EXPECT_NE(rc->Claims.get(), req.Claims.get());
}

TEST(AgentText, TokensRedacted) {
  AgentRegistrationRequest r;
  r.Name = "agent-1";
  r.Token = "reg-token-123";
  // The token must not appear in the text, and the name must, so an empty text would fail as well.
  EXPECT_EQ(r.String().find("reg-token-123"), std::string::npos) << r.String();
  EXPECT_NE(r.String().find("agent-1"), std::string::npos) << r.String();
  ExchangeExternalTokenRequest e;
  e.JwtToken = "eyJhbGciOi";
  EXPECT_EQ(e.String().find("eyJhbGciOi"), std::string::npos) << e.String();
}

}  // namespace
}  // namespace korvat::kyt::upstream::v1
