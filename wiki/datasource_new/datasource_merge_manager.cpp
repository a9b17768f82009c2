// The copy and merge engine: book passes, whole-book copy, the page passes
// with their conflict resolution, and page-id alignment. Relies on the
// page-map utilities (utils.h), the comparison cases and equalisers
// (comparison_cases.h) and PageIdAligner; reaches the stores only through
// their two interfaces (saveBook and fullyInitialise through DataSource).
#include "wiki/datasource_new/datasource_merge_manager.h"

#include <algorithm>
#include <cassert>
#include <cstdio>

#include "wiki/datasource_new/page_id_aligner.h"
#include "wiki/datasource_new/utils.h"

namespace {

// Callers get a reference and do no null check of their own; a data source whose getSyncInterface
// returns null breaks the precondition asserted here.
DataSourceSync& syncOf(DataSourceContent& ds) {
  DataSourceSync* s = ds.getSyncInterface();
  assert(s != nullptr && "every data source has a sync side");
  return *s;
}

// Everything after the third LF; false when the text has fewer than three.
bool pageBody(const std::string& text, std::string& body) {
  size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    const size_t lf = text.find('\n', at);
    if (lf == std::string::npos) return false;
    at = lf + 1;
  }
  body = text.substr(at);
  return true;
}

// text with its first line (everything before the first LF; the whole text
// when it has none) replaced by title.
std::string withTitle(const std::string& text, const std::string& title) {
  const size_t lf = text.find('\n');
  // The tail is taken from the LF itself, so the line break survives: "Old\nx" with title "New"
  // becomes "New\nx", and "Old" alone becomes "New".
  return lf == std::string::npos ? title : title + text.substr(lf);
}

std::string numberedName(const std::string& name, uint64_t n) {
  // The largest uint64_t has 20 digits, so with two brackets and the terminator the suffix needs
  // 23 bytes at most. Two digits is a minimum width, not a cap: 1 gives "(01)", 100 gives "(100)".
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, "(%02llu)", static_cast<unsigned long long>(n));
  return name + suffix;
}

// The sender's book record: its alternate one when it keeps one, else the
// record itself.
[[nodiscard]] uint32_t readSenderBookRecord(DataSourceSync& from, const std::string& book,
                                            BookSyncRecord& record) {
  // A failure of the alternate read is not reported, whatever its code; it only sends the call on
  // to the main record, whose result the caller sees.
  if (from.getBookSyncRecordAlt(book, record) == RC_OK) return RC_OK;
  return from.getBookSyncRecord(book, record);
}

[[nodiscard]] uint32_t readSenderPageRecord(DataSourceSync& from, const std::string& book, PageId page,
                                            PageSyncRecord& record) {
  if (from.getPageSyncRecordAlt(book, page, record) == RC_OK) return RC_OK;
  return from.getPageSyncRecord(book, page, record);
}

// Every book id of x, deleted ones included, in x's order. The passes work
// from this list, not from the live iterator: their actions add, purge and
// move records of x, and the walk must not depend on how a store's iterator
// copes with that.
[[nodiscard]] uint32_t listBooks(DataSourceSync& sx, std::vector<std::string>& books) {
  if (uint32_t rc = sx.resetBookIterator()) return rc;
  for (;;) {
    std::string book;
    bool found = false;
    if (uint32_t rc = sx.nextBook(book, found)) return rc;
    if (!found) return RC_OK;
    books.push_back(book);
  }
}

// has: whether the store holds a record (deleted ones included) for the page.
// Only RC_NO_SUCH_PAGE means it does not; another failure is returned.
[[nodiscard]] uint32_t hasPageRecord(DataSourceSync& s, const std::string& book, PageId page, bool& has) {
  PageSyncRecord record{};
  const uint32_t rc = s.getPageSyncRecord(book, page, record);
  // has is left untouched when a failure is returned, so it may be read only after RC_OK.
  if (rc != RC_OK && rc != RC_NO_SUCH_PAGE) return rc;
  has = rc == RC_OK;
  return RC_OK;
}

// Records page and partner as each other's conflict partner
// (PAGE_CONFLICT_PARTNER_STAMP holds the partner's creation stamp) in one store, alternate records included.
[[nodiscard]] uint32_t linkConflictPartners(DataSourceSync& s, const std::string& book, PageId page,
                                            PageId partner) {
  PageSyncRecord rp{};
  PageSyncRecord rn{};
  uint32_t rc = RC_OK;
  if ((rc = s.getPageSyncRecord(book, page, rp))) return rc;
  if ((rc = s.getPageSyncRecord(book, partner, rn))) return rc;
  rp[PAGE_CONFLICT_PARTNER_STAMP] = rn[PAGE_CREATION_STAMP];
  rn[PAGE_CONFLICT_PARTNER_STAMP] = rp[PAGE_CREATION_STAMP];
  if ((rc = s.setPageSyncRecord(book, page, rp))) return rc;
  if ((rc = s.setPageSyncRecord(book, partner, rn))) return rc;
  PageSyncRecord alt{};
  // A failed read here means there is no alternate record to update and is not an error; a failed
  // write of one that was read is.
  if (s.getPageSyncRecordAlt(book, page, alt) == RC_OK) {
    alt[PAGE_CONFLICT_PARTNER_STAMP] = rn[PAGE_CREATION_STAMP];
    if ((rc = s.setPageSyncRecordAlt(book, page, alt))) return rc;
  }
  if (s.getPageSyncRecordAlt(book, partner, alt) == RC_OK) {
    alt[PAGE_CONFLICT_PARTNER_STAMP] = rp[PAGE_CREATION_STAMP];
    if ((rc = s.setPageSyncRecordAlt(book, partner, alt))) return rc;
  }
  return RC_OK;
}

