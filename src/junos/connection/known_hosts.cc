#include "junos/connection/known_hosts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <optional>

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "crypto/crypto.h"
#include "utils/strings.h"

namespace kyt::junos {

namespace {

// A store larger than this is not a known_hosts file.
constexpr std::size_t kMaxFile = std::size_t{64} << 20;

enum class Marker { kNone, kRevoked, kCertAuthority, kInvalid };

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view NextToken(std::string_view& line) {
  while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
  std::size_t end = 0;
  while (end < line.size() && !IsBlank(line[end])) ++end;
  std::string_view token = line.substr(0, end);
  line.remove_prefix(end);
  return token;
}

// '*' and '?' wildcards, iteratively with one backtrack point (no recursion on file input).
bool Glob(std::string_view s, std::string_view p) {
  std::size_t si = 0, pi = 0, star = std::string_view::npos, mark = 0;
  while (si < s.size()) {
    if (pi < p.size() && (p[pi] == '?' || p[pi] == s[si])) {
      ++si;
      ++pi;
    } else if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = si;
    } else if (star != std::string_view::npos) {
      pi = star + 1;
      si = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

// 1 when a pattern of the list matches, 0 when none does, -1 when a negated one does (which
// rules the entry out whatever else matches).
int MatchPatternList(std::string_view name, std::string_view list) {
  int result = 0;
  while (!list.empty()) {
    std::size_t comma = list.find(',');
    std::string_view pattern = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    bool negated = !pattern.empty() && pattern.front() == '!';
    if (negated) pattern.remove_prefix(1);
    if (!Glob(name, AsciiLower(pattern))) continue;
    if (negated) return -1;
    result = 1;
  }
  return result;
}

// "|1|" base64(salt) "|" base64(HMAC-SHA1(salt, name)).
bool MatchHashed(std::string_view name, std::string_view entry) {
  entry.remove_prefix(3);
  std::size_t bar = entry.find('|');
  if (bar == std::string_view::npos) return false;
  auto salt = DecodeBase64(entry.substr(0, bar));
  auto hash = DecodeBase64(entry.substr(bar + 1));
  if (!salt || !hash || hash->size() != 20) return false;
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (HMAC(EVP_sha1(), salt->data(), static_cast<int>(salt->size()),
           reinterpret_cast<const unsigned char*>(name.data()), name.size(), mac,
           &len) == nullptr ||
      len != 20) {
    return false;
  }
  return CRYPTO_memcmp(mac, hash->data(), 20) == 0;
}

bool HostMatches(std::string_view name, std::string_view hosts) {
  if (hosts.starts_with("|1|")) return MatchHashed(name, hosts);
  return MatchPatternList(name, hosts) == 1;
}

// The key type named inside a wire-form key: its first length-prefixed string.
std::string_view BlobType(std::string_view blob) {
  if (blob.size() < 4) return {};
  auto b = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(blob[i]));
  };
  std::uint32_t n = (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
  if (n > blob.size() - 4) return {};
  return blob.substr(4, n);
}

// Where an entry stands: its store and its line, from 1; line 0 when there is none.
struct Place {
  std::size_t store = 0, line = 0;
  explicit operator bool() const { return line != 0; }
};

struct Findings {
  bool known = false, ca = false;
  Place revoked, same_type, other_type;  // the first of each
};

// Calls `entry(marker, key, line)` for each line of the store that names the host (in lower
// case) with a key OpenSSH reads; the line counts from 1.
template <typename Entry>
void ForEachEntry(std::string_view content, std::string_view name, Entry entry) {
  std::size_t line_no = 0;
  while (!content.empty()) {
    ++line_no;
    std::size_t nl = content.find('\n');
    std::string_view line = content.substr(0, nl);
    content = nl == std::string_view::npos ? std::string_view() : content.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view first = NextToken(line);
    if (first.empty() || first.front() == '#') continue;
    Marker marker = Marker::kNone;
    if (first.front() == '@') {
      marker = first == "@revoked"          ? Marker::kRevoked
               : first == "@cert-authority" ? Marker::kCertAuthority
                                            : Marker::kInvalid;
      first = NextToken(line);
    }
    if (marker == Marker::kInvalid || !HostMatches(name, first)) continue;
    std::string_view type = NextToken(line);
    auto blob = DecodeBase64(NextToken(line));
    if (type.empty() || !blob || BlobType(*blob) != type) continue;  // not a key OpenSSH reads
    entry(marker, std::string_view(*blob), line_no);
  }
}

void Scan(std::string_view content, std::size_t store, std::string_view name,
          std::string_view key_blob, Findings& f) {
  std::string_view key_type = BlobType(key_blob);
  ForEachEntry(content, name, [&](Marker marker, std::string_view blob, std::size_t line_no) {
    Place here{store, line_no};
    bool same = blob == key_blob;
    switch (marker) {
      case Marker::kRevoked:
        if (same && !f.revoked) f.revoked = here;
        break;
      case Marker::kCertAuthority:
        f.ca = true;
        break;
      default:
        if (same) {
          f.known = true;
        } else if (BlobType(blob) == key_type) {
          if (!f.same_type) f.same_type = here;
        } else if (!f.other_type) {
          f.other_type = here;
        }
    }
  });
}

HostKeyVerdict Verdict(const Findings& f) {
  auto at = [](HostKeyStatus s, Place p) { return HostKeyVerdict{s, p.store, p.line, {}}; };
  if (f.revoked) return at(HostKeyStatus::kRevoked, f.revoked);
  if (f.known) return at(HostKeyStatus::kKnown, {});
  if (f.same_type) return at(HostKeyStatus::kChanged, f.same_type);
  if (f.other_type) return at(HostKeyStatus::kOtherType, f.other_type);
  if (f.ca) return at(HostKeyStatus::kCertAuthority, {});
  return at(HostKeyStatus::kUnknown, {});
}

// A store as read: its bytes and the file's identity when it was read.
struct Store {
  struct stat st {};
  std::shared_ptr<const std::string> bytes;
};

// What a file that is no store is, for the refusal.
std::string_view Kind(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return "not a file";
}

bool IsDevNull(const struct stat& st) { return S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 3); }

// The file's bytes; nullopt when it does not exist. Only a regular file is read, and /dev/null
// as an empty one: a pipe or a device could make the open or a read wait without end, so the open
// does not wait and the kind is checked on what was opened.
Result<std::optional<Store>> ReadStore(const std::string& path) {
  auto text = [&](std::string_view why) {
    return fmt::format("could not read known hosts file \"{}\": {}", EscapeShown(path), why);
  };
  auto fail = [&](int e) { return Fail(text(std::strerror(e))); };
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<Store>();
    return fail(errno);
  }
  Store store;
  if (fstat(fd, &store.st) != 0) {
    int e = errno;
    close(fd);
    return fail(e);
  }
  if (!S_ISREG(store.st.st_mode)) {
    close(fd);
    if (!IsDevNull(store.st)) {
      return Fail(text(fmt::format("not a regular file ({})", Kind(store.st.st_mode))));
    }
    store.bytes = std::make_shared<const std::string>();
    return std::optional<Store>(std::move(store));
  }
  std::string bytes;
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      close(fd);
      return fail(e);
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
    if (bytes.size() > kMaxFile) {
      close(fd);
      return fail(EFBIG);
    }
  }
  close(fd);
  store.bytes = std::make_shared<const std::string>(std::move(bytes));
  return std::optional<Store>(std::move(store));
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

}  // namespace

