// The record-based store: books, pages and sync records kept as texts in
// numbered records (layout in database_datasource.h). Only the record
// operations touch storage; they belong to the subclass.
#include "wiki/datasource_new/database_datasource.h"

#include <algorithm>

#include "platform/path_rules.h"
#include "wiki/datasource_new/text_coding.h"

namespace {

// Book ids handed out by newBookId count up through the whole process.
long gNextDatabaseBookNumber = 0;

// A record that is not there, as against one that is there but cannot be
// read (a damaged memo): only the first may be taken for a missing page.
bool isMissingRecord(uint32_t rc) { return rc == RC_RECORD_NOT_FOUND_BOOK || rc == RC_RECORD_NOT_FOUND; }

}  // namespace

bool isSafeBookId(const std::string& book) {
  if (book.empty() || book == "." || book == "..") return false;
  return book.find_first_of(std::string("/\\\r\n\0", 5)) == std::string::npos &&
         platform::paths::keepsName(book + ".dbf");
}

DatabaseDataSource::DatabaseDataSource(platform::Env& env, bool deferred)
    : DataSource(env, deferred ? 1 : 0) {
  intProperties_[IP_IMMEDIATE_COMMIT] = deferred ? 0 : 1;
}

int32_t DatabaseDataSource::listIndex(const std::string& book) const {
  if (!bookIndexesKnown_) {
    bookIndexes_.clear();
    // emplace keeps the first index of an id listed twice.
    for (size_t i = 0; i < books_.size(); ++i) bookIndexes_.emplace(books_[i], static_cast<int32_t>(i));
    bookIndexesKnown_ = true;
  }
  const auto it = bookIndexes_.find(book);
  return it == bookIndexes_.end() ? -1 : it->second;
}

void DatabaseDataSource::appendToBookList(const std::string& book) {
  books_.push_back(book);
  bookIndexesKnown_ = false;
  ++bookGeneration_;
}

void DatabaseDataSource::removeFromBookList(int32_t at) {
  books_.erase(books_.begin() + at);
  bookIndexesKnown_ = false;
  ++bookGeneration_;
}

void DatabaseDataSource::clearBookList() {
  books_.clear();
  bookIndexesKnown_ = false;
  ++bookGeneration_;
}

// ---- Books ------------------------------------------------------------------

uint32_t DatabaseDataSource::numBooks(uint32_t& count) {
  count = liveBookCount_;
  return RC_OK;
}

uint32_t DatabaseDataSource::newBookId(std::string& out) {
  std::string id = "ty-pcBook" + std::to_string(gNextDatabaseBookNumber);
  while (bookTableExists(id)) id = "ty-pcBook" + std::to_string(++gNextDatabaseBookNumber);
  ++gNextDatabaseBookNumber;
  out = id;
  return RC_OK;
}

uint32_t DatabaseDataSource::getBookId(uint32_t index, std::string& out) {
  if (liveBookCount_ == 0) return fail(RC_BOOK_INDEX_RANGE);
  // A walk over the books by index asks for each in turn: with the list and
  // the book records as they were at the last answer, the count goes on
  // from there instead of reading every record before it again.
  uint32_t seen = 0;
  size_t from = 0;
  if (lastBookId_.generation == bookGeneration_ && lastBookId_.index <= index) {
    seen = lastBookId_.index;
    from = lastBookId_.position;
  }
  // Reading a record may reopen tables but never changes the list.
  for (size_t i = from; i < books_.size(); ++i) {
    const std::string book = books_[i];
    BookSyncRecord r{};
    if (uint32_t rc = getBookSyncRecord(book, r)) return rc;
    if (isDeletedState(r[BOOK_STATE])) continue;
    if (seen == index) {
      lastBookId_ = LastBookId{bookGeneration_, index, i};
      out = book;
      return RC_OK;
    }
    ++seen;
  }
  return fail(RC_BOOK_INDEX_RANGE);
}

