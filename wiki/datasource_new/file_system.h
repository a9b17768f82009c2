// File-system utilities used by the upgrade driver, the data locations and the
// text-file store: an existence test, folder creation along a path, emptying a
// folder tree, and thin wrappers of single OS calls, each with its own result
// code. Everything goes through the platform::Env handed in; paths may use
// "\" or "/" as separators. A failing utility records its code with fail().
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/result_codes.h"

namespace platform {
class Env;
}

// The utilities' codes (20000-20010) are in platform/result_codes.h.

// The buffer size the current-folder query needs: 260 characters and the
// terminator.
constexpr size_t kCurrentFolderBufferSize = 261;

// exists := true when the path names anything (a file, a folder, a link).
// Always returns 0.
[[nodiscard]] uint32_t pathExists(platform::Env& env, const std::string& path, bool& exists);

// Creates every missing folder along the path, from the outside in (the
// deepest existing one is found from the inside out). A
// network path "\\server\share\..." never tries to create the server name;
// a drive prefix ("C:") and the root of an absolute path are taken as
// existing. 0, or FS_MAKE_PATH_FAILED when a folder cannot be created (for example when a
// prefix is a file).
[[nodiscard]] uint32_t makePath(platform::Env& env, const std::string& path);

// Makes path the process's current folder. 0 / FS_SET_CURRENT_FOLDER_FAILED.
[[nodiscard]] uint32_t setCurrentFolder(platform::Env& env, const std::string& path);

// Removes an empty folder. 0 / FS_REMOVE_FOLDER_FAILED.
[[nodiscard]] uint32_t removeFolder(platform::Env& env, const std::string& path);

// Deletes a file (or a link itself, never what it points at). 0 / FS_DELETE_FILE_FAILED.
[[nodiscard]] uint32_t deleteFile(platform::Env& env, const std::string& path);

// Deletes everything inside the folder, not the folder itself, in the order
// the folder lists its entries. Sub-folders are emptied and removed; files
// and links (to anything) are deleted; a link is never followed, at the top
// neither: when path itself is a link (with or without a last separator)
// nothing is deleted and the result is FS_LINK_NOT_FOLLOWED. Returns 0 when
// the folder does not exist; FS_LISTING_NOT_STARTED when its listing cannot start;
// FS_LISTING_FAILED when its listing fails part-way (after the entries listed before the
// failure are deleted); or the first code of FS_REMOVE_FOLDER_FAILED, FS_DELETE_FILE_FAILED,
// FS_LISTING_NOT_STARTED or FS_LISTING_FAILED met deeper in the tree, which stops the walk.
[[nodiscard]] uint32_t deleteTree(platform::Env& env, const std::string& path);

// True when the path does not depend on the current folder. On Windows: a
// drive letter with ":" and a separator ("C:\...", "C:/..."), or a network
// path ("\\server\share..."). On POSIX: a leading separator only ("d:x" is
// a folder of the current one: drive letters are a Windows form).
bool isAbsolutePath(const std::string& path);

// The path as seen from folder (an absolute folder): path when it is
// absolute, else joined to folder as the OS would (on Windows "\x" goes on
// folder's drive); "/" joins.
std::string pathFromFolder(const std::string& folder, const std::string& path);

// out := pathFromFolder(current folder, path), without asking for the
// current folder when path is absolute. 0, or the code of currentFolder
// (out unchanged).
[[nodiscard]] uint32_t absolutePath(platform::Env& env, const std::string& path, std::string& out);

// out := the process's current folder. bufferSize is the room the caller
// grants for it, terminator included: FS_BUFFER_TOO_SMALL when it is below 261; FS_CURRENT_FOLDER_FAILED when
// the OS fails or the folder does not fit in bufferSize. out is unchanged on
// failure.
[[nodiscard]] uint32_t currentFolder(platform::Env& env, std::string& out,
                                     size_t bufferSize = kCurrentFolderBufferSize);
