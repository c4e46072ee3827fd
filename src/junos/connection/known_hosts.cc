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

// SHA-1, fetched once: a hashed store asks for two digests per line, and an implicit fetch per
// digest would cost more than the digest.
const EVP_MD* Sha1() {
  static const EVP_MD* md = EVP_MD_fetch(nullptr, "SHA1", nullptr);  // held for the process
  return md;
}

// One name matched against hashed entries, "|1|" base64(salt) "|" base64(HMAC-SHA1(salt, name)):
// the HMAC is written out over one reused digest context, which costs a fraction of a one-shot
// HMAC's set-up per line.
class HashedMatcher {
 public:
  explicit HashedMatcher(std::string_view name) : name_(name) {}
  HashedMatcher(const HashedMatcher&) = delete;
  HashedMatcher& operator=(const HashedMatcher&) = delete;

  bool Matches(std::string_view entry) {
    entry.remove_prefix(3);
    std::size_t bar = entry.find('|');
    if (bar == std::string_view::npos) return false;
    auto salt = DecodeBase64(entry.substr(0, bar));
    auto hash = DecodeBase64(entry.substr(bar + 1));
    if (!salt || !hash || hash->size() != kSize || !ctx_) return false;
    unsigned char key[kBlock] = {};
    if (salt->size() > kBlock) {
      if (!Digest(*salt, {}, key)) return false;
    } else {
      std::copy(salt->begin(), salt->end(), key);
    }
    unsigned char inner_pad[kBlock], outer_pad[kBlock];
    for (std::size_t i = 0; i < kBlock; ++i) {
      inner_pad[i] = key[i] ^ 0x36;
      outer_pad[i] = key[i] ^ 0x5c;
    }
    unsigned char inner[kSize], mac[kSize];
    if (!Digest(AsText(inner_pad), name_, inner) ||
        !Digest(AsText(outer_pad), AsText(inner), mac)) {
      return false;
    }
    return CRYPTO_memcmp(mac, hash->data(), kSize) == 0;
  }

 private:
  static constexpr std::size_t kBlock = 64, kSize = 20;
  template <std::size_t N>
  static std::string_view AsText(const unsigned char (&b)[N]) {
    return {reinterpret_cast<const char*>(b), N};
  }
  bool Digest(std::string_view a, std::string_view b, unsigned char* out) {
    unsigned int len = 0;
    return Sha1() != nullptr && EVP_DigestInit_ex2(ctx_.get(), Sha1(), nullptr) == 1 &&
           EVP_DigestUpdate(ctx_.get(), a.data(), a.size()) == 1 &&
           EVP_DigestUpdate(ctx_.get(), b.data(), b.size()) == 1 &&
           EVP_DigestFinal_ex(ctx_.get(), out, &len) == 1 && len == kSize;
  }

  std::string_view name_;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_{EVP_MD_CTX_new(), EVP_MD_CTX_free};
};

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

// One entry line's parts.
struct EntryLine {
  Marker marker = Marker::kNone;
  std::string_view hosts, type, key;
};

// The parts of a line; nullopt for a blank line, a comment or an unknown marker.
std::optional<EntryLine> ReadEntryLine(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::string_view first = NextToken(line);
  if (first.empty() || first.front() == '#') return std::nullopt;
  EntryLine e;
  if (first.front() == '@') {
    e.marker = first == "@revoked"          ? Marker::kRevoked
               : first == "@cert-authority" ? Marker::kCertAuthority
                                            : Marker::kInvalid;
    if (e.marker == Marker::kInvalid) return std::nullopt;
    first = NextToken(line);
  }
  e.hosts = first;
  e.type = NextToken(line);
  e.key = NextToken(line);
  return e;
}

// The entry's key in wire form, when it is one OpenSSH reads: it decodes and names the line's
// type.
std::optional<std::string> EntryKey(const EntryLine& e) {
  if (e.type.empty()) return std::nullopt;
  auto blob = DecodeBase64(e.key);
  if (!blob || BlobType(*blob) != e.type) return std::nullopt;
  return std::move(*blob);
}

