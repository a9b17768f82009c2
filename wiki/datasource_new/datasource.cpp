// The common base of every data source: identity properties, locking, the
// sync-state bookkeeping and the shared commit. Everything here works only
// through the store's own virtual operations.
#include "wiki/datasource_new/datasource.h"

#include <cassert>
#include <vector>

// Tracks edits by rewriting small sync records in the store: a mark method reads a record, moves
// its state on, writes it back and flushes. Page marks then mark the book as well, because the
// commit looks at a book's pages only when the book's own record has something to commit.
// commitAllRecords later settles new and modified records to unchanged, copies their edit counts
// into the synced counts and purges what was marked deleted. The look-ups restart the book
// iterator, so they must not be called inside a caller's own walk. A failing store call ends the
// method with that code, and writes made before it stay.
DataSource::DataSource(platform::Env& env, uint32_t deferred) : deferred_(deferred), env_(env) {
  // Locking starts off, so lock and unlock calls succeed without touching the flag, though a sync
  // record that cannot be read still fails them.
  intProperties_[IP_LOCKING] = 0;
  intProperties_[IP_IMMEDIATE_COMMIT] = 1;
}

uint32_t DataSource::getStringProperty(int index, std::string& out) {
  // Valid indexes run from 0 to size - 1; on a bad one out keeps its old value.
  if (index < 0 || index >= static_cast<int>(stringProperties_.size())) return fail(RC_PROPERTY_INDEX);
  out = stringProperties_[static_cast<size_t>(index)];
  return RC_OK;
}

uint32_t DataSource::getIntProperty(int index, int32_t& out) {
  if (index < 0 || index >= static_cast<int>(intProperties_.size())) return fail(RC_PROPERTY_INDEX);
  out = intProperties_[static_cast<size_t>(index)];
  return RC_OK;
}

void DataSource::setStringProperty(int index, const std::string& value) {
  // The index must be in range before the call, since a setter has no result code to report a bad
  // one, unlike getStringProperty.
  assert(index >= 0 && index < static_cast<int>(stringProperties_.size()));
  stringProperties_[static_cast<size_t>(index)] = value;
}

void DataSource::setIntProperty(int index, int32_t value) {
  assert(index >= 0 && index < static_cast<int>(intProperties_.size()));
  intProperties_[static_cast<size_t>(index)] = value;
}

// ---- Locking --------------------------------------------------------------

namespace {

// A lock flag lives in the book's or the page's sync record. The record is
// read first (its failure is returned); with locking off nothing changes;
// busyCode when the flag already has the wanted value; otherwise the flag is
// set and the record written back.
[[nodiscard]] uint32_t setBookLock(DataSourceSync& sync, bool lockingOn, const std::string& book, bool lock,
                                   uint32_t busyCode) {
  BookSyncRecord r{};
  if (uint32_t rc = sync.getBookSyncRecord(book, r)) return rc;
  if (!lockingOn) return RC_OK;
  // Both sides are reduced to true or false, so one test serves both directions: a flag of 1 with
  // lock true gives the "already locked" code, and a flag of 0 with lock false gives the "not
  // locked" code.
  if ((r[BOOK_LOCKED] != 0) == lock) return fail(busyCode);
  r[BOOK_LOCKED] = lock ? 1 : 0;
  return sync.setBookSyncRecord(book, r);
}

[[nodiscard]] uint32_t setPageLock(DataSourceSync& sync, bool lockingOn, const std::string& book, PageId page,
                                   bool lock, uint32_t busyCode) {
  PageSyncRecord r{};
  if (uint32_t rc = sync.getPageSyncRecord(book, page, r)) return rc;
  if (!lockingOn) return RC_OK;
  if ((r[PAGE_LOCKED] != 0) == lock) return fail(busyCode);
  r[PAGE_LOCKED] = lock ? 1 : 0;
  return sync.setPageSyncRecord(book, page, r);
}

}  // namespace

