#include "junos/connection/known_hosts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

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

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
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
    if (!Glob(name, Lower(pattern))) continue;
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

struct Findings {
  bool known = false, revoked = false, same_type = false, other_type = false, ca = false;
};

void Scan(std::string_view content, std::string_view name, std::string_view key_blob, Findings& f) {
  std::string_view key_type = BlobType(key_blob);
  while (!content.empty()) {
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
    bool same = *blob == key_blob;
    switch (marker) {
      case Marker::kRevoked:
        f.revoked = f.revoked || same;
        break;
      case Marker::kCertAuthority:
        f.ca = true;
        break;
      default:
        if (same) {
          f.known = true;
        } else if (BlobType(*blob) == key_type) {
          f.same_type = true;
        } else {
          f.other_type = true;
        }
    }
  }
}

HostKeyStatus Verdict(const Findings& f) {
  if (f.revoked) return HostKeyStatus::kRevoked;
  if (f.known) return HostKeyStatus::kKnown;
  if (f.same_type) return HostKeyStatus::kChanged;
  if (f.other_type) return HostKeyStatus::kOtherType;
  if (f.ca) return HostKeyStatus::kCertAuthority;
  return HostKeyStatus::kUnknown;
}

Result<std::string> ReadStore(const std::string& path) {
  auto fail = [&](int e) {
    return Fail(fmt::format("could not read known hosts file \"{}\": {}", EscapeControls(path),
                            std::strerror(e)));
  };
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::string();
    return fail(errno);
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
  return bytes;
}

}  // namespace

std::string KnownHostsName(std::string_view host, int port) {
  if (port == 22) return Lower(host);
  return fmt::format("[{}]:{}", Lower(host), port);
}

HostKeyStatus CheckHostKeyIn(const std::vector<std::string_view>& contents, std::string_view name,
                             std::string_view key_blob) {
  Findings f;
  std::string lower = Lower(name);
  for (auto c : contents) Scan(c, lower, key_blob, f);
  return Verdict(f);
}

Result<HostKeyStatus> CheckHostKey(const std::vector<std::string>& files, std::string_view name,
                                   std::string_view key_blob) {
  std::vector<std::string> contents;
  for (const auto& path : files) {
    if (path.empty()) continue;
    auto c = ReadStore(path);
    if (!c) return Fail(c.error());
    contents.push_back(std::move(*c));
  }
  std::vector<std::string_view> views(contents.begin(), contents.end());
  return CheckHostKeyIn(views, name, key_blob);
}

}  // namespace kyt::junos
