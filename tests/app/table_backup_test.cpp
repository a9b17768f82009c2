// The backup of the 2.0 tables, and the progress it tells between its long
// calls. Putting a book's tables back from a
// backup: the book's table and memo file come back byte for byte and
// nothing is left beside them; other books' tables, a link in a table's
// place, a file of the copy's name and a backup without the book are left
// alone with their codes. A backup folder is the run's its marker names;
// stopped backups of any run are cleared, other folders of their names kept.
#include "app/table_backup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/env.h"
#include "tests/support/fault_env.h"
#include "tests/support/temp_folder.h"

namespace {

using testing_support::readFileBytes;
using testing_support::TempFolder;
using testing_support::writeFileBytes;

class RestoreBookTables : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(folder20_);
    writeFileBytes(folder20_ + "/Book1.dbf", "table one");
    writeFileBytes(folder20_ + "/Book1.DBT", "memo one");
    writeFileBytes(folder20_ + "/Book2.dbf", "table two");
    ASSERT_EQ(backUpTables(platform::Env::system(), folder20_, "1766000000-12345", backup_), 0u);
  }
  TempFolder temp_;
  const std::string folder20_ = temp_ / "tessary";
  std::string backup_;
};

TEST_F(RestoreBookTables, TheBooksTablesComeBackByteForByte) {
  writeFileBytes(folder20_ + "/Book1.dbf", "damaged");
  writeFileBytes(folder20_ + "/Book1.DBT", "damaged memo");
  writeFileBytes(folder20_ + "/Book2.dbf", "changed on purpose");
  EXPECT_EQ(restoreBookTables(platform::Env::system(), folder20_, backup_, "book1"), 0u);
  EXPECT_EQ(readFileBytes(folder20_ + "/Book1.dbf"), "table one");
  EXPECT_EQ(readFileBytes(folder20_ + "/Book1.DBT"), "memo one");
  EXPECT_EQ(readFileBytes(folder20_ + "/Book2.dbf"), "changed on purpose");
  for (const auto& entry : std::filesystem::directory_iterator(folder20_)) {
    EXPECT_EQ(entry.path().filename().string().find(".restoring"), std::string::npos);
  }
}

TEST_F(RestoreBookTables, ABookTheBackupDoesNotHoldIsRefused) {
  EXPECT_EQ(restoreBookTables(platform::Env::system(), folder20_, backup_, "Book3"),
            uint32_t{BACKUP_LIST_FAILED});
  EXPECT_EQ(restoreBookTables(platform::Env::system(), folder20_, backup_, "Book"),
            uint32_t{BACKUP_LIST_FAILED});
}

TEST_F(RestoreBookTables, AFileOfTheCopysNameIsNeitherWrittenNorRemoved) {
  writeFileBytes(folder20_ + "/Book1.dbf", "damaged");
  writeFileBytes(folder20_ + "/Book1.dbf.restoring", "the person's own");
  EXPECT_EQ(restoreBookTables(platform::Env::system(), folder20_, backup_, "Book1"),
            uint32_t{BACKUP_WRITE_FAILED});
  EXPECT_EQ(readFileBytes(folder20_ + "/Book1.dbf.restoring"), "the person's own");
  EXPECT_EQ(readFileBytes(folder20_ + "/Book1.dbf"), "damaged");
}

TEST_F(RestoreBookTables, ALinkInATablesPlaceIsNotReplaced) {
  SKIP_WITHOUT_SYMBOLIC_LINKS();
  writeFileBytes(temp_ / "victim", "precious");
  std::filesystem::remove(folder20_ + "/Book1.DBT");
  std::filesystem::create_symlink(temp_ / "victim", folder20_ + "/Book1.DBT");
  EXPECT_EQ(restoreBookTables(platform::Env::system(), folder20_, backup_, "Book1"),
            uint32_t{BACKUP_WRITE_FAILED});
  EXPECT_EQ(readFileBytes(temp_ / "victim"), "precious");
  EXPECT_TRUE(std::filesystem::is_symlink(folder20_ + "/Book1.DBT"));
}

