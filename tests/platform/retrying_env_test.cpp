// RetryingEnv over the fault-injecting Env: which calls are tried again,
// after which waits, and what a refusal that lasts reports.
#include "platform/retrying_env.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "tests/support/fault_env.h"
#include "tests/support/temp_folder.h"

namespace {

using platform::OsResult;
using platform::RetryingEnv;
using testing_support::FaultEnv;
using testing_support::TempFolder;

class RetryingEnvTest : public ::testing::Test {
 protected:
  RetryingEnvTest()
      : faults_(platform::Env::system()), env_(faults_, [this](uint32_t ms) { waits_.push_back(ms); }) {}

  uint32_t waited() const { return std::accumulate(waits_.begin(), waits_.end(), 0u); }

  TempFolder tmp_;
  FaultEnv faults_;
  std::vector<uint32_t> waits_;
  RetryingEnv env_;
};

// Each call that opens or changes an entry: refused twice, then done after
// two short waits.
TEST_F(RetryingEnvTest, ACallRefusedForAMomentIsDone) {
  struct Case {
    const char* what;
    FaultEnv::Op op;
    std::function<OsResult()> call;
    std::function<bool()> done;  // what the call was to do is done
  };
  testing_support::writeFileBytes(tmp_ / "a", "a");
  testing_support::writeFileBytes(tmp_ / "old", "old");
  testing_support::writeFileBytes(tmp_ / "file", "f");
  testing_support::writeFileBytes(tmp_ / "held", "held");
  ASSERT_EQ(env_.makeFolder(tmp_ / "folder"), OsResult::kOk);
  const auto gone = [&](const char* name) {
    return env_.pathKind(tmp_ / name) == platform::EntryKind::kMissing;
  };
  std::string read;
  std::unique_ptr<platform::UpdateFile> opened;
  const Case cases[] = {
      {"rename", FaultEnv::Op::kRenameFile, [&] { return env_.renameFile(tmp_ / "a", tmp_ / "b"); },
       [&] { return gone("a"); }},
      {"replace", FaultEnv::Op::kRenameFile, [&] { return env_.renameFile(tmp_ / "b", tmp_ / "old"); },
       [&] { return gone("b") && testing_support::readFileBytes(tmp_ / "old") == "a"; }},
      {"delete a file", FaultEnv::Op::kRemoveFile, [&] { return env_.removeFile(tmp_ / "file"); },
       [&] { return gone("file"); }},
      {"delete a folder", FaultEnv::Op::kRemoveFolder, [&] { return env_.removeFolder(tmp_ / "folder"); },
       [&] { return gone("folder"); }},
      {"read", FaultEnv::Op::kReadFile, [&] { return env_.readFile(tmp_ / "held", read); },
       [&] { return read == "held"; }},
      {"write", FaultEnv::Op::kWriteFile, [&] { return env_.writeFile(tmp_ / "held", "new", true); },
       [&] { return testing_support::readFileBytes(tmp_ / "held") == "new"; }},
      {"create to update", FaultEnv::Op::kOpenForUpdate,
       [&] { return env_.openForUpdate(tmp_ / "made", true, opened); }, [&] { return opened != nullptr; }},
      {"update in place", FaultEnv::Op::kOpenForUpdate,
       [&] { return env_.openForUpdate(tmp_ / "held", false, opened); }, [&] { return opened != nullptr; }},
      {"flush", FaultEnv::Op::kSyncTree, [&] { return env_.syncTree(tmp_.path()); }, [] { return true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    waits_.clear();
    faults_.clearFaults();
    faults_.failPath(c.op, tmp_.path(), OsResult::kDenied, 2);
    const int before = faults_.calls(c.op);
    EXPECT_EQ(c.call(), OsResult::kOk);
    EXPECT_EQ(faults_.calls(c.op) - before, 3);
    EXPECT_EQ(waits_, (std::vector<uint32_t>{10, 20}));
    EXPECT_TRUE(c.done());
  }
}

// A refusal that lasts is reported as it came, after about two seconds.
TEST_F(RetryingEnvTest, ARefusalThatLastsIsReportedAfterTwoSeconds) {
  testing_support::writeFileBytes(tmp_ / "a", "a");
  faults_.failPath(FaultEnv::Op::kRenameFile, tmp_.path(), OsResult::kDenied);
  EXPECT_EQ(env_.renameFile(tmp_ / "a", tmp_ / "b"), OsResult::kDenied);
  EXPECT_EQ(waited(), RetryingEnv::kTotalWaitMs);
  EXPECT_EQ(waits_, (std::vector<uint32_t>{10, 20, 40, 80, 160, 320, 500, 500, 370}));
  EXPECT_EQ(faults_.calls(FaultEnv::Op::kRenameFile), 10);
  EXPECT_EQ(env_.pathKind(tmp_ / "a"), platform::EntryKind::kFile);
}

// Only a refusal is tried again: a missing file or any other failure is
// reported at once, and neither a listing nor an open of an existing file
// for update is tried twice.
TEST_F(RetryingEnvTest, OnlyARefusalIsTriedAgain) {
  EXPECT_EQ(env_.renameFile(tmp_ / "missing", tmp_ / "b"), OsResult::kNotFound);
  EXPECT_EQ(env_.removeFile(tmp_ / "missing"), OsResult::kNotFound);
  std::string out;
  EXPECT_EQ(env_.readFile(tmp_ / "missing", out), OsResult::kNotFound);
  faults_.failPath(FaultEnv::Op::kRemoveFolder, tmp_.path(), OsResult::kIoError);
  EXPECT_EQ(env_.removeFolder(tmp_.path()), OsResult::kIoError);
  faults_.failPath(FaultEnv::Op::kWriteFile, tmp_.path(), OsResult::kIoError);
  EXPECT_EQ(env_.writeFile(tmp_ / "w", "w", false), OsResult::kIoError);
  EXPECT_EQ(faults_.calls(FaultEnv::Op::kWriteFile), 1);
  faults_.failPath(FaultEnv::Op::kListFolder, tmp_.path(), OsResult::kDenied);
  std::vector<platform::FolderEntry> entries;
  EXPECT_EQ(env_.listFolder(tmp_.path(), entries), OsResult::kDenied);
  EXPECT_EQ(faults_.calls(FaultEnv::Op::kListFolder), 1);
  EXPECT_TRUE(waits_.empty());
}

// A refusal followed by another failure reports that failure at once: only
// a refusal is worth waiting out, and the later answer is the one that holds.
TEST_F(RetryingEnvTest, ARetryThatMeetsAnotherFailureStopsThere) {
  struct Case {
    const char* what;
    FaultEnv::Op op;
    std::function<OsResult()> call;
    OsResult then;
  };
  std::string read;
  const Case cases[] = {
      {"rename of a file gone meanwhile", FaultEnv::Op::kRenameFile,
       [&] { return env_.renameFile(tmp_ / "missing", tmp_ / "b"); }, OsResult::kNotFound},
      {"delete of a file gone meanwhile", FaultEnv::Op::kRemoveFile,
       [&] { return env_.removeFile(tmp_ / "missing"); }, OsResult::kNotFound},
      {"read of a file gone meanwhile", FaultEnv::Op::kReadFile,
       [&] { return env_.readFile(tmp_ / "missing", read); }, OsResult::kNotFound},
      {"write that then fails", FaultEnv::Op::kWriteFile,
       [&] {
         faults_.failNth(FaultEnv::Op::kWriteFile, 2, OsResult::kIoError);
         return env_.writeFile(tmp_ / "w", "w", true);
       },
       OsResult::kIoError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    waits_.clear();
    faults_.clearFaults();
    faults_.failPath(c.op, tmp_.path(), OsResult::kDenied, 1);
    const int before = faults_.calls(c.op);
    EXPECT_EQ(c.call(), c.then);
    EXPECT_EQ(faults_.calls(c.op) - before, 2);
    EXPECT_EQ(waits_, (std::vector<uint32_t>{10}));
  }
}

// An open that no wait would let through (a read-only file, a folder: the
// Env says which) is refused at once, so that a read-only table is read
// without a pause; any other refused open is tried again. Whether a
// refusal lasts is asked only after a refusal.
TEST(RetryingEnvOpens, ARefusalThatLastsIsReportedAtOnce) {
  TempFolder tmp;
  testing_support::writeFileBytes(tmp / "read-only", "r");
  testing_support::writeFileBytes(tmp / "held", "h");
  FaultEnv faults(platform::Env::system());
  std::vector<uint32_t> waits;
  std::vector<std::string> asked;
  RetryingEnv env(
      faults, [&](uint32_t ms) { waits.push_back(ms); },
      [&](const std::string& path) {
        asked.push_back(path);
        return path.find("read-only") != std::string::npos;
      });
  std::string read;
  std::unique_ptr<platform::UpdateFile> file;
  struct Case {
    const char* what;
    FaultEnv::Op op;
    std::function<OsResult(const std::string& name)> open;
  };
  const Case cases[] = {
      {"update", FaultEnv::Op::kOpenForUpdate,
       [&](const std::string& n) { return env.openForUpdate(tmp / n, false, file); }},
      {"create", FaultEnv::Op::kOpenForUpdate,
       [&](const std::string& n) { return env.openForUpdate(tmp / n, true, file); }},
      {"read", FaultEnv::Op::kReadFile, [&](const std::string& n) { return env.readFile(tmp / n, read); }},
      {"write", FaultEnv::Op::kWriteFile,
       [&](const std::string& n) { return env.writeFile(tmp / n, "w", false); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Refused for good: one try, no wait, the refusal as it came.
    faults.clearFaults();
    faults.resetCounts();
    waits.clear();
    asked.clear();
    faults.failPath(c.op, "read-only", OsResult::kDenied);
    EXPECT_EQ(c.open("read-only"), OsResult::kDenied);
    EXPECT_EQ(faults.calls(c.op), 1);
    EXPECT_TRUE(waits.empty());
    EXPECT_EQ(asked, std::vector<std::string>{tmp / "read-only"});
    // Refused for a moment: tried again, and done.
    faults.clearFaults();
    faults.resetCounts();
    asked.clear();
    faults.failPath(c.op, "held", OsResult::kDenied, 1);
    EXPECT_EQ(c.open("held"), OsResult::kOk);
    EXPECT_EQ(faults.calls(c.op), 2);
    EXPECT_EQ(waits, std::vector<uint32_t>{10});
    EXPECT_EQ(asked, std::vector<std::string>{tmp / "held"});
    // Not refused: nothing asked.
    asked.clear();
    EXPECT_EQ(c.open("held"), OsResult::kOk);
    EXPECT_TRUE(asked.empty());
  }
}

}  // namespace
