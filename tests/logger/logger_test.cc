/*
 * Tests the logger from the fluent event calls down to the lines that reach a writer. Most tests
 * use a fixture that installs a capturing logger as the process-wide one, so that Info(), Warn()
 * and the like end up in memory, one string per write. The logger and the level are shared by the
 * whole process, which is why the fixture resets them around each test. The number formatters are
 * tested on their own, without the fixture.
 */
#include "logger/logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "logger/testing/capture.h"
#include "utils/panic.h"

namespace kyt::logger {
namespace {

// Loggers get this theme by address, so it lives at namespace scope and not inside a test.
const Theme kPlain = MakeTheme(Profile::kPlain);

// Points the process-wide logger at a capture with the plain theme, and puts everything back.
class GlobalLogger : public ::testing::Test {
 protected:
  // The previous logger is saved before the new one is installed, and the level is lowered to
  // kTrace so that a level set elsewhere cannot hide events.
  void SetUp() override {
    saved_ = Global();
    SetGlobalLevel(Level::kTrace);
    out_ = std::make_shared<Capture>();
    SetGlobal(std::make_shared<Logger>(out_, true, Level::kTrace, &kPlain));
  }
  void TearDown() override {
    SetGlobalLevel(Level::kTrace);
    SetGlobal(saved_);
  }
  std::vector<std::string> Lines() { return out_->Writes(); }

