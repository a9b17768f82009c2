// The Windows shell: the work runs once, at the first empty queue, with the
// hidden main window as the dialogs' owner, and its result is the exit code;
// a quit or a close that comes first ends the loop without the work. Needs a
// display.
#include "app/win32_shell.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/window_driver.h"

namespace {

HINSTANCE self() { return GetModuleHandleA(nullptr); }

TEST(Win32ShellTest, WorkRunsOnceWithTheHiddenMainWindowAndGivesTheExitCode) {
  int calls = 0;
  HWND seen = nullptr;
  bool visible = true;
  char className[64] = {};
  char title[64] = {};
  RECT client = {};
  int code = runShell(self(), [&](HINSTANCE instance, HWND mainWindow) {
    ++calls;
    seen = mainWindow;
    EXPECT_EQ(instance, self());
    visible = IsWindowVisible(mainWindow);
    GetClassNameA(mainWindow, className, sizeof className);
    GetWindowTextA(mainWindow, title, sizeof title);
    GetClientRect(mainWindow, &client);
    return 7;
  });
  EXPECT_EQ(code, 7);
  EXPECT_EQ(calls, 1);
  ASSERT_NE(seen, nullptr);
  EXPECT_FALSE(visible);
  EXPECT_STREQ(className, "Tessary Upgrade Tool");
  EXPECT_STREQ(title, "Tessary Upgrade Tool");
  EXPECT_EQ(client.right - client.left, 640);
  EXPECT_EQ(client.bottom - client.top, 480);
}

TEST(Win32ShellTest, MinimumTrackingSizeIs400By300AndTheRestIsKept) {
  MINMAXINFO info = {};
  info.ptMaxSize = {1234, 987};
  info.ptMinTrackSize = {1, 2};
  info.ptMaxTrackSize = {3000, 2000};
  LRESULT result = shellWindowProc(nullptr, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
  EXPECT_EQ(result, 0);
  EXPECT_EQ(info.ptMinTrackSize.x, 400);
  EXPECT_EQ(info.ptMinTrackSize.y, 300);
  EXPECT_EQ(info.ptMaxSize.x, 1234);
  EXPECT_EQ(info.ptMaxSize.y, 987);
  EXPECT_EQ(info.ptMaxTrackSize.x, 3000);
  EXPECT_EQ(info.ptMaxTrackSize.y, 2000);
}

// What is queued before the first empty queue decides whether the work runs.
TEST(Win32ShellTest, QuitOrCloseBeforeTheFirstEmptyQueueEndsWithoutTheWork) {
  struct Case {
    const char* name;
    bool close;  // WM_CLOSE to the main window, else a quit message
    int code;
  };
  for (const Case& c : {Case{"close", true, 0}, Case{"quit 5", false, 5}}) {
    SCOPED_TRACE(c.name);
    int calls = 0;
    HWND created = nullptr;
    int code = runShell(
        self(),
        [&](HINSTANCE, HWND) {
          ++calls;
          return 9;
        },
        [&](HWND mainWindow) {
          created = mainWindow;
          if (c.close) {
            PostMessageA(mainWindow, WM_CLOSE, 0, 0);
          } else {
            PostQuitMessage(c.code);
          }
        });
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(code, c.code);
    // The close did not destroy the window; the shell does when it ends.
    EXPECT_FALSE(IsWindow(created));
  }
}

// While the work runs, a close of the main window goes to the close handler
// (which asks whether to stop); without one it ends the loop. Either way the
// exit code is the work's.
TEST(Win32ShellTest, ACloseDuringTheWorkGoesToTheHandlerAndKeepsTheWorksCode) {
  for (bool handled : {true, false}) {
    SCOPED_TRACE(handled);
    int asked = 0;
    int code = runShell(self(), [&](HINSTANCE, HWND mainWindow) {
      if (handled)
        setShellCloseHandler([&] {
          ++asked;
          return true;
        });
      SendMessageA(mainWindow, WM_CLOSE, 0, 0);
      setShellCloseHandler(nullptr);
      return 1;
    });
    EXPECT_EQ(code, 1);
    EXPECT_EQ(asked, handled ? 1 : 0);
  }
}

// A second shell while one runs cannot register the class again: it says so
// in a box and returns 0 without running its work.
TEST(Win32ShellTest, ClassThatCannotBeRegisteredIsReportedAndEndsWithZero) {
  int nestedCode = -1;
  int nestedCalls = 0;
  std::string text;
  runShell(self(), [&](HINSTANCE, HWND) {
    testing_support::WindowDriver person("Error!", [&](HWND box) {
      text = testing_support::windowText(GetDlgItem(box, 0xFFFF));
      PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    });
    nestedCode = runShell(self(), [&](HINSTANCE, HWND) {
      ++nestedCalls;
      return 4;
    });
    person.join();
    EXPECT_TRUE(person.found());
    return 0;
  });
  EXPECT_EQ(nestedCode, 0);
  EXPECT_EQ(nestedCalls, 0);
  EXPECT_EQ(text, "Window Registration Failed!");
}

}  // namespace
