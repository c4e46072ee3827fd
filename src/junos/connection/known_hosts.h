// Host keys checked against known_hosts files the way OpenSSH's client reads them: plain,
// wildcard, negated and hashed host patterns, and the @revoked and @cert-authority markers.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "utils/clock.h"
#include "utils/error.h"

namespace kyt::junos {

enum class HostKeyStatus {
  kKnown,          // a plain entry for the host holds this key
  kUnknown,        // no entry for the host
  kChanged,        // entries for the host hold other keys of this key's type
  kOtherType,      // entries for the host hold keys of other types only
  kRevoked,        // an @revoked entry for the host holds this key
  kCertAuthority,  // only @cert-authority entries name the host; host certificates are not used
};

// A lookup's verdict, and where the entry behind a refusal stands.
struct HostKeyVerdict {
  HostKeyStatus status = HostKeyStatus::kUnknown;
  // For kChanged and kOtherType the first stored key of the host, for kRevoked the first @revoked
  // line holding the key: the index of its store among those given, and its line from 1. Line 0
  // for the other verdicts.
  std::size_t store = 0;
  std::size_t line = 0;
  // CheckHostKey only: for each file given, whether it does not exist.
  std::vector<bool> missing;
};

// The name a host is looked up under: the host itself for port 22, "[host]:port" otherwise.
std::string KnownHostsName(std::string_view host, int port);

// The known hosts files as last read, by path: a connect reads a file again only once a stat of
// it shows another file, size, modification or change time. One changed within the last
// kSettled is read every time: a coarse file-system clock may leave a second change within one
// tick with the same times. Safe for connects at once.
class KnownHostsFiles {
 public:
  static constexpr std::size_t kMaxFiles = 64;  // beyond it, all are forgotten
  static constexpr std::chrono::seconds kSettled{2};

  // Files' times are held against `clock`'s wall time; the clock outlives this.
  explicit KnownHostsFiles(const Clock& clock = RealClock());
  // The process's own, for every connect.
  static KnownHostsFiles& Shared();

  // The file's bytes; null when it does not exist.
  Result<std::shared_ptr<const std::string>> Read(const std::string& path);

 private:
  struct Entry {
    struct stat st;
    std::shared_ptr<const std::string> bytes;
  };
  const Clock& clock_;
  std::mutex mu_;
  std::map<std::string, Entry> read_;
};

// What a connect read of its stores: one content per file given, so that a verdict's store index
// is the file's.
struct KnownHostsContents {
  std::vector<std::shared_ptr<const std::string>> held;
  std::vector<std::string_view> views;  // into held; empty for an empty name or a missing file
  std::vector<bool> missing;            // the file does not exist
};

// Reads the stores. A file that does not exist holds no entries; one that cannot be read, or is
// not a regular file (a pipe, a directory, a device; /dev/null stands for an empty store), is an
// error, and nothing waits on it.
Result<KnownHostsContents> ReadKnownHosts(const std::vector<std::string>& files,
                                          KnownHostsFiles& stores = KnownHostsFiles::Shared());

// Checks `key_blob` (the server's public key in SSH wire form) for the host name in the files,
// in order, read as ReadKnownHosts reads them.
Result<HostKeyVerdict> CheckHostKey(const std::vector<std::string>& files, std::string_view name,
                                    std::string_view key_blob,
                                    KnownHostsFiles& stores = KnownHostsFiles::Shared());

// The same over what was read, with the missing files noted in the verdict.
HostKeyVerdict CheckHostKeyIn(const KnownHostsContents& stores, std::string_view name,
                              std::string_view key_blob);

// The same over file contents, for callers that hold them.
HostKeyVerdict CheckHostKeyIn(const std::vector<std::string_view>& contents, std::string_view name,
                              std::string_view key_blob);

// The key types ("ssh-ed25519") of the plain entries for the host name (@revoked and
// @cert-authority lines aside), each once, in the order the contents give them.
std::vector<std::string> KnownKeyTypes(const std::vector<std::string_view>& contents,
                                       std::string_view name);

// The key type a wire-form key names ("ssh-ed25519"); empty when it names none.
std::string_view HostKeyType(std::string_view key_blob);

// OpenSSH's fingerprint of a wire-form key: "SHA256:" and the unpadded base64 of its SHA-256.
std::string HostKeyFingerprint(std::string_view key_blob);

}  // namespace kyt::junos
