#include "junos/connection/private_key.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include "junos/connection/libssh.h"

#include "utils/strings.h"

namespace kyt::junos {

namespace {

// Refuses any prompt: keys are parsed without a pass phrase, never from a terminal.
int NoPassphrase(const char*, char*, size_t, int, int, void*) { return -1; }

struct Armor {
  std::string_view label;    // "OPENSSH PRIVATE KEY", "RSA PRIVATE KEY", ...
  std::string_view headers;  // PEM header lines ("Proc-Type: ..."), if any
  std::string base64;        // the body without line breaks
  bool ended = false;
};

// The first "-----BEGIN ...PRIVATE KEY-----" block; nothing when there is none.
std::optional<Armor> FindArmor(std::string_view text) {
  constexpr std::string_view kBegin = "-----BEGIN ";
  constexpr std::string_view kDashes = "-----";
  std::size_t at = text.find(kBegin);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t label_at = at + kBegin.size();
  std::size_t label_end = text.find(kDashes, label_at);
  if (label_end == std::string_view::npos) return std::nullopt;
  Armor a;
  a.label = text.substr(label_at, label_end - label_at);
  if (!a.label.ends_with("PRIVATE KEY")) return std::nullopt;
  std::string_view body = text.substr(label_end + kDashes.size());
  std::string end_line = "-----END " + std::string(a.label) + "-----";
  std::size_t end = body.find(end_line);
  a.ended = end != std::string_view::npos;
  body = body.substr(0, end);
  // PEM headers end at the first blank line after lines holding ':'.
  if (std::size_t colon = body.find(':'); colon != std::string_view::npos) {
    std::size_t blank = body.find("\n\n");
    if (blank == std::string_view::npos) blank = body.find("\r\n\r\n");
    if (blank != std::string_view::npos && colon < blank) {
      a.headers = body.substr(0, blank);
      body = body.substr(blank);
    }
  }
  for (char c : body) {
    if (c != '\n' && c != '\r' && c != ' ' && c != '\t') a.base64.push_back(c);
  }
  return a;
}

// Reads the length-prefixed fields of OpenSSH's key format.
class Fields {
 public:
  explicit Fields(std::string_view b) : b_(b) {}
  std::optional<std::uint32_t> U32() {
    if (b_.size() < 4) return std::nullopt;
    auto at = [&](std::size_t i) {
      return static_cast<std::uint32_t>(static_cast<unsigned char>(b_[i]));
    };
    std::uint32_t v = (at(0) << 24) | (at(1) << 16) | (at(2) << 8) | at(3);
    b_.remove_prefix(4);
    return v;
  }
  std::optional<std::string_view> String() {
    auto n = U32();
    if (!n || *n > b_.size()) return std::nullopt;
    std::string_view s = b_.substr(0, *n);
    b_.remove_prefix(*n);
    return s;
  }