// A disk that answers yes but does not do it all: a write to a path ending
// in spoiledEnd keeps its first byte changed; a rename onto a path ending in
// stuckEnd is reported done and does nothing.
class LyingDisk : public testing_support::FaultEnv {
 public:
  LyingDisk() : FaultEnv(platform::Env::system()) {}
  platform::OsResult writeFile(const std::string& path, const std::string& data, bool sync) override {
    std::string kept = data;
    if (endsIn(path, spoiledEnd) && !kept.empty()) kept[0] ^= 1;
    return FaultEnv::writeFile(path, kept, sync);
  }
  platform::OsResult renameFile(const std::string& from, const std::string& to) override {
    if (endsIn(to, stuckEnd)) return platform::OsResult::kOk;
    return FaultEnv::renameFile(from, to);
  }
  std::string spoiledEnd = "\n";  // no path ends so
  std::string stuckEnd = "\n";

 private:
  static bool endsIn(const std::string& path, const std::string& end) {
    return path.size() >= end.size() && path.compare(path.size() - end.size(), end.size(), end) == 0;
  }
};

// A copy in the backup that reads back different from the table read is a
// mismatch: the backup folder goes, and the tables stay as they are.
TEST(BackUpTables, ACopyThatReadsBackDifferentIsAMismatchAndLeavesNoBackup) {
  TempFolder temp;
  const std::string folder20 = temp / "tessary";
  std::filesystem::create_directories(folder20);
  writeFileBytes(folder20 + "/Book1.dbf", "table one");
  writeFileBytes(folder20 + "/Book1.dbt", "memo one");
  LyingDisk env;
  env.spoiledEnd = ".partial/Book1.dbt";
  std::string backup;
  EXPECT_EQ(backUpTables(env, folder20, "1766000000-12345", backup), uint32_t{BACKUP_MISMATCH});
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(folder20)) {
    left.push_back(entry.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"Book1.dbf", "Book1.dbt"}));
  EXPECT_EQ(readFileBytes(folder20 + "/Book1.dbt"), "memo one");
}

// A table put back from the backup is flushed once it is in place and read
// back: a flush that fails, or a table that does not read back as the
// backup's copy, is reported with its code.
TEST_F(RestoreBookTables, ATableNotFlushedOrNotReadBackWholeIsReported) {
  struct Case {
    const char* what;
    std::function<void(LyingDisk& env)> arrange;
    uint32_t code;
  };
  const Case cases[] = {
      {"the flush of the 2.0 folder fails",
       [&](LyingDisk& env) {
         env.failPathEnding(testing_support::FaultEnv::Op::kSyncTree, "/tessary",
                            platform::OsResult::kIoError);
       },
       BACKUP_WRITE_FAILED},
      {"the rename over the table is lost", [](LyingDisk& env) { env.stuckEnd = "tessary/Book1.dbf"; },
       BACKUP_MISMATCH},
      {"the table cannot be read back",
       [](LyingDisk& env) {
         env.failPathEnding(testing_support::FaultEnv::Op::kReadFile, "tessary/Book1.dbf",
                            platform::OsResult::kIoError);
       },
       BACKUP_MISMATCH},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFileBytes(folder20_ + "/Book1.dbf", "damaged");
    std::filesystem::remove(folder20_ + "/Book1.dbf.restoring");
    LyingDisk env;
    c.arrange(env);
    EXPECT_EQ(restoreBookTables(env, folder20_, backup_, "Book1"), c.code);
  }
}

// A backup folder is this run's only while its marker names the run: one
// whose marker another run wrote meanwhile is neither renamed nor removed.
class MarkerTakenAtFlush : public platform::ForwardingEnv {
 public:
  MarkerTakenAtFlush() : ForwardingEnv(platform::Env::system()) {}
  platform::OsResult syncTree(const std::string& path) override {
    const std::string partial = ".partial";
    if (path.size() > partial.size() &&
        path.compare(path.size() - partial.size(), partial.size(), partial) == 0) {
      folder = path;
      const std::string marker = readFileBytes(path + "/" + kBackupMarkerName);
      writeFileBytes(path + "/" + kBackupMarkerName,
                     marker.substr(0, marker.rfind("run ")) + "run 1766000001-7\r\n");
    }
    return target_.syncTree(path);
  }
  std::string folder;
};

