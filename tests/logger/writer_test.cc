/*
 * Tests two writers: BufferedWriter, which holds back bytes between Pause and Resume, and
 * FdWriter, which writes to a file descriptor within a time limit. The first is put in front of a
 * Capture, so the tests see how many writes came out as well as which bytes. The second works on
 * real pipes.
 */
#include "logger/writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "logger/testing/capture.h"

namespace kyt::logger {
namespace {

TEST(BufferedWriter, PausedWritesComeOutInOneWriteAtResume) {
  auto out = std::make_shared<Capture>();
  BufferedWriter w(out);
  ASSERT_EQ(w.Write("a\n").value_or(0), 2u);
  w.Pause();
  // While paused, Write still reports the full length, although nothing has reached the output
  // yet.
  ASSERT_EQ(w.Write("b\n").value_or(0), 2u);
  ASSERT_EQ(w.Write("c\n").value_or(0), 2u);
  EXPECT_EQ(out->Writes(), (std::vector<std::string>{"a\n"}));
  w.Resume();
  EXPECT_EQ(out->Writes(), (std::vector<std::string>{"a\n", "b\nc\n"}));
  w.Resume();  // not paused: nothing more
  ASSERT_EQ(w.Write("d\n").value_or(0), 2u);
  EXPECT_EQ(out->Writes(), (std::vector<std::string>{"a\n", "b\nc\n", "d\n"}));
}

// A resume with nothing held back must not pass on an empty write, which the capture would record
// as an entry.
TEST(BufferedWriter, ResumeWithoutPauseOrBytesWritesNothing) {
  auto out = std::make_shared<Capture>();
  BufferedWriter w(out);
  w.Resume();
  w.Pause();
  w.Resume();
  EXPECT_TRUE(out->Writes().empty());
}

// Writers race a thread that pauses and resumes; every line must arrive exactly once and whole.
TEST(BufferedWriter, ConcurrentWritesAcrossPauses) {
  auto out = std::make_shared<Capture>();
  BufferedWriter w(out);
  constexpr int kThreads = 6, kLines = 300;
  std::atomic<bool> stop{false};
  std::thread toggler([&] {
    for (int i = 0; i < 2000 && !stop.load(); ++i) {
      w.Pause();
      // Gives the writer threads a chance to run while the pause is in force.
      std::this_thread::yield();
      w.Resume();
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&w, t] {
      for (int i = 0; i < kLines; ++i)
        (void)w.Write(std::to_string(t) + ":" + std::to_string(i) + "\n");
    });
  }
  for (auto& th : writers) th.join();
  stop = true;
  toggler.join();
  w.Resume();

  std::vector<std::string> lines;
  // One resume can release several lines in a single write, so the joined bytes are split at
  // newlines and the number of writes is ignored.
  std::string all = out->All();
  for (size_t start = 0; start < all.size();) {
    size_t end = all.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    lines.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  // Per writer, lines keep their order.
  std::vector<int> next(kThreads, 0);
  for (const auto& l : lines) {
    int t = std::stoi(l.substr(0, l.find(':')));
    int i = std::stoi(l.substr(l.find(':') + 1));
    // Each writer's numbers must run 0, 1, 2 without a gap or a repeat; with 6 * 300 = 1800 lines
    // in total, none can be missing.
    EXPECT_EQ(i, next[t]) << l;
    next[t] = i + 1;
  }
}

TEST(FdWriter, WritesAllBytesToAPipe) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  FdWriter w(p[1]);
  ASSERT_EQ(w.Write("hello\n").value_or(0), 6u);
  char buf[16] = {};
  ASSERT_EQ(read(p[0], buf, sizeof buf), 6);
  EXPECT_EQ(std::string(buf, 6), "hello\n");
  close(p[0]);
  close(p[1]);
}

// A reader that stops draining must not hold the logging thread for longer than the limit.
TEST(FdWriter, FullPipeTimesOut) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  int flags = fcntl(p[1], F_GETFL);
  // Non-blocking mode lets the filling loop end when the pipe is full; a blocking write would hang
  // there.
  ASSERT_EQ(fcntl(p[1], F_SETFL, flags | O_NONBLOCK), 0);
  std::string chunk(4096, 'x');
  for (int i = 0; i < 10000 && write(p[1], chunk.data(), chunk.size()) > 0; ++i) {
  }
  // Blocking mode is restored first, so the time limit has to come from FdWriter and not from the
  // descriptor's flags.
  ASSERT_EQ(fcntl(p[1], F_SETFL, flags), 0);

  FdWriter w(p[1], std::chrono::milliseconds(100));
  auto start = std::chrono::steady_clock::now();
  Result<size_t> got = w.Write("line\n");
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Message(), "write timed out after 100ms");
  // The lower bound shows that the writer really waited, with 10 ms of slack for timer rounding;
  // the upper one leaves room for a slow machine.
  EXPECT_GE(took, std::chrono::milliseconds(90));
  EXPECT_LT(took, std::chrono::seconds(5));
  close(p[0]);
  close(p[1]);
}

}  // namespace
}  // namespace kyt::logger
