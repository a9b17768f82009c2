// The terminal user interface and the folder-based Palm user directory.
#include "platform/user_interface.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "platform/env.h"
#include "platform/palm_user_directory.h"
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

TEST(TerminalProgress, RedrawsInPlaceOnATerminalAndOncePerBookOtherwise) {
  std::istringstream in;
  {
    std::ostringstream out;
    TerminalUserInterface ui(in, out, true, true);
    ui.openProgress("Converting..", "Converting...");
    ui.showCopyProgress({"B1", 1, 2, 1});
    ui.showCopyProgress({"B1", 1, 2, 3});
    ui.closeProgress();
    ui.showSummary("Done.");
    EXPECT_EQ(out.str(),
              "\nConverting...\n\r  Book 1 of 2: B1, 1 page\x1b[K"
              "\r  Book 1 of 2: B1, 3 pages\x1b[K\nDone.\n");
  }
  {
    std::ostringstream out;
    TerminalUserInterface ui(in, out, false, false);
    ui.openProgress("Converting..", "Converting...");
    ui.showCopyProgress({"B1", 1, 2, 0});
    ui.showCopyProgress({"B1", 1, 2, 3});
    ui.showCopyProgress({"B2", 2, 2, 0});
    ui.closeProgress();
    EXPECT_EQ(out.str(), "\nConverting...\n  Book 1 of 2: B1\n  Book 2 of 2: B2\n");
  }
}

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
  std::filesystem::create_directory_symlink(dir_ / "Zoe", dir_ / "Link");  // links are not followed
  addUser("..\\..\\escape");  // "\" separates in the paths the name goes into

  FolderPalmUserDirectory users(env(), dir_.path());
  ASSERT_EQ(users.PalmUserCount(), 3);
  EXPECT_EQ(users.PalmUserName(0), "Adam Smith");
  EXPECT_EQ(users.PalmUserName(1), "Zoe");
  EXPECT_EQ(users.PalmUserName(2), "bob");
  EXPECT_EQ(users.PalmUserName(3), "");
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
