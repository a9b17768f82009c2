// LocalMirrorDataSource: reads from the working store, writes to the working
// store and then the sync store, and keeps the working store's counters in the
// sync store's records. Relies only on the stores' DataSource operations and on
// the merge engine's library copy for rebuildMirror.
#include "wiki/datasource_new/local_mirror_datasource.h"

#include <cassert>
#include <initializer_list>
#include <utility>
#include <vector>

#include "wiki/datasource_new/datasource_merge_manager.h"

namespace {

// The GUID the mirror holds as its own property at first. rebuildMirror, or a fullyInitialise that
// finds the stores' GUIDs different, sets the working store's instead. getStringProperty asks the
// working store and so does not show this one.
constexpr const char* kMirrorGuid = "antLocalMirrorGUID";

// RC_OK has no special place here: it matches only when listed, and an empty list tolerates
// nothing. Callers test for success themselves.
bool tolerated(uint32_t rc, std::initializer_list<uint32_t> codes) {
  for (uint32_t code : codes) {
    if (rc == code) return true;
  }
  return false;
}

}  // namespace

LocalMirrorDataSource::LocalMirrorDataSource(platform::Env& env, DataSource* syncStore,
                                             DataSource* workingStore)
    : DataSource(env, 0), syncStore_(syncStore), workingStore_(workingStore) {
  // Builds with NDEBUG drop this check, so the caller must keep these conditions. The stores must
  // differ because the same change is run on both: a single store would be asked to add the same
  // page twice.
  assert(syncStore != nullptr && workingStore != nullptr && syncStore != workingStore);
  setStringProperty(SP_GUID, kMirrorGuid);
  setIntProperty(IP_TYPE, kTypeCode);
}

LocalMirrorDataSource::LocalMirrorDataSource(platform::Env& env, std::unique_ptr<DataSource> syncStore,
                                             std::unique_ptr<DataSource> workingStore)
    : LocalMirrorDataSource(env, syncStore.get(), workingStore.get()) {
  // The delegated constructor took the raw pointers while the parameters still owned the stores.
  // Moving a unique_ptr does not move its object, so syncStore_ and workingStore_ stay valid.
  ownedSyncStore_ = std::move(syncStore);
  ownedWorkingStore_ = std::move(workingStore);
}

// Owned stores go with their unique_ptrs, the working store first (members
// are destroyed in reverse order).
LocalMirrorDataSource::~LocalMirrorDataSource() = default;

// Both stores are reached as DataSource, through their virtual operations,
// exactly as any other caller reaches them.
DataSource& LocalMirrorDataSource::workingSource() const { return *workingStore_; }
DataSource& LocalMirrorDataSource::syncSource() const { return *syncStore_; }

// ---- Mirror operations -------------------------------------------------------

uint32_t LocalMirrorDataSource::mirrorBookRecord(const std::string& book) {
  // The sync store's record is read whole, changed in two words and written back, so its other
  // words stay as they were. If the working store's editCount is 7 and its propertyEditCount 3,
  // words 10 and 11 become 7 and 3, while the sync store's own words 1 and 4 are kept.
  BookSyncRecord mirrored{};
  uint32_t rc = syncSource().getBookSyncRecord(book, mirrored);
  // A missing book is an ordinary case: changeBook also calls this after deleteBook, when a store
  // may have dropped the record already. There is then nothing to copy.
  if (rc == RC_NO_SUCH_BOOK) return RC_OK;
  if (rc) return rc;
  BookSyncRecord working{};
  rc = workingSource().getBookSyncRecord(book, working);
  if (rc == RC_NO_SUCH_BOOK) return RC_OK;
  if (rc) return rc;
  mirrored[BOOK_MIRRORED_EDIT_COUNT] = working[BOOK_EDIT_COUNT];
  mirrored[BOOK_MIRRORED_PROPERTY_EDIT_COUNT] = working[BOOK_PROPERTY_EDIT_COUNT];
  return syncSource().setBookSyncRecord(book, mirrored);
}