// checkNewPageName refuses sizes from kNewNameLimit upwards, so the longest name it accepts is
// exactly kPageNameMaxLength. The assertion stops the two constants from drifting apart.
static_assert(DataSourceMergeManager::kNewNameLimit == kPageNameMaxLength + 1);

// A name the engine makes must fit a page-map line: 7002 at exactly the
// limit, 7003 above it.
[[nodiscard]] uint32_t checkNewPageName(const std::string& name) {
  if (name.size() > DataSourceMergeManager::kNewNameLimit) return fail(RC_DUPLICATE_NAME_TOO_LONG);
  if (name.size() == DataSourceMergeManager::kNewNameLimit) return fail(RC_DUPLICATE_NAME_AT_LIMIT);
  return RC_OK;
}

// Being constexpr, it can serve as a case label in the switches below.
constexpr ComparisonCase C(int32_t first, int32_t second) { return makeComparisonCase(first, second); }

}  // namespace

// The list spans both directions of a merge: a book settled in the first pass is skipped in the
// second. overwriteMerge empties it at the start.
bool DataSourceMergeManager::isProcessedBook(const std::string& book) const {
  return std::find(processedBooks_.begin(), processedBooks_.end(), book) != processedBooks_.end();
}

// Holds ids of the current book only, since mergePages empties the list before its two passes.
// Page ids repeat from book to book, so leftovers would make the next book skip pages.
bool DataSourceMergeManager::isProcessedPage(PageId page) const {
  return std::find(processedPages_.begin(), processedPages_.end(), page) != processedPages_.end();
}

// ---- Library level ------------------------------------------------------------

uint32_t DataSourceMergeManager::overwriteMerge(DataSourceContent& source, DataSourceContent& target) {
  processedBooks_.clear();
  // Checked before destroyStorage, so a target that cannot be initialised again is refused with
  // its content still in place.
  auto* targetStore = dynamic_cast<DataSource*>(&target);
  if (targetStore == nullptr) return fail(RC_NOT_SUPPORTED);
  DataSourceSync& s = syncOf(source);
  DataSourceSync& t = syncOf(target);
  uint32_t rc = RC_OK;
  if ((rc = t.destroyStorage())) return rc;
  if ((rc = t.commitChanges())) return rc;
  if ((rc = targetStore->fullyInitialise(true))) return rc;
  if ((rc = mergeBooks(source, target))) return rc;
  if ((rc = mergeBooks(target, source))) return rc;
  if ((rc = s.commitChanges())) return rc;
  return t.commitChanges();
}

// Handles the books of x that are not yet processed, one at a time: repair stamps, compare, act on
// the book case, then on the properties case. It works from x's list alone, so books held only by
// y wait for the call with the arguments swapped.
uint32_t DataSourceMergeManager::mergeBooks(DataSourceContent& x, DataSourceContent& y) {
  DataSourceSync& sx = syncOf(x);
  DataSourceSync& sy = syncOf(y);
  std::vector<std::string> books;
  if (uint32_t rc = listBooks(sx, books)) return rc;
  // Counts only the books the loop will really visit, so the number given to the observer ends at
  // pending. Ids made by renameBook during the pass are not in books and do not disturb the count.
  const auto pending = static_cast<uint32_t>(
      std::count_if(books.begin(), books.end(), [&](const std::string& b) { return !isProcessedBook(b); }));
  uint32_t number = 0;
  for (const std::string& book : books) {
    if (isProcessedBook(book)) continue;
    if (stopRequested()) return fail(MERGE_STOPPED);
    if (observer_ != nullptr) observer_->bookStarted(book, ++number, pending);
    uint32_t rc = RC_OK;
    // Has to come before the comparison, because it can delete pages of x and so change what is
    // compared.
    if ((rc = repairDuplicateStamps(x, y, book))) return rc;
    ComparisonCase bookCase = 0;
    ComparisonCase propertiesCase = 0;
    // Both cases are worked out before either is acted on. processBookCase copies sync records
    // between the sides, so a properties comparison made after it would see the merged records and
    // not the original ones.
    if ((rc = getBookComparisonCase(sx, sy, book, bookCase))) return rc;
    if ((rc = getBookPropertiesComparisonCase(sx, sy, book, propertiesCase))) return rc;
    if ((rc = processBookCase(x, y, book, bookCase))) return rc;
    rc = processBookPropertiesCase(x, y, book, propertiesCase);
    // The book may rightly be gone by now: book case (4,3) leaves nothing under the old id on
    // either side.
    if (rc != RC_OK && rc != RC_NO_SUCH_BOOK) return rc;
    processedBooks_.push_back(book);
    BookSyncRecord record{};
    // A book whose record in x has BOOK_SHARED at 0 must not stay on y. It is taken off after the
    // merge, so whatever the merge just copied there goes as well. A failed record read, as for a
    // book that has moved to another id, skips this step.
    if (sx.getBookSyncRecord(book, record) == RC_OK && record[BOOK_SHARED] == 0) {
      if ((rc = y.deleteBook(book))) return rc;
      if ((rc = sy.purgeBook(book))) return rc;
    }
  }
  return RC_OK;
}