KnownHostsFiles::KnownHostsFiles(const Clock& clock) : clock_(clock) {}

KnownHostsFiles& KnownHostsFiles::Shared() {
  static auto* files = new KnownHostsFiles();  // never destroyed: connects may run at exit
  return *files;
}

Result<std::shared_ptr<const std::string>> KnownHostsFiles::Read(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) {
    std::lock_guard lock(mu_);
    if (auto it = read_.find(path); it != read_.end() && SameFile(it->second.st, st)) {
      return it->second.bytes;
    }
  }
  // Whatever stat said, the read decides: a missing file, an error, or what it holds.
  auto read = ReadStore(path);
  std::lock_guard lock(mu_);
  if (!read || !*read) {
    read_.erase(path);
    if (!read) return Fail(read.error());
    return std::shared_ptr<const std::string>();
  }
  Store& store = **read;
  // Every write sets the change time, as do a rename, a new owner and a new mode.
  auto changed = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(store.st.st_ctim.tv_sec) +
          std::chrono::nanoseconds(store.st.st_ctim.tv_nsec)));
  if (clock_.WallNow() - changed < kSettled) {
    read_.erase(path);
  } else {
    if (read_.size() >= kMaxFiles) read_.clear();
    read_[path] = {store.st, store.bytes};
  }
  return store.bytes;
}

std::string KnownHostsName(std::string_view host, int port) {
  if (port == 22) return AsciiLower(host);
  return fmt::format("[{}]:{}", AsciiLower(host), port);
}

HostKeyVerdict CheckHostKeyIn(const std::vector<std::string_view>& contents, std::string_view name,
                              std::string_view key_blob) {
  Findings f;
  std::string lower = AsciiLower(name);
  for (std::size_t i = 0; i < contents.size(); ++i) Scan(contents[i], i, lower, key_blob, f);
  return Verdict(f);
}

Result<KnownHostsContents> ReadKnownHosts(const std::vector<std::string>& files,
                                          KnownHostsFiles& stores) {
  KnownHostsContents out;
  out.held.resize(files.size());
  out.views.resize(files.size());
  out.missing.resize(files.size(), false);
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (files[i].empty()) continue;
    KYT_ASSIGN_OR_RETURN(std::shared_ptr<const std::string> c, stores.Read(files[i]));
    if (c) {
      out.held[i] = std::move(c);
      out.views[i] = *out.held[i];
    } else {
      out.missing[i] = true;
    }
  }
  return out;
}

HostKeyVerdict CheckHostKeyIn(const KnownHostsContents& stores, std::string_view name,
                              std::string_view key_blob) {
  HostKeyVerdict v = CheckHostKeyIn(stores.views, name, key_blob);
  v.missing = stores.missing;
  return v;
}

Result<HostKeyVerdict> CheckHostKey(const std::vector<std::string>& files, std::string_view name,
                                    std::string_view key_blob, KnownHostsFiles& stores) {
  KYT_ASSIGN_OR_RETURN(const KnownHostsContents contents, ReadKnownHosts(files, stores));
  return CheckHostKeyIn(contents, name, key_blob);
}

std::vector<std::string> KnownKeyTypes(const std::vector<std::string_view>& contents,
                                       std::string_view name) {
  std::vector<std::string> types;
  std::string lower = AsciiLower(name);
  for (std::string_view content : contents) {
    ForEachEntry(content, lower, [&](Marker marker, std::string_view blob, std::size_t) {
      std::string_view type = BlobType(blob);
      if (marker == Marker::kNone && std::find(types.begin(), types.end(), type) == types.end()) {
        types.emplace_back(type);
      }
    });
  }
  return types;
}

std::string_view HostKeyType(std::string_view key_blob) { return BlobType(key_blob); }

std::string HostKeyFingerprint(std::string_view key_blob) {
  return "SHA256:" + EncodeBase64Unpadded(crypto::Sha256(key_blob));
}

}  // namespace kyt::junos
