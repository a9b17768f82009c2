// DataSourceMergeManager and its parts: the comparison cases and equalisers,
// the page-id aligner, every row of the book, properties and page dispatch
// tables (outcomes checked on both sides), whole-book copy with long pages and
// damaged page maps, conflict resolution, overwriteMerge of a library,
// failures that must stop a merge, and a local mirror on either side.
#include "wiki/datasource_new/datasource_merge_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/env.h"
#include "tests/support/store_listing.h"
#include "tests/support/temp_folder.h"
#include "wiki/datasource_new/comparison_cases.h"
#include "wiki/datasource_new/file_datasource2.h"
#include "wiki/datasource_new/forwarding_datasource.h"
#include "wiki/datasource_new/local_mirror_datasource.h"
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
  std::vector<PageMapEntry> read;
  // The entries up to the first one that cannot be read.
  (void)readPageMapEntries(map, read);
  std::vector<std::pair<std::string, PageId>> entries;
  for (const PageMapEntry& entry : read) entries.emplace_back(entry.name, entry.id);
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

// Every book record: "B" for kBook, "T" for an id the store made, any other
// id as it is; its state, and for
// a live book the texts (after the title line) of its pages in map order.
std::string describeBooks(DataSourceContent& ds) {
  std::vector<std::string> books;
  DataSourceSync& s = syncOf(ds);
  const std::vector<std::string> ids = testing_support::listedBooks(s);
  for (const std::string& id : ids) {
    BookSyncRecord r{};
    EXPECT_EQ(0u, s.getBookSyncRecord(id, r));
    const bool fresh = id.rfind("MemoryBook", 0) == 0 || id.rfind("FileBook", 0) == 0;
    std::string entry = (id == kBook ? "B" : fresh ? "T" : id) + std::to_string(r[BOOK_STATE]);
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

// Book kBook holding the synchronised base page, committed. An immediate
// store has counted the page's arrival as an edit of the book; the base is
// what both sides held after the last synchronisation, where the book's
// counts agree, so they are set back to 0 (a deferred store has 0 already).
void addSyncedBook(DataSource& ds, const std::string& raw) {
  ASSERT_EQ(0u, ds.addBook(kBook));
  ASSERT_EQ(0u, ds.addRawPage(kBook, 10, raw));
  ASSERT_EQ(0u, ds.setPageMap(kBook, "Home\n10\n"));
  ASSERT_EQ(0u, ds.commitChanges());
  BookSyncRecord r{};
  ASSERT_EQ(0u, ds.getBookSyncRecord(kBook, r));
  r[BOOK_EDIT_COUNT] = r[BOOK_SYNCED_EDIT_COUNT] = 0;
  ASSERT_EQ(0u, ds.setBookSyncRecord(kBook, r));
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
          r[PAGE_SECOND_LINE_FLAG] = 99;  // must survive the write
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
          EXPECT_EQ(99u, r[PAGE_SECOND_LINE_FLAG]);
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

// The second store of the table tests and the target of the copy tests:
// memory, and the 3.0 text-file store, each deferred and immediate. An
// immediate store commits every change at once: its records are back in
// state 1 after each call, and a deleted record is purged at the delete.
struct TargetKind {
  const char* name;
  bool immediate;
  std::function<std::unique_ptr<DataSource>(const std::string& folder)> make;
};

std::unique_ptr<DataSource> fileStore(const std::string& folder, bool create = true, bool deferred = true) {
  auto store = std::make_unique<FileDataSource2>(platform::Env::system(), folder, 0, 0, deferred, false);
  EXPECT_EQ(0u, store->fullyInitialise(create));
  return store;
}

const TargetKind kTargets[] = {
    {"memory", false, [](const std::string&) -> std::unique_ptr<DataSource> { return memoryStore(); }},
    {"file", false, [](const std::string& folder) { return fileStore(folder); }},
    {"memory immediate", true,
     [](const std::string&) -> std::unique_ptr<DataSource> { return memoryStore(false); }},
    {"file immediate", true, [](const std::string& folder) { return fileStore(folder, true, false); }},
};

bool isFileKind(const TargetKind& kind) { return std::string(kind.name).rfind("file", 0) == 0; }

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
  // Both maps name the page otherwise than its title "Home": after a
  // renumbering both maps are rebuilt from the titles.
  for (auto [ds, id] : {std::pair{x.get(), 12}, std::pair{y.get(), 15}}) {
    ASSERT_EQ(0u, ds->addBook(kBook));
    ASSERT_EQ(0u, ds->addRawPage(kBook, id, raw));
    ASSERT_EQ(0u, ds->setPageMap(kBook, "Old\n" + std::to_string(id) + "\n"));
    ASSERT_EQ(0u, ds->commitChanges());
  }
  DataSourceMergeManager manager;
  EXPECT_EQ(0u, manager.alignPageIds(*x, *x, *y, *y, kBook));
  EXPECT_EQ("15:1:Home:base | Home=15", describePages(*x));
  EXPECT_EQ("15:1:Home:base | Home=15", describePages(*y));
  EXPECT_EQ(std::vector<PageId>{15}, manager.processedPages());
}

TEST(PageIdAlignment, TwoPagesOnOneIdArePulledApart) {
  // y's page moves: copied, deleted, then purged. An immediate store has
  // purged it at the delete, and no deleted record keeps id 13 taken.
  for (const TargetKind& kind : kTargets) {
    SCOPED_TRACE(kind.name);
    testing_support::TempFolder folder;
    auto x = memoryStore();
    auto y = kind.make(folder / "lib");
    for (auto [ds, tag] : {std::pair<DataSource*, const char*>{x.get(), "x"}, {y.get(), "y"}}) {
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
    EXPECT_EQ(kind.immediate ? "13:1:Py:y | Py=13" : "13:5 14:3:Py:y | Py=14", describePages(*y));
    EXPECT_TRUE(manager.processedPages().empty());  // x has no page 13 or 14
  }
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
void makeBookState(DataSource& ds, uint32_t state, const std::string& tag, const std::string& raw) {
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

// One row of a dispatch table: the states made on the first store (always
// deferred memory) and on the second, and both stores afterwards. When the
// second store is immediate, the want*Immediate texts hold where they differ
// (nullptr: as against a deferred store): what it sends carries its state 1,
// and what it deletes is gone. It never holds state 3, 4 or 5 (a book or
// page of its own is committed at once), so rows with such a second state
// are not run for it; its state 2 is a record in state 1 whose synchronised
// count is ahead of the other side's.
struct DispatchRow {
  uint32_t first, second;
  const char* wantFirst;
  const char* wantSecond;
  const char* wantFirstImmediate = nullptr;
  const char* wantSecondImmediate = nullptr;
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
    {2, 1, "B2:x", "B2:x", nullptr, "B1:x"},
    // Both books survive: the new one under a fresh id on both sides.
    {3, 1, "B1:base T3:xnew", "B1:base T3:xnew"},
    {3, 2, "B2:y T3:xnew", "B2:y T3:xnew", "B1:y T3:xnew", "B1:y T3:xnew"},
    {3, 3, "B3:ynew T3:xnew", "B3:ynew T3:xnew"},
    {4, 1, "B4", "B4", nullptr, ""},
    {5, 1, "B1:base", "B1:base"},
    {4, 2, "B2:y", "B2:y", "B1:y", "B1:y"},
    {5, 2, "B2:y", "B2:y", "B1:y", "B1:y"},
    {5, 3, "B3:ynew", "B3:ynew"},
    // Equal merge modes: the pages are merged; both versions of page 10 survive.
    {2, 2, "B2:y,x", "B2:y,x", nullptr, "B1:y,x"},
    {4, 3, "T3:ynew", "T3:ynew"},
};

std::string wantFirst(const DispatchRow& row, const TargetKind& kind) {
  return kind.immediate && row.wantFirstImmediate != nullptr ? row.wantFirstImmediate : row.wantFirst;
}

std::string wantSecond(const DispatchRow& row, const TargetKind& kind) {
  return kind.immediate && row.wantSecondImmediate != nullptr ? row.wantSecondImmediate : row.wantSecond;
}

// Runs a dispatch table over every target kind in both argument orders: the
// row's states are made on a deferred memory store and on the target with
// makeState(store, state, tag, raw); the case that compare(x, y, c) answers
// must be the row's, process(manager, x, y, c) must answer 0, and
// describe(store) must give the row's texts for both stores afterwards.
template <size_t N, typename MakeState, typename Compare, typename Process, typename Describe>
void runDispatchTable(const DispatchRow (&rows)[N], MakeState makeState, Compare compare, Process process,
                      Describe describe) {
  const std::string raw = syncedBaseRawPage();
  for (const TargetKind& kind : kTargets) {
    for (const DispatchRow& row : rows) {
      for (bool swapped : {false, true}) {
        if (swapped && row.first == row.second) continue;
        if (kind.immediate && row.second >= 3) continue;
        SCOPED_TRACE(std::string(kind.name) + " " + std::to_string(row.first) + "," +
                     std::to_string(row.second) + (swapped ? " swapped" : ""));
        testing_support::TempFolder folder;
        auto firstStore = memoryStore();
        auto secondStore = kind.make(folder / "lib");
        makeState(*firstStore, row.first, "x", raw);
        makeState(*secondStore, row.second, "y", raw);
        DataSource& x = swapped ? *secondStore : static_cast<DataSource&>(*firstStore);
        DataSource& y = swapped ? static_cast<DataSource&>(*firstStore) : *secondStore;
        ComparisonCase c = -2;
        ASSERT_EQ(0u, compare(x, y, c));
        const ComparisonCase expected =
            swapped ? makeComparisonCase(row.second, row.first) : makeComparisonCase(row.first, row.second);
        ASSERT_EQ(expected, c) << row.first << "," << row.second;
        DataSourceMergeManager manager;
        EXPECT_EQ(0u, process(manager, x, y, c)) << row.first << "," << row.second;
        EXPECT_EQ(wantFirst(row, kind), describe(*firstStore));
        EXPECT_EQ(wantSecond(row, kind), describe(*secondStore));
      }
    }
  }
}

TEST(BookDispatch, EveryRowInBothArgumentOrders) {
  runDispatchTable(
      kBookRows, makeBookState,
      [](DataSource& x, DataSource& y, ComparisonCase& c) { return getBookComparisonCase(x, y, kBook, c); },
      [](DataSourceMergeManager& manager, DataSource& x, DataSource& y, ComparisonCase c) {
        return manager.processBookCase(x, y, kBook, c);
      },
      describeBooks);
}

TEST(BookDispatch, BothModifiedWithDifferentMergeModesTheHigherRankedStoreWins) {
  // The loser deletes and then purges its book before taking the winner's.
  const std::string raw = syncedBaseRawPage();
  for (const TargetKind& kind : kTargets) {
    for (bool yRanksHigher : {false, true}) {
      SCOPED_TRACE(std::string(kind.name) + (yRanksHigher ? " y wins" : " x wins"));
      testing_support::TempFolder folder;
      auto x = memoryStore();
      auto y = kind.make(folder / "lib");
      makeBookState(*x, 2, "x", raw);
      makeBookState(*y, 2, "y", raw);
      BookSyncRecord r{};
      ASSERT_EQ(0u, x->getBookSyncRecord(kBook, r));
      r[BOOK_MERGE_MODE] = 1;
      ASSERT_EQ(0u, x->setBookSyncRecord(kBook, r));
      // The deferred file store's rank 5 beats the deferred memory store's 6,
      // which beats the memory store's 7.
      y->setIntProperty(IP_TYPE, yRanksHigher ? 3 : 0);
      DataSourceMergeManager manager;
      EXPECT_EQ(0u, manager.processBookCase(*x, *y, kBook, makeComparisonCase(2, 2)));
      // The copy takes the winner's record, state included.
      const char* want = !yRanksHigher ? "B2:x" : kind.immediate ? "B1:y" : "B2:y";
      EXPECT_EQ(want, describeBooks(*x));
      EXPECT_EQ(want, describeBooks(*y));
      BookSyncRecord rx{};
      BookSyncRecord ry{};
      ASSERT_EQ(0u, x->getBookSyncRecord(kBook, rx));
      ASSERT_EQ(0u, y->getBookSyncRecord(kBook, ry));
      EXPECT_EQ(rx, ry);  // the loser took the winner's record, merge mode included
      EXPECT_EQ(yRanksHigher ? 0u : 1u, rx[BOOK_MERGE_MODE]);
    }
  }
}

// Case (2,1) of a book that x has synchronised further (with a third side):
// y takes x's edit count and synchronised edit count, so that the next
// comparison finds the book unchanged on both sides.
TEST(BookDispatch, ModifiedOnOneSideTheOtherTakesItsCounts) {
  const std::string raw = syncedBaseRawPage();
  for (const TargetKind& kind : kTargets) {
    SCOPED_TRACE(kind.name);
    testing_support::TempFolder folder;
    auto x = memoryStore();
    auto y = kind.make(folder / "lib");
    for (auto [ds, count] : {std::pair<DataSource*, uint32_t>{x.get(), 7}, {y.get(), 3}}) {
      addSyncedBook(*ds, raw);
      BookSyncRecord r{};
      ASSERT_EQ(0u, ds->getBookSyncRecord(kBook, r));
      r[BOOK_EDIT_COUNT] = r[BOOK_SYNCED_EDIT_COUNT] = count;
      ASSERT_EQ(0u, ds->setBookSyncRecord(kBook, r));
    }
    ComparisonCase c = -2;
    ASSERT_EQ(0u, getBookComparisonCase(*x, *y, kBook, c));
    ASSERT_EQ(makeComparisonCase(2, 1), c);
    DataSourceMergeManager manager;
    EXPECT_EQ(0u, manager.processBookCase(*x, *y, kBook, c));
    BookSyncRecord r{};
    ASSERT_EQ(0u, y->getBookSyncRecord(kBook, r));
    EXPECT_EQ(1u, r[BOOK_STATE]);
    EXPECT_EQ(7u, r[BOOK_EDIT_COUNT]);
    EXPECT_EQ(7u, r[BOOK_SYNCED_EDIT_COUNT]);
    ASSERT_EQ(0u, getBookComparisonCase(*x, *y, kBook, c));
    EXPECT_EQ(makeComparisonCase(1, 1), c);
  }
}

// The closing equaliser runs after every book and page case, also after one
// that does nothing: the side that is behind takes the larger edit count.
TEST(Dispatch, CaseWithoutAnActionStillEqualisesTheEditCounts) {
  const std::string raw = syncedBaseRawPage();
  for (bool page : {false, true}) {
    SCOPED_TRACE(page ? "page" : "book");
    auto x = memoryStore();
    auto y = memoryStore();
    for (auto [ds, count] : {std::pair<MemoryDataSource*, uint32_t>{x.get(), 3}, {y.get(), 5}}) {
      addSyncedBook(*ds, raw);
      if (page) {
        PageSyncRecord r{};
        ASSERT_EQ(0u, ds->getPageSyncRecord(kBook, 10, r));
        r[PAGE_EDIT_COUNT] = count;
        ASSERT_EQ(0u, ds->setPageSyncRecord(kBook, 10, r));
      } else {
        BookSyncRecord r{};
        ASSERT_EQ(0u, ds->getBookSyncRecord(kBook, r));
        r[BOOK_EDIT_COUNT] = count;
        ASSERT_EQ(0u, ds->setBookSyncRecord(kBook, r));
      }
    }
    ComparisonCase c = -2;
    DataSourceMergeManager manager;
    if (page) {
      ASSERT_EQ(0u, getPageComparisonCase(*x, *y, kBook, 10, c));
      ASSERT_EQ(makeComparisonCase(1, 1), c);
      EXPECT_EQ(0u, manager.processPageCase(*x, *y, kBook, 10, c));
    } else {
      ASSERT_EQ(0u, getBookComparisonCase(*x, *y, kBook, c));
      ASSERT_EQ(makeComparisonCase(1, 1), c);
      EXPECT_EQ(0u, manager.processBookCase(*x, *y, kBook, c));
    }
    for (auto [ds, state] : {std::pair<MemoryDataSource*, uint64_t>{x.get(), 2}, {y.get(), 1}}) {
      if (page) {
        PageSyncRecord r{};
        ASSERT_EQ(0u, ds->getPageSyncRecord(kBook, 10, r));
        EXPECT_EQ(state, r[PAGE_STATE]);
        EXPECT_EQ(5u, r[PAGE_EDIT_COUNT]);
      } else {
        BookSyncRecord r{};
        ASSERT_EQ(0u, ds->getBookSyncRecord(kBook, r));
        EXPECT_EQ(state, r[BOOK_STATE]);
        EXPECT_EQ(5u, r[BOOK_EDIT_COUNT]);
      }
    }
  }
}

// ---- Properties dispatch table ----------------------------------------------------------

TEST(PropertiesDispatch, EveryActingRowAndTheRest) {
  struct Row {
    uint32_t propsX, propsY;
    int32_t typeY;
    const char* want;  // intrinsic/local/propertyState/propertyEditCount on both sides
    uint32_t wantBookStateY;
    const char *wantMapX, *wantMapY;
  };
  // x's page is changed in every row: x's book is in state 2, y's in 1, and a
  // header copied to y must leave y's own book state. Both maps name page 10
  // "Old" although its title is "Home": the receiving side's map is rebuilt
  // from the titles (both maps in (2,2)), the sending side's is left alone.
  const Row rows[] = {
      {2, 1, 1, "props-x/local-x/2/2", 1, "Old\n10\n", "Home\n10\n"},
      {1, 2, 1, "props-y/local-y/2/2", 1, "Home\n10\n", "Old\n10\n"},
      {2, 2, 1, "props-x/local-x/2/2", 1, "Home\n10\n", "Home\n10\n"},  // same rank: x wins
      {2, 2, 3, "props-y/local-y/2/2", 1, "Home\n10\n", "Home\n10\n"},  // y ranks higher
  };
  const std::string raw = syncedBaseRawPage();
  for (const Row& row : rows) {
    auto x = memoryStore();
    auto y = memoryStore();
    for (auto [ds, tag, props] :
         {std::tuple{x.get(), "x", row.propsX}, std::tuple{y.get(), "y", row.propsY}}) {
      ASSERT_EQ(0u, ds->addBook(kBook));
      ASSERT_EQ(0u, ds->addRawPage(kBook, 10, raw));
      ASSERT_EQ(0u, ds->setPageMap(kBook, "Old\n10\n"));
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
      std::string map;
      ASSERT_EQ(0u, ds->getPageMap(kBook, map));
      EXPECT_EQ(ds == y.get() ? row.wantMapY : row.wantMapX, map)
          << row.propsX << "," << row.propsY << " type " << row.typeY;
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
void makePageState(DataSource& ds, uint32_t state, const std::string& tag, const std::string& raw) {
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
    // The receiving side takes the sender's record, state included, without
    // a commit: the immediate store too holds the page in state 2.
    {2, 1, "10:2:Home:x | Home=10", "10:2:Home:x | Home=10"},
    // The new page moves to a fresh id and both pages reach both sides.
    {3, 1, "10:1:Home:base 11:3:Newx:xnew | Home=10 Newx=11",
     "10:1:Home:base 11:3:Newx:xnew | Home=10 Newx=11"},
    {3, 2, "10:2:Home:y 11:3:Newx:xnew | Home=10 Newx=11", "10:2:Home:y 11:3:Newx:xnew | Home=10 Newx=11",
     "10:1:Home:y 11:3:Newx:xnew | Home=10 Newx=11", "10:1:Home:y 11:3:Newx:xnew | Home=10 Newx=11"},
    {3, 3, "10:3:Newy:ynew 11:3:Newx:xnew | Newx=11 Newy=10",
     "10:3:Newy:ynew 11:3:Newx:xnew | Newx=11 Newy=10"},
    // The deletion is carried over (the name goes with the next map rebuild).
    {4, 1, "10:4 | ", "10:4 | Home=10", nullptr, " | Home=10"},
    {5, 1, "10:1:Home:base | Home=10", "10:1:Home:base | Home=10"},
    {4, 2, "10:2:Home:y | Home=10", "10:2:Home:y | Home=10", "10:1:Home:y | Home=10",
     "10:1:Home:y | Home=10"},
    {5, 2, "10:2:Home:y | Home=10", "10:2:Home:y | Home=10", "10:1:Home:y | Home=10",
     "10:1:Home:y | Home=10"},
    {5, 3, "10:3:Newy:ynew | Newy=10", "10:3:Newy:ynew | Newy=10"},
    // Both versions survive: y's under the old id, x's under a new name.
    {2, 2, "10:2:Home:y 11:3:Home(01):x | Home(01)=11 Home=10",
     "10:2:Home:y 11:3:Home(01):x | Home(01)=11 Home=10", "10:1:Home:y 11:3:Home(01):x | Home(01)=11 Home=10",
     "10:1:Home:y 11:3:Home(01):x | Home(01)=11 Home=10"},
    {4, 3, "11:3:Newy:ynew | Newy=11", "11:3:Newy:ynew | Newy=11"},
};

TEST(PageDispatch, EveryRowInBothArgumentOrders) {
  runDispatchTable(
      kPageRows, makePageState,
      [](DataSource& x, DataSource& y, ComparisonCase& c) {
        return getPageComparisonCase(x, y, kBook, 10, c);
      },
      [](DataSourceMergeManager& manager, DataSource& x, DataSource& y, ComparisonCase c) {
        return manager.processPageCase(x, y, kBook, 10, c);
      },
      [](DataSourceContent& ds) { return describePages(ds); });
}

// ---- Page operations ---------------------------------------------------------------------

// A store with book kBook and the given pages (id, text) and page map.
std::unique_ptr<MemoryDataSource> storeWithPages(const std::vector<std::pair<PageId, std::string>>& pages,
                                                 const std::string& map, bool commit = true) {
  auto ds = memoryStore();
  EXPECT_EQ(0u, ds->addBook(kBook));
  for (const auto& [id, text] : pages) {
    EXPECT_EQ(0u, ds->addPage(kBook, id));
    EXPECT_EQ(0u, ds->setPage(kBook, id, text));
  }
  EXPECT_EQ(0u, ds->setPageMap(kBook, map));
  if (commit) {
    EXPECT_EQ(0u, ds->commitChanges());
  }
  return ds;
}

TEST(CopyPage, ClashingNameBecomesUniqueOnBothSides) {
  struct Row {
    const char* what;
    std::vector<std::pair<PageId, std::string>> fromPages, toPages;
    const char *fromMap, *toMap;
    const char *wantFrom, *wantTo;
  };
  const Row rows[] = {
      {"free name",
       {{12, "Home\nfrom"}},
       {{10, "Start\nother"}},
       "Home\n12\n",
       "Start\n10\n",
       "12:1:Home:from | Home=12",
       "10:1:Start:other 12:1:Home:from | Home=12 Start=10"},
      {"clash",
       {{12, "Home\nfrom"}},
       {{10, "Home\nother"}},
       "Home\n12\n",
       "Home\n10\n",
       "12:2:Home(01):from | Home(01)=12",
       "10:1:Home:other 12:2:Home(01):from | Home(01)=12 Home=10"},
      {"clash, (01) taken on the receiving side",
       {{12, "Home\nfrom"}},
       {{10, "Home\nother"}, {11, "Home(01)\no"}},
       "Home\n12\n",
       "Home\n10\nHome(01)\n11\n",
       "12:2:Home(02):from | Home(02)=12",
       "10:1:Home:other 11:1:Home(01):o 12:2:Home(02):from | Home(01)=11 Home(02)=12 Home=10"},
      {"clash, (01) taken on the sending side",
       {{12, "Home\nfrom"}, {13, "Home(01)\nf"}},
       {{10, "Home\nother"}},
       "Home\n12\nHome(01)\n13\n",
       "Home\n10\n",
       "12:2:Home(02):from 13:1:Home(01):f | Home(01)=13 Home(02)=12",
       "10:1:Home:other 12:2:Home(02):from | Home(02)=12 Home=10"},
      {"id in use: the receiving book's next new id",
       {{12, "Home\nfrom"}},
       {{10, "Start\na"}, {12, "Other\nb"}},
       "Home\n12\n",
       "Start\n10\nOther\n12\n",
       "12:1:Home:from | Home=12",
       "10:1:Start:a 11:1:Home:from 12:1:Other:b | Home=11 Other=12 Start=10"},
  };
  for (const Row& row : rows) {
    auto from = storeWithPages(row.fromPages, row.fromMap);
    auto to = storeWithPages(row.toPages, row.toMap);
    DataSourceMergeManager manager;
    EXPECT_EQ(0u, manager.CopyPage(*from, kBook, 12, *to, kBook)) << row.what;
    EXPECT_EQ(row.wantFrom, describePages(*from)) << row.what;
    EXPECT_EQ(row.wantTo, describePages(*to)) << row.what;
  }
}

TEST(CopyPage, UniqueNameThatWouldNotFitAMapLineFails) {
  for (auto [length, want] :
       {std::pair{size_t{123}, 0u}, std::pair{size_t{124}, 7002u}, std::pair{size_t{125}, 7003u}}) {
    const std::string name(length, 'n');
    auto from = storeWithPages({{12, name + "\nfrom"}}, name + "\n12\n");
    auto to = storeWithPages({{10, name + "\nother"}}, name + "\n10\n");
    DataSourceMergeManager manager;
    EXPECT_EQ(want, manager.CopyPage(*from, kBook, 12, *to, kBook)) << length;
    if (want != 0) {
      EXPECT_EQ("12:1:" + name + ":from | " + name + "=12", describePages(*from));
      EXPECT_EQ("10:1:" + name + ":other | " + name + "=10", describePages(*to));
    } else {
      EXPECT_EQ("12:2:" + name + "(01):from | " + name + "(01)=12", describePages(*from));
    }
  }
}

TEST(CopyPage, PageWithoutMapEntryIsRefusedAsAnUnknownId) {
  auto from = storeWithPages({{12, "Home\nfrom"}}, "");
  auto to = storeWithPages({}, "");
  DataSourceMergeManager manager;
  EXPECT_EQ(406u, manager.CopyPage(*from, kBook, 12, *to, kBook));
  EXPECT_EQ(406u, lastErrorCode());
  EXPECT_EQ(" | ", describePages(*to));
}

TEST(PageOperations, RewritePageTitle) {
  const std::pair<const char*, const char*> rows[] = {
      {"Old\nrest\nmore", "New\nrest\nmore"},
      {"Solo", "New"},  // no line feed: the whole text is the title
      {"\nbody", "New\nbody"},
  };
  for (auto [before, after] : rows) {
    auto ds = storeWithPages({{10, before}}, "Old\n10\n");
    DataSourceMergeManager manager;
    EXPECT_EQ(0u, manager.rewritePageTitle(*ds, kBook, 10, "New"));
    std::string text;
    ASSERT_EQ(0u, ds->getPage(kBook, 10, text));
    EXPECT_EQ(after, text);
  }
}

TEST(PageOperations, RenumberPageMovesItAndMarksItHandled) {
  auto ds = storeWithPages({{10, "Home\na"}, {11, "Next\nb"}}, "Home\n10\nNext\n11\n");
  DataSourceMergeManager manager;
  PageId moved = 0;
  EXPECT_EQ(0u, manager.renumberPage(*ds, kBook, 10, moved));
  EXPECT_EQ(12, moved);
  EXPECT_EQ("11:1:Next:b 12:1:Home:a | Home=12 Next=11", describePages(*ds));
  EXPECT_EQ(std::vector<PageId>{12}, manager.processedPages());
  EXPECT_EQ(406u, manager.renumberPage(*ds, kBook, 10, moved));  // no longer in the map
}

TEST(PageOperations, MakeUniquePageName) {
  std::string out;
  DataSourceMergeManager::makeUniquePageName("Home\n10\n", "", "Home", out);
  EXPECT_EQ("Home(01)", out);
  std::string crowded;
  for (int n = 1; n <= 99; ++n)
    crowded +=
        "Home(" + std::string(n < 10 ? "0" : "") + std::to_string(n) + ")\n" + std::to_string(n + 10) + "\n";
  DataSourceMergeManager::makeUniquePageName(crowded, "Home(100)\n5\n", "Home", out);
  EXPECT_EQ("Home(101)", out);  // no upper bound on the counter
}

// ---- Conflict resolution -------------------------------------------------------------------

TEST(ConflictResolution, BothVersionsSurviveLinkedAsConflictPartners) {
  const std::string raw = syncedBaseRawPage("Home\nl2\nl3\nbody");
  auto x = memoryStore();
  auto y = memoryStore();
  addSyncedBook(*x, raw);
  addSyncedBook(*y, raw);
  PageSyncRecord r{};
  ASSERT_EQ(0u, x->getPageSyncRecord(kBook, 10, r));
  const uint64_t originalStamp = r[PAGE_CREATION_STAMP];
  r[PAGE_SECOND_LINE_FLAG] = 77;  // carried to the duplicate
  ASSERT_EQ(0u, x->setPageSyncRecord(kBook, 10, r));
  ASSERT_EQ(0u, x->setPage(kBook, 10, "Home\nl2\nl3\nbody-x"));
  ASSERT_EQ(0u, y->setPage(kBook, 10, "Home\nl2\nl3\nbody-y"));

  DataSourceMergeManager manager;
  ASSERT_EQ(0u, manager.mergePages(*x, *y, kBook));

  PageSyncRecord duplicateOnX{};
  ASSERT_EQ(0u, x->getPageSyncRecord(kBook, 11, duplicateOnX));
  for (MemoryDataSource* ds : {x.get(), y.get()}) {
    std::string text;
    ASSERT_EQ(0u, ds->getPage(kBook, 10, text));
    EXPECT_EQ("Home\nl2\nl3\nbody-y", text);
    ASSERT_EQ(0u, ds->getPage(kBook, 11, text));
    EXPECT_EQ("Home(01)\nl2\nl3\nbody-x", text);
    std::string map;
    ASSERT_EQ(0u, ds->getPageMap(kBook, map));
    EXPECT_EQ("Home\n10\nHome(01)\n11\n", map);
    PageSyncRecord page{};
    PageSyncRecord duplicate{};
    ASSERT_EQ(0u, ds->getPageSyncRecord(kBook, 10, page));
    ASSERT_EQ(0u, ds->getPageSyncRecord(kBook, 11, duplicate));
    EXPECT_EQ(originalStamp, page[PAGE_CREATION_STAMP]);
    EXPECT_EQ(duplicateOnX[PAGE_CREATION_STAMP], duplicate[PAGE_CREATION_STAMP]);
    EXPECT_NE(originalStamp, duplicate[PAGE_CREATION_STAMP]);
    EXPECT_EQ(duplicate[PAGE_CREATION_STAMP], page[PAGE_CONFLICT_PARTNER_STAMP]);
    EXPECT_EQ(originalStamp, duplicate[PAGE_CONFLICT_PARTNER_STAMP]);
    EXPECT_EQ(77u, duplicate[PAGE_SECOND_LINE_FLAG]);
    EXPECT_EQ(0u, page[PAGE_SECOND_LINE_FLAG]);  // y's version, y's record
  }
  EXPECT_EQ((std::vector<PageId>{11, 10}), manager.processedPages());
}

TEST(ConflictResolution, OnlyTheFirstThreeLinesDifferXWins) {
  const std::string raw = syncedBaseRawPage("Home\nl2\nl3\nbody");
  auto x = memoryStore();
  auto y = memoryStore();
  addSyncedBook(*x, raw);
  addSyncedBook(*y, raw);
  ASSERT_EQ(0u, x->setPage(kBook, 10, "Home\nl2-x\nl3\nbody"));
  ASSERT_EQ(0u, y->setPage(kBook, 10, "Home\nl2-y\nl3-y\nbody"));
  DataSourceMergeManager manager;
  ASSERT_EQ(0u, manager.mergePages(*x, *y, kBook));
  for (MemoryDataSource* ds : {x.get(), y.get()}) {
    std::string text;
    ASSERT_EQ(0u, ds->getPage(kBook, 10, text));
    EXPECT_EQ("Home\nl2-x\nl3\nbody", text);
    EXPECT_EQ(std::vector<PageId>{10}, pageIds(*ds, kBook));
  }
}

// Called on its own, as any caller may: the page ends with one edit count on
// both sides, the larger one.
TEST(ConflictResolution, EqualBodiesEndWithEqualEditCounts) {
  const std::string raw = syncedBaseRawPage("Home\nl2\nl3\nbody");
  auto x = memoryStore();
  auto y = memoryStore();
  addSyncedBook(*x, raw);
  addSyncedBook(*y, raw);
  ASSERT_EQ(0u, x->setPage(kBook, 10, "Home\nl2-x\nl3\nbody"));
  ASSERT_EQ(0u, y->setPage(kBook, 10, "Home\nl2-y\nl3\nbody"));
  PageSyncRecord r{};
  ASSERT_EQ(0u, x->getPageSyncRecord(kBook, 10, r));
  r[PAGE_EDIT_COUNT] = 6;
  ASSERT_EQ(0u, x->setPageSyncRecord(kBook, 10, r));
  DataSourceMergeManager manager;
  ASSERT_EQ(0u, manager.resolvePageConflict(*x, *y, kBook, 10));
  std::string text;
  ASSERT_EQ(0u, y->getPage(kBook, 10, text));
  EXPECT_EQ("Home\nl2-x\nl3\nbody", text);
  ASSERT_EQ(0u, y->getPageSyncRecord(kBook, 10, r));
  EXPECT_EQ(6u, r[PAGE_EDIT_COUNT]);
}

// x would hand out id 11 for the duplicate, but y has a page 11 of its own:
// the duplicate takes 12, and every page reaches both sides under its id.
TEST(ConflictResolution, DuplicateIdIsFreeOnBothSides) {
  const std::string raw = syncedBaseRawPage("Home\nl2\nl3\nbody");
  auto x = memoryStore();
  auto y = memoryStore();
  addSyncedBook(*x, raw);
  addSyncedBook(*y, raw);
  ASSERT_EQ(0u, y->addPage(kBook, 11));
  ASSERT_EQ(0u, y->setPage(kBook, 11, "Other\ny"));
  ASSERT_EQ(0u, y->setPageMap(kBook, "Home\n10\nOther\n11\n"));
  ASSERT_EQ(0u, x->setPage(kBook, 10, "Home\nl2\nl3\nbody-x"));
  ASSERT_EQ(0u, y->setPage(kBook, 10, "Home\nl2\nl3\nbody-y"));
  DataSourceMergeManager manager;
  ASSERT_EQ(0u, manager.mergePages(*x, *y, kBook));
  const std::string want =
      "10:2:Home:l2\nl3\nbody-y 11:3:Other:y 12:3:Home(01):l2\nl3\nbody-x | Home(01)=12 Home=10 Other=11";
  EXPECT_EQ(want, describePages(*x));
  EXPECT_EQ(want, describePages(*y));
}

TEST(ConflictResolution, DuplicateNameLimits) {
  struct Row {
    size_t nameLength;
    uint32_t mergeMode;
    uint32_t want;
  };
  const Row rows[] = {
      {123, 1, 0},     // 127 bytes with the counter
      {124, 1, 7002},  // exactly 128
      {125, 1, 7003},  // 129
      {126, 1, 7003},
      // The limit holds whatever the merge mode: a longer name could not be a
      // page's title (titles are cut at 127 bytes), so a rebuilt map would lose it.
      {124, 0, 7002},
      {125, 0, 7003},
      {123, 0, 0},
  };
  for (const Row& row : rows) {
    const std::string name(row.nameLength, 'n');
    auto ds = storeWithPages({{10, name + "\ntext"}}, name + "\n10\n");
    BookSyncRecord r{};
    ASSERT_EQ(0u, ds->getBookSyncRecord(kBook, r));
    r[BOOK_MERGE_MODE] = row.mergeMode;
    ASSERT_EQ(0u, ds->setBookSyncRecord(kBook, r));
    DataSourceMergeManager manager;
    std::string newName = "unchanged";
    EXPECT_EQ(row.want, manager.duplicatePageAs(*ds, kBook, 10, 20, newName)) << row.nameLength;
    std::string text;
    if (row.want == 0) {
      EXPECT_EQ(name + "(01)", newName);
      ASSERT_EQ(0u, ds->getPage(kBook, 20, text));
      EXPECT_EQ(name + "(01)\ntext", text);
    } else {
      EXPECT_EQ(row.want, lastErrorCode());
      EXPECT_EQ("unchanged", newName);
      EXPECT_EQ(301u, ds->getPage(kBook, 20, text));  // nothing was made
      std::string map;
      ASSERT_EQ(0u, ds->getPageMap(kBook, map));
      EXPECT_EQ(name + "\n10\n", map);
    }
  }
}

TEST(ConflictResolution, DuplicateTakesTheFirstFreeCounter) {
  auto ds = storeWithPages({{10, "Home\na"}, {11, "Home(01)\nb"}}, "Home\n10\nHome(01)\n11\n");
  DataSourceMergeManager manager;
  std::string newName;
  EXPECT_EQ(0u, manager.duplicatePageAs(*ds, kBook, 10, 30, newName));
  EXPECT_EQ("Home(02)", newName);
  EXPECT_EQ("10:1:Home:a 11:1:Home(01):b 30:3:Home(02):a | Home(01)=11 Home(02)=30 Home=10",
            describePages(*ds));
}

// ---- Whole-book copy ----------------------------------------------------------------------

// Text of the given length: a title line, then every byte value but NUL.
std::string longText(size_t length) {
  std::string text = "Long page\n";
  for (size_t i = 0; text.size() < length; ++i) text += static_cast<char>(1 + i % 255);
  return text;
}

TEST(CopyBook, SeventyThousandBytePageArrivesWhole) {
  const std::string text = longText(70000);
  for (const TargetKind& kind : kTargets) {
    testing_support::TempFolder folder;
    auto from = storeWithPages({{10, "Home\nshort"}, {11, text}}, "Home\n10\nLong page\n11\n");
    {
      auto to = kind.make(folder / "lib");
      DataSourceMergeManager manager;
      ASSERT_EQ(0u, manager.copyBook(*from, kBook, *to, kBook)) << kind.name;
      std::string copied;
      ASSERT_EQ(0u, to->getPage(kBook, 11, copied));
      EXPECT_EQ(text, copied) << kind.name;
      std::string raw, rawFrom;
      ASSERT_EQ(0u, to->getRawPage(kBook, 11, raw));
      ASSERT_EQ(0u, from->getRawPage(kBook, 11, rawFrom));
      EXPECT_EQ(70080u, raw.size());
      EXPECT_EQ(rawFrom, raw);
      ASSERT_EQ(0u, to->commitChanges());
    }
    if (isFileKind(kind)) {
      auto reopened = fileStore(folder / "lib", false);
      std::string copied;
      ASSERT_EQ(0u, reopened->getPage(kBook, 11, copied));
      EXPECT_EQ(text, copied);
    }
  }
}

TEST(CopyBook, DamagedPageMapStopsTheCopy) {
  struct Row {
    const char* map;
    uint32_t want;
    std::vector<PageId> copied;
  };
  const Row rows[] = {
      {"A\n10\nB\n", 400, {10}},           // a name at the end without id line
      {"A\n10\nB\n\nC\n12\n", 400, {10}},  // an empty id line; C is not reached
      {"A\n-3\nB\n11\n", 401, {}},         // negative id
      {"A\n10\nGone\n99\n", 301, {10}},    // the store's code passes up
      {"A\n10\n\nC\n12\n", 0, {10}},       // an empty name line ends the map
  };
  for (const Row& row : rows) {
    auto from = storeWithPages({{10, "A\na"}, {11, "B\nb"}, {12, "C\nc"}}, row.map);
    auto to = memoryStore();
    DataSourceMergeManager manager;
    EXPECT_EQ(row.want, manager.copyBook(*from, kBook, *to, kBook)) << row.map;
    EXPECT_EQ(row.copied, pageIds(*to, kBook)) << row.map;
    BookSyncRecord r{};
    ASSERT_EQ(0u, to->getBookSyncRecord(kBook, r));
    // The header is copied last: after a failure the book is still the new, empty one.
    EXPECT_EQ(row.want == 0 ? 1u : 3u, r[BOOK_STATE]) << row.map;
  }
}

TEST(CopyBook, LongNamesDoNotShiftTheWalk) {
  const std::string longName(300, 'L');
  auto from = storeWithPages({{10, longName + "\na"}, {11, "B\nb"}}, longName + "\n10\nB\n11\n");
  auto to = memoryStore();
  DataSourceMergeManager manager;
  EXPECT_EQ(0u, manager.copyBook(*from, kBook, *to, kBook));
  EXPECT_EQ((std::vector<PageId>{10, 11}), pageIds(*to, kBook));
  std::string map;
  ASSERT_EQ(0u, to->getPageMap(kBook, map));
  EXPECT_EQ(longName + "\n10\nB\n11\n", map);
}

TEST(CopyBook, ExistingBookIsRefusedAsAlreadyThere) {
  auto from = storeWithPages({{10, "A\na"}}, "A\n10\n");
  auto to = storeWithPages({}, "");
  DataSourceMergeManager manager;
  EXPECT_EQ(100u, manager.copyBook(*from, kBook, *to, kBook));
}

// ---- Book passes ----------------------------------------------------------------------------

TEST(MergeBooks, BookNoLongerSharedIsRemovedFromTheOtherSide) {
  // The other side deletes and then purges the book; an immediate store has
  // purged it at the delete.
  for (const TargetKind& kind : kTargets) {
    SCOPED_TRACE(kind.name);
    testing_support::TempFolder folder;
    auto x = storeWithPages({{10, "A\na"}}, "A\n10\n");
    BookSyncRecord r{};
    ASSERT_EQ(0u, x->getBookSyncRecord(kBook, r));
    r[BOOK_SHARED] = 0;
    ASSERT_EQ(0u, x->setBookSyncRecord(kBook, r));
    auto y = kind.make(folder / "lib");
    DataSourceMergeManager manager;
    EXPECT_EQ(0u, manager.mergeBooks(*x, *y));  // copied, then removed again
    EXPECT_EQ("", describeBooks(*y));
    EXPECT_EQ("B1:a", describeBooks(*x));

    // A deleted book is not copied, so the other side lacks it: 101 ends the pass.
    ASSERT_EQ(0u, x->deleteBook(kBook));
    DataSourceMergeManager second;
    EXPECT_EQ(101u, second.mergeBooks(*x, *y));
    EXPECT_EQ(101u, lastErrorCode());
  }
}

TEST(MergeBooks, DuplicateStampsAreRepairedBeforeTheComparison) {
  const std::string raw = syncedBaseRawPage();
  for (bool deferred : {true, false}) {
    auto x = memoryStore(deferred);
    ASSERT_EQ(0u, x->addBook(kBook));
    for (PageId id : {10, 11, 12}) ASSERT_EQ(0u, x->addRawPage(kBook, id, raw));
    ASSERT_EQ(0u, x->setPageMap(kBook, "Home\n10\nB\n11\nC\n12\n"));
    auto y = memoryStore(deferred);
    DataSourceMergeManager manager;
    // Pairs (10,11), (10,12), (11,12): 11 and 12 go; the third pair finds 12
    // gone already (deleted, or purged at once in an immediate store).
    EXPECT_EQ(0u, manager.repairDuplicateStamps(*x, *y, kBook)) << deferred;
    EXPECT_EQ(deferred ? "10:1:Home:base 11:4 12:4 | Home=10" : "10:1:Home:base | Home=10",
              describePages(*x));
    EXPECT_EQ("", describeBooks(*y));
  }
}

// The pass repairs x's duplicate stamps before it compares and copies the
// book: the later page of the pair is deleted and leaves the map, so the copy
// carries one page.
TEST(MergeBooks, DuplicateStampsAreRepairedBeforeTheBookIsCopied) {
  const std::string raw = syncedBaseRawPage();
  auto x = memoryStore();
  ASSERT_EQ(0u, x->addBook(kBook));
  for (PageId id : {10, 11}) ASSERT_EQ(0u, x->addRawPage(kBook, id, raw));
  ASSERT_EQ(0u, x->setPageMap(kBook, "Home\n10\nCopy\n11\n"));
  ASSERT_EQ(0u, x->commitChanges());
  auto y = memoryStore();
  DataSourceMergeManager manager;
  ASSERT_EQ(0u, manager.mergeBooks(*x, *y));
  EXPECT_EQ("10:1:Home:base 11:4 | Home=10", describePages(*x));
  EXPECT_EQ("10:1:Home:base | Home=10", describePages(*y));
}

// Books A and B, each holding the synchronised page raw as page 10, in both
// stores, committed: what both sides held after the last synchronisation.
void addSyncedBooksAB(DataSource& x, DataSource& y, const std::string& raw) {
  for (DataSource* ds : {&x, &y}) {
    for (const char* id : {"A", "B"}) {
      ASSERT_EQ(0u, ds->addBook(id));
      ASSERT_EQ(0u, ds->addRawPage(id, 10, raw));
      ASSERT_EQ(0u, ds->setPageMap(id, "Home\n10\n"));
    }
    ASSERT_EQ(0u, ds->commitChanges());
  }
}

// The handled-page list belongs to one book: page 10 of the second book is
// merged although page 10 of the first was handled before it.
TEST(MergeBooks, EachBookHasItsOwnHandledPages) {
  const std::string raw = syncedBaseRawPage();
  auto x = memoryStore();
  auto y = memoryStore();
  addSyncedBooksAB(*x, *y, raw);
  ASSERT_EQ(0u, x->setPage("A", 10, "Home\nxA"));
  ASSERT_EQ(0u, x->setPage("B", 10, "Home\nxB"));
  DataSourceMergeManager manager;
  ASSERT_EQ(0u, manager.mergeBooks(*x, *y));
  EXPECT_EQ("A2:xA B2:xB", describeBooks(*y));
}

// Case (4,3) moves y's new book to a fresh id and purges the book on both
// sides; the properties case (2,2), worked out before (x's properties were
// synchronised, y's never), then finds no book (101), which does not stop
// the pass.
TEST(MergeBooks, BookGoneAfterItsActionDoesNotStopThePass) {
  const std::string raw = syncedBaseRawPage();
  auto x = memoryStore();
  auto y = memoryStore();
  makeBookState(*x, 4, "x", raw);
  makeBookState(*y, 3, "y", raw);
  ComparisonCase c = -2;
  ASSERT_EQ(0u, getBookPropertiesComparisonCase(*x, *y, kBook, c));
  ASSERT_EQ(makeComparisonCase(2, 2), c);
  DataSourceMergeManager manager;
  EXPECT_EQ(0u, manager.mergeBooks(*x, *y));
  EXPECT_EQ(0u, manager.mergeBooks(*y, *x));
  EXPECT_EQ("T3:ynew", describeBooks(*x));
  EXPECT_EQ("T3:ynew", describeBooks(*y));
}

TEST(MergeBooks, MovedBookIsHandledOnceAndTheOthersAreAllHandled) {
  const std::string raw = syncedBaseRawPage();
  auto x = memoryStore();
  auto y = memoryStore();
  // x: A and B synchronised earlier, then B is dropped and a new B made; C new.
  // y: A and B as synchronised.
  addSyncedBooksAB(*x, *y, raw);
  ASSERT_EQ(0u, x->purgeBook(kBook));
  for (const char* id : {"B", "C"}) {
    ASSERT_EQ(0u, x->addBook(id));
    ASSERT_EQ(0u, x->addPage(id, 10));
    ASSERT_EQ(0u, x->setPage(id, 10, std::string("Home\n") + id + "new"));
    ASSERT_EQ(0u, x->setPageMap(id, "Home\n10\n"));
  }
  DataSourceMergeManager manager;
  ASSERT_EQ(0u, manager.mergeBooks(*x, *y));
  ASSERT_EQ(0u, manager.mergeBooks(*y, *x));
  EXPECT_EQ("A1:base B1:base C3:Cnew T3:Bnew", describeBooks(*x));
  EXPECT_EQ("A1:base B1:base C3:Cnew T3:Bnew", describeBooks(*y));
  EXPECT_EQ(4u, manager.processedBooks().size());
}

// ---- overwriteMerge ----------------------------------------------------------------------------

// Everything a store holds for its books: ids in order, records, property
// texts, page maps, raw pages (headers and texts) by id.
std::string dumpLibrary(DataSourceContent& ds) {
  std::string out;
  DataSourceSync& s = syncOf(ds);
  const std::vector<std::string> books = testing_support::listedBooks(s);
  for (const std::string& book : books) {
    BookSyncRecord r{};
    std::string local, intrinsic, map;
    EXPECT_EQ(0u, s.getBookSyncRecord(book, r));
    EXPECT_EQ(0u, ds.getLocalProperties(book, local));
    EXPECT_EQ(0u, ds.getIntrinsicProperties(book, intrinsic));
    EXPECT_EQ(0u, ds.getPageMap(book, map));
    out += "book " + book + " [" + encodeBookSyncRecord(r) + "] local=" + local + " intrinsic=" + intrinsic +
           " map=" + map + "\n";
    for (PageId page : pageIds(ds, book)) {
      std::string raw;
      EXPECT_EQ(0u, s.getRawPage(book, page, raw));
      out += "page " + std::to_string(page) + " " + raw + "\n";
    }
  }
  return out;
}

// A library as the 2.0 store presents it: every book, its properties and its
// pages unchanged (state 1), with records that carry values of their own.
std::unique_ptr<MemoryDataSource> sampleLibrary() {
  auto ds = memoryStore();
  const std::vector<std::pair<std::string, std::vector<std::pair<PageId, std::string>>>> books = {
      {"ty-pcBook1", {{10, "Home\nwelcome"}, {11, longText(70000)}, {14, "Third\n"}}},
      {"ty-pcBook2", {{25, "Only\npage"}}},
      {"ty-pcBook3", {}},
  };
  uint32_t n = 0;
  for (const auto& [book, pages] : books) {
    EXPECT_EQ(0u, ds->addBook(book));
    std::string map;
    for (const auto& [id, text] : pages) {
      EXPECT_EQ(0u, ds->addPage(book, id));
      EXPECT_EQ(0u, ds->setPage(book, id, text));
      map += text.substr(0, text.find('\n')) + "\n" + std::to_string(id) + "\n";
    }
    EXPECT_EQ(0u, ds->setPageMap(book, map));
    EXPECT_EQ(0u, ds->setIntrinsicProperties(
                      book, "2\n1\nname " + book + "\nowner\n" + std::to_string(++n) + "\n"));
    EXPECT_EQ(0u, ds->setLocalProperties(book, "local " + book));
  }
  EXPECT_EQ(0u, ds->commitChanges());
  for (const auto& [book, pages] : books) {
    BookSyncRecord r{};
    EXPECT_EQ(0u, ds->getBookSyncRecord(book, r));
    r[BOOK_EDIT_COUNT] = r[BOOK_SYNCED_EDIT_COUNT] = 4;
    r[BOOK_MERGE_MODE] = 0;
    r[BOOK_WORD8] = 0x1234;
    EXPECT_EQ(0u, ds->setBookSyncRecord(book, r));
    for (const auto& [id, text] : pages) {
      PageSyncRecord p{};
      EXPECT_EQ(0u, ds->getPageSyncRecord(book, id, p));
      p[PAGE_EDIT_COUNT] = p[PAGE_SYNCED_EDIT_COUNT] = 2;
      p[PAGE_SECOND_LINE_FLAG] = static_cast<uint64_t>(id);
      p[PAGE_CONFLICT_PARTNER_STAMP] = 0xABCDEF0123456789;
      EXPECT_EQ(0u, ds->setPageSyncRecord(book, id, p));
    }
  }
  return ds;
}

struct ProgressLog : CopyProgressObserver {
  std::vector<std::string> events;
  void bookStarted(const std::string& book, uint32_t number, uint32_t count) override {
    events.push_back("book " + book + " " + std::to_string(number) + "/" + std::to_string(count));
  }
  void pageCopied(const std::string& book, PageId page, size_t bytes) override {
    events.push_back("page " + book + " " + std::to_string(page) + " " + std::to_string(bytes));
  }
};

TEST(OverwriteMerge, LibraryArrivesWithIdsNamesAndRecordsIntact) {
  for (const TargetKind& kind : kTargets) {
    testing_support::TempFolder folder;
    auto source = sampleLibrary();
    const std::string before = dumpLibrary(*source);
    std::string copied;
    {
      auto target = kind.make(folder / "lib");
      // Whatever the target held before is gone.
      ASSERT_EQ(0u, target->addBook("Old"));
      ASSERT_EQ(0u, target->commitChanges());
      DataSourceMergeManager manager;
      ProgressLog log;
      manager.setProgressObserver(&log);
      ASSERT_EQ(0u, manager.overwriteMerge(*source, *target)) << kind.name;
      EXPECT_EQ(before, dumpLibrary(*source)) << kind.name;  // the reverse pass changed nothing
      copied = dumpLibrary(*target);
      EXPECT_EQ(before, copied) << kind.name;
      uint32_t count = 0;
      ASSERT_EQ(0u, target->numBooks(count));
      EXPECT_EQ(3u, count);
      EXPECT_EQ((std::vector<std::string>{"ty-pcBook1", "ty-pcBook2", "ty-pcBook3"}),
                manager.processedBooks());
      EXPECT_EQ(
          (std::vector<std::string>{"book ty-pcBook1 1/3", "page ty-pcBook1 10 92",
                                    "page ty-pcBook1 11 70080", "page ty-pcBook1 14 86",
                                    "book ty-pcBook2 2/3", "page ty-pcBook2 25 89", "book ty-pcBook3 3/3"}),
          log.events)
          << kind.name;
    }
    if (isFileKind(kind)) {
      auto reopened = fileStore(folder / "lib", false);
      EXPECT_EQ(before, dumpLibrary(*reopened));
    }
  }
}

// An observer that asks to stop once it has seen a number of events: the
// copy stops before the next page or book, copies nothing more and says so.
struct StoppingLog : ProgressLog {
  size_t stopAfter = 0;
  int asked = 0;
  bool stopRequested() override {
    ++asked;
    return events.size() >= stopAfter;
  }
};

TEST(OverwriteMerge, AStopRequestEndsTheCopyBeforeTheNextPageOrBook) {
  const std::vector<std::string> all = {
      "book ty-pcBook1 1/3", "page ty-pcBook1 10 92", "page ty-pcBook1 11 70080", "page ty-pcBook1 14 86",
      "book ty-pcBook2 2/3", "page ty-pcBook2 25 89", "book ty-pcBook3 3/3"};
  for (size_t stopAfter : {size_t{0}, size_t{1}, size_t{2}, size_t{4}, size_t{6}}) {
    SCOPED_TRACE(stopAfter);
    auto source = sampleLibrary();
    auto target = memoryStore();
    DataSourceMergeManager manager;
    StoppingLog log;
    log.stopAfter = stopAfter;
    manager.setProgressObserver(&log);
    setLastErrorCode(0);
    EXPECT_EQ(static_cast<uint32_t>(MERGE_STOPPED), manager.overwriteMerge(*source, *target));
    EXPECT_EQ(static_cast<uint32_t>(MERGE_STOPPED), lastErrorCode());
    EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(stopAfter)),
              log.events);
    // Nothing after the stop was written: the target holds exactly the
    // pages reported.
    for (size_t i = 0; i < all.size(); ++i) {
      if (all[i].rfind("page ", 0) != 0) continue;
      const size_t idStart = all[i].find(' ', 5) + 1;
      const std::string book = all[i].substr(5, idStart - 6);
      const PageId id = std::stoi(all[i].substr(idStart));
      std::string text;
      EXPECT_EQ(i < stopAfter, target->getPage(book, id, text) == 0) << all[i];
    }
  }
}

TEST(OverwriteMerge, EmptySourceLeavesAnEmptyTarget) {
  for (const TargetKind& kind : kTargets) {
    testing_support::TempFolder folder;
    auto source = memoryStore();
    auto target = kind.make(folder / "lib");
    ASSERT_EQ(0u, target->addBook("Old"));
    DataSourceMergeManager manager;
    EXPECT_EQ(0u, manager.overwriteMerge(*source, *target)) << kind.name;
    uint32_t count = 7;
    ASSERT_EQ(0u, target->numBooks(count));
    EXPECT_EQ(0u, count);
    EXPECT_EQ("", describeBooks(*target));
    EXPECT_EQ("", describeBooks(*source));
  }
}

// The merge ends with a commit of both sides: the source's deleted book is
// purged and its new one settles, and the target holds the same.
TEST(OverwriteMerge, BothSidesAreCommitted) {
  const std::string raw = syncedBaseRawPage();
  auto source = memoryStore();
  for (const char* id : {"A", "D"}) {
    ASSERT_EQ(0u, source->addBook(id));
    ASSERT_EQ(0u, source->addRawPage(id, 10, raw));
    ASSERT_EQ(0u, source->setPageMap(id, "Home\n10\n"));
  }
  ASSERT_EQ(0u, source->commitChanges());
  ASSERT_EQ(0u, source->deleteBook("D"));
  ASSERT_EQ(0u, source->addBook("N"));
  ASSERT_EQ(0u, source->addPage("N", 10));
  ASSERT_EQ(0u, source->setPage("N", 10, "Home\nnew"));
  ASSERT_EQ(0u, source->setPageMap("N", "Home\n10\n"));
  auto target = memoryStore();
  DataSourceMergeManager manager;
  ASSERT_EQ(0u, manager.overwriteMerge(*source, *target));
  EXPECT_EQ("A1:base N1:new", describeBooks(*source));
  EXPECT_EQ("A1:base N1:new", describeBooks(*target));
}

TEST(OverwriteMerge, SecondMergeStartsWithAnEmptyHandledList) {
  auto source = sampleLibrary();
  auto target = memoryStore();
  DataSourceMergeManager manager;
  ASSERT_EQ(0u, manager.overwriteMerge(*source, *target));
  ASSERT_EQ(0u, manager.overwriteMerge(*source, *target));
  EXPECT_EQ(3u, manager.processedBooks().size());
  EXPECT_EQ(dumpLibrary(*source), dumpLibrary(*target));
}

// ---- Equalisers against a local mirror ---------------------------------------------------------

// A mirror over a deferred sync store and a locking working store. Its
// records are the sync store's, its alternate records the working store's.
struct MirrorStores {
  testing_support::TempFolder folder;
  FileDataSource2 syncStore{platform::Env::system(), folder / "sync", 0, 0, true, false};
  FileDataSource2 workingStore{platform::Env::system(), folder / "working", 0, 0, false, true};
  LocalMirrorDataSource mirror{platform::Env::system(), &syncStore, &workingStore};

  MirrorStores() { EXPECT_EQ(0u, mirror.fullyInitialise(true)); }
};

// The mirror holding book kBook with page 10; the working store's counts are
// ahead of the sync store's.
struct MirrorFixture : MirrorStores {
  MirrorFixture() {
    EXPECT_EQ(0u, mirror.addBook(kBook));
    EXPECT_EQ(0u, mirror.addPage(kBook, 10));
    BookSyncRecord book{};
    EXPECT_EQ(0u, mirror.getBookSyncRecordAlt(kBook, book));
    book[BOOK_EDIT_COUNT] = 5;
    EXPECT_EQ(0u, mirror.setBookSyncRecordAlt(kBook, book));
    PageSyncRecord page{};
    EXPECT_EQ(0u, mirror.getPageSyncRecordAlt(kBook, 10, page));
    page[PAGE_EDIT_COUNT] = 4;
    EXPECT_EQ(0u, mirror.setPageSyncRecordAlt(kBook, 10, page));
  }
};

TEST(Equalisers, MirrorTakesItsWorkingCountsAndKeepsItsBookkeeping) {
  for (uint32_t otherCount : {7u, 2u}) {
    MirrorFixture f;
    auto other = memoryStore();
    ASSERT_EQ(0u, other->addBook(kBook));
    BookSyncRecord r{};
    ASSERT_EQ(0u, other->getBookSyncRecord(kBook, r));
    r[BOOK_STATE] = SYNC_UNCHANGED;
    r[BOOK_EDIT_COUNT] = otherCount;
    ASSERT_EQ(0u, other->setBookSyncRecord(kBook, r));
    EXPECT_EQ(0u, equaliseBookEditCount(f.mirror, *other, kBook));
    BookSyncRecord mirrored{};
    ASSERT_EQ(0u, f.mirror.getBookSyncRecord(kBook, mirrored));
    EXPECT_EQ(std::max(5u, otherCount), mirrored[BOOK_EDIT_COUNT]);
    EXPECT_EQ(2u, mirrored[BOOK_STATE]);
    // The working store's count, written by the mirror's refresh, survives
    // the equaliser's own write of the record.
    EXPECT_EQ(5u, mirrored[BOOK_MIRRORED_EDIT_COUNT]);
    ASSERT_EQ(0u, other->getBookSyncRecord(kBook, r));
    EXPECT_EQ(std::max(5u, otherCount), r[BOOK_EDIT_COUNT]);
    EXPECT_EQ(otherCount < 5 ? 2u : 1u, r[BOOK_STATE]);
  }
}

TEST(Equalisers, MirrorPageTakesItsWorkingCountsAndKeepsItsBookkeeping) {
  MirrorFixture f;
  auto other = memoryStore();
  ASSERT_EQ(0u, other->addBook(kBook));
  ASSERT_EQ(0u, other->addPage(kBook, 10));
  PageSyncRecord r{};
  ASSERT_EQ(0u, other->getPageSyncRecord(kBook, 10, r));
  r[PAGE_EDIT_COUNT] = 6;
  ASSERT_EQ(0u, other->setPageSyncRecord(kBook, 10, r));
  PageSyncRecord working{};
  ASSERT_EQ(0u, f.mirror.getPageSyncRecordAlt(kBook, 10, working));
  EXPECT_EQ(0u, equalisePageEditCount(*other, f.mirror, kBook, 10));
  PageSyncRecord mirrored{};
  ASSERT_EQ(0u, f.mirror.getPageSyncRecord(kBook, 10, mirrored));
  EXPECT_EQ(6u, mirrored[PAGE_EDIT_COUNT]);
  EXPECT_EQ(2u, mirrored[PAGE_STATE]);
  EXPECT_EQ(4u, mirrored[PAGE_MIRRORED_EDIT_COUNT]);
  EXPECT_EQ(working[PAGE_CREATION_STAMP], mirrored[PAGE_CREATION_STAMP]);
}

// ---- A mirror on the receiving side ------------------------------------------------------------

// A whole-book copy into a mirror writes the sender's record to the working
// store too, and the mirror's own record notes the counts it took.
TEST(MirrorReceives, CopiedBookRecordReachesTheWorkingStore) {
  MirrorStores m;
  auto from = storeWithPages({{10, "Home\na"}}, "Home\n10\n");
  BookSyncRecord sent{};
  ASSERT_EQ(0u, from->getBookSyncRecord(kBook, sent));
  sent[BOOK_EDIT_COUNT] = sent[BOOK_SYNCED_EDIT_COUNT] = 4;
  sent[BOOK_PROPERTY_EDIT_COUNT] = sent[BOOK_SYNCED_PROPERTY_EDIT_COUNT] = 6;
  ASSERT_EQ(0u, from->setBookSyncRecord(kBook, sent));
  DataSourceMergeManager manager;
  ASSERT_EQ(0u, manager.copyBook(*from, kBook, m.mirror, kBook));
  BookSyncRecord working{};
  ASSERT_EQ(0u, m.workingStore.getBookSyncRecord(kBook, working));
  EXPECT_EQ(sent, working);
  BookSyncRecord mirrored{};
  ASSERT_EQ(0u, m.mirror.getBookSyncRecord(kBook, mirrored));
  BookSyncRecord want = sent;
  want[BOOK_MIRRORED_EDIT_COUNT] = 4;
  want[BOOK_MIRRORED_PROPERTY_EDIT_COUNT] = 6;
  EXPECT_EQ(want, mirrored);
}

// Book case (2,1) into a mirror: the page record and the book's counts
// reach the working store as well as the mirror's own records.
TEST(MirrorReceives, ChangedBookReachesTheWorkingStore) {
  MirrorStores m;
  const std::string raw = syncedBaseRawPage();
  auto x = memoryStore();
  addSyncedBook(*x, raw);
  addSyncedBook(m.mirror, raw);
  ASSERT_EQ(0u, x->setPage(kBook, 10, "Home\nx"));
  BookSyncRecord book{};
  ASSERT_EQ(0u, x->getBookSyncRecord(kBook, book));
  book[BOOK_EDIT_COUNT] = 9;
  ASSERT_EQ(0u, x->setBookSyncRecord(kBook, book));
  PageSyncRecord page{};
  ASSERT_EQ(0u, x->getPageSyncRecord(kBook, 10, page));
  page[PAGE_SECOND_LINE_FLAG] = 55;
  ASSERT_EQ(0u, x->setPageSyncRecord(kBook, 10, page));
  ComparisonCase c = -2;
  ASSERT_EQ(0u, getBookComparisonCase(*x, m.mirror, kBook, c));
  ASSERT_EQ(makeComparisonCase(2, 1), c);
  DataSourceMergeManager manager;
  ASSERT_EQ(0u, manager.processBookCase(*x, m.mirror, kBook, c));
  std::string text;
  ASSERT_EQ(0u, m.workingStore.getPage(kBook, 10, text));
  EXPECT_EQ("Home\nx", text);
  PageSyncRecord workingPage{};
  ASSERT_EQ(0u, m.workingStore.getPageSyncRecord(kBook, 10, workingPage));
  EXPECT_EQ(55u, workingPage[PAGE_SECOND_LINE_FLAG]);
  BookSyncRecord workingBook{};
  ASSERT_EQ(0u, m.workingStore.getBookSyncRecord(kBook, workingBook));
  EXPECT_EQ(9u, workingBook[BOOK_EDIT_COUNT]);
  EXPECT_EQ(book[BOOK_SYNCED_EDIT_COUNT], workingBook[BOOK_SYNCED_EDIT_COUNT]);
}

// Both sides changed page 10, one of them a mirror. The mirror's working
// store ends with what its own records hold: page 10 with y's record, the
// duplicate with x's second-line flag, and the two linked as conflict partners.
TEST(MirrorReceives, ConflictPartnersAreLinkedInTheWorkingStore) {
  const std::string raw = syncedBaseRawPage("Home\nl2\nl3\nbody");
  for (bool mirrorIsX : {true, false}) {
    SCOPED_TRACE(mirrorIsX ? "mirror is x" : "mirror is y");
    MirrorStores m;
    auto other = memoryStore();
    addSyncedBook(m.mirror, raw);
    addSyncedBook(*other, raw);
    // The second-line flag tells the versions apart: 77 on the mirror's page, 55 on the other's.
    PageSyncRecord r{};
    ASSERT_EQ(0u, m.mirror.getPageSyncRecord(kBook, 10, r));
    r[PAGE_SECOND_LINE_FLAG] = 77;
    ASSERT_EQ(0u, m.mirror.setPageSyncRecord(kBook, 10, r));
    ASSERT_EQ(0u, m.mirror.getPageSyncRecordAlt(kBook, 10, r));
    r[PAGE_SECOND_LINE_FLAG] = 77;
    ASSERT_EQ(0u, m.mirror.setPageSyncRecordAlt(kBook, 10, r));
    ASSERT_EQ(0u, other->getPageSyncRecord(kBook, 10, r));
    r[PAGE_SECOND_LINE_FLAG] = 55;
    ASSERT_EQ(0u, other->setPageSyncRecord(kBook, 10, r));
    ASSERT_EQ(0u, m.mirror.setPage(kBook, 10, "Home\nl2\nl3\nbody-m"));
    ASSERT_EQ(0u, other->setPage(kBook, 10, "Home\nl2\nl3\nbody-o"));
    DataSource& x = mirrorIsX ? static_cast<DataSource&>(m.mirror) : *other;
    DataSource& y = mirrorIsX ? *other : static_cast<DataSource&>(m.mirror);
    DataSourceMergeManager manager;
    ASSERT_EQ(0u, manager.mergePages(x, y, kBook));
    ASSERT_EQ(2u, manager.processedPages().size());
    const PageId duplicate = manager.processedPages()[0];
    PageSyncRecord page{};
    PageSyncRecord copy{};
    ASSERT_EQ(0u, m.mirror.getPageSyncRecord(kBook, 10, page));
    ASSERT_EQ(0u, m.mirror.getPageSyncRecord(kBook, duplicate, copy));
    PageSyncRecord workingPage{};
    PageSyncRecord workingCopy{};
    ASSERT_EQ(0u, m.workingStore.getPageSyncRecord(kBook, 10, workingPage));
    ASSERT_EQ(0u, m.workingStore.getPageSyncRecord(kBook, duplicate, workingCopy));
    EXPECT_EQ(copy[PAGE_CREATION_STAMP], workingPage[PAGE_CONFLICT_PARTNER_STAMP]);
    EXPECT_EQ(page[PAGE_CREATION_STAMP], workingCopy[PAGE_CONFLICT_PARTNER_STAMP]);
    EXPECT_EQ(mirrorIsX ? 55u : 77u, workingPage[PAGE_SECOND_LINE_FLAG]);  // y's version
    EXPECT_EQ(mirrorIsX ? 77u : 55u, workingCopy[PAGE_SECOND_LINE_FLAG]);  // x's version
    std::string text;
    ASSERT_EQ(0u, m.workingStore.getPage(kBook, 10, text));
    EXPECT_EQ(mirrorIsX ? "Home\nl2\nl3\nbody-o" : "Home\nl2\nl3\nbody-m", text);
  }
}

// ---- Passes over records that change under them ------------------------------------------------

TEST(MergeBooks, PurgedBookDoesNotHideTheNextOne) {
  const std::string raw = syncedBaseRawPage();
  auto x = memoryStore();
  auto y = memoryStore();
  addSyncedBook(*y, raw);
  // x: kBook made and deleted before any synchronisation (5), then "New" (3).
  makeBookState(*x, 5, "x", raw);
  ASSERT_EQ(0u, x->addBook("New"));
  ASSERT_EQ(0u, x->setPageMap("New", ""));
  DataSourceMergeManager manager;
  // (5,1) purges kBook in x and brings y's back, at the end of x's records.
  ASSERT_EQ(0u, manager.mergeBooks(*x, *y));
  EXPECT_EQ("B1:base New3:", describeBooks(*x));
  EXPECT_EQ("B1:base New3:", describeBooks(*y));
}

TEST(MergePages, PurgedPageDoesNotHideTheNextOne) {
  const std::string raw = syncedBaseRawPage();
  auto x = memoryStore();
  auto y = memoryStore();
  addSyncedBook(*y, raw);
  // x: page 10 made and deleted before any synchronisation (5), then page 11 (3).
  makePageState(*x, 5, "x", raw);
  ASSERT_EQ(0u, x->addPage(kBook, 11));
  ASSERT_EQ(0u, x->setPage(kBook, 11, "Eleven\ne"));
  ASSERT_EQ(0u, x->setPageMap(kBook, "Eleven\n11\n"));
  DataSourceMergeManager manager;
  ASSERT_EQ(0u, manager.mergePages(*x, *y, kBook));
  EXPECT_EQ("10:1:Home:base 11:3:Eleven:e | Eleven=11 Home=10", describePages(*x));
  EXPECT_EQ("10:1:Home:base 11:3:Eleven:e | Eleven=11 Home=10", describePages(*y));
}

// A store whose addPage makes the page but then reports a storage failure,
// as a store does whose write failed after its record was made.
class FailingAddPageStore : public ForwardingDataSource {
 public:
  using ForwardingDataSource::ForwardingDataSource;
  uint32_t addPage(const std::string& book, PageId page) override {
    if (uint32_t rc = ForwardingDataSource::addPage(book, page)) return rc;
    return fail(4040);
  }
};

TEST(CopyPage, AddPageFailureOtherThanAnExistingPageIsReturned) {
  auto from = storeWithPages({{12, "Home\nfrom"}}, "Home\n12\n");
  auto stored = memoryStore();
  ASSERT_EQ(0u, stored->addBook(kBook));
  FailingAddPageStore to(*stored);
  DataSourceMergeManager manager;
  EXPECT_EQ(4040u, manager.CopyPage(*from, kBook, 12, to, kBook));
  std::string map;
  ASSERT_EQ(0u, to.getPageMap(kBook, map));
  EXPECT_EQ("", map);  // the copy stopped: no entry names the half-made page
}

// ---- A failing step stops the merge --------------------------------------------------------------

std::string recordText(const uint64_t* values, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += (i == 0 ? "" : ",") + std::to_string(values[i]);
  return out;
}

// What a merge may change in the store's book kBook: the pages and the map
// (describePages), the book record and every page record, word for word.
std::string snapshot(DataSource& ds) {
  std::string out = describePages(ds);
  BookSyncRecord book{};
  if (ds.getBookSyncRecord(kBook, book) == RC_OK) {
    std::vector<uint64_t> words(book.begin(), book.end());
    out += " | book " + recordText(words.data(), words.size());
  }
  for (PageId id : pageIds(ds, kBook)) {
    PageSyncRecord page{};
    EXPECT_EQ(0u, ds.getPageSyncRecord(kBook, id, page));
    out += " | page " + std::to_string(id) + " " + recordText(page.data(), page.size());
  }
  return out;
}

void setBookRecord(DataSource& ds, uint32_t state, uint32_t editCount, uint32_t syncedEditCount) {
  BookSyncRecord r{};
  ASSERT_EQ(0u, ds.getBookSyncRecord(kBook, r));
  r[BOOK_STATE] = state;
  r[BOOK_EDIT_COUNT] = editCount;
  r[BOOK_SYNCED_EDIT_COUNT] = syncedEditCount;
  ASSERT_EQ(0u, ds.setBookSyncRecord(kBook, r));
}

// Both sides hold book kBook. On x the page "N" (124 bytes) of id 10 was
// deleted and a new page 12 of the same name made, then page 13; x's book has
// synchronised further than y's. y still has page 10 "N". Copying page 12 to
// y needs the unique name "N(01)", 128 bytes: the merge must stop there with
// 7002, leaving both sides as they were. Going on would copy page 13, then
// carry the deletion of page 10 over to y and, under book case (2,1), give y
// x's counts, so that y would look up to date without page 12.
TEST(MergeStops, PageActionThatFailsStopsTheMergeWithItsCode) {
  const std::string name(124, 'N');
  for (bool throughBookCase : {false, true}) {
    SCOPED_TRACE(throughBookCase ? "book case (2,1)" : "mergePages");
    auto x = memoryStore();
    auto y = memoryStore();
    ASSERT_EQ(0u, y->addBook(kBook));
    ASSERT_EQ(0u, y->addPage(kBook, 10));
    ASSERT_EQ(0u, y->setPage(kBook, 10, name + "\ny"));
    ASSERT_EQ(0u, y->setPageMap(kBook, name + "\n10\n"));
    ASSERT_EQ(0u, y->commitChanges());
    setBookRecord(*y, 1, 3, 3);
    ASSERT_EQ(0u, x->addBook(kBook));
    ASSERT_EQ(0u, x->commitChanges());
    for (auto [id, text] : {std::pair<PageId, std::string>{12, name + "\nx"}, {13, "Other\nx"}}) {
      ASSERT_EQ(0u, x->addPage(kBook, id));
      ASSERT_EQ(0u, x->setPage(kBook, id, text));
    }
    ASSERT_EQ(0u, x->setPageMap(kBook, name + "\n12\nOther\n13\n"));
    setBookRecord(*x, 1, 4, 4);
    ComparisonCase c = -2;
    ASSERT_EQ(0u, getBookComparisonCase(*x, *y, kBook, c));
    ASSERT_EQ(makeComparisonCase(2, 1), c);
    const std::string xBefore = snapshot(*x);
    const std::string yBefore = snapshot(*y);
    DataSourceMergeManager manager;
    const uint32_t rc =
        throughBookCase ? manager.processBookCase(*x, *y, kBook, c) : manager.mergePages(*x, *y, kBook);
    EXPECT_EQ(7002u, rc);
    EXPECT_EQ(xBefore, snapshot(*x));
    EXPECT_EQ(yBefore, snapshot(*y));
  }
}

// Both sides modified page 10, whose name is 124 bytes, and the bodies
// differ: x's version would move to "N(01)", 128 bytes. The merge stops with
// 7002 and neither side changes; the page's edit counts (6 on x, 2 on y)
// stay as they were, as no equaliser runs after the failed action.
TEST(MergeStops, ConflictWhoseDuplicateNameIsTooLongStopsTheMerge) {
  const std::string name(124, 'N');
  const std::string raw = syncedBaseRawPage(name + "\nl2\nl3\nbody");
  auto x = memoryStore();
  auto y = memoryStore();
  for (auto [ds, tag, count] : {std::tuple{x.get(), "x", 6u}, std::tuple{y.get(), "y", 2u}}) {
    ASSERT_EQ(0u, ds->addBook(kBook));
    ASSERT_EQ(0u, ds->addRawPage(kBook, 10, raw));
    ASSERT_EQ(0u, ds->setPageMap(kBook, name + "\n10\n"));
    ASSERT_EQ(0u, ds->commitChanges());
    ASSERT_EQ(0u, ds->setPage(kBook, 10, name + "\nl2\nl3\nbody-" + tag));
    PageSyncRecord r{};
    ASSERT_EQ(0u, ds->getPageSyncRecord(kBook, 10, r));
    r[PAGE_EDIT_COUNT] = count;
    ASSERT_EQ(0u, ds->setPageSyncRecord(kBook, 10, r));
  }
  ComparisonCase c = -2;
  ASSERT_EQ(0u, getPageComparisonCase(*x, *y, kBook, 10, c));
  ASSERT_EQ(makeComparisonCase(2, 2), c);
  const std::string xBefore = snapshot(*x);
  const std::string yBefore = snapshot(*y);
  DataSourceMergeManager manager;
  EXPECT_EQ(7002u, manager.mergePages(*x, *y, kBook));
  EXPECT_EQ(xBefore, snapshot(*x));
  EXPECT_EQ(yBefore, snapshot(*y));
}

// A store whose sync-record writes fail with 4041, as a store's do whose
// disk is full.
class FailingRecordWriteStore : public ForwardingDataSource {
 public:
  using ForwardingDataSource::ForwardingDataSource;
  uint32_t setBookSyncRecord(const std::string&, const BookSyncRecord&) override { return fail(4041); }
  uint32_t setPageSyncRecord(const std::string&, PageId, const PageSyncRecord&) override {
    return fail(4041);
  }
};

// x's count is 5; y, unchanged with count 0, is behind and cannot write its
// record: each equaliser returns the write's code, and y's record stays.
TEST(Equalisers, FailedRecordWriteIsReturned) {
  enum Kind { kBookCount, kPropertiesCount, kPageCount };
  for (Kind kind : {kBookCount, kPropertiesCount, kPageCount}) {
    SCOPED_TRACE(kind);
    auto x = memoryStore();
    auto stored = memoryStore();
    for (DataSource* ds : {x.get(), stored.get()}) {
      ASSERT_EQ(0u, ds->addBook(kBook));
      ASSERT_EQ(0u, ds->addPage(kBook, 10));
      ASSERT_EQ(0u, ds->commitChanges());
    }
    BookSyncRecord book{};
    ASSERT_EQ(0u, x->getBookSyncRecord(kBook, book));
    book[BOOK_EDIT_COUNT] = book[BOOK_PROPERTY_EDIT_COUNT] = 5;
    ASSERT_EQ(0u, x->setBookSyncRecord(kBook, book));
    PageSyncRecord page{};
    ASSERT_EQ(0u, x->getPageSyncRecord(kBook, 10, page));
    page[PAGE_EDIT_COUNT] = 5;
    ASSERT_EQ(0u, x->setPageSyncRecord(kBook, 10, page));
    const std::string yBefore = snapshot(*stored);
    FailingRecordWriteStore y(*stored);
    const uint32_t rc = kind == kBookCount         ? equaliseBookEditCount(*x, y, kBook)
                        : kind == kPropertiesCount ? equalisePropertiesEditCount(*x, y, kBook)
                                                   : equalisePageEditCount(*x, y, kBook, 10);
    EXPECT_EQ(4041u, rc);
    EXPECT_EQ(4041u, lastErrorCode());
    EXPECT_EQ(yBefore, snapshot(y));
  }
}

// A store whose failAt-th page-record read (from 1; 0: none) fails with 4042.
class FailingRecordReadStore : public ForwardingDataSource {
 public:
  using ForwardingDataSource::ForwardingDataSource;
  int failAt = 0;
  int reads = 0;
  bool fired = false;
  uint32_t getPageSyncRecord(const std::string& book, PageId page, PageSyncRecord& out) override {
    if (failAt > 0 && ++reads == failAt) {
      fired = true;
      return fail(4042);
    }
    return ForwardingDataSource::getPageSyncRecord(book, page, out);
  }
};

// Both sides modified page 10; with equal bodies x's text goes to y, else
// both versions survive. Every page-record read the engine makes of either
// side is made to fail in turn: the conflict must end with that code each time, whether the
// read belongs to an action, to the closing equalisers or to the search for
// a free id.
TEST(ConflictResolution, EveryFailedRecordReadIsReturned) {
  const std::string raw = syncedBaseRawPage("Home\nl2\nl3\nbody");
  for (bool equalBodies : {true, false}) {
    for (bool failOnX : {true, false}) {
      SCOPED_TRACE(std::string(equalBodies ? "equal bodies" : "bodies differ") + (failOnX ? ", x" : ", y"));
      int failAt = 1;
      for (;; ++failAt) {
        auto storedX = memoryStore();
        auto storedY = memoryStore();
        for (auto [ds, tag] :
             {std::pair<DataSource*, std::string>{storedX.get(), "x"}, {storedY.get(), "y"}}) {
          addSyncedBook(*ds, raw);
          const std::string body = equalBodies ? "body" : "body-" + tag;
          ASSERT_EQ(0u, ds->setPage(kBook, 10, "Home\nl2-" + tag + "\nl3\n" + body));
        }
        PageSyncRecord r{};
        ASSERT_EQ(0u, storedX->getPageSyncRecord(kBook, 10, r));
        r[PAGE_EDIT_COUNT] = 6;  // y is behind: the equaliser writes it
        ASSERT_EQ(0u, storedX->setPageSyncRecord(kBook, 10, r));
        FailingRecordReadStore x(*storedX);
        FailingRecordReadStore y(*storedY);
        FailingRecordReadStore& faulty = failOnX ? x : y;
        faulty.failAt = failAt;
        DataSourceMergeManager manager;
        const uint32_t rc = manager.resolvePageConflict(x, y, kBook, 10);
        if (!faulty.fired) {
          EXPECT_EQ(0u, rc);
          break;
        }
        EXPECT_EQ(4042u, rc) << "read " << failAt;
      }
      EXPECT_GT(failAt, 1);  // at least one read failed
    }
  }
}

// ---- A local mirror as the sender -------------------------------------------------------------

// Page 10 changed in a mirror (case (2,1)): the receiver takes the record
// the mirror keeps for the page in its working store (second-line flag 77),
// not the mirror's own bookkeeping record (11).
TEST(MirrorSends, ChangedPageCarriesTheWorkingStoreRecord) {
  MirrorStores m;
  const std::string raw = syncedBaseRawPage();
  auto y = memoryStore();
  addSyncedBook(m.mirror, raw);
  addSyncedBook(*y, raw);
  ASSERT_EQ(0u, m.mirror.setPage(kBook, 10, "Home\nmirror"));
  PageSyncRecord r{};
  ASSERT_EQ(0u, m.mirror.getPageSyncRecordAlt(kBook, 10, r));
  r[PAGE_SECOND_LINE_FLAG] = 77;
  ASSERT_EQ(0u, m.mirror.setPageSyncRecordAlt(kBook, 10, r));
  ASSERT_EQ(0u, m.mirror.getPageSyncRecord(kBook, 10, r));
  r[PAGE_SECOND_LINE_FLAG] = 11;
  ASSERT_EQ(0u, m.mirror.setPageSyncRecord(kBook, 10, r));
  ComparisonCase c = -2;
  ASSERT_EQ(0u, getPageComparisonCase(m.mirror, *y, kBook, 10, c));
  ASSERT_EQ(makeComparisonCase(2, 1), c);
  DataSourceMergeManager manager;
  ASSERT_EQ(0u, manager.processPageCase(m.mirror, *y, kBook, 10, c));
  std::string text;
  ASSERT_EQ(0u, y->getPage(kBook, 10, text));
  EXPECT_EQ("Home\nmirror", text);
  ASSERT_EQ(0u, y->getPageSyncRecord(kBook, 10, r));
  EXPECT_EQ(77u, r[PAGE_SECOND_LINE_FLAG]);
}

// A book copied out of a mirror: the receiver's book record is the one the
// working store holds (edit count 9, word 8 = 0x55), not the mirror's own.
TEST(MirrorSends, CopiedBookCarriesTheWorkingStoreRecord) {
  MirrorStores m;
  ASSERT_EQ(0u, m.mirror.addBook(kBook));
  ASSERT_EQ(0u, m.mirror.addPage(kBook, 10));
  ASSERT_EQ(0u, m.mirror.setPage(kBook, 10, "Home\nmirror"));
  ASSERT_EQ(0u, m.mirror.setPageMap(kBook, "Home\n10\n"));
  BookSyncRecord working{};
  ASSERT_EQ(0u, m.mirror.getBookSyncRecordAlt(kBook, working));
  working[BOOK_EDIT_COUNT] = 9;
  working[BOOK_WORD8] = 0x55;
  ASSERT_EQ(0u, m.mirror.setBookSyncRecordAlt(kBook, working));
  BookSyncRecord own{};
  ASSERT_EQ(0u, m.mirror.getBookSyncRecord(kBook, own));
  ASSERT_NE(9u, own[BOOK_EDIT_COUNT]);
  ASSERT_NE(0x55u, own[BOOK_WORD8]);
  auto to = memoryStore();
  DataSourceMergeManager manager;
  ASSERT_EQ(0u, manager.copyBook(m.mirror, kBook, *to, kBook));
  BookSyncRecord received{};
  ASSERT_EQ(0u, to->getBookSyncRecord(kBook, received));
  EXPECT_EQ(9u, received[BOOK_EDIT_COUNT]);
  EXPECT_EQ(0x55u, received[BOOK_WORD8]);
  EXPECT_EQ("10:1:Home:mirror | Home=10", describePages(*to));
}

}  // namespace
