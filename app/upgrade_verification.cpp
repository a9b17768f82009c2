// The check of a converted library against its 2.0 data (see the header).
#include "app/upgrade_verification.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <set>
#include <utility>

#include "app/upgrade_checks.h"
#include "platform/env.h"
#include "wiki/datasource_new/utils.h"

namespace {

constexpr uint64_t kFnvOffset = kDigestStart;
uint64_t fold(uint64_t hash, const void* bytes, size_t n) { return foldDigest(hash, bytes, n); }

// The words of a book sync record that a copy carries over. The state and
// the property state are set by the library's commit (unchanged) and then by
// the fix-up (the state becomes new); the synced counts by the commit.
constexpr size_t kCarriedBookWords[] = {BOOK_EDIT_COUNT,
                                        BOOK_PROPERTY_EDIT_COUNT,
                                        BOOK_LOCKED,
                                        BOOK_MERGE_MODE,
                                        BOOK_WORD8,
                                        BOOK_SHARED,
                                        BOOK_MIRRORED_EDIT_COUNT,
                                        BOOK_MIRRORED_PROPERTY_EDIT_COUNT};

// Records a difference at a place.
uint32_t differs(Verification& out, const std::string& book, PageId page, const std::string& what) {
  out.book = book;
  out.page = page;
  out.what = what;
  return fail(UPGRADE_VERIFY_MISMATCH);
}

// The live books of a store in its order.
uint32_t liveBooks(DataSourceContent& store, std::vector<std::string>& books) {
  uint32_t count = 0;
  if (uint32_t rc = store.numBooks(count)) return rc;
  for (uint32_t i = 0; i < count; ++i) {
    std::string book;
    if (uint32_t rc = store.getBookId(i, book)) return rc;
    books.push_back(std::move(book));
  }
  return 0;
}

// The three texts of a book that the copy carries whole.
struct BookTexts {
  std::string intrinsic;
  std::string local;
  std::string map;
};
// Every store cuts a text at its first NUL on the way in, so that is how far
// a text can arrive.
uint32_t readBookTexts(DataSourceContent& store, const std::string& book, BookTexts& texts) {
  if (uint32_t rc = store.getIntrinsicProperties(book, texts.intrinsic)) return rc;
  if (uint32_t rc = store.getLocalProperties(book, texts.local)) return rc;
  if (uint32_t rc = store.getPageMap(book, texts.map)) return rc;
  texts.intrinsic = textUpToNul(texts.intrinsic);
  texts.local = textUpToNul(texts.local);
  texts.map = textUpToNul(texts.map);
  return 0;
}

// The source's texts of book: as the copy read them when it read all three,
// else read again.
uint32_t sourceBookTexts(DataSourceContent& source, const CopiedTexts* texts, const std::string& book,
                         BookTexts& from) {
  const CopiedBookTexts* read = nullptr;
  if (texts != nullptr) {
    const auto it = texts->find(book);
    if (it != texts->end()) read = &it->second;
  }
  if (read == nullptr || !read->intrinsic.known || !read->local.known || !read->map.known) {
    return readBookTexts(source, book, from);
  }
  from.intrinsic = textUpToNul(read->intrinsic.text);
  from.local = textUpToNul(read->local.text);
  from.map = textUpToNul(read->map.text);
  return 0;
}

uint32_t verifyBook(DataSourceContent& source, const CopiedTexts* texts,
                    const std::map<PageId, CopiedPage>* copied, DataSourceContent& library,
                    const std::string& book, Verification& out) {
  BookTexts from;
  BookTexts to;
  if (uint32_t rc = sourceBookTexts(source, texts, book, from)) return rc;
  if (uint32_t rc = readBookTexts(library, book, to)) return rc;
  out.books.push_back(VerifiedBook{book, readBookProperties(to.intrinsic).title, 0, 0});
  VerifiedBook& counts = out.books.back();
  if (to.intrinsic != from.intrinsic) return differs(out, book, kNoVerifiedPage, "its properties differ");
  if (to.local != from.local) return differs(out, book, kNoVerifiedPage, "its local properties differ");
  if (to.map != from.map) return differs(out, book, kNoVerifiedPage, "its page map differs");

  DataSourceSync* fromSync = source.getSyncInterface();
  DataSourceSync* toSync = library.getSyncInterface();
  BookSyncRecord fromRecord{};
  BookSyncRecord toRecord{};
  if (uint32_t rc = fromSync->getBookSyncRecord(book, fromRecord)) return rc;
  if (uint32_t rc = toSync->getBookSyncRecord(book, toRecord)) return rc;
  for (size_t word : kCarriedBookWords) {
    if (toRecord[word] != fromRecord[word]) {
      return differs(out, book, kNoVerifiedPage,
                     "its sync record differs (word " + std::to_string(word) + ")");
    }
  }
  if (toRecord[BOOK_STATE] != SYNC_NEW) return differs(out, book, kNoVerifiedPage, "it is not marked new");

  // Every live page of the library must be one the map names, read as the
  // copy read it; then every named page must have been met.
  const std::vector<PageId> named = mappedPages(from.map);
  std::set<PageId> expected(named.begin(), named.end());
  if (uint32_t rc = toSync->resetPageIterator(book)) return rc;
  PageId page = 0;
  bool found = false;
  if (uint32_t rc = toSync->nextPage(book, page, found)) return rc;
  while (found) {
    std::string text;
    const uint32_t rc = library.getPage(book, page, text);
    if (rc != 0 && rc != RC_NO_SUCH_PAGE) {
      out.page = page;
      return rc;
    }
    if (rc == 0) {
      ++counts.pages;
      counts.bytes += text.size();
      if (expected.erase(page) == 0) return differs(out, book, page, "the 2.0 page map does not name it");
      const CopiedPage* read = nullptr;
      if (copied != nullptr) {
        const auto at = copied->find(page);
        if (at != copied->end()) read = &at->second;
      }
      if (read == nullptr) return differs(out, book, page, "the copy never read it from the 2.0 data");
      if (text.size() != read->textBytes || textDigest(text) != read->textDigest) {
        return differs(out, book, page, "its text differs");
      }
      PageSyncRecord record{};
      if (uint32_t recordRc = toSync->getPageSyncRecord(book, page, record)) {
        out.page = page;
        return recordRc;
      }
      if (pageRecordDigest(record) != read->recordDigest) {
        return differs(out, book, page, "its sync record differs");
      }
      ++out.pagesCompared;
    }
    if (uint32_t next = toSync->nextPage(book, page, found)) return next;
  }
  if (!expected.empty()) return differs(out, book, *expected.begin(), "it is missing from the library");
  return 0;
}

// The page a library file holds: its name is the page id in decimal digits
// and ".txt" (book folders only); kNoVerifiedPage for every other file.
PageId pageOfFile(const std::string& file) {
  const size_t slash = file.rfind('/');
  if (slash == std::string::npos) return kNoVerifiedPage;
  const std::string name = file.substr(slash + 1);
  const size_t dot = name.size() >= 4 ? name.size() - 4 : 0;
  if (dot == 0 || name.compare(dot, 4, ".txt") != 0 || dot > 10) return kNoVerifiedPage;
  int64_t id = 0;
  for (size_t i = 0; i < dot; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return kNoVerifiedPage;
    id = id * 10 + (name[i] - '0');
  }
  return id <= INT32_MAX ? static_cast<PageId>(id) : kNoVerifiedPage;
}

// Records a difference at a file of the library.
uint32_t fileDiffers(Verification& out, const WrittenFiles& written, const std::string& file,
                     const std::string& what) {
  out.file = file;
  return differs(out, written.bookOf(file), pageOfFile(file), what);
}

// Walks the folder below the library (relative, "" for the library itself),
// comparing each file with written; seen counts the files met (each is met
// once: a path names one entry).
uint32_t compareFolder(platform::Env& env, const std::string& root, const std::string& relative,
                       const WrittenFiles& written, size_t& seen, Verification& out) {
  std::vector<platform::FolderEntry> entries;
  if (env.listFolder(relative.empty() ? root : root + "/" + relative, entries) != platform::OsResult::kOk) {
    return fileDiffers(out, written, relative, "the folder cannot be listed");
  }
  std::sort(entries.begin(), entries.end(),
            [](const platform::FolderEntry& a, const platform::FolderEntry& b) { return a.name < b.name; });
  for (const platform::FolderEntry& entry : entries) {
    const std::string file = relative.empty() ? entry.name : relative + "/" + entry.name;
    if (entry.kind == platform::EntryKind::kFolder) {
      const size_t before = seen;
      if (uint32_t rc = compareFolder(env, root, file, written, seen, out)) return rc;
      // The store makes a folder only to write files into it.
      // (One where a file was written is that file missing, found below.)
      if (seen == before && written.files().count(file) == 0) {
        return fileDiffers(out, written, file, "nobody made this folder, which holds no file");
      }
      continue;
    }
    const auto at = written.files().find(file);
    if (at == written.files().end()) return fileDiffers(out, written, file, "nobody wrote this file");
    if (entry.kind != platform::EntryKind::kFile) return fileDiffers(out, written, file, "it is not a file");
    ++seen;
    ++out.filesCompared;
    // A file the store read back has been compared already.
    if (at->second.readBack) continue;
    std::string bytes;
    if (env.readFile(root + "/" + file, bytes) != platform::OsResult::kOk) {
      return fileDiffers(out, written, file, "it cannot be read");
    }
    if (!WrittenFiles::same(at->second, bytes)) {
      return fileDiffers(out, written, file, "it differs from what was written");
    }
  }
  return 0;
}

}  // namespace

