// FileDataSource2: the 3.0 text-file store: the operations on books and
// pages. The bytes of every file are file_format's; loading the library is
// in file_datasource2_load.cpp, the held-back writes in
// file_datasource2_writes.cpp. All paths are built from the root (made
// absolute once, in fullyInitialise); the store never changes the process's
// current folder.
#include "wiki/datasource_new/file_datasource2.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cstdio>

#include "platform/env.h"
#include "platform/path_rules.h"
#include "wiki/datasource_new/file_system.h"
#include "wiki/datasource_new/utils.h"
#include "wiki/datasource_new/written_files.h"

namespace {

// Room granted to the current-folder query.
constexpr size_t kFolderBufferSize = 4096;

// The process-wide counter behind newBookId, shared by every file store.
int g_bookIdCounter = 0;

}  // namespace

// ---- Construction -------------------------------------------------------------

FileDataSource2::FileDataSource2(platform::Env& env, const std::string& root, int flag, int secondFlag,
                                 bool deferred, bool locking)
    : DataSource(env, deferred ? 1 : 0) {
  setStringProperty(SP_GUID, "fileGUID" + std::to_string(env.random() % 99999));
  setStringProperty(SP_ROOT, root);
  setIntProperty(IP_FLAG, flag != 0 ? 1 : 0);
  setIntProperty(IP_SECOND_FLAG, secondFlag != 0 ? 1 : 0);
  if (deferred) {
    setIntProperty(IP_TYPE, 3);
    setIntProperty(IP_IMMEDIATE_COMMIT, 0);
  } else if (locking) {
    setIntProperty(IP_TYPE, 4);
    setIntProperty(IP_LOCKING, 1);
    setIntProperty(IP_IMMEDIATE_COMMIT, 1);
  } else {
    setIntProperty(IP_TYPE, 2);
    setIntProperty(IP_IMMEDIATE_COMMIT, 1);
  }
}

FileDataSource2::~FileDataSource2() {
  // A destructor cannot report: a caller that needs the files on disk calls
  // writePendingFiles itself and checks it.
  if (hasPendingFiles()) (void)writePendingFiles();
}

void FileDataSource2::claimSoleUse() { soleUse_ = true; }

void FileDataSource2::noteWritesIn(WrittenFiles* ledger) {
  writeLedger_ = ledger;
  if (ledger == nullptr || rootPath_.empty() || !libraryOnDiskKnown_) return;
  ledger->wrote(kLibraryFileName, libraryOnDisk_);
  ledger->wrote(kStatusFileName, encodeStatusFile(diskCounter_));
}

void FileDataSource2::checkReadsAgainst(WrittenFiles* ledger) {
  readLedger_ = ledger;
  if (ledger == nullptr) return;
  // A difference is kept in the ledger for the check to report (readBack's
  // false says the same): the store goes on with what it loaded.
  for (const auto& [path, read] : loadedFiles_) (void)ledger->readBack(path, read);
  loadedFiles_.clear();
}

// ---- Paths and look-ups ------------------------------------------------------------

std::string FileDataSource2::libraryPath() const { return rootPath_ + "/" + kLibraryFileName; }
std::string FileDataSource2::statusPath() const { return rootPath_ + "/" + kStatusFileName; }
std::string FileDataSource2::bookFolderPath(const BookRecord& book) const {
  return rootPath_ + "/" + book.folder;
}
std::string FileDataSource2::pageFilePath(const BookRecord& book, PageId page) const {
  return bookFolderPath(book) + "/" + pageFileName(page);
}

FileDataSource2::BookRecord* FileDataSource2::findBook(const std::string& id, size_t* index) {
  // Every page operation finds its book: the look-up is by hash, the index
  // made again after the book list changed.
  indexBooks();
  const auto it = bookIndex_.find(id);
  if (it == bookIndex_.end()) return nullptr;
  if (index) *index = it->second;
  return &books_[it->second];
}

void FileDataSource2::indexBooks() {
  if (bookIndexKnown_) return;
  bookIndex_.clear();
  bookIndex_.reserve(books_.size());
  bookFolderKeys_.clear();
  // emplace keeps the first position of an id listed twice.
  for (size_t i = 0; i < books_.size(); ++i) {
    bookIndex_.emplace(books_[i].id, i);
    bookFolderKeys_.insert(platform::paths::nameKey(books_[i].folder));
  }
  bookIndexKnown_ = true;
}

