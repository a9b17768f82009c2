// The path rules of POSIX and of Windows (see path_rules.h).
#include "platform/path_rules.h"

#include <string_view>

#include "platform/env.h"

namespace platform {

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
  if (name.empty() || name == "." || name == "..") return false;
  for (const char c : name) {
    if (static_cast<unsigned char>(c) < 32 ||
        std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) {
      return false;
    }
  }
  if (name.back() == '.' || name.back() == ' ') return false;
  // A device name stays one before any extension and trailing spaces.
  std::string base = nameKey(name.substr(0, name.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  if (base == "con" || base == "prn" || base == "aux" || base == "nul") return false;
  if (base.size() == 4 && (base.compare(0, 3, "com") == 0 || base.compare(0, 3, "lpt") == 0) &&
      base[3] >= '1' && base[3] <= '9') {
    return false;
  }
  return true;
}

std::string shown(const std::string& path) {
  std::string out = path;
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

}  // namespace windows_paths

}  // namespace platform
