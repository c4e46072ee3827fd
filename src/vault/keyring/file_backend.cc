// The file kind: one file per item, the item's JSON encrypted with the password as a JWE
// (PBES2-HS256+A128KW, A256GCM). Written in the JSON serialization; the compact one that other
// tools write is read too.
#include <fcntl.h>
// José's headers declare C functions without a C++ guard.
extern "C" {
#include <jose/jose.h>
}
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "crypto/crypto.h"
#include "utils/files.h"
#include "utils/strings.h"
#include "vault/env.h"
#include "vault/keyring/backends.h"

namespace kyt::vault::keyring {

namespace {

// Iterations we write (the most José derives with), and the most we try: a file asking for more
// would stall a read.
constexpr long long kIterations = 32768;
constexpr long long kMaxIterations = 1000000;

struct JsonDeleter {
  void operator()(json_t* j) const { json_decref(j); }
};
using JsonPtr = std::unique_ptr<json_t, JsonDeleter>;

// Item keys become file names: "%" and "/" are escaped; "." and ".." are no names.
Result<std::string> FileName(const std::string& key) {
  if (key.empty() || key == "." || key == "..") return Fail("invalid keyring key \"" + key + "\"");
  std::string out;
  for (char c : key) {
    if (c == '%') {
      out += "%25";
    } else if (c == '/') {
      out += "%2F";
    } else if (c == '\0') {
      return Fail("invalid keyring key");
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string ExpandHome(const std::string& dir) {
  if (dir == "~" || dir.starts_with("~/")) return Getenv("HOME") + dir.substr(1);
  return dir;
}

// A JWE in either serialization as José's JSON object.
Result<JsonPtr> ParseJwe(const std::string& text) {
  json_error_t err;
  if (!text.empty() && text.front() == '{') {
    JsonPtr j(json_loadb(text.data(), text.size(), 0, &err));
    if (!j || !json_is_object(j.get())) return Fail("keyring file is not a JWE");
    return j;
  }
  std::vector<std::string> parts;
  for (size_t start = 0;;) {
    const size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string::npos ? dot : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (parts.size() != 5) return Fail("keyring file is not a JWE");
  while (!parts[4].empty() && (parts[4].back() == '\n' || parts[4].back() == '\r'))
    parts[4].pop_back();
  JsonPtr j(json_pack("{s:s,s:s,s:s,s:s,s:s}", "protected", parts[0].c_str(), "encrypted_key",
                      parts[1].c_str(), "iv", parts[2].c_str(), "ciphertext", parts[3].c_str(),
                      "tag", parts[4].c_str()));
  if (!j) return Fail("keyring file is not a JWE");
  return j;
}

// The iteration count the file asks for, from either header.
long long Iterations(json_t* jwe) {
  long long most = 0;
  if (json_t* h = json_object_get(jwe, "header")) {
    if (json_t* c = json_object_get(h, "p2c"))
      most = std::max<long long>(most, json_integer_value(c));
  }
  if (json_t* p = json_object_get(jwe, "protected"); json_is_string(p)) {
    auto raw = DecodeBase64Url(json_string_value(p));
    if (raw) {
      json_error_t err;
      JsonPtr h(json_loadb(raw->data(), raw->size(), 0, &err));
      if (h) {
        if (json_t* c = json_object_get(h.get(), "p2c")) {
          most = std::max<long long>(most, json_integer_value(c));
        }
      }
    }
  }
  return most;
}

class FileBackend final : public Backend {
 public:
  FileBackend(std::string dir, PasswordFunc password)
      : dir_(std::move(dir)), password_(std::move(password)) {}

  std::string_view Kind() const override { return "file"; }

  Result<Item> Get(const std::string& key) override {
    KYT_ASSIGN_OR_RETURN(std::string name, FileName(key));
    auto text = ReadSmallFile(dir_ + "/" + name);
    if (!text)
      return Fail(
          Error::Wrap(text.error(), "The specified item could not be found in the keyring"));
    KYT_ASSIGN_OR_RETURN(JsonPtr jwe, ParseJwe(*text));
    if (Iterations(jwe.get()) > kMaxIterations)
      return Fail("keyring file asks for too many iterations");
    KYT_ASSIGN_OR_RETURN(std::string pw, Password());
    JsonPtr jwk(json_stringn(pw.data(), pw.size()));
    size_t len = 0;
    std::unique_ptr<void, decltype(&free)> plain(
        jose_jwe_dec(nullptr, jwe.get(), nullptr, jwk.get(), &len), &free);
    if (!plain) return Fail("keyring file cannot be decrypted with this password");
    return ParseItemJson(std::string_view(static_cast<const char*>(plain.get()), len));
  }

  Status Set(const Item& item) override {
    KYT_ASSIGN_OR_RETURN(std::string name, FileName(item.key));
    KYT_ASSIGN_OR_RETURN(std::string pw, Password());
    const std::string plaintext = ItemJson(item);
    JsonPtr jwe(json_pack("{s:{s:s,s:s,s:I}}", "protected", "alg", "PBES2-HS256+A128KW", "enc",
                          "A256GCM", "p2c", static_cast<json_int_t>(kIterations)));
    JsonPtr jwk(json_stringn(pw.data(), pw.size()));
    if (!jwe ||
        !jose_jwe_enc(nullptr, jwe.get(), nullptr, jwk.get(), plaintext.data(), plaintext.size())) {
      return Fail("keyring file cannot be encrypted");
    }
    std::unique_ptr<char, decltype(&free)> text(
        json_dumps(jwe.get(), JSON_COMPACT | JSON_SORT_KEYS), &free);
    if (!text) return Fail("keyring file cannot be encoded");

    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    if (ec) return Fail("cannot create keyring folder " + dir_ + ": " + ec.message());
    ::chmod(dir_.c_str(), 0700);
    // Written beside the target and renamed over it, so a reader never sees half a file. The
    // temporary name is unique per write: threads writing one item must not share it.
    const std::string target = dir_ + "/" + name;
    std::string temp = target + ".tmpXXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return Fail("cannot write keyring file " + target);
    const std::string_view bytes(text.get());
    bool ok = true;
    for (size_t off = 0; ok && off < bytes.size();) {
      const ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
      ok = n > 0;
      if (ok) off += static_cast<size_t>(n);
    }
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temp.c_str(), target.c_str()) != 0) {
      ::unlink(temp.c_str());
      return Fail("cannot write keyring file " + target);
    }
    return {};
  }

 private:
  Result<std::string> Password() {
    if (!password_) return Fail("no password function for the keyring file");
    return password_("Enter passphrase to unlock " + dir_);
  }

  std::string dir_;
  PasswordFunc password_;
};

}  // namespace

Result<std::unique_ptr<Backend>> OpenFile(const Settings& s) {
  if (s.fileDir.empty()) return Fail("no folder for the keyring files");
  return std::unique_ptr<Backend>(new FileBackend(ExpandHome(s.fileDir), s.filePasswordFunc));
}

}  // namespace kyt::vault::keyring
