// The in-memory store. Every book is one record in a list kept in the order
// of adding; every page is its stored text, an 80-character encoded
// PageSyncRecord followed by the page text, beside its id. The sync-state
// bookkeeping, locking and commit come from the DataSource base.
#include "wiki/datasource_new/memory_datasource.h"

#include "wiki/datasource_new/core_types.h"
#include "wiki/datasource_new/text_coding.h"

namespace {

// The stored text of a page is shorter than its 80-character header.

// Shared by every memory source of the process, so ids made by two sources
// never repeat.
uint32_t g_bookCounter = 0;

// Leading decimal digits of the next-page text (blanks as the C runtime
// skips them), held at the ends of the page-id range.
PageId parseNextPage(const std::string& text) { return decimalHeld32(text, Blanks::kCSpace); }

}  // namespace

MemoryDataSource::MemoryDataSource(platform::Env& env, const std::string& path, bool deferred, int flag)
    : DataSource(env, deferred ? 1 : 0) {
  // A deferred source gets IP_TYPE 1 and IP_IMMEDIATE_COMMIT 0, an immediate one 0 and 1. The path
  // is just kept as the root property; nothing is opened or read here.
  setStringProperty(SP_GUID, "antMemoryGUID");
  setStringProperty(SP_ROOT, path);
  setIntProperty(IP_TYPE, deferred ? 1 : 0);
  setIntProperty(IP_FLAG, flag);
  setIntProperty(IP_IMMEDIATE_COMMIT, deferred ? 0 : 1);
}

// ---- Look-up ------------------------------------------------------------------

uint32_t MemoryDataSource::findBook(const std::string& book, Book*& out) {
  // Deleted books that wait for commit are found too, so a caller that must not see them checks
  // BOOK_STATE itself. The pointer leads into books_ and must not be kept across the adding or
  // erasing of a book.
  for (Book& record : books_) {
    if (record.id == book) {
      out = &record;
      return RC_OK;
    }
  }
  return fail(RC_NO_SUCH_BOOK);
}

// The index serves both pageIds and pageTexts, which must stay the same length and in the same
// order. An id occurs once at most, because addPage and addRawPage refuse one that is present, so
// the first match is enough.
long MemoryDataSource::findPage(const Book& book, PageId page) {
  for (size_t i = 0; i < book.pageIds.size(); ++i) {
    if (book.pageIds[i] == page) return static_cast<long>(i);
  }
  return -1;
}

std::string* MemoryDataSource::storedPageText(const std::string& book, PageId page) {
  for (Book& record : books_) {
    if (record.id != book) continue;
    const long index = findPage(record, page);
    return index < 0 ? nullptr : &record.pageTexts[static_cast<size_t>(index)];
  }
  return nullptr;
}

uint32_t MemoryDataSource::livePageText(const std::string& book, PageId page, std::string*& text) {
  Book* record = nullptr;
  if (uint32_t rc = findBook(book, record)) return rc;
  const long index = findPage(*record, page);
  if (index < 0) return fail(RC_NO_SUCH_PAGE);
  std::string& stored = record->pageTexts[static_cast<size_t>(index)];
  // The length is checked before decoding, so the state is read from a full header. It also lets
  // callers cut at kPageHeaderLength: substr throws when its start lies past the end of the
  // string. A deleted page is reported just like a missing one.
  if (stored.size() < kPageHeaderLength) return fail(RC_SHORT_PAGE_RECORD);
  if (isDeletedState(decodePageSyncRecord(stored)[PAGE_STATE])) return fail(RC_NO_SUCH_PAGE);
  text = &stored;
  return RC_OK;
}

// ---- Library and books -----------------------------------------------------------

uint32_t MemoryDataSource::fullyInitialise(bool /*create*/) { return RC_OK; }

// A deferred source keeps its changes uncommitted here and leaves them to an explicit
// commitChanges; an immediate one commits now.
uint32_t MemoryDataSource::flushChanges() { return deferred() ? RC_OK : commitChanges(); }

// The live count is taken from the records themselves, so it stays right
// whatever changes a book's state (setBookSyncRecord, commit, purge).
uint32_t MemoryDataSource::numBooks(uint32_t& count) {
  uint32_t live = 0;
  for (const Book& record : books_) {
    if (!isDeletedState(decodeBookSyncRecord(record.syncRecord)[BOOK_STATE])) ++live;
  }
  count = live;
  return RC_OK;
}