uint32_t DatabaseDataSource::addBook(const std::string& book) {
  if (book.empty()) return fail(RC_EMPTY_BOOK_ID);
  if (listIndex(book) >= 0) return fail(RC_BOOK_EXISTS);
  // The id names the book's table file; one that would leave the folder is
  // refused before anything is listed or created.
  if (!isSafeBookId(book)) return fail(RC_NO_SUCH_BOOK);
  appendToBookList(book);
  ++liveBookCount_;
  if (uint32_t rc = saveBookList()) return rc;
  if (uint32_t rc = openBookTable(book)) return fail(rc);
  if (uint32_t rc = selectBook(book)) return fail(rc);

  struct Default {
    uint32_t record;
    const char* text;
  };
  static const Default kDefaults[] = {
      {RECORD_NEXT_PAGE_ID, "10"},
      {RECORD_BOOK_SYNC, "0"},
      {RECORD_PAGE_MAP, ""},
      {RECORD_INTRINSIC_PROPERTIES, ""},
      {RECORD_LOCAL_PROPERTIES, ""},
      {4, ""},
      {5, ""},
      {6, ""},
  };
  for (const Default& d : kDefaults) {
    bool exists = false;
    if (uint32_t rc = probeRecord(d.record, exists)) return fail(rc);
    if (exists) continue;
    if (uint32_t rc = writeBookRecord(d.record, d.text)) return fail(rc);
  }
  if (uint32_t rc = setBookSyncRecord(book, newBookSyncRecord())) return rc;
  return markBookAdded(book);
}

uint32_t DatabaseDataSource::deleteBook(const std::string& book) {
  if (books_.empty() || listIndex(book) < 0) return fail(RC_NO_SUCH_BOOK);
  BookSyncRecord r{};
  if (uint32_t rc = getBookSyncRecord(book, r)) return rc;
  if (isDeletedState(r[BOOK_STATE])) return fail(RC_NO_SUCH_BOOK);
  if (liveBookCount_ == 0) return fail(RC_NO_BOOK_TO_DELETE);
  --liveBookCount_;
  return markBookDeleted(book);
}

// ---- Book texts -------------------------------------------------------------

uint32_t DatabaseDataSource::getLocalProperties(const std::string& book, std::string& out) {
  if (uint32_t rc = selectBook(book)) return fail(rc);
  std::string text;
  if (uint32_t rc = readBookRecord(RECORD_LOCAL_PROPERTIES, 0, text)) return fail(rc);
  out = text;
  return RC_OK;
}

uint32_t DatabaseDataSource::setLocalProperties(const std::string& book, const std::string& text) {
  if (uint32_t rc = selectBook(book)) return fail(rc);
  return fail(writeBookRecord(RECORD_LOCAL_PROPERTIES, textUpToNul(text)));
}

uint32_t DatabaseDataSource::getIntrinsicProperties(const std::string& book, std::string& out) {
  if (uint32_t rc = selectBook(book)) return fail(rc);
  std::string text;
  if (uint32_t rc = readBookRecord(RECORD_INTRINSIC_PROPERTIES, 0, text)) return fail(rc);
  out = text;
  return RC_OK;
}

uint32_t DatabaseDataSource::setIntrinsicProperties(const std::string& book, const std::string& text) {
  if (uint32_t rc = selectBook(book)) return fail(rc);
  if (uint32_t rc = writeBookRecord(RECORD_INTRINSIC_PROPERTIES, textUpToNul(text))) return fail(rc);
  return markBookPropertiesModified(book);
}

uint32_t DatabaseDataSource::getPageMap(const std::string& book, std::string& map) {
  if (uint32_t rc = selectBook(book)) return fail(rc);
  std::string text;
  if (uint32_t rc = readBookRecord(RECORD_PAGE_MAP, 0, text)) return fail(rc);
  map = text;
  return RC_OK;
}

