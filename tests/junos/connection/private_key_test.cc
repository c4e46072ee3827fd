// Private keys given as text: what parses, and what each kind of damage is reported as.
#include "junos/connection/private_key.h"

#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>
#include <libssh/libssh.h>

#include "rpc/testing/test_keys.h"
#include "utils/strings.h"

namespace kyt::junos {
namespace {

// A fresh key in OpenSSH's format, clear or under a pass phrase.
std::string NewKey(const char* passphrase, ssh_keytypes_e type = SSH_KEYTYPE_ED25519,
                   int bits = 0) {
  ssh_key key = nullptr;
  EXPECT_EQ(ssh_pki_generate(type, bits, &key), SSH_OK);
  char path[] = "/tmp/private-key-test-XXXXXX";
  int fd = mkstemp(path);
  close(fd);
  std::remove(path);  // libssh refuses to overwrite
  EXPECT_EQ(ssh_pki_export_privkey_file(key, passphrase, nullptr, nullptr, path), SSH_OK);
  ssh_key_free(key);
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  std::remove(path);
  return text;
}

constexpr std::string_view kBegin = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
constexpr std::string_view kEnd = "-----END OPENSSH PRIVATE KEY-----\n";

std::string Body(const std::string& pem) {
  std::string b64;
  for (char c : pem.substr(kBegin.size(), pem.size() - kBegin.size() - kEnd.size())) {
    if (c != '\n') b64.push_back(c);
  }
  return DecodeBase64(b64).value_or("");
}

std::string Armored(std::string_view body) {
  std::string b64 = EncodeBase64(body);
  std::string out(kBegin);
  for (std::size_t i = 0; i < b64.size(); i += 70) out += b64.substr(i, 70) + "\n";
  return out + std::string(kEnd);
}

TEST(PrivateKey, DamageIsNamedNotTakenForAPassPhrase) {
  std::string clear = NewKey(nullptr);
  std::string body = Body(clear);
  ASSERT_TRUE(body.starts_with(std::string_view("openssh-key-v1\0", 15)));
  // The first check number follows the header, the public key and the private section's length.
  std::size_t pub_len = static_cast<unsigned char>(body[15 + 8 + 8 + 4 + 4 + 3]);
  std::size_t check = 15 + 8 + 8 + 4 + 4 + 4 + pub_len + 4;
  std::string checks_differ = body;
  checks_differ[check + 4] = static_cast<char>(checks_differ[check + 4] ^ 1);
  // libssh would refuse a key type it does not know and lose the copy of its name.
  std::string unknown_type = body;
  unknown_type[check + 8 + 4] = 'X';
  std::string bad_magic = body;
  bad_magic[0] = 'X';
  std::string first_line_damaged = clear;
  first_line_damaged.replace(kBegin.size(), 8, "AAAAAAAA");

  const std::string damaged = "ssh: the private key is damaged: ";
  struct Case {
    std::string what, text, error;  // empty error: parses
  } cases[] = {
      {"clear key", clear, ""},
      {"key under a pass phrase", NewKey("phrase"),
       "ssh: this private key is passphrase protected"},
      {"not a key", "hello", "ssh: no key found"},
      {"public key", "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIA== me", "ssh: no key found"},
      {"cut short", Armored(body.substr(0, 60)), damaged + "it is cut short"},
      {"check numbers differ", Armored(checks_differ), damaged + "its check numbers differ"},
      {"unknown key type", Armored(unknown_type),
       damaged + "its key data is not a valid key of a supported type"},
      {"clear ECDSA key", NewKey(nullptr, SSH_KEYTYPE_ECDSA_P256, 256), ""},
      {"clear RSA key", NewKey(nullptr, SSH_KEYTYPE_RSA, 2048), ""},
      {"first line damaged", first_line_damaged,
       damaged + "it does not start with the OpenSSH key header"},
      {"header damaged", Armored(bad_magic),
       damaged + "it does not start with the OpenSSH key header"},
      {"bad base64", std::string(kBegin) + "AAAA*AAA\n" + std::string(kEnd),
       damaged + "its base64 text is not valid"},
      {"END line missing", clear.substr(0, clear.size() - kEnd.size()),
       damaged + "its END line is missing"},
      {"PEM under a pass phrase",
       "-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,"
       "00112233445566778899AABBCCDDEEFF\n\nAAAA\n-----END RSA PRIVATE KEY-----\n",
       "ssh: this private key is passphrase protected"},
      {"PKCS#8 under a pass phrase",
       "-----BEGIN ENCRYPTED PRIVATE KEY-----\nAAAA\n-----END ENCRYPTED PRIVATE KEY-----\n",
       "ssh: this private key is passphrase protected"},
      {"PEM with damaged data",
       "-----BEGIN RSA PRIVATE KEY-----\nAAAA\n-----END RSA PRIVATE KEY-----\n",
       damaged + "its key data is not a valid key of a supported type"},
      {"PEM key, PKCS#8", testing::PKCS8PEM(testing::GenerateKey("EC", "P-256")), ""},
      {"PEM key, SEC 1, after a line of text",
       "lab key\n" + testing::TraditionalPEM(testing::GenerateKey("EC", "P-384")), ""},
      {"PEM with bad base64",
       "-----BEGIN EC PRIVATE KEY-----\nAA*A\n-----END EC PRIVATE KEY-----\n",
       damaged + "its base64 text is not valid"},
      {"PEM ended under another label",
       "-----BEGIN EC PRIVATE KEY-----\nAAAA\n-----END RSA PRIVATE KEY-----\n",
       damaged + "its END line is missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto key = ParsePrivateKey(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(key) << key.error().Message();
    } else {
      ASSERT_FALSE(key);
      EXPECT_EQ(key.error().Message(), c.error);
    }
  }
}

}  // namespace
}  // namespace kyt::junos
