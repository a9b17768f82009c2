// MemoryEnv: an Env whose files and folders live in memory. Alone, a file
// system for tests that need no disk; laid over another Env, a layer that reads
// it and never changes it (code that writes scratch files, such as the table
// engine's index files, then reads data in place and leaves the disk as it was).
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/env.h"

namespace platform {

class MemoryEnv : public ForwardingEnv {
 public:
  // On its own: only what is made through this object exists, below the
  // root folder "/" (there from the start, and the current folder until
  // setCurrentFolder moves it); a path that does not begin with a separator
  // is taken from the current folder. The clock, the random sequence and the
  // application-data folder are the system's.
  MemoryEnv();
  // Over below, which outlives this object: what lies below reads as it is
  // where nothing made here has its name; nothing that changes anything is
  // ever passed to it. Paths reach below as they were given; the current
  // folder, the clock, the random sequence and the application-data folder
  // are below's.
  explicit MemoryEnv(Env& below);
  ~MemoryEnv() override;
  MemoryEnv(const MemoryEnv&) = delete;
  MemoryEnv& operator=(const MemoryEnv&) = delete;

  // Paths: "\" and "/" separate alike; repeated and trailing separators are
  // ignored; names are compared byte for byte. What is made here is seen by
  // these calls and shadows anything of the same name below.
  EntryKind pathKind(const std::string& path) override;
  OsResult listFolder(const std::string& path, std::vector<FolderEntry>& out) override;
  OsResult readFile(const std::string& path, std::string& out) override;
  OsResult currentFolder(std::string& out) override;

  // Changes. Files and folders held here can be made, written, renamed,
  // removed and locked. Anything that exists only below cannot be removed,
  // renamed, locked or opened for writing in place: kDenied, counted in
  // refusedChanges (an open without create is no change yet, so it is not
  // counted). writeFile, and openForUpdate with create, make a file here,
  // shadowing one below; on a file held here they truncate it in place, as
  // the OS does, so handles open on it see the new bytes.
  // setCurrentFolder: on its own, to a folder held here (kNotFound, or
  // kNotAFolder for a file); over another Env, refused (kDenied, counted).
  OsResult setCurrentFolder(const std::string& path) override;
  OsResult makeFolder(const std::string& path) override;
  OsResult removeFolder(const std::string& path) override;
  OsResult removeFile(const std::string& path) override;
  OsResult writeFile(const std::string& path, const std::string& data, bool sync) override;
  // A file, or a folder with everything in it when `to` does not exist.
  OsResult renameFile(const std::string& from, const std::string& to) override;
  OsResult openForUpdate(const std::string& path, bool create, std::unique_ptr<UpdateFile>& out) override;
  // Nothing held here ever needs flushing: kOk, and below is not asked.
  OsResult syncTree(const std::string& path) override;
  // A file held here keeps no time: its stamp is its length alone.
  OsResult fileStamp(const std::string& path, FileStamp& out) override;
  // A lock held in memory on a file held here, made empty when it is
  // missing everywhere; kBusy while another lock on the same path lives.
  OsResult lockFile(const std::string& path, std::unique_ptr<FileLock>& out) override;

  // How many calls that would have changed something below were refused.
  int refusedChanges() const { return refused_; }
  // The files held here, by the paths they were made at ("/" between the
  // parts, as listFolder's rules make them one form each).
  std::vector<std::string> filesInMemory() const;

 private:
  // One form per path: "/" as the only separator, no repeats, no trailing
  // "/"; on its own, from the root.
  std::string key(const std::string& path) const;
  // Whether the key names something held here, or below (by its path).
  bool heldHere(const std::string& k) const { return files_.count(k) != 0 || folders_.count(k) != 0; }
  EntryKind kindBelow(const std::string& path);
  // kOk when the parent of k is a folder (here or below), else kNotFound.
  OsResult parentIsFolder(const std::string& k);
  // What to answer for a path not held here that a change asks for.
  OsResult notHeld(const std::string& path);
  OsResult refuse();

  Env* below_;  // null on its own
  std::string current_ = "/";
  std::map<std::string, std::shared_ptr<std::string>> files_;
  std::set<std::string> folders_;
  // Shared with the locks handed out, so that one released after this
  // object is gone touches nothing freed.
  std::shared_ptr<std::set<std::string>> locks_;
  int refused_ = 0;
};

}  // namespace platform
