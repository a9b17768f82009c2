// Stop signals (see the header). The handlers only set a lock-free flag and
// write one of two fixed lines, which is all a signal handler may safely
// do; they hand the next signal back to the system's default.
#include "platform/stop_signals.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace platform {

namespace {

// The request (kRequested) and whether the conversion is being put in place
// (kLate), in one word so that a signal and the start of the move into
// place cannot both miss each other.
constexpr unsigned kRequested = 1;
constexpr unsigned kLate = 2;
std::atomic<unsigned> state{0};
static_assert(std::atomic<unsigned>::is_always_lock_free, "the flag is set from a signal handler");

// The two lines, "\n<program>: <words>\n", made before the handlers are
// installed: a handler may only write them.
struct Notice {
  char text[256];
  unsigned long size;
};
Notice notice;
Notice lateNotice;

void compose(Notice& out, const char* program, const char* words) {
  const int n = std::snprintf(out.text, sizeof out.text, "\n%s: %s (press Ctrl-C again to end at once)\n",
                              program, words);
  out.size = n < 0 ? 0 : std::min<unsigned long>(static_cast<unsigned long>(n), sizeof out.text - 1);
}

// Records the request; true when it is the first, whose notice goes to
// standard error through say.
bool request(void (*say)(const char* text, unsigned long size)) {
  const unsigned before = state.fetch_or(kRequested);
  if (before & kRequested) return false;
  if (before & kLate) {
    say(lateNotice.text, lateNotice.size);
  } else {
    say(notice.text, notice.size);
  }
  return true;
}

#ifdef _WIN32
void writeNotice(const char* text, unsigned long size) {
  DWORD written = 0;
  (void)WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(size), &written, nullptr);
}

BOOL WINAPI consoleHandler(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  // The second one goes to the default handler, which ends the process.
  return request(writeNotice) ? TRUE : FALSE;
}
#else
void writeNotice(const char* text, unsigned long size) {
  // Nothing to do when the line cannot be written.
  (void)!write(STDERR_FILENO, text, size);
}

void signalHandler(int signal) {
  // The handler was installed with SA_RESETHAND, so its own signal is back
  // to the default; the other one is put back too.
  struct sigaction fallback = {};
  fallback.sa_handler = SIG_DFL;
  (void)sigaction(SIGINT, &fallback, nullptr);
  (void)sigaction(SIGTERM, &fallback, nullptr);
  // Two different signals that arrive together both reach this handler:
  // the second ends the process, as its default does (delivered once this
  // handler returns).
  if (!request(writeNotice)) (void)raise(signal);
}
#endif

}  // namespace

void catchStopSignals(const char* program) {
  static bool installed = false;
  if (installed) return;
  installed = true;
  compose(notice, program, "stopping at the next page; the half-made library will be removed");
  compose(lateNotice, program, "the conversion is already being put in place and will finish");
#ifdef _WIN32
  (void)SetConsoleCtrlHandler(consoleHandler, TRUE);
#else
  struct sigaction action = {};
  action.sa_handler = signalHandler;
  sigemptyset(&action.sa_mask);
  // SA_RESTART: a system call that the signal interrupts goes on, so that a
  // file write is never cut short by a request to stop.
  action.sa_flags = SA_RESETHAND | SA_RESTART;
  (void)sigaction(SIGINT, &action, nullptr);
  (void)sigaction(SIGTERM, &action, nullptr);
#endif
}

bool stopSignalled() { return (state.load() & kRequested) != 0; }

bool beginPuttingInPlace() { return (state.fetch_or(kLate) & kRequested) != 0; }

void endPuttingInPlace() { state.fetch_and(~kLate); }

}  // namespace platform
