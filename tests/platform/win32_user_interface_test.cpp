// The Win32 dialogs and message boxes, driven from a second thread as a
// person would (tests/support/window_driver.h). Dialogs 405 and 429 come from
// the program's resource script, linked into this test. Needs a display.
#include "platform/win32_user_interface.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32_resource_ids.h"
#include "tests/support/window_driver.h"

namespace {

using platform::CopyProgress;
using platform::Win32UserInterface;
using testing_support::WindowDriver;
using testing_support::windowText;

constexpr const char* kCaption = "Please choose a Palm user";

// A hidden owner like the program's main window, placed where the centring
// can be checked.
class Win32UserInterfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    owner_ = CreateWindowExA(0, "STATIC", "owner", WS_OVERLAPPEDWINDOW, 100, 80, 656, 519, nullptr, nullptr,
                             GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(owner_, nullptr);
  }
  void TearDown() override { DestroyWindow(owner_); }

  // True when window's rectangle sits in the middle of the owner's.
  ::testing::AssertionResult centred(HWND window) {
    RECT o;
    RECT d;
    GetWindowRect(owner_, &o);
    GetWindowRect(window, &d);
    int x = o.left + ((o.right - o.left) - (d.right - d.left)) / 2;
    int y = o.top + ((o.bottom - o.top) - (d.bottom - d.top)) / 2;
    if (d.left == x && d.top == y) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "at " << d.left << "," << d.top << ", expected " << x << "," << y;
  }

  HWND owner_ = nullptr;
};

// How the person ends the user-choice dialog, and what the program is told.
enum class Action { kOk, kCancel, kCloseBox, kDoubleClick };
struct ChooseCase {
  const char* name;
  int select;     // item selected before the action (-1: leave it)
  Action action;  // what the person does
  int end;        // what chooseFromList returns
  int selected;   // selected afterwards (starts at 99)
};

TEST_F(Win32UserInterfaceTest, UserChoiceDialogListsTheNamesAndEndsAsThePersonSays) {
  // Not in name order, and one name no folder can have: the list shows them
  // as they come, row n being item n.
  const std::vector<std::string> items = {"Eve", "Bob Smith", "Alice Baker", "Dan\\Old", "Carol"};
  const ChooseCase cases[] = {
      {"OK on the first item", -1, Action::kOk, platform::kDialogConfirmed, 0},
      {"OK on the fourth item", 3, Action::kOk, platform::kDialogConfirmed, 3},
      {"double-click on the second", 1, Action::kDoubleClick, platform::kDialogConfirmed, 1},
      {"Cancel", 2, Action::kCancel, platform::kDialogCancelled, 99},
      {"close box", 2, Action::kCloseBox, platform::kDialogCancelled, 99},
  };
  for (const ChooseCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> listed;
    int initialSelection = -2;
    bool listHasFocus = false;
    bool isCentred = false;
    bool ownedByOwner = false;
    WindowDriver person(kCaption, [&](HWND dialog) {
      HWND list = GetDlgItem(dialog, TESSARY_IDC_USER_LIST);
      int count = static_cast<int>(SendMessageA(list, LB_GETCOUNT, 0, 0));
      for (int i = 0; i < count; ++i) {
        char text[256] = {};
        SendMessageA(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(text));
        listed.push_back(text);
      }
      initialSelection = static_cast<int>(SendMessageA(list, LB_GETCURSEL, 0, 0));
      GUITHREADINFO info = {};
      info.cbSize = sizeof info;
      GetGUIThreadInfo(GetWindowThreadProcessId(dialog, nullptr), &info);
      listHasFocus = info.hwndFocus == list;
      isCentred = centred(dialog);
      ownedByOwner = GetWindow(dialog, GW_OWNER) == owner_;
      if (c.select >= 0) SendMessageA(list, LB_SETCURSEL, c.select, 0);
      switch (c.action) {
        case Action::kOk:
        case Action::kCancel:
          PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(c.action == Action::kOk ? IDOK : IDCANCEL, BN_CLICKED),
                       0);
          break;
        case Action::kCloseBox:
          PostMessageA(dialog, WM_CLOSE, 0, 0);
          break;
        case Action::kDoubleClick:
          PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(TESSARY_IDC_USER_LIST, LBN_DBLCLK),
                       reinterpret_cast<LPARAM>(list));
          break;
      }
    });
    Win32UserInterface ui(GetModuleHandleA(nullptr), owner_);
    int selected = 99;
    int end = ui.chooseFromList(kCaption, items, selected);
    person.join();
    ASSERT_TRUE(person.found());
    EXPECT_EQ(listed, items);
    EXPECT_EQ(initialSelection, 0);
    EXPECT_TRUE(listHasFocus);
    EXPECT_TRUE(isCentred);
    EXPECT_TRUE(ownedByOwner);
    EXPECT_EQ(end, c.end);
    EXPECT_EQ(selected, c.selected);
  }
}

