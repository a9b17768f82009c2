// The POSIX implementation of the OS seam (platform/env.h). Paths go to the
// OS as they are: "/" separates names, "\" is part of a name.
// Callers normally use Env::system(); a test may make its own PosixEnv.
#pragma once

#include <cstdint>
#include <string>

#include "platform/env.h"
#include "platform/random_sequence.h"

namespace platform {

class PosixEnv : public Env {
 public:
  // Seeds the pseudo-random sequence from the OS entropy source.
  PosixEnv();

  OsResult currentFolder(std::string& out) override;
  OsResult setCurrentFolder(const std::string& path) override;
  EntryKind pathKind(const std::string& path) override;
  OsResult makeFolder(const std::string& path) override;
  OsResult removeFolder(const std::string& path) override;
  OsResult removeFile(const std::string& path) override;
  OsResult listFolder(const std::string& path, std::vector<FolderEntry>& out) override;
  OsResult readFile(const std::string& path, std::string& out) override;
  OsResult writeFile(const std::string& path, const std::string& data, bool sync) override;
  OsResult renameFile(const std::string& from, const std::string& to) override;
  OsResult openForUpdate(const std::string& path, bool create, std::unique_ptr<UpdateFile>& out) override;
  // One syncfs of the file system that holds path: its files, folders and
  // renames all reach stable storage.
  OsResult syncTree(const std::string& path) override;
  OsResult fileStamp(const std::string& path, FileStamp& out) override;
  // flock on the file: a lock of the open file, so that two opens exclude
  // each other in one process as in two.
  OsResult lockFile(const std::string& path, std::unique_ptr<FileLock>& out) override;
  int64_t nowSeconds() override;
  LocalTime localTime() override;
  [[nodiscard]] uint32_t random() override;
  std::string applicationDataFolder() override;

 private:
  RandomSequence random_;
};

// The OS result for an errno value.
OsResult osResultFromErrno(int error);

}  // namespace platform
