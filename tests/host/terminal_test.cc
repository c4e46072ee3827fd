// The host's output for a terminal: JSON that device text cannot act through, and the progress
// line, drawn against a fake clock into a pipe.
#include "tools/host/terminal.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "utils/fake_clock.h"

namespace kyt::host {
namespace {

using namespace std::chrono_literals;

TEST(TerminalSafeJSON, EscapesWhatATerminalObeysAndReadsBack) {
  struct Case {
    std::string what, text, escaped;  // escaped: the string as it stands in the JSON
  } cases[] = {
      {"plain and non-ASCII text stays", "fw1 \xc3\xa9t\xc3\xa9", "\"fw1 \xc3\xa9t\xc3\xa9\""},
      {"C0 as every writer does", "a\x1b[2Jb\n", R"("a\u001b[2Jb\n")"},
      {"DEL", "a\x7f", R"("a\u007f")"},
      {"C1: CSI, NEL, ST and the range's ends",
       "\xc2\x9b"
       "2J \xc2\x85 \xc2\x9c \xc2\x80 \xc2\x9f",
       R"("\u009b2J \u0085 \u009c \u0080 \u009f")"},
      {"after C1: no-break space stays", "\xc2\xa0", "\"\xc2\xa0\""},
      {"bidi embeddings and overrides", "\xe2\x80\xaa\xe2\x80\xae", R"("\u202a\u202e")"},
      {"bidi isolates", "\xe2\x81\xa6x\xe2\x81\xa9", R"("\u2066x\u2069")"},
      {"next to the bidi ranges", "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xaa",
       "\"\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xaa\""},
      {"a byte that is not UTF-8", "a\xff", "\"a\xef\xbf\xbd\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    nlohmann::json v = {{"k" + c.text, c.text}};
    std::string text = TerminalSafeJSON(v, -1);
    EXPECT_EQ(text,
              "{" + c.escaped.substr(0, 1) + "k" + c.escaped.substr(1) + ":" + c.escaped + "}");
    if (c.what != "a byte that is not UTF-8") {
      EXPECT_EQ(nlohmann::json::parse(text), v);
    }
  }
  // Indented output keeps its layout.
  EXPECT_EQ(TerminalSafeJSON({{"a", {1, "\x7f"}}}, 2),
            "{\n  \"a\": [\n    1,\n    \"\\u007f\"\n  ]\n}");
}

// Reads what is in the pipe so far.
std::string Drain(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

class ProgressLineTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(pipe2(fds_, O_NONBLOCK | O_CLOEXEC), 0); }
  void TearDown() override {
    close(fds_[0]);
    close(fds_[1]);
  }
  int fds_[2] = {-1, -1};
  FakeClock clock_;
};

TEST_F(ProgressLineTest, DrawnInPlaceAtMostEveryTenthOfASecondAndClearedAtTheEnd) {
  ProgressLine line(fds_[1], true, clock_);
  line.Answered(true);
  EXPECT_EQ(Drain(fds_[0]), "\r\x1b[Krequests answered: 1, fields read: 1, elapsed 0.0s");
  clock_.Advance(50ms);
  line.Answered(false);
  EXPECT_EQ(Drain(fds_[0]), "");
  clock_.Advance(1200ms);
  line.Answered(true);
  EXPECT_EQ(Drain(fds_[0]), "\r\x1b[Krequests answered: 3, fields read: 2, elapsed 1.2s");
  // A log line takes the line's place, which comes back under it.
  line.Print("warn: something");
  EXPECT_EQ(Drain(fds_[0]),
            "\r\x1b[Kwarn: something\n\r\x1b[Krequests answered: 3, fields read: 2, elapsed 1.2s");
  line.Finish();
  EXPECT_EQ(Drain(fds_[0]), "\r\x1b[K");
  clock_.Advance(1s);
  line.Answered(true);
  line.Print("after");
  EXPECT_EQ(Drain(fds_[0]), "after\n");
}

TEST_F(ProgressLineTest, NothingOfItWhenNotATerminal) {
  ProgressLine line(fds_[1], false, clock_);
  line.Answered(true);
  clock_.Advance(1s);
  line.Answered(true);
  line.Print("a log line");
  line.Finish();
  EXPECT_EQ(Drain(fds_[0]), "a log line\n");
}

}  // namespace
}  // namespace kyt::host
