// PosixEnv against the real file system in a temporary folder: separators,
// listing kinds and links, whole-file and in-place I/O, error mapping, the
// random sequence, the clock and the application-data folder.
#include "platform/posix_env.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "tests/support/temp_folder.h"

namespace {

using platform::EntryKind;
using platform::Env;
using platform::FolderEntry;
using platform::OsResult;
using platform::PosixEnv;
using testing_support::TempFolder;

std::string withBackslashes(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

// Sets an environment variable (or unsets it for nullopt) and restores the
// old value on destruction.
class ScopedEnvVar {
 public:
  ScopedEnvVar(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
  }
  ~ScopedEnvVar() { set(old_); }
  ScopedEnvVar(const ScopedEnvVar&) = delete;
  ScopedEnvVar& operator=(const ScopedEnvVar&) = delete;

 private:
  void set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_, value->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  const char* name_;
  std::optional<std::string> old_;
};

TEST(PosixEnvPaths, BackslashesAreTurnedIntoSlashes) {
  TempFolder tmp;
  PosixEnv env;
  std::string sub = withBackslashes(tmp / "a");
  ASSERT_EQ(env.makeFolder(sub), OsResult::kOk);
  ASSERT_EQ(env.makeFolder(sub + "\\b"), OsResult::kOk);
  ASSERT_EQ(env.writeFile(sub + "\\b\\f.txt", "xyz", false), OsResult::kOk);
  EXPECT_EQ(testing_support::readFileBytes(tmp / "a/b/f.txt"), "xyz");
  EXPECT_EQ(env.pathKind(sub + "\\b"), EntryKind::kFolder);
  EXPECT_EQ(env.pathKind(tmp.path() + "/a\\b/f.txt"), EntryKind::kFile);
  std::string back;
  EXPECT_EQ(env.readFile(sub + "\\b/f.txt", back), OsResult::kOk);
  EXPECT_EQ(back, "xyz");
  std::vector<FolderEntry> entries;
  EXPECT_EQ(env.listFolder(sub + "\\b", entries), OsResult::kOk);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(env.renameFile(sub + "\\b\\f.txt", sub + "\\b\\g.txt"), OsResult::kOk);
  EXPECT_EQ(env.removeFile(sub + "\\b\\g.txt"), OsResult::kOk);
  EXPECT_EQ(env.removeFolder(sub + "\\b"), OsResult::kOk);
  EXPECT_EQ(env.pathKind(tmp / "a/b"), EntryKind::kMissing);
}

TEST(PosixEnvPaths, CurrentFolderFollowsSetCurrentFolder) {
  TempFolder tmp;
  PosixEnv env;
  std::string before;
  ASSERT_EQ(env.currentFolder(before), OsResult::kOk);
  ASSERT_EQ(env.makeFolder(tmp / "here"), OsResult::kOk);
  char* real = ::realpath((tmp / "here").c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  std::string expected = real;
  std::free(real);

  ASSERT_EQ(env.setCurrentFolder(withBackslashes(tmp / "here")), OsResult::kOk);
  std::string now;
  EXPECT_EQ(env.currentFolder(now), OsResult::kOk);
  EXPECT_EQ(now, expected);
  EXPECT_EQ(env.setCurrentFolder(tmp / "missing"), OsResult::kNotFound);
  ASSERT_EQ(env.setCurrentFolder(before), OsResult::kOk);
}

TEST(PosixEnvListing, KindsComeFromTheEntryItselfNeverFromALinkTarget) {
  TempFolder tmp;
  TempFolder outside;
  PosixEnv env;
  std::string dir = tmp / "d";
  ASSERT_EQ(env.makeFolder(dir), OsResult::kOk);
  ASSERT_EQ(env.writeFile(dir + "/file", "1", false), OsResult::kOk);
  ASSERT_EQ(env.makeFolder(dir + "/folder"), OsResult::kOk);
  ASSERT_EQ(::symlink(outside.path().c_str(), (dir + "/linkToFolder").c_str()), 0);
  ASSERT_EQ(::symlink((dir + "/file").c_str(), (dir + "/linkToFile").c_str()), 0);
  ASSERT_EQ(::symlink((tmp / "nothing").c_str(), (dir + "/dangling").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);

  std::vector<FolderEntry> entries{{"stale", EntryKind::kFile}};
  ASSERT_EQ(env.listFolder(dir, entries), OsResult::kOk);
  std::map<std::string, EntryKind> got;
  for (const FolderEntry& e : entries) got[e.name] = e.kind;
  std::map<std::string, EntryKind> expected{
      {"file", EntryKind::kFile},       {"folder", EntryKind::kFolder}, {"linkToFolder", EntryKind::kLink},
      {"linkToFile", EntryKind::kLink}, {"dangling", EntryKind::kLink}, {"fifo", EntryKind::kOther},
  };
  EXPECT_EQ(got, expected);
  EXPECT_EQ(entries.size(), expected.size());  // no "." or "..", nothing twice, "stale" gone

  // pathKind agrees with the listing and does not follow the final link.
  for (const auto& [name, kind] : expected) EXPECT_EQ(env.pathKind(dir + "/" + name), kind) << name;
  EXPECT_EQ(env.pathKind(dir + "/absent"), EntryKind::kMissing);
}

TEST(PosixEnvListing, EmptyMissingAndNotAFolder) {
  TempFolder tmp;
  PosixEnv env;
  std::vector<FolderEntry> entries{{"stale", EntryKind::kFile}};
  EXPECT_EQ(env.listFolder(tmp.path(), entries), OsResult::kOk);
  EXPECT_TRUE(entries.empty());
  entries.push_back({"stale", EntryKind::kFile});
  EXPECT_EQ(env.listFolder(tmp / "missing", entries), OsResult::kNotFound);
  EXPECT_TRUE(entries.empty());
  testing_support::writeFileBytes(tmp / "f", "x");
  EXPECT_EQ(env.listFolder(tmp / "f", entries), OsResult::kNotAFolder);
}

TEST(PosixEnvLinks, RemovingALinkLeavesItsTarget) {
  TempFolder tmp;
  TempFolder outside;
  PosixEnv env;
  testing_support::writeFileBytes(outside / "keep.txt", "keep");
  ASSERT_EQ(::symlink(outside.path().c_str(), (tmp / "link").c_str()), 0);
  EXPECT_EQ(env.removeFolder(tmp / "link"), OsResult::kNotAFolder);  // a link is not a folder to remove
  EXPECT_EQ(env.removeFile(tmp / "link"), OsResult::kOk);
  EXPECT_EQ(env.pathKind(tmp / "link"), EntryKind::kMissing);
  EXPECT_EQ(testing_support::readFileBytes(outside / "keep.txt"), "keep");
}

// A link planted where the tool creates a file (an index file in the Palm
// folder, a file of the new library) must not let a write land wherever it
// points: the write is refused and the link's target keeps its bytes.
TEST(PosixEnvLinks, CreatingAFileNeverWritesThroughALink) {
  TempFolder tmp;
  TempFolder outside;
  PosixEnv env;
  testing_support::writeFileBytes(outside / "victim", "precious");
  ASSERT_EQ(::symlink((outside / "victim").c_str(), (tmp / "index0.ntx").c_str()), 0);
  ASSERT_EQ(::symlink((outside / "absent").c_str(), (tmp / "dangling").c_str()), 0);

  std::unique_ptr<platform::UpdateFile> update;
  struct Case {
    const char* what;
    OsResult got;
  };
  const Case cases[] = {
      {"writeFile", env.writeFile(tmp / "index0.ntx", "x", false)},
      {"writeFile synced", env.writeFile(tmp / "index0.ntx", "x", true)},
      {"openForUpdate create", env.openForUpdate(tmp / "index0.ntx", true, update)},
      {"writeFile to a dangling link", env.writeFile(tmp / "dangling", "x", false)},
      {"openForUpdate create at a dangling link", env.openForUpdate(tmp / "dangling", true, update)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, OsResult::kDenied) << c.what;
  EXPECT_EQ(update, nullptr);
  EXPECT_EQ(testing_support::readFileBytes(outside / "victim"), "precious");
  EXPECT_EQ(env.pathKind(outside / "absent"), EntryKind::kMissing);

  // An existing table reached through a link still opens in place.
  ASSERT_EQ(env.openForUpdate(tmp / "index0.ntx", false, update), OsResult::kOk);
  std::string head;
  ASSERT_EQ(update->read(0, 8, head), OsResult::kOk);
  EXPECT_EQ(head, "precious");
}

TEST(PosixEnvFiles, SyncTreeFlushesAnExistingFolderOnly) {
  TempFolder tmp;
  PosixEnv env;
  testing_support::writeFileBytes(tmp / "f", "x");
  EXPECT_EQ(env.syncTree(tmp.path()), OsResult::kOk);
  EXPECT_EQ(env.syncTree(tmp / "gone"), OsResult::kNotFound);
  EXPECT_EQ(env.syncTree(tmp / "f"), OsResult::kNotAFolder);
}

TEST(PosixEnvFiles, RenameMovesAFolderBesideIt) {
  TempFolder tmp;
  PosixEnv env;
  ASSERT_EQ(env.makeFolder(tmp / "lib.new"), OsResult::kOk);
  testing_support::writeFileBytes(tmp / "lib.new/Library.txt", "3.0");
  ASSERT_EQ(env.renameFile(tmp / "lib.new", tmp / "lib"), OsResult::kOk);
  EXPECT_EQ(testing_support::readFileBytes(tmp / "lib/Library.txt"), "3.0");
  EXPECT_EQ(env.pathKind(tmp / "lib.new"), EntryKind::kMissing);
}

TEST(PosixEnvErrors, OsFailuresMapToTheirResults) {
  TempFolder tmp;
  PosixEnv env;
  ASSERT_EQ(env.makeFolder(tmp / "full"), OsResult::kOk);
  testing_support::writeFileBytes(tmp / "full/x", "x");
  testing_support::writeFileBytes(tmp / "file", "x");
  std::string out;
  std::unique_ptr<platform::UpdateFile> update;

  struct Case {
    const char* what;
    OsResult got;
    OsResult expected;
  };
  const Case cases[] = {
      {"makeFolder existing", env.makeFolder(tmp / "full"), OsResult::kExists},
      {"makeFolder under missing", env.makeFolder(tmp / "no/such"), OsResult::kNotFound},
      {"makeFolder under a file", env.makeFolder(tmp / "file/sub"), OsResult::kNotAFolder},
      {"removeFolder not empty", env.removeFolder(tmp / "full"), OsResult::kNotEmpty},
      {"removeFolder missing", env.removeFolder(tmp / "gone"), OsResult::kNotFound},
      {"removeFolder on a file", env.removeFolder(tmp / "file"), OsResult::kNotAFolder},
      {"removeFile missing", env.removeFile(tmp / "gone"), OsResult::kNotFound},
      {"removeFile on a folder", env.removeFile(tmp / "full"), OsResult::kDenied},
      {"readFile missing", env.readFile(tmp / "gone", out), OsResult::kNotFound},
      {"readFile of a folder", env.readFile(tmp / "full", out), OsResult::kDenied},
      {"writeFile under missing", env.writeFile(tmp / "no/f", "x", false), OsResult::kNotFound},
      {"renameFile missing", env.renameFile(tmp / "gone", tmp / "g2"), OsResult::kNotFound},
      {"openForUpdate missing", env.openForUpdate(tmp / "gone", false, update), OsResult::kNotFound},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
  EXPECT_EQ(update, nullptr);
  EXPECT_EQ(platform::osResultFromErrno(EACCES), OsResult::kDenied);
  EXPECT_EQ(platform::osResultFromErrno(EIO), OsResult::kIoError);
}

TEST(PosixEnvFiles, WholeFilesKeepEveryByte) {
  TempFolder tmp;
  PosixEnv env;
  const std::string bytes("a\r\nb\n\0\xff\x1a end", 11);
  for (bool sync : {false, true}) {
    ASSERT_EQ(env.writeFile(tmp / "f", bytes, sync), OsResult::kOk);
    std::string back;
    ASSERT_EQ(env.readFile(tmp / "f", back), OsResult::kOk);
    EXPECT_EQ(back, bytes);
  }
  // Rewriting truncates; an empty file reads as empty.
  ASSERT_EQ(env.writeFile(tmp / "f", "", false), OsResult::kOk);
  std::string back = "stale";
  ASSERT_EQ(env.readFile(tmp / "f", back), OsResult::kOk);
  EXPECT_EQ(back, "");
  // Larger than one read buffer.
  std::string big(200000, 'q');
  big[150000] = '\0';
  ASSERT_EQ(env.writeFile(tmp / "big", big, true), OsResult::kOk);
  ASSERT_EQ(env.readFile(tmp / "big", back), OsResult::kOk);
  EXPECT_EQ(back, big);
}

TEST(PosixEnvFiles, RenameReplacesTheTarget) {
  TempFolder tmp;
  PosixEnv env;
  testing_support::writeFileBytes(tmp / "new", "new");
  testing_support::writeFileBytes(tmp / "old", "old");
  ASSERT_EQ(env.renameFile(tmp / "new", tmp / "old"), OsResult::kOk);
  EXPECT_EQ(testing_support::readFileBytes(tmp / "old"), "new");
  EXPECT_EQ(env.pathKind(tmp / "new"), EntryKind::kMissing);
}

TEST(PosixEnvUpdateFile, ReadsWritesGrowsAndTruncates) {
  TempFolder tmp;
  PosixEnv env;
  testing_support::writeFileBytes(tmp / "u", "0123456789");
  std::unique_ptr<platform::UpdateFile> f;
  ASSERT_EQ(env.openForUpdate(tmp / "u", false, f), OsResult::kOk);
  ASSERT_NE(f, nullptr);
  uint64_t size = 0;
  EXPECT_EQ(f->size(size), OsResult::kOk);
  EXPECT_EQ(size, 10u);
  std::string out;
  EXPECT_EQ(f->read(3, 4, out), OsResult::kOk);
  EXPECT_EQ(out, "3456");
  EXPECT_EQ(f->read(8, 3, out), OsResult::kIoError);  // only two bytes left
  EXPECT_EQ(f->write(2, "ab"), OsResult::kOk);
  EXPECT_EQ(f->write(12, "Z"), OsResult::kOk);  // past the end: the gap reads as zero bytes
  EXPECT_EQ(f->sync(), OsResult::kOk);
  EXPECT_EQ(f->size(size), OsResult::kOk);
  EXPECT_EQ(size, 13u);
  f.reset();
  EXPECT_EQ(testing_support::readFileBytes(tmp / "u"), std::string("01ab456789\0\0Z", 13));

  // create=true truncates an existing file and makes a missing one.
  ASSERT_EQ(env.openForUpdate(tmp / "u", true, f), OsResult::kOk);
  EXPECT_EQ(f->size(size), OsResult::kOk);
  EXPECT_EQ(size, 0u);
  ASSERT_EQ(env.openForUpdate(withBackslashes(tmp / "fresh"), true, f), OsResult::kOk);
  EXPECT_EQ(f->write(0, "hi"), OsResult::kOk);
  f.reset();
  EXPECT_EQ(testing_support::readFileBytes(tmp / "fresh"), "hi");
}

// The first values of Env::system().random() in this process, as text.
std::string firstRandomValues() {
  std::string text;
  for (int i = 0; i < 16; ++i) text += std::to_string(Env::system().random()) + " ";
  return text;
}

TEST(PosixEnvRandom, ValuesStayInRangeAndVary) {
  PosixEnv env;
  std::set<uint32_t> seen;
  for (int i = 0; i < 10000; ++i) {
    uint32_t v = env.random();
    ASSERT_LE(v, 32767u);
    seen.insert(v);
  }
  EXPECT_GT(seen.size(), 5000u);
  // The high half of the range is reached too.
  EXPECT_GT(*seen.rbegin(), 30000u);
  EXPECT_LT(*seen.begin(), 3000u);
}

// Helper run as a child process by the next test: prints this process's
// first random values. Skipped in a normal run.
TEST(PosixEnvRandomChild, PrintFirstValues) {
  if (std::getenv("TESSARY_PRINT_RANDOM") == nullptr)
    GTEST_SKIP() << "helper for SeededDifferentlyInEachProcess";
  std::printf("VALUES %s\n", firstRandomValues().c_str());
}

std::string runChild() {
  // /proc/self/exe would name the shell inside popen, so resolve it here.
  char exe[4096];
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return std::string();
  exe[n] = '\0';
  std::string command = std::string("TESSARY_PRINT_RANDOM=1 '") + exe +
                        "' --gtest_filter=PosixEnvRandomChild.PrintFirstValues 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::string();
  std::string output;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  ::pclose(pipe);
  size_t at = output.find("VALUES ");
  return at == std::string::npos ? std::string() : output.substr(at, output.find('\n', at) - at);
}

TEST(PosixEnvRandom, SeededDifferentlyInEachProcess) {
  std::string first = runChild();
  std::string second = runChild();
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  EXPECT_NE(first, second);
  EXPECT_NE(first, "VALUES " + firstRandomValues());
}

TEST(PosixEnvClock, LocalTimeIsTheBrokenDownNow) {
  auto tz = std::make_unique<ScopedEnvVar>("TZ", "UTC");
  ::tzset();
  PosixEnv env;
  // Retry when a second boundary falls between the two calls.
  for (int attempt = 0; attempt < 3; ++attempt) {
    int64_t now = env.nowSeconds();
    platform::LocalTime local = env.localTime();
    time_t t = static_cast<time_t>(now);
    struct tm utc {};
    ::gmtime_r(&t, &utc);
    if (utc.tm_sec != local.second) continue;
    EXPECT_EQ(local.year, utc.tm_year + 1900);
    EXPECT_EQ(local.month, utc.tm_mon + 1);
    EXPECT_EQ(local.day, utc.tm_mday);
    EXPECT_EQ(local.hour, utc.tm_hour);
    EXPECT_EQ(local.minute, utc.tm_min);
    break;
  }
  tz.reset();
  ::tzset();
}

TEST(PosixEnvAppData, ComesFromXdgDataHomeThenHome) {
  struct Case {
    std::optional<std::string> xdg, home;
    std::string expected;
  };
  const Case cases[] = {
      {"/data/xdg", "/home/u", "/data/xdg"},
      {std::nullopt, "/home/u", "/home/u/.local/share"},
      {"", "/home/u", "/home/u/.local/share"},
      {"relative/xdg", "/home/u", "/home/u/.local/share"},  // a relative value is invalid
      {"/data/xdg", std::nullopt, "/data/xdg"},
      {std::nullopt, std::nullopt, ""},
      {"", "", ""},
  };
  PosixEnv env;
  for (const Case& c : cases) {
    ScopedEnvVar xdg("XDG_DATA_HOME", c.xdg);
    ScopedEnvVar home("HOME", c.home);
    EXPECT_EQ(env.applicationDataFolder(), c.expected)
        << "XDG_DATA_HOME=" << c.xdg.value_or("(unset)") << " HOME=" << c.home.value_or("(unset)");
  }
}

TEST(PosixEnvSystem, IsOneProcessWideObject) { EXPECT_EQ(&Env::system(), &Env::system()); }

}  // namespace
