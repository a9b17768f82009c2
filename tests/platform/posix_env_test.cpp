// PosixEnv against the real file system in a temporary folder: the contract
// every Env keeps (env_contract.h), then what is its own: the current folder
// as realpath names it, listing kinds of links and fifos, errno mapping, the
// seed of each process, the clock and the application-data folder.
#include "platform/posix_env.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "tests/platform/env_contract.h"
#include "tests/support/temp_folder.h"

namespace {

using platform::EntryKind;
using platform::Env;
using platform::FolderEntry;
using platform::OsResult;
using platform::PosixEnv;
using testing_support::TempFolder;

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

env_contract::EnvMaker posixMaker() {
  env_contract::EnvMaker maker;
  maker.make = [] { return std::make_unique<PosixEnv>(); };
  maker.makeLink = [](const std::string& target, const std::string& link, bool) -> std::string {
    if (::symlink(target.c_str(), link.c_str()) != 0) return "symlink failed";
    return "";
  };
  return maker;
}
using env_contract::EnvContract;
INSTANTIATE_TEST_SUITE_P(Posix, EnvContract, ::testing::Values(posixMaker()));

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

  ASSERT_EQ(env.setCurrentFolder(tmp / "here"), OsResult::kOk);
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

// A FIFO (or any file that is no regular file) is refused by readFile and
// lockFile at once, without waiting for a writer; a regular file behind a
// link is still read.
TEST(PosixEnvSpecialFiles, ReadAndLockRefuseThemWithoutBlocking) {
  TempFolder tmp;
  PosixEnv env;
  const std::string fifo = tmp / "datasource.ini";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string out = "stale";
  EXPECT_EQ(env.readFile(fifo, out), OsResult::kDenied);
  EXPECT_EQ(out, "");
  std::unique_ptr<platform::FileLock> lock;
  EXPECT_EQ(env.lockFile(fifo, lock), OsResult::kDenied);
  EXPECT_EQ(lock, nullptr);
  EXPECT_EQ(env.readFile(tmp.path(), out), OsResult::kDenied);
  ASSERT_EQ(env.writeFile(tmp / "file", "bytes", false), OsResult::kOk);
  ASSERT_EQ(::symlink((tmp / "file").c_str(), (tmp / "link").c_str()), 0);
  EXPECT_EQ(env.readFile(tmp / "link", out), OsResult::kOk);
  EXPECT_EQ(out, "bytes");
}

TEST(PosixEnvErrors, ErrnoValuesMapToTheirResults) {
  struct Case {
    int error;
    OsResult expected;
  };
  const Case cases[] = {
      {0, OsResult::kOk},          {ENOENT, OsResult::kNotFound},
      {EEXIST, OsResult::kExists}, {ENOTEMPTY, OsResult::kNotEmpty},
      {EACCES, OsResult::kDenied}, {ELOOP, OsResult::kDenied},
      {EISDIR, OsResult::kDenied}, {ENOTDIR, OsResult::kNotAFolder},
      {EIO, OsResult::kIoError},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::osResultFromErrno(c.error), c.expected) << c.error;
}

// The first values of Env::system().random() in this process, as text.
std::string firstRandomValues() {
  std::string text;
  for (int i = 0; i < 16; ++i) text += std::to_string(Env::system().random()) + " ";
  return text;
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

// The lock of one run holds against another process, and a run that is
// killed leaves nothing held: the OS releases its lock.
TEST(PosixEnvLock, AnotherProcessIsExcludedUntilTheHolderIsKilled) {
  TempFolder tmp;
  const std::string path = tmp / "upgrade.lock";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    PosixEnv env;
    std::unique_ptr<platform::FileLock> lock;
    const char answer = env.lockFile(path, lock) == OsResult::kOk ? 'y' : 'n';
    (void)!::write(ready[1], &answer, 1);
    for (;;) ::pause();  // holds the lock until killed
  }
  ::close(ready[1]);
  char answer = 0;
  ASSERT_EQ(::read(ready[0], &answer, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(answer, 'y');

  PosixEnv env;
  std::unique_ptr<platform::FileLock> lock;
  EXPECT_EQ(env.lockFile(path, lock), OsResult::kBusy);
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(env.lockFile(path, lock), OsResult::kOk);
}

TEST(PosixEnvSystem, IsOneProcessWideObject) { EXPECT_EQ(&Env::system(), &Env::system()); }

}  // namespace
