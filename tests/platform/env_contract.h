// What every real Env does alike, as one value-parameterised GoogleTest
// suite over the real file system in a temporary folder: the separators,
// the current folder, listing, links never written through or removed with
// their targets, whole-file and in-place I/O, renames, syncTree, paths
// longer than 260 characters, the results of failing calls, the random range.
//
// How an Env's test program runs it (include this header from exactly one
// .cpp of the program):
//
//   env_contract::EnvMaker posixMaker() {
//     env_contract::EnvMaker maker;
//     maker.make = [] { return std::make_unique<platform::PosixEnv>(); };
//     maker.makeLink = [](const std::string& target, const std::string& link, bool toFolder) {
//       ... make it; return "" on success, else why this system cannot ...
//     };
//     return maker;
//   }
//   INSTANTIATE_TEST_SUITE_P(Posix, EnvContract, ::testing::Values(posixMaker()));
//
// A test that needs links is skipped, with makeLink's reason, where links
// cannot be made.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/path_rules.h"
#include "tests/support/temp_folder.h"

namespace env_contract {

struct EnvMaker {
  std::function<std::unique_ptr<platform::Env>()> make;
  // Makes a symbolic link at link to target (a folder link when toFolder).
  // "" on success, else why no link could be made here.
  std::function<std::string(const std::string& target, const std::string& link, bool toFolder)> makeLink;
};

using platform::EntryKind;
using platform::FolderEntry;
using platform::OsResult;
using testing_support::TempFolder;

// The path with every "/" written as "\" where that is a separator too
// (Windows); on POSIX as it is, where "\" would be part of a name.
inline std::string withBackslashes(std::string path) {
  if (platform::paths::kSeparator == '\\') std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

class EnvContract : public ::testing::TestWithParam<EnvMaker> {
 protected:
  void SetUp() override { env_ = GetParam().make(); }
  platform::Env& env() { return *env_; }
  // Makes a link or records why not (see linkProblem_).
  bool link(const std::string& target, const std::string& link, bool toFolder = false) {
    linkProblem_ = GetParam().makeLink(target, link, toFolder);
    return linkProblem_.empty();
  }

  TempFolder tmp_;
  std::string linkProblem_;

 private:
  std::unique_ptr<platform::Env> env_;
};

// Skips the calling test with the reason links cannot be made here.
#define ENV_CONTRACT_LINK_OR_SKIP(...) \
  if (!link(__VA_ARGS__)) GTEST_SKIP() << "needs symbolic links: " << linkProblem_

// On Windows "\" and "/" both separate names.
TEST_P(EnvContract, BothSeparatorsNameTheSamePathsOnWindows) {
  if (platform::paths::kSeparator != '\\') GTEST_SKIP() << "\\ is part of a name here";
  std::string sub = tmp_ / "a";
  std::replace(sub.begin(), sub.end(), '/', '\\');
  ASSERT_EQ(env().makeFolder(sub), OsResult::kOk);
  ASSERT_EQ(env().makeFolder(sub + "\\b"), OsResult::kOk);
  ASSERT_EQ(env().writeFile(sub + "\\b\\f.txt", "xyz", false), OsResult::kOk);
  EXPECT_EQ(testing_support::readFileBytes(tmp_ / "a/b/f.txt"), "xyz");
  EXPECT_EQ(env().pathKind(sub + "\\b"), EntryKind::kFolder);
  EXPECT_EQ(env().pathKind(tmp_.path() + "/a\\b/f.txt"), EntryKind::kFile);
  std::string back;
  EXPECT_EQ(env().readFile(sub + "\\b/f.txt", back), OsResult::kOk);
  EXPECT_EQ(back, "xyz");
  std::vector<FolderEntry> entries;
  EXPECT_EQ(env().listFolder(sub + "\\b", entries), OsResult::kOk);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(env().renameFile(sub + "\\b\\f.txt", sub + "\\b\\g.txt"), OsResult::kOk);
  EXPECT_EQ(env().removeFile(sub + "\\b\\g.txt"), OsResult::kOk);
  EXPECT_EQ(env().removeFolder(sub + "\\b"), OsResult::kOk);
  EXPECT_EQ(env().pathKind(tmp_ / "a/b"), EntryKind::kMissing);
}

// On POSIX a path is used as it is: "\" is part of a name, so "a\b" is
// one entry of the folder, never the entry b of a folder a.
TEST_P(EnvContract, ABackslashIsPartOfANameOnPosix) {
  if (platform::paths::kSeparator != '/') GTEST_SKIP() << "\\ separates names here";
  ASSERT_EQ(env().makeFolder(tmp_ / "a"), OsResult::kOk);
  ASSERT_EQ(env().writeFile(tmp_ / "a\\f.txt", "xyz", false), OsResult::kOk);
  EXPECT_EQ(env().pathKind(tmp_ / "a/f.txt"), EntryKind::kMissing);
  EXPECT_EQ(testing_support::readFileBytes(tmp_ / "a\\f.txt"), "xyz");
  ASSERT_EQ(env().makeFolder(tmp_ / "b\\c"), OsResult::kOk);
  EXPECT_EQ(env().pathKind(tmp_ / "b"), EntryKind::kMissing);
  EXPECT_EQ(env().pathKind(tmp_ / "b\\c"), EntryKind::kFolder);
  std::vector<FolderEntry> entries;
  ASSERT_EQ(env().listFolder(tmp_.path(), entries), OsResult::kOk);
  std::set<std::string> names;
  for (const FolderEntry& e : entries) names.insert(e.name);
  EXPECT_EQ(names, (std::set<std::string>{"a", "a\\f.txt", "b\\c"}));
  std::string back;
  EXPECT_EQ(env().readFile(tmp_ / "a\\f.txt", back), OsResult::kOk);
  EXPECT_EQ(back, "xyz");
  EXPECT_EQ(env().renameFile(tmp_ / "a\\f.txt", tmp_ / "a\\g.txt"), OsResult::kOk);
  EXPECT_EQ(env().removeFile(tmp_ / "a\\g.txt"), OsResult::kOk);
  EXPECT_EQ(env().removeFolder(tmp_ / "b\\c"), OsResult::kOk);
  std::unique_ptr<platform::FileLock> lock;
  EXPECT_EQ(env().lockFile(tmp_ / "a\\l", lock), OsResult::kOk);
  EXPECT_EQ(env().pathKind(tmp_ / "a/l"), EntryKind::kMissing);
  EXPECT_EQ(env().pathKind(tmp_ / "a\\l"), EntryKind::kFile);
}

// Relative paths are taken from the folder set last, and the folder the Env
// reports is that one.
TEST_P(EnvContract, RelativePathsStartAtTheCurrentFolder) {
  std::string before;
  ASSERT_EQ(env().currentFolder(before), OsResult::kOk);
  ASSERT_EQ(env().makeFolder(tmp_ / "here"), OsResult::kOk);
  ASSERT_EQ(env().setCurrentFolder(withBackslashes(tmp_ / "here")), OsResult::kOk);
  const OsResult wrote = env().writeFile("probe", "p", false);
  std::string now;
  const OsResult asked = env().currentFolder(now);
  const OsResult missing = env().setCurrentFolder(tmp_ / "missing");
  ASSERT_EQ(env().setCurrentFolder(before), OsResult::kOk);

  EXPECT_EQ(wrote, OsResult::kOk);
  EXPECT_EQ(testing_support::readFileBytes(tmp_ / "here/probe"), "p");
  ASSERT_EQ(asked, OsResult::kOk);
  EXPECT_EQ(env().pathKind(now + "/probe"), EntryKind::kFile) << now;
  EXPECT_EQ(missing, OsResult::kNotFound);
}

TEST_P(EnvContract, ListingGivesEachEntryOnceWithItsKind) {
  const std::string dir = tmp_ / "d";
  ASSERT_EQ(env().makeFolder(dir), OsResult::kOk);
  ASSERT_EQ(env().writeFile(dir + "/file", "1", false), OsResult::kOk);
  ASSERT_EQ(env().makeFolder(dir + "/folder"), OsResult::kOk);
  std::vector<FolderEntry> entries{{"stale", EntryKind::kFile}};
  ASSERT_EQ(env().listFolder(dir, entries), OsResult::kOk);
  std::map<std::string, EntryKind> got;
  for (const FolderEntry& e : entries) got[e.name] = e.kind;
  const std::map<std::string, EntryKind> expected{{"file", EntryKind::kFile}, {"folder", EntryKind::kFolder}};
  EXPECT_EQ(got, expected);
  EXPECT_EQ(entries.size(), expected.size());  // no "." or "..", nothing twice, "stale" gone
  for (const auto& [name, kind] : expected) EXPECT_EQ(env().pathKind(dir + "/" + name), kind) << name;
}

TEST_P(EnvContract, ListingAnEmptyOrMissingFolderOrAFile) {
  std::vector<FolderEntry> entries{{"stale", EntryKind::kFile}};
  EXPECT_EQ(env().listFolder(tmp_.path(), entries), OsResult::kOk);
  EXPECT_TRUE(entries.empty());
  entries.push_back({"stale", EntryKind::kFile});
  EXPECT_EQ(env().listFolder(tmp_ / "missing", entries), OsResult::kNotFound);
  EXPECT_TRUE(entries.empty());
  testing_support::writeFileBytes(tmp_ / "f", "x");
  EXPECT_EQ(env().listFolder(tmp_ / "f", entries), OsResult::kNotAFolder);
}

TEST_P(EnvContract, LinksAreListedAsLinksAndRemovedWithoutTheirTargets) {
  TempFolder outside;
  testing_support::writeFileBytes(outside / "keep.txt", "keep");
  ENV_CONTRACT_LINK_OR_SKIP(outside.path(), tmp_ / "linkToFolder", true);
  ENV_CONTRACT_LINK_OR_SKIP(outside / "keep.txt", tmp_ / "linkToFile");
  ENV_CONTRACT_LINK_OR_SKIP(tmp_ / "nothing", tmp_ / "dangling");
  std::vector<FolderEntry> entries;
  ASSERT_EQ(env().listFolder(tmp_.path(), entries), OsResult::kOk);
  EXPECT_EQ(entries.size(), 3u);
  for (const FolderEntry& e : entries) {
    EXPECT_EQ(e.kind, EntryKind::kLink) << e.name;
    EXPECT_EQ(env().pathKind(tmp_ / e.name), EntryKind::kLink) << e.name;
  }
  EXPECT_EQ(env().removeFolder(tmp_ / "linkToFolder"), OsResult::kNotAFolder);  // a link is not a folder
  for (const char* name : {"linkToFolder", "linkToFile", "dangling"}) {
    EXPECT_EQ(env().removeFile(tmp_ / name), OsResult::kOk) << name;
    EXPECT_EQ(env().pathKind(tmp_ / name), EntryKind::kMissing) << name;
  }
  EXPECT_EQ(testing_support::readFileBytes(outside / "keep.txt"), "keep");
}

// A link planted where the tool creates a file (an index file in the Palm
// folder, a file of the new library) must not let a write land wherever it
// points: the write is refused and the link's target keeps its bytes.
TEST_P(EnvContract, CreatingAFileNeverWritesThroughALink) {
  TempFolder outside;
  testing_support::writeFileBytes(outside / "victim", "precious");
  ENV_CONTRACT_LINK_OR_SKIP(outside / "victim", tmp_ / "index0.ntx");
  ENV_CONTRACT_LINK_OR_SKIP(outside / "absent", tmp_ / "dangling");

  std::unique_ptr<platform::UpdateFile> update;
  struct Case {
    const char* what;
    OsResult got;
  };
  const Case cases[] = {
      {"writeFile", env().writeFile(tmp_ / "index0.ntx", "x", false)},
      {"writeFile synced", env().writeFile(tmp_ / "index0.ntx", "x", true)},
      {"openForUpdate create", env().openForUpdate(tmp_ / "index0.ntx", true, update)},
      {"writeFile to a dangling link", env().writeFile(tmp_ / "dangling", "x", false)},
      {"openForUpdate create at a dangling link", env().openForUpdate(tmp_ / "dangling", true, update)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, OsResult::kDenied) << c.what;
  EXPECT_EQ(update, nullptr);
  EXPECT_EQ(testing_support::readFileBytes(outside / "victim"), "precious");
  EXPECT_EQ(env().pathKind(outside / "absent"), EntryKind::kMissing);

  // An existing table reached through a link still opens in place.
  ASSERT_EQ(env().openForUpdate(tmp_ / "index0.ntx", false, update), OsResult::kOk);
  std::string head;
  ASSERT_EQ(update->read(0, 8, head), OsResult::kOk);
  EXPECT_EQ(head, "precious");
}

// One run per user folder: a second lock on the same file is refused while
// the first is held, in one process as in two, and taken once it is gone;
// the lock file is made when missing and stays; a link is never locked.
TEST_P(EnvContract, AFileLockExcludesASecondHolderUntilItIsReleased) {
  const std::string path = tmp_ / "upgrade.lock";
  std::unique_ptr<platform::FileLock> first;
  ASSERT_EQ(env().lockFile(path, first), OsResult::kOk);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(env().pathKind(path), EntryKind::kFile);

  std::unique_ptr<platform::FileLock> second;
  EXPECT_EQ(env().lockFile(path, second), OsResult::kBusy);
  EXPECT_EQ(second, nullptr);
  std::unique_ptr<platform::Env> other = GetParam().make();
  EXPECT_EQ(other->lockFile(withBackslashes(path), second), OsResult::kBusy);

  first.reset();
  EXPECT_EQ(other->lockFile(path, second), OsResult::kOk);
  EXPECT_NE(second, nullptr);
  second.reset();
  EXPECT_EQ(env().pathKind(path), EntryKind::kFile);

  EXPECT_EQ(env().lockFile(tmp_ / "missing/upgrade.lock", first), OsResult::kNotFound);
  TempFolder outside;
  testing_support::writeFileBytes(outside / "victim", "precious");
  ENV_CONTRACT_LINK_OR_SKIP(outside / "victim", tmp_ / "linked.lock");
  EXPECT_EQ(env().lockFile(tmp_ / "linked.lock", first), OsResult::kDenied);
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(testing_support::readFileBytes(outside / "victim"), "precious");
}

TEST_P(EnvContract, SyncTreeFlushesAnExistingFolderOnly) {
  ASSERT_EQ(env().makeFolder(tmp_ / "sub"), OsResult::kOk);
  testing_support::writeFileBytes(tmp_ / "f", "x");
  testing_support::writeFileBytes(tmp_ / "sub/g", "y");
  EXPECT_EQ(env().syncTree(tmp_.path()), OsResult::kOk);
  EXPECT_EQ(env().syncTree(tmp_ / "gone"), OsResult::kNotFound);
  EXPECT_EQ(env().syncTree(tmp_ / "f"), OsResult::kNotAFolder);
}

// A file's stamp is its length and time of last change, read without the
// file: it moves with the file, and any change of either shows.
TEST_P(EnvContract, AFileStampIsItsLengthAndTimeOfLastChange) {
  testing_support::writeFileBytes(tmp_ / "a", "abc");
  const auto when = std::filesystem::last_write_time(tmp_ / "a");
  platform::FileStamp first;
  ASSERT_EQ(env().fileStamp(tmp_ / "a", first), OsResult::kOk);
  EXPECT_EQ(first.size, 3u);
  ASSERT_EQ(env().renameFile(tmp_ / "a", tmp_ / "b"), OsResult::kOk);
  platform::FileStamp moved;
  ASSERT_EQ(env().fileStamp(tmp_ / "b", moved), OsResult::kOk);
  EXPECT_TRUE(moved == first);
  testing_support::writeFileBytes(tmp_ / "b", "abd");
  std::filesystem::last_write_time(tmp_ / "b", when + std::chrono::seconds(2));
  platform::FileStamp rewritten;
  ASSERT_EQ(env().fileStamp(tmp_ / "b", rewritten), OsResult::kOk);
  EXPECT_EQ(rewritten.size, 3u);
  EXPECT_NE(rewritten.modified, first.modified);
  platform::FileStamp none;
  EXPECT_EQ(env().fileStamp(tmp_ / "gone", none), OsResult::kNotFound);
}

TEST_P(EnvContract, RenameMovesAFolderBesideIt) {
  ASSERT_EQ(env().makeFolder(tmp_ / "lib.new"), OsResult::kOk);
  testing_support::writeFileBytes(tmp_ / "lib.new/Library.txt", "3.0");
  ASSERT_EQ(env().renameFile(tmp_ / "lib.new", tmp_ / "lib"), OsResult::kOk);
  EXPECT_EQ(testing_support::readFileBytes(tmp_ / "lib/Library.txt"), "3.0");
  EXPECT_EQ(env().pathKind(tmp_ / "lib.new"), EntryKind::kMissing);
}

TEST_P(EnvContract, RenameReplacesTheTarget) {
  testing_support::writeFileBytes(tmp_ / "new", "new");
  testing_support::writeFileBytes(tmp_ / "old", "old");
  ASSERT_EQ(env().renameFile(tmp_ / "new", tmp_ / "old"), OsResult::kOk);
  EXPECT_EQ(testing_support::readFileBytes(tmp_ / "old"), "new");
  EXPECT_EQ(env().pathKind(tmp_ / "new"), EntryKind::kMissing);
}

TEST_P(EnvContract, OsFailuresMapToTheirResults) {
  ASSERT_EQ(env().makeFolder(tmp_ / "full"), OsResult::kOk);
  testing_support::writeFileBytes(tmp_ / "full/x", "x");
  testing_support::writeFileBytes(tmp_ / "file", "x");
  std::string out;
  std::unique_ptr<platform::UpdateFile> update;

  struct Case {
    const char* what;
    OsResult got;
    OsResult expected;
  };
  const Case cases[] = {
      {"makeFolder existing", env().makeFolder(tmp_ / "full"), OsResult::kExists},
      {"makeFolder under missing", env().makeFolder(tmp_ / "no/such"), OsResult::kNotFound},
      {"makeFolder under a file", env().makeFolder(tmp_ / "file/sub"), OsResult::kNotAFolder},
      {"removeFolder not empty", env().removeFolder(tmp_ / "full"), OsResult::kNotEmpty},
      {"removeFolder missing", env().removeFolder(tmp_ / "gone"), OsResult::kNotFound},
      {"removeFolder on a file", env().removeFolder(tmp_ / "file"), OsResult::kNotAFolder},
      {"removeFile missing", env().removeFile(tmp_ / "gone"), OsResult::kNotFound},
      {"removeFile on a folder", env().removeFile(tmp_ / "full"), OsResult::kDenied},
      {"readFile missing", env().readFile(tmp_ / "gone", out), OsResult::kNotFound},
      {"readFile of a folder", env().readFile(tmp_ / "full", out), OsResult::kDenied},
      {"writeFile under missing", env().writeFile(tmp_ / "no/f", "x", false), OsResult::kNotFound},
      {"renameFile missing", env().renameFile(tmp_ / "gone", tmp_ / "g2"), OsResult::kNotFound},
      {"openForUpdate missing", env().openForUpdate(tmp_ / "gone", false, update), OsResult::kNotFound},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
  EXPECT_EQ(update, nullptr);
  // Nothing was removed or replaced by the failing calls.
  EXPECT_EQ(testing_support::readFileBytes(tmp_ / "full/x"), "x");
  EXPECT_EQ(testing_support::readFileBytes(tmp_ / "file"), "x");
}

TEST_P(EnvContract, WholeFilesKeepEveryByte) {
  const std::string bytes("a\r\nb\n\0\xff\x1a end", 11);
  for (bool sync : {false, true}) {
    ASSERT_EQ(env().writeFile(tmp_ / "f", bytes, sync), OsResult::kOk);
    std::string back;
    ASSERT_EQ(env().readFile(tmp_ / "f", back), OsResult::kOk);
    EXPECT_EQ(back, bytes);
  }
  // Rewriting truncates; an empty file reads as empty.
  ASSERT_EQ(env().writeFile(tmp_ / "f", "", false), OsResult::kOk);
  std::string back = "stale";
  ASSERT_EQ(env().readFile(tmp_ / "f", back), OsResult::kOk);
  EXPECT_EQ(back, "");
  // Larger than one read buffer.
  std::string big(200000, 'q');
  big[150000] = '\0';
  ASSERT_EQ(env().writeFile(tmp_ / "big", big, true), OsResult::kOk);
  ASSERT_EQ(env().readFile(tmp_ / "big", back), OsResult::kOk);
  EXPECT_EQ(back, big);
}

TEST_P(EnvContract, UpdateFileReadsWritesGrowsAndTruncates) {
  testing_support::writeFileBytes(tmp_ / "u", "0123456789");
  std::unique_ptr<platform::UpdateFile> f;
  ASSERT_EQ(env().openForUpdate(tmp_ / "u", false, f), OsResult::kOk);
  ASSERT_NE(f, nullptr);
  uint64_t size = 0;
  EXPECT_EQ(f->size(size), OsResult::kOk);
  EXPECT_EQ(size, 10u);
  std::string out;
  EXPECT_EQ(f->read(3, 4, out), OsResult::kOk);
  EXPECT_EQ(out, "3456");
  EXPECT_EQ(f->read(8, 3, out), OsResult::kIoError);   // only two bytes left
  EXPECT_EQ(f->read(20, 1, out), OsResult::kIoError);  // wholly past the end
  EXPECT_EQ(f->write(2, "ab"), OsResult::kOk);
  EXPECT_EQ(f->write(12, "Z"), OsResult::kOk);  // past the end: the gap reads as zero bytes
  EXPECT_EQ(f->sync(), OsResult::kOk);
  EXPECT_EQ(f->size(size), OsResult::kOk);
  EXPECT_EQ(size, 13u);
  f.reset();
  EXPECT_EQ(testing_support::readFileBytes(tmp_ / "u"), std::string("01ab456789\0\0Z", 13));

  // create=true truncates an existing file and makes a missing one.
  ASSERT_EQ(env().openForUpdate(tmp_ / "u", true, f), OsResult::kOk);
  EXPECT_EQ(f->size(size), OsResult::kOk);
  EXPECT_EQ(size, 0u);
  ASSERT_EQ(env().openForUpdate(withBackslashes(tmp_ / "fresh"), true, f), OsResult::kOk);
  EXPECT_EQ(f->write(0, "hi"), OsResult::kOk);
  f.reset();
  EXPECT_EQ(testing_support::readFileBytes(tmp_ / "fresh"), "hi");
}

// Folders nested past 260 characters, reached by absolute paths and by
// relative ones with "." and ".." steps: every call works there as anywhere.
TEST_P(EnvContract, PathsLongerThan260CharactersWork) {
  std::string deep = tmp_.path();
  std::string relative = ".";
  for (int i = 0; i < 8; ++i) {
    const std::string step = std::string(40, static_cast<char>('a' + i));
    deep += "/" + step;
    relative += "/" + step;
    ASSERT_EQ(env().makeFolder(deep), OsResult::kOk) << deep.size();
  }
  ASSERT_GT(deep.size(), 300u);
  const std::string file = deep + "/f.txt";
  ASSERT_EQ(env().writeFile(file, "long", true), OsResult::kOk);
  EXPECT_EQ(env().pathKind(file), EntryKind::kFile);
  std::string back;
  EXPECT_EQ(env().readFile(withBackslashes(file), back), OsResult::kOk);
  EXPECT_EQ(back, "long");
  std::vector<FolderEntry> entries;
  EXPECT_EQ(env().listFolder(deep, entries), OsResult::kOk);
  EXPECT_EQ(entries.size(), 1u);
  std::unique_ptr<platform::UpdateFile> update;
  ASSERT_EQ(env().openForUpdate(file, false, update), OsResult::kOk);
  EXPECT_EQ(update->write(4, "er"), OsResult::kOk);
  update.reset();
  EXPECT_EQ(env().renameFile(file, deep + "/g.txt"), OsResult::kOk);
  EXPECT_EQ(env().syncTree(tmp_.path()), OsResult::kOk);

  std::string before;
  ASSERT_EQ(env().currentFolder(before), OsResult::kOk);
  ASSERT_EQ(env().setCurrentFolder(tmp_.path()), OsResult::kOk);
  const std::string winding = relative + "/../" + relative.substr(relative.rfind('/') + 1) + "/./g.txt";
  const OsResult readRelative = env().readFile(winding, back);
  ASSERT_EQ(env().setCurrentFolder(before), OsResult::kOk);
  EXPECT_EQ(readRelative, OsResult::kOk) << winding;
  EXPECT_EQ(back, "longer");

  EXPECT_EQ(env().removeFile(deep + "/g.txt"), OsResult::kOk);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(env().removeFolder(deep), OsResult::kOk);
    deep.resize(deep.rfind('/'));
  }
  EXPECT_EQ(env().pathKind(deep + "/" + std::string(40, 'a')), EntryKind::kMissing);
}

TEST_P(EnvContract, RandomValuesStayInRangeAndVary) {
  std::set<uint32_t> seen;
  for (int i = 0; i < 10000; ++i) {
    uint32_t v = env().random();
    ASSERT_LE(v, 32767u);
    seen.insert(v);
  }
  EXPECT_GT(seen.size(), 5000u);
  // The high half of the range is reached too.
  EXPECT_GT(*seen.rbegin(), 30000u);
  EXPECT_LT(*seen.begin(), 3000u);
}

}  // namespace env_contract