uint32_t DataSource::lockBook(const std::string& book) {
  return setBookLock(*this, intProperties_[IP_LOCKING] != 0, book, true, RC_BOOK_LOCKED);
}

uint32_t DataSource::unlockBook(const std::string& book) {
  return setBookLock(*this, intProperties_[IP_LOCKING] != 0, book, false, RC_BOOK_NOT_LOCKED);
}

uint32_t DataSource::lockPage(const std::string& book, PageId page) {
  return setPageLock(*this, intProperties_[IP_LOCKING] != 0, book, page, true, RC_PAGE_LOCKED);
}

uint32_t DataSource::unlockPage(const std::string& book, PageId page) {
  return setPageLock(*this, intProperties_[IP_LOCKING] != 0, book, page, false, RC_PAGE_NOT_LOCKED);
}

// ---- Alternative records ----------------------------------------------------

const std::vector<ReadDamage>& DataSource::readDamage() const {
  // Static because a reference is returned, which must stay valid after the call; this base
  // version reports an empty list.
  static const std::vector<ReadDamage> kNone;
  return kNone;
}

uint32_t DataSource::getBookSyncRecordAlt(const std::string&, BookSyncRecord&) {
  return fail(RC_NOT_SUPPORTED);
}
uint32_t DataSource::setBookSyncRecordAlt(const std::string&, const BookSyncRecord&) {
  return fail(RC_NOT_SUPPORTED);
}
uint32_t DataSource::getPageSyncRecordAlt(const std::string&, PageId, PageSyncRecord&) {
  return fail(RC_NOT_SUPPORTED);
}
uint32_t DataSource::setPageSyncRecordAlt(const std::string&, PageId, const PageSyncRecord&) {
  return fail(RC_NOT_SUPPORTED);
}

// ---- Book look-up -------------------------------------------------------------

// Walks the records itself rather than through findBookIndex, so that a free
// id (a success) does not leave 101 behind as the last error.
uint32_t DataSource::isBookIdFree(const std::string& book, bool& free) {
  // Restarts the shared iterator and leaves it just past the match, or at the end for a free id.
  // The parameter free is set only when the walk succeeds.
  if (uint32_t rc = resetBookIterator()) return rc;
  for (;;) {
    std::string id;
    bool found = false;
    if (uint32_t rc = nextBook(id, found)) return rc;
    if (!found) break;
    if (id == book) {
      free = false;
      return RC_OK;
    }
  }
  free = true;
  return RC_OK;
}

// The index is the position in iterator order, found by a linear walk: with books A, B, C, looking
// up C gives 2. A repeated id gives its first position, and index is left alone on failure.
uint32_t DataSource::findBookIndex(const std::string& book, uint32_t& index) {
  if (uint32_t rc = resetBookIterator()) return rc;
  for (uint32_t i = 0;; ++i) {
    std::string id;
    bool found = false;
    if (uint32_t rc = nextBook(id, found)) return rc;
    if (!found) return fail(RC_NO_SUCH_BOOK);
    if (id == book) {
      index = i;
      return RC_OK;
    }
  }
}

// ---- Sync-state bookkeeping --------------------------------------------------

uint32_t DataSource::markBookAdded(const std::string& book) {
  BookSyncRecord r{};
  if (uint32_t rc = getBookSyncRecord(book, r)) return rc;
  // Only an absent record becomes new; a book already in another state keeps it.
  if (r[BOOK_STATE] == SYNC_ABSENT) r[BOOK_STATE] = SYNC_NEW;
  if (uint32_t rc = setBookSyncRecord(book, r)) return rc;
  return flushChanges();
}

