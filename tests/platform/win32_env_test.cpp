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

}  // namespace
