// Comparison cases of the merge engine: what the sync records of one book, one
// book's properties or one page say about the two sides, folded into a single
// number; the precedence of store types for conflicts; and the equalisers
// that make the two sides' edit counts agree after an action. Works only
// through the DataSourceContent / DataSourceSync interfaces, the refresh
// hooks of DataSourceSync included; it knows no store class.
#pragma once

#include <cstdint>
#include <string>

#include "wiki/datasource_new/datasource.h"

// caseOfFirst + 6 * caseOfSecond, each side's case a SyncState (0..5),
// possibly adjusted; 0..35. A record whose state is outside 0..5 (damaged
// data) gives kUnknownComparisonCase, which no dispatcher acts on.
using ComparisonCase = int32_t;
constexpr int32_t kSideCaseCount = 6;
constexpr ComparisonCase kUnknownComparisonCase = -1;

constexpr ComparisonCase makeComparisonCase(int32_t first, int32_t second) {
  return (first < 0 || first >= kSideCaseCount || second < 0 || second >= kSideCaseCount)
             ? kUnknownComparisonCase
             : first + kSideCaseCount * second;
}
// Only meaningful for cases 0..35.
constexpr int32_t caseOfFirst(ComparisonCase c) { return c % kSideCaseCount; }
constexpr int32_t caseOfSecond(ComparisonCase c) { return c / kSideCaseCount; }

// Book case from BOOK_STATE and BOOK_SYNCED_EDIT_COUNT of both records. A
// record that cannot be read counts as absent (0). When both were read, a side
// in state 1 whose BOOK_SYNCED_EDIT_COUNT is ahead of the other side's counts
// as modified.
// Always returns 0.
[[nodiscard]] uint32_t getBookComparisonCase(DataSourceSync& x, DataSourceSync& y, const std::string& book,
                                             ComparisonCase& out);
// The same with BOOK_PROPERTY_STATE and BOOK_SYNCED_PROPERTY_EDIT_COUNT.
[[nodiscard]] uint32_t getBookPropertiesComparisonCase(DataSourceSync& x, DataSourceSync& y,
                                                       const std::string& book, ComparisonCase& out);

// The page rule over records already read: hasX / hasY tell which page
// records exist; the book records give BOOK_SYNCED_EDIT_COUNT for a page
// missing on one side.
ComparisonCase getPageComparisonCaseGeneric(bool hasX, const PageSyncRecord& px, bool hasY,
                                            const PageSyncRecord& py, const BookSyncRecord& bx,
                                            const BookSyncRecord& by);
// Reads the page and book records of both sides (a failed read counts as
// absent) and applies getPageComparisonCaseGeneric. Always returns 0.
[[nodiscard]] uint32_t getPageComparisonCase(DataSourceSync& x, DataSourceSync& y, const std::string& book,
                                             PageId page, ComparisonCase& out);

// When the second side's case is the larger, exchanges first and second and
// mirrors the pair (a, b) -> (b, a). Cases outside 0..35 are left alone.
void canonicalCase(ComparisonCase& c, DataSourceContent*& first, DataSourceContent*& second);

// Rank of a store type in a conflict (lower wins); type codes outside 0..12
// rank below every known type.
int32_t typePrecedence(int32_t typeCode);
// The winner's version survives a conflict; the loser is overwritten. The
// same object, or a tie, lets a win. Returns the failure of getIntProperty.
[[nodiscard]] uint32_t orderByPrecedence(DataSourceContent& a, DataSourceContent& b,
                                         DataSourceContent*& winner, DataSourceContent*& loser);

// Make the two sides' edit counts equal: the side that is behind takes the
// larger count and, when unchanged (1), becomes modified (2); only that side
// is written. A side of type DATASOURCE_TYPE_LOCAL_MIRROR first takes a
// larger count from its alternate record, then runs its refresh hook and is
// read again. The first failed read
// or write is returned: RC_NO_SUCH_BOOK when a side lacks the book, RC_NO_SUCH_PAGE (page
// equaliser) when a side lacks the page.
[[nodiscard]] uint32_t equaliseBookEditCount(DataSourceContent& x, DataSourceContent& y,
                                             const std::string& book);
// Words 3 (propertyState) and 4 (propertyEditCount).
[[nodiscard]] uint32_t equalisePropertiesEditCount(DataSourceContent& x, DataSourceContent& y,
                                                   const std::string& book);
// Page values 0 (state, as a whole 64-bit value) and 1 (editCount).
[[nodiscard]] uint32_t equalisePageEditCount(DataSourceContent& x, DataSourceContent& y,
                                             const std::string& book, PageId page);
