// Comparison cases, type precedence and the edit-count equalisers of the
// merge engine. The comparisons never fail (an unreadable record is an absent
// one); the equalisers pass every failed read or write up unchanged.
#include "wiki/datasource_new/comparison_cases.h"

#include <cassert>
#include <utility>

#include "wiki/datasource_new/datasource_type_codes.h"

namespace {

// The source must offer a sync interface, since callers use the returned reference at once; the
// assert checks this only in builds without NDEBUG.
DataSourceSync& syncSide(DataSourceContent& ds) {
  DataSourceSync* s = ds.getSyncInterface();
  assert(s != nullptr);
  return *s;
}

// Keeps the low 32 bits and reads them as signed, so 0xFFFFFFFF becomes -1 and 0x100000005 becomes
// 5. State words and book counts are compared in this form; page edit counts are not.
int32_t asSigned(uint64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

// Book or properties case: stateWord is the side's SyncState, syncedWord the
// count that says how far the side has synchronised.
ComparisonCase bookCase(DataSourceSync& x, DataSourceSync& y, const std::string& book, size_t stateWord,
                        size_t syncedWord) {
  BookSyncRecord rx{};
  BookSyncRecord ry{};
  const bool hasX = x.getBookSyncRecord(book, rx) == RC_OK;
  const bool hasY = y.getBookSyncRecord(book, ry) == RC_OK;
  // Any code other than RC_OK gives SYNC_ABSENT here, so a failing store looks the same as one
  // without the book.
  int32_t first = hasX ? asSigned(rx[stateWord]) : int32_t{SYNC_ABSENT};
  int32_t second = hasY ? asSigned(ry[stateWord]) : int32_t{SYNC_ABSENT};
  // Synced counts can only be weighed against each other when both records were read; with one
  // side absent, the stored state of the other stands.
  if (hasX && hasY) {
    const int32_t syncedX = asSigned(rx[syncedWord]);
    const int32_t syncedY = asSigned(ry[syncedWord]);
    // Only SYNC_UNCHANGED is raised; other states stand as stored. With both sides unchanged and
    // synced counts 7 and 5, x becomes SYNC_MODIFIED and y stays unchanged. The strict comparisons
    // run in opposite directions, so at most one side is raised, and equal counts raise neither.
    if (first == SYNC_UNCHANGED && syncedX > syncedY) first = SYNC_MODIFIED;
    if (second == SYNC_UNCHANGED && syncedY > syncedX) second = SYNC_MODIFIED;
  }
  return makeComparisonCase(first, second);
}

// False means either another type or a failed property read, and rc tells them apart. The refresh
// functions return rc on false, so a source that is no mirror ends them with RC_OK and its record
// untouched.
bool isMirror(DataSourceContent& ds, uint32_t& rc) {
  int32_t type = 0;
  rc = ds.getIntProperty(IP_TYPE, type);
  return rc == RC_OK && type == DATASOURCE_TYPE_LOCAL_MIRROR;
}

// The mirror part of the book equalisers: the working store's record (the
// mirror's alternate one) may be ahead; then the mirror's record takes its
// count and becomes modified. The record is read again after the mirror's
// refresh (the store's own hook), so a later write of it keeps what the
// refresh stored.
[[nodiscard]] uint32_t refreshMirrorBook(DataSourceContent& ds, DataSourceSync& sync, const std::string& book,
                                         BookSyncRecord& record, size_t stateWord, size_t countWord) {
  uint32_t rc = RC_OK;
  if (!isMirror(ds, rc)) return rc;
  BookSyncRecord alt{};
  if ((rc = sync.getBookSyncRecordAlt(book, alt))) return rc;
  // With 4 in the record and 6 in the alternate one, the record takes 6 and is stored before the
  // refresh. The final read overwrites the caller's copy, so a raise that was not stored first
  // would be lost.
  if (asSigned(alt[countWord]) > asSigned(record[countWord])) {
    record[countWord] = alt[countWord];
    record[stateWord] = SYNC_MODIFIED;
    if ((rc = sync.setBookSyncRecord(book, record))) return rc;
  }
  if ((rc = sync.refreshBookRecord(book))) return rc;
  return sync.getBookSyncRecord(book, record);
}

// Brings the lower of the two counts up to the higher and writes only the side that was behind.
// Both records are read before any mirror is refreshed, so a book missing on either side returns
// its error before anything is written. A later failure returns at once and leaves earlier writes
// in place.
[[nodiscard]] uint32_t equaliseBookWords(DataSourceContent& x, DataSourceContent& y, const std::string& book,
                                         size_t stateWord, size_t countWord) {
  DataSourceSync& sx = syncSide(x);
  DataSourceSync& sy = syncSide(y);
  BookSyncRecord rx{};
  BookSyncRecord ry{};
  uint32_t rc = RC_OK;
  if ((rc = sx.getBookSyncRecord(book, rx))) return rc;
  if ((rc = sy.getBookSyncRecord(book, ry))) return rc;
  if ((rc = refreshMirrorBook(x, sx, book, rx, stateWord, countWord))) return rc;
  if ((rc = refreshMirrorBook(y, sy, book, ry, stateWord, countWord))) return rc;
  // Taken only after both refreshes, because either may have raised its side's count.
  const int32_t countX = asSigned(rx[countWord]);
  const int32_t countY = asSigned(ry[countWord]);
  if (countX == countY) return RC_OK;
  // The record and the side it is written to are picked by the same test and must stay paired.
  // With counts 3 for x and 5 for y, rx takes 5 and goes to sx; ry is not written.
  BookSyncRecord& behind = countX < countY ? rx : ry;
  const BookSyncRecord& ahead = countX < countY ? ry : rx;
  DataSourceSync& behindSide = countX < countY ? sx : sy;
  behind[countWord] = ahead[countWord];
  if (behind[stateWord] == SYNC_UNCHANGED) behind[stateWord] = SYNC_MODIFIED;
  return behindSide.setBookSyncRecord(book, behind);
}

// The page counterpart of refreshMirrorBook, with the same order of store, refresh and read again.
// Edit counts are compared as signed 64-bit values, without the cut to 32 bits.
[[nodiscard]] uint32_t refreshMirrorPage(DataSourceContent& ds, DataSourceSync& sync, const std::string& book,
                                         PageId page, PageSyncRecord& record) {
  uint32_t rc = RC_OK;
  if (!isMirror(ds, rc)) return rc;
  PageSyncRecord alt{};
  if ((rc = sync.getPageSyncRecordAlt(book, page, alt))) return rc;
  if (static_cast<int64_t>(alt[PAGE_EDIT_COUNT]) > static_cast<int64_t>(record[PAGE_EDIT_COUNT])) {
    record[PAGE_EDIT_COUNT] = alt[PAGE_EDIT_COUNT];
    record[PAGE_STATE] = SYNC_MODIFIED;
    if ((rc = sync.setPageSyncRecord(book, page, record))) return rc;
  }
  if ((rc = sync.refreshPageRecord(book, page))) return rc;
  return sync.getPageSyncRecord(book, page, record);
}

}  // namespace

// Compares by the synced count, whereas equaliseBookEditCount levels the edit count. The result is
// RC_OK even when a read fails; the failure shows only as SYNC_ABSENT in out.
[[nodiscard]] uint32_t getBookComparisonCase(DataSourceSync& x, DataSourceSync& y, const std::string& book,
                                             ComparisonCase& out) {
  out = bookCase(x, y, book, BOOK_STATE, BOOK_SYNCED_EDIT_COUNT);
  return RC_OK;
}

// Uses the property words of the same sync record, so a book and its properties can give different
// cases.
[[nodiscard]] uint32_t getBookPropertiesComparisonCase(DataSourceSync& x, DataSourceSync& y,
                                                       const std::string& book, ComparisonCase& out) {
  out = bookCase(x, y, book, BOOK_PROPERTY_STATE, BOOK_SYNCED_PROPERTY_EDIT_COUNT);
  return RC_OK;
}

// Works only on records already read and touches no store. px and py count only when their flag is
// set, and the book records matter only when exactly one side has the page; with neither, both
// sides are SYNC_ABSENT.
ComparisonCase getPageComparisonCaseGeneric(bool hasX, const PageSyncRecord& px, bool hasY,
                                            const PageSyncRecord& py, const BookSyncRecord& bx,
                                            const BookSyncRecord& by) {
  const int32_t bookSyncedX = asSigned(bx[BOOK_SYNCED_EDIT_COUNT]);
  const int32_t bookSyncedY = asSigned(by[BOOK_SYNCED_EDIT_COUNT]);
  int32_t first = SYNC_ABSENT;
  int32_t second = SYNC_ABSENT;
  if (hasX && hasY) {
    first = asSigned(px[PAGE_STATE]);
    second = asSigned(py[PAGE_STATE]);
    const int32_t syncedX = asSigned(px[PAGE_SYNCED_EDIT_COUNT]);
    const int32_t syncedY = asSigned(py[PAGE_SYNCED_EDIT_COUNT]);
    if (first == SYNC_UNCHANGED && syncedX > syncedY) first = SYNC_MODIFIED;
    if (second == SYNC_UNCHANGED && syncedY > syncedX) second = SYNC_MODIFIED;
  } else if (hasX) {
    // A page missing on the side whose book has synchronised further was
    // deleted there; otherwise it never reached that side.
    first = asSigned(px[PAGE_STATE]);
    // With the page only on x and book synced counts of 4 for x and 9 for y, y gets SYNC_DELETED;
    // with equal counts it stays SYNC_ABSENT. A SYNC_NEW page is exempt, as its absence on the
    // other side is no sign of a deletion.
    if (first != SYNC_NEW && bookSyncedY > bookSyncedX) second = SYNC_DELETED;
  } else if (hasY) {
    second = asSigned(py[PAGE_STATE]);
    if (second != SYNC_NEW && bookSyncedX > bookSyncedY) first = SYNC_DELETED;
  }
  return makeComparisonCase(first, second);
}

[[nodiscard]] uint32_t getPageComparisonCase(DataSourceSync& x, DataSourceSync& y, const std::string& book,
                                             PageId page, ComparisonCase& out) {
  PageSyncRecord px{};
  PageSyncRecord py{};
  BookSyncRecord bx{};
  BookSyncRecord by{};
  const bool hasX = x.getPageSyncRecord(book, page, px) == RC_OK;
  const bool hasY = y.getPageSyncRecord(book, page, py) == RC_OK;
  // Zeros replace whatever a failed read left behind, so that side counts as synced to 0. If both
  // book records fail, neither count is higher and no deletion is inferred.
  if (x.getBookSyncRecord(book, bx) != RC_OK) bx = BookSyncRecord{};
  if (y.getBookSyncRecord(book, by) != RC_OK) by = BookSyncRecord{};
  out = getPageComparisonCaseGeneric(hasX, px, hasY, py, bx, by);
  return RC_OK;
}

// Orders the pair so that the first side's case is not the smaller, which spares callers the
// mirrored combinations. Sides 1 and 3 become 3 and 1, and the two pointers are swapped with them
// so each still matches its half. Equal halves and codes out of range leave everything as it was.
void canonicalCase(ComparisonCase& c, DataSourceContent*& first, DataSourceContent*& second) {
  if (c < 0 || c >= kSideCaseCount * kSideCaseCount) return;
  const int32_t a = caseOfFirst(c);
  const int32_t b = caseOfSecond(c);
  if (b > a) {
    std::swap(first, second);
    c = makeComparisonCase(b, a);
  }
}

int32_t typePrecedence(int32_t typeCode) {
  // Indexed by type code; lower rank wins.
  static constexpr int32_t kRank[] = {7, 6, 8, 5, 2, 9, 3, 10, 4, 1, 0, 11, 12};
  constexpr int32_t kCount = static_cast<int32_t>(sizeof kRank / sizeof kRank[0]);
  // Unknown codes get 13, one past the highest rank, so they lose to every listed type. The ranks
  // 0 to 12 each occur once, so two different listed types cannot tie; a new type code needs its
  // own entry at the end.
  if (typeCode < 0 || typeCode >= kCount) return kCount;
  return kRank[typeCode];
}

// On a failed property read, winner and loser are left unset by this call, so use them only after
// RC_OK.
[[nodiscard]] uint32_t orderByPrecedence(DataSourceContent& a, DataSourceContent& b,
                                         DataSourceContent*& winner, DataSourceContent*& loser) {
  if (&a == &b) {
    winner = &a;
    loser = &b;
    return RC_OK;
  }
  int32_t typeA = 0;
  int32_t typeB = 0;
  if (uint32_t rc = a.getIntProperty(IP_TYPE, typeA)) return rc;
  if (uint32_t rc = b.getIntProperty(IP_TYPE, typeB)) return rc;
  // Only a strictly higher rank makes b the winner, so a wins ties and argument order matters for
  // two sources of one type. Types 5 and 6 rank 9 and 3, so type 6 wins whichever way round they
  // are passed.
  if (typePrecedence(typeA) > typePrecedence(typeB)) {
    winner = &b;
    loser = &a;
  } else {
    winner = &a;
    loser = &b;
  }
  return RC_OK;
}

[[nodiscard]] uint32_t equaliseBookEditCount(DataSourceContent& x, DataSourceContent& y,
                                             const std::string& book) {
  return equaliseBookWords(x, y, book, BOOK_STATE, BOOK_EDIT_COUNT);
}

[[nodiscard]] uint32_t equalisePropertiesEditCount(DataSourceContent& x, DataSourceContent& y,
                                                   const std::string& book) {
  return equaliseBookWords(x, y, book, BOOK_PROPERTY_STATE, BOOK_PROPERTY_EDIT_COUNT);
}

// Follows the steps of equaliseBookWords for one page. Unlike getPageComparisonCase, it needs the
// page on both sides: a failed read is returned, not taken as absence.
[[nodiscard]] uint32_t equalisePageEditCount(DataSourceContent& x, DataSourceContent& y,
                                             const std::string& book, PageId page) {
  DataSourceSync& sx = syncSide(x);
  DataSourceSync& sy = syncSide(y);
  PageSyncRecord rx{};
  PageSyncRecord ry{};
  uint32_t rc = RC_OK;
  if ((rc = sx.getPageSyncRecord(book, page, rx))) return rc;
  if ((rc = sy.getPageSyncRecord(book, page, ry))) return rc;
  if ((rc = refreshMirrorPage(x, sx, book, page, rx))) return rc;
  if ((rc = refreshMirrorPage(y, sy, book, page, ry))) return rc;
  // Compared at 64 bits: a count of 3000000000 stays above 5, where asSigned would turn it into
  // -1294967296 and pick the other side as behind.
  const int64_t countX = static_cast<int64_t>(rx[PAGE_EDIT_COUNT]);
  const int64_t countY = static_cast<int64_t>(ry[PAGE_EDIT_COUNT]);
  if (countX == countY) return RC_OK;
  PageSyncRecord& behind = countX < countY ? rx : ry;
  const PageSyncRecord& ahead = countX < countY ? ry : rx;
  DataSourceSync& behindSide = countX < countY ? sx : sy;
  behind[PAGE_EDIT_COUNT] = ahead[PAGE_EDIT_COUNT];
  if (behind[PAGE_STATE] == SYNC_UNCHANGED) behind[PAGE_STATE] = SYNC_MODIFIED;
  return behindSide.setPageSyncRecord(book, page, behind);
}
