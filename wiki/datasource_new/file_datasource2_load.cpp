// FileDataSource2, loading: the library read from disk into memory
// (Library.txt, the change counter and each book's files), again whenever
// the counter shows that another writer changed it.
#include "platform/env.h"
#include "wiki/datasource_new/file_datasource2.h"
#include "wiki/datasource_new/file_format.h"
#include "wiki/datasource_new/written_files.h"

namespace {

// A reload that sees the counter move while it reads starts again, this often at most.
constexpr int kLoadAttempts = 3;

}  // namespace

bool FileDataSource2::readStored(const std::string& path, std::string& out, bool loading) {
  if (env().readFile(path, out) != platform::OsResult::kOk) return false;
  // A difference is kept in the ledger for the check to report (readBack's
  // false says the same); the store goes on with the bytes it read, as it
  // would without the ledger.
  if (readLedger_ != nullptr) {
    (void)readLedger_->readBack(ledgerPath(path), out);
  } else if (loading) {
    loadedFiles_[ledgerPath(path)] = WrittenFiles::describe(out);
  }
  return true;
}

// ---- Loading ------------------------------------------------------------------------

uint32_t FileDataSource2::readCounter(int64_t& value) {
  std::string bytes;
  if (!readStored(statusPath(), bytes, true)) return fail(FILE_STATUS_OPEN);
  if (uint32_t rc = decodeStatusFile(bytes, value)) return fail(rc);
  if (value < 0) return fail(FILE_NEGATIVE_COUNTER);
  return RC_OK;
}

uint32_t FileDataSource2::loadIfNeeded() {
  // Without other writers, what was loaded stays what is on disk.
  if (soleUse_ && loadedCounter_ != -1) return RC_OK;
  for (int attempt = 0; attempt < kLoadAttempts; ++attempt) {
    int64_t value = 0;
    if (uint32_t rc = readCounter(value)) return rc;
    if (loadedCounter_ != -1 && value <= loadedCounter_) {
      diskCounter_ = value;
      freshCounter_ = false;
      return RC_OK;
    }
    // Another writer raised the counter. What this store still holds back is
    // written first, so that nothing an earlier call accepted is lost; only
    // the files this store changed, so the other writer's stay.
    if (hasPendingFiles()) {
      if (uint32_t rc = writeFiles(false)) return rc;
      continue;
    }
    diskCounter_ = value;
    loadedCounter_ = value;
    freshCounter_ = false;
    // The digests of the files an earlier load read are out of date; the
    // counter's, just read, is not.
    {
      const std::string counterPath = ledgerPath(statusPath());
      const auto counter = loadedFiles_.find(counterPath);
      const WrittenFiles::File read = counter != loadedFiles_.end() ? counter->second : WrittenFiles::File{};
      const bool known = counter != loadedFiles_.end();
      loadedFiles_.clear();
      if (known) loadedFiles_[counterPath] = read;
    }
    // A library that could not be read whole is read again by the next
    // operation, so that nothing works on a half-read library.
    uint32_t rc = readLibraryFile();
    if (rc == RC_OK) rc = loadAllBooks();
    if (rc != RC_OK) {
      loadedCounter_ = -1;
      return rc;
    }
    // A writer that raised the counter while the files were read may have
    // left some of them older than others: read again.
    std::string bytes;
    int64_t after = 0;
    if (!readStored(statusPath(), bytes, true) || decodeStatusFile(bytes, after) != RC_OK || after <= value) {
      return RC_OK;
    }
  }
  return RC_OK;
}

uint32_t FileDataSource2::readLibraryFile() {
  std::string bytes;
  if (!readStored(libraryPath(), bytes, true)) return fail(FILE_LIBRARY_OPEN);
  LibraryFile file;
  const uint32_t rc = decodeLibraryFile(bytes, file);
  if (file.versionRead) is21Library_ = file.is21;
  if (file.guidRead) setStringProperty(SP_GUID, file.guid);
  if (rc != RC_OK) return fail(rc);
  books_.clear();
  bookListChanged();
  for (LibraryBook& listed : file.books) {
    BookRecord book;
    book.id = std::move(listed.id);
    book.folder = std::move(listed.folder);
    book.diskUnknown = true;
    books_.push_back(std::move(book));
  }
  currentBook_ = -1;
  bookIterator_ = 0;
  libraryOnDisk_ = bytes;
  libraryOnDiskKnown_ = true;
  return RC_OK;
}

uint32_t FileDataSource2::loadAllBooks() {
  for (BookRecord& book : books_) {
    if (uint32_t rc = loadBook(book)) return rc;
  }
  return RC_OK;
}

uint32_t FileDataSource2::loadBook(BookRecord& target) {
  liveBooksKnown_ = false;  // its record is read again
  BookRecord* book = &target;
  if (uint32_t rc = ensureBookFolder(target)) return rc;
  const std::string folder = bookFolderPath(*book) + "/";
  std::string bytes;

  if (!readStored(folder + kPageMapFileName, bytes, true)) return fail(FILE_PAGE_MAP_OPEN);
  book->pageMap = decodeBookText(bytes);
  book->pageIterator = 0;
  uint32_t pagesRc = decodePageMapPages(book->pageMap, book->pages);
  // A 2.1 library has no sync-bits file: its records are in the page headers.
  if (pagesRc == RC_OK && !is21Library_) {
    pagesRc = !readStored(folder + kSyncBitsFileName, bytes, true)
                  ? static_cast<uint32_t>(FILE_PAGE_MAP_OPEN)
                  : applySyncBits(decodeBookText(bytes), book->pages);
  }
  rebuildPageIndex(*book);
  if (pagesRc != RC_OK) return fail(pagesRc);

  struct TextFile {
    const char* name;
    std::string BookRecord::*text;
    uint32_t openCode;
  };
  static const TextFile kTextFiles[] = {
      {kIntrinsicFileName, &BookRecord::intrinsic, FILE_INTRINSIC_OPEN},
      {kLocalFileName, &BookRecord::local, FILE_LOCAL_OPEN},
      {kNextPageFileName, &BookRecord::nextPage, FILE_NEXT_PAGE_OPEN},
      {kSynchFileName, &BookRecord::syncRecord, FILE_SYNCH_OPEN},
  };
  for (const TextFile& file : kTextFiles) {
    if (!readStored(folder + file.name, bytes, true)) return fail(file.openCode);
    (*book).*file.text = decodeBookText(bytes);
  }
  int64_t next = 0;
  if (uint32_t rc = decodeNextPage(book->nextPage, next)) return fail(rc);
  book->dirty = 0;
  book->unsaved = 0;
  book->diskUnknown = true;
  return RC_OK;
}
