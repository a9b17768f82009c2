// Win32Env against the real file system in a temporary folder: the contract
// every Env keeps (env_contract.h), then what is its own: the "\\?\" form of
// long paths, names that differ in case only, the error mapping, the
// application-data folder from the shell, the clock against the C runtime's,
// and the seed of each process.
#include "platform/win32_env.h"

#include <gtest/gtest.h>

// clang-format off
#include <windows.h>
#include <shlobj.h>
// clang-format on

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/retrying_env.h"
#include "tests/platform/env_contract.h"
#include "tests/support/temp_folder.h"

namespace {

using platform::EntryKind;
using platform::Env;
using platform::OsResult;
using platform::Win32Env;
using testing_support::TempFolder;

std::string makeWin32Link(const std::string& target, const std::string& link, bool toFolder) {
  std::string t = target;
  std::string l = link;
  for (std::string* p : {&t, &l}) {
    for (char& c : *p) {
      if (c == '/') c = '\\';
    }
  }
  const DWORD flags =
      SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE | (toFolder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
  if (!::CreateSymbolicLinkA(l.c_str(), t.c_str(), flags)) {
    return "CreateSymbolicLinkA failed with error " + std::to_string(::GetLastError()) +
           " (making links needs a privilege or developer mode)";
  }
  // Wine answers success but makes nothing.
  if (::GetFileAttributesA(l.c_str()) == INVALID_FILE_ATTRIBUTES) {
    return "CreateSymbolicLinkA made no link (as under Wine)";
  }
  return "";
}

env_contract::EnvMaker win32Maker() {
  env_contract::EnvMaker maker;
  maker.make = [] { return std::make_unique<Win32Env>(); };
  maker.makeLink = makeWin32Link;
  return maker;
}
using env_contract::EnvContract;
INSTANTIATE_TEST_SUITE_P(Win32, EnvContract, ::testing::Values(win32Maker()));

// The current folder, as the OS gives it.
std::string currentFolderNow() {
  char buffer[MAX_PATH + 1] = {};
  ::GetCurrentDirectoryA(sizeof buffer, buffer);
  return buffer;
}

TEST(Win32EnvPaths, OsPathsUseBackslashesAndTheLongFormPast247Characters) {
  Win32Env env;
  const std::string a40(40, 'a');
  const std::string b40(40, 'b');
  std::string longTail;  // "\bbb...\bbb..." six times: 246 characters
  for (int i = 0; i < 6; ++i) longTail += "\\" + b40;
  std::string longTailSlashes = longTail;
  for (char& c : longTailSlashes) {
    if (c == '\\') c = '/';
  }
  const std::string current = currentFolderNow();
  struct Case {
    std::string path;
    std::string expected;
  };
  const Case cases[] = {
      {"C:/x/y.txt", "C:\\x\\y.txt"},
      {"rel/a\\b", "rel\\a\\b"},
      {"\\\\server/share/f", "\\\\server\\share\\f"},
      {"C:/" + a40 + longTailSlashes, "\\\\?\\C:\\" + a40 + longTail},
      {"C:\\" + a40 + "\\.\\skip\\..\\" + a40 + longTail, "\\\\?\\C:\\" + a40 + "\\" + a40 + longTail},
      {"//server/share" + longTailSlashes, "\\\\?\\UNC\\server\\share" + longTail},
      {"\\\\?\\C:\\" + a40 + longTail, "\\\\?\\C:\\" + a40 + longTail},  // taken as it is
      {a40 + longTailSlashes, "\\\\?\\" + current + "\\" + a40 + longTail},
  };
  for (const Case& c : cases) EXPECT_EQ(env.osPath(c.path), c.expected) << c.path;
}

// The file systems of Windows take names that differ in case only for the
// same file: so does every call of the Env.
TEST(Win32EnvPaths, NamesDifferingInCaseOnlyAreTheSameFile) {
  TempFolder tmp;
  Win32Env env;
  ASSERT_EQ(env.makeFolder(tmp / "Books"), OsResult::kOk);
  ASSERT_EQ(env.writeFile(tmp / "Books/Library.txt", "3.0", false), OsResult::kOk);
  EXPECT_EQ(env.pathKind(tmp / "BOOKS/library.TXT"), EntryKind::kFile);
  std::string back;
  EXPECT_EQ(env.readFile(tmp / "books/LIBRARY.txt", back), OsResult::kOk);
  EXPECT_EQ(back, "3.0");
  EXPECT_EQ(env.makeFolder(tmp / "BOOKS"), OsResult::kExists);
  EXPECT_EQ(env.removeFile(tmp / "books/library.txt"), OsResult::kOk);
  EXPECT_EQ(env.pathKind(tmp / "Books/Library.txt"), EntryKind::kMissing);
}

TEST(Win32EnvErrors, Win32ErrorsMapToTheirResults) {
  struct Case {
    DWORD error;
    OsResult expected;
  };
  const Case cases[] = {
      {ERROR_SUCCESS, OsResult::kOk},
      {ERROR_FILE_NOT_FOUND, OsResult::kNotFound},
      {ERROR_PATH_NOT_FOUND, OsResult::kNotFound},
      {ERROR_BAD_NETPATH, OsResult::kNotFound},
      {ERROR_ALREADY_EXISTS, OsResult::kExists},
      {ERROR_FILE_EXISTS, OsResult::kExists},
      {ERROR_DIR_NOT_EMPTY, OsResult::kNotEmpty},
      {ERROR_ACCESS_DENIED, OsResult::kDenied},
      {ERROR_SHARING_VIOLATION, OsResult::kDenied},
      {ERROR_WRITE_PROTECT, OsResult::kDenied},
      {ERROR_DIRECTORY, OsResult::kNotAFolder},
      {ERROR_DISK_FULL, OsResult::kIoError},
      {ERROR_CRC, OsResult::kIoError},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::osResultFromWin32Error(c.error), c.expected) << c.error;
}

// A file another program holds open without sharing still has a kind.
TEST(Win32EnvFiles, AFileHeldOpenWithoutSharingIsStillAFile) {
  TempFolder tmp;
  Win32Env env;
  testing_support::writeFileBytes(tmp / "held.dbf", "x");
  std::string path = tmp / "held.dbf";
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  HANDLE h =
      ::CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  const EntryKind kind = env.pathKind(path);
  std::string out;
  const OsResult read = env.readFile(path, out);
  ::CloseHandle(h);
  EXPECT_EQ(kind, EntryKind::kFile);
  EXPECT_EQ(read, OsResult::kDenied);
}

TEST(Win32EnvAppData, IsTheShellsApplicationDataFolder) {
  Win32Env env;
  char expected[MAX_PATH + 1] = {};
  ASSERT_TRUE(SUCCEEDED(::SHGetFolderPathA(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, expected)));
  const std::string folder = env.applicationDataFolder();
  EXPECT_EQ(folder, expected);
  EXPECT_EQ(env.pathKind(folder), EntryKind::kFolder) << folder;
}

TEST(Win32EnvClock, NowAndLocalTimeAgreeWithTheCRuntime) {
  Win32Env env;
  // Retry when a second boundary falls between the calls.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const time_t crtNow = std::time(nullptr);
    const int64_t now = env.nowSeconds();
    const platform::LocalTime local = env.localTime();
    const struct tm* crtLocal = std::localtime(&crtNow);
    ASSERT_NE(crtLocal, nullptr);
    if (now != static_cast<int64_t>(crtNow) || crtLocal->tm_sec != local.second) continue;
    EXPECT_EQ(local.year, crtLocal->tm_year + 1900);
    EXPECT_EQ(local.month, crtLocal->tm_mon + 1);
    EXPECT_EQ(local.day, crtLocal->tm_mday);
    EXPECT_EQ(local.hour, crtLocal->tm_hour);
    EXPECT_EQ(local.minute, crtLocal->tm_min);
    return;
  }
  ADD_FAILURE() << "the Env's clock and the C runtime's never agreed to the second";
}

// The first values of Env::system().random() in this process, as text.
std::string firstRandomValues() {
  std::string text;
  for (int i = 0; i < 16; ++i) text += std::to_string(Env::system().random()) + " ";
  return text;
}

// Helper run as a child process by the next test: prints this process's
// first random values. Skipped in a normal run.
TEST(Win32EnvRandomChild, PrintFirstValues) {
  if (std::getenv("TESSARY_PRINT_RANDOM") == nullptr)
    GTEST_SKIP() << "helper for SeededDifferentlyInEachProcess";
  std::printf("VALUES %s\n", firstRandomValues().c_str());
}

std::string runChild() {
  char exe[MAX_PATH + 1] = {};
  if (::GetModuleFileNameA(nullptr, exe, MAX_PATH) == 0) return std::string();
  ::SetEnvironmentVariableA("TESSARY_PRINT_RANDOM", "1");
  std::string command = std::string("\"") + exe + "\" --gtest_filter=Win32EnvRandomChild.PrintFirstValues";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  std::string output;
  if (::CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
    ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process{};
    const bool started = ::CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                          nullptr, &startup, &process) != 0;
    ::CloseHandle(writeEnd);
    if (started) {
      char buffer[512];
      DWORD got = 0;
      while (::ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0) output.append(buffer, got);
      ::WaitForSingleObject(process.hProcess, INFINITE);
      ::CloseHandle(process.hProcess);
      ::CloseHandle(process.hThread);
    }
    ::CloseHandle(readEnd);
  }
  ::SetEnvironmentVariableA("TESSARY_PRINT_RANDOM", nullptr);
  const size_t at = output.find("VALUES ");
  if (at == std::string::npos) return std::string();
  const size_t end = output.find_first_of("\r\n", at);
  return output.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

TEST(Win32EnvRandom, SeededDifferentlyInEachProcess) {
  const std::string first = runChild();
  const std::string second = runChild();
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  EXPECT_NE(first, second);
  EXPECT_NE(first, "VALUES " + firstRandomValues());
}

TEST(Win32EnvSystem, IsOneProcessWideEnvThatRetriesOverWin32) {
  EXPECT_EQ(&Env::system(), &Env::system());
  EXPECT_NE(dynamic_cast<platform::RetryingEnv*>(&Env::system()), nullptr);
}

// Another program holding a file open without sharing (a virus scanner, the
// indexer) refuses its rename with a sharing violation: the system Env tries
// again until it lets go, and reports the refusal when it holds on.
TEST(Win32EnvSystem, ARenameOfAFileHeldForAMomentIsDone) {
  TempFolder tmp;
  testing_support::writeFileBytes(tmp / "held", "x");
  auto hold = [](const std::string& file) {
    std::string path = file;
    for (char& c : path) {
      if (c == '/') c = '\\';
    }
    return ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  HANDLE h = hold(tmp / "held");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  Win32Env plain;
  EXPECT_EQ(plain.renameFile(tmp / "held", tmp / "moved"), OsResult::kDenied);  // what the OS says
  std::thread scanner([h] {
    ::Sleep(200);
    ::CloseHandle(h);
  });
  EXPECT_EQ(Env::system().renameFile(tmp / "held", tmp / "moved"), OsResult::kOk);
  scanner.join();
  EXPECT_EQ(Env::system().pathKind(tmp / "moved"), EntryKind::kFile);

  h = hold(tmp / "moved");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  const DWORD start = ::GetTickCount();
  EXPECT_EQ(Env::system().removeFile(tmp / "moved"), OsResult::kDenied);
  EXPECT_GE(::GetTickCount() - start, 1900u);
  ::CloseHandle(h);
  EXPECT_EQ(Env::system().removeFile(tmp / "moved"), OsResult::kOk);
}

// Holds a file as another program may: opened with no sharing at all, so
// that every other open of it is refused until the handle closes.
HANDLE holdWithoutSharing(const std::string& file) {
  std::string path = file;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return ::CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The flush opens the files this Env wrote and nothing else: a file of
// another program's, held without sharing (datasource.ini in an editor, a
// table the tool only read), never fails it, and a file already flushed is
// not opened again. Each written file is seen by being held: the flush that
// opens it is refused.
TEST(Win32EnvFlush, OpensOnlyTheFilesThisEnvWroteAndHasNotFlushed) {
  TempFolder tmp;
  Win32Env env;
  ASSERT_EQ(env.makeFolder(tmp / "lib"), OsResult::kOk);
  testing_support::writeFileBytes(tmp / "lib/theirs.ini", "theirs");
  testing_support::writeFileBytes(tmp / "lib/table.dbf", "table");
  struct Case {
    const char* what;
    std::function<void()> write;  // through env
    std::string file;             // the file it leaves to flush, "" for none
  };
  std::unique_ptr<platform::UpdateFile> update;
  const Case cases[] = {
      {"nothing written", [] {}, ""},
      {"written", [&] { ASSERT_EQ(env.writeFile(tmp / "lib/ours.txt", "ours", false), OsResult::kOk); },
       "lib/ours.txt"},
      {"written and flushed as it was written",
       [&] { ASSERT_EQ(env.writeFile(tmp / "lib/synced.txt", "s", true), OsResult::kOk); }, ""},
      {"written, then renamed",
       [&] {
         ASSERT_EQ(env.writeFile(tmp / "lib/a.tmp", "a", false), OsResult::kOk);
         ASSERT_EQ(env.renameFile(tmp / "lib/a.tmp", tmp / "lib/a.txt"), OsResult::kOk);
       },
       "lib/a.txt"},
      {"its folder renamed",
       [&] {
         ASSERT_EQ(env.makeFolder(tmp / "lib/new"), OsResult::kOk);
         ASSERT_EQ(env.writeFile(tmp / "lib/new/b.txt", "b", false), OsResult::kOk);
         ASSERT_EQ(env.renameFile(tmp / "lib/new", tmp / "lib/book"), OsResult::kOk);
       },
       "lib/book/b.txt"},
      // The update file is closed before the file is held (no hold is
      // possible beside an open handle): the flush opens it by its name.
      {"opened in place, not written",
       [&] {
         ASSERT_EQ(env.openForUpdate(tmp / "lib/table.dbf", false, update), OsResult::kOk);
         update.reset();
       },
       ""},
      {"opened in place and written",
       [&] {
         ASSERT_EQ(env.openForUpdate(tmp / "lib/table.dbf", false, update), OsResult::kOk);
         ASSERT_EQ(update->write(0, "T"), OsResult::kOk);
         update.reset();
       },
       "lib/table.dbf"},
      {"written, then synced",
       [&] {
         ASSERT_EQ(env.openForUpdate(tmp / "lib/table.dbf", false, update), OsResult::kOk);
         ASSERT_EQ(update->write(1, "A"), OsResult::kOk);
         ASSERT_EQ(update->sync(), OsResult::kOk);
         update.reset();
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.write();
    HANDLE theirs = holdWithoutSharing(tmp / "lib/theirs.ini");
    ASSERT_NE(theirs, INVALID_HANDLE_VALUE);
    if (!c.file.empty()) {
      HANDLE ours = holdWithoutSharing(tmp / c.file);
      ASSERT_NE(ours, INVALID_HANDLE_VALUE);
      EXPECT_EQ(env.syncTree(tmp.path()), OsResult::kDenied);
      ::CloseHandle(ours);
    }
    EXPECT_EQ(env.syncTree(tmp.path()), OsResult::kOk);
    // Flushed now: held, it is not opened again.
    if (!c.file.empty()) {
      HANDLE ours = holdWithoutSharing(tmp / c.file);
      EXPECT_EQ(env.syncTree(tmp.path()), OsResult::kOk);
      ::CloseHandle(ours);
    }
    ::CloseHandle(theirs);
  }
  // A file written below another folder is that folder's to flush.
  ASSERT_EQ(env.makeFolder(tmp / "other"), OsResult::kOk);
  ASSERT_EQ(env.writeFile(tmp / "other/c.txt", "c", false), OsResult::kOk);
  HANDLE other = holdWithoutSharing(tmp / "other/c.txt");
  EXPECT_EQ(env.syncTree(tmp / "lib"), OsResult::kOk);
  EXPECT_EQ(env.syncTree(tmp / "other"), OsResult::kDenied);
  ::CloseHandle(other);
}

// Every open of a file another program holds for a moment is done once it
// lets go: to read, to write, to update in place; a read-only file refused
// for update is reported at once (its reader then reads it), without the
// two seconds' wait.
TEST(Win32EnvSystem, EveryOpenOfAFileHeldForAMomentIsDone) {
  TempFolder tmp;
  testing_support::writeFileBytes(tmp / "held.dbf", "held");
  std::string read;
  std::unique_ptr<platform::UpdateFile> update;
  struct Case {
    const char* what;
    std::function<OsResult()> open;
  };
  const Case cases[] = {
      {"read", [&] { return Env::system().readFile(tmp / "held.dbf", read); }},
      {"update in place", [&] { return Env::system().openForUpdate(tmp / "held.dbf", false, update); }},
      {"write", [&] { return Env::system().writeFile(tmp / "held.dbf", "new", false); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HANDLE h = holdWithoutSharing(tmp / "held.dbf");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::thread other([h] {
      ::Sleep(300);
      ::CloseHandle(h);
    });
    EXPECT_EQ(c.open(), OsResult::kOk);
    other.join();
    update.reset();
  }
  EXPECT_EQ(read, "held");

  // A folder is never a file to open, however long one waits; nor is a
  // read-only file one to update (where the OS refuses it: a process with
  // every right, as Wine run by root, opens it all the same).
  ASSERT_EQ(Env::system().makeFolder(tmp / "folder"), OsResult::kOk);
  testing_support::writeFileBytes(tmp / "read-only.dbf", "r");
  std::string readOnly = tmp / "read-only.dbf";
  for (char& c : readOnly) {
    if (c == '/') c = '\\';
  }
  ASSERT_TRUE(::SetFileAttributesA(readOnly.c_str(), FILE_ATTRIBUTE_READONLY));
  Win32Env plain;
  const bool readOnlyRefused = plain.openForUpdate(readOnly, false, update) == OsResult::kDenied;
  update.reset();
  const Case lasting[] = {
      {"read a folder", [&] { return Env::system().readFile(tmp / "folder", read); }},
      {"update a folder", [&] { return Env::system().openForUpdate(tmp / "folder", false, update); }},
      {"update a read-only file",
       [&] {
         return readOnlyRefused ? Env::system().openForUpdate(readOnly, false, update) : OsResult::kDenied;
       }},
  };
  for (const Case& c : lasting) {
    SCOPED_TRACE(c.what);
    const DWORD start = ::GetTickCount();
    EXPECT_EQ(c.open(), OsResult::kDenied);
    EXPECT_LT(::GetTickCount() - start, 1000u);
  }
  ::SetFileAttributesA(readOnly.c_str(), FILE_ATTRIBUTE_NORMAL);
}

}  // namespace
