// MemoryEnv (see the header). A file held here is a byte string shared
// between the map and the UpdateFiles opened on it, so a file written through
// one handle reads back through another; folders are a set of paths.
#include "platform/memory_env.h"

#include <utility>

namespace platform {

namespace {

// An UpdateFile over a file held in memory.
class MemoryFile : public UpdateFile {
 public:
  explicit MemoryFile(std::shared_ptr<std::string> bytes) : bytes_(std::move(bytes)) {}

  OsResult read(uint64_t offset, size_t n, std::string& out) override {
    // Testing the offset first keeps the subtraction from wrapping. A read is whole or fails: with
    // 10 bytes held, 3 bytes at offset 8 give kIoError, as only 2 are left, while 0 bytes at
    // offset 10 succeed.
    if (offset > bytes_->size() || bytes_->size() - offset < n) return OsResult::kIoError;
    out.assign(*bytes_, static_cast<size_t>(offset), n);
    return OsResult::kOk;
  }
  OsResult write(uint64_t offset, const std::string& data) override {
    const size_t at = static_cast<size_t>(offset);
    // A write past the end fills the gap with zeros, and replace needs a start inside the string.
    // With 4 bytes held, 3 bytes at offset 6 grow the file to 9, with bytes 4 and 5 zero.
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
  // Shared ownership keeps the contents usable through an open handle after the map has dropped or
  // renamed the file.
  std::shared_ptr<std::string> bytes_;
};

// A lock on one path, held in the set shared with the Env until destroyed.
class MemoryLock : public FileLock {
 public:
  // lockFile has already put the key into the set; this object only takes on the duty of erasing
  // it.
  MemoryLock(std::shared_ptr<std::set<std::string>> held, std::string key)
      : held_(std::move(held)), key_(std::move(key)) {}
  ~MemoryLock() override { held_->erase(key_); }