// Pumps what is queued for this thread (the progress window's own messages).
void pump() {
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
}

TEST_F(Win32UserInterfaceTest, ProgressWindowShowsTheBookAndCountsAndHidesOnClose) {
  Win32UserInterface ui(GetModuleHandleA(nullptr), owner_);
  ASSERT_TRUE(ui.openProgress("Converting..", "Converting..."));
  HWND first = ui.progressWindow();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(IsWindowVisible(first));
  EXPECT_EQ(windowText(first), "Converting..");
  EXPECT_EQ(GetWindow(first, GW_OWNER), owner_);
  EXPECT_TRUE(centred(first));
  HWND picture = GetDlgItem(first, TESSARY_IDC_PROGRESS_PICTURE);
  auto bitmap = reinterpret_cast<HBITMAP>(SendMessageA(picture, STM_GETIMAGE, IMAGE_BITMAP, 0));
  BITMAP info = {};
  ASSERT_NE(bitmap, nullptr);
  ASSERT_NE(GetObjectA(bitmap, sizeof info, &info), 0);
  EXPECT_EQ(info.bmWidth, 64);
  EXPECT_EQ(info.bmHeight, 64);
  EXPECT_EQ(windowText(GetDlgItem(first, TESSARY_IDC_PROGRESS_BOOK)), "");

  struct Step {
    CopyProgress progress;
    const char* book;
    const char* counts;
  };
  auto at = [](const char* book, uint32_t number, uint32_t books, uint32_t done, const char* title,
               uint32_t bookPages, uint32_t allDone, uint32_t all) {
    CopyProgress p;
    p.book = book;
    p.bookNumber = number;
    p.bookCount = books;
    p.pagesDone = done;
    p.title = title;
    p.bookPages = bookPages;
    p.libraryPagesDone = allDone;
    p.libraryPages = all;
    return p;
  };
  const Step steps[] = {
      {at("ty-pcBook1", 1, 2, 0, "Recipes", 3, 0, 6), "Book 1 of 2: Recipes", "0 of 3 pages (0 of 6 in all)"},
      {at("ty-pcBook1", 1, 2, 1, "Recipes", 1, 4, 6), "Book 1 of 2: Recipes", "1 of 1 page (4 of 6 in all)"},
      {at("ty-pcBook2", 2, 0, 12, "", 0, 0, 0), "Book 2: ty-pcBook2", "12 pages copied"},
      {at("ty-pcBook2", 2, 0, 1, "", 0, 7, 9), "Book 2: ty-pcBook2", "1 page copied (7 of 9 in all)"},
  };
  for (const Step& step : steps) {
    ui.showCopyProgress(step.progress);
    EXPECT_EQ(windowText(GetDlgItem(first, TESSARY_IDC_PROGRESS_BOOK)), step.book);
    EXPECT_EQ(windowText(GetDlgItem(first, TESSARY_IDC_PROGRESS_COUNTS)), step.counts);
  }

  ui.closeProgress();
  pump();
  EXPECT_FALSE(IsWindowVisible(first));
  // Each pass makes a window of its own; the earlier one stays hidden.
  ASSERT_TRUE(ui.openProgress("Converting..", "Converting..."));
  EXPECT_NE(ui.progressWindow(), first);
  EXPECT_TRUE(IsWindow(first));
  EXPECT_FALSE(IsWindowVisible(first));
  EXPECT_TRUE(IsWindowVisible(ui.progressWindow()));
  ui.closeProgress();
  pump();
}