uint32_t DataSource::markBookModified(const std::string& book) {
  BookSyncRecord r{};
  if (uint32_t rc = getBookSyncRecord(book, r)) return rc;
  // The edit count rises once per commit cycle, not once per edit. With a count of 5, the first
  // edit after a commit makes it 6 and further edits leave it at 6. New and deleted states are
  // kept, so an edit neither hides that a book is new nor revives a deleted one.
  if (r[BOOK_STATE] == SYNC_UNCHANGED) {
    r[BOOK_STATE] = SYNC_MODIFIED;
    r[BOOK_EDIT_COUNT] += 1;
  }
  if (uint32_t rc = setBookSyncRecord(book, r)) return rc;
  return flushChanges();
}

uint32_t DataSource::markBookDeleted(const std::string& book) {
  BookSyncRecord r{};
  if (uint32_t rc = getBookSyncRecord(book, r)) return rc;
  // Deletion only marks the record; the data goes when commitAllRecords purges it. A book that was
  // never committed gets its own deleted state, which keeps it distinct from one that was.
  // Deleting again changes nothing.
  if (r[BOOK_STATE] == SYNC_UNCHANGED || r[BOOK_STATE] == SYNC_MODIFIED) {
    r[BOOK_STATE] = SYNC_DELETED;
  } else if (r[BOOK_STATE] == SYNC_NEW) {
    r[BOOK_STATE] = SYNC_NEW_DELETED;
  }
  if (uint32_t rc = setBookSyncRecord(book, r)) return rc;
  return flushChanges();
}

uint32_t DataSource::markBookPropertiesModified(const std::string& book) {
  BookSyncRecord r{};
  if (uint32_t rc = getBookSyncRecord(book, r)) return rc;
  if (r[BOOK_PROPERTY_STATE] == SYNC_UNCHANGED) {
    r[BOOK_PROPERTY_STATE] = SYNC_MODIFIED;
    r[BOOK_PROPERTY_EDIT_COUNT] += 1;
  } else if (r[BOOK_PROPERTY_STATE] != SYNC_MODIFIED) {
    // Property states are limited to unchanged and modified; another value is refused before
    // anything is written, as in commitAllRecords.
    return fail(RC_BAD_SYNC_STATE);
  }
  if (uint32_t rc = setBookSyncRecord(book, r)) return rc;
  return flushChanges();
}

uint32_t DataSource::markPageAdded(const std::string& book, PageId page) {
  PageSyncRecord r{};
  if (uint32_t rc = getPageSyncRecord(book, page, r)) return rc;
  if (r[PAGE_STATE] == SYNC_ABSENT) r[PAGE_STATE] = SYNC_NEW;
  if (uint32_t rc = setPageSyncRecord(book, page, r)) return rc;
  if (uint32_t rc = markBookModified(book)) return rc;
  return flushChanges();
}

uint32_t DataSource::markPageModified(const std::string& book, PageId page) {
  PageSyncRecord r{};
  if (uint32_t rc = getPageSyncRecord(book, page, r)) return rc;
  if (r[PAGE_STATE] == SYNC_UNCHANGED) {
    r[PAGE_STATE] = SYNC_MODIFIED;
    r[PAGE_EDIT_COUNT] += 1;
  }
  // Cleared on each edit, even when the page is already modified and its count stays put, so the
  // record has to be written back in that case too.
  r[PAGE_CONFLICT_PARTNER_STAMP] = 0;
  if (uint32_t rc = setPageSyncRecord(book, page, r)) return rc;
  if (uint32_t rc = markBookModified(book)) return rc;
  return flushChanges();
}

uint32_t DataSource::markPageDeleted(const std::string& book, PageId page) {
  PageSyncRecord r{};
  if (uint32_t rc = getPageSyncRecord(book, page, r)) return rc;
  if (r[PAGE_STATE] == SYNC_UNCHANGED || r[PAGE_STATE] == SYNC_MODIFIED) {
    r[PAGE_STATE] = SYNC_DELETED;
  } else if (r[PAGE_STATE] == SYNC_NEW) {
    r[PAGE_STATE] = SYNC_NEW_DELETED;
  }
  if (uint32_t rc = setPageSyncRecord(book, page, r)) return rc;
  // Without this the commit could skip the book and never reach the page's deletion.
  if (uint32_t rc = markBookModified(book)) return rc;
  return flushChanges();
}