// first and second are parallel lists, each index naming two pages of x with the same stamp. The
// page with the higher id is deleted and the lower one stays: for ids 4 and 9, page 9 goes. The
// ids are compared as unsigned values.
uint32_t DataSourceMergeManager::repairDuplicateStamps(DataSourceContent& x, DataSourceContent& /*y*/,
                                                       const std::string& book) {
  std::vector<PageId> first;
  std::vector<PageId> second;
  if (uint32_t rc = findDuplicateStamps(x, book, first, second)) return rc;
  DataSourceSync& sx = syncOf(x);
  for (size_t i = 0; i < first.size(); ++i) {
    const PageId later =
        static_cast<uint32_t>(first[i]) > static_cast<uint32_t>(second[i]) ? first[i] : second[i];
    PageSyncRecord record{};
    uint32_t rc = sx.getPageSyncRecord(book, later, record);
    // An immediate store has purged a page this loop deleted for an earlier
    // pair: it is gone already.
    if (rc == RC_NO_SUCH_PAGE) continue;
    if (rc) return rc;
    // One page can appear in several pairs. A store that keeps deleted records still has it here,
    // marked as deleted, and a second deletePage is avoided.
    if (isDeletedState(record[PAGE_STATE])) continue;
    if ((rc = x.deletePage(book, later))) return rc;
    // The name must leave the page map too, or the map would go on listing a deleted page.
    if ((rc = unmapPage(x, book, later))) return rc;
  }
  return RC_OK;
}

// Brings one book to the same state on both sides. Each case either copies, merges, moves or
// removes the book, and the edit counts are evened out afterwards.
uint32_t DataSourceMergeManager::processBookCase(DataSourceContent& x, DataSourceContent& y,
                                                 const std::string& book, ComparisonCase c) {
  DataSourceContent* first = &x;
  DataSourceContent* second = &y;
  // May swap first and second along with the case, so the switch lists only cases with the larger
  // state first: (1,2) is handled as (2,1). From here on first and second must be used, not x and
  // y.
  canonicalCase(c, first, second);
  uint32_t rc = RC_OK;
  std::string moved;
  switch (c) {
    case C(1, 0):
    case C(2, 0):
    case C(3, 0):
      rc = copyBook(*first, book, *second, book);
      break;
    case C(2, 1):
      // Pages still travel both ways here, so second's own pages reach first; only the counters
      // are taken from first alone.
      if ((rc = mergePages(*first, *second, book))) break;
      rc = copyBookCounters(*first, book, *second, book);
      break;
    case C(3, 1):
    case C(3, 2):
    case C(3, 3):
      // Two different books under one id: the new one moves to a fresh id and
      // both end up on both sides.
      if ((rc = renameBook(*first, book, moved))) break;
      if ((rc = copyBook(*second, book, *first, book))) break;
      rc = copyBook(*first, moved, *second, moved);
      break;
    case C(4, 1):
      rc = second->deleteBook(book);
      break;
    case C(5, 1):
    case C(4, 2):
    case C(5, 2):
    case C(5, 3):
      // first's old record is purged before copyBook adds the same id again on that side.
      if ((rc = syncOf(*first).purgeBook(book))) break;
      rc = copyBook(*second, book, *first, book);
      break;
    case C(2, 2): {
      BookSyncRecord r1{};
      BookSyncRecord r2{};
      if ((rc = syncOf(*first).getBookSyncRecord(book, r1))) break;
      if ((rc = syncOf(*second).getBookSyncRecord(book, r2))) break;
      // Only zero against non-zero counts as a difference: modes 1 and 3 are merged page by page,
      // while 0 and 1 go on to the choice of a winner, whose book replaces the other side's as a
      // whole.
      if ((r1[BOOK_MERGE_MODE] == 0) == (r2[BOOK_MERGE_MODE] == 0)) {
        rc = mergePages(*first, *second, book);
        break;
      }
      DataSourceContent* winner = nullptr;
      DataSourceContent* loser = nullptr;
      if ((rc = orderByPrecedence(*first, *second, winner, loser))) break;
      if ((rc = loser->deleteBook(book))) break;
      if ((rc = syncOf(*loser).purgeBook(book))) break;
      rc = copyBook(*winner, book, *loser, book);
      break;
    }
    case C(4, 3):
      // second's book moves to a fresh id and first's record under the old id is purged, so
      // afterwards neither side holds the old id and both hold the moved one.
      if ((rc = renameBook(*second, book, moved))) break;
      if ((rc = syncOf(*first).purgeBook(book))) break;
      rc = copyBook(*second, moved, *first, moved);
      break;
    default:
      // (0,0), (4,0), (5,0), (1,1), (4,4), (5,4), (5,5) and damaged states.
      break;
  }
  if (rc) return rc;
  rc = equaliseBookEditCount(*first, *second, book);
  // After (4,3) the old id exists nowhere, so a missing book is an expected result here and not a
  // failure.
  return rc == RC_NO_SUCH_BOOK ? RC_OK : rc;
}

