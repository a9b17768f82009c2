// The Install Aide directory over the test stand-in INSTAIDE.dll (built
// beside this program): each case copies the DLL into a fresh folder with its
// own instaide-users.txt and loads it from there.
#include "platform/install_aide.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

namespace {

using platform::InstallAidePalmUserDirectory;
using testing_support::TempFolder;
using testing_support::writeFileBytes;

std::string ownFolder() {
  char path[MAX_PATH + 1] = {};
  std::string self(path, GetModuleFileNameA(nullptr, path, MAX_PATH));
  return self.substr(0, self.find_last_of("\\/") + 1);
}

// The stand-in copied into folder, answering from usersFile.
std::string standInIn(const TempFolder& folder, const std::string& usersFile) {
  const std::string dll = folder / "INSTAIDE.dll";
  EXPECT_TRUE(CopyFileA((ownFolder() + "INSTAIDE.dll").c_str(), dll.c_str(), FALSE)) << "stand-in missing";
  writeFileBytes(folder / "instaide-users.txt", usersFile);
  return dll;
}

TEST(InstallAideTest, AnswersTheThreeQuestionsThroughTheOrdinals) {
  TempFolder folder;
  std::string error;
  auto users = InstallAidePalmUserDirectory::load(
      standInIn(folder, "Alice Baker\tC:\\Palm\\Alice\r\nBob Smith\tD:/palm/bob\n\nCarol\tC:\\Palm\\Carol\n"),
      error);
  ASSERT_NE(users, nullptr) << error;
  EXPECT_EQ(error, "");
  EXPECT_EQ(users->PalmUserCount(), 3);
  struct Case {
    int index;
    std::string name;
    std::string folder;
  };
  for (const Case& c : std::vector<Case>{{0, "Alice Baker", "C:\\Palm\\Alice"},
                                         {1, "Bob Smith", "D:/palm/bob"},
                                         {2, "Carol", "C:\\Palm\\Carol"},
                                         {3, "", ""},
                                         {-1, "", ""}}) {
    SCOPED_TRACE(c.index);
    EXPECT_EQ(users->PalmUserName(c.index), c.name);
    if (!c.name.empty()) {
      EXPECT_EQ(users->PalmUserFolder(c.name), c.folder);
    }
  }
  EXPECT_EQ(users->PalmUserFolder("Nobody"), "");
  EXPECT_EQ(users->PalmUserFolder("alice baker"), "");
}

TEST(InstallAideTest, ReadsTheUsersAfreshAtEveryCall) {
  TempFolder folder;
  std::string error;
  auto users = InstallAidePalmUserDirectory::load(standInIn(folder, ""), error);
  ASSERT_NE(users, nullptr) << error;
  EXPECT_EQ(users->PalmUserCount(), 0);
  EXPECT_EQ(users->PalmUserName(0), "");
  writeFileBytes(folder / "instaide-users.txt", "Dana\tC:\\Palm\\Dana\n");
  EXPECT_EQ(users->PalmUserCount(), 1);
  EXPECT_EQ(users->PalmUserName(0), "Dana");
}

// The names come as the library has them, also those that cannot be one
// path component (the upgrade refuses those users by name): the list shows
// every user as the Palm Desktop software does.
TEST(InstallAideTest, NamesThatAreNotOnePathComponentComeAsTheyAre) {
  const std::vector<std::string> names = {"..", ".", "..\\..\\Windows", "a/b", "C:x", "tab\x01name"};
  std::string usersFile;
  for (size_t i = 0; i < names.size(); ++i)
    usersFile += names[i] + "\tC:\\Palm\\x" + std::to_string(i) + "\n";
  TempFolder folder;
  std::string error;
  auto users = InstallAidePalmUserDirectory::load(standInIn(folder, usersFile), error);
  ASSERT_NE(users, nullptr) << error;
  ASSERT_EQ(users->PalmUserCount(), static_cast<int>(names.size()));
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(users->PalmUserName(static_cast<int>(i)), names[i]);
    EXPECT_EQ(users->PalmUserFolder(names[i]), "C:\\Palm\\x" + std::to_string(i));
  }
}

// The buffers are 256 bytes: a longer answer arrives cut to 255 bytes.
TEST(InstallAideTest, LongAnswersAreCutToTheBuffer) {
  const std::string longName(300, 'n');
  const std::string longFolder = "C:\\" + std::string(300, 'f');
  TempFolder folder;
  std::string error;
  auto users =
      InstallAidePalmUserDirectory::load(standInIn(folder, longName + "\t" + longFolder + "\n"), error);
  ASSERT_NE(users, nullptr) << error;
  EXPECT_EQ(users->PalmUserName(0), longName.substr(0, 255));
  EXPECT_EQ(users->PalmUserFolder(longName), longFolder.substr(0, 255));
}

TEST(InstallAideTest, ALibraryThatCannotBeUsedIsAnErrorThatNamesIt) {
  TempFolder folder;
  struct Case {
    std::string library;
    std::string error;
  };
  char self[MAX_PATH + 1] = {};
  const std::string program(self, GetModuleFileNameA(nullptr, self, MAX_PATH));
  for (const Case& c : std::vector<Case>{
           {folder / "INSTAIDE.dll", "The Palm Desktop library " + (folder / "INSTAIDE.dll") +
                                         " could not be loaded (Windows error 126)."},
           // A module without the exports: this test program.
           {program, "The Palm Desktop library " + program + " has no export with ordinal 101."}}) {
    std::string error;
    EXPECT_EQ(InstallAidePalmUserDirectory::load(c.library, error), nullptr);
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