TEST(BackUpTables, AFolderWhoseMarkerNamesAnotherRunIsNotTakenForThisRunsBackup) {
  TempFolder temp;
  const std::string folder20 = temp / "tessary";
  std::filesystem::create_directories(folder20);
  writeFileBytes(folder20 + "/Book1.dbf", "table one");
  MarkerTakenAtFlush env;
  std::string backup;
  EXPECT_EQ(backUpTables(env, folder20, "1766000000-12345", backup), uint32_t{BACKUP_WRITE_FAILED});
  ASSERT_FALSE(env.folder.empty());
  // Left as the other run has it: its marker and the copy.
  EXPECT_EQ(readFileBytes(env.folder + "/Book1.dbf"), "table one");
  EXPECT_NE(readFileBytes(env.folder + "/" + kBackupMarkerName).find("run 1766000001-7\r\n"),
            std::string::npos);
  size_t folders = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder20))
    folders += entry.is_directory() ? 1 : 0;
  EXPECT_EQ(folders, 1u);
}

// The marker goes in first: a backup whose marker cannot be written is not
// made at all, and nothing of it stays.
TEST(BackUpTables, ABackupWhoseMarkerCannotBeWrittenFailsAndLeavesNoFolder) {
  TempFolder temp;
  const std::string folder20 = temp / "tessary";
  std::filesystem::create_directories(folder20);
  writeFileBytes(folder20 + "/Book1.dbf", "table one");
  testing_support::FaultEnv env(platform::Env::system());
  env.failPathEnding(testing_support::FaultEnv::Op::kWriteFile, kBackupMarkerName,
                     platform::OsResult::kIoError);
  std::string backup;
  EXPECT_EQ(backUpTables(env, folder20, "1766000000-12345", backup), uint32_t{BACKUP_WRITE_FAILED});
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder20)) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"Book1.dbf"});
}

// The backup's long calls and the progress told between them, in one log:
// a path is shown by its name, "backup/" before it inside the backup folder.
class BackupCallLog : public platform::ForwardingEnv {
 public:
  BackupCallLog() : ForwardingEnv(platform::Env::system()) {}
  platform::OsResult readFile(const std::string& path, std::string& out) override {
    log.push_back("read " + shown(path));
    return target_.readFile(path, out);
  }
  platform::OsResult writeFile(const std::string& path, const std::string& data, bool sync) override {
    log.push_back("write " + shown(path));
    return target_.writeFile(path, data, sync);
  }
  platform::OsResult syncTree(const std::string& path) override {
    log.push_back("flush " + shown(path));
    return target_.syncTree(path);
  }
  std::vector<std::string> log;

 private:
  static std::string shown(const std::string& path) {
    const std::filesystem::path p(path);
    const bool inBackup = p.parent_path().filename().string().rfind("backup-", 0) == 0;
    if (p.filename().string().rfind("backup-", 0) == 0) return "backup";
    return (inBackup ? "backup/" : "") + p.filename().string();
  }
};