uint32_t LocalMirrorDataSource::mirrorPageRecord(const std::string& book, PageId page) {
  // The book goes first, so a page change also brings the book's mirrored counters up to date. If
  // a store lacks the book, this call answers RC_OK and the page look-ups below meet the same
  // absence.
  if (uint32_t rc = mirrorBookRecord(book)) return rc;
  PageSyncRecord mirrored{};
  uint32_t rc = syncSource().getPageSyncRecord(book, page, mirrored);
  if (tolerated(rc, {RC_NO_SUCH_BOOK, RC_NO_SUCH_PAGE})) return RC_OK;
  if (rc) return rc;
  PageSyncRecord working{};
  rc = workingSource().getPageSyncRecord(book, page, working);
  if (tolerated(rc, {RC_NO_SUCH_BOOK, RC_NO_SUCH_PAGE})) return RC_OK;
  if (rc) return rc;
  // The stamp and value 9 keep their positions, but the edit count moves: a working count of 4
  // lands in value 6, and the sync store's own value 1 is left alone.
  mirrored[PAGE_CREATION_STAMP] = working[PAGE_CREATION_STAMP];
  mirrored[PAGE_MIRRORED_EDIT_COUNT] = working[PAGE_EDIT_COUNT];
  mirrored[PAGE_VALUE9] = working[PAGE_VALUE9];
  return syncSource().setPageSyncRecord(book, page, mirrored);
}

uint32_t LocalMirrorDataSource::rebuildMirror() {
  DataSourceMergeManager merger;
  // The copy has to come before the mirroring below: it empties the sync store, so counters
  // written earlier would be lost.
  if (uint32_t rc = merger.overwriteMerge(workingSource(), syncSource())) return rc;

  std::string guid;
  if (uint32_t rc = workingSource().getStringProperty(SP_GUID, guid)) return rc;
  syncSource().setStringProperty(SP_GUID, guid);
  if (uint32_t rc = syncSource().saveLibraryInfo()) return rc;
  setStringProperty(SP_GUID, guid);

  // Take the lists first: mirroring reads and writes records, and nothing it
  // does should move the working store's iterators under us.
  std::vector<std::string> books;
  // Asked of the working store itself, because this class's own resetBookIterator and nextBook
  // walk the sync store.
  if (uint32_t rc = workingSource().resetBookIterator()) return rc;
  for (;;) {
    std::string book;
    bool found = false;
    if (uint32_t rc = workingSource().nextBook(book, found)) return rc;
    if (!found) break;
    books.push_back(book);
  }
  for (const std::string& book : books) {
    // mirrorPageRecord repeats this for the pages, but a book without pages gets its counters from
    // this call alone.
    if (uint32_t rc = mirrorBookRecord(book)) return rc;
    std::vector<PageId> pages;
    if (uint32_t rc = workingSource().resetPageIterator(book)) return rc;
    for (;;) {
      PageId page = 0;
      bool found = false;
      if (uint32_t rc = workingSource().nextPage(book, page, found)) return rc;
      if (!found) break;
      pages.push_back(page);
    }
    for (PageId page : pages) {
      if (uint32_t rc = mirrorPageRecord(book, page)) return rc;
    }
  }
  return RC_OK;
}

// ---- Helpers for the write operations -------------------------------------------

namespace {

// Runs op on the working store, then on the sync store; codes of the sync
// store's call listed in `tolerate` count as success. The first real failure
// is returned (it has been recorded by the store that gave it).
template <typename Op>
[[nodiscard]] uint32_t bothStores(DataSource& working, DataSource& sync, Op op,
                                  std::initializer_list<uint32_t> tolerate) {
  // A failure here returns before the sync store is touched. Past this line the change stands in
  // the working store, and a failure of the second call does not undo it. The tolerate list does
  // not apply to this first call: a book or page missing from the working store is an error.
  if (uint32_t rc = op(working)) return rc;
  const uint32_t rc = op(sync);
  if (rc != RC_OK && !tolerated(rc, tolerate)) return rc;
  return RC_OK;
}

}  // namespace