uint32_t DatabaseDataSource::setPageMap(const std::string& book, const std::string& map) {
  if (uint32_t rc = selectBook(book)) return fail(rc);
  if (uint32_t rc = writeBookRecord(RECORD_PAGE_MAP, textUpToNul(map))) return fail(rc);
  return markBookPropertiesModified(book);
}

// ---- Pages ------------------------------------------------------------------

uint32_t DatabaseDataSource::newPageId(const std::string& book, PageId& out) {
  if (uint32_t rc = selectBook(book)) return fail(rc);
  return generateNewPageId(out);
}

uint32_t DatabaseDataSource::generateNewPageId(PageId& out) {
  std::string text;
  if (uint32_t rc = readBookRecord(RECORD_NEXT_PAGE_ID, 0, text)) return fail(rc);
  int64_t next = decimalHeld64(text, Blanks::kCSpace);
  for (;;) {
    bool exists = false;
    if (uint32_t rc = probeRecord(static_cast<uint32_t>(next), exists)) return fail(rc);
    if (!exists) break;
    ++next;
  }
  if (uint32_t rc = writeBookRecord(RECORD_NEXT_PAGE_ID, std::to_string(next + 1))) return fail(rc);
  out = static_cast<PageId>(next);
  return RC_OK;
}

uint32_t DatabaseDataSource::requireLivePage(const std::string& book, PageId page) {
  PageSyncRecord r{};
  const uint32_t rc = getPageSyncRecord(book, page, r);
  // A record that is there but cannot be read is reported as what it is.
  if (rc != RC_OK && rc != RC_NO_SUCH_PAGE && rc != RC_EMPTY_PAGE_RECORD) return fail(rc);
  if (rc != RC_OK || isDeletedState(r[PAGE_STATE])) return fail(RC_NO_SUCH_PAGE);
  return RC_OK;
}

uint32_t DatabaseDataSource::probeRecord(uint32_t record, bool& exists) {
  std::string text;
  const uint32_t rc = readBookRecord(record, 0, text);
  exists = rc == RC_OK;
  return exists || isMissingRecord(rc) ? RC_OK : rc;
}

uint32_t DatabaseDataSource::getPage(const std::string& book, PageId page, std::string& text) {
  if (uint32_t rc = selectBook(book)) return fail(rc);
  if (uint32_t rc = requireLivePage(book, page)) return rc;
  std::string stored;
  if (uint32_t rc = readBookRecord(static_cast<uint32_t>(page), pageHeaderLength(), stored)) return fail(rc);
  text = textUpToNul(stored);
  return RC_OK;
}

uint32_t DatabaseDataSource::countBytesCutAtNul(const std::string& book, PageId page, uint64_t& dropped) {
  dropped = 0;
  if (uint32_t rc = selectBook(book)) return fail(rc);
  if (uint32_t rc = requireLivePage(book, page)) return rc;
  std::string stored;
  if (uint32_t rc = readBookRecord(static_cast<uint32_t>(page), pageHeaderLength(), stored)) return fail(rc);
  dropped = stored.size() - textUpToNul(stored).size();
  return RC_OK;
}

uint32_t DatabaseDataSource::setPage(const std::string& book, PageId page, const std::string& text) {
  if (uint32_t rc = selectBook(book)) return fail(rc);
  if (uint32_t rc = requireLivePage(book, page)) return rc;
  if (uint32_t rc = lockPage(book, page)) return rc;
  const std::string body = textUpToNul(text);
  const uint32_t header = pageHeaderLength();
  if (uint32_t rc = writeBookRecordAt(static_cast<uint32_t>(page), body, header,
                                      header + static_cast<uint32_t>(body.size()))) {
    return fail(rc);
  }
  if (uint32_t rc = markPageModified(book, page)) return rc;
  return unlockPage(book, page);
}