void FileDataSource2::bookAppended() {
  const size_t at = books_.size() - 1;
  const BookRecord& book = books_[at];
  if (bookIndexKnown_) {
    bookIndex_.emplace(book.id, at);
    bookFolderKeys_.insert(platform::paths::nameKey(book.folder));
  }
  if (liveBooksKnown_ && !isDeletedState(decodeBookSyncRecord(book.syncRecord)[BOOK_STATE])) {
    liveBooks_.push_back(at);
  }
}

void FileDataSource2::bookListChanged() {
  bookIndexKnown_ = false;
  liveBooksKnown_ = false;
  unsavedBooksMoved_ = true;
}

FileDataSource2::PageRecord* FileDataSource2::findPage(BookRecord& book, PageId page) {
  auto it = book.pageIndex.find(page);
  return it == book.pageIndex.end() ? nullptr : &book.pages[it->second];
}

void FileDataSource2::rebuildPageIndex(BookRecord& book) {
  book.pageIndex.clear();
  for (size_t i = 0; i < book.pages.size(); ++i) book.pageIndex[book.pages[i].id] = i;
}

std::string FileDataSource2::renderLibrary() const {
  std::vector<LibraryBook> list;
  list.reserve(books_.size());
  for (const BookRecord& book : books_) list.push_back(LibraryBook{book.id, book.folder});
  return encodeLibraryFile(stringProperties_[SP_GUID], list);
}

uint32_t FileDataSource2::selectBook(const std::string& book) {
  size_t index = 0;
  if (!findBook(book, &index)) return fail(RC_NO_SUCH_BOOK);
  currentBook_ = static_cast<long>(index);
  return RC_OK;
}

uint32_t FileDataSource2::requireBook(const std::string& id, BookRecord*& book) {
  if (uint32_t rc = selectBook(id)) return rc;
  book = &books_[static_cast<size_t>(currentBook_)];
  return RC_OK;
}

uint32_t FileDataSource2::selectBookFolder(const std::string& id, BookRecord*& book) {
  if (uint32_t rc = requireBook(id, book)) return rc;
  return ensureBookFolder(*book);
}

uint32_t FileDataSource2::ensureBookFolder(const BookRecord& book) {
  // With a sole user, a folder found or made stays there.
  if (book.folderKnown) return RC_OK;
  if (writeLedger_ != nullptr) writeLedger_->nameFolder(book.folder, book.id);
  bool exists = false;
  const std::string folder = bookFolderPath(book);
  if (uint32_t rc = pathExists(env(), folder, exists)) return rc;
  if (!exists) {
    if (uint32_t rc = makePath(env(), folder)) return rc;
  }
  book.folderKnown = soleUse_;
  return RC_OK;
}

// ---- Library level ---------------------------------------------------------------

uint32_t FileDataSource2::fullyInitialise(bool create) {
  Operation op(*this, WritePolicy::kWriteAtEnd);
  // Changes held back for the library opened before are written first.
  if (uint32_t rc = writePendingFiles()) return op.finish(rc);
  books_.clear();
  bookListChanged();
  currentBook_ = -1;
  bookIterator_ = 0;
  loadedCounter_ = -1;
  diskCounter_ = -1;
  is21Library_ = false;
  libraryDirty_ = false;
  libraryOnDiskKnown_ = false;
  pendingRaises_ = 0;
  freshCounter_ = false;

  const std::string& root = stringProperties_[SP_ROOT];
  if (root.empty()) return op.finish(fail(FILE_EMPTY_ROOT));
  // A relative root is pinned to the folder that is current now, so later
  // changes of the current folder do not move the library.
  std::string current;
  if (uint32_t rc = currentFolder(env(), current, kFolderBufferSize)) return op.finish(rc);
  rootPath_ = pathFromFolder(current, root);

  bool exists = false;
  if (uint32_t rc = pathExists(env(), rootPath_, exists)) return op.finish(rc);
  if (!exists) {
    if (!create) return op.finish(fail(RC_STORAGE_MISSING));
    if (uint32_t rc = makePath(env(), rootPath_)) return op.finish(rc);
  }
  const platform::EntryKind rootKind = env().pathKind(rootPath_);
  if (rootKind != platform::EntryKind::kFolder && rootKind != platform::EntryKind::kLink) {
    return op.finish(fail(FS_SET_CURRENT_FOLDER_FAILED));
  }

  if (uint32_t rc = pathExists(env(), libraryPath(), exists)) return op.finish(rc);
  if (exists) {
    if (uint32_t rc = loadIfNeeded()) return op.finish(rc);
    if (is21Library_) {
      if (uint32_t rc = convertLibrary21()) return op.finish(rc);
    }
    return op.finish(RC_OK);
  }
  if (!create) return op.finish(fail(RC_STORAGE_MISSING));
  const std::string library = renderLibrary();
  if (uint32_t rc = storeFile(libraryPath(), library, FILE_LIBRARY_CREATE)) return op.finish(rc);
  libraryOnDisk_ = library;
  libraryOnDiskKnown_ = true;
  // The new library's counter is the unchanged -1, written as 0.
  if (uint32_t rc = writeStatusFile(diskCounter_)) return op.finish(rc);
  freshCounter_ = true;
  return op.finish(RC_OK);
}