// Calls `fn(line, at)` for each line of the content: where it starts, and its number from 1.
template <typename Fn>
void ForEachLine(std::string_view content, Fn fn) {
  std::size_t start = 0, number = 0;
  while (start < content.size()) {
    std::size_t nl = content.find('\n', start);
    std::size_t end = nl == std::string_view::npos ? content.size() : nl;
    fn(content.substr(start, end - start), HostLines::At{start, ++number});
    start = end + 1;
  }
}

// A store as read: its bytes and the file's identity when it was read, or the refusal its size
// alone gives.
struct Store {
  struct stat st {};
  std::shared_ptr<const std::string> bytes;
  std::optional<Error> too_large;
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
// does not wait and the kind is checked on what was opened. A file larger than a store can be is
// refused from its size, before any byte is read.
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
  if (store.st.st_size < 0 || static_cast<std::uintmax_t>(store.st.st_size) > kMaxFile) {
    close(fd);
    store.too_large = Error::New(text(std::strerror(EFBIG)));
    return std::optional<Store>(std::move(store));
  }
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(store.st.st_size));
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
    if (bytes.size() > kMaxFile) {  // it grew while it was read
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

std::optional<HostLines> ScanMemo::Find(std::string_view name) const {
  std::lock_guard lock(mu_);
  auto it = lines_.find(name);
  if (it == lines_.end()) return std::nullopt;
  return it->second;
}

void ScanMemo::Keep(std::string name, HostLines lines) {
  std::lock_guard lock(mu_);
  if (lines_.size() >= kMaxNames) lines_.clear();
  lines_.insert_or_assign(std::move(name), std::move(lines));
}

struct KnownHostsFiles::Flight {
  bool done = false;
  Result<Content> outcome;
};

KnownHostsFiles::KnownHostsFiles(Clock& clock) : clock_(clock) {}

KnownHostsFiles& KnownHostsFiles::Shared() {
  static auto* files = new KnownHostsFiles();  // never destroyed: connects may run at exit
  return *files;
}

Result<KnownHostsFiles::Content> KnownHostsFiles::Read(const std::string& path) {
  struct stat st {};
  const bool statted = stat(path.c_str(), &st) == 0;
  std::unique_lock lock(mu_);
  if (auto it = read_.find(path); statted && it != read_.end() && SameFile(it->second.st, st)) {
    if (it->second.too_large) return Fail(*it->second.too_large);
    return it->second.content;
  }
  // Connects at once share one read of a file: a large one read by each would take its size in
  // memory each time. Past the limit (a file system that stalls), each reads for itself.
  if (auto it = flights_.find(path); it != flights_.end()) {
    std::shared_ptr<const Flight> flight = it->second;
    if (clock_.WaitFor(lock, cv_, kShareLimit, [&] { return flight->done; })) {
      return flight->outcome;
    }
    lock.unlock();
    return ReadAndKeep(path);
  }
  auto flight = std::make_shared<Flight>();
  flights_[path] = flight;
  lock.unlock();
  // The flight ends however the read does, a thrown allocation failure too: a flight left
  // standing would hold every later read of the file for the whole limit.
  struct Landing {
    KnownHostsFiles& files;
    const std::string& path;
    std::shared_ptr<Flight> flight;
    void Land(const Result<Content>& outcome) {
      {
        std::lock_guard lock(files.mu_);
        flight->outcome = outcome;
        flight->done = true;
        auto it = files.flights_.find(path);
        if (it != files.flights_.end() && it->second == flight) files.flights_.erase(it);
      }
      files.cv_.notify_all();
      flight = nullptr;
    }
    ~Landing() {
      if (flight) {
        Land(Fail(fmt::format("could not read known hosts file \"{}\": the read did not end",
                              EscapeShown(path))));
      }
    }
  } landing{*this, path, flight};
  auto outcome = ReadAndKeep(path);
  landing.Land(outcome);
  return outcome;
}

Result<KnownHostsFiles::Content> KnownHostsFiles::ReadAndKeep(const std::string& path) {
  // Whatever stat said, the read decides: a missing file, an error, or what it holds.
  opens_.fetch_add(1);
  auto read = ReadStore(path);
  std::lock_guard lock(mu_);
  if (!read || !*read) {
    read_.erase(path);
    if (!read) return Fail(read.error());
    return Content{};
  }
  Store& store = **read;
  Content content{store.bytes, store.bytes ? std::make_shared<ScanMemo>() : nullptr};
  auto keep = [&] {
    if (read_.size() >= kMaxFiles) read_.clear();
    read_[path] = {store.st, content, store.too_large};
  };
  // Its size alone refuses it, whatever it holds: remembered until the file changes.
  if (store.too_large) {
    keep();
    return Fail(*store.too_large);
  }
  // Every write sets the change time, as do a rename, a new owner and a new mode.
  auto changed = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(store.st.st_ctim.tv_sec) +
          std::chrono::nanoseconds(store.st.st_ctim.tv_nsec)));
  if (clock_.WallNow() - changed < kSettled) {
    read_.erase(path);
  } else {
    keep();
  }
  return content;
}

