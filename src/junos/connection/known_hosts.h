// Host keys checked against known_hosts files the way OpenSSH's client reads them: plain,
// wildcard, negated and hashed host patterns, and the @revoked and @cert-authority markers.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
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
  // CheckHostKey and KnownHostEntries::Check only: for each file given, whether it does not
  // exist.
  std::vector<bool> missing;
};

// The name a host is looked up under: the host itself for port 22, "[host]:port" otherwise.
std::string KnownHostsName(std::string_view host, int port);

// Where the lines that name one host stand in one store, as long as they are few enough to keep.
struct HostLines {
  static constexpr std::size_t kMaxKept = 1024;
  struct At {
    std::size_t start;  // offset of the line
    std::size_t line;   // from 1
  };
  std::vector<At> kept;
  bool all = true;  // false: more lines name the host than are kept
};

class HashedIndex;  // a store's hashed lines, made ready to match

// What is known of one read of a store: its hashed lines, made ready to match once as it is read
// (64 bytes each), and what the scans of it found, by host name: a later connect to the same host
// takes its lines from here rather than scanning the store again. Bounded; safe for connects at
// once.
class ScanMemo {
 public:
  static constexpr std::size_t kMaxNames = 256;  // beyond it, all are forgotten

  explicit ScanMemo(std::string_view content);
  ~ScanMemo();
  ScanMemo(const ScanMemo&) = delete;
  ScanMemo& operator=(const ScanMemo&) = delete;

  const HashedIndex& Hashed() const { return *hashed_; }

  std::optional<HostLines> Find(std::string_view name) const;
  void Keep(std::string name, HostLines lines);

 private:
  std::unique_ptr<const HashedIndex> hashed_;
  mutable std::mutex mu_;
  std::map<std::string, HostLines, std::less<>> lines_;
};

// The known hosts files as last read, by path: a connect reads a file again only once a stat of
// it shows another file, size, modification or change time. One changed within the last
// kSettled is read every time: a coarse file-system clock may leave a second change within one
// tick with the same times. A file larger than a store can be is refused from its size, and that
// refusal is remembered as a read is. Connects that need a file at once share one read of it,
// each waiting up to kShareLimit. Safe for connects at once.
class KnownHostsFiles {
 public:
  static constexpr std::size_t kMaxFiles = 64;  // beyond it, all are forgotten
  static constexpr std::chrono::seconds kSettled{2};
  static constexpr std::chrono::seconds kShareLimit{10};

  // Files' times are held against `clock`'s wall time, and shared reads waited for on it; the
  // clock outlives this.
  explicit KnownHostsFiles(Clock& clock = RealClock());
  // The process's own, for every connect.
  static KnownHostsFiles& Shared();

  // One read of a file: its bytes (null when it does not exist), and what is known of them.
  struct Content {
    std::shared_ptr<const std::string> bytes;
    std::shared_ptr<ScanMemo> found;
  };
  Result<Content> Read(const std::string& path);

  // How many times a file was opened to be read.
  std::size_t Opens() const { return opens_.load(); }

 private:
  struct Entry {
    struct stat st;
    Content content;
    std::optional<Error> too_large;  // refused from its size; no content
  };
  struct Flight;  // a read under way, its outcome once done
  Result<Content> ReadAndKeep(const std::string& path);

  Clock& clock_;
  std::mutex mu_;
  std::condition_variable cv_;  // a flight is done
  std::map<std::string, Entry> read_;
  std::map<std::string, std::shared_ptr<Flight>> flights_;
  std::atomic<std::size_t> opens_{0};
};

// What a connect read of its stores: one content per file given, so that a verdict's store index
// is the file's.
struct KnownHostsContents {
  std::vector<std::shared_ptr<const std::string>> held;
  std::vector<std::string_view> views;  // into held; empty for an empty name or a missing file
  std::vector<bool> missing;            // the file does not exist
  std::vector<std::shared_ptr<ScanMemo>> found;  // of each read; may be null
};

// Reads the stores. A file that does not exist holds no entries; one that cannot be read, or is
// not a regular file (a pipe, a directory, a device; /dev/null stands for an empty store), is an
// error, and nothing waits on it.
Result<KnownHostsContents> ReadKnownHosts(const std::vector<std::string>& files,
                                          KnownHostsFiles& stores = KnownHostsFiles::Shared());

// One host's entries in the stores a connect read, found in one pass over each store (each
// hashed name matched once): the key types offered before the dial and the check after the key
// exchange both come from it.
class KnownHostEntries {
 public:
  KnownHostEntries(KnownHostsContents stores, std::string_view name);

  // The key types ("ssh-ed25519") of the plain entries (@revoked and @cert-authority lines
  // aside), each once, in the order the stores give them.
  std::vector<std::string> KeyTypes() const;
  // The verdict on `key_blob`, the server's public key in SSH wire form, with the missing files
  // noted.
  HostKeyVerdict Check(std::string_view key_blob) const;

 private:
  KnownHostsContents stores_;
  std::string name_;              // in lower case
  std::vector<HostLines> lines_;  // per store
};

// Checks `key_blob` for the host name in the files, in order, read as ReadKnownHosts reads them.
Result<HostKeyVerdict> CheckHostKey(const std::vector<std::string>& files, std::string_view name,
                                    std::string_view key_blob,
                                    KnownHostsFiles& stores = KnownHostsFiles::Shared());

// The same over file contents, for callers that hold them.
HostKeyVerdict CheckHostKeyIn(const std::vector<std::string_view>& contents, std::string_view name,
                              std::string_view key_blob);

// KnownHostEntries::KeyTypes over file contents.
std::vector<std::string> KnownKeyTypes(const std::vector<std::string_view>& contents,
                                       std::string_view name);

// The key type a wire-form key names ("ssh-ed25519"); empty when it names none.
std::string_view HostKeyType(std::string_view key_blob);

// OpenSSH's fingerprint of a wire-form key: "SHA256:" and the unpadded base64 of its SHA-256.
std::string HostKeyFingerprint(std::string_view key_blob);

}  // namespace kyt::junos
