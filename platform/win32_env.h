// The Windows implementation of the OS seam (platform/env.h), over the wide
// calls of the Win32 file API: narrow paths and names are in the code page of
// the ANSI calls (AreFileApisANSI). Paths may use "\" or "/"; the OS gets "\"
// only, and a path too long for the plain calls is made absolute and given the
// "\\?\" prefix. Callers normally use Env::system(); a test may make its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/env.h"
#include "platform/random_sequence.h"

namespace platform {

class Win32Env : public Env {
 public:
  // Seeds the pseudo-random sequence from the OS random-number generator.
  Win32Env();
  ~Win32Env() override;
  Win32Env(const Win32Env&) = delete;
  Win32Env& operator=(const Win32Env&) = delete;

  OsResult currentFolder(std::string& out) override;
  OsResult setCurrentFolder(const std::string& path) override;
  // A reparse point (symbolic link, junction, mount point) is kLink.
  EntryKind pathKind(const std::string& path) override;
  OsResult makeFolder(const std::string& path) override;
  OsResult removeFolder(const std::string& path) override;
  OsResult removeFile(const std::string& path) override;
  OsResult listFolder(const std::string& path, std::vector<FolderEntry>& out) override;
  OsResult readFile(const std::string& path, std::string& out) override;
  OsResult writeFile(const std::string& path, const std::string& data, bool sync) override;
  // MoveFileEx, replacing `to` and returning only once the move is on disk.
  OsResult renameFile(const std::string& from, const std::string& to) override;
  OsResult openForUpdate(const std::string& path, bool create, std::unique_ptr<UpdateFile>& out) override;
  // Flushes the files below path that this Env wrote (writeFile without
  // sync, an update file written and not synced since) and are not yet
  // known to be durable, one by one, then the folders that hold them up to
  // path, path itself and its parent (as far as the file system lets a
  // folder be flushed). No other file is opened: another program's file,
  // or one the tool only read, may be held without sharing.
  OsResult syncTree(const std::string& path) override;
  OsResult fileStamp(const std::string& path, FileStamp& out) override;
  // An exclusive open (no sharing) of the file: a second open fails with a
  // sharing violation (kBusy) in this process as in another, and the
  // handle dies with the process.
  OsResult lockFile(const std::string& path, std::unique_ptr<FileLock>& out) override;
  int64_t nowSeconds() override;
  LocalTime localTime() override;
  [[nodiscard]] uint32_t random() override;
  // The shell's application-data folder of the user (CSIDL_APPDATA).
  std::string applicationDataFolder() override;

  // The path as the OS gets it: every "/" replaced by "\"; a path of
  // kLongPath characters or more is made absolute (from currentFolder),
  // its "." and ".." steps resolved, and given the "\\?\" prefix.
  std::string osPath(const std::string& path);

  // Paths at least this long get the "\\?\" form: creating a folder needs
  // room for an 8.3 file name below it within MAX_PATH (260).
  static constexpr size_t kLongPath = 248;

  // True when a refused open of path would be refused however long one
  // waited: path names a folder or a read-only file (RetryingEnv asks).
  bool refusalLasts(const std::string& path);

  // The files written through this Env and not flushed since, by their full
  // path in lower case (shared with the update files it hands out).
  struct Unflushed;

 private:
  RandomSequence random_;
  std::unique_ptr<Unflushed> unflushed_;
};

// The OS result for a Win32 error code (GetLastError()).
OsResult osResultFromWin32Error(unsigned long error);

}  // namespace platform
