// An Env that looks at the file system and never changes it: reads reach the
// Env it wraps, while every file or folder made, written, renamed or removed
// through it lives in its memory only. The 2.0 store makes a scratch index
// file for each table it opens; over this Env those files are built in
// memory, so the 2.0 data can be read with the store exactly as the upgrade
// reads it while not one byte on disk changes.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/env.h"

class ReadOnlyEnv : public platform::ForwardingEnv {
 public:
  // target outlives this object; nothing that changes anything is ever
  // passed to it.
  explicit ReadOnlyEnv(platform::Env& target);
  ~ReadOnlyEnv() override;

  // A file or folder made through this Env is seen by these calls, and
  // shadows anything of the same name on disk.
  platform::EntryKind pathKind(const std::string& path) override;
  platform::OsResult listFolder(const std::string& path, std::vector<platform::FolderEntry>& out) override;
  platform::OsResult readFile(const std::string& path, std::string& out) override;

  // Changes. Files and folders held in memory can be made, written,
  // renamed and removed here; anything that exists only on disk cannot be
  // removed, renamed or opened for writing in place (kDenied), and the
  // current folder stays as it is (kDenied). writeFile and openForUpdate
  // with create make a file in memory, shadowing one on disk.
  platform::OsResult setCurrentFolder(const std::string& path) override;
  platform::OsResult makeFolder(const std::string& path) override;
  platform::OsResult removeFolder(const std::string& path) override;
  platform::OsResult removeFile(const std::string& path) override;
  platform::OsResult writeFile(const std::string& path, const std::string& data, bool sync) override;
  platform::OsResult renameFile(const std::string& from, const std::string& to) override;
  // An existing file on disk opened without create answers kDenied, as a
  // read-only medium would; the table engine then reads it whole instead.
  platform::OsResult openForUpdate(const std::string& path, bool create,
                                   std::unique_ptr<platform::UpdateFile>& out) override;
  // Nothing written here ever needs flushing: kOk, and the disk is not asked.
  platform::OsResult syncTree(const std::string& path) override;
  // A lock would create its file on disk: refused (kDenied).
  platform::OsResult lockFile(const std::string& path, std::unique_ptr<platform::FileLock>& out) override;

  // How many calls that would have changed something on disk were refused.
  int refusedChanges() const { return refused_; }
  // The files held in memory, by the normalised paths they were made at.
  std::vector<std::string> filesInMemory() const;

 private:
  // One form per path: "/" as the only separator, no repeats, no trailing "/".
  static std::string key(const std::string& path);
  platform::OsResult refuse();

  std::map<std::string, std::shared_ptr<std::string>> files_;
  std::set<std::string> folders_;
  int refused_ = 0;
};
