// How an OS reads a path: where its root ends, whether it depends on the
// current folder, how a relative path joins a folder, and whether two file
// names are the same. Both rule sets are compiled on every system, so each
// can be tested anywhere; platform::paths names the one of this build.
// Pure text functions: no OS call. On Windows "\" and "/" are both
// separators; on POSIX "/" alone is, and "\" is part of a name.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

namespace posix_paths {

// Whether a leading "X:" names a drive.
constexpr bool kDrives = false;
// The separator of the paths the tool forms itself.
constexpr char kSeparator = '/';

// Length of the path's root: 1 when it starts with "/", else 0.
size_t rootLength(const std::string& path);
// True when the path starts with "/".
bool isAbsolute(const std::string& path);
// path when it is absolute, else folder + "/" + path.
std::string joinToFolder(const std::string& folder, const std::string& path);
// The name as it is: names are compared byte for byte.
std::string nameKey(const std::string& name);
bool sameName(const std::string& a, const std::string& b);
// Whether a file or folder made under this name is listed under exactly
// this name and nothing else: not empty, not "." or "..", no separator, no
// NUL.
bool keepsName(const std::string& name);
// The path as messages, the summary and the report show it: as it is (a
// "\" is part of a name).
std::string shown(const std::string& path);

}  // namespace posix_paths

namespace windows_paths {

constexpr bool kDrives = true;
constexpr char kSeparator = '\\';

// Length of the path's root, its trailing separator included:
//   "\\server\share\x" -> 15 ("\\server\share\"), "\\server\share" -> 14,
//   "C:\x" -> 3, "C:x" -> 2 (the current folder of drive C), "\x" -> 1 (the
//   root of the current drive), "x" -> 0.
size_t rootLength(const std::string& path);
// True when the path depends neither on the current folder nor on the
// current drive: "C:\...", "C:/..." or a network path "\\server\share...".
bool isAbsolute(const std::string& path);
// The path as seen from folder (itself absolute): an absolute path as it
// is; "\x" on folder's drive (or share); "C:x" below folder when folder is
// on drive C, else as it is (the current folder of another drive is not
// known); anything else folder + "/" + path.
std::string joinToFolder(const std::string& folder, const std::string& path);
// The name with ASCII letters in lower case: two names are the same file
// name when their keys are equal, as the file systems of Windows compare
// names ignoring case (bytes above 127 are kept as they are).
std::string nameKey(const std::string& name);
bool sameName(const std::string& a, const std::string& b);
// As on POSIX, and also: no character below 32, none of < > : " | ?
// * (":" would name a stream of another file), no last "." or " " (Windows
// drops them, so "x." and "x" would be one file), and no device name (CON,
// PRN, AUX, NUL, COM1-9, LPT1-9, in any case, alone or before a "."), which
// names no file at all.
bool keepsName(const std::string& name);
// The path as messages, the summary and the report show it: every "/"
// written as "\", the separator of the paths the tool forms (the two name
// the same path).
std::string shown(const std::string& path);

}  // namespace windows_paths

// What keeps a name from being a file or folder name on some system a
// library may be carried to: the rules of POSIX and of Windows together, so
// that what one system makes the other can use.
enum class NameFault {
  kNone,
  kEmpty,              // ""
  kDotName,            // "." or "..": the folder itself or its parent
  kSeparator,          // "/" or "\": separates names
  kControl,            // a byte below 32 (NUL included) or 127
  kReservedCharacter,  // one of < > : " | ? *, which Windows refuses
  kTrailingDot,        // a last ".", which Windows drops
  kTrailingSpace,      // a last " ", which Windows drops
  kDeviceName,         // CON, PRN, AUX, NUL, COM1-9, LPT1-9 (any case, alone
                       // or before a "." and trailing spaces): Windows devices
};

struct NameCheck {
  NameFault fault = NameFault::kNone;
  // The first byte at fault for kSeparator, kControl and kReservedCharacter;
  // else 0.
  char character = 0;
  // For kDeviceName the device's name as the name writes it ("con" in
  // "con.txt"); else empty.
  std::string device;
};

// The first fault of name, in the order of NameFault (kNone when the name
// can be made anywhere).
NameCheck portableNameCheck(const std::string& name);

#ifdef _WIN32
namespace paths = windows_paths;
#else
namespace paths = posix_paths;
#endif

}  // namespace platform
