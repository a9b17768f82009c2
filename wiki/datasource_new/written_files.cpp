// WrittenFiles (see the header): digests only, so that noting every file of
// a library costs a few dozen bytes a file whatever its size.
#include "wiki/datasource_new/written_files.h"

#include <algorithm>

namespace {

// Remembers library files as a length plus two digests and checks later reads against them.
// Writes, header overwrites and removals update one map keyed by path, and bytes read back go
// through the same describe step before they are compared with the map's entry. Writes must be
// noted before the reads, because a path without an entry counts as a difference.
constexpr uint64_t kFnvPrime = 1099511628211ull;

}  // namespace

WrittenFiles::File WrittenFiles::describe(const std::string& bytes) {
  File file;
  const size_t head = std::min(bytes.size(), kPageHeaderLength);
  file.bytes = bytes.size();
  file.headDigest = foldDigest(kDigestStart, bytes.data(), head);
  // For content no longer than kPageHeaderLength this folds zero bytes, so restDigest stays
  // kDigestStart.
  file.restDigest = foldDigest(kDigestStart, bytes.data() + head, bytes.size() - head);
  return file;
}

uint64_t foldDigest(uint64_t hash, const void* bytes, size_t n) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  for (size_t i = 0; i < n; ++i) {
    hash ^= p[i];
    hash *= kFnvPrime;
  }
  return hash;
}

void WrittenFiles::wrote(const std::string& path, const std::string& bytes) {
  // Replaces the whole entry, so an earlier readBack flag and stamp are dropped too.
  files_[path] = describe(bytes);
}

void WrittenFiles::wroteHead(const std::string& path, const std::string& head) {
  const auto at = files_.find(path);
  if (at == files_.end() || head.size() > kPageHeaderLength) return;
  File& file = at->second;
  // Only a whole header replaces a whole head; anything else is a write the
  // digests cannot follow, so the file is marked as holding nothing known.
  if (head.size() == kPageHeaderLength || head.size() >= file.bytes) {
    file.headDigest = foldDigest(kDigestStart, head.data(), head.size());
    // The head covers all the old content, so nothing is left after it; otherwise the length and
    // restDigest still hold.
    if (head.size() >= file.bytes) {
      file.bytes = head.size();
      file.restDigest = kDigestStart;
    }
    return;
  }
  // No real content has this length, so comparisons fail until wrote notes the file again.
  file.bytes = UINT64_MAX;
}

void WrittenFiles::removed(const std::string& path) {
  if (path.empty()) {
    files_.clear();
    folderBooks_.clear();
    return;
  }
  files_.erase(path);
  // The slash keeps sibling names apart: removing "a" drops "a/x" but not "ab/x".
  const std::string below = path + "/";
  for (auto it = files_.begin(); it != files_.end();) {
    it = it->first.compare(0, below.size(), below) == 0 ? files_.erase(it) : std::next(it);
  }
}

void WrittenFiles::nameFolder(const std::string& folder, const std::string& book) {
  folderBooks_[folder] = book;
}

bool WrittenFiles::same(const File& file, const std::string& bytes) {
  return file.bytes == bytes.size() && sameDigests(file, describe(bytes));
}

bool WrittenFiles::sameDigests(const File& file, const File& read) {
  return read.bytes == file.bytes && read.headDigest == file.headDigest && read.restDigest == file.restDigest;
}

void WrittenFiles::noteStamp(const std::string& path, const platform::FileStamp& stamp) {
  const auto at = files_.find(path);
  if (at == files_.end()) return;
  at->second.stamped = true;
  at->second.stamp = stamp;
}

bool WrittenFiles::readBack(const std::string& path, const std::string& bytes) {
  return readBack(path, describe(bytes));
}

bool WrittenFiles::readBack(const std::string& path, const File& read) {
  lastRead_ = path;
  const auto at = files_.find(path);
  const bool matches = at != files_.end() && sameDigests(at->second, read);
  // Set even on a mismatch: it records that the file was seen, not that it matched.
  if (at != files_.end()) at->second.readBack = true;
  if (!matches && firstDifference_.empty()) firstDifference_ = path;
  return matches;
}

std::string WrittenFiles::bookOf(const std::string& path) const {
  const size_t slash = path.find('/');
  // A path without a slash lies in no folder, so it has no book.
  if (slash == std::string::npos) return std::string();
  const auto at = folderBooks_.find(path.substr(0, slash));
  return at == folderBooks_.end() ? std::string() : at->second;
}
