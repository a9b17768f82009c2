// RetryingEnv over the fault-injecting Env: which calls are tried again,
// after which waits, and what a refusal that lasts reports.
#include "platform/retrying_env.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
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
  RetryingEnvTest() : faults_(platform::Env::system()), env_(faults_, [this](uint32_t ms) { waits_.push_back(ms); }) {}

  uint32_t waited() const { return std::accumulate(waits_.begin(), waits_.end(), 0u); }

  TempFolder tmp_;
  FaultEnv faults_;
  std::vector<uint32_t> waits_;
  RetryingEnv env_;
};

// Each of the three calls: refused twice, then done after two short waits.
TEST_F(RetryingEnvTest, ARenameReplaceOrDeleteRefusedForAMomentIsDone) {
  struct Case {
    const char* what;
    FaultEnv::Op op;
    std::function<OsResult()> call;
    std::string gone;  // what the call took away
  };
  testing_support::writeFileBytes(tmp_ / "a", "a");
  testing_support::writeFileBytes(tmp_ / "old", "old");
  testing_support::writeFileBytes(tmp_ / "file", "f");
  ASSERT_EQ(env_.makeFolder(tmp_ / "folder"), OsResult::kOk);
  const Case cases[] = {
      {"rename", FaultEnv::Op::kRenameFile, [&] { return env_.renameFile(tmp_ / "a", tmp_ / "b"); }, "a"},
      {"replace", FaultEnv::Op::kRenameFile, [&] { return env_.renameFile(tmp_ / "b", tmp_ / "old"); }, "b"},
      {"delete a file", FaultEnv::Op::kRemoveFile, [&] { return env_.removeFile(tmp_ / "file"); }, "file"},
      {"delete a folder", FaultEnv::Op::kRemoveFolder, [&] { return env_.removeFolder(tmp_ / "folder"); },
       "folder"},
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
    EXPECT_EQ(env_.pathKind(tmp_ / c.gone), platform::EntryKind::kMissing);
  }
  EXPECT_EQ(testing_support::readFileBytes(tmp_ / "old"), "a");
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
// reported at once, and the other calls are never tried twice.
TEST_F(RetryingEnvTest, OnlyARefusedRenameReplaceOrDeleteIsTriedAgain) {
  EXPECT_EQ(env_.renameFile(tmp_ / "missing", tmp_ / "b"), OsResult::kNotFound);
  EXPECT_EQ(env_.removeFile(tmp_ / "missing"), OsResult::kNotFound);
  faults_.failPath(FaultEnv::Op::kRemoveFolder, tmp_.path(), OsResult::kIoError);
  EXPECT_EQ(env_.removeFolder(tmp_.path()), OsResult::kIoError);
  faults_.failPath(FaultEnv::Op::kWriteFile, tmp_.path(), OsResult::kDenied);
  EXPECT_EQ(env_.writeFile(tmp_ / "w", "w", false), OsResult::kDenied);
  EXPECT_EQ(faults_.calls(FaultEnv::Op::kWriteFile), 1);
  EXPECT_TRUE(waits_.empty());
}

}  // namespace
