/*
 * Checks the YAML form of an inventory in two ways: against exact expected text, and by what
 * yaml-cpp reads back from it. ToYAML takes a record and reports a failure of its JSON step as its
 * own error, while JSONToYAML takes JSON text and so lets a test put a bare text or number at the
 * top of a document. NaturalLess is tested by itself, and the same order shows in the keys of the
 * long expected text. The reading tests use the tag yaml-cpp gives a scalar, "?" when it is plain,
 * to learn whether quotes were written.
 */
#include <yaml-cpp/yaml.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "inventory/inventory.h"
#include "inventory/yaml.h"

namespace kyt::inventory {
namespace {

// NaturalLess compares runs of digits by value and other characters by class first, non-letters
// before letters. That is why the euro sign, U+20AC, sorts before U+00E9 although its code point
// is higher. The two long numbers both exceed 64 bits, so they cannot be compared by way of a
// machine integer.
TEST(InventoryYAML, NaturalKeyOrder) {
  struct Case {
    const char* what;
    std::string less, more;
  } cases[] = {
      {"letters by code point", "apiVersion", "assets"},
      {"upper case before lower case", "Zed", "abc"},
      {"non-letter before letter", "a-b", "ab"},
      {"underscore before letter", "platform_ids", "platformid"},
      {"prefix first", "name", "namespace"},
      {"digit runs by value", "k9", "k10"},
      {"digit runs inside a common prefix", "k15", "k170"},
      {"digits before letters", "v2", "va"},
      {"runs longer than 64 bits", "a99999999999999999999", "a100000000000000000000"},
      {"same value, fewer leading zeros first", "a1", "a01"},
      {"non-letters by code point", "a-", "a_"},
      {"ASCII letter before a later letter", "z", "\xc3\xa9t\xc3\xa9"},
      {"a non-letter symbol before a non-ASCII letter", "\xe2\x82\xac", "\xc3\xa9"},
  };
  // Each pair is tried both ways and against itself, because a sort needs a strict order: never
  // true in both directions and never true for equal keys. The pair a1 and a01 has equal values,
  // so the leading zero must decide, or the two keys would count as the same.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(NaturalLess(c.less, c.more));
    EXPECT_FALSE(NaturalLess(c.more, c.less));
    EXPECT_FALSE(NaturalLess(c.less, c.less));
  }
}

// The list holds words that some YAML reader takes for a number, a bool, a null, a date or a time,
// and texts whose first or inner characters are YAML syntax. Each must come back as the same text,
// whether it was quoted or not.
TEST(InventoryYAML, TextsReadBackAsTexts) {
  const std::vector<std::string> texts = {"",
                                          "123",
                                          "-1",
                                          "1.5",
                                          ".5",
                                          "1e3",
                                          "0x1F",
                                          "0o17",
                                          "true",
                                          "False",
                                          "yes",
                                          "on",
                                          "OFF",
                                          "y",
                                          "n",
                                          "null",
                                          "~",
                                          ".inf",
                                          "-.Inf",
                                          ".nan",
                                          "2001-12-14",
                                          "12:30:45",
                                          "10.0.0.1",
                                          " lead",
                                          "trail ",
                                          "a: b",
                                          "- x",
                                          "#c",
                                          "[x]",
                                          "{y}",
                                          "*alias",
                                          "&anchor",
                                          "!tag",
                                          "%d",
                                          "@at",
                                          "`tick",
                                          "multi\nline",
                                          "tab\there",
                                          "\"quoted\"",
                                          "'single'",
                                          "\xc3\xbcn\xc3\xaf",
                                          "back\\slash",
                                          "plain text",
                                          "<<",
                                          "=",
                                          "?",
                                          "-",
                                          ":",
                                          "\x01ctl",
                                          "del\x7f",
                                          "   ",
                                          "a #b",
                                          "key:",
                                          "\xe2\x80\xa8sep"};
  v1::Asset asset;
  // The texts are values under plain keys such as k0 and k1, so a failure points at the writing of
  // the value and its index leads back to the list.
  for (size_t i = 0; i < texts.size(); ++i) asset.Labels["k" + std::to_string(i)] = texts[i];
  v1::Inventory inv;
  inv.Spec = std::make_unique<v1::InventorySpec>();
  inv.Spec->Assets.push_back(std::make_unique<v1::Asset>(std::move(asset)));
  auto yaml = ToYAML(inv);
  ASSERT_TRUE(yaml) << yaml.error().Message();
  // Going through the whole document also places the values a few levels deep, so a text with a
  // line break has to survive inside indentation.
  YAML::Node labels = YAML::Load(*yaml)["spec"]["assets"][0]["labels"];
  for (size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE("k" + std::to_string(i) + ": " + texts[i]);
    YAML::Node n = labels["k" + std::to_string(i)];
    // A missing key gives an undefined node, and an empty text written without quotes would load
    // as null. Neither is a scalar, so both stop here before as is called.
    ASSERT_TRUE(n.IsScalar());
    EXPECT_EQ(n.as<std::string>(), texts[i]);
    // A plain scalar is resolved by the reader; only a quoted one is certain to stay a text.
    if (n.Tag() == "?") {
      // The conversions of yaml-cpp stand in for a reader that guesses types: as throws when the
      // text does not fit. A plain yes would convert to bool and a plain 123 to double, and either
      // would fail the test.
      EXPECT_THROW(n.as<double>(), YAML::Exception);
      EXPECT_THROW(n.as<bool>(), YAML::Exception);
      EXPECT_FALSE(n.IsNull());
    }
  }
}

// A text alone, or a key of the top mapping, starts a line of the document, where "---" and
// "..." would be document markers.
TEST(InventoryYAML, TextsAtTheStartOfALineReadBackAsTexts) {
  // A marker is three characters followed by white space or the end of the line, so "---x" is
  // none, yet it is held to the same quoting as the rest.
  const std::string texts[] = {"---", "--- x", "---x", "...", "... x", "yes", " lead"};
  for (const auto& t : texts) {
    SCOPED_TRACE(t);
    // The inner pair starts with a string, so nlohmann reads the braces as an object with one
    // member, t, and not as an array of arrays.
    const nlohmann::json alone = t, key = {{t, 1}};
    for (const auto& value : {alone, key}) {
      auto yaml = JSONToYAML(value.dump());
      ASSERT_TRUE(yaml) << yaml.error().Message();
      // LoadAll is needed because a text taken for a marker could split the output into several
      // documents, and Load would return only the first.
      std::vector<YAML::Node> docs = YAML::LoadAll(*yaml);
      ASSERT_EQ(docs.size(), 1u) << *yaml;
      if (value.is_string()) {
        ASSERT_TRUE(docs[0].IsScalar()) << *yaml;
        EXPECT_EQ(docs[0].Scalar(), t);
        // This is stricter than the test of labels above: every text in this list must be quoted,
        // not merely read back correctly.
        EXPECT_NE(docs[0].Tag(), "?") << "plain: " << *yaml;
      } else {
        ASSERT_TRUE(docs[0].IsMap()) << *yaml;
        EXPECT_EQ(docs[0][t].as<int>(), 1) << *yaml;
      }
    }
  }
}

// A YAML 1.1 reader takes a number for a float only with a point before its exponent.
TEST(InventoryYAML, FloatsWithExponentsKeepAPoint) {
  // The mantissa gains ".0" when it has no point, so 1e300 becomes 1.0e+300, while 1.5e300 keeps
  // its own digits. A value without an exponent, such as 100.0, keeps its point too and so stays a
  // float.
  const struct {
    const char* json;
    const char* yaml;
  } cases[] = {
      {"1e300", "1.0e+300\n"}, {"-1e-07", "-1.0e-07\n"}, {"1.5e300", "1.5e+300\n"},
      {"1.5", "1.5\n"},        {"100.0", "100.0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto yaml = JSONToYAML(c.json);
    ASSERT_TRUE(yaml) << yaml.error().Message();
    EXPECT_EQ(*yaml, c.yaml);
    // Comparing the doubles exactly shows that the rewriting changes only the spelling and loses
    // no digits.
    EXPECT_EQ(YAML::Load(*yaml).as<double>(), nlohmann::json::parse(c.json).get<double>());
  }
}

// Nearly the whole record is filled, in an order unlike the output, so the expected text shows the
// sorting and also how each kind of field is spelled. A field added to a record and set here needs
// its line in the sorted place.
TEST(InventoryYAML, FullInventoryKeyOrder) {
  v1::Inventory inv;
  inv.Metadata = std::make_unique<v1::ObjectMeta>();
  inv.Metadata->Name = "fleet";
  inv.Metadata->Namespace = "net";
  // Upper case comes first and digits go by value, which gives K, k9, k10. The value y is quoted
  // in the output because YAML 1.1 readers may take it for a bool.
  inv.Metadata->Labels = {{"k10", "x"}, {"k9", "y"}, {"K", "z"}};
  inv.Metadata->Annotations = {{"note", "n"}};
  auto owner = std::make_unique<v1::OwnerReference>();
  owner->ApiVersion = "v1";
  owner->Kind = "Space";
  owner->Name = "s";
  owner->Uid = "u-1";
  inv.Metadata->OwnerReferences.push_back(std::move(owner));

  inv.Spec = std::make_unique<v1::InventorySpec>();
  auto asset = std::make_unique<v1::Asset>();
  asset->Id = "junos";
  asset->Zrk = "//assets/1";
  asset->Name = "edge-1";
  asset->PlatformIds = {"//platformid/1"};
  // This enum prints as its number, 9, as do Backend with 3 and Category with 1. The types of
  // credentials and of the vault print as names.
  asset->State = v1::State::STATE_ONLINE;
  asset->Platform = std::make_unique<v1::Platform>();
  asset->Platform->Name = "junos";
  asset->Platform->Arch = "x86";
  asset->Platform->Title = "Juniper Junos OS";
  asset->Platform->Family = {"network"};
  asset->Platform->Build = "b1";
  asset->Platform->Version = "23.4R1";
  asset->Platform->Kind = "network-device";
  asset->Platform->TechnologyUrlSegments = {"network", "junos"};
  asset->Platform->Runtime = "vmx";
  asset->Platform->Labels = {{"l", "1"}};
  asset->Platform->Metadata = {{"m", "2"}};
  auto conn = std::make_unique<v1::Config>();
  conn->Backend = v1::ProviderType::SSH;
  // The address is quoted in the output, as is the version 23.4R1, while junos and edge-1 stay
  // plain.
  conn->Host = "192.0.2.1";
  // The number prints bare as 830, while the option of the same digits below is a text and prints
  // in quotes.
  conn->Port = 830;
  conn->Path = "/p";
  conn->Id = 7;
  conn->ParentConnectionId = 3;
  conn->Type = "junos";
  auto ref = std::make_unique<v1::Credential>();
  // Only this field is set, so the reference prints as a single line; no type or user appears for
  // it.
  ref->SecretId = "cred-1";
  conn->Credentials.push_back(std::move(ref));
  conn->Insecure = true;
  conn->Sudo = std::make_unique<v1::Sudo>();
  conn->Sudo->Active = true;
  conn->Sudo->User = "root";
  conn->Sudo->Shell = "sh";
  conn->Sudo->Executable = "sudo";
  conn->Record = true;
  // An empty value in a map is kept, as tls: "", although empty fields of a record are left out.
  conn->Options = {{"port", "830"}, {"tls", ""}};
  conn->Discover = std::make_unique<v1::Discovery>();
  conn->Discover->Targets = {"auto"};
  conn->Discover->Filter = {{"f", "v"}};
  conn->Runtime = "r";
  conn->PlatformId = "pid";
  conn->Capabilities = {"c"};
  conn->DelayDiscovery = true;
  asset->Connections.push_back(std::move(conn));
  asset->Labels = {{"site", "ams"}};
  asset->Annotations = {{"a", "b"}};
  asset->Options = {{"o", "p"}};
  asset->IdDetector = {"hostname"};
  asset->Category = v1::AssetCategory::CATEGORY_CICD;
  // The nested asset has only a name, and prints only that, which shows that unset fields are
  // dropped at this depth too.
  asset->RelatedAssets.push_back(std::make_unique<v1::Asset>());
  asset->RelatedAssets[0]->Name = "peer";
  asset->ManagedBy = "m";
  asset->Url = "u";
  asset->KindString = "k";
  asset->Fqdn = "edge-1.example.net";
  asset->TraceId = "t";
  inv.Spec->Assets.push_back(std::move(asset));
  auto login = std::make_unique<v1::Credential>();
  login->SecretId = "cred-1";
  login->Type = v1::CredentialType::password;
  login->User = "ops";
  // The secret prints as base64, as JSON does for bytes: s3cret becomes czNjcmV0.
  login->Secret = "s3cret";
  login->Env = "E";
  login->PrivateKeyPath = "keys/id";
  inv.Spec->Credentials["cred-1"] = std::move(login);
  inv.Spec->Vault = std::make_unique<v1::VaultConfiguration>();
  inv.Spec->Vault->Name = "mem";
  inv.Spec->Vault->Type = v1::VaultType::Memory;
  inv.Spec->Vault->Options = {{"b", "2"}, {"a", "1"}};
  inv.Spec->CredentialQuery = "q";
  inv.Spec->UpstreamCredentials =
      std::make_unique<::korvat::kyt::upstream::v1::ServiceAccountCredentials>();
  inv.Spec->UpstreamCredentials->Zrk = "//sa";
  inv.Spec->UpstreamCredentials->ApiEndpoint = "https://api";
  // A status that is set but empty still prints, as status: {}, while a null one would have no
  // key.
  inv.Status = std::make_unique<v1::InventoryStatus>();

  auto yaml = ToYAML(inv);
  ASSERT_TRUE(yaml) << yaml.error().Message();
  // Keys of every mapping in natural order, at every level.
  EXPECT_EQ(*yaml, R"(metadata:
  annotations:
    note: "n"
  labels:
    K: z
    k9: "y"
    k10: x
  name: fleet
  namespace: net
  ownerReferences:
    - apiVersion: v1
      kind: Space
      name: s
      uid: u-1
spec:
  assets:
    - annotations:
        a: b
      category: 1
      connections:
        - backend: 3
          capabilities:
            - c
          credentials:
            - secret_id: cred-1
          delay_discovery: true
          discover:
            filter:
              f: v
            targets:
              - auto
          host: "192.0.2.1"
          id: 7
          insecure: true
          options:
            port: "830"
            tls: ""
          parent_connection_id: 3
          path: /p
          platform_id: pid
          port: 830
          record: true
          runtime: r
          sudo:
            active: true
            executable: sudo
            shell: sh
            user: root
          type: junos
      fqdn: edge-1.example.net
      id: junos
      id_detector:
        - hostname
      kind_string: k
      labels:
        site: ams
      managed_by: m
      name: edge-1
      options:
        o: p
      platform:
        arch: x86
        build: b1
        family:
          - network
        kind: network-device
        labels:
          l: "1"
        metadata:
          m: "2"
        name: junos
        runtime: vmx
        technology_url_segments:
          - network
          - junos
        title: Juniper Junos OS
        version: "23.4R1"
      platform_ids:
        - //platformid/1
      related_assets:
        - name: peer
      state: 9
      trace_id: t
      url: u
      zrk: //assets/1
  credential_query: q
  credentials:
    cred-1:
      env: E
      private_key_path: keys/id
      secret: czNjcmV0
      secret_id: cred-1
      type: password
      user: ops
  upstream_credentials:
    api_endpoint: https://api
    zrk: //sa
  vault:
    name: mem
    options:
      a: "1"
      b: "2"
    type: memory
status: {}
)");
}

TEST(InventoryYAML, JSONFailureIsReported) {
  v1::Inventory inv;
  inv.Spec = std::make_unique<v1::InventorySpec>();
  auto cred = std::make_unique<v1::Credential>();
  // 99 has no name, and this type is written by name, so the JSON step must fail. The message must
  // keep both the step and the cause, in that order.
  cred->Type = static_cast<v1::CredentialType>(99);
  inv.Spec->Credentials["x"] = std::move(cred);
  auto yaml = ToYAML(inv);
  ASSERT_FALSE(yaml);
  EXPECT_EQ(yaml.error().Message(), "error marshaling into JSON: could not marshal CredentialType");
}

}  // namespace
}  // namespace kyt::inventory
