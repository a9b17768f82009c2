// FaultEnv itself: which call fails, what a failing call leaves behind, and
// the counts and fixed values other tests rely on.
#include "tests/support/fault_env.h"

#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"

namespace {

using platform::OsResult;
using testing_support::FaultEnv;
using testing_support::TempFolder;

TEST(FaultEnv, NthCallCountsFromArming) {
  TempFolder tmp;
  FaultEnv env(platform::Env::system());
  ASSERT_EQ(env.writeFile(tmp / "a", "a", false), OsResult::kOk);  // before arming: not counted for the fault
  // One write has been made, so n = 2 is stored as call 3. The loop makes calls 2, 3 and 4, and
  // its middle one, f1, fails.
  env.failNth(FaultEnv::Op::kWriteFile, 2, OsResult::kIoError);
  const OsResult expected[] = {OsResult::kOk, OsResult::kIoError, OsResult::kOk};
  for (int i = 0; i < 3; ++i) {
    std::string name = "f" + std::to_string(i);
    EXPECT_EQ(env.writeFile(tmp / name, "x", false), expected[i]) << i;
  }
  // The failed write never reached the disk.
  EXPECT_EQ(env.pathKind(tmp / "f1"), platform::EntryKind::kMissing);
  // One write before arming and three in the loop, the failed one included.
  EXPECT_EQ(env.calls(FaultEnv::Op::kWriteFile), 4);
  EXPECT_EQ(env.faultsFired(), 1);

  // Four calls are counted, so this fault starts at call 5: g fails by equality, h at call 6
  // through andAfter. The first fault is still armed, but its call 3 has passed.
  env.failNth(FaultEnv::Op::kWriteFile, 1, OsResult::kDenied, /*andAfter=*/true);
  EXPECT_EQ(env.writeFile(tmp / "g", "x", false), OsResult::kDenied);
  EXPECT_EQ(env.writeFile(tmp / "h", "x", false), OsResult::kDenied);
  env.clearFaults();
  EXPECT_EQ(env.writeFile(tmp / "h", "x", false), OsResult::kOk);
}

TEST(FaultEnv, PathFaultsMatchEitherNameOfARename) {
  TempFolder tmp;
  FaultEnv env(platform::Env::system());
  // Written without going through env, so the setup is neither counted nor open to faults.
  testing_support::writeFileBytes(tmp / "one", "1");
  env.failPath(FaultEnv::Op::kRenameFile, "target", OsResult::kDenied);
  EXPECT_EQ(env.renameFile(tmp / "one", tmp / "target"), OsResult::kDenied);
  // This succeeds only if the refused rename above left the file "one" in place.
  EXPECT_EQ(env.renameFile(tmp / "one", tmp / "two"), OsResult::kOk);
  // The file "two" exists by now, so kMissing can come only from the fault.
  env.failPath(FaultEnv::Op::kPathKind, "two", OsResult::kIoError);
  EXPECT_EQ(env.pathKind(tmp / "two"), platform::EntryKind::kMissing);
}

TEST(FaultEnv, APathFaultWithTimesFailsOnlyThatOften) {
  TempFolder tmp;
  FaultEnv env(platform::Env::system());
  testing_support::writeFileBytes(tmp / "one", "1");
  env.failPath(FaultEnv::Op::kRenameFile, "one", OsResult::kDenied, 2);
  EXPECT_EQ(env.renameFile(tmp / "other", tmp / "x"), OsResult::kNotFound);  // another path: not counted
  EXPECT_EQ(env.renameFile(tmp / "one", tmp / "two"), OsResult::kDenied);
  EXPECT_EQ(env.renameFile(tmp / "one", tmp / "two"), OsResult::kDenied);
  // The two refusals took timesLeft from 2 to 0, and countCall now skips the fault, so this rename
  // reaches the disk.
  EXPECT_EQ(env.renameFile(tmp / "one", tmp / "two"), OsResult::kOk);
  EXPECT_EQ(env.faultsFired(), 2);
  // Only the folder's own rename, not the renames of the files in it.
  ASSERT_EQ(env.makeFolder(tmp / "dir"), OsResult::kOk);
  testing_support::writeFileBytes(tmp / "dir/f", "f");
  // Both names in the first rename contain "dir" but end in "/f" and "/g", so failPath would have
  // refused it. The second has a name ending in "dir" and uses up the one failure, which lets the
  // third pass.
  env.failPathEnding(FaultEnv::Op::kRenameFile, "dir", OsResult::kDenied, 1);
  EXPECT_EQ(env.renameFile(tmp / "dir/f", tmp / "dir/g"), OsResult::kOk);
  EXPECT_EQ(env.renameFile(tmp / "dir", tmp / "dir2"), OsResult::kDenied);
  EXPECT_EQ(env.renameFile(tmp / "dir", tmp / "dir2"), OsResult::kOk);
}

TEST(FaultEnv, UpdateFileCallsFailLikeTheEnvsOwn) {
  TempFolder tmp;
  FaultEnv env(platform::Env::system());
  std::unique_ptr<platform::UpdateFile> f;
  ASSERT_EQ(env.openForUpdate(tmp / "u", true, f), OsResult::kOk);
  env.failNth(FaultEnv::Op::kUpdateWrite, 2, OsResult::kIoError);
  env.failPath(FaultEnv::Op::kUpdateSync, "/u", OsResult::kIoError);
  EXPECT_EQ(f->write(0, "ab"), OsResult::kOk);
  EXPECT_EQ(f->write(2, "cd"), OsResult::kIoError);
  EXPECT_EQ(f->sync(), OsResult::kIoError);
  uint64_t size = 0;
  // Only the first write's two bytes are there; had the second write reached the file, the size
  // would be 4.
  EXPECT_EQ(f->size(size), OsResult::kOk);
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(env.calls(FaultEnv::Op::kUpdateWrite), 2);
  // f still holds the open file here, so the null check below shows that a refused open also
  // clears what the caller passed in.
  env.failNth(FaultEnv::Op::kOpenForUpdate, 1, OsResult::kDenied);
  EXPECT_EQ(env.openForUpdate(tmp / "u", false, f), OsResult::kDenied);
  EXPECT_EQ(f, nullptr);
}

TEST(FaultEnv, FixedClockAndScriptedRandom) {
  FaultEnv env(platform::Env::system());
  env.setNowSeconds(12345);
  env.setLocalTime(platform::LocalTime{2004, 2, 29, 23, 59, 58});
  env.setRandomSequence({1, 2, 3});
  EXPECT_EQ(env.nowSeconds(), 12345);
  platform::LocalTime t = env.localTime();
  EXPECT_EQ(t.year, 2004);
  EXPECT_EQ(t.second, 58);
  // Five draws from three values show the sequence starting over after the last.
  const uint32_t expected[] = {1, 2, 3, 1, 2};
  for (uint32_t v : expected) EXPECT_EQ(env.random(), v);
  env.setRandomSequence({});
  // The target's value cannot be predicted, so only its upper bound is checked.
  EXPECT_LE(env.random(), 32767u);
}

}  // namespace
