#include "junos/connection/known_hosts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <optional>

#include <fmt/format.h>
#include <openssl/sha.h>

#include "crypto/crypto.h"
#include "utils/panic.h"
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

// SHA-1's block function over a saved state of five words. EVP cannot resume a digest from a
// saved state, and a copied EVP context per hashed line would cost an allocation each and many
// times the memory; OpenSSL 3 deprecates SHA1_Transform, but it is the block function its
// digests run, the CPU's SHA instructions included where there are some.
class Sha1Block {
 public:
  using State = std::array<std::uint32_t, 5>;
  static constexpr std::size_t kSize = 64;
  static constexpr State kStart = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};

  // `state` after `block`, kSize bytes.
  void Absorb(State& state, const unsigned char* block) {
    ctx_.h0 = state[0];
    ctx_.h1 = state[1];
    ctx_.h2 = state[2];
    ctx_.h3 = state[3];
    ctx_.h4 = state[4];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    SHA1_Transform(&ctx_, block);
#pragma GCC diagnostic pop
    state = {ctx_.h0, ctx_.h1, ctx_.h2, ctx_.h3, ctx_.h4};
  }

 private:
  SHA_CTX ctx_{};
};

// HMAC-SHA1's length, and that of its padded base64.
constexpr std::size_t kMacSize = 20, kMacText = 28;

// The hashed hosts of an entry line that has a key, when their MAC is as long as one can be: the
// lines the index may hold.
std::optional<std::string_view> HashedHosts(std::string_view line) {
  auto e = ReadEntryLine(line);
  if (!e || !e->hosts.starts_with("|1|") || e->key.empty()) return std::nullopt;
  std::size_t bar = e->hosts.find('|', 3);
  if (bar == std::string_view::npos || e->hosts.size() - bar - 1 != kMacText) return std::nullopt;
  return e->hosts;
}

}  // namespace

// Hashed entries, "|1|" base64(salt) "|" base64(HMAC-SHA1(salt, name)): for each line, SHA-1's
// states after the salt's inner and outer pads and the MAC it holds, so that a name is matched
// with two SHA-1 blocks a line (one more for each further 64 bytes of a long name) and nothing
// decoded. 64 bytes a line.
class HashedIndex {
 public:
  struct Line {
    Sha1Block::State inner, outer, mac;
    std::uint32_t start;  // offset of the line
  };

  explicit HashedIndex(std::string_view content) {
    // Stores are read up to 64 MiB; only a caller's own text could be larger.
    if (content.size() > std::numeric_limits<std::uint32_t>::max()) {
      throw Panic("known hosts text larger than 4 GiB");
    }
    // Counted first, so that the index holds no room beyond its lines.
    std::size_t hashed = 0;
    ForEachLine(content, [&](std::string_view line, HostLines::At) {
      if (HashedHosts(line)) ++hashed;
    });
    lines_.reserve(hashed);
    Sha1Block sha1;
    ForEachLine(content, [&](std::string_view line, HostLines::At at) {
      auto hosts = HashedHosts(line);
      if (!hosts) return;
      std::string_view entry = hosts->substr(3);
      std::size_t bar = entry.find('|');
      auto salt = DecodeBase64(entry.substr(0, bar));
      auto mac = DecodeBase64(entry.substr(bar + 1));
      if (!salt || !mac || mac->size() != kMacSize) return;
      unsigned char key[Sha1Block::kSize] = {};
      if (salt->size() > Sha1Block::kSize) {
        if (SHA1(reinterpret_cast<const unsigned char*>(salt->data()), salt->size(), key) ==
            nullptr) {
          return;
        }
      } else {
        std::copy(salt->begin(), salt->end(), key);
      }
      Line& l = lines_.emplace_back();
      l.start = static_cast<std::uint32_t>(at.start);
      unsigned char pad[Sha1Block::kSize];
      for (std::size_t i = 0; i < Sha1Block::kSize; ++i) pad[i] = key[i] ^ 0x36;
      l.inner = Sha1Block::kStart;
      sha1.Absorb(l.inner, pad);
      for (std::size_t i = 0; i < Sha1Block::kSize; ++i) pad[i] = key[i] ^ 0x5c;
      l.outer = Sha1Block::kStart;
      sha1.Absorb(l.outer, pad);
      for (std::size_t w = 0; w < l.mac.size(); ++w) {
        l.mac[w] = 0;
        for (std::size_t b = 0; b < 4; ++b) {
          l.mac[w] = (l.mac[w] << 8) | static_cast<unsigned char>((*mac)[w * 4 + b]);
        }
      }
    });
  }

  // In the order of the lines.
  const std::vector<Line>& Lines() const { return lines_; }

 private:
  std::vector<Line> lines_;
};
static_assert(sizeof(HashedIndex::Line) == 64);

