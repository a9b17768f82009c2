// MemoryEnv over a real folder: what is made through it lives in memory and
// is seen by later calls; what lies on disk reads as it is and is never
// changed, whatever is asked. On its own: the OS layer's results for what it
// holds, handles that share a file's bytes, folders moved whole, locks.
#include "platform/memory_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/path_rules.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using platform::EntryKind;
using platform::Env;
using platform::MemoryEnv;
using platform::OsResult;
using testing_support::TempFolder;

// Each test gets a fresh folder holding data/sub and data/table.dbf, and an env_ laid over the
// real system. Changes are asked of env_, while readFileBytes and diskNames look at the folder
// directly, so a change that leaked through to the disk shows up as a difference between the two
// views.
class MemoryEnvOverDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "data/sub");
    testing_support::writeFileBytes(dir_ / "data/table.dbf", "on disk");
  }
  std::string path(const std::string& name) const { return dir_ / name; }
  // Reads the folder with std::filesystem, not through env_, so files held in memory don't appear
  // here.
  std::vector<std::string> diskNames(const std::string& folder) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path(folder)))
      names.push_back(entry.path().filename().string());
    // directory_iterator gives no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Members are destroyed in reverse order, so env_ goes before the folder it was laid over.
  TempFolder dir_;
  MemoryEnv env_{Env::system()};
};

TEST_F(MemoryEnvOverDisk, EveryChangeToWhatIsOnDiskIsRefusedAndChangesNothing) {
  struct Case {
    const char* name;
    // The call is kept as a function so that it runs inside the loop, between the two readings of
    // refusedChanges().
    std::function<OsResult()> call;
    OsResult expected;
    // The outcome alone doesn't decide this: opening the disk file in place is kDenied yet not
    // counted, while the other denied calls each add one.
    bool counted;  // a refused change is counted
  };
  // Declared ahead of the table because a lambda captures it by reference, and it must still exist
  // when the loop runs that lambda.
  std::unique_ptr<platform::UpdateFile> file;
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
      {"lock a file on disk",
       [&] {
         std::unique_ptr<platform::FileLock> lock;
         return env_.lockFile(path("data/table.dbf"), lock);
       },
       OsResult::kDenied, true},
      {"flush", [&] { return env_.syncTree(path("data")); }, OsResult::kOk, false},
  };
  // The current folder belongs to the whole process. It is read from Env::system() and not from
  // env_, so the comparison at the end shows whether the refused call moved the real one.
  std::string cwd;
  ASSERT_EQ(Env::system().currentFolder(cwd), OsResult::kOk);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int refusedBefore = env_.refusedChanges();
    EXPECT_EQ(c.call(), c.expected);
    // The counter runs on over the whole table, so each case looks at the difference it made.
    EXPECT_EQ(env_.refusedChanges() - refusedBefore, c.counted ? 1 : 0);
    EXPECT_EQ(testing_support::readFileBytes(path("data/table.dbf")), "on disk");
    EXPECT_EQ(diskNames("data"), (std::vector<std::string>{"sub", "table.dbf"}));
    // A refused openForUpdate must leave the caller's pointer null.
    EXPECT_EQ(file, nullptr);
  }
  std::string after;
  ASSERT_EQ(Env::system().currentFolder(after), OsResult::kOk);
  EXPECT_EQ(after, cwd);
}

