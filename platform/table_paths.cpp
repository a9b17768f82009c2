// Path handling for the table engine; see table_paths.h.
#include "platform/table_paths.h"

#include <vector>

#include "platform/xbase_coding.h"

namespace platform::table_paths {

std::string normalise(const std::string& path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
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

// folder + "/" + name, where folder may be empty (relative) or "/".
static std::string join(const std::string& folder, const std::string& name) {
  std::string out = folder;
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

std::string resolve(Env& env, const std::string& path) {
  std::string p = normalise(path);
  if (p.empty() || env.pathKind(p) != EntryKind::kMissing) return p;
  std::vector<std::string> parts = splitComponents(p);
  std::string done;  // resolved prefix, without trailing separator except for root
  bool absolute = !p.empty() && p[0] == '/';
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    if (i == 0 && absolute) {  // the empty component before the leading '/'
      done.assign(1, '/');
      continue;
    }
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
  return done;
}

std::string identity(Env& env, const std::string& resolvedPath) {
  std::string p = normalise(resolvedPath);
  if (p.empty() || p[0] != '/') {
    std::string cwd;
    if (env.currentFolder(cwd) == OsResult::kOk) p = normalise(cwd) + "/" + p;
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
  return id;
}

}  // namespace platform::table_paths
