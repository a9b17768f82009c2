// The file-system utilities: makePath's walk (on a fake folder set and on real
// folders), deleteTree on real trees with links, and every result code, the
// OS failures provoked through FaultEnv.
#include "wiki/datasource_new/file_system.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/path_rules.h"
#include "tests/support/fault_env.h"
#include "tests/support/temp_folder.h"
#include "wiki/datasource_new/core_types.h"

namespace {

using platform::EntryKind;
using platform::Env;
using platform::OsResult;
using testing_support::FaultEnv;
using testing_support::TempFolder;

// An Env whose folders are a set of names: pathKind finds them (ignoring a
// trailing separator), makeFolder records and adds them. Nothing touches
// the disk.
class FakeFolders : public platform::ForwardingEnv {
 public:
  // The real Env is only the target for calls that are not overridden; the ones below answer from
  // memory.
  explicit FakeFolders(std::set<std::string> existing)
      : ForwardingEnv(Env::system()), existing_(std::move(existing)) {}
  EntryKind pathKind(const std::string& path) override {
    std::string p = path;
    while (p.size() > 1 && platform::isSeparator(p.back())) p.pop_back();
    return existing_.count(p) ? EntryKind::kFolder : EntryKind::kMissing;
  }
  OsResult makeFolder(const std::string& path) override {
    created.push_back(path);
    // A created folder exists from then on, so a later look at the same name, also one written
    // with a trailing separator, finds it.
    existing_.insert(path);
    return OsResult::kOk;
  }
  // Lets a test choose any current folder, even one that could not exist on this system or is too
  // long for the buffer.
  OsResult currentFolder(std::string& out) override {
    out = current;
    return OsResult::kOk;
  }
  std::vector<std::string> created;
  std::string current;