const std::vector<size_t>& FileDataSource2::liveBooks() const {
  // Found from the records themselves, so that a state changed through
  // setBookSyncRecord, or a live book purged directly, is never miscounted;
  // kept until the list or a book's record changes, as a walk over the books
  // by index asks for every one of them.
  if (!liveBooksKnown_) {
    liveBooks_.clear();
    for (size_t i = 0; i < books_.size(); ++i) {
      if (!isDeletedState(decodeBookSyncRecord(books_[i].syncRecord)[BOOK_STATE])) liveBooks_.push_back(i);
    }
    liveBooksKnown_ = true;
  }
  return liveBooks_;
}

uint32_t FileDataSource2::liveBookCount() const { return static_cast<uint32_t>(liveBooks().size()); }

uint32_t FileDataSource2::numBooks(uint32_t& count) {
  Operation op(*this, WritePolicy::kRead);
  if (uint32_t rc = op.load()) return rc;
  count = liveBookCount();
  return RC_OK;
}

uint32_t FileDataSource2::newBookId(std::string& out) {
  Operation op(*this, WritePolicy::kRead);
  if (uint32_t rc = op.load()) return rc;
  char id[32];
  do {
    ++g_bookIdCounter;
    std::snprintf(id, sizeof id, "FileBook%04d", g_bookIdCounter);
  } while (findBook(id) != nullptr);
  out = id;
  return RC_OK;
}

uint32_t FileDataSource2::getBookId(uint32_t index, std::string& out) {
  Operation op(*this, WritePolicy::kRead);
  if (uint32_t rc = op.load()) return rc;
  const std::vector<size_t>& live = liveBooks();
  if (index >= live.size()) return fail(RC_BOOK_INDEX_RANGE);
  out = books_[live[index]].id;
  return RC_OK;
}

uint32_t FileDataSource2::addBook(const std::string& id) {
  Operation op(*this, WritePolicy::kWriteAtEnd);
  if (uint32_t rc = op.load()) return rc;
  if (id.empty()) return fail(RC_EMPTY_BOOK_ID);
  if (!isSafeInFolderName(id) || !isSafeFolderName(kBookFolderPrefix + id)) return fail(FILE_UNSAFE_NAME);
  if (findBook(id)) return fail(RC_BOOK_EXISTS);
  // Two books never share a folder: Library.txt may have given another
  // book this folder, and on Windows "locBook" and "locBOOK" are one.
  const std::string folder = kBookFolderPrefix + id;
  indexBooks();
  if (bookFolderKeys_.count(platform::paths::nameKey(folder)) != 0) return fail(FILE_UNSAFE_NAME);
  BookRecord book;
  book.id = id;
  book.folder = folder;
  book.nextPage = kFirstNextPage;
  books_.push_back(std::move(book));
  bookAppended();
  markDirty(books_.back(), kAllBookFiles);
  if (uint32_t rc = setBookSyncRecord(id, newBookSyncRecord())) return op.finish(rc);
  if (uint32_t rc = markBookAdded(id)) return op.finish(rc);
  savePoint();
  return op.finish(RC_OK);
}