// The progress window's close box and Esc ask whether to stop; the window
// stays. No changes nothing, Yes is the request the copy sees; a request
// ends with its window, and with no window open nothing is asked.
TEST_F(Win32UserInterfaceTest, ClosingTheProgressWindowAsksWhetherToStop) {
  Win32UserInterface ui(GetModuleHandleA(nullptr), owner_);
  EXPECT_FALSE(ui.askToStop());  // no progress window: nothing to stop
  ASSERT_TRUE(ui.openProgress("Converting..", "Converting..."));
  HWND window = ui.progressWindow();
  CopyProgress progress;
  progress.book = "ty-pcBook1";
  progress.bookNumber = 1;
  struct Case {
    const char* what;
    bool escape;  // Esc, else the close box
    int press;
    bool stop;
  };
  for (const Case& c : {Case{"close box, No", false, IDNO, false}, Case{"Esc, No", true, IDNO, false},
                        Case{"close box, Yes", false, IDYES, true}}) {
    SCOPED_TRACE(c.what);
    std::string text;
    bool ownedByProgress = false;
    bool topmost = false;
    WindowDriver person("Stop the conversion?", [&](HWND box) {
      text = windowText(GetDlgItem(box, 0xFFFF));
      ownedByProgress = GetWindow(box, GW_OWNER) == window;
      topmost = (GetWindowLongA(box, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
      PostMessageA(box, WM_COMMAND, MAKEWPARAM(c.press, BN_CLICKED), 0);
    });
    if (c.escape) {
      PostMessageA(window, WM_KEYDOWN, VK_ESCAPE, 0);
    } else {
      PostMessageA(window, WM_CLOSE, 0, 0);
    }
    // The copy's next page handles the window's messages.
    ui.showCopyProgress(progress);
    person.join();
    ASSERT_TRUE(person.found());
    EXPECT_EQ(text, platform::kStopQuestionText);
    EXPECT_TRUE(ownedByProgress);
    EXPECT_TRUE(topmost);
    EXPECT_EQ(ui.stopRequested(), c.stop);
    EXPECT_TRUE(IsWindowVisible(window));
  }
  EXPECT_EQ(windowText(GetDlgItem(window, TESSARY_IDC_PROGRESS_COUNTS)), "Stopping...");
  // After Yes a further close asks nothing more.
  EXPECT_TRUE(ui.askToStop());
  ui.closeProgress();
  EXPECT_FALSE(IsWindowVisible(window));
  // The Yes outlives the window, so that the run ends rather than offering
  // the next user; a closed window asks nothing.
  EXPECT_TRUE(ui.stopRequested());
  EXPECT_FALSE(ui.askToStop());
  // The next conversion's window starts without it.
  ASSERT_TRUE(ui.openProgress("Converting..", "Converting..."));
  EXPECT_FALSE(ui.stopRequested());
  ui.closeProgress();
}

// A step before the copy takes the book's line and empties the counts, and
// the window answers what waits for it there (its close box asks whether to
// stop), as at a page of the copy.
TEST_F(Win32UserInterfaceTest, AStepBeforeTheCopyIsShownAndTheWindowAnswers) {
  Win32UserInterface ui(GetModuleHandleA(nullptr), owner_);
  ASSERT_TRUE(ui.openProgress("Converting..", "Converting..."));
  HWND window = ui.progressWindow();
  SetDlgItemTextA(window, TESSARY_IDC_PROGRESS_COUNTS, "left over");
  WindowDriver person("Stop the conversion?",
                      [](HWND box) { PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDNO, BN_CLICKED), 0); });
  PostMessageA(window, WM_CLOSE, 0, 0);
  ui.showStep("Reading book 3 of 12...");
  person.join();
  EXPECT_TRUE(person.found());
  EXPECT_FALSE(ui.stopRequested());
  EXPECT_EQ(windowText(GetDlgItem(window, TESSARY_IDC_PROGRESS_BOOK)), "Reading book 3 of 12...");
  EXPECT_EQ(windowText(GetDlgItem(window, TESSARY_IDC_PROGRESS_COUNTS)), "");
  ui.closeProgress();
  // A closed window shows nothing more.
  ui.showStep("Backing up the 2.0 tables...");
  EXPECT_EQ(windowText(GetDlgItem(window, TESSARY_IDC_PROGRESS_BOOK)), "Reading book 3 of 12...");
}