uint32_t verifyLibraryFiles(platform::Env& env, const std::string& folder, const WrittenFiles& written,
                            Verification& out) {
  size_t seen = 0;
  if (uint32_t rc = compareFolder(env, folder, std::string(), written, seen, out)) return rc;
  if (seen == written.files().size()) return 0;
  // The first missing file by name, so that the report is the same each run
  // (every file met was written, so some written file was not met).
  std::string missing;
  for (const auto& entry : written.files()) {
    const std::string& file = entry.first;
    if ((missing.empty() || file < missing) &&
        env.pathKind(folder + "/" + file) != platform::EntryKind::kFile) {
      missing = file;
    }
  }
  if (!missing.empty()) return fileDiffers(out, written, missing, "it is missing from the library");
  // Every written file is there, yet the walk did not meet one of them.
  return differs(out, std::string(), kNoVerifiedPage, "a file written was not met in the library's folders");
}

namespace {

// Stamps the files below root/relative that written holds.
void stampFolder(platform::Env& env, const std::string& root, const std::string& relative,
                 WrittenFiles& written) {
  std::vector<platform::FolderEntry> entries;
  // A folder that cannot be listed fails the check's own walk.
  if (env.listFolder(relative.empty() ? root : root + "/" + relative, entries) != platform::OsResult::kOk) {
    return;
  }
  for (const platform::FolderEntry& entry : entries) {
    const std::string file = relative.empty() ? entry.name : relative + "/" + entry.name;
    platform::FileStamp stamp;
    if (entry.kind == platform::EntryKind::kFolder) {
      stampFolder(env, root, file, written);
    } else if (entry.kind == platform::EntryKind::kFile &&
               env.fileStamp(root + "/" + file, stamp) == platform::OsResult::kOk) {
      written.noteStamp(file, stamp);
    }
  }
}

// Compares the stamps below root/relative with written's; seen counts the
// files met.
uint32_t compareStamps(platform::Env& env, const std::string& root, const std::string& relative,
                       const WrittenFiles& written, size_t& seen, Verification& out) {
  std::vector<platform::FolderEntry> entries;
  if (env.listFolder(relative.empty() ? root : root + "/" + relative, entries) != platform::OsResult::kOk) {
    return fileDiffers(out, written, relative, "the folder cannot be listed");
  }
  std::sort(entries.begin(), entries.end(),
            [](const platform::FolderEntry& a, const platform::FolderEntry& b) { return a.name < b.name; });
  for (const platform::FolderEntry& entry : entries) {
    const std::string file = relative.empty() ? entry.name : relative + "/" + entry.name;
    if (entry.kind == platform::EntryKind::kFolder) {
      if (uint32_t rc = compareStamps(env, root, file, written, seen, out)) return rc;
      continue;
    }
    const auto at = written.files().find(file);
    if (at == written.files().end()) {
      return fileDiffers(out, written, file, "nobody wrote this file");
    }
    platform::FileStamp stamp;
    if (entry.kind != platform::EntryKind::kFile || !at->second.stamped ||
        env.fileStamp(root + "/" + file, stamp) != platform::OsResult::kOk || !(stamp == at->second.stamp)) {
      return fileDiffers(out, written, file, "it changed after the check");
    }
    ++seen;
  }
  return 0;
}

}  // namespace

