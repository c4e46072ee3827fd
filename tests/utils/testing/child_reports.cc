#include "utils/testing/child_reports.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace kyt::testing {
namespace {

// The sanitizers' options that a child reads at its start; `log_path` sends its reports to
// <folder>/report.<its pid>. A sanitizer of this program read its own before this is set.
constexpr const char* kOptions[] = {"ASAN_OPTIONS", "TSAN_OPTIONS", "UBSAN_OPTIONS"};

// The text of a report shown at most, so that a child's long report keeps the output readable.
constexpr std::size_t kShownReport = 64 << 10;

class ChildReports final : public ::testing::EmptyTestEventListener {
 public:
  ChildReports() {
    std::string tmpl = ::testing::TempDir() + "kyt-child-reports-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) return;
    dir_ = tmpl;
    for (const char* name : kOptions) {
      const char* old = std::getenv(name);
      std::string value = old != nullptr && *old != '\0' ? std::string(old) + ":" : "";
      ::setenv(name, (value + LogPath()).c_str(), 1);
    }
  }
  ~ChildReports() override {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

  // Empty when the folder could not be made: the children then report as they would.
  std::string LogPath() const { return dir_.empty() ? "" : "log_path=" + dir_ + "/report"; }

  void OnTestEnd(const ::testing::TestInfo&) override { Expect(); }

  void Expect() {
    for (auto& [file, text] : Take()) {
      ADD_FAILURE() << "a child process's sanitizer report (" << file << "):\n" << text;
    }
  }

  // A report written after its test ended (by a child of a suite's set-up, say) still fails the
  // program.
  void OnTestProgramEnd(const ::testing::UnitTest&) override {
    auto left = Take();
    for (auto& [file, text] : left) {
      std::fprintf(stderr, "a child process's sanitizer report after its test (%s):\n%s\n",
                   file.c_str(), text.c_str());
    }
    if (!left.empty()) {
      std::fflush(nullptr);
      std::_Exit(1);
    }
  }

 private:
  // The reports written so far, each removed once read.
  std::vector<std::pair<std::string, std::string>> Take() {
    std::vector<std::pair<std::string, std::string>> out;
    std::error_code ec;
    if (dir_.empty()) return out;
    for (const auto& entry : std::filesystem::directory_iterator(dir_, ec)) {
      std::ifstream in(entry.path());
      std::string text(std::istreambuf_iterator<char>(in), {});
      if (text.size() > kShownReport) text = text.substr(0, kShownReport) + "\n[...]";
      out.emplace_back(entry.path().filename().string(), std::move(text));
      std::filesystem::remove(entry.path(), ec);
    }
    return out;
  }

  std::string dir_;
};

// Made before main, so that the environment is set before any child starts. The listener comes
// after the printer, and the ends of tests reach the listeners last one first: a test that its
// children's reports fail is printed as failed.
ChildReports& Installed() {
  static ChildReports* reports = [] {
    auto* r = new ChildReports();
    ::testing::UnitTest::GetInstance()->listeners().Append(r);  // which owns it
    return r;
  }();
  return *reports;
}

[[maybe_unused]] const bool kInstalled = (Installed(), true);

}  // namespace

std::vector<std::string> WithChildReports(std::vector<std::string> env) {
  const std::string path = Installed().LogPath();
  if (path.empty()) return env;
  for (const char* name : kOptions) {
    const std::string prefix = std::string(name) + "=";
    bool found = false;
    for (auto& entry : env) {
      if (!entry.starts_with(prefix)) continue;
      entry += (entry.size() > prefix.size() ? ":" : "") + path;
      found = true;
    }
    if (!found) env.push_back(prefix + path);
  }
  return env;
}

void ExpectNoChildReports() { Installed().Expect(); }

std::function<void(std::string_view)> ChildStderr(std::string who,
                                                  std::function<void(std::string_view)> also) {
  return [who = std::move(who), also = std::move(also)](std::string_view line) {
    std::fprintf(stderr, "[%s] %.*s\n", who.c_str(), static_cast<int>(line.size()), line.data());
    if (also) also(line);
  };
}

}  // namespace kyt::testing