// The progress window handles waiting messages as the copy goes, but a quit
// message is the program loop's: it is still there afterwards.
TEST_F(Win32UserInterfaceTest, ProgressLeavesTheQuitMessageForTheLoop) {
  Win32UserInterface ui(GetModuleHandleA(nullptr), owner_);
  ASSERT_TRUE(ui.openProgress("Converting..", "Converting..."));
  PostQuitMessage(3);
  CopyProgress progress;
  progress.book = "ty-pcBook1";
  ui.showCopyProgress(progress);
  MSG message;
  ASSERT_TRUE(PeekMessageA(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(message.wParam, 3u);
  ui.closeProgress();
  pump();
}

// The resource's picture is the 64 x 64, 24-bit one.
TEST_F(Win32UserInterfaceTest, ProgressPictureIs64By64With24Bits) {
  HRSRC found = FindResourceA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(TESSARY_IDB_PROGRESS),
                              MAKEINTRESOURCEA(2));  // RT_BITMAP
  ASSERT_NE(found, nullptr);
  auto* header = static_cast<const BITMAPINFOHEADER*>(LockResource(LoadResource(nullptr, found)));
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->biWidth, 64);
  EXPECT_EQ(header->biHeight, 64);
  EXPECT_EQ(header->biBitCount, 24);
}

// Message boxes: the flags reach the box, and its answer comes back.
TEST_F(Win32UserInterfaceTest, MessageBoxesReturnTheButtonPressed) {
  struct BoxCase {
    uint32_t flags;
    int press;
    int answer;
  };
  const BoxCase cases[] = {
      {0x1010, IDOK, platform::kIdOk},
      {0x1024, IDYES, platform::kIdYes},
      {0x1024, IDNO, platform::kIdNo},
      {0x1030, IDOK, platform::kIdOk},
  };
  for (const BoxCase& c : cases) {
    SCOPED_TRACE(c.press);
    const std::string title = "Box " + std::to_string(c.flags) + " " + std::to_string(c.press);
    std::string text;
    bool hasYes = false;
    bool unowned = false;
    WindowDriver person(title, [&](HWND box) {
      text = windowText(GetDlgItem(box, 0xFFFF));
      hasYes = GetDlgItem(box, IDYES) != nullptr;
      unowned = GetWindow(box, GW_OWNER) == nullptr;
      PostMessageA(box, WM_COMMAND, MAKEWPARAM(c.press, BN_CLICKED), 0);
    });
    Win32UserInterface ui(GetModuleHandleA(nullptr), owner_);
    EXPECT_EQ(ui.messageBox("(Error:12)There was a problem", title, c.flags), c.answer);
    person.join();
    ASSERT_TRUE(person.found());
    EXPECT_EQ(text, "(Error:12)There was a problem");
    EXPECT_EQ(hasYes, (c.flags & 0xF) == MB_YESNO);
    EXPECT_TRUE(unowned);
  }
}

TEST_F(Win32UserInterfaceTest, SummaryIsASystemModalOkBox) {
  std::string text;
  bool topmost = false;
  WindowDriver person("Conversion summary", [&](HWND box) {
    text = windowText(GetDlgItem(box, 0xFFFF));
    // A system-modal box stays above every other window.
    topmost = (GetWindowLongA(box, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
    PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  });
  Win32UserInterface ui(GetModuleHandleA(nullptr), owner_);
  ui.showSummary("Converted 2 books, 6 pages (61548 bytes) into C:/x/My Collection");
  person.join();
  ASSERT_TRUE(person.found());
  EXPECT_EQ(text, "Converted 2 books, 6 pages (61548 bytes) into C:/x/My Collection");
  EXPECT_TRUE(topmost);
}

}  // namespace