namespace {

// One name matched against indexed hashed lines: the blocks that follow the inner pad (the name
// and SHA-1's padding) and the outer block are laid out once, and each line finishes its HMAC
// from its saved states.
class HashedName {
 public:
  explicit HashedName(std::string_view name) : inner_(name.begin(), name.end()) {
    const std::uint64_t inner_bits = (Sha1Block::kSize + name.size()) * 8;
    inner_.push_back(0x80);
    while (inner_.size() % Sha1Block::kSize != Sha1Block::kSize - 8) inner_.push_back(0);
    for (int i = 7; i >= 0; --i) {
      inner_.push_back(static_cast<unsigned char>(inner_bits >> (8 * i)));
    }
    constexpr std::uint64_t kOuterBits = (Sha1Block::kSize + kMacSize) * 8;
    outer_[kMacSize] = 0x80;
    outer_[62] = static_cast<unsigned char>(kOuterBits >> 8);
    outer_[63] = static_cast<unsigned char>(kOuterBits);
  }
  HashedName(const HashedName&) = delete;
  HashedName& operator=(const HashedName&) = delete;

  bool Matches(const HashedIndex::Line& line) {
    Sha1Block::State inner = line.inner;
    for (std::size_t at = 0; at < inner_.size(); at += Sha1Block::kSize) {
      sha1_.Absorb(inner, inner_.data() + at);
    }
    for (std::size_t w = 0; w < inner.size(); ++w) {
      for (std::size_t b = 0; b < 4; ++b) {
        outer_[w * 4 + b] = static_cast<unsigned char>(inner[w] >> (24 - 8 * b));
      }
    }
    Sha1Block::State mac = line.outer;
    sha1_.Absorb(mac, outer_);
    return mac == line.mac;
  }

 private:
  std::vector<unsigned char> inner_;            // whole blocks
  unsigned char outer_[Sha1Block::kSize] = {};  // the inner digest, then padding
  Sha1Block sha1_;
};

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

ScanMemo::ScanMemo(std::string_view content)
    : hashed_(std::make_unique<const HashedIndex>(content)) {}

ScanMemo::~ScanMemo() = default;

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
  // Its hashed lines are made ready before the lock: that costs a while on a large store.
  std::shared_ptr<ScanMemo> memo;
  if (read && *read && (*read)->bytes) memo = std::make_shared<ScanMemo>(*(*read)->bytes);
  std::lock_guard lock(mu_);
  if (!read || !*read) {
    read_.erase(path);
    if (!read) return Fail(read.error());
    return Content{};
  }
  Store& store = **read;
  Content content{store.bytes, std::move(memo)};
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
// OpenSSH reads. Hashed lines are matched from the store's index; one it does not hold names no
// host.
template <typename Fn>
void ScanStore(std::string_view content, const HashedIndex& index, std::string_view name,
               HashedName& hashed, Fn fn) {
  const std::vector<HashedIndex::Line>& indexed = index.Lines();
  std::size_t next = 0;
  ForEachLine(content, [&](std::string_view line, HostLines::At at) {
    const bool in_index = next < indexed.size() && indexed[next].start == at.start;
    if (in_index && !hashed.Matches(indexed[next++])) return;
    auto e = ReadEntryLine(line);
    if (!e) return;
    if (!in_index && (e->hosts.starts_with("|1|") || MatchPatternList(name, e->hosts) != 1)) {
      return;
    }
    if (EntryKey(*e)) fn(at);
  });
}

// Calls `fn(marker, key, store, line)` for each entry the scan found, in the stores' order.
template <typename Fn>
void ForEachFound(const KnownHostsContents& stores, const std::vector<HostLines>& lines,
                  std::string_view name, Fn fn) {
  std::optional<HashedName> hashed;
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
      ScanStore(content, stores.found[i]->Hashed(), name, *hashed, entry);
    }
  }
}

}  // namespace

KnownHostEntries::KnownHostEntries(KnownHostsContents stores, std::string_view name)
    : stores_(std::move(stores)), name_(AsciiLower(name)), lines_(stores_.views.size()) {
  std::optional<HashedName> hashed;
  stores_.found.resize(stores_.views.size());
  for (std::size_t i = 0; i < stores_.views.size(); ++i) {
    // Contents that come with no read are indexed for this lookup alone.
    std::shared_ptr<ScanMemo>& memo = stores_.found[i];
    if (!memo) memo = std::make_shared<ScanMemo>(stores_.views[i]);
    if (auto known = memo->Find(name_)) {
      lines_[i] = std::move(*known);
      continue;
    }
    HostLines& found = lines_[i];
    if (!hashed) hashed.emplace(name_);
    ScanStore(stores_.views[i], memo->Hashed(), name_, *hashed, [&](HostLines::At at) {
      if (found.kept.size() < HostLines::kMaxKept) {
        found.kept.push_back(at);
      } else {
        found.all = false;
      }
    });
    memo->Keep(name_, found);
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
