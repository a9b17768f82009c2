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
  return name.empty() || platform::portableNameCheck(name).fault == platform::NameFault::kNone;
}

std::string userFolderNameFault(const std::string& name) {
  if (name.empty()) return std::string();
  const platform::NameCheck check = platform::portableNameCheck(name);
  const std::string character(1, check.character);
  switch (check.fault) {
    case platform::NameFault::kNone:
      return std::string();
    case platform::NameFault::kEmpty:
      return "it is empty";
    case platform::NameFault::kDotName:
      return "\"" + name + "\" stands for " + (name == "." ? "a folder itself" : "the folder above a folder");
    case platform::NameFault::kSeparator:
      return "it holds \"" + character + "\", which separates the names of folders";
    case platform::NameFault::kControl: {
      static const char kHex[] = "0123456789ABCDEF";
      const auto byte = static_cast<unsigned char>(check.character);
      return std::string("it holds a control character (<") + kHex[byte >> 4] + kHex[byte & 0xF] + ">)";
    }
    case platform::NameFault::kReservedCharacter:
      return "it holds \"" + character +
             "\", which Windows does not allow in a name (nor any of < > : \" | ? *)";
    case platform::NameFault::kTrailingDot:
      return "it ends in a dot, which Windows leaves out of a name";
    case platform::NameFault::kTrailingSpace:
      return "it ends in a space, which Windows leaves out of a name";
    case platform::NameFault::kDeviceName:
      return "\"" + check.device +
             "\" is the name of a device on Windows (as are CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to "
             "LPT9, "
             "also before an extension), which no folder can have";
  }
  return std::string();
}
