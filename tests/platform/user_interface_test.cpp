// The terminal user interface and the folder-based Palm user directory.
#include "platform/user_interface.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/palm_user_directory.h"
#include "platform/stop_signals.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace platform;
using testing_support::ScriptedUserInterface;
using testing_support::TempFolder;
using testing_support::UiEvent;

struct BoxCase {
  const char* input;
  uint32_t flags;
  int expected;
  const char* leftOver;  // what stays unread in the input
};

TEST(TerminalMessageBox, ReadsOneAnswerPerBox) {
  const BoxCase cases[] = {
      {"y\nrest", kMbYesNo | kMbIconQuestion, kIdYes, "rest"},
      {"YES\n", kMbYesNo, kIdYes, ""},
      {"  Yes \r\n", kMbYesNo, kIdYes, ""},
      {"n\n", kMbYesNo, kIdNo, ""},
      {"No\nrest", kMbYesNo, kIdNo, "rest"},
      {"maybe\nyes\nrest", kMbYesNo, kIdYes, "rest"},  // asks again on a wrong answer
      {"", kMbYesNo, kIdNo, ""},                       // end of input: No
      {"maybe\n", kMbYesNo, kIdNo, ""},
      {"\nrest", kMbIconError | kMbSystemModal, kIdOk, "rest"},
      {"anything at all\nrest", kMbOk, kIdOk, "rest"},
      {"", kMbIconExclamation, kIdOk, ""},  // end of input: returns
  };
  for (const BoxCase& c : cases) {
    std::istringstream in(c.input);
    std::ostringstream out;
    TerminalUserInterface ui(in, out, false, false);
    EXPECT_EQ(ui.messageBox("The text", "The title", c.flags), c.expected) << c.input;
    std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(rest, c.leftOver) << c.input;
  }
}

TEST(TerminalMessageBox, ShowsIconTitleTextAndButtons) {
  std::istringstream in("y\n\n");
  std::ostringstream out;
  TerminalUserInterface ui(in, out, true, true);
  ui.messageBox("Overwrite?", "Data already exists", kMbYesNo | kMbIconQuestion | kMbSystemModal);
  ui.messageBox("It broke.", "Could not read data", kMbIconError | kMbSystemModal);
  EXPECT_EQ(out.str(),
            "\n[Question] Data already exists\nOverwrite?\nYes or No? [y/n]: "
            "\n[Error] Could not read data\nIt broke.\n[OK] Press Enter: ");
}