uint32_t FileDataSource2::deleteBook(const std::string& id) {
  Operation op(*this, WritePolicy::kWriteAtEnd);
  if (uint32_t rc = op.load()) return rc;
  currentBook_ = -1;
  BookRecord* book = findBook(id);
  if (!book) return fail(RC_NO_SUCH_BOOK);
  if (isDeletedState(decodeBookSyncRecord(book->syncRecord)[BOOK_STATE])) return fail(RC_NO_SUCH_BOOK);
  if (liveBookCount() == 0) return fail(RC_NO_BOOK_TO_DELETE);
  if (uint32_t rc = markBookDeleted(id)) return op.finish(rc);
  savePoint();
  return op.finish(RC_OK);
}

uint32_t FileDataSource2::resetBookIterator() {
  bookIterator_ = 0;
  return RC_OK;
}

uint32_t FileDataSource2::nextBook(std::string& book, bool& found) {
  found = bookIterator_ < books_.size();
  if (found) book = books_[bookIterator_++].id;
  return RC_OK;
}

uint32_t FileDataSource2::removeBookFolder(const BookRecord& book, bool& removed) {
  removed = false;
  const std::string folder = bookFolderPath(book);
  switch (env().pathKind(folder)) {
    case platform::EntryKind::kFolder:
      noteRemoved(folder);
      if (uint32_t rc = deleteTree(env(), folder)) return rc;
      if (uint32_t rc = removeFolder(env(), folder)) return rc;
      removed = true;
      return RC_OK;
    case platform::EntryKind::kLink:
      // A link is removed itself; what it points at lies outside the
      // library and is never touched.
      noteRemoved(folder);
      if (uint32_t rc = deleteFile(env(), folder)) return rc;
      removed = true;
      return RC_OK;
    default:
      return RC_OK;
  }
}

uint32_t FileDataSource2::purgeBook(const std::string& id) {
  Operation op(*this, WritePolicy::kWriteAtEnd);
  BookRecord* book = nullptr;
  if (!findBook(id)) return deferred_ != 0 ? fail(RC_NO_SUCH_BOOK) : RC_OK;
  if (uint32_t rc = selectBookFolder(id, book)) return op.finish(rc);
  bool removed = false;
  if (uint32_t rc = removeBookFolder(*book, removed)) return op.finish(rc);
  // Something that is no folder stands where the book folder should be:
  // the book cannot be entered, and is left as it is.
  if (!removed) return op.finish(RC_OK);
  size_t index = 0;
  findBook(id, &index);
  books_.erase(books_.begin() + static_cast<long>(index));
  bookListChanged();
  if (bookIterator_ > index) --bookIterator_;
  currentBook_ = -1;
  countLibrarySave();
  savePoint();
  return op.finish(RC_OK);
}

uint32_t FileDataSource2::destroyStorage() {
  Operation op(*this, WritePolicy::kWriteAtEnd);
  if (uint32_t rc = op.load()) return rc;
  // What a sole user holds back is written first, so that the disk holds
  // every book the removal below expects to find, as it does otherwise.
  if (soleUse_) {
    if (uint32_t rc = writePendingFiles()) return rc;
  }
  while (!books_.empty()) {
    BookRecord& book = books_.front();
    const platform::EntryKind kind = env().pathKind(bookFolderPath(book));
    if (kind != platform::EntryKind::kFolder && kind != platform::EntryKind::kLink) {
      return fail(FS_SET_CURRENT_FOLDER_FAILED);
    }
    bool removed = false;
    if (uint32_t rc = removeBookFolder(book, removed)) return rc;
    books_.erase(books_.begin());
    bookListChanged();
  }
  currentBook_ = -1;
  bookIterator_ = 0;
  pendingRaises_ = 0;
  libraryDirty_ = false;
  noteRemoved(rootPath_);
  if (uint32_t rc = deleteFile(env(), libraryPath())) return rc;
  libraryOnDiskKnown_ = false;
  if (uint32_t rc = deleteFile(env(), statusPath())) return rc;
  // Files left beside the top-level files by an interrupted replacement.
  for (const LibraryTopFile& file : kLibraryTopFiles) {
    const std::string beside = replacementFileName(rootPath_ + "/" + file.name);
    if (env().pathKind(beside) != platform::EntryKind::kMissing) {
      if (uint32_t rc = deleteFile(env(), beside)) return rc;
    }
  }
  return removeFolder(env(), rootPath_);
}

