/*
 * Reads small files whole under a byte limit, tidies paths as plain text, and asks the system for
 * the user's home and the working folder. The reader opens a path once and makes each check and
 * read on that descriptor. The path helpers share CleanPath, so their results have one form. The
 * two lookups start with a modest buffer and double it while the system calls it too small, up to
 * 1 MiB.
 */
#include "utils/files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "utils/strings.h"

namespace kyt {
namespace {

// Closes its descriptor on each way out of the reader; a copy would close it twice. A negative
// value is a failed open and is left alone.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

Error tooLarge(const std::string& path, std::size_t limit) {
  return Errorf("{} is larger than {} bytes", EscapeShown(path), limit);
}

}  // namespace

Result<std::string> ReadSmallFile(const std::string& path, std::size_t limit) {
  struct stat st {};
  return ReadSmallFile(path, limit, &st);
}

Result<std::string> ReadSmallFile(const std::string& path, std::size_t limit, struct stat* opened) {
  // Checked on the opened descriptor, so the file cannot be swapped between check and read.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) return Fail(Errorf("open {}: {}", EscapeShown(path), std::strerror(errno)));
  struct stat& st = *opened;
  if (::fstat(fd.get(), &st) != 0)
    return Fail(Errorf("open {}: {}", EscapeShown(path), std::strerror(errno)));
  if (!S_ISREG(st.st_mode)) return Fail(Errorf("{} is not a regular file", EscapeShown(path)));
  if (st.st_size < 0 || static_cast<std::uintmax_t>(st.st_size) > limit)
    return Fail(tooLarge(path, limit));

  // The file may grow after fstat: read at most one byte past the limit to notice.
  std::string bytes;
  // With the extra byte, a file that did not change is read without resizing: 10 bytes go into a
  // buffer of 11, and the next read returns 0.
  bytes.resize(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t have = 0;
  for (;;) {
    // A full buffer means that the file grew. With a limit of 100 and 60 bytes at fstat, the
    // buffer goes from 61 to 101; once 101 bytes are in, the file is known to be too long.
    if (have == bytes.size()) {
      if (bytes.size() > limit) break;
      bytes.resize(std::min(limit + 1, bytes.size() * 2));
    }
    ssize_t n = ::read(fd.get(), bytes.data() + have, bytes.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(Errorf("read {}: {}", EscapeShown(path), std::strerror(errno)));
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  if (have > limit) return Fail(tooLarge(path, limit));
  bytes.resize(have);
  return bytes;
}

}  // namespace kyt

namespace kyt {

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // Only a name can be dropped. A relative path keeps its leading "..": "a/../../b" gives
      // "../b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
        continue;
      }
      if (rooted) continue;  // nothing above the root
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

// A `b` that starts with a slash still lands under `a`: "a" and "/b" give "a/b".
std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return CleanPath(b);
  if (b.empty()) return CleanPath(a);
  std::string joined(a);
  joined += '/';
  joined += b;
  return CleanPath(joined);
}

std::string DirName(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // The slash stays in, so that "/a" gives "/" and not the "." of an empty path.
  return CleanPath(path.substr(0, slash + 1));
}

Result<std::string> CurrentUserHome() {
  const uid_t uid = ::getuid();
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(hint > 0 ? static_cast<size_t>(hint) : 4096);
  for (;;) {
    passwd pw{};
    passwd* found = nullptr;
    int rc = ::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found);
    if (rc == ERANGE && buf.size() < (size_t{1} << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0) return Fail(Errorf("user: lookup userid {}: {}", uid, std::strerror(rc)));
    if (found == nullptr) return Fail(Errorf("user: unknown userid {}", uid));
    // pw_dir points into `buf`, so the text is copied before the buffer goes.
    return std::string(found->pw_dir != nullptr ? found->pw_dir : "");
  }
}

Result<std::string> WorkingDir() {
  std::vector<char> buf(4096);
  for (;;) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) return std::string(buf.data());
    if (errno != ERANGE || buf.size() >= (size_t{1} << 20))
      return Fail(Errorf("getwd: {}", std::strerror(errno)));
    buf.resize(buf.size() * 2);
  }
}

}  // namespace kyt