// Unlike processBookCase, this does not put the case in canonical order, so (2,1) and (1,2) are
// both spelled out. The properties go from the side with 2 to the side with 1.
uint32_t DataSourceMergeManager::processBookPropertiesCase(DataSourceContent& x, DataSourceContent& y,
                                                           const std::string& book, ComparisonCase c) {
  uint32_t rc = RC_OK;
  switch (c) {
    case C(2, 1):
      // The header copy below leaves the page map out (last argument false), so the receiver's map
      // is rebuilt from its own pages instead. Its book state is kept as well.
      if ((rc = rebuildPageMap(y, book))) return rc;
      if ((rc = copyBookHeader(x, book, y, book, false, false))) return rc;
      break;
    case C(1, 2):
      if ((rc = rebuildPageMap(x, book))) return rc;
      if ((rc = copyBookHeader(y, book, x, book, false, false))) return rc;
      break;
    case C(2, 2): {
      DataSourceContent* winner = nullptr;
      DataSourceContent* loser = nullptr;
      if ((rc = orderByPrecedence(x, y, winner, loser))) return rc;
      if ((rc = rebuildPageMap(x, book))) return rc;
      if ((rc = rebuildPageMap(y, book))) return rc;
      if ((rc = copyBookHeader(*winner, book, *loser, book, false, false))) return rc;
      break;
    }
    default:
      break;
  }
  rc = equalisePropertiesEditCount(x, y, book);
  return rc == RC_NO_SUCH_BOOK ? RC_OK : rc;
}

// Copies raw pages under their own ids, guided by the page map: a page the map does not list is
// not copied. from and to may be the same store, as in renameBook, provided the two book ids
// differ.
uint32_t DataSourceMergeManager::copyBook(DataSourceContent& from, const std::string& fromBook,
                                          DataSourceContent& to, const std::string& toBook) {
  uint32_t rc = RC_OK;
  if ((rc = to.addBook(toBook))) return rc;
  if (auto* store = dynamic_cast<DataSource*>(&to)) {
    if ((rc = store->saveBook(toBook))) return rc;
  }
  std::string map;
  if ((rc = from.getPageMap(fromBook, map))) return rc;
  DataSourceSync& st = syncOf(to);
  DataSourceSync& sf = syncOf(from);
  size_t cursor = 0;
  for (;;) {
    bool found = false;
    std::string name;
    PageId page = 0;
    if ((rc = readPageMapEntry(map, cursor, found, name, page))) return rc;
    if (!found) break;
    // Asked before each page, so a long book can be stopped midway. The pages copied so far stay
    // in the receiver, whose header has not been written yet.
    if (stopRequested()) return fail(MERGE_STOPPED);
    std::string raw;
    if ((rc = sf.getRawPage(fromBook, page, raw))) return rc;
    if ((rc = st.addRawPage(toBook, page, raw))) return rc;
    pageCopied(toBook, page, raw.size());
  }
  // Comes last, so the page map and the sync record are written only once the pages they describe
  // are in place.
  return copyBookHeader(from, fromBook, to, toBook, true, true);
}

uint32_t DataSourceMergeManager::copyBookHeader(DataSourceContent& from, const std::string& fromBook,
                                                DataSourceContent& to, const std::string& toBook,
                                                bool takeState, bool withPageMap) {
  uint32_t rc = RC_OK;
  std::string text;
  if ((rc = from.getLocalProperties(fromBook, text))) return rc;
  if ((rc = to.setLocalProperties(toBook, text))) return rc;
  if ((rc = from.getIntrinsicProperties(fromBook, text))) return rc;
  if ((rc = to.setIntrinsicProperties(toBook, text))) return rc;
  if (withPageMap) {
    if ((rc = from.getPageMap(fromBook, text))) return rc;
    if ((rc = to.setPageMap(toBook, text))) return rc;
  }
  DataSourceSync& sf = syncOf(from);
  DataSourceSync& st = syncOf(to);
  BookSyncRecord record{};
  if ((rc = readSenderBookRecord(sf, fromBook, record))) return rc;
  // The properties pass uses this to bring over the sender's record without its book state; the
  // receiver's own state is put back into the copy before it is written.
  if (!takeState) {
    BookSyncRecord own{};
    if ((rc = st.getBookSyncRecord(toBook, own))) return rc;
    record[BOOK_STATE] = own[BOOK_STATE];
  }
  // A store that accepts an alternate record gets the sender's record there first. Only then are
  // the mirrored counts in the main record set equal to the current ones: an edit count of 7 gives
  // a mirrored count of 7. Setting them earlier would put the changed values into the alternate
  // record too.
  if (st.setBookSyncRecordAlt(toBook, record) == RC_OK) {
    record[BOOK_MIRRORED_EDIT_COUNT] = record[BOOK_EDIT_COUNT];
    record[BOOK_MIRRORED_PROPERTY_EDIT_COUNT] = record[BOOK_PROPERTY_EDIT_COUNT];
  }
  return st.setBookSyncRecord(toBook, record);
}

// Changes just the two edit counters in the receiver's record and leaves its other fields alone.
// The alternate record, where there is one, is replaced by the whole updated record.
uint32_t DataSourceMergeManager::copyBookCounters(DataSourceContent& from, const std::string& fromBook,
                                                  DataSourceContent& to, const std::string& toBook) {
  DataSourceSync& st = syncOf(to);
  BookSyncRecord record{};
  BookSyncRecord own{};
  uint32_t rc = RC_OK;
  if ((rc = readSenderBookRecord(syncOf(from), fromBook, record))) return rc;
  if ((rc = st.getBookSyncRecord(toBook, own))) return rc;
  own[BOOK_EDIT_COUNT] = record[BOOK_EDIT_COUNT];
  own[BOOK_SYNCED_EDIT_COUNT] = record[BOOK_SYNCED_EDIT_COUNT];
  if ((rc = st.setBookSyncRecord(toBook, own))) return rc;
  // Only a mirror keeps a second record; the others answer RC_NOT_SUPPORTED.
  rc = st.setBookSyncRecordAlt(toBook, own);
  return rc == RC_NOT_SUPPORTED ? RC_OK : rc;
}

