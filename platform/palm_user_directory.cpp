// The Palm user directory over a folder on disk (see the header).
#include "platform/palm_user_directory.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "platform/env.h"

namespace platform {

FolderPalmUserDirectory::FolderPalmUserDirectory(Env& env, std::string palmFolder)
    : env_(env), palmFolder_(std::move(palmFolder)) {}

std::vector<std::string> FolderPalmUserDirectory::users() {
  std::vector<FolderEntry> entries;
  std::vector<std::string> names;
  if (env_.listFolder(palmFolder_, entries) != OsResult::kOk) return names;
  for (const FolderEntry& entry : entries) {
    // A user whose folder, or whose "tessary" folder, is a link is listed
    // all the same, as is one whose name no folder can have: the upgrade
    // refuses each by name, so that none is left out in silence.
    if (entry.kind != EntryKind::kFolder && entry.kind != EntryKind::kLink) continue;
    const EntryKind tessary = env_.pathKind(palmFolder_ + "/" + entry.name + "/tessary");
    if (tessary != EntryKind::kFolder && tessary != EntryKind::kLink) continue;
    names.push_back(entry.name);
  }
  // The OS lists in no fixed order; users are numbered in byte order.
  std::sort(names.begin(), names.end());
  return names;
}

int FolderPalmUserDirectory::PalmUserCount() { return static_cast<int>(users().size()); }

std::string FolderPalmUserDirectory::PalmUserName(int index) {
  std::vector<std::string> names = users();
  if (index < 0 || static_cast<size_t>(index) >= names.size()) return "";
  return names[static_cast<size_t>(index)];
}

std::string FolderPalmUserDirectory::PalmUserFolder(const std::string& name) {
  std::vector<std::string> names = users();
  if (std::find(names.begin(), names.end(), name) == names.end()) return "";
  return palmFolder_ + "/" + name;
}

std::string defaultPalmFolder() {
#ifdef _WIN32
  // Windows has no HOME of its own: the user's profile folder stands for it.
  const char* home = std::getenv("USERPROFILE");
  const char* separator = "\\";
#else
  const char* home = std::getenv("HOME");
  const char* separator = "/";
#endif
  if (home == nullptr || *home == '\0') return "Palm";
  return std::string(home) + separator + "Palm";
}

}  // namespace platform
