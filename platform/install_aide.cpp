// The Install Aide library behind PalmUserDirectory (see the header). The
// library's answers are outside bytes: every text is cut at 255 bytes and at
// its first zero, whatever the library wrote.
#include "platform/install_aide.h"

#include <windows.h>

#include <cstring>
#include <utility>

namespace platform {

namespace {

// The library's buffers are 256 bytes; one more, never handed over, keeps a
// terminating zero whatever the library writes.
constexpr int kBufferSize = 256;

using UserCountFn = int(WINAPI*)();
using UserNameFn = int(WINAPI*)(int index, char* buffer, int* size);
using UserFolderFn = int(WINAPI*)(const char* name, char* buffer, int* size);

// The export at an ordinal, as the function type the caller expects.
template <typename Fn>
Fn exportAt(HMODULE module, int ordinal) {
  FARPROC proc = GetProcAddress(module, MAKEINTRESOURCEA(ordinal));
  Fn fn = nullptr;
  static_assert(sizeof fn == sizeof proc);
  std::memcpy(&fn, &proc, sizeof fn);
  return fn;
}

std::string textOf(const char* buffer) { return std::string(buffer, strnlen(buffer, kBufferSize - 1)); }

}  // namespace

struct InstallAidePalmUserDirectory::Exports {
  HMODULE module = nullptr;
  UserCountFn count = nullptr;
  UserNameFn name = nullptr;
  UserFolderFn folder = nullptr;
};

std::unique_ptr<InstallAidePalmUserDirectory> InstallAidePalmUserDirectory::load(const std::string& library,
                                                                                 std::string& error) {
  error.clear();
  auto exports = std::make_unique<Exports>();
  exports->module = LoadLibraryA(library.c_str());
  if (exports->module == nullptr) {
    error = "The Palm Desktop library " + library + " could not be loaded (Windows error " +
            std::to_string(GetLastError()) + ").";
    return nullptr;
  }
  exports->count = exportAt<UserCountFn>(exports->module, kOrdinalUserCount);
  exports->name = exportAt<UserNameFn>(exports->module, kOrdinalUserName);
  exports->folder = exportAt<UserFolderFn>(exports->module, kOrdinalUserFolder);
  if (exports->count == nullptr || exports->name == nullptr || exports->folder == nullptr) {
    int missing = exports->count == nullptr  ? kOrdinalUserCount
                  : exports->name == nullptr ? kOrdinalUserName
                                             : kOrdinalUserFolder;
    error = "The Palm Desktop library " + library + " has no export with ordinal " + std::to_string(missing) +
            ".";
    FreeLibrary(exports->module);
    return nullptr;
  }
  return std::unique_ptr<InstallAidePalmUserDirectory>(new InstallAidePalmUserDirectory(std::move(exports)));
}

InstallAidePalmUserDirectory::InstallAidePalmUserDirectory(std::unique_ptr<Exports> exports)
    : exports_(std::move(exports)) {}

InstallAidePalmUserDirectory::~InstallAidePalmUserDirectory() { FreeLibrary(exports_->module); }

int InstallAidePalmUserDirectory::PalmUserCount() {
  int count = exports_->count();
  return count < 0 ? 0 : count;
}

std::string InstallAidePalmUserDirectory::PalmUserName(int index) {
  if (index < 0 || index >= PalmUserCount()) return "";
  char buffer[kBufferSize + 1] = {};
  int size = kBufferSize;
  // The library's result is not relied on (see install_aide.h): a call that
  // fails leaves the buffer zeroed, which reads as no name.
  (void)exports_->name(index, buffer, &size);
  return textOf(buffer);
}

std::string InstallAidePalmUserDirectory::PalmUserFolder(const std::string& name) {
  char buffer[kBufferSize + 1] = {};
  int size = kBufferSize;
  // As for the name: a call that fails gives no folder, the directory's
  // answer for a user without one.
  (void)exports_->folder(name.c_str(), buffer, &size);
  return textOf(buffer);
}

}  // namespace platform