uint32_t DatabaseDataSource::getPageText(const std::string& book, PageId page, std::string& text,
                                         size_t bufferSize) {
  if (uint32_t rc = selectBook(book)) return fail(rc);
  if (uint32_t rc = requireLivePage(book, page)) return rc;
  std::string record;
  if (uint32_t rc = readBookRecord(static_cast<uint32_t>(page), 0, record)) return fail(rc);
  const size_t header = pageHeaderLength();
  if (record.size() < header) return fail(RC_SHORT_PAGE_RECORD);
  std::string body = textUpToNul(record.substr(header));
  const size_t room = bufferSize == 0 ? 0 : bufferSize - 1;
  if (body.size() > room) body.resize(room);
  text = body;
  return RC_OK;
}

uint32_t DatabaseDataSource::addPage(const std::string& book, PageId page) {
  if (uint32_t rc = selectBook(book)) return fail(rc);
  bool exists = false;
  if (uint32_t rc = probeRecord(static_cast<uint32_t>(page), exists)) return fail(rc);
  if (exists) return fail(RC_PAGE_EXISTS);
  if (uint32_t rc = writeBookRecord(static_cast<uint32_t>(page), "0")) return fail(rc);
  PageSyncRecord r{};
  r[PAGE_CREATION_STAMP] = makeCreationStamp(env());
  if (uint32_t rc = setPageSyncRecord(book, page, r)) return rc;
  return markPageAdded(book, page);
}

uint32_t DatabaseDataSource::flushChanges() { return deferred_ ? RC_OK : commitChanges(); }

// ---- Sync records -------------------------------------------------------------

uint32_t DatabaseDataSource::commitChanges() { return commitAllRecords(); }

// The book list itself rather than the book iterator: a commit runs inside
// every immediate change, and callers may be in the middle of their own walk
// over the books.
uint32_t DatabaseDataSource::listBooksToCommit(std::vector<std::string>& books) {
  books = books_;
  return RC_OK;
}

uint32_t DatabaseDataSource::getBookSyncRecord(const std::string& book, BookSyncRecord& out) {
  if (uint32_t rc = selectBook(book)) return fail(rc);
  std::string text;
  if (uint32_t rc = readBookRecord(RECORD_BOOK_SYNC, 0, text)) return fail(rc);
  if (text.empty()) return fail(RC_EMPTY_BOOK_SYNC_RECORD);
  for (size_t i = 0; i < out.size(); ++i) out[i] = hexFieldPositional(text, 8 * i);
  return RC_OK;
}

uint32_t DatabaseDataSource::setBookSyncRecord(const std::string& book, const BookSyncRecord& record) {
  if (uint32_t rc = selectBook(book)) return fail(rc);
  ++bookGeneration_;  // the book's state may change: getBookId counts afresh
  // The twelve words, then a thirteenth field of 0 right-aligned in 160 characters.
  std::string text = encodeBookSyncRecord(record);
  text += std::string(kStoredBookSyncLength - text.size() - 1, ' ') + "0";
  return fail(writeBookRecord(RECORD_BOOK_SYNC, text));
}

uint32_t DatabaseDataSource::getPageSyncRecord(const std::string& book, PageId page, PageSyncRecord& out) {
  if (uint32_t rc = selectBook(book)) return fail(rc);
  std::string text;
  if (uint32_t rc = readBookRecord(static_cast<uint32_t>(page), 0, text)) {
    return fail(isMissingRecord(rc) ? static_cast<uint32_t>(RC_NO_SUCH_PAGE) : rc);
  }
  if (text.empty()) return fail(RC_EMPTY_PAGE_RECORD);
  uint32_t field[10];
  for (size_t i = 0; i < 10; ++i) field[i] = hexFieldPositional(text, 8 * i);
  PageSyncRecord r{};
  for (size_t i : {0, 1, 2, 3, 4, 6}) r[i] = signExtend(field[i]);
  r[PAGE_CREATION_STAMP] = (static_cast<uint64_t>(field[9]) << 32) | field[5];
  r[PAGE_CONFLICT_PARTNER_STAMP] = (static_cast<uint64_t>(field[8]) << 32) | field[7];
  out = r;
  return RC_OK;
}