// Moves a book to a fresh id within one store. The copy must come first, since it reads the old
// book's map and pages; delete and purge then free the old id for reuse by the caller.
uint32_t DataSourceMergeManager::renameBook(DataSourceContent& ds, const std::string& book,
                                            std::string& newBook) {
  std::string fresh;
  uint32_t rc = RC_OK;
  if ((rc = ds.newBookId(fresh))) return rc;
  if ((rc = copyBook(ds, book, ds, fresh))) return rc;
  if ((rc = ds.deleteBook(book))) return rc;
  if ((rc = syncOf(ds).purgeBook(book))) return rc;
  // The pass in the other direction lists this store afresh and would find the new id; marking it
  // now stops the moved book from being merged a second time.
  processedBooks_.push_back(fresh);
  newBook = fresh;
  return RC_OK;
}

// ---- Page level -----------------------------------------------------------------

uint32_t DataSourceMergeManager::mergePages(DataSourceContent& x, DataSourceContent& y,
                                            const std::string& book) {
  processedPages_.clear();
  if (uint32_t rc = mergePagesOneWay(x, y, book)) return rc;
  return mergePagesOneWay(y, x, book);
}

uint32_t DataSourceMergeManager::mergePagesOneWay(DataSourceContent& x, DataSourceContent& y,
                                                  const std::string& book) {
  DataSourceSync& sx = syncOf(x);
  DataSourceSync& sy = syncOf(y);
  uint32_t rc = RC_OK;
  // Pages are compared by id below, so ids must be aligned first. The page list is read after that
  // step because alignment changes ids in x.
  if ((rc = alignPageIds(x, sx, y, sy, book))) return rc;
  std::vector<PageId> pages;
  if ((rc = listPages(sx, book, pages))) return rc;
  for (PageId page : pages) {
    if (isProcessedPage(page)) continue;
    ComparisonCase c = 0;
    if ((rc = getPageComparisonCase(sx, sy, book, page, c))) return rc;
    if ((rc = processPageCase(x, y, book, page, c))) return rc;
    processedPages_.push_back(page);
  }
  return RC_OK;
}

// The page counterpart of processBookCase, with the same case layout. The main difference is
// (2,2), where two versions of a page can both be kept.
uint32_t DataSourceMergeManager::processPageCase(DataSourceContent& x, DataSourceContent& y,
                                                 const std::string& book, PageId page, ComparisonCase c) {
  DataSourceContent* first = &x;
  DataSourceContent* second = &y;
  // As at book level, first and second may be swapped here, and x and y must not be used
  // afterwards.
  canonicalCase(c, first, second);
  uint32_t rc = RC_OK;
  PageId moved = 0;
  switch (c) {
    case C(1, 0):
    case C(2, 0):
    case C(3, 0):
      rc = CopyPage(*first, book, page, *second, book);
      break;
    case C(2, 1):
      rc = overwritePage(*first, book, page, *second, book);
      break;
    case C(3, 1):
    case C(3, 2):
    case C(3, 3):
      // renumberPage clears the id on first, so second's page can keep it there. If page 12 moves
      // to 40 on first, second's 12 is copied to first, then 40 is copied to second.
      if ((rc = renumberPage(*first, book, page, moved))) break;
      if ((rc = CopyPage(*second, book, page, *first, book))) break;
      rc = CopyPage(*first, book, moved, *second, book);
      break;
    case C(4, 1):
      rc = second->deletePage(book, page);
      break;
    case C(5, 1):
    case C(4, 2):
    case C(5, 2):
    case C(5, 3):
      // Without the purge the id could still be taken on first, and CopyPage answers
      // RC_PAGE_EXISTS by storing the page under another id.
      if ((rc = syncOf(*first).purgePage(book, page))) break;
      rc = CopyPage(*second, book, page, *first, book);
      break;
    case C(2, 2):
      rc = resolvePageConflict(*first, *second, book, page);
      break;
    case C(4, 3):
      if ((rc = renumberPage(*second, book, page, moved))) break;
      if ((rc = syncOf(*first).purgePage(book, page))) break;
      rc = CopyPage(*second, book, moved, *first, book);
      break;
    default:
      // (0,0), (4,0), (5,0), (1,1), (4,4), (5,4), (5,5) and damaged states.
      break;
  }
  if (rc) return rc;
  rc = equalisePageEditCount(*first, *second, book, page);
  // In (4,3) the id is given up on both sides, so a missing page is no failure.
  return rc == RC_NO_SUCH_PAGE ? RC_OK : rc;
}