 private:
  std::shared_ptr<std::set<std::string>> held_;
  std::string key_;
};

// Works on keys, not raw paths: "/a/b" gives "/a", "/a" gives "/", and a bare "a" gives an empty
// string. "/" is its own parent, which callers that scan for children must allow for.
std::string parentOf(const std::string& key) {
  const size_t slash = key.find_last_of('/');
  if (slash == std::string::npos) return std::string();
  return slash == 0 ? std::string("/") : key.substr(0, slash);
}

std::string nameOf(const std::string& key) {
  const size_t slash = key.find_last_of('/');
  return slash == std::string::npos ? key : key.substr(slash + 1);
}

// Whether key is inside folder (at any depth).
bool isBelow(const std::string& key, const std::string& folder) {
  // The added slash keeps "/ab" from counting as inside "/a"; the root already ends in one. A
  // folder is not below itself.
  const std::string prefix = folder == "/" ? folder : folder + "/";
  return key.size() > prefix.size() && key.compare(0, prefix.size(), prefix) == 0;
}

// key with its leading folder from replaced by to.
std::string moved(const std::string& key, const std::string& from, const std::string& to) {
  // from must be a prefix of key, which the caller checks. For key equal to from the rest is empty
  // and the result is to itself.
  return to + key.substr(from.size());
}

}  // namespace

MemoryEnv::MemoryEnv()
    : ForwardingEnv(Env::system()), below_(nullptr), locks_(std::make_shared<std::set<std::string>>()) {
  // Without the root held here, parentIsFolder would answer kNotFound for "/x" and nothing could
  // ever be made.
  folders_.insert("/");
}

MemoryEnv::MemoryEnv(Env& below)
    : ForwardingEnv(below), below_(&below), locks_(std::make_shared<std::set<std::string>>()) {}

MemoryEnv::~MemoryEnv() = default;

std::string MemoryEnv::key(const std::string& path) const {
  std::string whole = path;
  // In current folder "/a", "x" becomes "/a/x"; in "/", it becomes "//x", which the loop below
  // reduces to "/x". An empty path names the current folder. Over another Env a relative path
  // stays relative. "." and ".." are ordinary names here and are not resolved.
  if (below_ == nullptr && (path.empty() || !isSeparator(path[0]))) whole = current_ + "/" + path;
  std::string out;
  out.reserve(whole.size());
  for (char c : whole) {
    if (isSeparator(c)) {
      if (!out.empty() && out.back() == '/') continue;
      out += '/';
    } else {
      out += c;
    }
  }
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

EntryKind MemoryEnv::kindBelow(const std::string& path) {
  return below_ == nullptr ? EntryKind::kMissing : below_->pathKind(path);
}

OsResult MemoryEnv::parentIsFolder(const std::string& k) {
  const std::string parent = parentOf(k);
  if (parent.empty()) return OsResult::kOk;  // a relative name, in below's current folder
  if (folders_.count(parent) != 0) return OsResult::kOk;
  // Asked before below, because a file made here hides a folder of the same name there.
  if (files_.count(parent) != 0) return OsResult::kNotAFolder;
  const EntryKind kind = kindBelow(parent);
  if (kind == EntryKind::kFolder) return OsResult::kOk;
  return kind == EntryKind::kMissing ? OsResult::kNotFound : OsResult::kNotAFolder;
}

OsResult MemoryEnv::notHeld(const std::string& path) {
  // A name missing everywhere is a plain kNotFound; only one that exists below counts as a refused
  // change.
  return kindBelow(path) == EntryKind::kMissing ? OsResult::kNotFound : refuse();
}

OsResult MemoryEnv::refuse() {
  ++refused_;
  return OsResult::kDenied;
}

std::vector<std::string> MemoryEnv::filesInMemory() const {
  std::vector<std::string> names;
  for (const auto& [path, bytes] : files_) names.push_back(path);
  return names;
}

// ---- Reading -------------------------------------------------------------------

EntryKind MemoryEnv::pathKind(const std::string& path) {
  const std::string k = key(path);
  // What is held here is asked first, which is what makes it shadow below. The maps are searched
  // by key, but below gets the path as given.
  if (files_.count(k) != 0) return EntryKind::kFile;
  if (folders_.count(k) != 0) return EntryKind::kFolder;
  return kindBelow(path);
}

OsResult MemoryEnv::listFolder(const std::string& path, std::vector<FolderEntry>& out) {
  out.clear();
  const std::string k = key(path);
  if (files_.count(k) != 0) return OsResult::kNotAFolder;
  // A folder enters folders_ only under a name that was missing below too, so for one held here
  // there is no listing below to merge.
  if (folders_.count(k) == 0) {
    if (below_ == nullptr) return OsResult::kNotFound;
    if (OsResult r = below_->listFolder(path, out); r != OsResult::kOk) return r;
  }
  // What was made here is listed too, once, in place of an entry below of
  // the same name.
  auto add = [&](const std::string& made, EntryKind kind) {
    // Only direct children are listed. The first test matters for the root, which is its own
    // parent and would otherwise list itself under an empty name.
    if (made == k || parentOf(made) != k) return;
    const std::string name = nameOf(made);
    for (FolderEntry& entry : out) {
      if (entry.name == name) {
        entry.kind = kind;
        return;
      }
    }
    out.push_back(FolderEntry{name, kind});
  };
  for (const auto& [made, bytes] : files_) add(made, EntryKind::kFile);
  for (const std::string& made : folders_) add(made, EntryKind::kFolder);
  return OsResult::kOk;
}

OsResult MemoryEnv::readFile(const std::string& path, std::string& out) {
  const std::string k = key(path);
  auto it = files_.find(k);
  if (it != files_.end()) {
    out = *it->second;
    return OsResult::kOk;
  }
  if (folders_.count(k) != 0) return OsResult::kDenied;
  return below_ == nullptr ? OsResult::kNotFound : below_->readFile(path, out);
}

OsResult MemoryEnv::fileStamp(const std::string& path, FileStamp& out) {
  const std::string k = key(path);
  auto it = files_.find(k);
  if (it != files_.end()) {
    out = FileStamp{it->second->size(), 0};
    return OsResult::kOk;
  }
  if (folders_.count(k) != 0) return OsResult::kDenied;
  return below_ == nullptr ? OsResult::kNotFound : below_->fileStamp(path, out);
}

OsResult MemoryEnv::currentFolder(std::string& out) {
  if (below_ != nullptr) return below_->currentFolder(out);
  out = current_;
  return OsResult::kOk;
}

// ---- Changes -------------------------------------------------------------------

OsResult MemoryEnv::setCurrentFolder(const std::string& path) {
  if (below_ != nullptr) return refuse();
  const std::string k = key(path);
  // The key is stored, not the path as given, so later relative paths are joined to an absolute
  // folder.
  if (folders_.count(k) != 0) {
    current_ = k;
    return OsResult::kOk;
  }
  return files_.count(k) != 0 ? OsResult::kNotAFolder : OsResult::kNotFound;
}

OsResult MemoryEnv::makeFolder(const std::string& path) {
  const std::string k = key(path);
  if (pathKind(path) != EntryKind::kMissing) return OsResult::kExists;
  // Folders in between are not made: "/a/b" without "/a" gives kNotFound.
  if (OsResult r = parentIsFolder(k); r != OsResult::kOk) return r;
  folders_.insert(k);
  return OsResult::kOk;
}

OsResult MemoryEnv::removeFolder(const std::string& path) {
  const std::string k = key(path);
  if (files_.count(k) != 0) return OsResult::kNotAFolder;
  if (folders_.count(k) == 0) return notHeld(path);
  if (k == "/") return OsResult::kDenied;
  // Looking at direct children is enough, since things are made only in a folder that exists:
  // whatever lies deeper has a folder in between.
  for (const auto& [made, bytes] : files_) {
    if (parentOf(made) == k) return OsResult::kNotEmpty;
  }
  for (const std::string& made : folders_) {
    if (made != k && parentOf(made) == k) return OsResult::kNotEmpty;
  }
  folders_.erase(k);
  return OsResult::kOk;
}

OsResult MemoryEnv::removeFile(const std::string& path) {
  const std::string k = key(path);
  // Only the map's reference goes, so open handles keep the bytes. A file of that name below
  // becomes visible again.
  if (files_.erase(k) != 0) return OsResult::kOk;
  if (folders_.count(k) != 0) return OsResult::kDenied;
  return notHeld(path);
}

OsResult MemoryEnv::writeFile(const std::string& path, const std::string& data, bool /*sync*/) {
  const std::string k = key(path);
  if (folders_.count(k) != 0) return OsResult::kDenied;
  auto it = files_.find(k);
  if (it != files_.end()) {
    *it->second = data;
    return OsResult::kOk;
  }
  if (OsResult r = parentIsFolder(k); r != OsResult::kOk) return r;
  files_[k] = std::make_shared<std::string>(data);
  return OsResult::kOk;
}

OsResult MemoryEnv::renameFile(const std::string& from, const std::string& to) {
  const std::string kf = key(from);
  const std::string kt = key(to);
  // Must come before the folder checks, or renaming a folder to itself would give kDenied. A name
  // not held here falls through to notHeld.
  if (kf == kt && heldHere(kf)) return OsResult::kOk;
  if (files_.count(kf) == 0 && folders_.count(kf) == 0) return notHeld(from);
  if (OsResult r = parentIsFolder(kt); r != OsResult::kOk) return r;
  if (folders_.count(kt) != 0) return OsResult::kDenied;
  auto file = files_.find(kf);
  if (file != files_.end()) {
    // A file of the new name, here or below, is replaced: it is shadowed.
    std::shared_ptr<std::string> bytes = file->second;
    // The pointer was copied out first because erase invalidates the iterator. The string itself
    // stays the same, so handles opened under the old name still work on the renamed file.
    files_.erase(file);
    files_[kt] = std::move(bytes);
    return OsResult::kOk;
  }
  // A folder moves with everything in it, to a name nothing has yet.
  if (pathKind(to) != EntryKind::kMissing) return OsResult::kExists;
  // Moving "/a" to "/a/b" would put the folder inside itself.
  if (kf == "/" || isBelow(kt, kf)) return OsResult::kDenied;
  // Keys in a set or map cannot be changed in place, so both are rebuilt and swapped in at the
  // end. Moving "/a" to "/c" turns "/a/x" into "/c/x" and leaves "/ab" alone.
  std::set<std::string> folders;
  for (const std::string& made : folders_)
    folders.insert(made == kf || isBelow(made, kf) ? moved(made, kf, kt) : made);
  std::map<std::string, std::shared_ptr<std::string>> files;
  // No file can have the key kf itself, as that is a folder, so isBelow alone decides. The byte
  // strings are shared, not copied.
  for (auto& [made, bytes] : files_) files[isBelow(made, kf) ? moved(made, kf, kt) : made] = bytes;
  folders_ = std::move(folders);
  files_ = std::move(files);
  return OsResult::kOk;
}

OsResult MemoryEnv::openForUpdate(const std::string& path, bool create, std::unique_ptr<UpdateFile>& out) {
  // Cleared first, so a failed call never leaves the caller with an earlier handle.
  out.reset();
  const std::string k = key(path);
  if (folders_.count(k) != 0) return OsResult::kDenied;
  auto it = files_.find(k);
  if (it != files_.end()) {
    // Emptied in place rather than replaced, so handles already open see the truncation too.
    if (create) it->second->clear();
    out = std::make_unique<MemoryFile>(it->second);
    return OsResult::kOk;
  }
  if (!create) {
    // Opening is no change yet, so this is not counted as a refusal; a
    // reader such as the table engine then reads the file whole instead.
    return kindBelow(path) == EntryKind::kMissing ? OsResult::kNotFound : OsResult::kDenied;
  }
  if (OsResult r = parentIsFolder(k); r != OsResult::kOk) return r;
  auto bytes = std::make_shared<std::string>();
  // Map and handle share one string, so what is written through the handle is what readFile
  // returns.
  files_[k] = bytes;
  out = std::make_unique<MemoryFile>(bytes);
  return OsResult::kOk;
}

OsResult MemoryEnv::syncTree(const std::string& path) {
  switch (pathKind(path)) {
    case EntryKind::kMissing:
      return OsResult::kNotFound;
    case EntryKind::kFolder:
      return OsResult::kOk;
    default:
      return OsResult::kNotAFolder;
  }
}

OsResult MemoryEnv::lockFile(const std::string& path, std::unique_ptr<FileLock>& out) {
  out.reset();
  const std::string k = key(path);
  if (folders_.count(k) != 0) return OsResult::kDenied;
  if (files_.count(k) == 0) {
    // Made here, as the OS makes a missing lock file; one below would
    // have to be opened for writing.
    if (kindBelow(path) != EntryKind::kMissing) return refuse();
    if (OsResult r = parentIsFolder(k); r != OsResult::kOk) return r;
    // The empty file stays after the lock is released; MemoryLock erases only the entry in the
    // set.
    files_[k] = std::make_shared<std::string>();
  }
  // insert tests and claims in one step: second is false when the key is already there. No other
  // method of MemoryEnv consults this set, so a lock holds off other lockFile calls, not reads or
  // writes.
  if (!locks_->insert(k).second) return OsResult::kBusy;
  out = std::make_unique<MemoryLock>(locks_, k);
  return OsResult::kOk;
}

}  // namespace platform
