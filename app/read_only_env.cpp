// The read-only Env (see the header). Files made through it are byte strings
// shared between the map and the UpdateFiles opened on them, so a file
// written through one handle reads back through another.
#include "app/read_only_env.h"

#include <utility>

using platform::EntryKind;
using platform::OsResult;

namespace {

// An UpdateFile over a file held in memory.
class MemoryFile : public platform::UpdateFile {
 public:
  // Holds a share of the bytes, not a copy: they stay alive while a handle is open, even after the
  // map has dropped or replaced its entry for the file.
  explicit MemoryFile(std::shared_ptr<std::string> bytes) : bytes_(std::move(bytes)) {}

  OsResult read(uint64_t offset, size_t n, std::string& out) override {
    // The offset is tested first, so the subtraction cannot wrap below zero. A read past the end
    // fails whole, never short: with 10 bytes held, 3 bytes from offset 8 give kIoError, while 0
    // bytes from offset 10 give an empty kOk.
    if (offset > bytes_->size() || bytes_->size() - offset < n) return OsResult::kIoError;
    out.assign(*bytes_, static_cast<size_t>(offset), n);
    return OsResult::kOk;
  }
  OsResult write(uint64_t offset, const std::string& data) override {
    const size_t at = static_cast<size_t>(offset);
    // Growing comes first because replace throws when its position lies past the end. Writing 3
    // bytes at offset 6 of a 4-byte file makes it 9 bytes long, with bytes 4 and 5 left as NUL.
    if (bytes_->size() < at + data.size()) bytes_->resize(at + data.size(), '\0');
    bytes_->replace(at, data.size(), data);
    return OsResult::kOk;
  }
  OsResult size(uint64_t& bytes) override {
    bytes = bytes_->size();
    return OsResult::kOk;
  }
  OsResult sync() override { return OsResult::kOk; }

 private:
  std::shared_ptr<std::string> bytes_;
};

// Expects a path in key() form: "a/b/c" gives "a/b" and "/a" gives "/". A bare "a" gives an empty
// string, which callers take as having no parent to check.
std::string parentOf(const std::string& key) {
  const size_t slash = key.find_last_of('/');
  if (slash == std::string::npos) return std::string();
  return slash == 0 ? std::string("/") : key.substr(0, slash);
}

std::string nameOf(const std::string& key) {
  const size_t slash = key.find_last_of('/');
  return slash == std::string::npos ? key : key.substr(slash + 1);
}

}  // namespace

ReadOnlyEnv::ReadOnlyEnv(platform::Env& target) : ForwardingEnv(target) {}

ReadOnlyEnv::~ReadOnlyEnv() = default;

// Every lookup in files_ and folders_ goes through this form, so "a//b/" and "a/b" are one entry.
// Letter case and "." or ".." parts are kept, so spellings that differ in those are separate
// entries.
std::string ReadOnlyEnv::key(const std::string& path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    if (platform::isSeparator(c)) {
      if (!out.empty() && out.back() == '/') continue;
      out += '/';
    } else {
      out += c;
    }
  }
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// Callers that remove or rename first make sure the wrapped Env has something at the path; a
// missing one answers kNotFound and is not counted.
OsResult ReadOnlyEnv::refuse() {
  ++refused_;
  return OsResult::kDenied;
}

std::vector<std::string> ReadOnlyEnv::filesInMemory() const {
  std::vector<std::string> names;
  for (const auto& [path, bytes] : files_) names.push_back(path);
  return names;
}

EntryKind ReadOnlyEnv::pathKind(const std::string& path) {
  const std::string k = key(path);
  if (files_.count(k) != 0) return EntryKind::kFile;
  if (folders_.count(k) != 0) return EntryKind::kFolder;
  // Memory has been asked first, which is what makes the shadowing work; the wrapped Env gets the
  // path as the caller spelled it, not its key.
  return target_.pathKind(path);
}

OsResult ReadOnlyEnv::listFolder(const std::string& path, std::vector<platform::FolderEntry>& out) {
  const std::string k = key(path);
  // A folder made here is unknown to the wrapped Env, so its listing starts empty and is filled
  // from memory alone.
  if (folders_.count(k) != 0) {
    out.clear();
  } else if (OsResult r = target_.listFolder(path, out); r != OsResult::kOk) {
    return r;
  }
  // What was made here is listed too, once, in place of a disk entry of
  // the same name.
  auto add = [&](const std::string& made, EntryKind kind) {
    // Direct children only: listing "a" takes in "a/b" but not "a/b/c".
    if (parentOf(made) != k) return;
    const std::string name = nameOf(made);
    for (platform::FolderEntry& entry : out) {
      if (entry.name == name) {
        entry.kind = kind;
        return;
      }
    }
    out.push_back(platform::FolderEntry{name, kind});
  };
  for (const auto& [made, bytes] : files_) add(made, EntryKind::kFile);
  for (const std::string& made : folders_) add(made, EntryKind::kFolder);
  return OsResult::kOk;
}

