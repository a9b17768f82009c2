// The Palm user directory as the Palm desktop software answers it: its
// Install Aide library (INSTAIDE.dll), loaded at run time, asked through
// three exports taken by ordinal. Windows only.
#pragma once

#include <memory>
#include <string>

#include "platform/palm_user_directory.h"

namespace platform {

// The library's file name as it is searched for (the program's folder first,
// then the system's search path).
inline constexpr const char* kInstallAideLibrary = "INSTAIDE.dll";

// The ordinals of the library's three exports. All three use the WINAPI
// (stdcall) convention:
//   101  int  count()                                         number of users
//   102  int  name(int index, char* buffer, int* size)        name of user index
//   300  int  folder(const char* name, char* buffer, int* size)  desktop folder
// For 102 and 300 buffer holds *size bytes (the caller sets 256) and receives
// a zero-terminated text; their results are not relied on.
inline constexpr int kOrdinalUserCount = 101;
inline constexpr int kOrdinalUserName = 102;
inline constexpr int kOrdinalUserFolder = 300;

class InstallAidePalmUserDirectory : public PalmUserDirectory {
 public:
  // Loads the library (LoadLibraryA with library as given) and takes its
  // three exports. Returns null when the library cannot be loaded or lacks an
  // export; error then says which, in words for a message box.
  static std::unique_ptr<InstallAidePalmUserDirectory> load(const std::string& library, std::string& error);

  // Unloads the library.
  ~InstallAidePalmUserDirectory() override;
  InstallAidePalmUserDirectory(const InstallAidePalmUserDirectory&) = delete;
  InstallAidePalmUserDirectory& operator=(const InstallAidePalmUserDirectory&) = delete;

  // Ordinal 101; a negative answer counts as 0.
  int PalmUserCount() override;
  // Ordinal 102 into a cleared 256-byte buffer; at most 255 bytes are taken
  // even when the library leaves no terminating zero. Empty for an index
  // outside 0 .. count-1. The name is given as the library has it, also one
  // that cannot be a folder name (the upgrade refuses such a user by name).
  std::string PalmUserName(int index) override;
  // Ordinal 300 the same way.
  std::string PalmUserFolder(const std::string& name) override;

 private:
  struct Exports;
  explicit InstallAidePalmUserDirectory(std::unique_ptr<Exports> exports);

  std::unique_ptr<Exports> exports_;
};

}  // namespace platform
