// FileDataSource2, the held-back writes: changes wait in memory until an
// operation ends (Operation), and then go to disk book files first,
// Library.txt next and the change counter last (writePendingFiles).
#include "platform/env.h"
#include "wiki/datasource_new/file_datasource2.h"
#include "wiki/datasource_new/file_format.h"
#include "wiki/datasource_new/file_names.h"
#include "wiki/datasource_new/written_files.h"

// ---- Operation ---------------------------------------------------------------

FileDataSource2::Operation::Operation(FileDataSource2& store, WritePolicy policy)
    : store_(store), policy_(policy), outermost_(store.depth_ == 0) {
  ++store_.depth_;
}

FileDataSource2::Operation::~Operation() { --store_.depth_; }

uint32_t FileDataSource2::Operation::load() { return outermost_ ? store_.loadIfNeeded() : RC_OK; }

uint32_t FileDataSource2::Operation::finish(uint32_t rc) {
  // A failed operation leaves its changes held back; the next one that
  // writes takes them along.
  if (rc != RC_OK || !outermost_ || policy_ == WritePolicy::kRead) return rc;
  if (policy_ == WritePolicy::kMayHoldBack && store_.deferred_ != 0) return RC_OK;
  // Its sole user writes them all at once (writePendingFiles).
  if (store_.soleUse_) return RC_OK;
  return store_.writePendingFiles();
}

std::string FileDataSource2::ledgerPath(const std::string& path) const {
  if (path.size() > rootPath_.size() && path.compare(0, rootPath_.size(), rootPath_) == 0 &&
      path[rootPath_.size()] == '/') {
    return path.substr(rootPath_.size() + 1);
  }
  return path == rootPath_ ? std::string() : path;
}

void FileDataSource2::noteRemoved(const std::string& path) {
  if (writeLedger_ != nullptr) writeLedger_->removed(ledgerPath(path));
}

uint32_t FileDataSource2::storeFile(const std::string& path, const std::string& bytes, uint32_t failCode) {
  // What was meant, whatever the write reports: a failed write fails the
  // operation anyway.
  if (writeLedger_ != nullptr) writeLedger_->wrote(ledgerPath(path), bytes);
  uint32_t rc = RC_OK;
  if (!soleUse_) {
    // Not flushed: the store's files reach stable storage when its user
    // flushes the whole library; the rename keeps a reader from ever seeing
    // a file half written.
    const Durability unflushed{.flushBytes = false, .flushFolder = {}, .readBack = false};
    if (replaceFile(env(), path, bytes, unflushed) != ReplaceResult::kOk) rc = fail(failCode);
  } else if (env().writeFile(path, bytes, false) != platform::OsResult::kOk) {
    // No one reads the library while its sole user builds it, and a failure
    // makes that user throw it away: a file half written is never seen.
    rc = fail(failCode);
  }
  if (rc != RC_OK) lastFailedFile_ = ledgerPath(path);
  return rc;
}

void FileDataSource2::markDirty(BookRecord& book, unsigned files) {
  if (book.unsaved == 0) unsavedBooks_.push_back(static_cast<size_t>(&book - books_.data()));
  book.unsaved |= files;
}

void FileDataSource2::savePoint() {
  // A save point ends every page operation: it visits only the books marked
  // since the last one, unless the list moved under their positions.
  auto save = [this](BookRecord& book) {
    if (book.unsaved == 0) return;
    book.dirty |= book.unsaved;
    book.unsaved = 0;
    ++pendingRaises_;
  };
  if (unsavedBooksMoved_) {
    for (BookRecord& book : books_) save(book);
  } else {
    for (size_t at : unsavedBooks_) save(books_[at]);
  }
  unsavedBooks_.clear();
  unsavedBooksMoved_ = false;
}

void FileDataSource2::countLibrarySave() {
  libraryDirty_ = true;
  ++pendingRaises_;
}

// ---- Writing --------------------------------------------------------------------

bool FileDataSource2::hasPendingFiles() const { return pendingRaises_ > 0; }