// Adds a page to another store, keeping its id if that is free and otherwise taking a new one
// there. It can also change the sender: when the receiver already uses the name, the page is
// renamed on both sides.
uint32_t DataSourceMergeManager::CopyPage(DataSourceContent& from, const std::string& fromBook, PageId page,
                                          DataSourceContent& to, const std::string& toBook) {
  uint32_t rc = RC_OK;
  std::string fromMap;
  std::string toMap;
  std::string name;
  bool clash = false;
  if ((rc = from.getPageMap(fromBook, fromMap))) return rc;
  if ((rc = getPageNameById(fromMap, page, name))) return rc;
  if ((rc = to.getPageMap(toBook, toMap))) return rc;
  if ((rc = pageNameExists(toMap, name, clash))) return rc;
  if (clash) {
    // Both sides end up with the same unique name.
    if ((rc = from.getPageMap(fromBook, fromMap))) return rc;
    if ((rc = to.getPageMap(toBook, toMap))) return rc;
    std::string unique;
    // If both maps contain "Notes", the page becomes "Notes(01)", or "Notes(02)" when "Notes(01)"
    // is in either map.
    makeUniquePageName(fromMap, toMap, name, unique);
    if ((rc = checkNewPageName(unique))) return rc;
    if ((rc = removePageFromMap(fromMap, page))) return rc;
    if ((rc = addPageToMap(fromMap, page, unique, false))) return rc;
    if ((rc = from.setPageMap(fromBook, fromMap))) return rc;
    // The sender's title line is rewritten before the text is read below, so the copied text
    // already carries the new name.
    if ((rc = rewritePageTitle(from, fromBook, page, unique))) return rc;
    name = unique;
  }
  PageId target = page;
  rc = to.addPage(toBook, page);
  if (rc == RC_PAGE_EXISTS) {
    if ((rc = to.newPageId(toBook, target))) return rc;
    if ((rc = to.addPage(toBook, target))) return rc;
  } else if (rc) {
    // Carrying on would write into a page the store did not make properly and
    // report the copy as done.
    return rc;
  }
  std::string text;
  if ((rc = from.getPage(fromBook, page, text))) return rc;
  if ((rc = to.setPage(toBook, target, text))) return rc;
  // The map read earlier predates addPage, so it is fetched again before the entry is added.
  if ((rc = to.getPageMap(toBook, toMap))) return rc;
  if ((rc = addPageToMap(toMap, target, name, false))) return rc;
  if ((rc = to.setPageMap(toBook, toMap))) return rc;
  return copyPageSyncRecord(from, fromBook, page, to, toBook, target);
}

// Unlike CopyPage, this must hit the given id: if addPage reports that targetId exists, the call
// fails and no other id is tried. The name is carried over unchanged.
uint32_t DataSourceMergeManager::CopyPageToSpecificId(DataSourceContent& from, const std::string& fromBook,
                                                      PageId srcId, DataSourceContent& to,
                                                      const std::string& toBook, PageId targetId) {
  uint32_t rc = RC_OK;
  std::string map;
  std::string name;
  if ((rc = from.getPageMap(fromBook, map))) return rc;
  if ((rc = getPageNameById(map, srcId, name))) return rc;
  if ((rc = to.addPage(toBook, targetId))) return rc;
  std::string text;
  if ((rc = from.getPage(fromBook, srcId, text))) return rc;
  if ((rc = to.setPage(toBook, targetId, text))) return rc;
  if ((rc = to.getPageMap(toBook, map))) return rc;
  // When from and to are the same book of one store, the map still lists this name under srcId.
  // This is the only call that passes true as the last argument.
  if ((rc = addPageToMap(map, targetId, name, true))) return rc;
  if ((rc = to.setPageMap(toBook, map))) return rc;
  return copyPageSyncRecord(from, fromBook, srcId, to, toBook, targetId);
}

uint32_t DataSourceMergeManager::copyPageToNewId(DataSourceContent& from, const std::string& fromBook,
                                                 PageId page, DataSourceContent& to,
                                                 const std::string& toBook, PageId& newId) {
  PageId fresh = 0;
  if (uint32_t rc = to.newPageId(toBook, fresh)) return rc;
  // newId is set only on success, so a caller's value survives a failed copy.
  if (uint32_t rc = CopyPageToSpecificId(from, fromBook, page, to, toBook, fresh)) return rc;
  newId = fresh;
  return RC_OK;
}

// The copy must run while the old page is still stored and mapped, since both its text and its
// name are read from there. The old map entry goes last, and until then the name is listed under
// both ids.
uint32_t DataSourceMergeManager::renumberPage(DataSourceContent& ds, const std::string& book, PageId page,
                                              PageId& newId) {
  PageId fresh = 0;
  uint32_t rc = RC_OK;
  if ((rc = copyPageToNewId(ds, book, page, ds, book, fresh))) return rc;
  if ((rc = ds.deletePage(book, page))) return rc;
  if ((rc = syncOf(ds).purgePage(book, page))) return rc;
  if ((rc = unmapPage(ds, book, page))) return rc;
  // Keeps the pass in the other direction from treating the new id as a page still to be merged.
  processedPages_.push_back(fresh);
  newId = fresh;
  return RC_OK;
}

// Replaces the text and sync record of a page that both sides hold under the same id. It adds no
// page and does not touch the page maps.
uint32_t DataSourceMergeManager::overwritePage(DataSourceContent& from, const std::string& fromBook,
                                               PageId page, DataSourceContent& to,
                                               const std::string& toBook) {
  std::string text;
  uint32_t rc = RC_OK;
  if ((rc = from.getPage(fromBook, page, text))) return rc;
  if ((rc = to.setPage(toBook, page, text))) return rc;
  return copyPageSyncRecord(from, fromBook, page, to, toBook, page);
}