template <typename Op>
uint32_t LocalMirrorDataSource::changeBook(const std::string& book, Op op) {
  // When the sync store lacks the book, the change is made in the working store alone.
  // mirrorBookRecord then finds no record to fill and answers RC_OK, so the whole call succeeds.
  if (uint32_t rc = bothStores(workingSource(), syncSource(), op, {RC_NO_SUCH_BOOK})) return rc;
  return mirrorBookRecord(book);
}

template <typename Op>
uint32_t LocalMirrorDataSource::changePage(const std::string& book, PageId page, Op op) {
  // The sync store may lack the page alone or the whole book, so both codes are tolerated. Another
  // code, such as RC_PAGE_EXISTS from addPage, is returned and the counters are not copied.
  if (uint32_t rc = bothStores(workingSource(), syncSource(), op, {RC_NO_SUCH_BOOK, RC_NO_SUCH_PAGE})) {
    return rc;
  }
  return mirrorPageRecord(book, page);
}

// ---- DataSourceContent -------------------------------------------------------------

uint32_t LocalMirrorDataSource::getStringProperty(int index, std::string& out) {
  // A local takes the value so that out is not changed on failure. The working store is asked even
  // for index 3, and its failure is returned before the sync store's root is fetched.
  std::string value;
  if (uint32_t rc = workingSource().getStringProperty(index, value)) return rc;
  if (index == 3) {
    if (uint32_t rc = syncSource().getStringProperty(SP_ROOT, value)) return rc;
  }
  out = value;
  return RC_OK;
}

uint32_t LocalMirrorDataSource::getIntProperty(int index, int32_t& out) {
  if (index == IP_TYPE) {
    out = kTypeCode;
    return RC_OK;
  }
  return workingSource().getIntProperty(index, out);
}

uint32_t LocalMirrorDataSource::numBooks(uint32_t& count) { return workingSource().numBooks(count); }
uint32_t LocalMirrorDataSource::newBookId(std::string& out) { return workingSource().newBookId(out); }
uint32_t LocalMirrorDataSource::getBookId(uint32_t index, std::string& out) {
  return workingSource().getBookId(index, out);
}

// Does not use changeBook, since no failure of the sync store is tolerated here: both stores must
// take the new book.
uint32_t LocalMirrorDataSource::addBook(const std::string& book) {
  if (uint32_t rc = workingSource().addBook(book)) return rc;
  if (uint32_t rc = syncSource().addBook(book)) return rc;
  return mirrorBookRecord(book);
}

uint32_t LocalMirrorDataSource::deleteBook(const std::string& book) {
  return changeBook(book, [&](DataSource& s) { return s.deleteBook(book); });
}

uint32_t LocalMirrorDataSource::getLocalProperties(const std::string& book, std::string& out) {
  return workingSource().getLocalProperties(book, out);
}

// Local properties stay in the working store. The text is not repeated in the sync store and no
// counters are copied.
uint32_t LocalMirrorDataSource::setLocalProperties(const std::string& book, const std::string& text) {
  return workingSource().setLocalProperties(book, text);
}

uint32_t LocalMirrorDataSource::getIntrinsicProperties(const std::string& book, std::string& out) {
  return workingSource().getIntrinsicProperties(book, out);
}

uint32_t LocalMirrorDataSource::setIntrinsicProperties(const std::string& book, const std::string& text) {
  return changeBook(book, [&](DataSource& s) { return s.setIntrinsicProperties(book, text); });
}

uint32_t LocalMirrorDataSource::getPageMap(const std::string& book, std::string& map) {
  return workingSource().getPageMap(book, map);
}

uint32_t LocalMirrorDataSource::setPageMap(const std::string& book, const std::string& map) {
  return changeBook(book, [&](DataSource& s) { return s.setPageMap(book, map); });
}

