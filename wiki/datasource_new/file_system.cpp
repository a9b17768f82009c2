// File-system utilities over platform::Env; each failing utility records and
// returns its own code (FileSystemCode), and codes from nested calls pass up
// unchanged.
#include "wiki/datasource_new/file_system.h"

#include <vector>

#include "platform/env.h"
#include "platform/path_rules.h"
#include "wiki/datasource_new/core_types.h"

namespace {

// Position of the first separator of this system's paths ("\" or "/" on
// Windows, "/" on POSIX) at or after from, or npos.
size_t findSeparator(const std::string& path, size_t from) {
  for (size_t i = from; i < path.size(); ++i) {
    if (platform::isSeparator(path[i])) return i;
  }
  return std::string::npos;
}

}  // namespace

[[nodiscard]] uint32_t pathExists(platform::Env& env, const std::string& path, bool& exists) {
  exists = env.pathKind(path) != platform::EntryKind::kMissing;
  return RC_OK;
}

[[nodiscard]] uint32_t makePath(platform::Env& env, const std::string& path) {
  size_t start = 0;
  if (platform::paths::kDrives && path.size() > 2 && platform::isSeparator(path[0]) &&
      platform::isSeparator(path[1])) {
    // \\server\share\...: the walk starts after the server name, which is
    // never a folder to create.
    size_t sep = findSeparator(path, 2);
    start = sep == std::string::npos ? 0 : sep + 1;
  }
  // The folders along the path, from the outside in. An empty prefix is the
  // root of an absolute path ("/a/b"), which exists; one that ends in a
  // separator ("a/" of "a//b", or the whole of "a/b/") is the folder before
  // it.
  std::vector<std::string> prefixes;
  for (size_t pos = findSeparator(path, start);; pos = findSeparator(path, pos + 1)) {
    const bool whole = pos == std::string::npos;
    std::string prefix = whole ? path : path.substr(0, pos);
    if (!prefix.empty() && !platform::isSeparator(prefix.back())) prefixes.push_back(std::move(prefix));
    if (whole) break;
  }
  // The deepest folder that exists is looked for from the inside out, so
  // that a path which is mostly there costs a look or two, not one a level.
  size_t missingFrom = prefixes.size();
  while (missingFrom > 0) {
    bool exists = false;
    if (uint32_t rc = pathExists(env, prefixes[missingFrom - 1], exists)) return rc;
    if (exists) break;
    --missingFrom;
  }
  for (size_t i = missingFrom; i < prefixes.size(); ++i) {
    const platform::OsResult made = env.makeFolder(prefixes[i]);
    // Made meanwhile by someone else is as good as made here.
    const bool there =
        made == platform::OsResult::kOk ||
        (made == platform::OsResult::kExists && env.pathKind(prefixes[i]) == platform::EntryKind::kFolder);
    if (!there) return fail(FS_MAKE_PATH_FAILED);
  }
  return RC_OK;
}

[[nodiscard]] uint32_t setCurrentFolder(platform::Env& env, const std::string& path) {
  if (env.setCurrentFolder(path) != platform::OsResult::kOk) return fail(FS_SET_CURRENT_FOLDER_FAILED);
  return RC_OK;
}

[[nodiscard]] uint32_t removeFolder(platform::Env& env, const std::string& path) {
  if (env.removeFolder(path) != platform::OsResult::kOk) return fail(FS_REMOVE_FOLDER_FAILED);
  return RC_OK;
}

[[nodiscard]] uint32_t deleteFile(platform::Env& env, const std::string& path) {
  if (env.removeFile(path) != platform::OsResult::kOk) return fail(FS_DELETE_FILE_FAILED);
  return RC_OK;
}

uint32_t deleteTree(platform::Env& env, const std::string& path) {
  // A last separator would make the OS look through a link at the path, so
  // the entry itself is asked about without it. Every folder of the walk
  // comes through here, so a folder swapped for a link after its parent
  // was listed is caught as well.
  size_t end = path.size();
  while (end > 1 && platform::isSeparator(path[end - 1])) --end;
  if (env.pathKind(path.substr(0, end)) == platform::EntryKind::kLink) return fail(FS_LINK_NOT_FOLLOWED);
  std::vector<platform::FolderEntry> entries;
  platform::OsResult listing = env.listFolder(path, entries);
  if (listing != platform::OsResult::kOk && entries.empty()) {
    // Nothing was listed: the listing never started.
    if (listing == platform::OsResult::kNotFound) return RC_OK;
    return fail(FS_LISTING_NOT_STARTED);
  }
  const bool endsWithSeparator = !path.empty() && platform::isSeparator(path.back());
  for (const platform::FolderEntry& entry : entries) {
    std::string child = endsWithSeparator ? path + entry.name : path + "/" + entry.name;
    uint32_t rc;
    if (entry.kind == platform::EntryKind::kFolder) {
      rc = deleteTree(env, child);
      if (rc == RC_OK) rc = removeFolder(env, child);
    } else {
      // Files, links (whatever they point at) and anything else: the entry
      // itself goes, a link is never followed.
      rc = deleteFile(env, child);
    }
    if (rc != RC_OK) return fail(rc);
  }
  // The entries listed before a failure part-way are gone; the rest remain.
  if (listing != platform::OsResult::kOk) return fail(FS_LISTING_FAILED);
  return RC_OK;
}

[[nodiscard]] uint32_t currentFolder(platform::Env& env, std::string& out, size_t bufferSize) {
  if (bufferSize < kCurrentFolderBufferSize) return fail(FS_BUFFER_TOO_SMALL);
  std::string folder;
  if (env.currentFolder(folder) != platform::OsResult::kOk) return fail(FS_CURRENT_FOLDER_FAILED);
  // The folder and its terminator must fit in the caller's room.
  if (folder.size() + 1 > bufferSize) return fail(FS_CURRENT_FOLDER_FAILED);
  out = folder;
  return RC_OK;
}

bool isAbsolutePath(const std::string& path) { return platform::paths::isAbsolute(path); }

std::string pathFromFolder(const std::string& folder, const std::string& path) {
  return isAbsolutePath(path) ? path : platform::paths::joinToFolder(folder, path);
}

[[nodiscard]] uint32_t absolutePath(platform::Env& env, const std::string& path, std::string& out) {
  if (isAbsolutePath(path)) {
    out = path;
    return 0;
  }
  // Room for the longest folder any of our systems can report.
  constexpr size_t kLongestFolder = 32768;
  std::string current;
  if (uint32_t rc = currentFolder(env, current, kLongestFolder)) return rc;
  out = pathFromFolder(current, path);
  return 0;
}