// Each icon is named in words; the exclamation mark, which the success box
// "Finished" has too, by a word that does not alarm.
TEST(TerminalMessageBox, NamesEachIconInWords) {
  struct Case {
    uint32_t flags;
    const char* shown;  // before the title; "" for a box without an icon
  };
  const Case cases[] = {
      {kMbIconError | kMbSystemModal, "[Error] "},
      {kMbYesNo | kMbIconQuestion | kMbSystemModal, "[Question] "},
      {kMbIconExclamation | kMbSystemModal, "[Notice] "},
      {0x0040 | kMbSystemModal, "[Information] "},
      {kMbOk, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    std::istringstream in("n\n");
    std::ostringstream out;
    TerminalUserInterface ui(in, out, true, true);
    (void)ui.messageBox("Finished converting data.", "Finished", c.flags);
    EXPECT_EQ(out.str().substr(0, out.str().find('\n', 1) + 1), "\n" + std::string(c.shown) + "Finished\n");
  }
}

struct ListCase {
  const char* input;
  int expectedEnd;
  int expectedSelected;  // -1: left as it was
};

TEST(TerminalListDialog, TakesNumberEnterOrCancel) {
  const ListCase cases[] = {
      {"2\n", kDialogConfirmed, 1},
      {"3\n", kDialogConfirmed, 2},
      {"\n", kDialogConfirmed, 0},  // Enter takes the selection, the first item
      {"c\n", kDialogCancelled, -1},
      {"Cancel\n", kDialogCancelled, -1},
      {"", kDialogCancelled, -1},                 // end of input
      {"4\n0\nx\n-1\n1\n", kDialogConfirmed, 0},  // asks again until the answer fits
      {"99999999999999\n", kDialogCancelled, -1},
  };
  for (const ListCase& c : cases) {
    std::istringstream in(c.input);
    std::ostringstream out;
    TerminalUserInterface ui(in, out, false, false);
    int selected = -1;
    EXPECT_EQ(ui.chooseFromList("Pick", {"Ann", "Bob", "Cy"}, selected), c.expectedEnd) << c.input;
    EXPECT_EQ(selected, c.expectedSelected) << c.input;
  }
}

TEST(TerminalListDialog, ListsItemsNumberedWithTheFirstSelected) {
  std::istringstream in("\n");
  std::ostringstream out;
  TerminalUserInterface ui(in, out, true, true);
  int selected = -1;
  ui.chooseFromList("Please choose a Palm user", {"Ann", "Bob"}, selected);
  EXPECT_EQ(out.str(),
            "\nPlease choose a Palm user\n  > 1. Ann\n    2. Bob\nNumber (Enter for 1, c to cancel): ");
}

TEST(TerminalAnswers, EchoedWhenTheyComeFromAPipe) {
  struct Case {
    bool inputIsTerminal;
    const char* expected;
  };
  const Case cases[] = {
      {false,
       "\nPick\n  > 1. Ann\n    2. Bob\nNumber (Enter for 1, c to cancel): 2\n"
       "\nT\nX\nYes or No? [y/n]: y\n"},
      {true,
       "\nPick\n  > 1. Ann\n    2. Bob\nNumber (Enter for 1, c to cancel): \n"
       "\nT\nX\nYes or No? [y/n]: \n"},
  };
  for (const Case& c : cases) {
    std::istringstream in("2\ny\n");
    std::ostringstream out;
    TerminalUserInterface ui(in, out, false, c.inputIsTerminal);
    int selected = -1;
    EXPECT_EQ(ui.chooseFromList("Pick", {"Ann", "Bob"}, selected), kDialogConfirmed);
    EXPECT_EQ(ui.messageBox("X", "T", kMbYesNo), kIdYes);
    EXPECT_EQ(out.str(), c.expected);
  }
}

// On a terminal the line is redrawn in place at one width (79 columns): the
// book's title cut or padded, a bar of the whole library's progress, the
// pages done of the book and of the whole. Elsewhere one plain line per
// book. Titles never carry a control byte to the terminal.
TEST(TerminalProgress, RedrawsInPlaceOnATerminalAndOncePerBookOtherwise) {
  struct Case {
    const char* what;
    bool terminal;
    std::vector<CopyProgress> calls;
    std::string expected;
  };
  const std::string start = "\nConverting...\n";
  const Case cases[] = {
      {"a terminal, totals known",
       true,
       {{"B1", 1, 2, 1, "Recipes", 3, 1, 6}, {"B1", 1, 2, 3, "Recipes", 3, 3, 6}},
       start + "\r  Recipes" + std::string(25, ' ') + " [###-----------------] 1/3 pages, 1/6 in all\x1b[K" +
           "\r  Recipes" + std::string(25, ' ') +
           " [##########----------] 3/3 pages, 3/6 in all\x1b[K\nDone.\n"},
      {"a terminal, a long title and wider counts",
       true,
       {{"B2", 2, 2, 5, "A very long title that does not fit in what is left of the line", 12, 125, 1000}},
       start + "\r  A very long title tha... [##------------------]  5/12 pages,  125/1000 in "
               "all\x1b[K\nDone.\n"},
      {"a terminal, no totals and no title",
       true,
       {{"B1", 1, 0, 2, "", 0, 0, 0}},
       start + "\r  B1" + std::string(67, ' ') + " 2 pages\x1b[K\nDone.\n"},
      {"a terminal, a title with a line end",
       true,
       {{"B1", 1, 1, 0, "Two\rlines", 1, 0, 1}},
       start + "\r  Two?lines" + std::string(23, ' ') +
           " [--------------------] 0/1 pages, 0/1 in all\x1b[K\nDone.\n"},
      {"a transcript",
       false,
       {{"B1", 1, 2, 0, "Recipes", 3, 0, 4},
        {"B1", 1, 2, 3, "Recipes", 3, 3, 4},
        {"B2", 2, 2, 0, "", 1, 3, 4},
        {"B2", 2, 2, 1, "", 1, 4, 4}},
       start + "  Book 1 of 2: Recipes, 3 pages\n  Book 2 of 2: B2, 1 page\nDone.\n"},
      {"a transcript, nothing known",
       false,
       {{"B1", 1, 0, 0, "Tab\there", 0, 0, 0}},
       start + "  Book 1: Tab?here\nDone.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::istringstream in;
    std::ostringstream out;
    TerminalUserInterface ui(in, out, c.terminal, c.terminal);
    ui.openProgress("Converting..", "Converting...");
    for (const CopyProgress& p : c.calls) ui.showCopyProgress(p);
    ui.closeProgress();
    ui.showSummary("Done.");
    EXPECT_EQ(out.str(), c.expected);
  }
}

// ---- Stop signals --------------------------------------------------------------

#ifndef _WIN32
// Ctrl-C is a request to stop at the next page until the conversion is put
// in place; from then on it still counts as the first request (a second
// ends the program), but its line says the conversion will finish. Each
// case runs in a child process, which the signal's flag does not outlive.
TEST(StopSignalsDeathTest, TheNoticeSaysWhetherTheConversionCanStillStop) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        catchStopSignals("a-program");
        const bool before = beginPuttingInPlace();
        std::raise(SIGINT);
        std::exit(!before && stopSignalled() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0),
      "\na-program: the conversion is already being put in place and will finish "
      "\\(press Ctrl-C again to end at once\\)");
  EXPECT_EXIT(
      {
        catchStopSignals("a-program");
        std::raise(SIGINT);
        std::exit(beginPuttingInPlace() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "stopping at the next page; the half-made library will be removed");
  EXPECT_EXIT(
      {
        catchStopSignals("a-program");
        (void)beginPuttingInPlace();  // what it answers is the first case's
        endPuttingInPlace();
        std::raise(SIGINT);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "stopping at the next page");
}
#endif

// ---- The folder-based Palm user directory ---------------------------------

class PalmFolder : public ::testing::Test {
 protected:
  void addUser(const std::string& name) { std::filesystem::create_directories(dir_ / (name + "/tessary")); }
  Env& env() { return Env::system(); }
  TempFolder dir_;
};

TEST_F(PalmFolder, UsersAreSubFoldersHoldingTessaryInNameOrder) {
  addUser("Zoe");
  addUser("Adam Smith");
  addUser("bob");
  std::filesystem::create_directories(dir_ / "NoData/other");  // no tessary folder
  std::filesystem::create_directories(dir_ / "File/x");
  testing_support::writeFileBytes(dir_ / "File/tessary", "not a folder");
  testing_support::writeFileBytes(dir_ / "loose.txt", "x");
  // A user the upgrade must refuse is listed all the same, so that it is
  // refused by name rather than left out: a folder that is a link, a
  // "tessary" that is a link, and (on POSIX, where "\\" is part of a name)
  // a name no folder of the 3.0 root can have.
  std::vector<std::string> expected = {"Adam Smith", "Zoe", "bob"};
  if (testing_support::canMakeSymbolicLinks()) {
    std::filesystem::create_directory_symlink(dir_ / "Zoe", dir_ / "Link");
    std::filesystem::create_directories(dir_ / "Tess");
    std::filesystem::create_directory_symlink(dir_ / "Zoe/tessary", dir_ / "Tess/tessary");
    expected = {"Adam Smith", "Link", "Tess", "Zoe", "bob"};
  }
#ifndef _WIN32
  addUser("..\\..\\escape");
  expected.insert(expected.begin(), "..\\..\\escape");
#endif

  FolderPalmUserDirectory users(env(), dir_.path());
  ASSERT_EQ(users.PalmUserCount(), static_cast<int>(expected.size()));
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(users.PalmUserName(static_cast<int>(i)), expected[i]);
  EXPECT_EQ(users.PalmUserName(static_cast<int>(expected.size())), "");
  EXPECT_EQ(users.PalmUserName(-1), "");
  EXPECT_EQ(users.PalmUserFolder("Zoe"), dir_.path() + "/Zoe");
  EXPECT_EQ(users.PalmUserFolder("zoe"), "");  // names are case-sensitive
  EXPECT_EQ(users.PalmUserFolder("NoData"), "");
  EXPECT_EQ(users.PalmUserFolder(""), "");
}

TEST_F(PalmFolder, MissingFolderHasNoUsers) {
  FolderPalmUserDirectory users(env(), dir_ / "absent");
  EXPECT_EQ(users.PalmUserCount(), 0);
  EXPECT_EQ(users.PalmUserName(0), "");
}

TEST_F(PalmFolder, SeesUsersAddedLater) {
  FolderPalmUserDirectory users(env(), dir_.path());
  EXPECT_EQ(users.PalmUserCount(), 0);
  addUser("Ann");
  EXPECT_EQ(users.PalmUserCount(), 1);
}

}  // namespace
