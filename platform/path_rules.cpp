// The path rules of POSIX and of Windows (see path_rules.h).
#include "platform/path_rules.h"

#include <string_view>

#include "platform/env.h"

namespace platform {

namespace {
// The portable rules (portableNameCheck); byte 127 counts as a control
// character only with delIsControl (Windows keeps it in a name).
NameCheck checkName(const std::string& name, bool delIsControl);
}  // namespace

namespace posix_paths {

// "\" is an ordinary character of a POSIX name.
size_t rootLength(const std::string& path) { return !path.empty() && path[0] == '/' ? 1 : 0; }

bool isAbsolute(const std::string& path) { return rootLength(path) > 0; }

std::string joinToFolder(const std::string& folder, const std::string& path) {
  return isAbsolute(path) ? path : folder + "/" + path;
}

std::string nameKey(const std::string& name) { return name; }

bool sameName(const std::string& a, const std::string& b) { return a == b; }

bool keepsName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

std::string shown(const std::string& path) { return path; }

}  // namespace posix_paths

namespace windows_paths {

namespace {

// Either separator, whichever system these rules are compiled on.
bool isSeparator(char c) { return c == '\\' || c == '/'; }

bool isUnc(const std::string& path) {
  return path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1]);
}

bool hasDrive(const std::string& path) {
  if (path.size() < 2 || path[1] != ':') return false;
  const char c = path[0];
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Position just past the separator that ends the component starting at
// from, or the path's length when no separator follows.
size_t pastComponent(const std::string& path, size_t from) {
  const size_t sep = path.find_first_of("\\/", from);
  return sep == std::string::npos ? path.size() : sep + 1;
}

}  // namespace

size_t rootLength(const std::string& path) {
  if (isUnc(path)) return pastComponent(path, pastComponent(path, 2));  // the server, then the share
  if (hasDrive(path)) return path.size() > 2 && isSeparator(path[2]) ? 3 : 2;
  return !path.empty() && isSeparator(path[0]) ? 1 : 0;
}

bool isAbsolute(const std::string& path) {
  return isUnc(path) || (hasDrive(path) && path.size() > 2 && isSeparator(path[2]));
}

std::string joinToFolder(const std::string& folder, const std::string& path) {
  if (isAbsolute(path)) return path;
  if (hasDrive(path)) {
    if (!hasDrive(folder) || !sameName(folder.substr(0, 2), path.substr(0, 2))) return path;
    return folder + "/" + path.substr(2);
  }
  if (rootLength(path) == 1) {
    // The root of the folder's drive or share, without its last separator:
    // the path brings its own.
    std::string root = folder.substr(0, rootLength(folder));
    if (!root.empty() && isSeparator(root.back())) root.pop_back();
    return root + path;
  }
  return folder + "/" + path;
}

std::string nameKey(const std::string& name) {
  std::string key = name;
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

bool sameName(const std::string& a, const std::string& b) { return nameKey(a) == nameKey(b); }

bool keepsName(const std::string& name) {
  // The portable rules less the one byte Windows keeps in a name (127).
  return checkName(name, false).fault == NameFault::kNone;
}

std::string shown(const std::string& path) {
  std::string out = path;
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

}  // namespace windows_paths

NameCheck portableNameCheck(const std::string& name) { return checkName(name, true); }

namespace {

NameCheck checkName(const std::string& name, bool delIsControl) {
  NameCheck check;
  if (name.empty()) {
    check.fault = NameFault::kEmpty;
    return check;
  }
  if (name == "." || name == "..") {
    check.fault = NameFault::kDotName;
    return check;
  }
  for (const NameFault fault : {NameFault::kSeparator, NameFault::kControl, NameFault::kReservedCharacter}) {
    for (const char c : name) {
      const auto byte = static_cast<unsigned char>(c);
      const bool at = fault == NameFault::kSeparator ? (c == '/' || c == '\\')
                      : fault == NameFault::kControl
                          ? (byte < 32 || (delIsControl && byte == 127))
                          : std::string_view("<>:\"|?*").find(c) != std::string_view::npos;
      if (at) {
        check.fault = fault;
        check.character = c;
        return check;
      }
    }
  }
  if (name.back() == '.' || name.back() == ' ') {
    check.fault = name.back() == '.' ? NameFault::kTrailingDot : NameFault::kTrailingSpace;
    return check;
  }
  // A device name stays one before any extension and trailing spaces.
  std::string base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  const std::string key = windows_paths::nameKey(base);
  const bool device = key == "con" || key == "prn" || key == "aux" || key == "nul" ||
                      (key.size() == 4 && (key.compare(0, 3, "com") == 0 || key.compare(0, 3, "lpt") == 0) &&
                       key[3] >= '1' && key[3] <= '9');
  if (device) {
    check.fault = NameFault::kDeviceName;
    check.device = base;
  }
  return check;
}

}  // namespace

}  // namespace platform
