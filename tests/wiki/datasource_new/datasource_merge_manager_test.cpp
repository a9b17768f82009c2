// DataSourceMergeManager and its parts: the comparison cases and equalisers,
// the page-id aligner, every row of the book, properties and page dispatch
// tables (outcomes checked on both sides), whole-book copy with long pages and
// damaged page maps, conflict resolution, and overwriteMerge of a library.
#include "wiki/datasource_new/datasource_merge_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/env.h"
#include "wiki/datasource_new/comparison_cases.h"
#include "wiki/datasource_new/memory_datasource.h"
#include "wiki/datasource_new/page_id_aligner.h"
#include "wiki/datasource_new/utils.h"

namespace {

const std::string kBook = "B";

std::unique_ptr<MemoryDataSource> memoryStore(bool deferred = true) {
  return std::make_unique<MemoryDataSource>(platform::Env::system(), "mem", deferred, 0);
}

DataSourceSync& syncOf(DataSourceContent& ds) { return *ds.getSyncInterface(); }

std::string joined(std::vector<std::string> parts, bool sorted = true) {
  if (sorted) std::sort(parts.begin(), parts.end());
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : " ") + p;
  return out;
}

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }
std::string afterFirstLine(const std::string& text) {
  const size_t lf = text.find('\n');
  return lf == std::string::npos ? "" : text.substr(lf + 1);
}