uint32_t FileDataSource2::commitChanges() {
  Operation op(*this, WritePolicy::kWriteAtEnd);
  return op.finish(commitAllRecords());
}

// ---- Book texts and records ----------------------------------------------------------

uint32_t FileDataSource2::readBookText(const std::string& id, std::string BookRecord::*text,
                                       std::string& out) {
  Operation op(*this, WritePolicy::kRead);
  BookRecord* book = nullptr;
  if (uint32_t rc = op.load()) return rc;
  if (uint32_t rc = requireBook(id, book)) return rc;
  out = book->*text;
  return RC_OK;
}

uint32_t FileDataSource2::writeBookText(const std::string& id, std::string BookRecord::*text, BookFile file,
                                        bool propertiesModified, const std::string& value) {
  Operation op(*this, WritePolicy::kWriteAtEnd);
  BookRecord* book = nullptr;
  if (uint32_t rc = op.load()) return rc;
  if (uint32_t rc = requireBook(id, book)) return rc;
  book->*text = value;
  markDirty(*book, file);
  // On 105 the text stays replaced in memory and is written with the next save.
  if (propertiesModified) {
    if (uint32_t rc = markBookPropertiesModified(id)) return op.finish(rc);
  }
  savePoint();
  return op.finish(RC_OK);
}

uint32_t FileDataSource2::getLocalProperties(const std::string& id, std::string& out) {
  return readBookText(id, &BookRecord::local, out);
}

uint32_t FileDataSource2::setLocalProperties(const std::string& id, const std::string& text) {
  return writeBookText(id, &BookRecord::local, kLocalFile, false, textUpToNul(text));
}

uint32_t FileDataSource2::getIntrinsicProperties(const std::string& id, std::string& out) {
  return readBookText(id, &BookRecord::intrinsic, out);
}

uint32_t FileDataSource2::setIntrinsicProperties(const std::string& id, const std::string& text) {
  return writeBookText(id, &BookRecord::intrinsic, kIntrinsicFile, true, textUpToNul(text));
}

uint32_t FileDataSource2::getPageMap(const std::string& id, std::string& map) {
  return readBookText(id, &BookRecord::pageMap, map);
}

uint32_t FileDataSource2::setPageMap(const std::string& id, const std::string& map) {
  return writeBookText(id, &BookRecord::pageMap, kPageMapFile, true, textUpToNul(map));
}

uint32_t FileDataSource2::getBookSyncRecord(const std::string& id, BookSyncRecord& out) {
  Operation op(*this, WritePolicy::kRead);
  BookRecord* book = nullptr;
  if (uint32_t rc = op.load()) return rc;
  if (uint32_t rc = requireBook(id, book)) return rc;
  out = decodeBookSyncRecord(book->syncRecord);
  return RC_OK;
}

uint32_t FileDataSource2::setBookSyncRecord(const std::string& id, const BookSyncRecord& record) {
  Operation op(*this, WritePolicy::kMayHoldBack);
  BookRecord* book = nullptr;
  if (uint32_t rc = op.load()) return rc;
  if (uint32_t rc = requireBook(id, book)) return rc;
  // Only a book that comes alive or dies moves the others' live indexes.
  if (isDeletedState(decodeBookSyncRecord(book->syncRecord)[BOOK_STATE]) !=
      isDeletedState(record[BOOK_STATE])) {
    liveBooksKnown_ = false;
  }
  book->syncRecord = encodeBookSyncRecord(record);
  markDirty(*book, kSynchFile);
  savePoint();
  return op.finish(RC_OK);
}

// ---- Pages ------------------------------------------------------------------------------

uint32_t FileDataSource2::generateNewPageId(const std::string& id, PageId& out) {
  Operation op(*this, WritePolicy::kMayHoldBack);
  BookRecord* book = nullptr;
  if (uint32_t rc = op.load()) return rc;
  if (uint32_t rc = requireBook(id, book)) return rc;
  int64_t next = 0;
  if (uint32_t rc = decodeNextPage(book->nextPage, next)) return fail(rc);
  while (next <= INT32_MAX && findPage(*book, static_cast<PageId>(next))) ++next;
  // Every id up to the largest is used: the counter stays where it is, so
  // the largest id is never handed out twice.
  if (next > INT32_MAX) return fail(FILE_NUMBER_RANGE);
  book->nextPage = std::to_string(next + 1);
  markDirty(*book, kNextPageFile);
  savePoint();
  out = static_cast<PageId>(next);
  return op.finish(RC_OK);
}

