// WrittenFiles: the files a store meant to write into a library folder, each
// kept as its length and two 64-bit digests of its bytes (never the bytes),
// and the comparison of those files as they are read back. The store being
// built notes every write and removal; a store opened afresh on the same
// folder then hands every file it reads to readBack. Paths are relative to
// the library folder, with "/" between the parts.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "platform/env.h"
#include "wiki/datasource_new/core_types.h"

// 64-bit FNV-1a of n bytes, folded on from hash (start with kDigestStart).
constexpr uint64_t kDigestStart = 14695981039346656037ull;
uint64_t foldDigest(uint64_t hash, const void* bytes, size_t n);

class WrittenFiles {
 public:
  // What a file should hold: its length, the digest of its first
  // kPageHeaderLength bytes (a page file's header, which is rewritten in
  // place) and the digest of the bytes after them.
  struct File {
    uint64_t bytes = 0;
    uint64_t headDigest = kDigestStart;
    uint64_t restDigest = kDigestStart;
    bool readBack = false;  // readBack has seen it
    // The file's length and time of last change when the check looked at
    // it (noteStamp), to tell it unchanged later without reading it again.
    bool stamped = false;
    platform::FileStamp stamp;
  };

  // ---- The writing side ----
  // The file at path now holds bytes.
  void wrote(const std::string& path, const std::string& bytes);
  // The first bytes of the file at path were overwritten by head (at most
  // kPageHeaderLength bytes); a file not noted before is left alone.
  void wroteHead(const std::string& path, const std::string& head);
  // The file at path, or the folder at path with everything below it, is
  // gone; the empty path stands for the whole library.
  void removed(const std::string& path);
  // The book whose files lie in folder (the first part of their paths).
  void nameFolder(const std::string& folder, const std::string& book);

  // ---- The reading side ----
  // Compares bytes read from path with what was written there. The first
  // file that differs, or that nobody wrote, is kept in firstDifference.
  // Returns whether they are the same.
  bool readBack(const std::string& path, const std::string& bytes);
  // The same, for a file read earlier and kept as describe made it.
  bool readBack(const std::string& path, const File& read);
  const std::string& firstDifference() const { return firstDifference_; }
  // The last path handed to readBack (empty when none was).
  const std::string& lastRead() const { return lastRead_; }

  const std::unordered_map<std::string, File>& files() const { return files_; }
  // Keeps stamp as the stamp of the file at path; a path not written is
  // left alone.
  void noteStamp(const std::string& path, const platform::FileStamp& stamp);
  // The book of a path's folder, or empty.
  std::string bookOf(const std::string& path) const;
  // Whether bytes are what file should hold.
  static bool same(const File& file, const std::string& bytes);
  // The length and digests of bytes.
  static File describe(const std::string& bytes);

 private:
  static bool sameDigests(const File& file, const File& read);

  std::unordered_map<std::string, File> files_;
  std::unordered_map<std::string, std::string> folderBooks_;
  std::string firstDifference_;
  std::string lastRead_;
};
