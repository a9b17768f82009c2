// ReadOnlyEnv over a real folder: what is made through it lives in memory and
// is seen by later calls; what lies on disk reads as it is and is never
// changed, whatever is asked.
#include "app/read_only_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using platform::EntryKind;
using platform::Env;
using platform::OsResult;
using testing_support::TempFolder;

// Each test gets its own temporary folder holding data/sub and data/table.dbf, and a ReadOnlyEnv
// laid over the real system, so a change that slipped through would show on a real disk.
class ReadOnlyEnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "data/sub");
    testing_support::writeFileBytes(dir_ / "data/table.dbf", "on disk");
  }
  std::string path(const std::string& name) const { return dir_ / name; }
  // Reads the disk through std::filesystem and not through env_, so files held only in memory
  // cannot appear here. Sorted because directory_iterator gives no fixed order.
  std::vector<std::string> diskNames(const std::string& folder) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path(folder)))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  TempFolder dir_;
  ReadOnlyEnv env_{Env::system()};
};

TEST_F(ReadOnlyEnvTest, EveryChangeToWhatIsOnDiskIsRefusedAndChangesNothing) {
  struct Case {
    const char* name;
    std::function<OsResult()> call;
    OsResult expected;
    bool counted;  // a refused change is counted
  };
  // Captured by reference in the open case below and checked after every case: a denied open must
  // leave it null.
  std::unique_ptr<platform::UpdateFile> file;
  // Denied and counted are separate: opening the table in place without create is denied but not
  // counted, while removing a missing name is kNotFound because there is nothing to protect.
  const std::vector<Case> cases = {
      {"remove a file", [&] { return env_.removeFile(path("data/table.dbf")); }, OsResult::kDenied, true},
      {"remove a folder", [&] { return env_.removeFolder(path("data/sub")); }, OsResult::kDenied, true},
      {"rename a file", [&] { return env_.renameFile(path("data/table.dbf"), path("data/moved.dbf")); },
       OsResult::kDenied, true},
      {"change the current folder", [&] { return env_.setCurrentFolder(path("data")); }, OsResult::kDenied,
       true},
      {"open a file on disk for writing in place",
       [&] { return env_.openForUpdate(path("data/table.dbf"), false, file); }, OsResult::kDenied, false},
      {"remove what is not there", [&] { return env_.removeFile(path("data/none")); }, OsResult::kNotFound,
       false},
      {"flush", [&] { return env_.syncTree(path("data")); }, OsResult::kOk, false},
  };
  // The current folder belongs to the whole process, so it is asked of the real system before and
  // after, not of env_.
  std::string cwd;
  ASSERT_EQ(Env::system().currentFolder(cwd), OsResult::kOk);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The count runs on across the cases, which share env_, so only the difference belongs to this
    // one.
    const int refusedBefore = env_.refusedChanges();
    EXPECT_EQ(c.call(), c.expected);
    EXPECT_EQ(env_.refusedChanges() - refusedBefore, c.counted ? 1 : 0);
    EXPECT_EQ(testing_support::readFileBytes(path("data/table.dbf")), "on disk");
    EXPECT_EQ(diskNames("data"), (std::vector<std::string>{"sub", "table.dbf"}));
    EXPECT_EQ(file, nullptr);
  }
  std::string after;
  ASSERT_EQ(Env::system().currentFolder(after), OsResult::kOk);
  EXPECT_EQ(after, cwd);
}

TEST_F(ReadOnlyEnvTest, WhatIsMadeLivesInMemoryAndShadowsTheDisk) {
  // A file of the same name as one on disk, written in place, as the table
  // engine writes an index file.
  std::unique_ptr<platform::UpdateFile> file;
  // With create true the open succeeds on the very path that is denied with create false while the
  // table is only on disk.
  ASSERT_EQ(env_.openForUpdate(path("data/table.dbf"), true, file), OsResult::kOk);
  ASSERT_EQ(file->write(0, "in memory"), OsResult::kOk);
  // Overwrites from offset 3 and runs past the end: "in " stays, the 7 new bytes fill offsets 3 to
  // 9, and the file grows from 9 bytes to 10.
  ASSERT_EQ(file->write(3, "MEMORY!"), OsResult::kOk);
  ASSERT_EQ(file->sync(), OsResult::kOk);
  std::string bytes;
  // The backslash here and the doubled slash below are other spellings of the same path and must
  // reach the same file in memory.
  ASSERT_EQ(env_.readFile(path("data\\table.dbf"), bytes), OsResult::kOk);
  EXPECT_EQ(bytes, "in MEMORY!");
  std::unique_ptr<platform::UpdateFile> again;
  // Create is false again, yet this open works, since the file now exists in memory.
  ASSERT_EQ(env_.openForUpdate(path("data//table.dbf"), false, again), OsResult::kOk);
  uint64_t size = 0;
  ASSERT_EQ(again->size(size), OsResult::kOk);
  EXPECT_EQ(size, 10u);

  // A folder, a file in it, a rename and a removal, all in memory.
  ASSERT_EQ(env_.makeFolder(path("data/new")), OsResult::kOk);
  EXPECT_EQ(env_.makeFolder(path("data/new")), OsResult::kExists);
  // A write does not make the missing parent folder.
  EXPECT_EQ(env_.writeFile(path("data/missing/x.txt"), "x", true), OsResult::kNotFound);
  ASSERT_EQ(env_.writeFile(path("data/new/a.txt"), "a", true), OsResult::kOk);
  EXPECT_EQ(env_.removeFolder(path("data/new")), OsResult::kNotEmpty);
  ASSERT_EQ(env_.renameFile(path("data/new/a.txt"), path("data/new/b.txt")), OsResult::kOk);
  EXPECT_EQ(env_.pathKind(path("data/new/a.txt")), EntryKind::kMissing);
  EXPECT_EQ(env_.pathKind(path("data/new/b.txt")), EntryKind::kFile);
  EXPECT_EQ(env_.pathKind(path("data/new")), EntryKind::kFolder);

  std::vector<platform::FolderEntry> entries;
  ASSERT_EQ(env_.listFolder(path("data"), entries), OsResult::kOk);
  std::vector<std::string> listed;
  for (const auto& entry : entries) listed.push_back(entry.name);
  std::sort(listed.begin(), listed.end());
  // Memory and disk are merged: "new" is only in memory, "sub" only on disk, and table.dbf,
  // present in both, is listed once.
  EXPECT_EQ(listed, (std::vector<std::string>{"new", "sub", "table.dbf"}));
  ASSERT_EQ(env_.listFolder(path("data/new"), entries), OsResult::kOk);
  // The vector still held the three entries of the listing before, so a size of 1 also shows that
  // listFolder replaces its contents.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "b.txt");

  // The file goes first, as the folder is refused with kNotEmpty while it holds one.
  ASSERT_EQ(env_.removeFile(path("data/new/b.txt")), OsResult::kOk);
  ASSERT_EQ(env_.removeFolder(path("data/new")), OsResult::kOk);
  // Renaming and removing what lives in memory is no refused change.
  EXPECT_EQ(env_.refusedChanges(), 0);

  // Not one byte reached the disk.
  EXPECT_EQ(testing_support::readFileBytes(path("data/table.dbf")), "on disk");
  EXPECT_EQ(diskNames("data"), (std::vector<std::string>{"sub", "table.dbf"}));
  // Only the shadowing table.dbf is left, since b.txt was removed.
  EXPECT_EQ(env_.filesInMemory().size(), 1u);
}

}  // namespace