std::vector<PageId> pageIds(DataSourceContent& ds, const std::string& book) {
  std::vector<PageId> ids;
  DataSourceSync& s = syncOf(ds);
  if (s.resetPageIterator(book) != RC_OK) return ids;
  for (;;) {
    PageId page = 0;
    bool found = false;
    if (s.nextPage(book, page, found) != RC_OK || !found) break;
    ids.push_back(page);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::vector<std::pair<std::string, PageId>> mapEntries(const std::string& map) {
  std::vector<std::pair<std::string, PageId>> entries;
  size_t cursor = 0;
  for (;;) {
    bool found = false;
    std::string name;
    PageId id = 0;
    if (readPageMapEntry(map, cursor, found, name, id) != RC_OK || !found) break;
    entries.emplace_back(name, id);
  }
  return entries;
}

// Every page record of the book ("id:state:title:rest of text", deleted ones
// as "id:state") and the page map ("name=id"), both sorted.
std::string describePages(DataSourceContent& ds, const std::string& book = kBook) {
  std::vector<std::string> pages;
  for (PageId id : pageIds(ds, book)) {
    PageSyncRecord r{};
    EXPECT_EQ(0u, syncOf(ds).getPageSyncRecord(book, id, r));
    std::string entry = std::to_string(id) + ":" + std::to_string(r[PAGE_STATE]);
    std::string text;
    if (!isDeletedState(r[PAGE_STATE]) && ds.getPage(book, id, text) == RC_OK) {
      entry += ":" + firstLine(text) + ":" + afterFirstLine(text);
    }
    pages.push_back(entry);
  }
  std::string map;
  std::vector<std::string> names;
  if (ds.getPageMap(book, map) == RC_OK) {
    for (const auto& [name, id] : mapEntries(map)) names.push_back(name + "=" + std::to_string(id));
  }
  return joined(pages) + " | " + joined(names);
}

// Every book record: "B" for kBook, "T" for any other id, its state, and for
// a live book the texts (after the title line) of its pages in map order.
std::string describeBooks(DataSourceContent& ds) {
  std::vector<std::string> books;
  DataSourceSync& s = syncOf(ds);
  EXPECT_EQ(0u, s.resetBookIterator());
  std::vector<std::string> ids;
  for (;;) {
    std::string id;
    bool found = false;
    EXPECT_EQ(0u, s.nextBook(id, found));
    if (!found) break;
    ids.push_back(id);
  }
  for (const std::string& id : ids) {
    BookSyncRecord r{};
    EXPECT_EQ(0u, s.getBookSyncRecord(id, r));
    std::string entry = (id == kBook ? "B" : "T") + std::to_string(r[BOOK_STATE]);
    if (!isDeletedState(r[BOOK_STATE])) {
      std::string map;
      EXPECT_EQ(0u, ds.getPageMap(id, map));
      std::vector<std::string> texts;
      for (const auto& [name, page] : mapEntries(map)) {
        std::string text;
        EXPECT_EQ(0u, ds.getPage(id, page, text));
        texts.push_back(afterFirstLine(text));
      }
      entry += ":" + joined(texts, false);
      for (char& c : entry) c = c == ' ' ? ',' : c;
    }
    books.push_back(entry);
  }
  return joined(books);
}

// Page 10 of a book as it was at the last synchronisation: "Home\nbase",
// state 1, one creation stamp for every store that takes it.
std::string syncedBaseRawPage(const std::string& text = "Home\nbase") {
  auto origin = memoryStore();
  EXPECT_EQ(0u, origin->addBook(kBook));
  EXPECT_EQ(0u, origin->addPage(kBook, 10));
  EXPECT_EQ(0u, origin->setPage(kBook, 10, text));
  EXPECT_EQ(0u, origin->commitChanges());
  std::string raw;
  EXPECT_EQ(0u, origin->getRawPage(kBook, 10, raw));
  return raw;
}

// Book kBook holding the synchronised base page, committed.
void addSyncedBook(DataSource& ds, const std::string& raw) {
  ASSERT_EQ(0u, ds.addBook(kBook));
  ASSERT_EQ(0u, ds.addRawPage(kBook, 10, raw));
  ASSERT_EQ(0u, ds.setPageMap(kBook, "Home\n10\n"));
  ASSERT_EQ(0u, ds.commitChanges());
}

// ---- Comparison cases -------------------------------------------------------------

struct BookCaseRow {
  bool hasX;
  uint32_t stateX, syncedX;
  bool hasY;
  uint32_t stateY, syncedY;
  ComparisonCase expected;
};

TEST(ComparisonCases, BookCaseFromStatesAndSyncedCounts) {
  const BookCaseRow rows[] = {
      {true, 1, 4, true, 1, 3, makeComparisonCase(2, 1)},  // x synchronised further
      {true, 1, 3, true, 1, 4, makeComparisonCase(1, 2)},  // y synchronised further
      {true, 1, 3, true, 1, 3, makeComparisonCase(1, 1)},
      {true, 3, 9, true, 1, 0, makeComparisonCase(3, 1)},  // only state 1 is adjusted
      {true, 4, 0, false, 0, 0, makeComparisonCase(4, 0)},
      {false, 0, 0, true, 3, 0, makeComparisonCase(0, 3)},
      {true, 1, 9, false, 0, 0, makeComparisonCase(1, 0)},  // no adjustment against an absent side
      {true, 7, 0, true, 1, 0, kUnknownComparisonCase},     // damaged state
  };
  for (const BookCaseRow& row : rows) {
    auto x = memoryStore();
    auto y = memoryStore();
    for (auto [ds, has, state, synced, word] :
         {std::tuple{x.get(), row.hasX, row.stateX, row.syncedX, BOOK_SYNCED_EDIT_COUNT},
          std::tuple{y.get(), row.hasY, row.stateY, row.syncedY, BOOK_SYNCED_EDIT_COUNT}}) {
      if (!has) continue;
      ASSERT_EQ(0u, ds->addBook(kBook));
      BookSyncRecord r = newBookSyncRecord();
      r[BOOK_STATE] = state;
      r[word] = synced;
      // The properties words carry the same pattern, one field over.
      r[BOOK_PROPERTY_STATE] = state;
      r[BOOK_SYNCED_PROPERTY_EDIT_COUNT] = synced;
      ASSERT_EQ(0u, ds->setBookSyncRecord(kBook, r));
    }
    ComparisonCase c = -2;
    EXPECT_EQ(0u, getBookComparisonCase(*x, *y, kBook, c));
    EXPECT_EQ(row.expected, c) << row.stateX << "/" << row.stateY;
    EXPECT_EQ(0u, getBookPropertiesComparisonCase(*x, *y, kBook, c));
    EXPECT_EQ(row.expected, c) << row.stateX << "/" << row.stateY;
  }
}

TEST(ComparisonCases, PageCaseRule) {
  struct Row {
    bool hasX;
    int64_t stateX, syncedX;
    bool hasY;
    int64_t stateY, syncedY;
    uint32_t bookSyncedX, bookSyncedY;
    ComparisonCase expected;
  };
  const Row rows[] = {
      {false, 0, 0, false, 0, 0, 5, 5, makeComparisonCase(0, 0)},
      {true, 1, 0, false, 0, 0, 1, 2, makeComparisonCase(1, 4)},  // y's book is further: deleted there
      {true, 1, 0, false, 0, 0, 2, 2, makeComparisonCase(1, 0)},  // never reached y
      {true, 3, 0, false, 0, 0, 1, 9, makeComparisonCase(3, 0)},  // a new page is always (3,0)
      {false, 0, 0, true, 2, 0, 4, 1, makeComparisonCase(4, 2)},  // mirror image
      {false, 0, 0, true, 3, 0, 4, 1, makeComparisonCase(0, 3)},
      {true, 1, 6, true, 1, 5, 0, 0, makeComparisonCase(2, 1)},
      {true, 1, 5, true, 1, 6, 0, 0, makeComparisonCase(1, 2)},
      {true, 1, 5, true, 1, 5, 0, 0, makeComparisonCase(1, 1)},
      {true, 2, 5, true, 4, 5, 0, 0, makeComparisonCase(2, 4)},
      {true, -1, 0, true, 1, 0, 0, 0, kUnknownComparisonCase},
  };
  for (const Row& row : rows) {
    PageSyncRecord px{};
    PageSyncRecord py{};
    BookSyncRecord bx{};
    BookSyncRecord by{};
    px[PAGE_STATE] = static_cast<uint64_t>(row.stateX);
    px[PAGE_SYNCED_EDIT_COUNT] = static_cast<uint64_t>(row.syncedX);
    py[PAGE_STATE] = static_cast<uint64_t>(row.stateY);
    py[PAGE_SYNCED_EDIT_COUNT] = static_cast<uint64_t>(row.syncedY);
    bx[BOOK_SYNCED_EDIT_COUNT] = row.bookSyncedX;
    by[BOOK_SYNCED_EDIT_COUNT] = row.bookSyncedY;
    EXPECT_EQ(row.expected, getPageComparisonCaseGeneric(row.hasX, px, row.hasY, py, bx, by))
        << row.stateX << "/" << row.stateY;
  }
}

TEST(ComparisonCases, PageCaseReadsBothStores) {
  auto x = memoryStore();
  auto y = memoryStore();
  const std::string raw = syncedBaseRawPage();
  addSyncedBook(*x, raw);
  ASSERT_EQ(0u, y->addBook(kBook));
  ASSERT_EQ(0u, y->commitChanges());
  BookSyncRecord r{};
  ASSERT_EQ(0u, y->getBookSyncRecord(kBook, r));
  ComparisonCase c = -2;
  EXPECT_EQ(0u, getPageComparisonCase(*x, *y, kBook, 10, c));
  EXPECT_EQ(makeComparisonCase(1, 0), c);
  r[BOOK_SYNCED_EDIT_COUNT] = 1;  // y has synchronised further: the page was deleted there
  ASSERT_EQ(0u, y->setBookSyncRecord(kBook, r));
  EXPECT_EQ(0u, getPageComparisonCase(*x, *y, kBook, 10, c));
  EXPECT_EQ(makeComparisonCase(1, 4), c);
  EXPECT_EQ(0u, getPageComparisonCase(*x, *y, "no such book", 10, c));
  EXPECT_EQ(makeComparisonCase(0, 0), c);
}

TEST(ComparisonCases, CanonicalCaseExchangesSidesWhenSecondIsLarger) {
  auto a = memoryStore();
  auto b = memoryStore();
  DataSourceContent* first = a.get();
  DataSourceContent* second = b.get();
  ComparisonCase c = makeComparisonCase(0, 3);
  canonicalCase(c, first, second);
  EXPECT_EQ(makeComparisonCase(3, 0), c);
  EXPECT_EQ(b.get(), first);
  EXPECT_EQ(a.get(), second);
  c = makeComparisonCase(2, 2);
  canonicalCase(c, first, second);
  EXPECT_EQ(makeComparisonCase(2, 2), c);
  EXPECT_EQ(b.get(), first);
  c = makeComparisonCase(4, 1);
  canonicalCase(c, first, second);
  EXPECT_EQ(makeComparisonCase(4, 1), c);
  EXPECT_EQ(b.get(), first);
}

TEST(ComparisonCases, OrderByPrecedence) {
  struct Row {
    int32_t typeA, typeB;
    bool aWins;
  };
  const Row rows[] = {
      {10, 3, true},   // the mirror beats the deferred file store ...
      {3, 10, false},  // ... whichever argument it is
      {1, 1, true},    // same type: the first argument
      {0, 1, false},   // memory (7) loses to memory deferred (6)
      {4, 9, false},   // 9 ranks 1
      {12, 40, true},  // an unknown type ranks below every known one
      {40, 12, false},
  };
  for (const Row& row : rows) {
    auto a = memoryStore();
    auto b = memoryStore();
    a->setIntProperty(IP_TYPE, row.typeA);
    b->setIntProperty(IP_TYPE, row.typeB);
    DataSourceContent* winner = nullptr;
    DataSourceContent* loser = nullptr;
    EXPECT_EQ(0u, orderByPrecedence(*a, *b, winner, loser));
    EXPECT_EQ(row.aWins ? a.get() : b.get(), winner) << row.typeA << " vs " << row.typeB;
    EXPECT_EQ(row.aWins ? b.get() : a.get(), loser);
  }
  auto same = memoryStore();
  DataSourceContent* winner = nullptr;
  DataSourceContent* loser = nullptr;
  EXPECT_EQ(0u, orderByPrecedence(*same, *same, winner, loser));
  EXPECT_EQ(same.get(), winner);
}

// ---- Equalisers ----------------------------------------------------------------------

TEST(Equalisers, BehindSideTakesTheLargerCount) {
  struct Row {
    uint32_t stateX, countX, stateY, countY;
    uint32_t wantStateX, wantCountX, wantStateY, wantCountY;
  };
  const Row rows[] = {
      {1, 3, 1, 5, 2, 5, 1, 5},  // x behind: 1 becomes 2
      {3, 3, 1, 5, 3, 5, 1, 5},  // a new side stays new
      {1, 5, 1, 3, 1, 5, 2, 5},
      {2, 4, 2, 4, 2, 4, 2, 4},  // equal: nothing written
  };
  for (const Row& row : rows) {
    // Book words 0/1, properties words 3/4, page values 0/1.
    for (int kind = 0; kind < 3; ++kind) {
      auto x = memoryStore();
      auto y = memoryStore();
      for (auto* ds : {x.get(), y.get()}) {
        ASSERT_EQ(0u, ds->addBook(kBook));
        ASSERT_EQ(0u, ds->addPage(kBook, 10));
      }
      const size_t stateWord = kind == 1 ? BOOK_PROPERTY_STATE : BOOK_STATE;
      const size_t countWord = kind == 1 ? BOOK_PROPERTY_EDIT_COUNT : BOOK_EDIT_COUNT;
      auto setUp = [&](MemoryDataSource& ds, uint32_t state, uint32_t count) {
        if (kind == 2) {
          PageSyncRecord r{};
          ASSERT_EQ(0u, ds.getPageSyncRecord(kBook, 10, r));
          r[PAGE_STATE] = state;
          r[PAGE_EDIT_COUNT] = count;
          r[PAGE_VALUE4] = 99;  // must survive the write
          ASSERT_EQ(0u, ds.setPageSyncRecord(kBook, 10, r));
        } else {
          BookSyncRecord r{};
          ASSERT_EQ(0u, ds.getBookSyncRecord(kBook, r));
          r[stateWord] = state;
          r[countWord] = count;
          r[BOOK_WORD8] = 99;
          ASSERT_EQ(0u, ds.setBookSyncRecord(kBook, r));
        }
      };
      setUp(*x, row.stateX, row.countX);
      setUp(*y, row.stateY, row.countY);
      const uint32_t rc = kind == 0   ? equaliseBookEditCount(*x, *y, kBook)
                          : kind == 1 ? equalisePropertiesEditCount(*x, *y, kBook)
                                      : equalisePageEditCount(*x, *y, kBook, 10);
      EXPECT_EQ(0u, rc);
      auto check = [&](MemoryDataSource& ds, uint32_t state, uint32_t count, const char* side) {
        if (kind == 2) {
          PageSyncRecord r{};
          ASSERT_EQ(0u, ds.getPageSyncRecord(kBook, 10, r));
          EXPECT_EQ(state, r[PAGE_STATE]) << side << " kind " << kind;
          EXPECT_EQ(count, r[PAGE_EDIT_COUNT]) << side << " kind " << kind;
          EXPECT_EQ(99u, r[PAGE_VALUE4]);
        } else {
          BookSyncRecord r{};
          ASSERT_EQ(0u, ds.getBookSyncRecord(kBook, r));
          EXPECT_EQ(state, r[stateWord]) << side << " kind " << kind;
          EXPECT_EQ(count, r[countWord]) << side << " kind " << kind;
          EXPECT_EQ(99u, r[BOOK_WORD8]);
        }
      };
      check(*x, row.wantStateX, row.wantCountX, "x");
      check(*y, row.wantStateY, row.wantCountY, "y");
    }
  }
}

TEST(Equalisers, MissingBookOrPage) {
  auto x = memoryStore();
  auto y = memoryStore();
  ASSERT_EQ(0u, x->addBook(kBook));
  EXPECT_EQ(101u, equaliseBookEditCount(*x, *y, kBook));
  EXPECT_EQ(101u, equalisePropertiesEditCount(*y, *x, kBook));
  ASSERT_EQ(0u, y->addBook(kBook));
  ASSERT_EQ(0u, x->addPage(kBook, 10));
  EXPECT_EQ(301u, equalisePageEditCount(*x, *y, kBook, 10));
}

// ---- Page-id aligner ------------------------------------------------------------------

struct AlignRow {
  const char* what;
  std::vector<std::pair<uint32_t, uint64_t>> live0, live1;
  std::vector<uint32_t> deleted0, deleted1;
  bool changed;
  std::vector<PageRenumbering> expected;
};

TEST(PageIdAligner, ComputesRenumberings) {
  const uint64_t S = 0x5000000000000001, T = 0x5000000000000002, U = 0x5000000000000003;
  const AlignRow rows[] = {
      {"same page, same id", {{12, S}}, {{12, S}}, {}, {}, false, {}},
      {"different pages, different ids", {{12, S}}, {{13, T}}, {}, {}, false, {}},
      {"one page under two free ids: x takes y's", {{12, S}}, {{15, S}}, {}, {}, true, {{0, 12, 15}}},
      {"one page, y uses x's id for another page: x takes y's id",
       {{12, S}},
       {{15, S}, {12, T}},
       {},
       {},
       true,
       {{0, 12, 15}}},
      {"one page, x uses y's id for another page: y takes x's id",
       {{12, S}, {15, T}},
       {{15, S}},
       {},
       {},
       true,
       {{1, 15, 12}}},
      {"two pages on one id, no stamp elsewhere: y's moves to a fresh id",
       {{12, S}},
       {{12, T}},
       {13},
       {14},
       true,
       {{1, 12, 15}}},
      {"two pages on one id, x's page is on y under a free id",
       {{12, S}},
       {{12, T}, {17, S}},
       {},
       {},
       true,
       {{0, 12, 17}}},
      {"two pages on one id, x's page is on y under an id x uses",
       {{12, S}, {17, U}},
       {{12, T}, {17, S}},
       {},
       {},
       true,
       {{1, 17, 18}, {0, 12, 18}}},
      {"two pages on one id, y's page is on x under an id y lacks",
       {{12, S}, {20, T}},
       {{12, T}},
       {},
       {},
       true,
       {{1, 12, 20}}},
      {"two pages on one id, y's page is on x under an id y uses",
       {{12, S}, {20, T}},
       {{12, T}, {20, U}},
       {},
       {},
       true,
       {{0, 20, 21}, {1, 12, 21}}},
      {"a second page with a stamp already listed is left out",
       {{12, S}, {13, S}},
       {{13, S}},
       {},
       {},
       true,
       {{0, 12, 13}}},
      {"no live page on x", {}, {{12, S}, {13, T}}, {12}, {}, false, {}},
  };
  for (const AlignRow& row : rows) {
    PageIdAligner aligner;
    for (auto [id, stamp] : row.live0) aligner.addLivePage(0, id, stamp);
    for (auto [id, stamp] : row.live1) aligner.addLivePage(1, id, stamp);
    for (uint32_t id : row.deleted0) aligner.addDeletedId(0, id);
    for (uint32_t id : row.deleted1) aligner.addDeletedId(1, id);
    aligner.compute();
    EXPECT_EQ(row.changed, aligner.changed()) << row.what;
    EXPECT_EQ(row.expected, aligner.renumberings()) << row.what;
  }
}

TEST(PageIdAligner, FreshIdRules) {
  PageIdAligner empty;
  EXPECT_EQ(11u, empty.freshId());  // above the last id 10 of two empty lists
  PageIdAligner aligner;
  aligner.addLivePage(0, 30, 1);
  aligner.addLivePage(0, 20, 2);  // the last entry counts, not the largest
  aligner.addLivePage(1, 25, 3);
  aligner.addDeletedId(0, 26);
  aligner.addDeletedId(1, 27);
  aligner.addLivePage(1, 28, 4);
  // last ids 20 and 28: from 29 on; 29 is free although 30 is used.
  EXPECT_EQ(29u, aligner.freshId());
  PageIdAligner high;
  high.addLivePage(0, 0xFFFFFFFFu, 1);
  EXPECT_EQ(0u, high.freshId());  // nothing left above the largest id
}

TEST(PageIdAlignment, SamePageUnderTwoIdsGetsOneIdAndIsSkipped) {
  auto x = memoryStore();
  auto y = memoryStore();
  const std::string raw = syncedBaseRawPage();
  for (auto [ds, id] : {std::pair{x.get(), 12}, std::pair{y.get(), 15}}) {
    ASSERT_EQ(0u, ds->addBook(kBook));
    ASSERT_EQ(0u, ds->addRawPage(kBook, id, raw));
    ASSERT_EQ(0u, ds->setPageMap(kBook, "Home\n" + std::to_string(id) + "\n"));
    ASSERT_EQ(0u, ds->commitChanges());
  }
  DataSourceMergeManager manager;
  EXPECT_EQ(0u, manager.alignPageIds(*x, *x, *y, *y, kBook));
  EXPECT_EQ("15:1:Home:base | Home=15", describePages(*x));
  EXPECT_EQ("15:1:Home:base | Home=15", describePages(*y));
  EXPECT_EQ(std::vector<PageId>{15}, manager.processedPages());
}

TEST(PageIdAlignment, TwoPagesOnOneIdArePulledApart) {
  auto x = memoryStore();
  auto y = memoryStore();
  for (auto [ds, tag] : {std::pair{x.get(), "x"}, std::pair{y.get(), "y"}}) {
    ASSERT_EQ(0u, ds->addBook(kBook));
    ASSERT_EQ(0u, ds->addPage(kBook, 12));
    ASSERT_EQ(0u, ds->setPage(kBook, 12, std::string("P") + tag + "\n" + tag));
    ASSERT_EQ(0u, ds->setPageMap(kBook, std::string("P") + tag + "\n12\n"));
  }
  ASSERT_EQ(0u, y->addPage(kBook, 13));  // a deleted record keeps its id from being handed out
  ASSERT_EQ(0u, y->deletePage(kBook, 13));
  DataSourceMergeManager manager;
  EXPECT_EQ(0u, manager.alignPageIds(*x, *x, *y, *y, kBook));
  EXPECT_EQ("12:3:Px:x | Px=12", describePages(*x));
  EXPECT_EQ("13:5 14:3:Py:y | Py=14", describePages(*y));
  EXPECT_TRUE(manager.processedPages().empty());  // x has no page 14
}

TEST(PageIdAlignment, NoLivePageOnXChangesNothing) {
  auto x = memoryStore();
  auto y = memoryStore();
  ASSERT_EQ(0u, x->addBook(kBook));
  ASSERT_EQ(0u, y->addBook(kBook));
  ASSERT_EQ(0u, y->addPage(kBook, 12));
  ASSERT_EQ(0u, y->setPage(kBook, 12, "Home\ny"));
  ASSERT_EQ(0u, y->setPageMap(kBook, "Other\n12\n"));  // a rebuild would rename it
  DataSourceMergeManager manager;
  EXPECT_EQ(0u, manager.alignPageIds(*x, *x, *y, *y, kBook));
  std::string map;
  ASSERT_EQ(0u, y->getPageMap(kBook, map));
  EXPECT_EQ("Other\n12\n", map);
}

// ---- Book dispatch table -------------------------------------------------------------

// Puts kBook into a store in the given state; tag marks the side's content.
// 1: the synchronised base; 2: base, then its page changed to tag;
// 3: a book of the side's own (page text tag + "new"); 4: base, then
// deleted; 5: a book of its own, then deleted.
void makeBookState(MemoryDataSource& ds, uint32_t state, const std::string& tag, const std::string& raw) {
  switch (state) {
    case 0:
      return;
    case 1:
    case 2:
    case 4:
      addSyncedBook(ds, raw);
      if (state == 2) {
        ASSERT_EQ(0u, ds.setPage(kBook, 10, "Home\n" + tag));
      }
      if (state == 4) {
        ASSERT_EQ(0u, ds.deleteBook(kBook));
      }
      return;
    default:
      ASSERT_EQ(0u, ds.addBook(kBook));
      ASSERT_EQ(0u, ds.addPage(kBook, 10));
      ASSERT_EQ(0u, ds.setPage(kBook, 10, "Home\n" + tag + "new"));
      ASSERT_EQ(0u, ds.setPageMap(kBook, "Home\n10\n"));
      if (state == 5) {
        ASSERT_EQ(0u, ds.deleteBook(kBook));
      }
      return;
  }
}

struct DispatchRow {
  uint32_t first, second;
  const char* wantFirst;
  const char* wantSecond;
};

const DispatchRow kBookRows[] = {
    {0, 0, "", ""},
    {4, 0, "B4", ""},
    {5, 0, "B5", ""},
    {1, 1, "B1:base", "B1:base"},
    {4, 4, "B4", "B4"},
    {5, 4, "B5", "B4"},
    {5, 5, "B5", "B5"},
    {1, 0, "B1:base", "B1:base"},
    {2, 0, "B2:x", "B2:x"},
    {3, 0, "B3:xnew", "B3:xnew"},
    {2, 1, "B2:x", "B2:x"},
    // Both books survive: the new one under a fresh id on both sides.
    {3, 1, "B1:base T3:xnew", "B1:base T3:xnew"},
    {3, 2, "B2:y T3:xnew", "B2:y T3:xnew"},
    {3, 3, "B3:ynew T3:xnew", "B3:ynew T3:xnew"},
    {4, 1, "B4", "B4"},
    {5, 1, "B1:base", "B1:base"},
    {4, 2, "B2:y", "B2:y"},
    {5, 2, "B2:y", "B2:y"},
    {5, 3, "B3:ynew", "B3:ynew"},
    // Equal word 7: the pages are merged; both versions of page 10 survive.
    {2, 2, "B2:y,x", "B2:y,x"},
    {4, 3, "T3:ynew", "T3:ynew"},
};

TEST(BookDispatch, EveryRowInBothArgumentOrders) {
  const std::string raw = syncedBaseRawPage();
  for (const DispatchRow& row : kBookRows) {
    for (bool swapped : {false, true}) {
      if (swapped && row.first == row.second) continue;
      auto firstStore = memoryStore();
      auto secondStore = memoryStore();
      makeBookState(*firstStore, row.first, "x", raw);
      makeBookState(*secondStore, row.second, "y", raw);
      MemoryDataSource& x = swapped ? *secondStore : *firstStore;
      MemoryDataSource& y = swapped ? *firstStore : *secondStore;
      ComparisonCase c = -2;
      ASSERT_EQ(0u, getBookComparisonCase(x, y, kBook, c));
      const ComparisonCase expected =
          swapped ? makeComparisonCase(row.second, row.first) : makeComparisonCase(row.first, row.second);
      ASSERT_EQ(expected, c) << row.first << "," << row.second;
      DataSourceMergeManager manager;
      EXPECT_EQ(0u, manager.processBookCase(x, y, kBook, c)) << row.first << "," << row.second;
      EXPECT_EQ(row.wantFirst, describeBooks(*firstStore))
          << row.first << "," << row.second << " swapped " << swapped;
      EXPECT_EQ(row.wantSecond, describeBooks(*secondStore))
          << row.first << "," << row.second << " swapped " << swapped;
    }
  }
}

TEST(BookDispatch, BothModifiedWithDifferentWord7TheHigherRankedStoreWins) {
  const std::string raw = syncedBaseRawPage();
  for (bool yRanksHigher : {false, true}) {
    auto x = memoryStore();
    auto y = memoryStore();
    makeBookState(*x, 2, "x", raw);
    makeBookState(*y, 2, "y", raw);
    BookSyncRecord r{};
    ASSERT_EQ(0u, x->getBookSyncRecord(kBook, r));
    r[BOOK_WORD7] = 1;
    ASSERT_EQ(0u, x->setBookSyncRecord(kBook, r));
    if (yRanksHigher) y->setIntProperty(IP_TYPE, 3);  // deferred file store's rank 5 beats 6
    DataSourceMergeManager manager;
    EXPECT_EQ(0u, manager.processBookCase(*x, *y, kBook, makeComparisonCase(2, 2)));
    const char* want = yRanksHigher ? "B2:y" : "B2:x";
    EXPECT_EQ(want, describeBooks(*x));
    EXPECT_EQ(want, describeBooks(*y));
    BookSyncRecord rx{};
    BookSyncRecord ry{};
    ASSERT_EQ(0u, x->getBookSyncRecord(kBook, rx));
    ASSERT_EQ(0u, y->getBookSyncRecord(kBook, ry));
    EXPECT_EQ(rx, ry);  // the loser took the winner's record, word 7 included
    EXPECT_EQ(yRanksHigher ? 0u : 1u, rx[BOOK_WORD7]);
  }
}

// ---- Properties dispatch table ----------------------------------------------------------

TEST(PropertiesDispatch, EveryActingRowAndTheRest) {
  struct Row {
    uint32_t propsX, propsY;
    int32_t typeY;
    const char* want;  // intrinsic/local/propertyState/propertyEditCount on both sides
    uint32_t wantBookStateY;
  };
  // x's page is changed in every row: x's book is in state 2, y's in 1, and a
  // header copied to y must leave y's own book state.
  const Row rows[] = {
      {2, 1, 1, "props-x/local-x/2/2", 1},
      {1, 2, 1, "props-y/local-y/2/2", 1},
      {2, 2, 1, "props-x/local-x/2/2", 1},  // same rank: x wins
      {2, 2, 3, "props-y/local-y/2/2", 1},  // y ranks higher
  };
  const std::string raw = syncedBaseRawPage();
  for (const Row& row : rows) {
    auto x = memoryStore();
    auto y = memoryStore();
    for (auto [ds, tag, props] :
         {std::tuple{x.get(), "x", row.propsX}, std::tuple{y.get(), "y", row.propsY}}) {
      ASSERT_EQ(0u, ds->addBook(kBook));
      ASSERT_EQ(0u, ds->addRawPage(kBook, 10, raw));
      ASSERT_EQ(0u, ds->setPageMap(kBook, "Home\n10\n"));
      ASSERT_EQ(0u, ds->setIntrinsicProperties(kBook, "props-base"));
      ASSERT_EQ(0u, ds->commitChanges());
      ASSERT_EQ(0u, ds->setLocalProperties(kBook, std::string("local-") + tag));
      if (props == 2) {
        ASSERT_EQ(0u, ds->setIntrinsicProperties(kBook, std::string("props-") + tag));
      }
    }
    ASSERT_EQ(0u, x->setPage(kBook, 10, "Home\nx"));
    y->setIntProperty(IP_TYPE, row.typeY);
    ComparisonCase c = -2;
    ASSERT_EQ(0u, getBookPropertiesComparisonCase(*x, *y, kBook, c));
    ASSERT_EQ(makeComparisonCase(row.propsX, row.propsY), c);
    DataSourceMergeManager manager;
    EXPECT_EQ(0u, manager.processBookPropertiesCase(*x, *y, kBook, c));
    for (auto* ds : {x.get(), y.get()}) {
      std::string intrinsic, local;
      BookSyncRecord r{};
      ASSERT_EQ(0u, ds->getIntrinsicProperties(kBook, intrinsic));
      ASSERT_EQ(0u, ds->getLocalProperties(kBook, local));
      ASSERT_EQ(0u, ds->getBookSyncRecord(kBook, r));
      EXPECT_EQ(row.want, intrinsic + "/" + local + "/" + std::to_string(r[BOOK_PROPERTY_STATE]) + "/" +
                              std::to_string(r[BOOK_PROPERTY_EDIT_COUNT]))
          << row.propsX << "," << row.propsY << " type " << row.typeY;
      EXPECT_EQ(ds == y.get() ? row.wantBookStateY : 2u, r[BOOK_STATE]);
    }
  }
}

TEST(PropertiesDispatch, OtherCasesOnlyEqualise) {
  const std::string raw = syncedBaseRawPage();
  auto x = memoryStore();
  auto y = memoryStore();
  for (auto [ds, tag] : {std::pair{x.get(), "x"}, std::pair{y.get(), "y"}}) {
    addSyncedBook(*ds, raw);
    ASSERT_EQ(0u, ds->setLocalProperties(kBook, std::string("local-") + tag));
  }
  BookSyncRecord r{};
  ASSERT_EQ(0u, y->getBookSyncRecord(kBook, r));
  r[BOOK_PROPERTY_EDIT_COUNT] = 7;
  ASSERT_EQ(0u, y->setBookSyncRecord(kBook, r));
  DataSourceMergeManager manager;
  for (ComparisonCase c : {makeComparisonCase(1, 1), makeComparisonCase(3, 1), makeComparisonCase(1, 4)}) {
    EXPECT_EQ(0u, manager.processBookPropertiesCase(*x, *y, kBook, c));
  }
  std::string local;
  ASSERT_EQ(0u, y->getLocalProperties(kBook, local));
  EXPECT_EQ("local-y", local);
  ASSERT_EQ(0u, x->getBookSyncRecord(kBook, r));
  EXPECT_EQ(7u, r[BOOK_PROPERTY_EDIT_COUNT]);  // the equaliser ran
  EXPECT_EQ(2u, r[BOOK_PROPERTY_STATE]);
  // A side without the book: the properties action and equaliser give 0.
  auto empty = memoryStore();
  EXPECT_EQ(101u, manager.processBookPropertiesCase(*x, *empty, kBook, makeComparisonCase(2, 1)));
  EXPECT_EQ(0u, manager.processBookPropertiesCase(*x, *empty, kBook, makeComparisonCase(1, 0)));
}

// ---- Page dispatch table -----------------------------------------------------------------

// Book kBook with page 10 in the given state. 0: no page; 1: the synchronised
// base page "Home"; 2: base changed to tag; 3: a page of the side's own named
// "New" + tag; 4: base deleted and unmapped; 5: own page deleted and unmapped.
void makePageState(MemoryDataSource& ds, uint32_t state, const std::string& tag, const std::string& raw) {
  ASSERT_EQ(0u, ds.addBook(kBook));
  switch (state) {
    case 0:
      ASSERT_EQ(0u, ds.commitChanges());
      return;
    case 1:
    case 2:
    case 4:
      ASSERT_EQ(0u, ds.addRawPage(kBook, 10, raw));
      ASSERT_EQ(0u, ds.setPageMap(kBook, "Home\n10\n"));
      ASSERT_EQ(0u, ds.commitChanges());
      if (state == 2) {
        ASSERT_EQ(0u, ds.setPage(kBook, 10, "Home\n" + tag));
      }
      break;
    default:
      ASSERT_EQ(0u, ds.commitChanges());
      ASSERT_EQ(0u, ds.addPage(kBook, 10));
      ASSERT_EQ(0u, ds.setPage(kBook, 10, "New" + tag + "\n" + tag + "new"));
      ASSERT_EQ(0u, ds.setPageMap(kBook, "New" + tag + "\n10\n"));
      break;
  }
  if (state == 4 || state == 5) {
    ASSERT_EQ(0u, ds.deletePage(kBook, 10));
    ASSERT_EQ(0u, ds.setPageMap(kBook, ""));
  }
}

const DispatchRow kPageRows[] = {
    {0, 0, " | ", " | "},
    {4, 0, "10:4 | ", " | "},
    {5, 0, "10:5 | ", " | "},
    {1, 1, "10:1:Home:base | Home=10", "10:1:Home:base | Home=10"},
    {4, 4, "10:4 | ", "10:4 | "},
    {5, 4, "10:5 | ", "10:4 | "},
    {5, 5, "10:5 | ", "10:5 | "},
    {1, 0, "10:1:Home:base | Home=10", "10:1:Home:base | Home=10"},
    {2, 0, "10:2:Home:x | Home=10", "10:2:Home:x | Home=10"},
    {3, 0, "10:3:Newx:xnew | Newx=10", "10:3:Newx:xnew | Newx=10"},
    {2, 1, "10:2:Home:x | Home=10", "10:2:Home:x | Home=10"},
    // The new page moves to a fresh id and both pages reach both sides.
    {3, 1, "10:1:Home:base 11:3:Newx:xnew | Home=10 Newx=11",
     "10:1:Home:base 11:3:Newx:xnew | Home=10 Newx=11"},
    {3, 2, "10:2:Home:y 11:3:Newx:xnew | Home=10 Newx=11", "10:2:Home:y 11:3:Newx:xnew | Home=10 Newx=11"},
    {3, 3, "10:3:Newy:ynew 11:3:Newx:xnew | Newx=11 Newy=10",
     "10:3:Newy:ynew 11:3:Newx:xnew | Newx=11 Newy=10"},
    // The deletion is carried over (the name goes with the next map rebuild).
    {4, 1, "10:4 | ", "10:4 | Home=10"},
    {5, 1, "10:1:Home:base | Home=10", "10:1:Home:base | Home=10"},
    {4, 2, "10:2:Home:y | Home=10", "10:2:Home:y | Home=10"},
    {5, 2, "10:2:Home:y | Home=10", "10:2:Home:y | Home=10"},
    {5, 3, "10:3:Newy:ynew | Newy=10", "10:3:Newy:ynew | Newy=10"},
    // Both versions survive: y's under the old id, x's under a new name.
    {2, 2, "10:2:Home:y 11:3:Home(01):x | Home(01)=11 Home=10",
     "10:2:Home:y 11:3:Home(01):x | Home(01)=11 Home=10"},
    {4, 3, "11:3:Newy:ynew | Newy=11", "11:3:Newy:ynew | Newy=11"},
};

TEST(PageDispatch, EveryRowInBothArgumentOrders) {
  const std::string raw = syncedBaseRawPage();
  for (const DispatchRow& row : kPageRows) {
    for (bool swapped : {false, true}) {
      if (swapped && row.first == row.second) continue;
      auto firstStore = memoryStore();
      auto secondStore = memoryStore();
      makePageState(*firstStore, row.first, "x", raw);
      makePageState(*secondStore, row.second, "y", raw);
      MemoryDataSource& x = swapped ? *secondStore : *firstStore;
      MemoryDataSource& y = swapped ? *firstStore : *secondStore;
      ComparisonCase c = -2;
      ASSERT_EQ(0u, getPageComparisonCase(x, y, kBook, 10, c));
      const ComparisonCase expected =
          swapped ? makeComparisonCase(row.second, row.first) : makeComparisonCase(row.first, row.second);
      ASSERT_EQ(expected, c) << row.first << "," << row.second;
      DataSourceMergeManager manager;
      EXPECT_EQ(0u, manager.processPageCase(x, y, kBook, 10, c)) << row.first << "," << row.second;
      EXPECT_EQ(row.wantFirst, describePages(*firstStore))
          << row.first << "," << row.second << " swapped " << swapped;
      EXPECT_EQ(row.wantSecond, describePages(*secondStore))
          << row.first << "," << row.second << " swapped " << swapped;
    }
  }
}

}  // namespace
