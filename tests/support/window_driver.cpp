// The window driver of the Windows dialog tests (see the header).
#include "tests/support/window_driver.h"

#include <chrono>
#include <utility>

namespace testing_support {

// Starts a thread that looks for a visible top-level window by title, pausing 10 ms between tries
// for up to 20 seconds, and runs the action once on that same thread. Call join() before reading
// found(), since the thread sets it.
WindowDriver::WindowDriver(std::string title, std::function<void(HWND)> action) {
  thread_ = std::thread([this, title = std::move(title), action = std::move(action)] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      HWND window = FindWindowA(nullptr, title.c_str());
      if (window != nullptr && IsWindowVisible(window)) {
        found_ = true;
        action(window);
        return;
      }
      Sleep(10);
    }
  });
}

WindowDriver::~WindowDriver() { join(); }

void WindowDriver::join() {
  // A joined thread is no longer joinable, so the destructor can follow an explicit join().
  if (thread_.joinable()) thread_.join();
}

std::string windowText(HWND window) {
  char text[1024] = {};
  int n = GetWindowTextA(window, text, sizeof text);
  return std::string(text, n > 0 ? static_cast<size_t>(n) : 0);
}

}  // namespace testing_support