 private:
  std::set<std::string> existing_;
};

// Records the paths deleteTree removes, in order, and passes them on.
class RemovalRecorder : public platform::ForwardingEnv {
 public:
  RemovalRecorder() : ForwardingEnv(Env::system()) {}
  OsResult removeFile(const std::string& path) override {
    // Noted before the call is passed on, so the order is that of the attempts, whether or not
    // they succeed.
    removed.push_back(path);
    return target_.removeFile(path);
  }
  OsResult removeFolder(const std::string& path) override {
    removed.push_back(path);
    return target_.removeFolder(path);
  }
  std::vector<std::string> removed;
};

// Keeps the order in which the system lists the folder, which the tests on removal order depend
// on.
std::vector<std::string> listNames(const std::string& folder) {
  std::vector<platform::FolderEntry> entries;
  EXPECT_EQ(Env::system().listFolder(folder, entries), platform::OsResult::kOk) << folder;
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  return names;
}

// a/1.txt, a/b/2.txt, a/b/c/3.txt, a/empty/, top.txt under root.
void buildTree(const std::string& root) {
  // The tree has four files and four folders below root, with one folder empty and one three
  // levels down.
  Env& env = Env::system();
  // An ASSERT in a helper returns only from the helper; the calling test goes on and is still
  // marked as failed.
  ASSERT_EQ(makePath(env, root + "/a/b/c"), 0u);
  ASSERT_EQ(makePath(env, root + "/a/empty"), 0u);
  testing_support::writeFileBytes(root + "/a/1.txt", "1");
  testing_support::writeFileBytes(root + "/a/b/2.txt", "2");
  testing_support::writeFileBytes(root + "/a/b/c/3.txt", "3");
  testing_support::writeFileBytes(root + "/top.txt", "t");
}

class FileSystemTest : public ::testing::Test {
 protected:
  // The last error outlives a test, so it is cleared before each one.
  void SetUp() override { setLastErrorCode(0); }
  TempFolder tmp;
};

// ---- pathExists -------------------------------------------------------------

TEST_F(FileSystemTest, PathExistsForFilesFoldersAndLinks) {
  testing_support::writeFileBytes(tmp / "f", "x");
  SKIP_WITHOUT_SYMBOLIC_LINKS();
  // The target is never created. Following the link would report a missing path although the name
  // is taken.
  std::filesystem::create_symlink(tmp / "nowhere", tmp / "dangling");
  struct Case {
    std::string path;
    bool exists;
  };
  const Case cases[] = {
      {tmp.path(), true},  {tmp / "f", true},          {tmp / "dangling", true},  // the link itself is there
      {tmp / "no", false}, {tmp / "no/deeper", false}, {"", false},
  };
  for (const Case& c : cases) {
    // Starts as the opposite of what is expected, so a call that leaves the output unset fails in
    // either case.
    bool exists = !c.exists;
    // A missing path is an answer and not an error: the code is 0 even for "no/deeper" and for the
    // empty path.
    EXPECT_EQ(pathExists(Env::system(), c.path, exists), 0u) << c.path;
    EXPECT_EQ(exists, c.exists) << c.path;
  }
}

// ---- makePath ---------------------------------------------------------------

TEST_F(FileSystemTest, MakePathCreatesOnlyTheMissingFoldersFromTheOutsideIn) {
  struct Case {
    std::string path;
    std::set<std::string> existing;
    std::vector<std::string> created;
  };
  // Drives, "\\" and network paths on Windows; on POSIX "\\" is part of a
  // name and "//server" is the root's folder "server".
  const bool windows = platform::paths::kDrives;
  // In the first case "C:" and "C:\A" exist, so only "C:\A\B" and then "C:\A\B\C" are made. For
  // network paths the server is not a folder that can be made: the walk begins at the share.
  const std::vector<Case> windowsCases = {
      {"C:\\A\\B\\C", {"C:", "C:\\A"}, {"C:\\A\\B", "C:\\A\\B\\C"}},
      {"C:\\A\\B", {"C:", "C:\\A", "C:\\A\\B"}, {}},
      {"C:\\A\\B\\", {"C:", "C:\\A"}, {"C:\\A\\B"}},  // the trailing separator ends the walk
      {"C:/A\\B", {"C:"}, {"C:/A", "C:/A\\B"}},       // both separators
      {"\\\\server\\share\\dir", {}, {"\\\\server\\share", "\\\\server\\share\\dir"}},
      {"//server/share/dir/sub", {"//server/share"}, {"//server/share/dir", "//server/share/dir/sub"}},
  };
  const std::vector<Case> posixCases = {
      {"/a\\b/c\\d", {}, {"/a\\b", "/a\\b/c\\d"}},  // each "\\" part of a name
      {"//server/share", {}, {"//server", "//server/share"}},
  };
  // These hold on both systems. The fake set does not contain "/", so the first case shows that
  // the root is skipped by rule and not because it was found.
  std::vector<Case> cases = {
      {"/abs/x", {}, {"/abs", "/abs/x"}},  // the root of an absolute path is not created
      {"rel", {}, {"rel"}},
      {"rel/a//b", {"rel"}, {"rel/a", "rel/a//b"}},  // "rel/a/" is "rel/a", which exists by then
  };
  for (const Case& c : windows ? windowsCases : posixCases) cases.push_back(c);
  for (const Case& c : cases) {
    FakeFolders env(c.existing);
    EXPECT_EQ(makePath(env, c.path), 0u) << c.path;
    // Comparing the whole list checks the order as well: a parent has to come before its child.
    EXPECT_EQ(env.created, c.created) << c.path;
  }
  EXPECT_EQ(lastErrorCode(), 0u);
}

TEST_F(FileSystemTest, MakePathOnRealFolders) {
  FaultEnv env(Env::system());
  const std::string sep(1, platform::paths::kSeparator);
  // Mixes the system's own separator with "/", so that both are taken in one path. Three folders
  // are missing: A, A/B and A/B/C.
  ASSERT_EQ(makePath(env, tmp.path() + sep + "A" + sep + "B/C"), 0u);
  EXPECT_EQ(env.pathKind(tmp / "A/B/C"), EntryKind::kFolder);
  EXPECT_EQ(env.calls(FaultEnv::Op::kMakeFolder), 3);

  env.resetCounts();
  EXPECT_EQ(makePath(env, tmp / "A/B/C/"), 0u);
  EXPECT_EQ(env.calls(FaultEnv::Op::kMakeFolder), 0);  // everything exists: nothing created

  // A new folder in an existing one: its parent is found with two looks,
  // however deep it lies (a library makes one such folder per book).
  env.resetCounts();
  EXPECT_EQ(makePath(env, tmp / "A/B/C/D"), 0u);
  EXPECT_EQ(env.pathKind(tmp / "A/B/C/D"), EntryKind::kFolder);
  EXPECT_EQ(env.calls(FaultEnv::Op::kMakeFolder), 1);
  EXPECT_EQ(env.calls(FaultEnv::Op::kPathKind), 3);  // the two looks, and the one just above
}

TEST_F(FileSystemTest, MakePathThroughAFileFailsToCreateTheFolder) {
  // A prefix that is a file: the folder below it cannot be created.
  testing_support::writeFileBytes(tmp / "file", "x");
  // The file counts as something that is there, but it cannot hold a folder, so the failure comes
  // from the attempt to create "file/sub".
  EXPECT_EQ(makePath(Env::system(), tmp / "file/sub/deeper"), 20002u);
  EXPECT_EQ(lastErrorCode(), 20002u);

  // The OS refuses the second folder: the first stays, the walk stops.
  setLastErrorCode(0);
  FaultEnv env(Env::system());
  // The first call makes "x", the second is refused for "x/y", and "x/y/z" must not be tried. That
  // is why exactly two calls are counted below.
  env.failNth(FaultEnv::Op::kMakeFolder, 2, OsResult::kDenied);
  EXPECT_EQ(makePath(env, tmp / "x/y/z"), FS_MAKE_PATH_FAILED);
  // The constant is compared as the return value and its number here, so neither can change alone.
  EXPECT_EQ(lastErrorCode(), 20002u);
  EXPECT_EQ(env.pathKind(tmp / "x"), EntryKind::kFolder);
  EXPECT_EQ(env.pathKind(tmp / "x/y"), EntryKind::kMissing);
  EXPECT_EQ(env.calls(FaultEnv::Op::kMakeFolder), 2);
}

// ---- thin wrappers ----------------------------------------------------------

TEST_F(FileSystemTest, WrappersReturnTheirCodes) {
  Env& env = Env::system();
  ASSERT_EQ(makePath(env, tmp / "full"), 0u);
  testing_support::writeFileBytes(tmp / "full/f", "x");
  ASSERT_EQ(makePath(env, tmp / "empty"), 0u);
  testing_support::writeFileBytes(tmp / "lone", "x");

  struct Case {
    const char* what;
    // The wrappers share this signature, which lets one table drive them through a plain function
    // pointer.
    uint32_t (*call)(Env&, const std::string&);
    std::string path;
    uint32_t expected;
  };
  const Case cases[] = {
      {"removeFolder not empty", removeFolder, tmp / "full", 20004},
      {"removeFolder missing", removeFolder, tmp / "gone", 20004},
      {"removeFolder empty", removeFolder, tmp / "empty", 0},
      {"deleteFile missing", deleteFile, tmp / "gone", 20005},
      {"deleteFile of a folder", deleteFile, tmp / "full", 20005},
      {"deleteFile", deleteFile, tmp.path() + platform::paths::kSeparator + "lone", 0},
      {"setCurrentFolder missing", setCurrentFolder, tmp / "gone", 20003},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so the rows that succeed also show that success sets no error.
    setLastErrorCode(0);
    EXPECT_EQ(c.call(env, c.path), c.expected) << c.what;
    EXPECT_EQ(lastErrorCode(), c.expected) << c.what;
  }
  // A return value of 0 alone would not prove that anything was removed, so the two successful
  // targets are looked up as well.
  EXPECT_EQ(env.pathKind(tmp / "empty"), EntryKind::kMissing);
  EXPECT_EQ(env.pathKind(tmp / "lone"), EntryKind::kMissing);
}

TEST_F(FileSystemTest, CurrentFolderAndSetCurrentFolder) {
  Env& env = Env::system();
  // The current folder belongs to the whole process. It is kept here and set again below, before
  // the temporary folder goes away.
  std::string before;
  ASSERT_EQ(currentFolder(env, before), 0u);
  ASSERT_EQ(makePath(env, tmp / "cwd"), 0u);
  ASSERT_EQ(setCurrentFolder(env, tmp / "cwd"), 0u);
  std::string now;
  EXPECT_EQ(currentFolder(env, now), 0u);
  // The OS's own spelling: "/" on POSIX, "\" on Windows.
  EXPECT_TRUE(std::filesystem::equivalent(now, tmp / "cwd")) << now;
  EXPECT_EQ(now.substr(now.size() - 3), "cwd");
  ASSERT_EQ(setCurrentFolder(env, before), 0u);

  // A buffer of 260 characters is too small for the query.
  std::string out = "unchanged";
  // The limit lies between 260, which is refused with its own code, and 261, which works. On
  // failure the output keeps its earlier value.
  EXPECT_EQ(currentFolder(env, out, 260), 20009u);
  EXPECT_EQ(lastErrorCode(), 20009u);
  EXPECT_EQ(out, "unchanged");
  EXPECT_EQ(currentFolder(env, out, 261), 0u);

  // The OS fails.
  setLastErrorCode(0);
  FaultEnv faulty(env);
  // An error from the system gives 20000, which keeps it apart from the 20009 of a buffer that is
  // too small to ask with.
  faulty.failNth(FaultEnv::Op::kCurrentFolder, 1, OsResult::kIoError);
  out = "unchanged";
  EXPECT_EQ(currentFolder(faulty, out), 20000u);
  EXPECT_EQ(lastErrorCode(), 20000u);
  EXPECT_EQ(out, "unchanged");
}

TEST_F(FileSystemTest, CurrentFolderThatDoesNotFitTheBufferFails) {
  FakeFolders env({});
  env.current = "/" + std::string(299, 'x');  // 300 characters, 301 with the terminator
  std::string out;
  // The default buffer cannot hold this path either. The code is that of a failed query, because
  // the buffer size itself is allowed and only this path is too long for it.
  EXPECT_EQ(currentFolder(env, out), 20000u);
  EXPECT_EQ(lastErrorCode(), 20000u);
  // 300 has room for the characters but not for the terminator; 301 is the first size that fits.
  EXPECT_EQ(currentFolder(env, out, 300), 20000u);
  EXPECT_EQ(currentFolder(env, out, 301), 0u);
  EXPECT_EQ(out, env.current);
}

// ---- absolutePath -----------------------------------------------------------

// A relative path is completed from the current folder as this system reads
// it; an absolute one is kept and the current folder is not asked for.
TEST_F(FileSystemTest, AbsolutePathCompletesPathsAsThisSystemReadsThem) {
  struct Case {
    std::string current, path, expected;
  };
#ifdef _WIN32
  // A path that begins with one "\" keeps only the root of the current folder: "C:" for "C:\work",
  // but "\\server\share" for a network folder, where the share is the root. "c:data" is relative
  // to the current folder of its drive.
  const Case cases[] = {
      {"C:\\work", "lib\\My Collection", "C:\\work/lib\\My Collection"},
      {"C:\\work", "D:\\data", "D:\\data"},
      {"C:\\work", "d:/data", "d:/data"},
      {"C:\\work", "\\\\server\\share\\x", "\\\\server\\share\\x"},
      {"C:\\work", "\\data", "C:\\data"},  // the root of the current drive
      {"\\\\server\\share\\work", "\\data", "\\\\server\\share\\data"},
      {"C:\\work", "c:data", "C:\\work/data"},
      {"C:\\work", "SHGetSpecialFolderLocation-error\\tessary",
       "C:\\work/SHGetSpecialFolderLocation-error\\tessary"},
  };
#else
  // Only a leading "/" makes a path absolute here. The others are joined to the current folder
  // with one "/" and are otherwise unchanged.
  const Case cases[] = {
      {"/work", "lib/My Collection", "/work/lib/My Collection"},
      {"/work", "/data", "/data"},
      {"/work", "\\data", "/work/\\data"},  // "\\" is part of a name here
      // Drive letters are a Windows form: here "C:" is a name.
      {"/work", "C:\\data", "/work/C:\\data"},
      {"/work", "d:x", "/work/d:x"},
      {"/work", "SHGetSpecialFolderLocation-error\\tessary",
       "/work/SHGetSpecialFolderLocation-error\\tessary"},
  };
#endif
  for (const Case& c : cases) {
    FakeFolders env({});
    env.current = c.current;
    std::string out;
    EXPECT_EQ(absolutePath(env, c.path, out), 0u) << c.path;
    EXPECT_EQ(out, c.expected) << c.path;
    // An absolute path is returned as it is, so "expected equals path" doubles as the expected
    // answer and needs no column of its own.
    EXPECT_EQ(isAbsolutePath(c.path), c.expected == c.path) << c.path;
  }
}

// ---- deleteTree -------------------------------------------------------------

TEST_F(FileSystemTest, DeleteTreeEmptiesTheFolderAndKeepsIt) {
  // The same folder with no separator, with "/" and with the system's own one; on POSIX the last
  // two are equal.
  for (const std::string& suffix :
       {std::string(), std::string("/"), std::string(1, platform::paths::kSeparator)}) {
    std::string root = tmp / "root";
    // The root survives each round, so the next round builds its tree in the folder that was just
    // emptied.
    buildTree(root);
    EXPECT_EQ(deleteTree(Env::system(), root + suffix), 0u) << suffix;
    EXPECT_EQ(Env::system().pathKind(root), EntryKind::kFolder);
    EXPECT_TRUE(listNames(root).empty()) << suffix;
  }
  EXPECT_EQ(lastErrorCode(), 0u);
}

TEST_F(FileSystemTest, DeleteTreeOfAMissingFolderSucceeds) {
  // There is nothing to empty, so the wanted state is already reached. This also holds when the
  // parent is missing.
  EXPECT_EQ(deleteTree(Env::system(), tmp / "missing"), 0u);
  EXPECT_EQ(deleteTree(Env::system(), tmp / "missing/deeper"), 0u);
  EXPECT_EQ(lastErrorCode(), 0u);
}

TEST_F(FileSystemTest, DeleteTreeRemovesInListingOrderWithChildPathsJoinedOnce) {
  std::string root = tmp / "root";
  buildTree(root);
  std::vector<std::string> expected;
  // The listing order is the system's own, so the expected order is taken from a listing made
  // beforehand and not written down.
  for (const std::string& name : listNames(root)) {
    if (name == "top.txt") expected.push_back(root + "/top.txt");
    if (name == "a") expected.push_back(root + "/a");  // removed after everything inside it
  }
  RemovalRecorder env;
  // The root is given with a trailing "/" to show that child paths get one separator and not two.
  ASSERT_EQ(deleteTree(env, root + "/"), 0u);
  std::vector<std::string> topLevel;
  for (const std::string& p : env.removed) {
    // Picks the direct children of root: their last "/" comes right after it. With root "/t/root",
    // seven characters long, "/t/root/a" has its last slash at index 7, while "/t/root/a/1.txt"
    // has it at 9.
    if (p.rfind('/') == root.size()) topLevel.push_back(p);
  }
  EXPECT_EQ(topLevel, expected);
  EXPECT_EQ(env.removed.size(), 8u);  // four files and four folders
  for (const std::string& p : env.removed) EXPECT_EQ(p.find("//"), std::string::npos) << p;
}

TEST_F(FileSystemTest, DeleteTreeRemovesLinksAndNeverWhatTheyPointAt) {
  TempFolder outside;
  ASSERT_EQ(makePath(Env::system(), outside / "inner"), 0u);
  testing_support::writeFileBytes(outside / "keep.txt", "keep");
  testing_support::writeFileBytes(outside / "inner/keep2.txt", "keep2");

  std::string root = tmp / "root";
  buildTree(root);
  SKIP_WITHOUT_SYMBOLIC_LINKS();
  // One link to a folder at the top, one to a file further down, and one to nothing. Each has to
  // be removed as a link; descending into the first would empty the outside folder.
  std::filesystem::create_directory_symlink(outside.path(), root + "/linkToFolder");
  std::filesystem::create_symlink(outside / "keep.txt", root + "/a/linkToFile");
  std::filesystem::create_symlink(tmp / "nothing", root + "/a/b/dangling");

  EXPECT_EQ(deleteTree(Env::system(), root), 0u);
  EXPECT_TRUE(listNames(root).empty());
  EXPECT_EQ(testing_support::readFileBytes(outside / "keep.txt"), "keep");
  EXPECT_EQ(testing_support::readFileBytes(outside / "inner/keep2.txt"), "keep2");
  // The outside folder still has its two entries, keep.txt and inner, so nothing was removed or
  // added there.
  EXPECT_EQ(listNames(outside.path()).size(), 2u);
}

// A working folder replaced by a link (to a folder the person keeps) must
// never be emptied through it: nothing is deleted, whichever way the path
// is written.
TEST_F(FileSystemTest, DeleteTreeOfALinkDeletesNothing) {
  TempFolder outside;
  ASSERT_EQ(makePath(Env::system(), outside / "inner"), 0u);
  testing_support::writeFileBytes(outside / "keep.txt", "keep");
  testing_support::writeFileBytes(outside / "inner/keep2.txt", "keep2");
  SKIP_WITHOUT_SYMBOLIC_LINKS();
  std::filesystem::create_directory_symlink(outside.path(), tmp / "link");
  // With a trailing "/" the system may follow the link and see the folder behind it, so the
  // separators must not change the answer.
  for (const std::string suffix : {"", "/", "//"}) {
    setLastErrorCode(0);
    EXPECT_EQ(deleteTree(Env::system(), tmp / "link" + suffix), 20010u) << suffix;
    EXPECT_EQ(lastErrorCode(), 20010u);
  }
  // The link itself also stays: the call refuses before it removes anything.
  EXPECT_EQ(Env::system().pathKind(tmp / "link"), EntryKind::kLink);
  EXPECT_EQ(testing_support::readFileBytes(outside / "keep.txt"), "keep");
  EXPECT_EQ(testing_support::readFileBytes(outside / "inner/keep2.txt"), "keep2");
}

TEST_F(FileSystemTest, DeleteTreeHandlesPathsLongerThan260Characters) {
  std::string deep = tmp / "root";
  // Eight names of 40 characters, each with a "/", add 328 characters, so the path passes 260
  // wherever the temporary folder lies.
  for (int i = 0; i < 8; ++i) deep += "/" + std::string(40, static_cast<char>('a' + i));
  ASSERT_GT(deep.size(), 300u);
  ASSERT_EQ(makePath(Env::system(), deep), 0u);
  testing_support::writeFileBytes(deep + "/f.txt", "x");
  EXPECT_EQ(deleteTree(Env::system(), tmp / "root"), 0u);
  EXPECT_TRUE(listNames(tmp / "root").empty());
}

TEST_F(FileSystemTest, DeleteTreeFailureCodes) {
  struct Case {
    const char* what;
    // The lambdas below capture nothing and so convert to plain function pointers; each arms one
    // fault on the Env of its own case.
    void (*arm)(FaultEnv&);
    uint32_t expected;
  };
  // The code tells which step failed, not how deep: a listing that cannot start gives 20006 and
  // one that breaks off gives 20007, for the folder itself as for a sub-folder. The paths leave
  // out the temporary folder, whose name differs for each case.
  const Case cases[] = {
      {"listing of the folder cannot start",
       [](FaultEnv& e) { e.failPath(FaultEnv::Op::kListFolder, "/root", OsResult::kDenied); }, 20006},
      {"listing of a sub-folder cannot start",
       [](FaultEnv& e) { e.failPath(FaultEnv::Op::kListFolder, "/root/a/b", OsResult::kIoError); }, 20006},
      {"listing of the folder fails part-way",
       [](FaultEnv& e) { e.failListingPartway("/root", 1, OsResult::kIoError); }, 20007},
      {"listing of a sub-folder fails part-way",
       [](FaultEnv& e) { e.failListingPartway("/root/a/b", 1, OsResult::kIoError); }, 20007},
      {"a sub-folder cannot be removed",
       [](FaultEnv& e) { e.failPath(FaultEnv::Op::kRemoveFolder, "/root/a/b/c", OsResult::kDenied); }, 20004},
      {"a file cannot be deleted",
       [](FaultEnv& e) { e.failPath(FaultEnv::Op::kRemoveFile, "3.txt", OsResult::kDenied); }, 20005},
  };
  for (const Case& c : cases) {
    // A failed delete leaves part of its tree behind, so each case builds a new one in a folder of
    // its own.
    TempFolder t;
    std::string root = t / "root";
    buildTree(root);
    FaultEnv env(Env::system());
    c.arm(env);
    setLastErrorCode(0);
    EXPECT_EQ(deleteTree(env, root), c.expected) << c.what;
    EXPECT_EQ(lastErrorCode(), c.expected) << c.what;
    // Makes sure that the armed fault was really met; otherwise a code from some other cause could
    // pass for the expected one.
    EXPECT_GE(env.faultsFired(), 1) << c.what;
  }
}

TEST_F(FileSystemTest, DeleteTreeOfAFileCannotStartItsListing) {
  testing_support::writeFileBytes(tmp / "file", "x");
  // A file is not removed in place of a folder: the call fails at the listing, and the bytes are
  // compared below to show that they are still there.
  EXPECT_EQ(deleteTree(Env::system(), tmp / "file"), 20006u);
  EXPECT_EQ(lastErrorCode(), 20006u);
  EXPECT_EQ(testing_support::readFileBytes(tmp / "file"), "x");
}

TEST_F(FileSystemTest, DeleteTreeDeletesTheEntriesListedBeforeAFailurePartway) {
  std::string root = tmp / "root";
  ASSERT_EQ(makePath(Env::system(), root), 0u);
  for (const char* name : {"1", "2", "3", "4"}) testing_support::writeFileBytes(root + "/" + name, name);
  std::vector<std::string> listed = listNames(root);
  FaultEnv env(Env::system());
  // The listing hands out two entries and then fails. Those two are deleted all the same, and the
  // error is returned afterwards.
  env.failListingPartway("/root", 2, OsResult::kIoError);
  EXPECT_EQ(deleteTree(env, root), 20007u);
  EXPECT_EQ(env.calls(FaultEnv::Op::kRemoveFile), 2);
  std::vector<std::string> left = listNames(root);
  // Compared as sets, because the listing made after the removals need not keep the earlier order.
  // What remains must be the names from the third one on.
  EXPECT_EQ(std::set<std::string>(left.begin(), left.end()),
            std::set<std::string>(listed.begin() + 2, listed.end()));
}

}  // namespace