 private:
  std::string_view b_;
};

Error Corrupt(std::string_view what) {
  return Error::New("ssh: the private key is damaged: " + std::string(what));
}

constexpr std::string_view kEncrypted = "ssh: this private key is passphrase protected";

// Why libssh refused an OpenSSH-format key.
Error DiagnoseOpenSsh(const Armor& a) {
  auto bytes = DecodeBase64(a.base64);
  if (!bytes) return Corrupt("its base64 text is not valid");
  constexpr std::string_view kMagic("openssh-key-v1\0", 15);
  if (!std::string_view(*bytes).starts_with(kMagic))
    return Corrupt("it does not start with the OpenSSH key header");
  Fields f(std::string_view(*bytes).substr(kMagic.size()));
  auto cipher = f.String();
  if (!cipher) return Corrupt("it is cut short");
  if (*cipher != "none") return Error::New(std::string(kEncrypted));
  auto kdf = f.String();
  auto kdf_options = f.String();
  auto count = f.U32();
  if (!kdf || !kdf_options || !count) return Corrupt("it is cut short");
  if (*count != 1) return Corrupt("it does not hold exactly one key");
  auto public_key = f.String();
  auto private_part = f.String();
  if (!public_key || !private_part) return Corrupt("it is cut short");
  Fields p(*private_part);
  auto check1 = p.U32();
  auto check2 = p.U32();
  if (!check1 || !check2) return Corrupt("it is cut short");
  if (*check1 != *check2) return Corrupt("its check numbers differ");
  return Corrupt("its key data is not a valid key of a supported type");
}

// Whether libssh could read an OpenSSH-format key: an encrypted one, or a clear one whose private
// part names a key type libssh knows. libssh refuses the others but can lose the copy it made of
// the type's name (found by fuzzing), so they are not handed to it; the diagnosis says why.
bool LibsshMayReadOpenSsh(std::string_view text) {
  auto armor = FindArmor(text);
  if (!armor || !armor->ended || armor->label != "OPENSSH PRIVATE KEY") return false;
  auto bytes = DecodeBase64(armor->base64);
  constexpr std::string_view kMagic("openssh-key-v1\0", 15);
  if (!bytes || !std::string_view(*bytes).starts_with(kMagic)) return false;
  Fields f(std::string_view(*bytes).substr(kMagic.size()));
  auto cipher = f.String();
  if (!cipher) return false;
  if (*cipher != "none") return true;
  auto kdf = f.String();
  auto kdf_options = f.String();
  auto count = f.U32();
  auto public_key = f.String();
  auto private_part = f.String();
  if (!kdf || !kdf_options || !count || !public_key || !private_part) return false;
  Fields p(*private_part);
  auto check1 = p.U32();
  auto check2 = p.U32();
  auto type = p.String();
  if (!check1 || !check2 || !type) return false;
  constexpr std::string_view kKnown[] = {"ssh-ed25519",
                                         "ssh-rsa",
                                         "ssh-dss",
                                         "ecdsa-sha2-nistp256",
                                         "ecdsa-sha2-nistp384",
                                         "ecdsa-sha2-nistp521",
                                         "sk-ssh-ed25519@openssh.com",
                                         "sk-ecdsa-sha2-nistp256@openssh.com"};
  return std::find(std::begin(kKnown), std::end(kKnown), *type) != std::end(kKnown);
}

// Whether libssh could read a key from the text. It reads OpenSSH's format itself and hands any
// other text to OpenSSL's PEM reader, which needs its first block whole (BEGIN and END lines,
// valid base64) but first sets up every key decoder OpenSSL has, on each call: text whose first
// block does not read is refused here at the cost of reading it.
bool LibsshMayRead(const std::string& text) {
  if (const size_t at = text.find("-----BEGIN OPENSSH PRIVATE KEY-----"); at != std::string::npos) {
    return LibsshMayReadOpenSsh(std::string_view(text).substr(at));
  }
  BIO* bio = BIO_new_mem_buf(text.c_str(), -1);  // as libssh reads it: up to a NUL
  if (bio == nullptr) return true;               // libssh's own attempt will say
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long len = 0;
  bool read = PEM_read_bio(bio, &name, &header, &data, &len) == 1;
  OPENSSL_free(name);
  OPENSSL_free(header);
  if (data != nullptr) OPENSSL_clear_free(data, static_cast<std::size_t>(len));
  BIO_free(bio);
  // The error queue is per thread; leave nothing behind for the next OpenSSL caller.
  ERR_clear_error();
  return read;
}

}  // namespace

Result<SshKey> ParsePrivateKey(std::string_view bytes) {
  auto lib = LoadLibssh();
  if (!lib) return Fail(Error::Wrap(lib.error(), "ssh"));
  const Libssh* ssh = *lib;
  std::string text(bytes);
  ssh_key key = nullptr;
  if (LibsshMayRead(text) &&
      ssh->pki_import_privkey_base64(text.c_str(), nullptr, &NoPassphrase, nullptr, &key) ==
          SSH_OK &&
      key != nullptr) {
    return SshKey(key, [ssh](ssh_key_struct* k) { ssh->key_free(k); });
  }
  auto armor = FindArmor(bytes);
  if (!armor) return Fail("ssh: no key found");
  if (armor->label == "ENCRYPTED PRIVATE KEY" ||
      armor->headers.find("ENCRYPTED") != std::string_view::npos) {
    return Fail(std::string(kEncrypted));
  }
  if (!armor->ended) return Fail(Corrupt("its END line is missing"));
  if (armor->label == "OPENSSH PRIVATE KEY") return Fail(DiagnoseOpenSsh(*armor));
  if (!DecodeBase64(armor->base64)) return Fail(Corrupt("its base64 text is not valid"));
  return Fail(Corrupt("its key data is not a valid key of a supported type"));
}

}  // namespace kyt::junos
