// Where the upgrade's folders are: the 2.0 data folder of a Palm desktop user
// and the 3.0 root under the application-data folder. Texts are only joined
// here; the OS layer turns "\" and "/" into its own separator.
#pragma once

#include <string>

namespace platform {
class Env;
class PalmUserDirectory;
}  // namespace platform

// The settings the 3.0 root is formed from, held by whoever runs the upgrade
// and handed to what needs them: the current user name and a folder that
// stands in for the OS's application-data folder. Both are empty at start (no
// user name, no override).
class DataLocations {
 public:
  DataLocations() = default;

  // The user whose library libraryRoot30 names.
  void setCurrentUserName(const std::string& name) { userName_ = name; }
  const std::string& currentUserName() const { return userName_; }

  // A folder the front end uses instead of the OS's application-data folder;
  // the empty text means none.
  void setApplicationDataFolderOverride(const std::string& folder) { folderOverride_ = folder; }
  const std::string& applicationDataFolderOverride() const { return folderOverride_; }

  // The application-data folder (the override when set, else
  // env.applicationDataFolder()) followed by the separator of this system
  // (platform::paths::kSeparator) and "tessary". When neither gives a
  // folder the text "SHGetSpecialFolderLocation-error" is returned instead,
  // which callers then use as a relative path. Never fails.
  std::string applicationDataFolder(platform::Env& env) const;

  // applicationDataFolder, followed by the separator and the current user name when
  // that name is not empty.
  std::string libraryRoot30(platform::Env& env) const;

 private:
  std::string userName_;
  std::string folderOverride_;
};

// The 2.0 data folder of a Palm user: users.PalmUserFolder(name) followed by
// "tessary" after the separator (alone when the directory knows no folder for name).
std::string userDataFolder20(platform::PalmUserDirectory& users, const std::string& name);

// True when name can be the user's own folder in libraryRoot30: the empty
// name (no folder of its own), or a name that every system keeps as it is
// (platform::portableNameCheck), so that the library can be used on POSIX
// and Windows alike; a control character would also break the line of
// datasource.ini that names the library.
bool isUsableUserFolderName(const std::string& name);

// Why name cannot be the user's folder, in words for a message that goes on
// after "cannot be used as a folder name: " ("it ends in a dot, which
// Windows leaves out of a name"); empty when isUsableUserFolderName.
std::string userFolderNameFault(const std::string& name);
