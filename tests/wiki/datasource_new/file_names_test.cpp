// replaceFile over the in-memory Env, with the fault Env between them: the
// Env calls each durability makes, in order, and what a failure of each
// step leaves; and the names a run writes beside a shared file.
#include "wiki/datasource_new/file_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/memory_env.h"
#include "tests/support/fault_env.h"

namespace {

using platform::EntryKind;
using platform::OsResult;
using testing_support::FaultEnv;
using Op = FaultEnv::Op;

// Notes every call that replaceFile may make, as "<call> <path>[ <more>]".
class RecordingEnv : public platform::ForwardingEnv {
 public:
  // Each override notes its call before passing it on, so a call that then fails is in the list
  // too.
  explicit RecordingEnv(platform::Env& target) : ForwardingEnv(target) {}
  EntryKind pathKind(const std::string& path) override {
    calls.push_back("kind " + path);
    return target_.pathKind(path);
  }
  OsResult writeFile(const std::string& path, const std::string& data, bool sync) override {
    // The sync argument appears only as the suffix " flushed", which lets one expected text check
    // both the path and the durability asked for.
    calls.push_back("write " + path + (sync ? " flushed" : ""));
    return target_.writeFile(path, data, sync);
  }
  OsResult renameFile(const std::string& from, const std::string& to) override {
    calls.push_back("rename " + from + " " + to);
    return target_.renameFile(from, to);
  }
  OsResult syncTree(const std::string& path) override {
    calls.push_back("sync " + path);
    return target_.syncTree(path);
  }
  OsResult readFile(const std::string& path, std::string& out) override {
    calls.push_back("read " + path);
    const OsResult r = target_.readFile(path, out);
    // The extra byte is added to the returned copy, not to the file. The caller sees a difference
    // while the stored bytes stay correct and can still be checked.
    if (r == OsResult::kOk && changeReadBack) out += "?";
    return r;
  }
  OsResult removeFile(const std::string& path) override {
    calls.push_back("remove " + path);
    return target_.removeFile(path);
  }