  std::shared_ptr<const Logger> saved_;
  std::shared_ptr<Capture> out_;
};

// The fields are added in a different order from the one expected: error leads, the others follow
// by name. The largest 64-bit value must keep all its digits, a JSON string is quoted like text,
// and the JSON object prints its keys sorted, a before b.
TEST_F(GlobalLogger, FieldKindsToLine) {
  Warn()
      .Str("a", "x y")
      .Int("n", -3)
      .Uint("u", std::numeric_limits<std::uint64_t>::max())
      .Float("f", 0.1)
      .Float("nan", std::nan(""))
      .Float("inf", -INFINITY)
      .Bool("b", true)
      .Json("l", nlohmann::json::array({1, "a"}))
      .Json("o", nlohmann::json{{"b", 1}, {"a", nullptr}})
      .Json("s", "two words")
      .Json("z", nullptr)
      .Err(Error::New("boom"))
      .Msg("m");
  EXPECT_EQ(Lines(),
            (std::vector<std::string>{
                "! m error=boom a=\"x y\" b=true f=0.1 inf=-Inf l=[1,\"a\"] n=-3 nan=NaN "
                "o={\"a\":null,\"b\":1} s=\"two words\" u=18446744073709551615 z=null\n"}));
}

TEST_F(GlobalLogger, OneWritePerEventAndFormattedMessages) {
  Info().Msgf("Log level set to {}", "debug");
  Error().Str("method", "GetData").Msg("recovered panic in provider");
  Log().Msg("no level");
  EXPECT_EQ(Lines(), (std::vector<std::string>{"\u2192 Log level set to debug\n",
                                               "x recovered panic in provider method=GetData\n",
                                               "??? no level\n"}));
}

// The directory part depends on where the build ran, so the test checks the start, the file name
// and the end, not the whole line.
TEST_F(GlobalLogger, CallerIsRelative) {
  Info().Caller().Msg("here");
  ASSERT_EQ(Lines().size(), 1u);
  const std::string line = Lines()[0];
  EXPECT_EQ(line.rfind("\u2192 ", 0), 0u) << line;
  // The arrow takes three bytes in UTF-8, so the path starts at offset 4; taking the size of the
  // prefix avoids counting by hand.
  EXPECT_NE(line.substr(std::string("\u2192 ").size(), 1), "/") << line;
  EXPECT_NE(line.find("logger_test.cc:"), std::string::npos) << line;
  EXPECT_TRUE(line.ends_with(" here\n")) << line;
}

TEST_F(GlobalLogger, LevelFilter) {
  struct Case {
    Level global;
    Level logger;
    Level event;
    bool shown;
  };
  // An event is shown when its level is at or above both the process-wide and the logger's own
  // threshold. Level -50 passes a global -100 but fails a logger at kTrace, which is -1; with both
  // at -100 it is shown. An event without a level still counts as kNoLevel, so kDisabled hides it.
  const Case cases[] = {
      {Level::kTrace, Level::kTrace, Level::kTrace, true},
      {Level::kWarn, Level::kTrace, Level::kInfo, false},
      {Level::kWarn, Level::kTrace, Level::kWarn, true},
      {Level::kWarn, Level::kTrace, Level::kError, true},
      {Level::kTrace, Level::kError, Level::kWarn, false},
      {Level::kNoLevel, Level::kTrace, Level::kError, false},
      {Level::kNoLevel, Level::kTrace, Level::kNoLevel, true},
      {Level::kDisabled, Level::kTrace, Level::kNoLevel, false},
      {Level::kDisabled, Level::kTrace, Level::kError, false},
      {static_cast<Level>(42), Level::kTrace, Level::kError, false},
      {static_cast<Level>(-100), Level::kTrace, static_cast<Level>(-50), false},
      {static_cast<Level>(-100), static_cast<Level>(-100), static_cast<Level>(-50), true},
  };
  for (const auto& c : cases) {
    // The process-wide level also applies to a logger that was never installed with SetGlobal,
    // such as the one built here.
    SetGlobalLevel(c.global);
    auto out = std::make_shared<Capture>();
    auto logger = std::make_shared<Logger>(out, true, c.logger, &kPlain);
    EventBuilder(logger, c.event, c.event != Level::kNoLevel).Str("k", "v").Msg("m");
    EXPECT_EQ(out->Writes().size(), c.shown ? 1u : 0u)
        << static_cast<int>(c.global) << " " << static_cast<int>(c.logger) << " "
        << static_cast<int>(c.event);
  }
}

TEST_F(GlobalLogger, LevelOption) {
  struct Case {
    std::string option;
    std::vector<std::string> lines;  // what ApplyLevelOption logs
    bool warn_after;                 // a later warn event is shown
    bool trace_after;
    bool nolevel_after;
  };
  // The confirmation is itself a debug event and is logged after the level has changed, so "warn"
  // yields no line at all. A value that cannot be parsed gives a warning and leaves trace events
  // visible. The empty option parses as kNoLevel, which hides warnings but lets events without a
  // level through.
  const Case cases[] = {
      {"warn", {}, true, false, true},
      {"DEBUG", {"DBG Log level set to debug\n"}, true, false, true},
      {"trace", {"DBG Log level set to trace\n"}, true, true, true},
      {"verbose",
       {"! Failed parsing log level: verbose\n", "DBG Log level set to \n"},
       true,
       true,
       true},
      {"300", {"! Failed parsing log level: 300\n", "DBG Log level set to \n"}, true, true, true},
      {"", {}, false, false, true},
      {"disabled", {}, false, false, false},
      {"42", {}, false, false, false},
      {"-1", {"DBG Log level set to trace\n"}, true, true, true},
  };
  for (const auto& c : cases) {
    // ApplyLevelOption changes the process-wide level, so each case has to start again from
    // kTrace.
    SetGlobalLevel(Level::kTrace);
    auto out = std::make_shared<Capture>();
    SetGlobal(std::make_shared<Logger>(out, true, Level::kTrace, &kPlain));
    ApplyLevelOption(c.option);
    EXPECT_EQ(out->Writes(), c.lines) << "'" << c.option << "'";
    // The capture may already hold the lines logged by ApplyLevelOption, so later events are
    // counted as a difference.
    size_t before = out->Writes().size();
    Warn().Msg("w");
    EXPECT_EQ(out->Writes().size() - before, c.warn_after ? 1u : 0u) << c.option;
    before = out->Writes().size();
    Trace().Msg("t");
    EXPECT_EQ(out->Writes().size() - before, c.trace_after ? 1u : 0u) << c.option;
    before = out->Writes().size();
    Log().Msg("n");
    EXPECT_EQ(out->Writes().size() - before, c.nolevel_after ? 1u : 0u) << c.option;
  }
}

TEST_F(GlobalLogger, ConsoleWriterKeepsTheLevel) {
  auto first = std::make_shared<Capture>();
  SetGlobal(std::make_shared<Logger>(first, true, Level::kError, &kPlain));
  auto second = std::make_shared<Capture>();
  // NewConsoleWriter takes over the level of the logger that is installed when it is called, so
  // the kError logger must be set first.
  SetGlobal(NewConsoleWriter(second, true, &kPlain));
  EXPECT_EQ(Global()->level(), Level::kError);
  Warn().Msg("dropped");
  Error().Msg("kept");
  EXPECT_EQ(second->Writes(), (std::vector<std::string>{"x kept\n"}));
  EXPECT_TRUE(first->Writes().empty());

  // CliCompactLogger installs its logger itself, and the level has to survive that as well.
  CliCompactLogger(second);
  EXPECT_EQ(Global()->level(), Level::kError);
}

// Nanoseconds become milliseconds with trailing zeros cut: 1500000 gives 1.5. Negative input gives
// 0, and the largest value keeps all 19 digits, more than a double could hold.
TEST(FormatMillis, ShortestExact) {
  using std::chrono::nanoseconds;
  struct Case {
    long long ns;
    std::string want;
  };
  const Case cases[] = {
      {0, "0"},        {-5, "0"},
      {1, "0.000001"}, {1500000, "1.5"},
      {2000000, "2"},  {1234567891, "1234.567891"},
      {10, "0.00001"}, {std::numeric_limits<long long>::max(), "9223372036854.775807"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatMillis(nanoseconds(c.ns)), c.want) << c.ns;
}

// Plain decimals are used from 1e-6 up to below 1e21, exponents outside that range: 1e20 is
// written out in full, 1e21 becomes 1e+21. The exponent is not padded, so 1e-7 stays 1e-7.
TEST(FormatFloat, ShortestDecimal) {
  struct Case {
    double in;
    std::string want;
  };
  const Case cases[] = {
      {0, "0"},
      {1, "1"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {123.456, "123.456"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {5e-324, "5e-324"},
      {1.5e300, "1.5e+300"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatFloat(c.in), c.want) << c.in;
}

TEST_F(GlobalLogger, FuncDur) {
  // A start one hour ahead gives a negative duration, which must print as 0.
  FuncDur(std::chrono::steady_clock::now() + std::chrono::hours(1), "collect");
  auto start = std::chrono::steady_clock::now() - std::chrono::milliseconds(5);
  FuncDur(start, "collect");
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "TRC logger.FuncDur> func=collect took=0\n");
  const std::string prefix = "TRC logger.FuncDur> func=collect took=";
  ASSERT_EQ(lines[1].rfind(prefix, 0), 0u) << lines[1];
  ASSERT_TRUE(lines[1].ends_with("\n"));
  // Cuts off the prefix and, through the extra 1, the final newline, leaving the bare number for
  // stod.
  std::string took = lines[1].substr(prefix.size(), lines[1].size() - prefix.size() - 1);
  EXPECT_EQ(took.find_first_not_of("0123456789."), std::string::npos) << took;
  EXPECT_GE(std::stod(took), 5.0);

  // The timing is a trace event, so at kDebug the third call adds nothing and the count stays at
  // 2.
  SetGlobalLevel(Level::kDebug);
  FuncDur(start, "collect");
  EXPECT_EQ(Lines().size(), 2u);
}

TEST_F(GlobalLogger, PanicLevelThrowsAfterWriting) {
  try {
    Panic().Str("k", "v").Msg("stop here");
    FAIL() << "no throw";
  } catch (const kyt::Panic& p) {
    EXPECT_STREQ(p.what(), "stop here");
  }
  EXPECT_EQ(Lines(), (std::vector<std::string>{"PNC stop here k=v\n"}));

  // Even when the level suppresses the line, Msg must throw, because callers rely on control not
  // coming back.
  SetGlobalLevel(Level::kDisabled);
  EXPECT_THROW(Panic().Msg("silent"), kyt::Panic);
  EXPECT_EQ(Lines().size(), 1u);
}

class FailingWriter final : public Writer {
 public:
  Result<size_t> Write(std::string_view) override { return Fail("disk on fire"); }
};

TEST_F(GlobalLogger, FailedWriteIsReportedOnCurrentStderr) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  // Keeps the real standard error so that it can be put back; until then descriptor 2 leads into
  // the pipe.
  int saved = dup(STDERR_FILENO);
  ASSERT_GE(saved, 0);
  ASSERT_GE(dup2(p[1], STDERR_FILENO), 0);
  SetGlobal(
      std::make_shared<Logger>(std::make_shared<FailingWriter>(), true, Level::kTrace, &kPlain));
  Warn().Str("password", "never").Msg("lost");
  dup2(saved, STDERR_FILENO);
  close(saved);
  // With descriptor 2 restored, this closes the last write end in this process. If nothing was
  // reported, read then returns 0 and the assertion fails, instead of the test hanging.
  close(p[1]);
  char buf[256] = {};
  ssize_t n = read(p[0], buf, sizeof buf - 1);
  close(p[0]);
  ASSERT_GT(n, 0);
  // The complaint names the failure only, never the dropped line.
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)),
            "logger: could not write event: disk on fire\n");
}

// Lines from many threads arrive whole while the process-wide logger and level change under them.
TEST_F(GlobalLogger, ConcurrentEventsStayWhole) {
  constexpr int kThreads = 8, kEvents = 200;
  // Both loggers share one capture, so no line is lost whichever of them is installed when an
  // event is logged.
  auto a = std::make_shared<Logger>(out_, true, Level::kTrace, &kPlain);
  auto b = std::make_shared<Logger>(out_, true, Level::kTrace, &kPlain);
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    for (int i = 0; i < 5000 && !stop.load(); ++i) {
      SetGlobal(i % 2 ? a : b);
      // Stores the same value again on purpose: the level is written while other threads read it,
      // yet no event may be filtered out.
      SetGlobalLevel(Level::kTrace);
    }
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kEvents; ++i) Info().Int("t", t).Int("i", i).Str("s", "a b").Msg("event");
    });
  }
  for (auto& th : threads) th.join();
  stop = true;
  swapper.join();
  auto lines = Lines();
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kEvents));
  std::vector<std::vector<bool>> seen(kThreads, std::vector<bool>(kEvents, false));
  for (const auto& l : lines) {
    // The fields come back sorted as i, s, t although they were added as t, i, s. %n stores the
    // bytes consumed and does not count as a conversion, so sscanf returns 2, and used equal to
    // the line length shows that nothing follows.
    int t = -1, i = -1, used = 0;
    ASSERT_EQ(std::sscanf(l.c_str(), "\u2192 event i=%d s=\"a b\" t=%d\n%n", &i, &t, &used), 2)
        << l;
    ASSERT_EQ(static_cast<size_t>(used), l.size()) << l;
    ASSERT_TRUE(t >= 0 && t < kThreads && i >= 0 && i < kEvents) << l;
    // Together with the total of 8 * 200 = 1600 lines, finding no duplicate proves that every
    // event arrived exactly once.
    EXPECT_FALSE(seen[t][i]) << l;
    seen[t][i] = true;
  }
}

}  // namespace
}  // namespace kyt::logger