// ---- Commit -------------------------------------------------------------------

uint32_t DataSource::listBooksToCommit(std::vector<std::string>& books) {
  if (uint32_t rc = resetBookIterator()) return rc;
  for (;;) {
    std::string id;
    bool found = false;
    if (uint32_t rc = nextBook(id, found)) return rc;
    if (!found) return RC_OK;
    // Ids are appended; the list passed in is not cleared first.
    books.push_back(id);
  }
}

uint32_t DataSource::commitAllRecords() {
  std::vector<std::string> books;
  if (uint32_t rc = listBooksToCommit(books)) return rc;
  // Walks a collected list of ids rather than the live iterator, because purgeBook removes books
  // while the loop runs.
  for (auto book = books.rbegin(); book != books.rend(); ++book) {
    BookSyncRecord r{};
    if (uint32_t rc = getBookSyncRecord(*book, r)) return rc;
    const uint32_t propertyState = r[BOOK_PROPERTY_STATE];
    // Tested before this book is written or purged, so a bad property state stops even a deleted
    // book; books handled earlier in the loop stay committed.
    if (propertyState != SYNC_UNCHANGED && propertyState != SYNC_MODIFIED) return fail(RC_BAD_SYNC_STATE);
    bool changed = false;
    if (propertyState == SYNC_MODIFIED) {
      r[BOOK_PROPERTY_STATE] = SYNC_UNCHANGED;
      r[BOOK_SYNCED_PROPERTY_EDIT_COUNT] = r[BOOK_PROPERTY_EDIT_COUNT];
      changed = true;
    }
    const uint32_t state = r[BOOK_STATE];
    if (state == SYNC_DELETED || state == SYNC_NEW_DELETED) {
      // The whole book goes, so the property changes just made in r are dropped and its pages need
      // no visit.
      if (uint32_t rc = purgeBook(*book)) return rc;
      continue;
    }
    if (state == SYNC_MODIFIED || state == SYNC_NEW) {
      r[BOOK_STATE] = SYNC_UNCHANGED;
      // With an edit count of 6 and a synced count of 5, both are 6 afterwards; equal counts mean
      // no edit is waiting.
      r[BOOK_SYNCED_EDIT_COUNT] = r[BOOK_EDIT_COUNT];
      changed = true;
    }
    // Pages below are reached only past this point, which is why page marks must also mark the
    // book.
    if (!changed) continue;
    if (uint32_t rc = setBookSyncRecord(*book, r)) return rc;
    if (uint32_t rc = saveBook(*book)) return rc;

    // Page ids are gathered in full first, so that purging a page cannot disturb the iterator.
    std::vector<PageId> pages;
    if (uint32_t rc = resetPageIterator(*book)) return rc;
    for (;;) {
      PageId page = 0;
      bool found = false;
      if (uint32_t rc = nextPage(*book, page, found)) return rc;
      if (!found) break;
      pages.push_back(page);
    }
    for (auto page = pages.rbegin(); page != pages.rend(); ++page) {
      PageSyncRecord p{};
      if (uint32_t rc = getPageSyncRecord(*book, *page, p)) return rc;
      const uint64_t pageState = p[PAGE_STATE];
      if (pageState == SYNC_MODIFIED || pageState == SYNC_NEW) {
        p[PAGE_STATE] = SYNC_UNCHANGED;
        p[PAGE_SYNCED_EDIT_COUNT] = p[PAGE_EDIT_COUNT];
        if (uint32_t rc = setPageSyncRecord(*book, *page, p)) return rc;
        if (uint32_t rc = savePage(*book, *page)) return rc;
      } else if (pageState == SYNC_DELETED || pageState == SYNC_NEW_DELETED) {
        if (uint32_t rc = purgePage(*book, *page)) return rc;
      }
    }
  }
  return RC_OK;
}