uint32_t DataSourceMergeManager::copyPageSyncRecord(DataSourceContent& from, const std::string& fromBook,
                                                    PageId page, DataSourceContent& to,
                                                    const std::string& toBook, PageId toPage) {
  PageSyncRecord record{};
  DataSourceSync& st = syncOf(to);
  uint32_t rc = RC_OK;
  // The sender's alternate record is preferred over its main one; the receiver gets the chosen
  // record in its main slot and, if it keeps one, in the alternate slot too.
  if ((rc = readSenderPageRecord(syncOf(from), fromBook, page, record))) return rc;
  if ((rc = st.setPageSyncRecord(toBook, toPage, record))) return rc;
  // Only a mirror keeps a second record; the others answer RC_NOT_SUPPORTED.
  rc = st.setPageSyncRecordAlt(toBook, toPage, record);
  return rc == RC_NOT_SUPPORTED ? RC_OK : rc;
}

uint32_t DataSourceMergeManager::unmapPage(DataSourceContent& ds, const std::string& book, PageId page) {
  std::string map;
  uint32_t rc = RC_OK;
  if ((rc = ds.getPageMap(book, map))) return rc;
  if ((rc = removePageFromMap(map, page))) return rc;
  return ds.setPageMap(book, map);
}

uint32_t DataSourceMergeManager::rewritePageTitle(DataSourceContent& ds, const std::string& book, PageId page,
                                                  const std::string& name) {
  std::string text;
  if (uint32_t rc = ds.getPage(book, page, text)) return rc;
  return ds.setPage(book, page, withTitle(text, name));
}

// Tries (01), (02) and so on until neither map has the name. The length is not checked here;
// CopyPage does that with checkNewPageName before it uses the result.
void DataSourceMergeManager::makeUniquePageName(const std::string& mapA, const std::string& mapB,
                                                const std::string& name, std::string& out) {
  for (uint64_t n = 1;; ++n) {
    const std::string candidate = numberedName(name, n);
    bool inA = false;
    bool inB = false;
    // A lookup that fails counts as "not present".
    if (pageNameExists(mapA, candidate, inA) != RC_OK) inA = false;
    if (pageNameExists(mapB, candidate, inB) != RC_OK) inB = false;
    if (!inA && !inB) {
      out = candidate;
      return;
    }
  }
}

// Settles a page changed on both sides. If only the first three lines can differ, x's text goes to
// y. Otherwise y's version keeps the id and x's version becomes a new page on both sides: with
// "Plan" under id 7, y's text stays as 7 and x's text becomes "Plan(01)" under the fresh id.
uint32_t DataSourceMergeManager::resolvePageConflict(DataSourceContent& x, DataSourceContent& y,
                                                     const std::string& book, PageId page) {
  DataSourceSync& sx = syncOf(x);
  DataSourceSync& sy = syncOf(y);
  uint32_t rc = RC_OK;
  std::string textX;
  std::string textY;
  if ((rc = x.getPage(book, page, textX))) return rc;
  if ((rc = y.getPage(book, page, textY))) return rc;
  std::string bodyX;
  std::string bodyY;
  // A text with fewer than three LFs has no body to compare, so both versions are then kept.
  if (pageBody(textX, bodyX) && pageBody(textY, bodyY) && bodyX == bodyY) {
    // The versions differ at most in their first three lines: x's wins.
    if ((rc = y.setPage(book, page, textX))) return rc;
    return equalisePageEditCount(x, y, book, page);
  }
  // Both versions survive.
  std::string map;
  std::string name;
  if ((rc = x.getPageMap(book, map))) return rc;
  if ((rc = getPageNameById(map, page, name))) return rc;
  PageId fresh = 0;
  // newPageId asks x alone, so the id is also looked up in y. It is accepted only when neither
  // side has a record for it, deleted ones included, which lets the new page have one id on both
  // sides.
  for (bool taken = true; taken;) {
    if ((rc = x.newPageId(book, fresh))) return rc;
    if ((rc = hasPageRecord(sx, book, fresh, taken))) return rc;
    if (!taken && (rc = hasPageRecord(sy, book, fresh, taken))) return rc;
  }
  std::string newName;
  // These three steps depend on their order: x's version is saved under the fresh id and sent to y
  // before overwritePage replaces it in x with y's text. Overwriting first would lose x's version.
  if ((rc = duplicatePageAs(x, book, page, fresh, newName))) return rc;
  if ((rc = CopyPage(x, book, fresh, y, book))) return rc;
  if ((rc = overwritePage(y, book, page, x, book))) return rc;
  processedPages_.push_back(fresh);
  // Both pages are on both sides now: every failure of the equalisers counts.
  if ((rc = equalisePageEditCount(x, y, book, fresh))) return rc;
  if ((rc = equalisePageEditCount(x, y, book, page))) return rc;
  // Linking comes after overwritePage, which replaces the page's whole sync record in x and would
  // wipe out a partner stamp set earlier.
  if ((rc = linkConflictPartners(sx, book, page, fresh))) return rc;
  return linkConflictPartners(sy, book, page, fresh);
}