uint32_t FileDataSource2::newPageId(const std::string& book, PageId& out) {
  return generateNewPageId(book, out);
}

uint32_t FileDataSource2::readPageFile(const std::string& id, PageId pageId, bool raw, size_t limit,
                                       std::string& out) {
  BookRecord* book = nullptr;
  if (uint32_t rc = selectBookFolder(id, book)) return rc;
  if (!findPage(*book, pageId)) return fail(RC_NO_SUCH_PAGE);
  std::string bytes;
  if (!readStored(pageFilePath(*book, pageId), bytes)) return fail(FILE_PAGE_OPEN);
  out = decodePageFile(bytes, raw);
  if (limit > 0 && out.size() > limit - 1) out.resize(limit - 1);
  return RC_OK;
}

uint32_t FileDataSource2::getPage(const std::string& id, PageId page, std::string& text) {
  Operation op(*this, WritePolicy::kRead);
  BookRecord* book = nullptr;
  if (uint32_t rc = op.load()) return rc;
  if (uint32_t rc = requireBook(id, book)) return rc;
  const PageRecord* record = findPage(*book, page);
  if (!record || isDeletedState(record->record[PAGE_STATE])) return fail(RC_NO_SUCH_PAGE);
  return readPageFile(id, page, false, 0, text);
}

uint32_t FileDataSource2::getPageText(const std::string& id, PageId page, std::string& text,
                                      size_t bufferSize) {
  assert(bufferSize > 0);
  Operation op(*this, WritePolicy::kRead);
  BookRecord* book = nullptr;
  if (uint32_t rc = op.load()) return rc;
  if (uint32_t rc = requireBook(id, book)) return rc;
  const PageRecord* record = findPage(*book, page);
  if (!record || isDeletedState(record->record[PAGE_STATE])) return fail(RC_NO_SUCH_PAGE);
  return readPageFile(id, page, false, std::max<size_t>(bufferSize, 1), text);
}

uint32_t FileDataSource2::getRawPage(const std::string& id, PageId page, std::string& raw) {
  Operation op(*this, WritePolicy::kRead);
  BookRecord* book = nullptr;
  if (uint32_t rc = op.load()) return rc;
  if (uint32_t rc = requireBook(id, book)) return rc;
  const PageRecord* record = findPage(*book, page);
  if (!record || isDeletedState(record->record[PAGE_STATE])) return fail(RC_NO_SUCH_PAGE);
  return readPageFile(id, page, true, 0, raw);
}

uint32_t FileDataSource2::writePageFile(BookRecord& book, PageRecord& page, const std::string& text) {
  if (uint32_t rc = ensureBookFolder(book)) return rc;
  const std::string path = pageFilePath(book, page.id);
  if (gathering_ != nullptr && gathering_->path == path) {
    gathering_->bytes = encodePageFile(page.record, text);
    gathering_->has = true;
    return RC_OK;
  }
  return storeFile(path, encodePageFile(page.record, text), FILE_PAGE_CREATE);
}

uint32_t FileDataSource2::updatePageHeader(BookRecord& target, PageId pageId) {
  BookRecord* book = &target;
  if (uint32_t rc = ensureBookFolder(target)) return rc;
  PageRecord* page = findPage(*book, pageId);
  if (!page) return fail(RC_NO_SUCH_PAGE);
  // A gathered page file takes its header with the rest when it is written.
  if (gathering_ != nullptr && gathering_->path == pageFilePath(*book, pageId)) {
    if (gathering_->has) gathering_->bytes.replace(0, kPageHeaderLength, encodePageSyncRecord(page->record));
    return RC_OK;
  }
  std::unique_ptr<platform::UpdateFile> file;
  // A page whose file is not there yet gets its header when it is written.
  if (env().openForUpdate(pageFilePath(*book, pageId), false, file) != platform::OsResult::kOk || !file) {
    return RC_OK;
  }
  const std::string header = encodePageSyncRecord(page->record);
  if (writeLedger_ != nullptr) writeLedger_->wroteHead(ledgerPath(pageFilePath(*book, pageId)), header);
  if (file->write(0, header) != platform::OsResult::kOk) return fail(FILE_PAGE_HEADER_WRITE);
  return RC_OK;
}