TEST_F(MemoryEnvOverDisk, WhatIsMadeLivesInMemoryAndShadowsTheDisk) {
  // A file of the same name as one on disk, written in place, as the table
  // engine writes an index file.
  std::unique_ptr<platform::UpdateFile> file;
  // With true the call makes a new, empty file in memory, so it succeeds on a path where opening
  // the disk file with false is denied.
  ASSERT_EQ(env_.openForUpdate(path("data/table.dbf"), true, file), OsResult::kOk);
  ASSERT_EQ(file->write(0, "in memory"), OsResult::kOk);
  // Overwrites from offset 3 and grows the file: "in memory" has 9 bytes, and 7 bytes written at 3
  // end at 10, which gives "in MEMORY!".
  ASSERT_EQ(file->write(3, "MEMORY!"), OsResult::kOk);
  ASSERT_EQ(file->sync(), OsResult::kOk);
  std::string bytes;
  ASSERT_EQ(env_.readFile(path("data") + platform::paths::kSeparator + "table.dbf", bytes), OsResult::kOk);
  EXPECT_EQ(bytes, "in MEMORY!");
  std::unique_ptr<platform::UpdateFile> again;
  // False succeeds now because the file in memory is found ahead of the one on disk. The doubled
  // slash must lead to the same file as the single one.
  ASSERT_EQ(env_.openForUpdate(path("data//table.dbf"), false, again), OsResult::kOk);
  uint64_t size = 0;
  ASSERT_EQ(again->size(size), OsResult::kOk);
  EXPECT_EQ(size, 10u);

  // A folder, a file in it, a rename and a removal, all in memory.
  ASSERT_EQ(env_.makeFolder(path("data/new")), OsResult::kOk);
  EXPECT_EQ(env_.makeFolder(path("data/new")), OsResult::kExists);
  // Missing parent folders aren't made on the way, so the write fails.
  EXPECT_EQ(env_.writeFile(path("data/missing/x.txt"), "x", true), OsResult::kNotFound);
  ASSERT_EQ(env_.writeFile(path("data/new/a.txt"), "a", true), OsResult::kOk);
  EXPECT_EQ(env_.removeFolder(path("data/new")), OsResult::kNotEmpty);
  ASSERT_EQ(env_.renameFile(path("data/new/a.txt"), path("data/new/b.txt")), OsResult::kOk);
  EXPECT_EQ(env_.pathKind(path("data/new/a.txt")), EntryKind::kMissing);
  EXPECT_EQ(env_.pathKind(path("data/new/b.txt")), EntryKind::kFile);
  EXPECT_EQ(env_.pathKind(path("data/new")), EntryKind::kFolder);

  // The listing joins both layers: "new" exists only in memory, "sub" only on disk, and
  // "table.dbf" in both but is listed once.
  std::vector<platform::FolderEntry> entries;
  ASSERT_EQ(env_.listFolder(path("data"), entries), OsResult::kOk);
  std::vector<std::string> listed;
  for (const auto& entry : entries) listed.push_back(entry.name);
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"new", "sub", "table.dbf"}));
  // The vector still holds the entries of the listing before. A size of 1 shows that listFolder
  // replaces them and doesn't append.
  ASSERT_EQ(env_.listFolder(path("data/new"), entries), OsResult::kOk);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "b.txt");

  // The file has to go first, since a folder with something in it answers kNotEmpty.
  ASSERT_EQ(env_.removeFile(path("data/new/b.txt")), OsResult::kOk);
  ASSERT_EQ(env_.removeFolder(path("data/new")), OsResult::kOk);
  // The calls that failed above, with kExists, kNotFound and kNotEmpty, don't count as refused
  // changes.
  EXPECT_EQ(env_.refusedChanges(), 0);

  // Not one byte reached the disk.
  EXPECT_EQ(testing_support::readFileBytes(path("data/table.dbf")), "on disk");
  EXPECT_EQ(diskNames("data"), (std::vector<std::string>{"sub", "table.dbf"}));
  // Only the table is left, as b.txt was removed again.
  EXPECT_EQ(env_.filesInMemory().size(), 1u);
}

// Lists a folder through the Env, sorted, with "/" after each folder's name so that one comparison
// checks names and kinds together. A failed listing is reported with EXPECT, because ASSERT can't
// be used in a function that returns a value.
std::vector<std::string> names(MemoryEnv& env, const std::string& folder) {
  std::vector<platform::FolderEntry> entries;
  EXPECT_EQ(env.listFolder(folder, entries), OsResult::kOk) << folder;
  std::vector<std::string> listed;
  for (const auto& entry : entries)
    listed.push_back(entry.name + (entry.kind == EntryKind::kFolder ? "/" : ""));
  std::sort(listed.begin(), listed.end());
  return listed;
}

