// FaultEnv: an Env for tests that passes every call to another Env (normally
// Env::system()) but can make chosen calls fail, counts the calls of each
// operation, and can fix the clock, the local time and the random sequence.
//
//   testing_support::FaultEnv env(platform::Env::system());
//   env.failNth(FaultEnv::Op::kWriteFile, 3, platform::OsResult::kIoError);
//   ... the third writeFile from now fails; the others reach the disk ...
//   env.failPath(FaultEnv::Op::kListFolder, "/loc2", platform::OsResult::kDenied);
//   ... every listing of a path containing "/loc2" fails ...
//
// A failing call does nothing but return its result: nothing reaches the
// target Env (except for kListFolder faults armed with failListingPartway,
// see there). Calls are counted whether they fail or not.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/env.h"

namespace testing_support {

class FaultEnv : public platform::ForwardingEnv {
 public:
  // The operations that can be counted and made to fail. The kUpdate* ones
  // are the calls of an UpdateFile opened through this Env; their path is
  // the path the file was opened with.
  enum class Op {
    kCurrentFolder,
    kSetCurrentFolder,
    kPathKind,  // cannot fail as such: a failing call answers kMissing
    kMakeFolder,
    kRemoveFolder,
    kRemoveFile,
    kListFolder,
    kReadFile,
    kWriteFile,
    kRenameFile,  // the path test matches either name
    kOpenForUpdate,
    kUpdateRead,
    kUpdateWrite,
    kUpdateSize,
    kUpdateSync,
    kSyncTree,
    kCount  // number of operations, not an operation
  };

  explicit FaultEnv(platform::Env& target);
  ~FaultEnv() override;

  // ---- Faults -------------------------------------------------------------
  // The n-th call (1-based) of op counted from now fails with result. With
  // andAfter, every later call of op fails as well.
  void failNth(Op op, int n, platform::OsResult result, bool andAfter = false);
  // Every call of op whose path contains substring fails with result; with
  // times above 0 only the first times such calls fail, the later ones pass.
  void failPath(Op op, const std::string& substring, platform::OsResult result, int times = 0);
  // The same for the calls with a path that ends with suffix (for a rename:
  // either name), so that a folder's own calls fail and those of the files
  // in it do not.
  void failPathEnding(Op op, const std::string& suffix, platform::OsResult result, int times = 0);
  // Every listing of a folder whose path contains substring runs, but is cut
  // after its first keepEntries entries and reports result: out holds those
  // entries, as when the OS fails part-way through a listing.
  void failListingPartway(const std::string& substring, size_t keepEntries, platform::OsResult result);
  // Forgets every fault armed so far (the counts stay).
  void clearFaults();
  // How many faults have fired since construction.
  int faultsFired() const { return faultsFired_; }

  // ---- Counts -------------------------------------------------------------
  int calls(Op op) const { return counts_[static_cast<size_t>(op)]; }
  void resetCounts() { counts_.fill(0); }

  // ---- Deterministic clock and random sequence ----------------------------
  void setNowSeconds(int64_t seconds) { now_ = seconds; }
  void setLocalTime(const platform::LocalTime& time) { localTime_ = time; }
  // random() returns these values in turn, starting over after the last.
  // An empty sequence passes random() to the target again.
  void setRandomSequence(std::vector<uint32_t> values);

  // ---- Env ----------------------------------------------------------------
  platform::OsResult currentFolder(std::string& out) override;
  platform::OsResult setCurrentFolder(const std::string& path) override;
  platform::EntryKind pathKind(const std::string& path) override;
  platform::OsResult makeFolder(const std::string& path) override;
  platform::OsResult removeFolder(const std::string& path) override;
  platform::OsResult removeFile(const std::string& path) override;
  platform::OsResult listFolder(const std::string& path, std::vector<platform::FolderEntry>& out) override;
  platform::OsResult readFile(const std::string& path, std::string& out) override;
  platform::OsResult writeFile(const std::string& path, const std::string& data, bool sync) override;
  platform::OsResult renameFile(const std::string& from, const std::string& to) override;
  platform::OsResult openForUpdate(const std::string& path, bool create,
                                   std::unique_ptr<platform::UpdateFile>& out) override;
  platform::OsResult syncTree(const std::string& path) override;
  int64_t nowSeconds() override;
  platform::LocalTime localTime() override;
  uint32_t random() override;

  // Counts one call of op on path (and a second path for rename) and returns
  // the result of the fault that fires, if any. Public so that the update
  // files made by this Env can use it.
  std::optional<platform::OsResult> countCall(Op op, const std::string& path,
                                              const std::string& secondPath = std::string());

 private:
  struct Fault {
    Op op;
    platform::OsResult result;
    int atCall;             // fires when the count of op reaches this (0: path fault)
    bool andAfter;          // with atCall: also every later call
    std::string substring;  // path fault: fires when a path contains it
    bool partway;           // listing fault that keeps the first keepEntries entries
    size_t keepEntries;
    int timesLeft = -1;  // path fault: how many more calls fail (-1: every one)
    bool atEnd = false;  // path fault: the path must end with substring
  };

  std::array<int, static_cast<size_t>(Op::kCount)> counts_{};
  std::vector<Fault> faults_;
  int faultsFired_ = 0;
  std::optional<int64_t> now_;
  std::optional<platform::LocalTime> localTime_;
  std::vector<uint32_t> randomValues_;
  size_t randomNext_ = 0;
};

}  // namespace testing_support
