#include "utils/testing/child_reports.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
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

// AddressSanitizer's note, once per process, that it sees the fibers' switches only as far as they
// tell it (they do): no report.
constexpr std::string_view kFiberNote =
    "WARNING: ASan doesn't fully support makecontext/swapcontext functions and may produce false "
    "positives in some cases!\n";

// A report's text without the notes that report nothing.
std::string WithoutNotes(std::string text) {
  for (size_t at = text.find(kFiberNote); at != std::string::npos; at = text.find(kFiberNote)) {
    size_t line = text.rfind('\n', at);
    line = line == std::string::npos ? 0 : line + 1;  // from the "==PID==" before it
    text.erase(line, at + kFiberNote.size() - line);
  }
  return text;
}

class ChildReports final : public ::testing::EmptyTestEventListener {
 public:
  ChildReports() {
    std::string tmpl = ::testing::TempDir() + "kyt-child-reports-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) return;
    // A child that runs as another user (a test run by root starts some so) writes there too;
    // a sanitizer that cannot open its file ends the child.
    (void)::chmod(tmpl.c_str(), S_ISVTX | S_IRWXU | S_IWGRP | S_IXGRP | S_IWOTH | S_IXOTH);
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

  // What the children wrote since the last look, by file; notes that report nothing are dropped.
  // The files stay: a child that goes on writes to the file it opened.
  std::vector<std::pair<std::string, std::string>> Take() {
    std::vector<std::pair<std::string, std::string>> out;
    std::error_code ec;
    if (dir_.empty()) return out;
    for (const auto& entry : std::filesystem::directory_iterator(dir_, ec)) {
      std::string name = entry.path().filename().string();
      std::ifstream in(entry.path());
      std::string all(std::istreambuf_iterator<char>(in), {});
      size_t& seen = seen_[name];
      if (all.size() < seen) seen = 0;  // a later child of the same number
      std::string text = WithoutNotes(all.substr(seen));
      seen = all.size();
      if (text.find_first_not_of(" \n") == std::string::npos) continue;
      if (text.size() > kShownReport) text = text.substr(0, kShownReport) + "\n[...]";
      out.emplace_back(std::move(name), std::move(text));
    }
    return out;
  }

 private:
  std::string dir_;
  std::map<std::string, size_t> seen_;  // bytes of each file looked at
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

std::vector<std::string> TakeChildReports() {
  std::vector<std::string> texts;
  for (auto& [file, text] : Installed().Take()) texts.push_back(std::move(text));
  return texts;
}

std::function<void(std::string_view)> ChildStderr(std::string who,
                                                  std::function<void(std::string_view)> also) {
  return [who = std::move(who), also = std::move(also)](std::string_view line) {
    std::fprintf(stderr, "[%s] %.*s\n", who.c_str(), static_cast<int>(line.size()), line.data());
    if (also) also(line);
  };
}

}  // namespace kyt::testing