  std::vector<std::string> calls;
  bool changeReadBack = false;  // reads return one byte more than the file holds
};

constexpr const char* kFile = "/d/list.txt";
constexpr const char* kBeside = "/d/list.txt.new";
constexpr const char* kOld = "old bytes";
constexpr const char* kNew = "new bytes\r\n";

Durability durability(bool flushBytes, bool flushFolder, bool readBack) {
  // The folder to flush is given by name, and an empty name asks for no folder flush; the bool is
  // turned into one or the other.
  return Durability{.flushBytes = flushBytes, .flushFolder = flushFolder ? "/d" : "", .readBack = readBack};
}

TEST(ReplaceFile, EachDurabilityMakesItsCallsInOrder) {
  struct Case {
    const char* name;
    Durability durability;
    std::vector<std::string> calls;
  };
  // Each option adds to the calls without changing their order: write beside, rename, flush the
  // folder, read back. The read-back names the final file, so it checks what ended up in place and
  // not the file beside it.
  const Case cases[] = {
      {"nothing flushed",
       durability(false, false, false),
       {"write /d/list.txt.new", "rename /d/list.txt.new /d/list.txt"}},
      {"bytes flushed",
       durability(true, false, false),
       {"write /d/list.txt.new flushed", "rename /d/list.txt.new /d/list.txt"}},
      {"bytes flushed, read back",
       durability(true, false, true),
       {"write /d/list.txt.new flushed", "rename /d/list.txt.new /d/list.txt", "read /d/list.txt"}},
      {"bytes and folder flushed",
       durability(true, true, false),
       {"write /d/list.txt.new flushed", "rename /d/list.txt.new /d/list.txt", "sync /d"}},
      {"everything",
       durability(true, true, true),
       {"write /d/list.txt.new flushed", "rename /d/list.txt.new /d/list.txt", "sync /d",
        "read /d/list.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::MemoryEnv memory;
    ASSERT_EQ(memory.makeFolder("/d"), OsResult::kOk);
    // The old file is written straight to the memory Env, under the recorder, so the preparation
    // does not show up in the calls.
    ASSERT_EQ(memory.writeFile(kFile, kOld, false), OsResult::kOk);
    RecordingEnv env(memory);
    // Without a Beside argument the name is the file's own plus ".new", and it is not looked at
    // first: no "kind" call is expected.
    EXPECT_EQ(replaceFile(env, kFile, kNew, c.durability), ReplaceResult::kOk);
    EXPECT_EQ(env.calls, c.calls);
    std::string now;
    ASSERT_EQ(memory.readFile(kFile, now), OsResult::kOk);
    EXPECT_EQ(now, kNew);
    EXPECT_EQ(memory.pathKind(kBeside), EntryKind::kMissing);
  }
}

// A failure before the rename leaves the old file as it was and nothing
// beside it; one after the rename leaves the new bytes in place (what to
// put back is the caller's) and nothing beside it.
TEST(ReplaceFile, EachFailingStepIsNamedAndLeavesTheFileWhole) {
  struct Case {
    const char* name;
    Op op;  // kCount: the read-back differs
    bool besideTaken;
    ReplaceResult result;
    const char* left;  // what the file holds afterwards
  };
  // The column of remaining bytes changes from kOld to kNew at the rename, the point from which
  // the new file is in place.
  const Case cases[] = {
      {"beside taken", Op::kCount, true, ReplaceResult::kBesideTaken, kOld},
      {"write", Op::kWriteFile, false, ReplaceResult::kWriteFailed, kOld},
      {"rename", Op::kRenameFile, false, ReplaceResult::kRenameFailed, kOld},
      {"folder flush", Op::kSyncTree, false, ReplaceResult::kFlushFailed, kNew},
      {"read-back", Op::kReadFile, false, ReplaceResult::kReadFailed, kNew},
      {"read-back differs", Op::kCount, false, ReplaceResult::kReadDiffers, kNew},
  };
  // Each failure is run with and without an old file, because "left as it was" then means either
  // the old bytes or no file at all.
  for (bool oldThere : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (oldThere ? "" : ", no old file"));
      platform::MemoryEnv memory;
      ASSERT_EQ(memory.makeFolder("/d"), OsResult::kOk);
      if (oldThere) {
        ASSERT_EQ(memory.writeFile(kFile, kOld, false), OsResult::kOk);
      }
      if (c.besideTaken) {
        ASSERT_EQ(memory.writeFile(kBeside, "someone's", false), OsResult::kOk);
      }
      FaultEnv faults(memory);
      // The recorder lies outside the fault Env, so a call that is made to fail is still recorded
      // before the fault answers it.
      RecordingEnv env(faults);
      if (c.op != Op::kCount) faults.failNth(c.op, 1, OsResult::kIoError);
      // A differing read-back is not an operating-system error: the read succeeds with other
      // bytes. It is therefore switched on here and not through failNth.
      env.changeReadBack = c.result == ReplaceResult::kReadDiffers;
      EXPECT_EQ(
          replaceFile(env, kFile, kNew, durability(true, true, true), Beside{.path = "", .mustBeFree = true}),
          c.result);
      std::string left;
      // Old bytes expected means that the rename did not happen, so with no old file to begin with
      // the name must still be missing.
      const bool oldStays = std::string(c.left) == kOld;
      if (oldStays && !oldThere) {
        EXPECT_EQ(memory.pathKind(kFile), EntryKind::kMissing);
      } else {
        // Read from the memory Env directly; through the recorder a changed read-back would alter
        // this result too.
        ASSERT_EQ(memory.readFile(kFile, left), OsResult::kOk);
        EXPECT_EQ(left, c.left);
      }
      if (c.besideTaken) {
        ASSERT_EQ(memory.readFile(kBeside, left), OsResult::kOk);
        EXPECT_EQ(left, "someone's");
        // Only the look at the name was made. Somebody else's file beside the list is neither
        // overwritten nor removed.
        EXPECT_EQ(env.calls, std::vector<std::string>{"kind /d/list.txt.new"});
      } else {
        EXPECT_EQ(memory.pathKind(kBeside), EntryKind::kMissing);
      }
    }
  }
}

// A write that fails part-way may leave bytes beside; they go again.
TEST(ReplaceFile, WhatAFailedWriteLeftBesideIsRemoved) {
  platform::MemoryEnv memory;
  ASSERT_EQ(memory.makeFolder("/d"), OsResult::kOk);
  ASSERT_EQ(memory.writeFile(kFile, kOld, false), OsResult::kOk);
  // Leaves the first three bytes, "new", in the file beside and then reports an error, as a disk
  // that fills up during a write might.
  struct HalfWrite : platform::ForwardingEnv {
    using ForwardingEnv::ForwardingEnv;
    OsResult writeFile(const std::string& path, const std::string& data, bool sync) override {
      (void)target_.writeFile(path, data.substr(0, 3), sync);
      return OsResult::kIoError;
    }
  } env(memory);
  // The cleanup must happen even when no durability at all is asked for.
  EXPECT_EQ(replaceFile(env, kFile, kNew, durability(false, false, false)), ReplaceResult::kWriteFailed);
  EXPECT_EQ(memory.pathKind(kBeside), EntryKind::kMissing);
  std::string left;
  ASSERT_EQ(memory.readFile(kFile, left), OsResult::kOk);
  EXPECT_EQ(left, kOld);
}

TEST(ReplaceFile, AFileBesideNamedByTheCallerIsUsedInstead) {
  platform::MemoryEnv memory;
  ASSERT_EQ(memory.makeFolder("/d"), OsResult::kOk);
  RecordingEnv env(memory);
  // The run's name goes between the file name and ".new", so two runs with different names do not
  // write to the same file beside the list.
  const std::string beside = runReplacementFileName(kFile, "1766000000-42");
  EXPECT_EQ(beside, "/d/list.txt.1766000000-42.new");
  EXPECT_EQ(replaceFile(env, kFile, kNew, durability(true, false, false),
                        Beside{.path = beside, .mustBeFree = true}),
            ReplaceResult::kOk);
  // There is no old file here, and the calls are the same as for a replacement, with the look at
  // the free name in front.
  EXPECT_EQ(env.calls, (std::vector<std::string>{"kind " + beside, "write " + beside + " flushed",
                                                 "rename " + beside + " /d/list.txt"}));
}

// ---- Names --------------------------------------------------------------------------

TEST(FileNames, ARunsReplacementFileIsKnownByItsNameAlone) {
  struct Case {
    const char* name;
    bool isRuns;
    const char* run;
  };
  // A run's name is two groups of digits joined by one hyphen. Leaving out either group, adding a
  // third, or using a letter makes the name foreign, as does another base name or ending.
  const Case cases[] = {
      {"datasource.ini.1766000000-4242.new", true, "1766000000-4242"},
      {"datasource.ini.1-2.new", true, "1-2"},
      {"datasource.ini.new", false, ""},
      {"datasource.ini..new", false, ""},
      {"datasource.ini.1766000000.new", false, ""},
      {"datasource.ini.-2.new", false, ""},
      {"datasource.ini.1-.new", false, ""},
      {"datasource.ini.1-2-3.new", false, ""},
      {"datasource.ini.1a-2.new", false, ""},
      {"datasource.ini.1-2.old", false, ""},
      {"datasource.inx.1-2.new", false, ""},
      {"upgrade-report.txt.1-2.new", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts with a value that no case produces, so a refused name can be seen to leave the output
    // alone.
    std::string run = "unchanged";
    EXPECT_EQ(parseRunReplacementFileName(c.name, kDataSourceIniFileName, run), c.isRuns);
    EXPECT_EQ(run, c.isRuns ? c.run : "unchanged");
    if (c.isRuns) {
      // Building and parsing have to be inverses: the run read from a name must give exactly that
      // name again.
      EXPECT_EQ(runReplacementFileName(kDataSourceIniFileName, c.run), c.name);
    }
  }
}

TEST(FileNames, StampedFolderNamesCountTheirAttemptsFromTheSecond) {
  // Every part but the year has one digit, so the names show the padding: 5:06:07 on 4 March
  // becomes "20260304-050607".
  const platform::LocalTime t{2026, 3, 4, 5, 6, 7};
  // The first attempt has no suffix; the second gets "-2", so there is no "-1".
  EXPECT_EQ(backupFolderName(t, 1), "backup-20260304-050607");
  EXPECT_EQ(backupFolderName(t, 2), "backup-20260304-050607-2");
  EXPECT_EQ(keptReplacedFolderName("/u/My Collection", t, 1), "/u/My Collection.replaced-20260304-050607");
  EXPECT_EQ(keptReplacedFolderName("/u/My Collection", t, 3), "/u/My Collection.replaced-20260304-050607-3");
}

}  // namespace
