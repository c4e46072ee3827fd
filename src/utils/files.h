// Reading small files that come from outside (key files and the like).
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "utils/error.h"

namespace kyt {

// Key files past this size are not keys; nothing that large is read.
inline constexpr std::size_t kMaxKeyFileSize = std::size_t{1} << 20;

// The whole content of the regular file at `path`, refused when it is anything else (a folder,
// a pipe, a device) or longer than `limit` bytes. A pipe never blocks the open.
Result<std::string> ReadSmallFile(const std::string& path, std::size_t limit = kMaxKeyFileSize);

// The same, with the status of the file that was read (its owner and mode, say) in `opened`.
Result<std::string> ReadSmallFile(const std::string& path, std::size_t limit, struct stat* opened);

}  // namespace kyt

namespace kyt {

// Lexical path forms: no file system access. Clean drops doubled slashes, "." elements and each
// ".." with the element before it (".." at the root stays the root); an empty result is ".".
std::string CleanPath(std::string_view path);
// The non-empty parts joined by "/" and cleaned; empty when every part is.
std::string JoinPath(std::string_view a, std::string_view b);
// Everything but the last element, cleaned ("." for a bare name).
std::string DirName(std::string_view path);

// The current user's home folder from the user database, and the process's working folder.
Result<std::string> CurrentUserHome();
Result<std::string> WorkingDir();

}  // namespace kyt
