// The pass kind: items as JSON entries of the pass password store, the program run with an
// argument vector and a time limit.
#include <filesystem>

#include "vault/env.h"
#include "vault/keyring/backends.h"
#include "vault/keyring/process.h"

namespace kyt::vault::keyring {

namespace {

// gpg may start its agent on first use; that takes a while but never this long.
constexpr auto kLimit = std::chrono::seconds(30);

// Entry names are paths in the store: no empty, "." or ".." parts, no leading "/" or "-".
Result<std::string> EntryName(const std::string& key) {
  if (key.empty() || key.front() == '/' || key.front() == '-' ||
      key.find('\0') != std::string::npos) {
    return Fail("invalid pass entry \"" + key + "\"");
  }
  for (size_t start = 0;;) {
    const size_t slash = key.find('/', start);
    const std::string part = key.substr(start, slash == std::string::npos ? slash : slash - start);
    if (part.empty() || part == "." || part == "..")
      return Fail("invalid pass entry \"" + key + "\"");
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return key;
}

std::string FirstLine(const std::string& s) { return s.substr(0, s.find('\n')); }

class PassBackend final : public Backend {
 public:
  std::string_view Kind() const override { return "pass"; }

  Result<Item> Get(const std::string& key) override {
    KYT_ASSIGN_OR_RETURN(std::string name, EntryName(key));
    KYT_ASSIGN_OR_RETURN(ProcessResult run, RunProcess({"pass", "show", "--", name}, "", kLimit));
    if (run.exit_code != 0) return Fail("pass: " + FirstLine(run.err));
    return ParseItemJson(run.out);
  }

  Status Set(const Item& item) override {
    KYT_ASSIGN_OR_RETURN(std::string name, EntryName(item.key));
    KYT_ASSIGN_OR_RETURN(ProcessResult run,
                         RunProcess({"pass", "insert", "--multiline", "--force", "--", name},
                                    ItemJson(item), kLimit));
    if (run.exit_code != 0) return Fail("pass: " + FirstLine(run.err));
    return {};
  }
};

}  // namespace

Result<std::unique_ptr<Backend>> OpenPass(const Settings&) {
  if (FindInPath("pass").empty()) return Fail("not found in PATH");
  std::string dir = Getenv("PASSWORD_STORE_DIR");
  if (dir.empty()) dir = Getenv("HOME") + "/.password-store";
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) return Fail("no password store at " + dir);
  return std::unique_ptr<Backend>(new PassBackend());
}

}  // namespace kyt::vault::keyring