uint32_t FileDataSource2::setPageImpl(const std::string& id, PageId pageId, const std::string& text) {
  BookRecord* book = nullptr;
  if (uint32_t rc = requireBook(id, book)) return rc;
  PageRecord* page = findPage(*book, pageId);
  if (!page || isDeletedState(page->record[PAGE_STATE])) return fail(RC_NO_SUCH_PAGE);
  if (uint32_t rc = lockPage(id, pageId)) return rc;
  // A commit inside lockPage may have purged other records: look up again.
  if (uint32_t rc = requireBook(id, book)) return rc;
  page = findPage(*book, pageId);
  if (!page) return fail(RC_NO_SUCH_PAGE);
  if (uint32_t rc = writePageFile(*book, *page, text)) return rc;
  if (uint32_t rc = markPageModified(id, pageId)) return rc;
  return unlockPage(id, pageId);
}

uint32_t FileDataSource2::setPage(const std::string& id, PageId page, const std::string& text) {
  Operation op(*this, WritePolicy::kMayHoldBack);
  if (uint32_t rc = op.load()) return rc;
  if (uint32_t rc = setPageImpl(id, page, textUpToNul(text))) return op.finish(rc);
  savePoint();
  return op.finish(RC_OK);
}

uint32_t FileDataSource2::addPageImpl(BookRecord& book, const std::string& id, PageId pageId) {
  if (findPage(book, pageId)) return fail(RC_PAGE_EXISTS);
  PageRecord page;
  page.id = pageId;
  page.record = newPageSyncRecord(env());
  book.pageIndex[pageId] = book.pages.size();
  book.pages.push_back(std::move(page));
  markDirty(book, kSyncBitsFile);
  if (uint32_t rc = markPageAdded(id, pageId)) return rc;
  return setPage(id, pageId, std::string());
}

uint32_t FileDataSource2::addPage(const std::string& id, PageId page) {
  Operation op(*this, WritePolicy::kMayHoldBack);
  BookRecord* book = nullptr;
  if (uint32_t rc = op.load()) return rc;
  if (uint32_t rc = requireBook(id, book)) return rc;
  if (uint32_t rc = addPageImpl(*book, id, page)) return op.finish(rc);
  savePoint();
  return op.finish(RC_OK);
}

uint32_t FileDataSource2::addRawPage(const std::string& id, PageId pageId, const std::string& raw) {
  Operation op(*this, WritePolicy::kMayHoldBack);
  BookRecord* book = nullptr;
  if (uint32_t rc = op.load()) return rc;
  if (uint32_t rc = requireBook(id, book)) return rc;
  // Adding the page, giving it its text and giving it its header each change
  // the page's file: the changes are gathered and the file written once, as
  // it stands when the steps end (or stop).
  GatheredPage gathered{pageFilePath(*book, pageId), std::string(), false};
  GatheredPage* const outer = gathering_;
  gathering_ = &gathered;
  auto steps = [&]() -> uint32_t {
    if (uint32_t rc = addPageImpl(*book, id, pageId)) return rc;
    savePoint();  // the end of the addPage inside
    const std::string whole = textUpToNul(raw);
    const std::string header = whole.substr(0, std::min(whole.size(), kPageHeaderLength));
    const std::string text =
        whole.size() > kPageHeaderLength ? whole.substr(kPageHeaderLength) : std::string();
    if (uint32_t rc = setPage(id, pageId, text)) return rc;
    if (uint32_t rc = setPageSyncRecord(id, pageId, decodePageSyncRecord(header))) return rc;
    // The book is marked changed once more and saved (the commit of an
    // immediate store may have moved its record: look it up again).
    if (uint32_t rc = requireBook(id, book)) return rc;
    markDirty(*book, kSyncBitsFile);
    savePoint();
    return RC_OK;
  };
  uint32_t rc = steps();
  gathering_ = outer;
  if (gathered.has) {
    const uint32_t written = storeFile(gathered.path, gathered.bytes, FILE_PAGE_CREATE);
    if (rc == RC_OK) rc = written;
  }
  return op.finish(rc);
}

uint32_t FileDataSource2::deletePage(const std::string& id, PageId page) {
  Operation op(*this, WritePolicy::kMayHoldBack);
  if (uint32_t rc = op.load()) return rc;
  if (uint32_t rc = markPageDeleted(id, page)) return op.finish(rc);
  savePoint();
  return op.finish(RC_OK);
}

