// Plays the person for tests of the Windows program's windows: a thread that
// waits for a top-level window with a given title to appear (the window
// belongs to the test's own GUI thread, which is inside a modal loop or
// pumping), then runs an action on it. Windows only.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <thread>

namespace testing_support {

class WindowDriver {
 public:
  // Starts waiting at once for a visible window titled title, up to 20 s.
  WindowDriver(std::string title, std::function<void(HWND)> action);
  // Waits for the thread; found() then tells whether the window came.
  ~WindowDriver();
  WindowDriver(const WindowDriver&) = delete;
  WindowDriver& operator=(const WindowDriver&) = delete;

  void join();
  bool found() const { return found_; }

 private:
  std::thread thread_;
  bool found_ = false;
};

// The text of a window or control.
std::string windowText(HWND window);

}  // namespace testing_support