// Makes a second copy of a page in the same book under newId, with a numbered name in both the map
// and the title line. The caller supplies an id that is free.
uint32_t DataSourceMergeManager::duplicatePageAs(DataSourceContent& ds, const std::string& book, PageId page,
                                                 PageId newId, std::string& newName) {
  DataSourceSync& s = syncOf(ds);
  uint32_t rc = RC_OK;
  std::string map;
  std::string name;
  BookSyncRecord bookRecord{};
  if ((rc = ds.getPageMap(book, map))) return rc;
  if ((rc = getPageNameById(map, page, name))) return rc;
  if ((rc = s.getBookSyncRecord(book, bookRecord))) return rc;
  // The limit holds whatever BOOK_MERGE_MODE says: a longer name would be read
  // back as two lines by every page-map reader.
  std::string candidate;
  for (uint64_t n = 1;; ++n) {
    candidate = numberedName(name, n);
    // Checked on each turn, so the search also ends when the growing number makes the name too
    // long.
    if ((rc = checkNewPageName(candidate))) return rc;
    bool taken = false;
    if ((rc = pageNameExists(map, candidate, taken))) return rc;
    if (!taken) break;
  }
  // Only the in-memory map changes here. Until addPage below nothing has been written, so a name
  // that is refused leaves the store as it was.
  if ((rc = addPageToMap(map, newId, candidate, false))) return rc;
  if ((rc = ds.addPage(book, newId))) return rc;
  if ((rc = ds.setPageMap(book, map))) return rc;
  std::string text;
  if ((rc = ds.getPage(book, page, text))) return rc;
  if ((rc = ds.setPage(book, newId, withTitle(text, candidate)))) return rc;
  PageSyncRecord original{};
  PageSyncRecord duplicate{};
  if ((rc = s.getPageSyncRecord(book, page, original))) return rc;
  if ((rc = s.getPageSyncRecord(book, newId, duplicate))) return rc;
  // withTitle replaces only the first line, so the duplicate has the original's second line and
  // needs the same flag for it. Its other record fields remain those the store gave the new page.
  duplicate[PAGE_SECOND_LINE_FLAG] = original[PAGE_SECOND_LINE_FLAG];
  if ((rc = s.setPageSyncRecord(book, newId, duplicate))) return rc;
  PageSyncRecord alt{};
  if (s.getPageSyncRecordAlt(book, newId, alt) == RC_OK) {
    alt[PAGE_SECOND_LINE_FLAG] = original[PAGE_SECOND_LINE_FLAG];
    if ((rc = s.setPageSyncRecordAlt(book, newId, alt))) return rc;
  }
  newName = candidate;
  return RC_OK;
}

// ---- Page-id alignment ------------------------------------------------------------

namespace {

// side is 0 for x and 1 for y, matching how alignPageIds reads PageRenumbering. Deleted pages are
// handed over by id alone, live ones with their creation stamp.
[[nodiscard]] uint32_t collectPages(DataSourceSync& s, const std::string& book, uint32_t side,
                                    PageIdAligner& aligner) {
  std::vector<PageId> pages;
  if (uint32_t rc = listPages(s, book, pages)) return rc;
  for (PageId page : pages) {
    PageSyncRecord record{};
    if (uint32_t rc = s.getPageSyncRecord(book, page, record)) return rc;
    const uint32_t state = static_cast<uint32_t>(record[PAGE_STATE]);
    if (isDeletedState(state)) {
      aligner.addDeletedId(side, static_cast<uint32_t>(page));
    } else {
      aligner.addLivePage(side, static_cast<uint32_t>(page), record[PAGE_CREATION_STAMP]);
    }
  }
  return RC_OK;
}

}  // namespace

// Feeds the pages of both sides to the aligner and carries out the moves it returns, in the order
// given. When it reports no change, neither store is written.
uint32_t DataSourceMergeManager::alignPageIds(DataSourceContent& x, DataSourceSync& sx, DataSourceContent& y,
                                              DataSourceSync& sy, const std::string& book) {
  PageIdAligner aligner;
  uint32_t rc = RC_OK;
  if ((rc = collectPages(sx, book, 0, aligner))) return rc;
  if ((rc = collectPages(sy, book, 1, aligner))) return rc;
  aligner.compute();
  if (!aligner.changed()) return RC_OK;
  for (const PageRenumbering& move : aligner.renumberings()) {
    // z is the side whose page moves, w the other one. A move of side 1 from 9 to 5 copies y's
    // page 9 to 5 and removes 9; if x can read its own page 5, then 5 is marked as processed.
    DataSourceContent& z = move.side == 0 ? x : y;
    DataSourceContent& w = move.side == 0 ? y : x;
    DataSourceSync& sz = move.side == 0 ? sx : sy;
    const auto oldId = static_cast<PageId>(move.oldId);
    const auto newId = static_cast<PageId>(move.newId);
    // Fails if newId is still in use on z, which ends the alignment with the earlier moves already
    // made.
    if ((rc = CopyPageToSpecificId(z, book, oldId, z, book, newId))) return rc;
    if ((rc = z.deletePage(book, oldId))) return rc;
    if ((rc = sz.purgePage(book, oldId))) return rc;
    if ((rc = unmapPage(z, book, oldId))) return rc;
    // The page now sits under an id the other side holds too: both page
    // passes of this book leave it alone.
    std::string probe;
    if (w.getPage(book, newId, probe) == RC_OK) processedPages_.push_back(newId);
  }
  // Reached only after at least the aligner reported a change; both maps are rebuilt, including
  // that of a side where no page moved.
  if ((rc = rebuildPageMap(x, book))) return rc;
  return rebuildPageMap(y, book);
}