OsResult ReadOnlyEnv::readFile(const std::string& path, std::string& out) {
  auto it = files_.find(key(path));
  if (it == files_.end()) return target_.readFile(path, out);
  out = *it->second;
  return OsResult::kOk;
}

OsResult ReadOnlyEnv::setCurrentFolder(const std::string& /*path*/) { return refuse(); }

OsResult ReadOnlyEnv::makeFolder(const std::string& path) {
  if (pathKind(path) != EntryKind::kMissing) return OsResult::kExists;
  const std::string parent = parentOf(key(path));
  // The parent may be on disk or made here, since pathKind looks at both.
  if (!parent.empty() && pathKind(parent) != EntryKind::kFolder) return OsResult::kNotFound;
  folders_.insert(key(path));
  return OsResult::kOk;
}

OsResult ReadOnlyEnv::removeFolder(const std::string& path) {
  const std::string k = key(path);
  if (folders_.count(k) == 0)
    return target_.pathKind(path) == EntryKind::kMissing ? OsResult::kNotFound : refuse();
  std::vector<platform::FolderEntry> entries;
  // listFolder counts files and folders made inside, so none of them is left in memory without its
  // parent.
  if (listFolder(path, entries) == OsResult::kOk && !entries.empty()) return OsResult::kNotEmpty;
  folders_.erase(k);
  return OsResult::kOk;
}

OsResult ReadOnlyEnv::removeFile(const std::string& path) {
  // Dropping the entry uncovers a disk file of the same name: later calls see that one, and
  // removing it again is refused.
  if (files_.erase(key(path)) != 0) return OsResult::kOk;
  return target_.pathKind(path) == EntryKind::kMissing ? OsResult::kNotFound : refuse();
}

OsResult ReadOnlyEnv::writeFile(const std::string& path, const std::string& data, bool /*sync*/) {
  const std::string parent = parentOf(key(path));
  if (!parent.empty() && pathKind(parent) != EntryKind::kFolder) return OsResult::kNotFound;
  // A new string takes the entry instead of the old one being overwritten, so handles opened
  // earlier keep the former bytes.
  files_[key(path)] = std::make_shared<std::string>(data);
  return OsResult::kOk;
}

OsResult ReadOnlyEnv::renameFile(const std::string& from, const std::string& to) {
  auto it = files_.find(key(from));
  if (it == files_.end()) {
    return target_.pathKind(from) == EntryKind::kMissing ? OsResult::kNotFound : refuse();
  }
  // A file on disk under the new name would be replaced: it is shadowed.
  std::shared_ptr<std::string> bytes = it->second;
  // Erased before the new name is set, so that renaming a file to its own name keeps it. The
  // string itself moves over, and open handles go on sharing it with the map.
  files_.erase(it);
  files_[key(to)] = std::move(bytes);
  return OsResult::kOk;
}

OsResult ReadOnlyEnv::openForUpdate(const std::string& path, bool create,
                                    std::unique_ptr<platform::UpdateFile>& out) {
  // Emptied first, so each failing return leaves the caller without a handle.
  out.reset();
  const std::string k = key(path);
  auto it = files_.find(k);
  if (create) {
    const std::string parent = parentOf(k);
    if (!parent.empty() && pathKind(parent) != EntryKind::kFolder) return OsResult::kNotFound;
    // Creating starts from an empty file even when memory already holds one of that name; opening
    // without create shares the bytes already held.
    auto bytes = std::make_shared<std::string>();
    files_[k] = bytes;
    out = std::make_unique<MemoryFile>(bytes);
    return OsResult::kOk;
  }
  if (it != files_.end()) {
    out = std::make_unique<MemoryFile>(it->second);
    return OsResult::kOk;
  }
  // Opening is no change yet, so this is not counted as a refusal.
  return target_.pathKind(path) == EntryKind::kMissing ? OsResult::kNotFound : OsResult::kDenied;
}

OsResult ReadOnlyEnv::lockFile(const std::string& /*path*/, std::unique_ptr<platform::FileLock>& out) {
  out.reset();
  return refuse();
}

OsResult ReadOnlyEnv::syncTree(const std::string& /*path*/) { return OsResult::kOk; }
