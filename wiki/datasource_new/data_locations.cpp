// Where the upgrade's folders are. The names are joined with the running
// system's separator, so that a path reads with one kind throughout.
#include "wiki/datasource_new/data_locations.h"

#include "platform/env.h"
#include "platform/palm_user_directory.h"
#include "platform/path_rules.h"

namespace {

// What applicationDataFolder answers when no folder can be found. The 3.0 root
// then becomes a relative path under the current folder.
constexpr const char* kNoFolderText = "SHGetSpecialFolderLocation-error";

}  // namespace

std::string DataLocations::applicationDataFolder(platform::Env& env) const {
  std::string base = folderOverride_;
  if (base.empty()) base = env.applicationDataFolder();
  if (base.empty()) return kNoFolderText;
  return base + platform::paths::kSeparator + "tessary";
}

std::string DataLocations::libraryRoot30(platform::Env& env) const {
  std::string root = applicationDataFolder(env);
  if (!userName_.empty()) root += platform::paths::kSeparator + userName_;
  return root;
}

std::string userDataFolder20(platform::PalmUserDirectory& users, const std::string& name) {
  // "/" on every system: the folder the Palm desktop names is shown and
  // opened as it was given, with "/tessary" after it.
  return users.PalmUserFolder(name) + "/tessary";
}

bool isUsableUserFolderName(const std::string& name) {
  if (name.empty()) return true;
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\' || byte < 0x20 || byte == 0x7F) return false;
  }
  return platform::paths::keepsName(name);
}
