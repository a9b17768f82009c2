// Where the upgrade's folders are. The names are joined as texts; "\" and "/"
// are both separators to every Env, which turns them into its own.
#include "wiki/datasource_new/data_locations.h"

#include "platform/env.h"
#include "platform/palm_user_directory.h"

namespace {

// Process-wide, like the rest of the upgrade's state: one pass at a time.
std::string& userNameStore() {
  static std::string name;
  return name;
}

std::string& folderOverrideStore() {
  static std::string folder;
  return folder;
}

// What applicationDataFolder answers when no folder can be found. The 3.0 root
// then becomes a relative path under the current folder.
constexpr const char* kNoFolderText = "SHGetSpecialFolderLocation-error";

}  // namespace

void setCurrentUserName(const std::string& name) { userNameStore() = name; }

const std::string& currentUserName() { return userNameStore(); }

void setApplicationDataFolderOverride(const std::string& folder) { folderOverrideStore() = folder; }

std::string applicationDataFolder(platform::Env& env) {
  std::string base = folderOverrideStore();
  if (base.empty()) base = env.applicationDataFolder();
  if (base.empty()) return kNoFolderText;
  return base + "\\tessary";
}

std::string libraryRoot30(platform::Env& env) {
  std::string root = applicationDataFolder(env);
  if (!currentUserName().empty()) root += "\\" + currentUserName();
  return root;
}

std::string userDataFolder20(platform::PalmUserDirectory& users, const std::string& name) {
  return users.PalmUserFolder(name) + "/tessary";
}