// On its own, the calls that fail answer as the OS layer does, and change
// nothing.
TEST(MemoryEnvAlone, FailingCallsAnswerAsTheOsLayerDoes) {
  MemoryEnv env;
  ASSERT_EQ(env.makeFolder("/full"), OsResult::kOk);
  ASSERT_EQ(env.writeFile("/full/x", "x", false), OsResult::kOk);
  ASSERT_EQ(env.writeFile("/file", "x", false), OsResult::kOk);
  std::string out;
  std::unique_ptr<platform::UpdateFile> update;
  std::vector<platform::FolderEntry> entries;
  struct Case {
    const char* what;
    OsResult got;
    OsResult expected;
  };
  // The calls run while this array is being filled, from top to bottom, so they are all done
  // before the first comparison. They share one Env: a failing call that changed something could
  // disturb later cases and the listings below.
  const Case cases[] = {
      {"makeFolder existing", env.makeFolder("/full"), OsResult::kExists},
      {"makeFolder under missing", env.makeFolder("/no/such"), OsResult::kNotFound},
      {"makeFolder under a file", env.makeFolder("/file/sub"), OsResult::kNotAFolder},
      {"removeFolder not empty", env.removeFolder("/full"), OsResult::kNotEmpty},
      {"removeFolder missing", env.removeFolder("/gone"), OsResult::kNotFound},
      {"removeFolder on a file", env.removeFolder("/file"), OsResult::kNotAFolder},
      {"removeFile missing", env.removeFile("/gone"), OsResult::kNotFound},
      {"removeFile on a folder", env.removeFile("/full"), OsResult::kDenied},
      {"readFile missing", env.readFile("/gone", out), OsResult::kNotFound},
      {"readFile of a folder", env.readFile("/full", out), OsResult::kDenied},
      {"writeFile under missing", env.writeFile("/no/f", "x", false), OsResult::kNotFound},
      {"writeFile over a folder", env.writeFile("/full", "x", false), OsResult::kDenied},
      {"renameFile missing", env.renameFile("/gone", "/g2"), OsResult::kNotFound},
      {"renameFile into a missing folder", env.renameFile("/file", "/no/file"), OsResult::kNotFound},
      {"openForUpdate missing", env.openForUpdate("/gone", false, update), OsResult::kNotFound},
      {"listFolder missing", env.listFolder("/gone", entries), OsResult::kNotFound},
      {"setCurrentFolder missing", env.setCurrentFolder("/gone"), OsResult::kNotFound},
      {"setCurrentFolder to a file", env.setCurrentFolder("/file"), OsResult::kNotAFolder},
      {"syncTree missing", env.syncTree("/gone"), OsResult::kNotFound},
      {"syncTree of a file", env.syncTree("/file"), OsResult::kNotAFolder},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
  EXPECT_EQ(update, nullptr);
  // Only the entries made at the start remain, so none of the failed calls left a trace.
  EXPECT_EQ(names(env, "/"), (std::vector<std::string>{"file", "full/"}));
  EXPECT_EQ(names(env, "/full"), (std::vector<std::string>{"x"}));
  ASSERT_EQ(env.readFile("/file", out), OsResult::kOk);
  EXPECT_EQ(out, "x");
  // Some cases above answer kDenied, but with no disk underneath none of them is counted.
  EXPECT_EQ(env.refusedChanges(), 0);
}

// Handles on one file share its bytes: a write through one reads back
// through another, and a file made anew is empty to every handle, as the
// OS truncates in place.
TEST(MemoryEnvAlone, HandlesShareAFilesBytes) {
  MemoryEnv env;
  std::unique_ptr<platform::UpdateFile> first;
  std::unique_ptr<platform::UpdateFile> second;
  ASSERT_EQ(env.openForUpdate("/t.dbf", true, first), OsResult::kOk);
  // Writing past the end fills the gap: bytes 0 to 3 become zero and the file is 8 bytes long.
  ASSERT_EQ(first->write(4, "tail"), OsResult::kOk);
  ASSERT_EQ(env.openForUpdate(std::string(1, platform::paths::kSeparator) + "t.dbf", false, second),
            OsResult::kOk);
  std::string bytes;
  ASSERT_EQ(second->read(0, 8, bytes), OsResult::kOk);
  // The length is given because the text starts with zero bytes, and without it the string would
  // end at the first.
  EXPECT_EQ(bytes, std::string("\0\0\0\0tail", 8));
  // Only 3 bytes are left from offset 5, so asking for 4 is an error and not a short read.
  EXPECT_EQ(second->read(5, 4, bytes), OsResult::kIoError);

  // Replaces the contents while two handles are open. The first handle must see the 3 new bytes,
  // not the 8 it knew.
  ASSERT_EQ(env.writeFile("/t.dbf", "new", true), OsResult::kOk);
  uint64_t size = 0;
  ASSERT_EQ(first->size(size), OsResult::kOk);
  EXPECT_EQ(size, 3u);
  std::unique_ptr<platform::UpdateFile> third;
  // Making the file anew empties it under the handles already open, so second now reports size 0.
  ASSERT_EQ(env.openForUpdate("/t.dbf", true, third), OsResult::kOk);
  ASSERT_EQ(second->size(size), OsResult::kOk);
  EXPECT_EQ(size, 0u);
}

// The current folder starts at the root and moves to folders held here;
// names without a leading separator are taken from it.
TEST(MemoryEnvAlone, RelativePathsStartAtTheCurrentFolder) {
  MemoryEnv env;
  std::string current;
  ASSERT_EQ(env.currentFolder(current), OsResult::kOk);
  EXPECT_EQ(current, "/");
  // With the current folder at "/", this makes "/mem".
  ASSERT_EQ(env.makeFolder("mem"), OsResult::kOk);
  // The separator at the end is dropped: the folder reads back as "/mem".
  ASSERT_EQ(env.setCurrentFolder("/mem/"), OsResult::kOk);
  ASSERT_EQ(env.currentFolder(current), OsResult::kOk);
  EXPECT_EQ(current, "/mem");
  ASSERT_EQ(env.writeFile("small.dbf", "x", false), OsResult::kOk);
  EXPECT_EQ(env.pathKind("/mem/small.dbf"), EntryKind::kFile);
  EXPECT_EQ(env.pathKind("/small.dbf"), EntryKind::kMissing);
  // Files are listed by their full path, however they were named when written, and the folder
  // "/mem" itself isn't among them.
  EXPECT_EQ(env.filesInMemory(), (std::vector<std::string>{"/mem/small.dbf"}));
}

// A folder renamed moves with everything in it; a file renamed replaces the
// file of the new name.
TEST(MemoryEnvAlone, RenameMovesAFolderWholeAndReplacesAFile) {
  MemoryEnv env;
  ASSERT_EQ(env.makeFolder("/a"), OsResult::kOk);
  ASSERT_EQ(env.makeFolder("/a/sub"), OsResult::kOk);
  ASSERT_EQ(env.writeFile("/a/sub/f", "f", false), OsResult::kOk);
  // Starts with the same letters as "/a" but lies beside it, not in it. Moving by bare text prefix
  // would wrongly carry it along to "/bb".
  ASSERT_EQ(env.writeFile("/ab", "not moved", false), OsResult::kOk);
  ASSERT_EQ(env.makeFolder("/taken"), OsResult::kOk);
  // A folder can't be moved onto another folder, onto a file or into itself. Each refusal must
  // leave "/a" whole, as the move that follows still needs it.
  EXPECT_EQ(env.renameFile("/a", "/taken"), OsResult::kDenied);
  EXPECT_EQ(env.renameFile("/a", "/ab"), OsResult::kExists);
  EXPECT_EQ(env.renameFile("/a", "/a/sub/inside"), OsResult::kDenied);
  ASSERT_EQ(env.renameFile("/a", "/b"), OsResult::kOk);
  EXPECT_EQ(names(env, "/"), (std::vector<std::string>{"ab", "b/", "taken/"}));
  EXPECT_EQ(names(env, "/b/sub"), (std::vector<std::string>{"f"}));
  EXPECT_EQ(env.pathKind("/a/sub/f"), EntryKind::kMissing);

  // A file moved onto a file takes its place: "/ab" now holds "f", and the folder it came from
  // stays, empty.
  ASSERT_EQ(env.renameFile("/b/sub/f", "/ab"), OsResult::kOk);
  std::string bytes;
  ASSERT_EQ(env.readFile("/ab", bytes), OsResult::kOk);
  EXPECT_EQ(bytes, "f");
  EXPECT_EQ(names(env, "/b/sub"), std::vector<std::string>{});
}

// A lock makes its file when missing and excludes a second holder until it
// is released, also when it outlives the Env.
TEST(MemoryEnvAlone, ALockExcludesASecondHolderUntilItIsReleased) {
  // Held by pointer so that the Env can be destroyed while a lock is still held.
  auto env = std::make_unique<MemoryEnv>();
  std::unique_ptr<platform::FileLock> first;
  std::unique_ptr<platform::FileLock> second;
  ASSERT_EQ(env->lockFile("/lock", first), OsResult::kOk);
  EXPECT_EQ(env->pathKind("/lock"), EntryKind::kFile);
  // Another spelling of the same path meets the same lock.
  EXPECT_EQ(env->lockFile("//lock", second), OsResult::kBusy);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(env->lockFile("/no/lock", second), OsResult::kNotFound);
  // Destroying the FileLock object is what releases the lock.
  first.reset();
  ASSERT_EQ(env->lockFile("/lock", second), OsResult::kOk);
  EXPECT_EQ(env->pathKind("/lock"), EntryKind::kFile);
  // The order matters: second is released after its Env is gone, so releasing must not reach back
  // into the Env.
  env.reset();
  second.reset();
}

}  // namespace
