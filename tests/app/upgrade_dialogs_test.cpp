// The upgrade's dialogs: the Palm user choice and the progress window, over
// a folder of Palm users and a scripted user interface.
#include "app/upgrade_dialogs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/palm_user_directory.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/temp_folder.h"

namespace {

using platform::Env;
using platform::FolderPalmUserDirectory;
using testing_support::ScriptedUserInterface;
using testing_support::TempFolder;
using testing_support::UiEvent;

// One row of the table below: how many user folders to make, the scripted answers, and what
// chooseUser must return and write to its two outputs.
struct ChooseCase {
  int userCount;
  std::vector<std::string> script;
  bool expectedResult;
  std::string expectedName;
  // Checked on a cancel too: the index must then be 0, although the name stays untouched.
  int expectedIndex;
  // True for the "fail" row as well, since the attempt to show the list is still recorded as an
  // event.
  bool dialogShown;
};

TEST(ChooseUser, ShowsTheListOnlyWithSeveralUsers) {
  const std::string names[] = {"U1", "U2", "U3", "U4", "U5"};
  // Scripted answers count rows from 1 and the index from 0, so "2" with two users gives "U2" and
  // index 1. No userCount may exceed the five names.
  const ChooseCase cases[] = {
      {2, {"2"}, true, "U2", 1, true}, {2, {"cancel"}, false, "", 0, true},
      {2, {}, false, "", 0, true},                                          // end of the script: Cancel
      {5, {"5"}, true, "U5", 4, true}, {3, {"fail"}, true, "U1", 0, true},  // no dialog could be made: user 0
      {1, {}, true, "U1", 0, false},   {0, {}, true, "", 0, false},
  };
  for (const ChooseCase& c : cases) {
    TempFolder palm;
    for (int i = 0; i < c.userCount; ++i) std::filesystem::create_directories(palm / (names[i] + "/tessary"));
    FolderPalmUserDirectory users(Env::system(), palm.path());
    ScriptedUserInterface ui(c.script);
    // Neither starting value is a valid result, so the checks can tell an output that was written
    // from one left alone.
    std::string name = "unchanged";
    int index = -1;
    EXPECT_EQ(chooseUser(users, ui, name, &index), c.expectedResult) << c.userCount;
    // With no users the call succeeds and must overwrite the name with an empty one; only a cancel
    // leaves "unchanged".
    EXPECT_EQ(name, c.expectedResult ? c.expectedName : std::string("unchanged"));
    EXPECT_EQ(index, c.expectedIndex);
    if (c.dialogShown) {
      // Stops the test here on a wrong count, because the next lines index the first event.
      ASSERT_EQ(ui.events().size(), 1u);
      EXPECT_EQ(ui.events()[0].kind, UiEvent::kChooseList);
      EXPECT_EQ(ui.events()[0].title, "Please choose a Palm user");
      EXPECT_EQ(ui.events()[0].items, std::vector<std::string>(names, names + c.userCount));
    } else {
      EXPECT_TRUE(ui.events().empty());
    }
  }
}

TEST(ShowProgress, OpensTheConvertingWindow) {
  ScriptedUserInterface ui;
  EXPECT_TRUE(showProgress(ui));
  ASSERT_EQ(ui.events().size(), 1u);
  EXPECT_EQ(ui.events()[0].kind, UiEvent::kOpenProgress);
  EXPECT_EQ(ui.events()[0].title, "Converting..");
  EXPECT_EQ(ui.events()[0].text, "Converting...");
  // The window must still be open when showProgress returns; closing it is left to the caller.
  EXPECT_TRUE(ui.progressOpen());
}

}  // namespace