uint32_t MemoryDataSource::newBookId(std::string& out) {
  for (;;) {
    char id[32];
    // The counter is raised before use, so the first id is MemoryBook0001. Four digits are a
    // minimum: 10000 gives MemoryBook10000, and even ten digits fit the buffer. The loop below
    // skips ids already in books_, such as one a caller chose for addBook.
    std::snprintf(id, sizeof id, "MemoryBook%04u", ++g_bookCounter);
    bool inUse = false;
    for (const Book& record : books_) inUse = inUse || record.id == id;
    if (!inUse) {
      out = id;
      return RC_OK;
    }
  }
}

uint32_t MemoryDataSource::getBookId(uint32_t index, std::string& out) {
  uint32_t live = 0;
  for (const Book& record : books_) {
    if (isDeletedState(decodeBookSyncRecord(record.syncRecord)[BOOK_STATE])) continue;
    // The index counts live books only. With books A, B (deleted) and C, index 1 gives C: A raises
    // live from 0 to 1, B is skipped, and C matches at 1.
    if (live++ == index) {
      out = record.id;
      return RC_OK;
    }
  }
  return fail(RC_BOOK_INDEX_RANGE);
}

uint32_t MemoryDataSource::addBook(const std::string& book) {
  if (book.empty()) return fail(RC_EMPTY_BOOK_ID);
  // A deleted record that waits for commit still owns its id: a second
  // record with the same id would be hidden behind it.
  for (const Book& record : books_) {
    if (record.id == book) return fail(RC_BOOK_EXISTS);
  }
  Book record;
  record.id = book;
  // The record must be in the list before the next call, since setBookSyncRecord finds the book by
  // its id. Its sync record is filled there before markBookAdded runs.
  books_.push_back(std::move(record));
  if (uint32_t rc = setBookSyncRecord(book, newBookSyncRecord())) return rc;
  return markBookAdded(book);
}

uint32_t MemoryDataSource::deleteBook(const std::string& book) {
  Book* record = nullptr;
  // The order of the two tests matters: record is still null when findBook fails, and the short
  // circuit keeps it from being used. Deleting a book twice gives RC_NO_SUCH_BOOK the second time.
  if (findBook(book, record) != RC_OK ||
      isDeletedState(decodeBookSyncRecord(record->syncRecord)[BOOK_STATE])) {
    return fail(RC_NO_SUCH_BOOK);
  }
  return markBookDeleted(book);
}

uint32_t MemoryDataSource::getLocalProperties(const std::string& book, std::string& out) {
  Book* record = nullptr;
  if (uint32_t rc = findBook(book, record)) return rc;
  out = record->localProperties;
  return RC_OK;
}

uint32_t MemoryDataSource::setLocalProperties(const std::string& book, const std::string& text) {
  Book* record = nullptr;
  if (uint32_t rc = findBook(book, record)) return rc;
  // Unlike the intrinsic properties and the page map, this change is not followed by
  // markBookPropertiesModified.
  record->localProperties = textUpToNul(text);
  return RC_OK;
}

uint32_t MemoryDataSource::getIntrinsicProperties(const std::string& book, std::string& out) {
  Book* record = nullptr;
  if (uint32_t rc = findBook(book, record)) return rc;
  out = record->intrinsicProperties;
  return RC_OK;
}

uint32_t MemoryDataSource::setIntrinsicProperties(const std::string& book, const std::string& text) {
  Book* record = nullptr;
  if (uint32_t rc = findBook(book, record)) return rc;
  record->intrinsicProperties = textUpToNul(text);
  return markBookPropertiesModified(book);
}

uint32_t MemoryDataSource::getPageMap(const std::string& book, std::string& map) {
  Book* record = nullptr;
  if (uint32_t rc = findBook(book, record)) return rc;
  map = record->pageMap;
  return RC_OK;
}

uint32_t MemoryDataSource::setPageMap(const std::string& book, const std::string& map) {
  Book* record = nullptr;
  if (uint32_t rc = findBook(book, record)) return rc;
  record->pageMap = textUpToNul(map);
  return markBookPropertiesModified(book);
}

// ---- Pages ---------------------------------------------------------------------