std::string KnownHostsName(std::string_view host, int port) {
  if (port == 22) return AsciiLower(host);
  return fmt::format("[{}]:{}", AsciiLower(host), port);
}

Result<KnownHostsContents> ReadKnownHosts(const std::vector<std::string>& files,
                                          KnownHostsFiles& stores) {
  KnownHostsContents out;
  out.held.resize(files.size());
  out.views.resize(files.size());
  out.missing.resize(files.size(), false);
  out.found.resize(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (files[i].empty()) continue;
    KYT_ASSIGN_OR_RETURN(KnownHostsFiles::Content c, stores.Read(files[i]));
    if (c.bytes) {
      out.held[i] = std::move(c.bytes);
      out.views[i] = *out.held[i];
      out.found[i] = std::move(c.found);
    } else {
      out.missing[i] = true;
    }
  }
  return out;
}

namespace {

// Calls `fn(at)` for each line of the store that names the host (in lower case) with a key
// OpenSSH reads.
template <typename Fn>
void ScanStore(std::string_view content, std::string_view name, HashedMatcher& hashed, Fn fn) {
  ForEachLine(content, [&](std::string_view line, HostLines::At at) {
    auto e = ReadEntryLine(line);
    if (!e) return;
    bool named = e->hosts.starts_with("|1|") ? hashed.Matches(e->hosts)
                                             : MatchPatternList(name, e->hosts) == 1;
    if (named && EntryKey(*e)) fn(at);
  });
}

// Calls `fn(marker, key, store, line)` for each entry the scan found, in the stores' order.
template <typename Fn>
void ForEachFound(const KnownHostsContents& stores, const std::vector<HostLines>& lines,
                  std::string_view name, Fn fn) {
  std::optional<HashedMatcher> hashed;
  for (std::size_t i = 0; i < stores.views.size(); ++i) {
    std::string_view content = stores.views[i];
    auto entry = [&](HostLines::At at) {
      std::size_t nl = content.find('\n', at.start);
      auto e = ReadEntryLine(
          content.substr(at.start, nl == std::string_view::npos ? nl : nl - at.start));
      auto blob = e ? EntryKey(*e) : std::nullopt;
      if (blob) fn(e->marker, std::string_view(*blob), i, at.line);
    };
    if (lines[i].all) {
      for (HostLines::At at : lines[i].kept) entry(at);
    } else {
      // More lines name the host than were kept: the store is scanned again for them.
      if (!hashed) hashed.emplace(name);
      ScanStore(content, name, *hashed, entry);
    }
  }
}

}  // namespace