uint32_t FileDataSource2::writeBookFiles(BookRecord& book, bool normalise) {
  // A book read from disk may differ from what this store would write for
  // it (bare LF line ends, stray sync-bits lines): its first save writes
  // all six files, as every later one would.
  if (normalise && book.diskUnknown && book.dirty != 0) {
    book.dirty = kAllBookFiles;
    book.diskUnknown = false;
  }
  if (book.dirty == 0) return RC_OK;
  if (uint32_t rc = ensureBookFolder(book)) return rc;
  const std::string folder = bookFolderPath(book) + "/";
  struct TextFile {
    BookFile bit;
    const char* name;
    uint32_t createCode;
  };
  // The order in which a book's files are written.
  static const TextFile kTextFiles[] = {
      {kPageMapFile, kPageMapFileName, FILE_PAGE_MAP_CREATE},
      {kSyncBitsFile, kSyncBitsFileName, FILE_SYNC_BITS_CREATE},
      {kIntrinsicFile, kIntrinsicFileName, FILE_INTRINSIC_CREATE},
      {kLocalFile, kLocalFileName, FILE_LOCAL_CREATE},
      {kNextPageFile, kNextPageFileName, FILE_NEXT_PAGE_CREATE},
      {kSynchFile, kSynchFileName, FILE_SYNCH_CREATE},
  };
  for (const TextFile& file : kTextFiles) {
    if ((book.dirty & file.bit) == 0) continue;
    std::string text;
    switch (file.bit) {
      case kPageMapFile:
        text = book.pageMap;
        break;
      case kSyncBitsFile:
        text = encodeSyncBits(book.pages);
        break;
      case kIntrinsicFile:
        text = book.intrinsic;
        break;
      case kLocalFile:
        text = book.local;
        break;
      case kNextPageFile:
        text = book.nextPage;
        break;
      default:
        text = book.syncRecord;
        break;
    }
    if (uint32_t rc = storeFile(folder + file.name, encodeBookText(text), file.createCode)) return rc;
    book.dirty &= ~static_cast<unsigned>(file.bit);
  }
  return RC_OK;
}

uint32_t FileDataSource2::writeStatusFile(int64_t value) {
  return storeFile(statusPath(), encodeStatusFile(value), FILE_STATUS_CREATE);
}

uint32_t FileDataSource2::writePendingFiles() { return writeFiles(true); }

uint32_t FileDataSource2::writeFiles(bool normalise) {
  // Changes that no save has counted yet wait for the next one.
  if (pendingRaises_ == 0) return RC_OK;
  for (BookRecord& book : books_) {
    if (uint32_t rc = writeBookFiles(book, normalise)) return rc;
  }
  const std::string library = renderLibrary();
  if (libraryDirty_ || !libraryOnDiskKnown_ || library != libraryOnDisk_) {
    if (uint32_t rc = storeFile(libraryPath(), library, FILE_LIBRARY_CREATE)) return rc;
    libraryOnDisk_ = library;
    libraryOnDiskKnown_ = true;
    libraryDirty_ = false;
  }
  // The counter goes up last, by one for every save held back, past any
  // value another writer has put there meanwhile; in that case the loaded
  // counter stays behind, so the next operation reloads and sees that
  // writer's files as well.
  int64_t onDisk = diskCounter_;
  bool foreign = false;
  std::string bytes;
  int64_t found = 0;
  if (!soleUse_ && readStored(statusPath(), bytes) && decodeStatusFile(bytes, found) == RC_OK &&
      found > onDisk && !(freshCounter_ && found == 0)) {
    onDisk = found;
    foreign = true;
  }
  // A counter at its end is never wrapped round: readers would take the
  // library for unchanged.
  if (pendingRaises_ > kCounterMax - std::max<int64_t>(onDisk, 0)) return fail(FILE_NUMBER_RANGE);
  const int64_t raised = onDisk + pendingRaises_;
  if (uint32_t rc = writeStatusFile(raised)) return rc;
  diskCounter_ = raised;
  if (!foreign) loadedCounter_ = raised;
  pendingRaises_ = 0;
  freshCounter_ = false;
  return RC_OK;
}

uint32_t FileDataSource2::saveLibraryInfo() {
  Operation op(*this, WritePolicy::kWriteAtEnd);
  countLibrarySave();
  return op.finish(RC_OK);
}

uint32_t FileDataSource2::saveBook(const std::string& id) {
  Operation op(*this, WritePolicy::kWriteAtEnd);
  // The library information is saved first, whether or not the book exists.
  countLibrarySave();
  BookRecord* book = nullptr;
  if (uint32_t rc = selectBookFolder(id, book)) return op.finish(rc);
  // All six files are written; a change not yet counted still counts at the
  // next save point.
  book->dirty |= kAllBookFiles;
  return op.finish(RC_OK);
}

uint32_t FileDataSource2::savePage(const std::string& book, PageId /*page*/) { return saveBook(book); }

uint32_t FileDataSource2::flushChanges() {
  if (deferred_ != 0) return RC_OK;
  return commitChanges();
}