uint32_t DatabaseDataSource::setPageSyncRecord(const std::string& book, PageId page,
                                               const PageSyncRecord& record) {
  if (uint32_t rc = selectBook(book)) return fail(rc);
  std::string existing;
  if (uint32_t rc = readBookRecord(static_cast<uint32_t>(page), 0, existing)) {
    return fail(isMissingRecord(rc) ? static_cast<uint32_t>(RC_NO_SUCH_PAGE) : rc);
  }
  uint32_t length = 0;
  if (uint32_t rc = bookRecordLength(static_cast<uint32_t>(page), length)) return fail(rc);
  const std::string header = encodePageSyncRecord(record);
  return fail(writeBookRecordAt(static_cast<uint32_t>(page), header, 0,
                                std::max<uint32_t>(length, static_cast<uint32_t>(header.size()))));
}

uint32_t DatabaseDataSource::purgeBook(const std::string& book) {
  const int32_t at = listIndex(book);
  if (at < 0) return fail(RC_NO_SUCH_BOOK);
  removeFromBookList(at);
  currentBookIndex_ = -1;
  currentBookId_.clear();
  // The book leaves the list in memory whatever its save gives, and the
  // store's purge answers for the book's table: a list record that cannot be
  // written fails the store's next write of the list too, where the caller
  // meets it. (The conversion never purges a 2.0 book: it reads the books
  // and writes their page maps only.)
  (void)saveBookList();
  return fail(removeBookTable(book));
}

uint32_t DatabaseDataSource::getRawPage(const std::string& book, PageId page, std::string& raw) {
  if (uint32_t rc = selectBook(book)) return fail(rc);
  std::string text;
  if (uint32_t rc = readBookRecord(static_cast<uint32_t>(page), 0, text)) {
    // A page without a record is a missing page, as for every other store.
    return fail(isMissingRecord(rc) ? static_cast<uint32_t>(RC_NO_SUCH_PAGE) : rc);
  }
  raw = textUpToNul(text);
  return RC_OK;
}

uint32_t DatabaseDataSource::addRawPage(const std::string& book, PageId page, const std::string& raw) {
  if (uint32_t rc = selectBook(book)) return fail(rc);
  bool exists = false;
  if (uint32_t rc = probeRecord(static_cast<uint32_t>(page), exists)) return fail(rc);
  if (exists) return fail(RC_PAGE_EXISTS);
  const std::string text = textUpToNul(raw);
  return fail(writeBookRecordAt(static_cast<uint32_t>(page), text, 0, static_cast<uint32_t>(text.size())));
}

// ---- Book list ------------------------------------------------------------------

uint32_t DatabaseDataSource::loadBookList() {
  clearBookList();
  liveBookCount_ = 0;
  std::string text;
  const uint32_t rc = readLibraryRecord(RECORD_BOOK_LIST, 0, text);
  if (rc == RC_RECORD_NOT_FOUND) return RC_OK;  // a new library has no list yet
  if (rc != RC_OK) return fail(rc);
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) {
      appendToBookList(text.substr(start, end - start));
      ++liveBookCount_;
    }
    start = end + 1;
  }
  const std::vector<std::string> list = books_;
  for (const std::string& book : list) {
    BookSyncRecord r{};
    if (uint32_t code = getBookSyncRecord(book, r)) return code;
    if (isDeletedState(r[BOOK_STATE])) --liveBookCount_;
  }
  return RC_OK;
}

uint32_t DatabaseDataSource::saveBookList() {
  std::string text;
  for (const std::string& book : books_) text += book + "\n";
  return fail(writeLibraryRecord(RECORD_BOOK_LIST, text));
}