void stampLibraryFiles(platform::Env& env, const std::string& folder, WrittenFiles& written) {
  stampFolder(env, folder, std::string(), written);
}

uint32_t checkLibraryUnchanged(platform::Env& env, const std::string& folder, const WrittenFiles& written,
                               Verification& out) {
  size_t seen = 0;
  if (uint32_t rc = compareStamps(env, folder, std::string(), written, seen, out)) return fail(rc);
  if (seen == written.files().size()) return 0;
  // Every file met was written and stamped: some written file is gone.
  std::string missing;
  for (const auto& entry : written.files()) {
    if ((missing.empty() || entry.first < missing) &&
        env.pathKind(folder + "/" + entry.first) != platform::EntryKind::kFile) {
      missing = entry.first;
    }
  }
  return fail(fileDiffers(out, written, missing, "it is missing from the library"));
}

uint32_t verifyConversion(DataSourceContent& source, const CopiedPages& copied, WrittenFiles& written,
                          platform::Env& env, const std::string& folder, DataSource& library,
                          Verification& out, const CopiedTexts* texts) {
  // The files as they are before they are read: the stamps tell later that
  // the library put in place is the one checked.
  stampLibraryFiles(env, folder, written);
  library.checkReadsAgainst(&written);
  const uint32_t rc = verifyLibrary(source, copied, library, out, texts);
  library.checkReadsAgainst(nullptr);
  const std::string& changed = written.firstDifference();
  if (rc != 0) {
    // A read that failed, or bytes the store could not take, lie in the file
    // that read back different, or else in the last one read.
    std::string file = changed;
    if (file.empty() && rc != UPGRADE_VERIFY_MISMATCH) file = written.lastRead();
    const std::string fileBook = written.bookOf(file);
    // A file of another book than the one the difference was found in is
    // not where it lies.
    if (file.empty() || out.file.size() > 0 ||
        (!out.book.empty() && !fileBook.empty() && fileBook != out.book))
      return fail(rc);
    out.file = file;
    if (out.book.empty()) out.book = fileBook;
    if (out.page == kNoVerifiedPage) out.page = pageOfFile(file);
    if (out.what.empty() && !changed.empty()) out.what = "it differs from what was written";
    return fail(rc);
  }
  if (!changed.empty()) {
    const bool known = written.files().count(changed) != 0;
    return fileDiffers(out, written, changed,
                       known ? "it differs from what was written" : "nobody wrote this file");
  }
  return verifyLibraryFiles(env, folder, written, out);
}