uint32_t FileDataSource2::getPageSyncRecord(const std::string& id, PageId pageId, PageSyncRecord& out) {
  Operation op(*this, WritePolicy::kRead);
  BookRecord* book = nullptr;
  if (uint32_t rc = op.load()) return rc;
  if (uint32_t rc = requireBook(id, book)) return rc;
  const PageRecord* page = findPage(*book, pageId);
  if (!page) return fail(RC_NO_SUCH_PAGE);
  out = page->record;
  return RC_OK;
}

uint32_t FileDataSource2::setPageSyncRecordImpl(const std::string& id, PageId pageId,
                                                const PageSyncRecord& record) {
  BookRecord* book = nullptr;
  if (uint32_t rc = requireBook(id, book)) return rc;
  PageRecord* page = findPage(*book, pageId);
  if (!page) return fail(RC_NO_SUCH_PAGE);
  page->record = record;
  markDirty(*book, kSyncBitsFile);
  return updatePageHeader(*book, pageId);
}

uint32_t FileDataSource2::setPageSyncRecord(const std::string& id, PageId page,
                                            const PageSyncRecord& record) {
  Operation op(*this, WritePolicy::kMayHoldBack);
  if (uint32_t rc = op.load()) return rc;
  if (uint32_t rc = setPageSyncRecordImpl(id, page, record)) return op.finish(rc);
  savePoint();
  return op.finish(RC_OK);
}

uint32_t FileDataSource2::resetPageIterator(const std::string& id) {
  BookRecord* book = nullptr;
  if (uint32_t rc = requireBook(id, book)) return rc;
  book->pageIterator = 0;
  return RC_OK;
}

uint32_t FileDataSource2::nextPage(const std::string& id, PageId& page, bool& found) {
  BookRecord* book = nullptr;
  if (uint32_t rc = requireBook(id, book)) return rc;
  found = book->pageIterator < book->pages.size();
  if (found) page = book->pages[book->pageIterator++].id;
  return RC_OK;
}

uint32_t FileDataSource2::purgePage(const std::string& id, PageId pageId) {
  Operation op(*this, WritePolicy::kMayHoldBack);
  BookRecord* book = nullptr;
  if (uint32_t rc = requireBook(id, book)) return rc;
  // Through a book folder that is a link the file would lie outside the
  // library: that counts as a file that cannot be deleted.
  const std::string file = pageFilePath(*book, pageId);
  const bool throughLink = env().pathKind(bookFolderPath(*book)) == platform::EntryKind::kLink;
  if (!throughLink) noteRemoved(file);
  uint32_t rc = throughLink ? fail(FS_DELETE_FILE_FAILED) : deleteFile(env(), file);
  if (rc != RC_OK) return deferred_ != 0 ? rc : RC_OK;
  auto it = book->pageIndex.find(pageId);
  if (it != book->pageIndex.end()) {
    const size_t index = it->second;
    book->pages.erase(book->pages.begin() + static_cast<long>(index));
    if (book->pageIterator > index) --book->pageIterator;
    rebuildPageIndex(*book);
  }
  markDirty(*book, kSyncBitsFile);
  savePoint();
  return op.finish(RC_OK);
}

// ---- 2.1 libraries --------------------------------------------------------------------

uint32_t FileDataSource2::convertLibrary21() {
  if (!is21Library_) return fail(FILE_NOT_21);
  Operation op(*this, WritePolicy::kWriteAtEnd);
  for (size_t b = 0; b < books_.size(); ++b) {
    const std::string id = books_[b].id;
    std::vector<PageId> pages;
    for (const PageRecord& page : books_[b].pages) pages.push_back(page.id);
    for (PageId page : pages) {
      std::string raw;
      if (uint32_t rc = readPageFile(id, page, true, kPageHeaderLength + 1, raw)) return rc;
      if (uint32_t rc = setPageSyncRecord(id, page, decodePageSyncRecord(raw))) return rc;
    }
    if (uint32_t rc = saveBook(id)) return rc;
    // Each book is written as soon as it is converted.
    if (uint32_t rc = writePendingFiles()) return rc;
  }
  is21Library_ = false;
  return op.finish(RC_OK);
}