uint32_t LocalMirrorDataSource::lockBook(const std::string& book) {
  return changeBook(book, [&](DataSource& s) { return s.lockBook(book); });
}

uint32_t LocalMirrorDataSource::unlockBook(const std::string& book) {
  return changeBook(book, [&](DataSource& s) { return s.unlockBook(book); });
}

uint32_t LocalMirrorDataSource::newPageId(const std::string& book, PageId& out) {
  // The working store hands out a different id on every call, so this ends.
  for (;;) {
    PageId candidate = 0;
    if (uint32_t rc = workingSource().newPageId(book, candidate)) return rc;
    PageSyncRecord record{};
    // A page deleted in the sync store but not yet purged can still have a record, and its id is
    // then passed over. If the working store offers 4 and the sync store has a record of 4, the
    // next offer, say 5, is tried. When the sync store lacks the book, the first candidate is
    // taken.
    if (syncSource().getPageSyncRecord(book, candidate, record) != RC_OK) {
      out = candidate;
      return RC_OK;
    }
  }
}

uint32_t LocalMirrorDataSource::getPage(const std::string& book, PageId page, std::string& text) {
  return workingSource().getPage(book, page, text);
}

uint32_t LocalMirrorDataSource::setPage(const std::string& book, PageId page, const std::string& text) {
  return changePage(book, page, [&](DataSource& s) { return s.setPage(book, page, text); });
}

uint32_t LocalMirrorDataSource::getPageText(const std::string& book, PageId page, std::string& text,
                                            size_t bufferSize) {
  return workingSource().getPageText(book, page, text, bufferSize);
}

uint32_t LocalMirrorDataSource::addPage(const std::string& book, PageId page) {
  return changePage(book, page, [&](DataSource& s) { return s.addPage(book, page); });
}

uint32_t LocalMirrorDataSource::deletePage(const std::string& book, PageId page) {
  return changePage(book, page, [&](DataSource& s) { return s.deletePage(book, page); });
}

uint32_t LocalMirrorDataSource::lockPage(const std::string& book, PageId page) {
  return changePage(book, page, [&](DataSource& s) { return s.lockPage(book, page); });
}

uint32_t LocalMirrorDataSource::unlockPage(const std::string& book, PageId page) {
  return changePage(book, page, [&](DataSource& s) { return s.unlockPage(book, page); });
}

// ---- DataSource ---------------------------------------------------------------------

uint32_t LocalMirrorDataSource::fullyInitialise(bool create) {
  if (uint32_t rc = syncSource().fullyInitialise(create)) return rc;
  if (uint32_t rc = workingSource().fullyInitialise(create)) return rc;

  std::string workingGuid;
  std::string syncGuid;
  if (uint32_t rc = workingSource().getStringProperty(SP_GUID, workingGuid)) return rc;
  if (uint32_t rc = syncSource().getStringProperty(SP_GUID, syncGuid)) return rc;
  // The working store's GUID wins, and it is also the one getStringProperty reports for the
  // mirror. With equal GUIDs nothing is set or saved here.
  if (workingGuid != syncGuid) {
    syncSource().setStringProperty(SP_GUID, workingGuid);
    if (uint32_t rc = syncSource().saveLibraryInfo()) return rc;
    setStringProperty(SP_GUID, workingGuid);
  }
  return RC_OK;
}

// ---- DataSourceSync -------------------------------------------------------------------

uint32_t LocalMirrorDataSource::writePendingFiles() {
  if (uint32_t rc = workingSource().writePendingFiles()) return rc;
  return syncSource().writePendingFiles();
}

uint32_t LocalMirrorDataSource::destroyStorage() {
  if (uint32_t rc = workingSource().destroyStorage()) return rc;
  // The mirror reads only the working store, whose storage is gone now: the
  // mirror is destroyed whatever the sync store's destruction leaves, which
  // only repeats the working store and is written over by the next mirror
  // made there. So only the working store's failure is the mirror's.
  (void)syncSource().destroyStorage();
  return RC_OK;
}