uint32_t placeUnopenedLibrary(platform::Env& env, const std::string& folder, const WrittenFiles& written,
                              uint32_t code, Verification& out) {
  out = Verification{};
  // Only the place is wanted: the store's code is what failed.
  (void)verifyLibraryFiles(env, folder, written, out);
  return fail(code);
}

std::vector<PageId> mappedPages(const std::string& map) {
  std::vector<PageMapEntry> entries;
  // The walk ends where the copy's does: at the first entry it would refuse.
  (void)readPageMapEntries(map, entries);
  std::vector<PageId> pages;
  for (const PageMapEntry& entry : entries) pages.push_back(entry.id);
  return pages;
}

uint64_t textDigest(const std::string& text) { return fold(kFnvOffset, text.data(), text.size()); }

uint64_t pageRecordDigest(const PageSyncRecord& record) {
  uint64_t hash = kFnvOffset;
  for (size_t i = 0; i < record.size(); ++i) {
    if (i == PAGE_STATE || i == PAGE_SYNCED_EDIT_COUNT) continue;
    hash = fold(hash, &record[i], sizeof record[i]);
  }
  return hash;
}

uint32_t Verification::pages() const {
  uint32_t total = 0;
  for (const VerifiedBook& b : books) total += b.pages;
  return total;
}