KnownHostEntries::KnownHostEntries(KnownHostsContents stores, std::string_view name)
    : stores_(std::move(stores)), name_(AsciiLower(name)), lines_(stores_.views.size()) {
  std::optional<HashedMatcher> hashed;
  for (std::size_t i = 0; i < stores_.views.size(); ++i) {
    std::shared_ptr<ScanMemo> memo = i < stores_.found.size() ? stores_.found[i] : nullptr;
    if (memo) {
      if (auto known = memo->Find(name_)) {
        lines_[i] = std::move(*known);
        continue;
      }
    }
    HostLines& found = lines_[i];
    if (!hashed) hashed.emplace(name_);
    ScanStore(stores_.views[i], name_, *hashed, [&](HostLines::At at) {
      if (found.kept.size() < HostLines::kMaxKept) {
        found.kept.push_back(at);
      } else {
        found.all = false;
      }
    });
    if (memo) memo->Keep(name_, found);
  }
}

std::vector<std::string> KnownHostEntries::KeyTypes() const {
  std::vector<std::string> types;
  ForEachFound(
      stores_, lines_, name_, [&](Marker marker, std::string_view blob, std::size_t, std::size_t) {
        std::string_view type = BlobType(blob);
        if (marker == Marker::kNone && std::find(types.begin(), types.end(), type) == types.end()) {
          types.emplace_back(type);
        }
      });
  return types;
}

HostKeyVerdict KnownHostEntries::Check(std::string_view key_blob) const {
  // Where an entry stands: its store and its line; line 0 when there is none.
  struct Place {
    std::size_t store = 0, line = 0;
  };
  bool known = false, ca = false;
  Place revoked, same_type, other_type;  // the first of each
  std::string_view key_type = BlobType(key_blob);
  ForEachFound(stores_, lines_, name_,
               [&](Marker marker, std::string_view blob, std::size_t store, std::size_t line) {
                 Place here{store, line};
                 bool same = blob == key_blob;
                 switch (marker) {
                   case Marker::kRevoked:
                     if (same && revoked.line == 0) revoked = here;
                     break;
                   case Marker::kCertAuthority:
                     ca = true;
                     break;
                   default:
                     if (same) {
                       known = true;
                     } else if (BlobType(blob) == key_type) {
                       if (same_type.line == 0) same_type = here;
                     } else if (other_type.line == 0) {
                       other_type = here;
                     }
                 }
               });
  auto at = [&](HostKeyStatus s, Place p = {}) {
    return HostKeyVerdict{s, p.store, p.line, stores_.missing};
  };
  if (revoked.line != 0) return at(HostKeyStatus::kRevoked, revoked);
  if (known) return at(HostKeyStatus::kKnown);
  if (same_type.line != 0) return at(HostKeyStatus::kChanged, same_type);
  if (other_type.line != 0) return at(HostKeyStatus::kOtherType, other_type);
  if (ca) return at(HostKeyStatus::kCertAuthority);
  return at(HostKeyStatus::kUnknown);
}

namespace {

// Contents the caller holds, as a connect's stores, none missing.
KnownHostsContents Held(const std::vector<std::string_view>& contents) {
  KnownHostsContents c;
  c.held.resize(contents.size());
  c.views = contents;
  c.missing.resize(contents.size(), false);
  return c;
}

}  // namespace

HostKeyVerdict CheckHostKeyIn(const std::vector<std::string_view>& contents, std::string_view name,
                              std::string_view key_blob) {
  HostKeyVerdict v = KnownHostEntries(Held(contents), name).Check(key_blob);
  v.missing.clear();
  return v;
}

std::vector<std::string> KnownKeyTypes(const std::vector<std::string_view>& contents,
                                       std::string_view name) {
  return KnownHostEntries(Held(contents), name).KeyTypes();
}

Result<HostKeyVerdict> CheckHostKey(const std::vector<std::string>& files, std::string_view name,
                                    std::string_view key_blob, KnownHostsFiles& stores) {
  KYT_ASSIGN_OR_RETURN(KnownHostsContents contents, ReadKnownHosts(files, stores));
  return KnownHostEntries(std::move(contents), name).Check(key_blob);
}

std::string_view HostKeyType(std::string_view key_blob) { return BlobType(key_blob); }

std::string HostKeyFingerprint(std::string_view key_blob) {
  return "SHA256:" + EncodeBase64Unpadded(crypto::Sha256(key_blob));
}

}  // namespace kyt::junos
