// The stop signals on POSIX systems, each run in a child process of its own
// (the handlers are the process's): the first SIGINT or SIGTERM is a request
// that a read waiting on a pipe goes through (SA_RESTART), with its line on
// standard error; the second ends the process as the signal's default does.
#include "platform/stop_signals.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <thread>

namespace {

// Exit statuses of the child that runs readThroughSignals.
constexpr int kReadWhole = 0;
constexpr int kReadCut = 3;    // the read came back with EINTR
constexpr int kNoRequest = 4;  // the read went through, but no stop was noted

// Installs the handlers, then blocks in a read of a pipe while a second
// thread sends signal to the reading thread count times and then writes
// the byte the read waits for. Ends the process with one of the statuses
// above (if a signal does not end it first).
[[noreturn]] void readThroughSignals(int signal, int count) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) std::_Exit(10);
  platform::catchStopSignals("stopper");
  const pthread_t reader = pthread_self();
  std::thread sender([&] {
    for (int i = 0; i < count; ++i) {
      usleep(200 * 1000);  // the reader waits in read() by then
      pthread_kill(reader, signal);
    }
    usleep(200 * 1000);
    (void)!write(pipeEnds[1], "x", 1);
  });
  char byte = 0;
  const ssize_t got = read(pipeEnds[0], &byte, 1);
  const int error = errno;
  sender.join();
  if (got != 1) std::_Exit(got < 0 && error == EINTR ? kReadCut : 11);
  std::_Exit(platform::stopSignalled() ? kReadWhole : kNoRequest);
}

TEST(StopSignals, TheFirstIsARequestTheSecondEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* what;
    int signal;
    int count;
    std::function<bool(int)> ends;
    const char* stderrLine;
  };
  const char* const notice =
      "stopper: stopping at the next page; the half-made library will be removed \\(press Ctrl-C again to "
      "end "
      "at once\\)";
  const Case cases[] = {
      {"one SIGINT", SIGINT, 1, testing::ExitedWithCode(kReadWhole), notice},
      {"one SIGTERM", SIGTERM, 1, testing::ExitedWithCode(kReadWhole), notice},
      {"two SIGINTs", SIGINT, 2, testing::KilledBySignal(SIGINT), notice},
      {"two SIGTERMs", SIGTERM, 2, testing::KilledBySignal(SIGTERM), notice},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(readThroughSignals(c.signal, c.count), c.ends, c.stderrLine);
  }
}

}  // namespace
