// Path handling for the table engine; see table_paths.h.
#include "platform/table_paths.h"

#include <vector>

#include "platform/path_rules.h"
#include "platform/xbase_coding.h"

namespace platform::table_paths {

std::string normalise(const std::string& path) {
  std::string out;
  out.reserve(path.size());
  // On Windows the two separators that open a network path ("\\server")
  // are its root, not a repeat.
  size_t from = 0;
  if (paths::kDrives && path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1])) {
    out = "//";
    from = 2;
  }
  for (size_t i = from; i < path.size(); ++i) {
    const char c = path[i];
    if (isSeparator(c)) {
      if (!out.empty() && out.back() == '/') continue;
      out += '/';
    } else {
      out += c;
    }
  }
  return out;
}

static size_t lastComponentStart(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

std::string withDefaultExtension(const std::string& path, const std::string& ext) {
  std::string p = normalise(path);
  size_t start = lastComponentStart(p);
  if (p.find('.', start) != std::string::npos) return p;
  return p + ext;
}

std::string withExtension(const std::string& path, const std::string& ext) {
  std::string p = normalise(path);
  size_t start = lastComponentStart(p);
  size_t dot = p.find_last_of('.');
  if (dot == std::string::npos || dot < start) return p + ext;
  std::string old = p.substr(dot);
  bool hasUpper = old.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string::npos;
  bool hasLower = old.find_first_of("abcdefghijklmnopqrstuvwxyz") != std::string::npos;
  return p.substr(0, dot) + (hasUpper && !hasLower ? xbase::asciiUpper(ext) : ext);
}

static std::vector<std::string> splitComponents(const std::string& p) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= p.size()) {
    size_t slash = p.find('/', i);
    if (slash == std::string::npos) slash = p.size();
    parts.push_back(p.substr(i, slash - i));
    i = slash + 1;
  }
  return parts;
}

// folder + "/" + name, where folder may be empty (relative), a root ("/",
// "C:/") or, on Windows, a drive alone ("C:", whose current folder the name
// is in).
static std::string join(const std::string& folder, const std::string& name) {
  std::string out = folder;
  const bool driveAlone = paths::kDrives && out.size() == 2 && out[1] == ':';
  if (!out.empty() && out.back() != '/' && !driveAlone) out += '/';
  out += name;
  return out;
}

std::string resolve(Env& env, const std::string& path, EntryKind* kind) {
  std::string p = normalise(path);
  const EntryKind found = p.empty() ? EntryKind::kMissing : env.pathKind(p);
  if (p.empty() || found != EntryKind::kMissing) {
    if (kind) *kind = found;
    return p;
  }
  // The root ("/", "C:/", "//server/share/") is taken as it is.
  const size_t rootEnd = paths::rootLength(p);
  std::string done = p.substr(0, rootEnd);  // resolved prefix, without trailing separator except for root
  for (const std::string& part : splitComponents(p.substr(rootEnd))) {
    std::string folder = done.empty() ? "." : done;
    std::string joined = join(done, part);
    if (part.empty() || part == "." || part == ".." || env.pathKind(joined) != EntryKind::kMissing) {
      done = joined;
      continue;
    }
    std::vector<FolderEntry> entries;
    std::string best;
    if (env.listFolder(folder, entries) == OsResult::kOk) {
      for (const FolderEntry& e : entries) {
        if (xbase::equalsIgnoringAsciiCase(e.name, part) && (best.empty() || e.name < best)) best = e.name;
      }
    }
    const std::string& chosen = best.empty() ? part : best;
    done = join(done, chosen);
  }
  if (kind) *kind = env.pathKind(done);
  return done;
}

std::string identity(Env& env, const std::string& resolvedPath) {
  std::string p = normalise(resolvedPath);
  if (!paths::isAbsolute(p)) {
    std::string cwd;
    if (env.currentFolder(cwd) == OsResult::kOk) p = normalise(paths::joinToFolder(cwd, p));
  }
  std::vector<std::string> out;
  for (const std::string& part : splitComponents(p)) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!out.empty()) out.pop_back();
      continue;
    }
    out.push_back(part);
  }
  std::string id;
  for (const std::string& part : out) id += "/" + part;
  // Names that the file system takes for the same file give the same id.
  return paths::nameKey(id);
}

}  // namespace platform::table_paths