uint64_t Verification::bytes() const {
  uint64_t total = 0;
  for (const VerifiedBook& b : books) total += b.bytes;
  return total;
}

uint32_t verifyLibrary(DataSourceContent& source, const CopiedPages& copied, DataSourceContent& library,
                       Verification& out, const CopiedTexts* texts) {
  out = Verification{};
  std::vector<std::string> fromBooks;
  std::vector<std::string> toBooks;
  if (uint32_t rc = liveBooks(source, fromBooks)) return fail(rc);
  if (uint32_t rc = liveBooks(library, toBooks)) return fail(rc);
  const std::set<std::string> fromSet(fromBooks.begin(), fromBooks.end());
  const std::set<std::string> toSet(toBooks.begin(), toBooks.end());
  for (const std::string& book : fromBooks) {
    if (toSet.count(book) == 0) return differs(out, book, kNoVerifiedPage, "it is missing from the library");
  }
  for (const std::string& book : toBooks) {
    if (fromSet.count(book) == 0) return differs(out, book, kNoVerifiedPage, "the 2.0 data has no such book");
  }
  // In the library's order, so that the counts read as the library lists them.
  for (const std::string& book : toBooks) {
    const auto pages = copied.find(book);
    if (uint32_t rc =
            verifyBook(source, texts, pages == copied.end() ? nullptr : &pages->second, library, book, out)) {
      if (out.book.empty()) out.book = book;
      return fail(rc);
    }
  }
  return 0;
}

// ---- RecordingSource ----------------------------------------------------------

uint32_t RecordingSource::getRawPage(const std::string& book, PageId page, std::string& raw) {
  const uint32_t rc = ForwardingDataSource::getRawPage(book, page, raw);
  if (rc == 0) {
    const std::string text = raw.size() > kPageHeaderLength ? raw.substr(kPageHeaderLength) : std::string();
    const PageSyncRecord record = decodePageSyncRecord(raw.substr(0, kPageHeaderLength));
    copied_[book][page] = CopiedPage{text.size(), textDigest(text), pageRecordDigest(record)};
  }
  return rc;
}

namespace {

uint32_t noteText(uint32_t rc, const std::string& text, CopiedText& into) {
  if (rc == 0) into = CopiedText{true, text};
  return rc;
}

}  // namespace

uint32_t RecordingSource::getIntrinsicProperties(const std::string& book, std::string& out) {
  return noteText(ForwardingDataSource::getIntrinsicProperties(book, out), out, texts_[book].intrinsic);
}

uint32_t RecordingSource::getLocalProperties(const std::string& book, std::string& out) {
  return noteText(ForwardingDataSource::getLocalProperties(book, out), out, texts_[book].local);
}

uint32_t RecordingSource::getPageMap(const std::string& book, std::string& map) {
  return noteText(ForwardingDataSource::getPageMap(book, map), map, texts_[book].map);
}
