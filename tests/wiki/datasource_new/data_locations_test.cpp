// Data locations: the texts are joined exactly as the upgrade expects, the
// front end's override wins over the OS folder, and a missing folder gives the
// fixed error text.
#include "wiki/datasource_new/data_locations.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/palm_user_directory.h"
#include "platform/path_rules.h"

namespace {

// An Env whose application-data folder is what the test says.
class AppDataEnv : public platform::ForwardingEnv {
 public:
  explicit AppDataEnv(std::string folder)
      : ForwardingEnv(platform::Env::system()), folder_(std::move(folder)) {}
  std::string applicationDataFolder() override { return folder_; }

 private:
  std::string folder_;
};

class KnownUsers : public platform::PalmUserDirectory {
 public:
  int PalmUserCount() override { return static_cast<int>(folders_.size()); }
  std::string PalmUserName(int) override { return ""; }
  std::string PalmUserFolder(const std::string& name) override {
    auto it = folders_.find(name);
    return it == folders_.end() ? "" : it->second;
  }
  std::map<std::string, std::string> folders_ = {{"User1", "C:\\Palm\\User1"}, {"Ann", "/home/ann/palm/Ann"}};
};

// The names are joined with this system's separator ("%" below), whatever
// the folder given holds.
std::string withSeparator(std::string text) {
  for (char& c : text) {
    if (c == '%') c = platform::paths::kSeparator;
  }
  return text;
}

TEST(DataLocations, FoldersAreJoinedWithTheSystemsSeparator) {
  struct Case {
    const char* osFolder;
    const char* overrideFolder;
    const char* user;
    const char* appData;
    const char* root30;
  };
  const std::vector<Case> cases = {
      {"C:\\Users\\ann\\AppData\\Roaming", "", "", "C:\\Users\\ann\\AppData\\Roaming%tessary",
       "C:\\Users\\ann\\AppData\\Roaming%tessary"},
      {"C:\\AppData", "", "Ann Smith", "C:\\AppData%tessary", "C:\\AppData%tessary%Ann Smith"},
      {"/home/ann/.local/share", "", "Ann", "/home/ann/.local/share%tessary",
       "/home/ann/.local/share%tessary%Ann"},
      {"/home/ann/.local/share", "/tmp/data", "Ann", "/tmp/data%tessary", "/tmp/data%tessary%Ann"},
      {"", "/tmp/data", "", "/tmp/data%tessary", "/tmp/data%tessary"},
      // No folder at all: the error text, used by callers as a relative path.
      {"", "", "", "SHGetSpecialFolderLocation-error", "SHGetSpecialFolderLocation-error"},
      {"", "", "Ann", "SHGetSpecialFolderLocation-error", "SHGetSpecialFolderLocation-error%Ann"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.osFolder) + " | " + c.overrideFolder + " | " + c.user);
    AppDataEnv env(c.osFolder);
    DataLocations locations;
    locations.setApplicationDataFolderOverride(c.overrideFolder);
    locations.setCurrentUserName(c.user);
    EXPECT_EQ(c.user, locations.currentUserName());
    EXPECT_EQ(withSeparator(c.appData), locations.applicationDataFolder(env));
    EXPECT_EQ(withSeparator(c.root30), locations.libraryRoot30(env));
  }
}

// Each value keeps its own settings: one run's user or folder never shows
// in another's.
TEST(DataLocations, ValuesAreIndependent) {
  AppDataEnv env("/os");
  DataLocations first;
  first.setApplicationDataFolderOverride("/data");
  first.setCurrentUserName("Ann");
  DataLocations second = first;
  second.setCurrentUserName("Bob");
  DataLocations fresh;
  EXPECT_EQ(withSeparator("/data%tessary%Ann"), first.libraryRoot30(env));
  EXPECT_EQ(withSeparator("/data%tessary%Bob"), second.libraryRoot30(env));
  EXPECT_EQ(withSeparator("/os%tessary"), fresh.libraryRoot30(env));
  EXPECT_EQ("", fresh.currentUserName());
  EXPECT_EQ("", fresh.applicationDataFolderOverride());
}

TEST(DataLocations, UserDataFolder20IsThePalmFolderAndTessary) {
  KnownUsers users;
  EXPECT_EQ("C:\\Palm\\User1/tessary", userDataFolder20(users, "User1"));
  EXPECT_EQ("/home/ann/palm/Ann/tessary", userDataFolder20(users, "Ann"));
  EXPECT_EQ("/tessary", userDataFolder20(users, "Nobody"));
}

// The user's name becomes one folder of the 3.0 root, and its path one line
// of datasource.ini: a name that would be a path of several folders, another
// folder than itself, or two lines is refused.
TEST(DataLocations, AUserFolderNameIsOnePathComponentOnOneLine) {
  struct Case {
    std::string name;
    bool usable;
  };
  const Case cases[] = {
      {"Alice Baker", true},
      {"", true},  // no Palm user: the root has no user folder
      {"Zoë", true},
      {"O'Brien & Co", true},
      {".", false},
      {"..", false},
      {"a\\b", false},
      {"a/b", false},
      {"line\nbreak", false},
      {"tab\tname", false},
      {"del\x7F", false},
      // What Windows refuses is refused on every system: a library made on
      // one is used on the other.
      {"C:x", false},
      {"What?", false},
      {"Dave.", false},
      {"CON", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isUsableUserFolderName(c.name), c.usable);
  }
}

// Each refused name says why in its own words, which the refusal box shows
// after "cannot be used as a folder name: ".
TEST(DataLocations, ARefusedUserFolderNameSaysWhy) {
  struct Case {
    std::string name;
    std::string why;
  };
  const Case cases[] = {
      {"Alice Baker", ""},
      {"", ""},
      {".", "\".\" stands for a folder itself"},
      {"..", "\"..\" stands for the folder above a folder"},
      {"a/b", "it holds \"/\", which separates the names of folders"},
      {"a\\b", "it holds \"\\\", which separates the names of folders"},
      {"Two\nLines", "it holds a control character (<0A>)"},
      {"del\x7F", "it holds a control character (<7F>)"},
      {"What?", "it holds \"?\", which Windows does not allow in a name (nor any of < > : \" | ? *)"},
      {"a:b", "it holds \":\", which Windows does not allow in a name (nor any of < > : \" | ? *)"},
      {"Dave.", "it ends in a dot, which Windows leaves out of a name"},
      {"Dave ", "it ends in a space, which Windows leaves out of a name"},
      {"CON",
       "\"CON\" is the name of a device on Windows (as are CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to "
       "LPT9, also before an extension), which no folder can have"},
      {"lpt3.old",
       "\"lpt3\" is the name of a device on Windows (as are CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to "
       "LPT9, also before an extension), which no folder can have"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(userFolderNameFault(c.name), c.why);
    EXPECT_EQ(isUsableUserFolderName(c.name), c.why.empty());
  }
}

}  // namespace