// The progress is told before each read, write and read-back of a copy and
// before the flush, and once the backup is whole, so that a window answers
// between them however large a table is; it changes nothing in the backup.
TEST(BackUpTables, TellsTheProgressBetweenItsLongCalls) {
  TempFolder temp;
  const std::string folder20 = temp / "tessary";
  std::filesystem::create_directories(folder20);
  writeFileBytes(folder20 + "/Book1.dbf", "table one");
  writeFileBytes(folder20 + "/Book1.dbt", "memo one");
  writeFileBytes(folder20 + "/Book1.ntx", "scratch index");
  BackupCallLog env;
  std::string backup;
  auto progress = [&env](size_t file, size_t files) {
    env.log.push_back("progress " + std::to_string(file) + " of " + std::to_string(files));
  };
  ASSERT_EQ(backUpTables(env, folder20, "1766000000-12345", backup, progress), 0u);
  const std::vector<std::string> expected = {
      "write backup/" + std::string(kBackupMarkerName),
      "progress 1 of 2",
      "read Book1.dbf",
      "progress 1 of 2",
      "write backup/Book1.dbf",
      "progress 1 of 2",
      "read backup/Book1.dbf",
      "progress 2 of 2",
      "read Book1.dbt",
      "progress 2 of 2",
      "write backup/Book1.dbt",
      "progress 2 of 2",
      "read backup/Book1.dbt",
      "progress 2 of 2",
      "flush backup",
      // The marker is read again before the rename; the named folder is
      // flushed once more.
      "read backup/" + std::string(kBackupMarkerName),
      "flush backup",
      "progress 2 of 2",
  };
  EXPECT_EQ(env.log, expected);
  EXPECT_EQ(readFileBytes(backup + "/Book1.dbt"), "memo one");

  // Without tables the flushes are still told; a failed backup is not told
  // it is whole.
  TempFolder empty;
  std::filesystem::create_directories(empty / "tessary");
  BackupCallLog quiet;
  std::vector<std::string> told;
  auto note = [&told](size_t file, size_t files) {
    told.push_back(std::to_string(file) + " of " + std::to_string(files));
  };
  ASSERT_EQ(backUpTables(quiet, empty / "tessary", "1766000000-12345", backup, note), 0u);
  EXPECT_EQ(told, (std::vector<std::string>{"0 of 0", "0 of 0"}));
  testing_support::FaultEnv failing(platform::Env::system());
  failing.failPathEnding(testing_support::FaultEnv::Op::kSyncTree, ".partial", platform::OsResult::kIoError);
  told.clear();
  EXPECT_EQ(backUpTables(failing, folder20, "1766000000-12345", backup, note), uint32_t{BACKUP_WRITE_FAILED});
  EXPECT_EQ(told,
            (std::vector<std::string>{"1 of 2", "1 of 2", "1 of 2", "2 of 2", "2 of 2", "2 of 2", "2 of 2"}));
}

// Stopped backups go whichever run's id their marker names; a marker that
// is not this tool's keeps its folder.
TEST(ClearStoppedBackups, RemovesStoppedBackupsOfAnyRunAndKeepsOthers) {
  TempFolder temp;
  const std::string folder20 = temp / "tessary";
  std::filesystem::create_directories(folder20);
  writeFileBytes(folder20 + "/Book1.dbf", "table one");
  std::string whole;
  ASSERT_EQ(backUpTables(platform::Env::system(), folder20, "1766000000-12345", whole), 0u);
  const std::string marker = readFileBytes(whole + "/" + kBackupMarkerName);
  const std::string head = marker.substr(0, marker.rfind("run "));
  struct Case {
    const char* folder;
    std::string marker;
    bool copy;  // a table copy beside the marker
    bool removed;
  };
  const Case cases[] = {
      {"backup-1.partial", head + "run 1766000099-3\r\n", true, true},
      {"backup-2.partial", head + "run 17660", false, true},  // cut short by a stop
      {"backup-3.partial", head, true, true},                 // a marker naming no run
      {"backup-4.partial", head + "run someone\r\n", true, false},
  };
  for (const Case& c : cases) {
    std::filesystem::create_directories(folder20 + "/" + c.folder);
    writeFileBytes(folder20 + "/" + c.folder + "/" + kBackupMarkerName, c.marker);
    if (c.copy) writeFileBytes(folder20 + "/" + c.folder + "/Book1.dbf", "copy");
  }
  std::vector<std::string> kept;
  EXPECT_EQ(clearStoppedBackups(platform::Env::system(), folder20, kept), 3u);
  for (const Case& c : cases) {
    EXPECT_EQ(std::filesystem::exists(folder20 + "/" + c.folder), !c.removed) << c.folder;
  }
  EXPECT_EQ(kept, std::vector<std::string>{folder20 + "/backup-4.partial"});
  EXPECT_EQ(readFileBytes(whole + "/Book1.dbf"), "table one");
}

}  // namespace
