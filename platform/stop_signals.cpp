// Stop signals (see the header). The handlers only set a lock-free flag and
// write a fixed line, which is all a signal handler may safely do; they
// hand the next signal back to the system's default.
#include "platform/stop_signals.h"

#include <atomic>
#include <csignal>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace platform {

namespace {

std::atomic<bool> requested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the flag is set from a signal handler");

constexpr char kNotice[] =
    "\ntessary-upgrade: stopping at the next page; the half-made library will be removed "
    "(press Ctrl-C again to end at once)\n";

#ifdef _WIN32
BOOL WINAPI consoleHandler(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  // The second one goes to the default handler, which ends the process.
  if (requested.exchange(true)) return FALSE;
  DWORD written = 0;
  (void)WriteFile(GetStdHandle(STD_ERROR_HANDLE), kNotice, sizeof kNotice - 1, &written, nullptr);
  return TRUE;
}
#else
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
  if (requested.exchange(true)) {
    (void)raise(signal);
    return;
  }
  // Nothing to do when the line cannot be written.
  (void)!write(STDERR_FILENO, kNotice, sizeof kNotice - 1);
}
#endif

}  // namespace

void catchStopSignals() {
  static bool installed = false;
  if (installed) return;
  installed = true;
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

bool stopSignalled() { return requested.load(); }

}  // namespace platform