uint32_t MemoryDataSource::newPageId(const std::string& book, PageId& out) {
  Book* record = nullptr;
  if (uint32_t rc = findBook(book, record)) return rc;
  // The search starts at the stored number and passes over ids in use, including those of deleted
  // pages not yet purged. With nextPage at 5 and pages 5 and 6 present, the result is 7 and
  // nextPage becomes 8. The number advances even if the page is never added, so a repeated call
  // gives a different id.
  PageId id = parseNextPage(record->nextPage);
  while (findPage(*record, id) >= 0) ++id;
  record->nextPage = std::to_string(static_cast<long>(id) + 1);
  out = id;
  return RC_OK;
}

uint32_t MemoryDataSource::getPage(const std::string& book, PageId page, std::string& text) {
  std::string* stored = nullptr;
  if (uint32_t rc = livePageText(book, page, stored)) return rc;
  text = stored->substr(kPageHeaderLength);
  return RC_OK;
}

uint32_t MemoryDataSource::getPageText(const std::string& book, PageId page, std::string& text,
                                       size_t bufferSize) {
  std::string* stored = nullptr;
  if (uint32_t rc = livePageText(book, page, stored)) return rc;
  // bufferSize counts a terminating NUL, so a size of 6 yields at most 5 characters. Zero is
  // handled apart because subtracting 1 from an unsigned zero wraps to the largest size_t, which
  // would return the whole text.
  const size_t room = bufferSize == 0 ? 0 : bufferSize - 1;
  text = stored->substr(kPageHeaderLength, room);
  return RC_OK;
}

uint32_t MemoryDataSource::setPage(const std::string& book, PageId page, const std::string& text) {
  std::string* stored = nullptr;
  if (uint32_t rc = livePageText(book, page, stored)) return rc;
  if (uint32_t rc = lockPage(book, page)) return rc;
  // Replacing starts after the header, so the sync record in front of the text is kept.
  stored->replace(kPageHeaderLength, std::string::npos, textUpToNul(text));
  // The page is unlocked even when this call fails, so an error does not leave it locked. The
  // error from here is then returned rather than one from unlocking.
  uint32_t rc = markPageModified(book, page);
  // An immediate source has committed by now; the page is still there
  // (only deleted pages are purged), so unlocking finds it.
  if (uint32_t unlockRc = unlockPage(book, page); rc == RC_OK) rc = unlockRc;
  return rc;
}

uint32_t MemoryDataSource::addPage(const std::string& book, PageId page) {
  Book* record = nullptr;
  if (uint32_t rc = findBook(book, record)) return rc;
  // A deleted page that is not yet purged still holds its id, so adding it again is refused.
  if (findPage(*record, page) >= 0) return fail(RC_PAGE_EXISTS);
  record->pageTexts.push_back(encodePageSyncRecord(newPageSyncRecord(env())));
  record->pageIds.push_back(page);
  return markPageAdded(book, page);
}

uint32_t MemoryDataSource::addRawPage(const std::string& book, PageId page, const std::string& raw) {
  Book* record = nullptr;
  if (uint32_t rc = findBook(book, record)) return rc;
  if (findPage(*record, page) >= 0) return fail(RC_PAGE_EXISTS);
  record->pageTexts.push_back(textUpToNul(raw));
  record->pageIds.push_back(page);
  return markPageAdded(book, page);
}

uint32_t MemoryDataSource::deletePage(const std::string& book, PageId page) {
  Book* record = nullptr;
  if (uint32_t rc = findBook(book, record)) return rc;
  return markPageDeleted(book, page);
}

uint32_t MemoryDataSource::getRawPage(const std::string& book, PageId page, std::string& raw) {
  Book* record = nullptr;
  if (uint32_t rc = findBook(book, record)) return rc;
  // The state is not checked, so a deleted page can still be read raw until it is purged, while
  // getPage refuses it.
  const long index = findPage(*record, page);
  if (index < 0) return fail(RC_NO_SUCH_PAGE);
  const std::string& stored = record->pageTexts[static_cast<size_t>(index)];
  if (stored.size() < kPageHeaderLength) return fail(RC_SHORT_PAGE_RECORD);
  raw = stored;
  return RC_OK;
}

// ---- Sync records ------------------------------------------------------------------

uint32_t MemoryDataSource::getBookSyncRecord(const std::string& book, BookSyncRecord& out) {
  Book* record = nullptr;
  if (uint32_t rc = findBook(book, record)) return rc;
  out = decodeBookSyncRecord(record->syncRecord);
  return RC_OK;
}