uint32_t LocalMirrorDataSource::commitChanges() {
  // The stores commit one after the other, not as a unit: when the sync store's commit fails, the
  // working store's has already succeeded.
  if (uint32_t rc = workingSource().commitChanges()) return rc;
  return syncSource().commitChanges();
}

uint32_t LocalMirrorDataSource::getBookSyncRecord(const std::string& book, BookSyncRecord& out) {
  return syncSource().getBookSyncRecord(book, out);
}

// The record is written whole, mirrored words 10 and 11 included. A caller that wants to change
// other words should start from the record getBookSyncRecord gives, or the mirrored counters are
// lost until the next mirrorBookRecord.
uint32_t LocalMirrorDataSource::setBookSyncRecord(const std::string& book, const BookSyncRecord& record) {
  return syncSource().setBookSyncRecord(book, record);
}

uint32_t LocalMirrorDataSource::getPageSyncRecord(const std::string& book, PageId page, PageSyncRecord& out) {
  return syncSource().getPageSyncRecord(book, page, out);
}

uint32_t LocalMirrorDataSource::setPageSyncRecord(const std::string& book, PageId page,
                                                  const PageSyncRecord& record) {
  return syncSource().setPageSyncRecord(book, page, record);
}

uint32_t LocalMirrorDataSource::getBookSyncRecordAlt(const std::string& book, BookSyncRecord& out) {
  return workingSource().getBookSyncRecord(book, out);
}

// Counters changed here are not carried over by this call. refreshBookRecord, or a later change
// through the mirror, copies them to the sync store.
uint32_t LocalMirrorDataSource::setBookSyncRecordAlt(const std::string& book, const BookSyncRecord& record) {
  return workingSource().setBookSyncRecord(book, record);
}

uint32_t LocalMirrorDataSource::getPageSyncRecordAlt(const std::string& book, PageId page,
                                                     PageSyncRecord& out) {
  return workingSource().getPageSyncRecord(book, page, out);
}

uint32_t LocalMirrorDataSource::setPageSyncRecordAlt(const std::string& book, PageId page,
                                                     const PageSyncRecord& record) {
  return workingSource().setPageSyncRecord(book, page, record);
}

// Iteration follows the sync store, as the plain record calls do, while numBooks and getBookId ask
// the working store. The two views differ when a book exists in one store only.
uint32_t LocalMirrorDataSource::resetBookIterator() { return syncSource().resetBookIterator(); }

uint32_t LocalMirrorDataSource::nextBook(std::string& book, bool& found) {
  return syncSource().nextBook(book, found);
}

uint32_t LocalMirrorDataSource::resetPageIterator(const std::string& book) {
  return syncSource().resetPageIterator(book);
}

uint32_t LocalMirrorDataSource::nextPage(const std::string& book, PageId& page, bool& found) {
  return syncSource().nextPage(book, page, found);
}

// Uses bothStores directly, without the copying step of changePage, because a purged page has no
// record left to fill. The working store's failure is still returned, even for a page it does not
// know.
uint32_t LocalMirrorDataSource::purgePage(const std::string& book, PageId page) {
  return bothStores(workingSource(), syncSource(), [&](DataSource& s) { return s.purgePage(book, page); },
                    {RC_NO_SUCH_BOOK, RC_NO_SUCH_PAGE});
}

uint32_t LocalMirrorDataSource::purgeBook(const std::string& book) {
  return bothStores(workingSource(), syncSource(), [&](DataSource& s) { return s.purgeBook(book); },
                    {RC_NO_SUCH_BOOK});
}

uint32_t LocalMirrorDataSource::getRawPage(const std::string& book, PageId page, std::string& raw) {
  return workingSource().getRawPage(book, page, raw);
}

uint32_t LocalMirrorDataSource::addRawPage(const std::string& book, PageId page, const std::string& raw) {
  return changePage(book, page, [&](DataSource& s) { return s.addRawPage(book, page, raw); });
}