uint32_t MemoryDataSource::setBookSyncRecord(const std::string& book, const BookSyncRecord& words) {
  Book* record = nullptr;
  if (uint32_t rc = findBook(book, record)) return rc;
  record->syncRecord = encodeBookSyncRecord(words);
  return RC_OK;
}

uint32_t MemoryDataSource::getPageSyncRecord(const std::string& book, PageId page, PageSyncRecord& out) {
  Book* record = nullptr;
  if (uint32_t rc = findBook(book, record)) return rc;
  const long index = findPage(*record, page);
  if (index < 0) return fail(RC_NO_SUCH_PAGE);
  out = decodePageSyncRecord(record->pageTexts[static_cast<size_t>(index)].substr(0, kPageHeaderLength));
  return RC_OK;
}

uint32_t MemoryDataSource::setPageSyncRecord(const std::string& book, PageId page,
                                             const PageSyncRecord& values) {
  Book* record = nullptr;
  if (uint32_t rc = findBook(book, record)) return rc;
  const long index = findPage(*record, page);
  if (index < 0) return fail(RC_NO_SUCH_PAGE);
  // Only the header part is overwritten; the page text behind it stays in place.
  record->pageTexts[static_cast<size_t>(index)].replace(0, kPageHeaderLength, encodePageSyncRecord(values));
  return RC_OK;
}

// ---- Iteration, purge, commit ------------------------------------------------------

uint32_t MemoryDataSource::resetBookIterator() {
  bookIterator_ = 0;
  return RC_OK;
}

uint32_t MemoryDataSource::nextBook(std::string& book, bool& found) {
  // Deleted books are listed as well, unlike in getBookId. At the end found is false and book is
  // left unchanged. The position is a plain index, so purging a book already passed shifts the
  // rest down and one is skipped.
  found = bookIterator_ < books_.size();
  if (found) book = books_[bookIterator_++].id;
  return RC_OK;
}

uint32_t MemoryDataSource::resetPageIterator(const std::string& book) {
  Book* record = nullptr;
  if (uint32_t rc = findBook(book, record)) return rc;
  // One position serves all books, so the pages of one book must be walked to the end before
  // another walk starts.
  pageIterator_ = 0;
  return RC_OK;
}

uint32_t MemoryDataSource::nextPage(const std::string& book, PageId& page, bool& found) {
  Book* record = nullptr;
  if (uint32_t rc = findBook(book, record)) return rc;
  found = pageIterator_ < record->pageIds.size();
  if (found) page = record->pageIds[pageIterator_++];
  return RC_OK;
}

uint32_t MemoryDataSource::purgePage(const std::string& book, PageId page) {
  Book* record = nullptr;
  if (uint32_t rc = findBook(book, record)) return rc;
  const long index = findPage(*record, page);
  // An immediate source purged a deleted page at the delete already, so a
  // delete followed by a purge finds nothing left; as in the immediate file
  // store, that is no error.
  if (index < 0) return deferred() ? fail(RC_NO_SUCH_PAGE) : RC_OK;
  // Text and id are erased at the same index; erasing just one would pair the later ids with the
  // wrong texts.
  record->pageTexts.erase(record->pageTexts.begin() + index);
  record->pageIds.erase(record->pageIds.begin() + index);
  return RC_OK;
}

uint32_t MemoryDataSource::purgeBook(const std::string& book) {
  // addBook refuses duplicate ids, so there is one record at most. Returning right after the erase
  // matters, because the iterator is no longer valid then.
  for (auto it = books_.begin(); it != books_.end(); ++it) {
    if (it->id == book) {
      books_.erase(it);
      return RC_OK;
    }
  }
  // As purgePage: the immediate delete has purged the book already.
  return deferred() ? fail(RC_NO_SUCH_BOOK) : RC_OK;
}

uint32_t MemoryDataSource::commitChanges() { return commitAllRecords(); }

uint32_t MemoryDataSource::destroyStorage() {
  // The commit comes first, and if it fails the books stay in memory and the failure is returned.
  if (uint32_t rc = commitChanges()) return rc;
  books_.clear();
  bookIterator_ = 0;
  pageIterator_ = 0;
  return RC_OK;
}
