// The DataSource base: identity properties, locking with and without locking
// on, every sync-state transition of the bookkeeping, the shared commit with
// its order and purges, book look-up and the operations on second records.
// It runs over a small recording store that keeps records in maps and logs
// every write, save, purge and flush.
#include "wiki/datasource_new/datasource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/env.h"
#include "wiki/datasource_new/core_types.h"

namespace {

// Handed back by whichever store call failOn picks out, so a test can check that the base passes a
// step's own code through unchanged instead of replacing it with one of its RC_ codes.
constexpr uint32_t kInjected = 4242;

// Stands in for a real back end by overriding the sync side that the base drives. Set-up goes
// through putBook and putPage, which bypass the log, so a test can compare the log with exactly
// the writes, saves, purges and flushes that the operation under test caused. Plain reads and
// iterator calls leave no entry.
class RecordingStore : public DataSource {
 public:
  // The properties exactly as the base constructor leaves them.
  RecordingStore() : DataSource(platform::Env::system(), 0) {}
  // Deferred mode is given twice, as the constructor argument and as the opposite value of
  // IP_IMMEDIATE_COMMIT, and the two have to agree. With deferred true a flush stops after its log
  // entry and the test calls commitChanges itself; with false each flush runs a commit.
  RecordingStore(bool deferred, bool locking) : DataSource(platform::Env::system(), deferred ? 1 : 0) {
    setIntProperty(IP_LOCKING, locking ? 1 : 0);
    setIntProperty(IP_IMMEDIATE_COMMIT, deferred ? 0 : 1);
  }

  // Test set-up: records written directly, without log.
  void putBook(const std::string& book, BookSyncRecord r) {
    // The id joins the visiting order on its first put. Putting the same book again replaces the
    // record and keeps its position, so the iterator doesn't return it twice.
    if (books_.count(book) == 0) order_.push_back(book);
    books_[book] = r;
  }
  // Replaces the record in place when the page is already there, otherwise appends it, so pages
  // are iterated in the order in which the test first put them.
  void putPage(const std::string& book, PageId page, PageSyncRecord r) {
    auto& pages = pages_[book];
    for (auto& entry : pages) {
      if (entry.first == page) {
        entry.second = r;
        return;
      }
    }
    pages.emplace_back(page, r);
  }
  // Returns a copy, and at() throws for an id that is gone. A test that expects a purge therefore
  // asks findBookIndex instead.
  BookSyncRecord book(const std::string& id) { return books_.at(id); }
  PageSyncRecord page(const std::string& id, PageId page) {
    for (auto& entry : pages_[id]) {
      if (entry.first == page) return entry.second;
    }
    // A missing page marks the test as failed but hands back a zeroed record, so the remaining
    // checks still run.
    ADD_FAILURE() << "no page " << page;
    return {};
  }
  // Reports absence without failing the test, which page() would do. The operator[] look-up adds
  // an empty page list for an unknown id, but that doesn't create a book, because existence is
  // decided by books_ alone.
  bool hasPage(const std::string& id, PageId page) {
    const auto& pages = pages_[id];
    return std::any_of(pages.begin(), pages.end(), [&](const auto& e) { return e.first == page; });
  }

  // Entries are the operation, the book id and, for page calls, the page number, separated by
  // single spaces, as in "setPage B 10"; a flush is just "flush". The expected logs and failOn
  // have to use this exact spelling.
  std::vector<std::string> log;
  std::string failOn;  // a log entry whose call fails with kInjected instead

  // ---- Sync side used by the base ----
  uint32_t getBookSyncRecord(const std::string& book, BookSyncRecord& out) override {
    // Compared directly instead of through record(), so a read can be made to fail without showing
    // up in the log. The failing-step test relies on this when it expects an empty log for
    // "getBook B".
    if (failOn == "getBook " + book) return fail(kInjected);
    auto it = books_.find(book);
    if (it == books_.end()) return fail(RC_NO_SUCH_BOOK);
    out = it->second;
    return RC_OK;
  }
  uint32_t setBookSyncRecord(const std::string& book, const BookSyncRecord& r) override {
    // Logged before anything is changed, so an injected failure leaves its entry in the log while
    // the stored record keeps its old value.
    if (record("setBook " + book)) return fail(kInjected);
    auto it = books_.find(book);
    // A write to an unknown book is refused, not turned into a new record; putBook is the way to
    // create one.
    if (it == books_.end()) return fail(RC_NO_SUCH_BOOK);
    it->second = r;
    return RC_OK;
  }
  // Page reads have no injected failure. The one error is a missing page, and out is then left as
  // it was.
  uint32_t getPageSyncRecord(const std::string& book, PageId page, PageSyncRecord& out) override {
    for (auto& entry : pages_[book]) {
      if (entry.first == page) {
        out = entry.second;
        return RC_OK;
      }
    }
    return fail(RC_NO_SUCH_PAGE);
  }
  uint32_t setPageSyncRecord(const std::string& book, PageId page, const PageSyncRecord& r) override {
    if (record("setPage " + book + " " + std::to_string(page))) return fail(kInjected);
    for (auto& entry : pages_[book]) {
      if (entry.first == page) {
        entry.second = r;
        return RC_OK;
      }
    }
    return fail(RC_NO_SUCH_PAGE);
  }
  uint32_t resetBookIterator() override {
    bookIterator_ = 0;
    return RC_OK;
  }
  // The end is reported through found and not as an error: with three books, three calls set found
  // to true and the fourth sets it to false, returns RC_OK and leaves book alone.
  uint32_t nextBook(std::string& book, bool& found) override {
    found = bookIterator_ < order_.size();
    if (found) book = order_[bookIterator_++];
    return RC_OK;
  }
  uint32_t resetPageIterator(const std::string& book) override {
    pageBook_ = book;
    pageIterator_ = 0;
    return books_.count(book) ? RC_OK : fail(RC_NO_SUCH_BOOK);
  }
  // The cursor is a plain index shared by every book, so one page walk can run at a time and it
  // has to begin with resetPageIterator. Purging a page does not adjust the index; erasing an
  // already visited entry in mid-walk would make the next page be skipped.
  uint32_t nextPage(const std::string& book, PageId& page, bool& found) override {
    const auto& pages = pages_[book];
    found = pageIterator_ < pages.size();
    if (found) page = pages[pageIterator_++].first;
    return RC_OK;
  }
  uint32_t purgePage(const std::string& book, PageId page) override {
    if (record("purgePage " + book + " " + std::to_string(page))) return fail(kInjected);
    auto& pages = pages_[book];
    // Removing a page that isn't there changes nothing and still succeeds.
    pages.erase(std::remove_if(pages.begin(), pages.end(), [&](const auto& e) { return e.first == page; }),
                pages.end());
    return RC_OK;
  }
  uint32_t purgeBook(const std::string& book) override {
    if (record("purgeBook " + book)) return fail(kInjected);
    // The record, the page list and the place in the visiting order go together. If the id stayed
    // in order_, nextBook would still return a book whose record can no longer be read.
    books_.erase(book);
    pages_.erase(book);
    order_.erase(std::remove(order_.begin(), order_.end(), book), order_.end());
    return RC_OK;
  }
  // Saving has no effect beyond the log entry, since the maps are the only storage. The entry is
  // what lets a test check that a save follows the matching record write.
  uint32_t saveBook(const std::string& book) override {
    return record("saveBook " + book) ? fail(kInjected) : 0;
  }
  uint32_t savePage(const std::string& book, PageId page) override {
    return record("savePage " + book + " " + std::to_string(page)) ? fail(kInjected) : 0;
  }
  uint32_t flushChanges() override {
    if (record("flush")) return fail(kInjected);
    // In immediate mode the commit's result becomes the flush's result, so a failing commit step
    // reaches the operation that flushed. In deferred mode the changed states stay in the records
    // until commitChanges is called.
    return deferred() ? RC_OK : commitChanges();
  }
  // Hands over to the base's shared commit, which comes back through the overrides above; the
  // commit has no log entry of its own.
  uint32_t commitChanges() override { return commitAllRecords(); }
  uint32_t fullyInitialise(bool) override { return RC_OK; }
  // The store is its own sync side, so the base's record calls land in the same maps and the same
  // log.
  DataSourceSync* getSyncInterface() override { return this; }

  // ---- Not used by the base ----
  uint32_t destroyStorage() override { return fail(RC_NOT_SUPPORTED); }
  uint32_t getRawPage(const std::string&, PageId, std::string&) override { return fail(RC_NOT_SUPPORTED); }
  uint32_t addRawPage(const std::string&, PageId, const std::string&) override {
    return fail(RC_NOT_SUPPORTED);
  }
  uint32_t numBooks(uint32_t&) override { return fail(RC_NOT_SUPPORTED); }
  uint32_t newBookId(std::string&) override { return fail(RC_NOT_SUPPORTED); }
  uint32_t getBookId(uint32_t, std::string&) override { return fail(RC_NOT_SUPPORTED); }
  uint32_t addBook(const std::string&) override { return fail(RC_NOT_SUPPORTED); }
  uint32_t deleteBook(const std::string&) override { return fail(RC_NOT_SUPPORTED); }
  uint32_t getLocalProperties(const std::string&, std::string&) override { return fail(RC_NOT_SUPPORTED); }
  uint32_t setLocalProperties(const std::string&, const std::string&) override {
    return fail(RC_NOT_SUPPORTED);
  }
  uint32_t getIntrinsicProperties(const std::string&, std::string&) override {
    return fail(RC_NOT_SUPPORTED);
  }
  uint32_t setIntrinsicProperties(const std::string&, const std::string&) override {
    return fail(RC_NOT_SUPPORTED);
  }
  uint32_t getPageMap(const std::string&, std::string&) override { return fail(RC_NOT_SUPPORTED); }
  uint32_t setPageMap(const std::string&, const std::string&) override { return fail(RC_NOT_SUPPORTED); }
  uint32_t newPageId(const std::string&, PageId&) override { return fail(RC_NOT_SUPPORTED); }
  uint32_t getPage(const std::string&, PageId, std::string&) override { return fail(RC_NOT_SUPPORTED); }
  uint32_t setPage(const std::string&, PageId, const std::string&) override { return fail(RC_NOT_SUPPORTED); }
  uint32_t getPageText(const std::string&, PageId, std::string&, size_t) override {
    return fail(RC_NOT_SUPPORTED);
  }
  uint32_t addPage(const std::string&, PageId) override { return fail(RC_NOT_SUPPORTED); }
  uint32_t deletePage(const std::string&, PageId) override { return fail(RC_NOT_SUPPORTED); }

 private:
  // Logs the call; true when it is the one to fail.
  bool record(const std::string& entry) {
    // Pushed before the comparison, so a failing call is also the last entry in the log when the
    // operation stops there.
    log.push_back(entry);
    return entry == failOn;
  }

  // Book ids in the order they were put. The map sorts by id and would lose this: in the commit
  // test "Old" is put last, yet sorts before "Props".
  std::vector<std::string> order_;
  std::map<std::string, BookSyncRecord> books_;
  // A vector per book keeps the pages in insertion order, at the price of a linear search in each
  // look-up.
  std::map<std::string, std::vector<std::pair<PageId, PageSyncRecord>>> pages_;
  size_t bookIterator_ = 0;
  std::string pageBook_;
  size_t pageIterator_ = 0;
};

// Each synced count starts one below its edit count, 4 against 5 and 6 against 7. A commit that
// copies the count across is therefore visible, and the two pairs differ so that a mix-up between
// them shows as well.
BookSyncRecord bookWith(uint32_t state, uint32_t propertyState = SYNC_UNCHANGED) {
  BookSyncRecord r = newBookSyncRecord();
  r[BOOK_STATE] = state;
  r[BOOK_PROPERTY_STATE] = propertyState;
  r[BOOK_EDIT_COUNT] = 5;
  r[BOOK_SYNCED_EDIT_COUNT] = 4;
  r[BOOK_PROPERTY_EDIT_COUNT] = 7;
  r[BOOK_SYNCED_PROPERTY_EDIT_COUNT] = 6;
  return r;
}

// The same gap as in bookWith, 2 against 3. The stamps are non-zero so that clearing or damaging
// one changes the record, and the creation stamp needs more than 32 bits, so a narrowing copy
// would be noticed too.
PageSyncRecord pageWith(uint64_t state) {
  PageSyncRecord r{};
  r[PAGE_STATE] = state;
  r[PAGE_EDIT_COUNT] = 3;
  r[PAGE_SYNCED_EDIT_COUNT] = 2;
  r[PAGE_CREATION_STAMP] = 0xabcdef0012345678ULL;
  r[PAGE_CONFLICT_PARTNER_STAMP] = 0x99;
  return r;
}

using Log = std::vector<std::string>;

// ---- Identity ------------------------------------------------------------------

TEST(DataSourceBase, StartsWithEmptyTextsAndImmediateCommitAndRefusesIndexesOutsideTheRange) {
  RecordingStore bare;
  // Expected integer properties by index: index 4 starts at 1 and the other six at 0.
  const std::vector<int32_t> defaults = {0, 0, 0, 0, 1, 0, 0};
  for (int i = 0; i < 7; ++i) {
    // Preset to a value that none of the defaults has, so a getter that succeeds without writing
    // is caught.
    int32_t value = -1;
    ASSERT_EQ(0u, bare.getIntProperty(i, value));
    EXPECT_EQ(defaults[static_cast<size_t>(i)], value) << i;
  }
  std::string text = "keep";
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(0u, bare.getStringProperty(i, text));
    EXPECT_EQ("", text) << i;
  }
  // The valid text indexes are 0 to 4, so -1 and 5 are the nearest ones outside. A refused read
  // has to leave the caller's text alone and also set the last error code.
  for (int i : {-1, 5, 100}) {
    text = "keep";
    setLastErrorCode(0);
    EXPECT_EQ(uint32_t{RC_PROPERTY_INDEX}, bare.getStringProperty(i, text)) << i;
    EXPECT_EQ("keep", text);
    EXPECT_EQ(uint32_t{RC_PROPERTY_INDEX}, lastErrorCode());
  }
  // Integer properties run from 0 to 6, which makes 7 the first index past the end.
  for (int i : {-1, 7}) {
    int32_t value = 77;
    EXPECT_EQ(uint32_t{RC_PROPERTY_INDEX}, bare.getIntProperty(i, value)) << i;
    EXPECT_EQ(77, value);
  }
  // The highest valid index of each kind takes a new value, which checks the upper bound from the
  // inside.
  bare.setStringProperty(4, "four");
  bare.setIntProperty(6, -9);
  int32_t value = 0;
  ASSERT_EQ(0u, bare.getStringProperty(4, text));
  ASSERT_EQ(0u, bare.getIntProperty(6, value));
  EXPECT_EQ("four", text);
  EXPECT_EQ(-9, value);
  EXPECT_EQ(0u, bare.noOperation());
  EXPECT_EQ(0u, bare.deferred());
}

// The base refuses these calls without going to the store. Page 10 was not put, yet the answer is
// RC_NOT_SUPPORTED and not RC_NO_SUCH_PAGE, and the log stays empty.
TEST(DataSourceBase, SecondRecordOperationsAnswer11) {
  RecordingStore store(true, false);
  store.putBook("B", bookWith(SYNC_UNCHANGED));
  BookSyncRecord book{};
  PageSyncRecord page{};
  const std::vector<std::function<uint32_t()>> calls = {
      [&] { return store.getBookSyncRecordAlt("B", book); },
      [&] { return store.setBookSyncRecordAlt("B", book); },
      [&] { return store.getPageSyncRecordAlt("B", 10, page); },
      [&] { return store.setPageSyncRecordAlt("B", 10, page); },
  };
  for (const auto& call : calls) {
    setLastErrorCode(0);
    EXPECT_EQ(uint32_t{RC_NOT_SUPPORTED}, call());
    EXPECT_EQ(uint32_t{RC_NOT_SUPPORTED}, lastErrorCode());
  }
  EXPECT_EQ(Log{}, store.log);
}

// ---- Locking -------------------------------------------------------------------

TEST(DataSourceBase, LockingOffSucceedsWithoutWriting) {
  RecordingStore store(true, false);
  store.putBook("B", bookWith(SYNC_UNCHANGED));
  store.putPage("B", 10, pageWith(SYNC_UNCHANGED));
  // The second round shows that no flag is kept: with locking on, the repeated lockBook would
  // return RC_BOOK_LOCKED.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(0u, store.lockBook("B"));
    EXPECT_EQ(0u, store.lockPage("B", 10));
  }
  EXPECT_EQ(0u, store.unlockBook("B"));
  EXPECT_EQ(0u, store.unlockPage("B", 10));
  EXPECT_EQ(Log{}, store.log);
  EXPECT_EQ(0u, store.book("B")[BOOK_LOCKED]);
  // The record is still read: a missing one is reported.
  EXPECT_EQ(uint32_t{RC_NO_SUCH_BOOK}, store.lockBook("Nope"));
  EXPECT_EQ(uint32_t{RC_NO_SUCH_PAGE}, store.unlockPage("B", 99));
}

// Each lock or unlock that takes effect writes the record once. The refused repeats write nothing,
// which is why the log holds two entries for the book and two for the page.
TEST(DataSourceBase, LockingOnSetsAndClearsTheFlagsOnce) {
  RecordingStore store(true, true);
  store.putBook("B", bookWith(SYNC_UNCHANGED));
  store.putPage("B", 10, pageWith(SYNC_UNCHANGED));
  EXPECT_EQ(0u, store.lockBook("B"));
  EXPECT_EQ(1u, store.book("B")[BOOK_LOCKED]);
  EXPECT_EQ(uint32_t{RC_BOOK_LOCKED}, store.lockBook("B"));
  EXPECT_EQ(0u, store.unlockBook("B"));
  EXPECT_EQ(0u, store.book("B")[BOOK_LOCKED]);
  EXPECT_EQ(uint32_t{RC_BOOK_NOT_LOCKED}, store.unlockBook("B"));

  EXPECT_EQ(0u, store.lockPage("B", 10));
  EXPECT_EQ(1u, store.page("B", 10)[PAGE_LOCKED]);
  EXPECT_EQ(uint32_t{RC_PAGE_LOCKED}, store.lockPage("B", 10));
  EXPECT_EQ(0u, store.unlockPage("B", 10));
  EXPECT_EQ(uint32_t{RC_PAGE_NOT_LOCKED}, store.unlockPage("B", 10));
  EXPECT_EQ(0u, store.page("B", 10)[PAGE_LOCKED]);
  EXPECT_EQ((Log{"setBook B", "setBook B", "setPage B 10", "setPage B 10"}), store.log);
  // Everything else in the records is untouched.
  PageSyncRecord expected = pageWith(SYNC_UNCHANGED);
  EXPECT_EQ(expected, store.page("B", 10));
}

// ---- Book bookkeeping ----------------------------------------------------------

struct BookCase {
  const char* op;
  uint32_t from;
  uint32_t to;
  uint32_t editCount;  // bookWith starts at 5
};

// Any name other than "added" and "modified" runs the delete, so a misspelt row in the table would
// test markBookDeleted.
uint32_t runBookOp(RecordingStore& store, const std::string& op) {
  if (op == "added") return store.markBookAdded("B");
  if (op == "modified") return store.markBookModified("B");
  return store.markBookDeleted("B");
}

// Adding moves just 0 to 3. Modifying moves just 1 to 2 and raises the edit count, 5 to 6, in that
// one case. Deleting turns 1 and 2 into 4, and 3 into 5. In the other rows the state stays, but
// the operation still succeeds, writes the record and flushes.
TEST(DataSourceBookkeeping, BookStatesMoveAsTheTableSays) {
  const std::vector<BookCase> cases = {
      {"added", 0, 3, 5},    {"added", 1, 1, 5},    {"added", 2, 2, 5},    {"added", 3, 3, 5},
      {"added", 4, 4, 5},    {"added", 5, 5, 5},    {"modified", 0, 0, 5}, {"modified", 1, 2, 6},
      {"modified", 2, 2, 5}, {"modified", 3, 3, 5}, {"modified", 4, 4, 5}, {"modified", 5, 5, 5},
      {"deleted", 0, 0, 5},  {"deleted", 1, 4, 5},  {"deleted", 2, 4, 5},  {"deleted", 3, 5, 5},
      {"deleted", 4, 4, 5},  {"deleted", 5, 5, 5},
  };
  for (const BookCase& c : cases) {
    RecordingStore store(true, false);
    store.putBook("B", bookWith(c.from));
    ASSERT_EQ(0u, runBookOp(store, c.op)) << c.op << " from " << c.from;
    // Comparing whole records also catches a change to a field that the operation has no business
    // with, such as the property counts.
    BookSyncRecord expected = bookWith(c.to);
    expected[BOOK_EDIT_COUNT] = c.editCount;
    EXPECT_EQ(expected, store.book("B")) << c.op << " from " << c.from;
    EXPECT_EQ((Log{"setBook B", "flush"}), store.log) << c.op << " from " << c.from;
  }
}

// Stricter than the book state: 1 moves to 2 and raises the count from 7 to 8, 2 is accepted
// unchanged, and the other states are an error where markBookModified would succeed.
TEST(DataSourceBookkeeping, PropertyStateMovesFrom1To2AndIsRefusedOtherwise) {
  struct Case {
    uint32_t from;
    uint32_t code;
    uint32_t to;
    uint32_t editCount;  // bookWith starts at 7
  };
  const std::vector<Case> cases = {
      {1, 0, 2, 8},
      {2, 0, 2, 7},
      {0, RC_BAD_SYNC_STATE, 0, 7},
      {3, RC_BAD_SYNC_STATE, 3, 7},
      {4, RC_BAD_SYNC_STATE, 4, 7},
      {5, RC_BAD_SYNC_STATE, 5, 7},
  };
  for (const Case& c : cases) {
    RecordingStore store(true, false);
    store.putBook("B", bookWith(SYNC_UNCHANGED, c.from));
    setLastErrorCode(0);
    EXPECT_EQ(c.code, store.markBookPropertiesModified("B")) << c.from;
    EXPECT_EQ(c.code, lastErrorCode()) << c.from;
    BookSyncRecord expected = bookWith(SYNC_UNCHANGED, c.to);
    expected[BOOK_PROPERTY_EDIT_COUNT] = c.editCount;
    EXPECT_EQ(expected, store.book("B")) << c.from;
    // A refusal comes before the write, so neither setBook nor flush is logged.
    EXPECT_EQ(c.code ? Log{} : (Log{"setBook B", "flush"}), store.log) << c.from;
  }
}

// ---- Page bookkeeping ----------------------------------------------------------

TEST(DataSourceBookkeeping, PageStatesMoveAsTheTableSaysAndMarkTheBookModified) {
  struct Case {
    const char* op;
    uint64_t from;
    uint64_t to;
    uint64_t editCount;  // pageWith starts at 3
  };
  const std::vector<Case> cases = {
      {"added", 0, 3, 3},    {"added", 1, 1, 3},    {"added", 2, 2, 3},    {"added", 3, 3, 3},
      {"added", 4, 4, 3},    {"added", 5, 5, 3},    {"modified", 0, 0, 3}, {"modified", 1, 2, 4},
      {"modified", 2, 2, 3}, {"modified", 3, 3, 3}, {"modified", 4, 4, 3}, {"modified", 5, 5, 3},
      {"deleted", 0, 0, 3},  {"deleted", 1, 4, 3},  {"deleted", 2, 4, 3},  {"deleted", 3, 5, 3},
      {"deleted", 4, 4, 3},  {"deleted", 5, 5, 3},
  };
  for (const Case& c : cases) {
    const std::string op = c.op;
    RecordingStore store(true, false);
    store.putBook("B", bookWith(SYNC_UNCHANGED));
    store.putPage("B", 10, pageWith(c.from));
    uint32_t rc = op == "added"      ? store.markPageAdded("B", 10)
                  : op == "modified" ? store.markPageModified("B", 10)
                                     : store.markPageDeleted("B", 10);
    ASSERT_EQ(0u, rc) << op << " from " << c.from;
    PageSyncRecord expected = pageWith(c.to);
    expected[PAGE_EDIT_COUNT] = c.editCount;
    if (op == "modified") expected[PAGE_CONFLICT_PARTNER_STAMP] = 0;  // cleared whatever the state
    EXPECT_EQ(expected, store.page("B", 10)) << op << " from " << c.from;
    EXPECT_EQ(uint32_t{SYNC_MODIFIED}, store.book("B")[BOOK_STATE]) << op << " from " << c.from;
    EXPECT_EQ((Log{"setPage B 10", "setBook B", "flush", "flush"}), store.log) << op << " from " << c.from;
  }
}

// The log has to stop at the failing call: nothing after it may run, and what was written before
// it is not undone.
TEST(DataSourceBookkeeping, AFailingStepEndsTheOperationWithItsCode) {
  struct Case {
    const char* failOn;
    std::function<uint32_t(RecordingStore&)> op;
    Log log;
  };
  const std::vector<Case> cases = {
      {"getBook B", [](RecordingStore& s) { return s.markBookModified("B"); }, {}},
      {"setBook B", [](RecordingStore& s) { return s.markBookDeleted("B"); }, {"setBook B"}},
      {"flush", [](RecordingStore& s) { return s.markBookAdded("B"); }, {"setBook B", "flush"}},
      {"setPage B 10", [](RecordingStore& s) { return s.markPageModified("B", 10); }, {"setPage B 10"}},
      // The page record stays written when the book step fails.
      {"setBook B",
       [](RecordingStore& s) { return s.markPageDeleted("B", 10); },
       {"setPage B 10", "setBook B"}},
  };
  for (const Case& c : cases) {
    RecordingStore store(true, false);
    store.putBook("B", bookWith(SYNC_UNCHANGED));
    store.putPage("B", 10, pageWith(SYNC_UNCHANGED));
    store.failOn = c.failOn;
    EXPECT_EQ(kInjected, c.op(store)) << c.failOn;
    EXPECT_EQ(c.log, store.log) << c.failOn;
  }
  RecordingStore store(true, false);
  // Neither the book nor the page exists, and the page's code is returned, so the page record is
  // read before the book is touched.
  EXPECT_EQ(uint32_t{RC_NO_SUCH_PAGE}, store.markPageAdded("Nope", 10));
}

// ---- Commit --------------------------------------------------------------------

TEST(DataSourceCommit, VisitsBooksAndPagesFromLastToFirstAndPurgesDeletedOnes) {
  RecordingStore store(true, false);
  store.putBook("A", bookWith(SYNC_MODIFIED));
  store.putPage("A", 10, pageWith(SYNC_MODIFIED));
  store.putPage("A", 11, pageWith(SYNC_DELETED));
  store.putPage("A", 12, pageWith(SYNC_NEW));
  store.putPage("A", 13, pageWith(SYNC_NEW_DELETED));
  store.putPage("A", 14, pageWith(SYNC_UNCHANGED));
  store.putBook("Gone", bookWith(SYNC_NEW_DELETED));
  store.putPage("Gone", 10, pageWith(SYNC_MODIFIED));
  store.putBook("Props", bookWith(SYNC_UNCHANGED, SYNC_MODIFIED));
  store.putBook("Quiet", bookWith(SYNC_UNCHANGED));
  store.putPage("Quiet", 10, pageWith(SYNC_MODIFIED));
  // Deletion outranks the pending property change: the log shows a purge of "Old" and no write or
  // save.
  store.putBook("Old", bookWith(SYNC_DELETED, SYNC_MODIFIED));

  ASSERT_EQ(0u, store.commitChanges());
  EXPECT_EQ((Log{"purgeBook Old", "setBook Props", "saveBook Props", "purgeBook Gone", "setBook A",
                 "saveBook A", "purgePage A 13", "setPage A 12", "savePage A 12", "purgePage A 11",
                 "setPage A 10", "savePage A 10"}),
            store.log);

  // Just the pair whose state was modified is brought level. For "A" the synced edit count goes
  // from 4 to 5 while the synced property count stays at 6.
  BookSyncRecord a = bookWith(SYNC_UNCHANGED);
  a[BOOK_SYNCED_EDIT_COUNT] = 5;
  EXPECT_EQ(a, store.book("A"));
  // The reverse case: the synced property count goes from 6 to 7 and the synced edit count stays
  // at 4.
  BookSyncRecord props = bookWith(SYNC_UNCHANGED);
  props[BOOK_SYNCED_PROPERTY_EDIT_COUNT] = 7;
  EXPECT_EQ(props, store.book("Props"));
  EXPECT_EQ(bookWith(SYNC_UNCHANGED), store.book("Quiet"));
  EXPECT_EQ(uint64_t{SYNC_MODIFIED}, store.page("Quiet", 10)[PAGE_STATE])
      << "pages of an unchanged book are not visited";

  // A modified page and a new page end alike, unchanged and with the synced count raised from 2 to
  // 3. Page 14 keeps its 2 because the commit does not write it.
  PageSyncRecord settled = pageWith(SYNC_UNCHANGED);
  settled[PAGE_SYNCED_EDIT_COUNT] = 3;
  EXPECT_EQ(settled, store.page("A", 10));
  EXPECT_EQ(settled, store.page("A", 12));
  EXPECT_EQ(pageWith(SYNC_UNCHANGED), store.page("A", 14));
  EXPECT_FALSE(store.hasPage("A", 11));
  EXPECT_FALSE(store.hasPage("A", 13));
}

// "Good" was put last, so it is visited first and is settled and saved. "Bad" then stops the
// commit before its own record is written, so it remains modified, and the work on "Good" is not
// rolled back.
TEST(DataSourceCommit, ABadPropertyStateStopsTheCommitAfterTheLaterBooksAreHandled) {
  RecordingStore store(true, false);
  store.putBook("Bad", bookWith(SYNC_MODIFIED, SYNC_ABSENT));
  store.putBook("Good", bookWith(SYNC_NEW));
  setLastErrorCode(0);
  EXPECT_EQ(uint32_t{RC_BAD_SYNC_STATE}, store.commitChanges());
  EXPECT_EQ(uint32_t{RC_BAD_SYNC_STATE}, lastErrorCode());
  EXPECT_EQ((Log{"setBook Good", "saveBook Good"}), store.log);
  EXPECT_EQ(uint32_t{SYNC_UNCHANGED}, store.book("Good")[BOOK_STATE]);
  EXPECT_EQ(uint32_t{SYNC_MODIFIED}, store.book("Bad")[BOOK_STATE]);
}

TEST(DataSourceCommit, AFailingStepEndsTheCommitWithItsCode) {
  for (const char* failOn :
       {"saveBook A", "setPage A 11", "savePage A 11", "purgePage A 10", "purgeBook B"}) {
    RecordingStore store(true, false);
    store.putBook("A", bookWith(SYNC_MODIFIED));
    store.putPage("A", 10, pageWith(SYNC_DELETED));
    store.putPage("A", 11, pageWith(SYNC_NEW));
    store.putBook("B", bookWith(SYNC_DELETED));
    store.failOn = failOn;
    EXPECT_EQ(kInjected, store.commitChanges()) << failOn;
    // The failing call being the last entry proves that the commit did not go on to another write,
    // save or purge.
    EXPECT_EQ(failOn, store.log.back());
  }
}

// Marking the page deleted also marks the book modified, which raises its edit count from 5 to 6.
// The commit run by the flush then purges the page, sets the synced count from 4 to 6 and returns
// the book to unchanged.
TEST(DataSourceCommit, ImmediateStoreCommitsAfterEveryChange) {
  RecordingStore store(false, false);
  store.putBook("B", bookWith(SYNC_UNCHANGED));
  store.putPage("B", 10, pageWith(SYNC_UNCHANGED));
  ASSERT_EQ(0u, store.markPageDeleted("B", 10));
  EXPECT_FALSE(store.hasPage("B", 10));
  BookSyncRecord expected = bookWith(SYNC_UNCHANGED);
  expected[BOOK_EDIT_COUNT] = 6;
  expected[BOOK_SYNCED_EDIT_COUNT] = 6;
  EXPECT_EQ(expected, store.book("B"));
  ASSERT_EQ(0u, store.markBookDeleted("B"));
  uint32_t index = 0;
  EXPECT_EQ(uint32_t{RC_NO_SUCH_BOOK}, store.findBookIndex("B", index)) << "purged by the commit";
}

// ---- Book look-up --------------------------------------------------------------

TEST(DataSourceBase, BookLookUpCountsEveryRecord) {
  RecordingStore store(true, false);
  store.putBook("A", bookWith(SYNC_UNCHANGED));
  store.putBook("Deleted", bookWith(SYNC_DELETED));
  store.putBook("C", bookWith(SYNC_NEW));
  uint32_t index = 99;
  ASSERT_EQ(0u, store.findBookIndex("C", index));
  EXPECT_EQ(2u, index);
  ASSERT_EQ(0u, store.findBookIndex("Deleted", index));
  EXPECT_EQ(1u, index);
  index = 99;
  EXPECT_EQ(uint32_t{RC_NO_SUCH_BOOK}, store.findBookIndex("Nope", index));
  EXPECT_EQ(99u, index);

  bool free = true;
  // A deleted book holds on to its id until a commit purges it.
  ASSERT_EQ(0u, store.isBookIdFree("Deleted", free));
  EXPECT_FALSE(free);
  setLastErrorCode(0);
  // Here free still holds false from the previous call, so the true has to come from this one.
  ASSERT_EQ(0u, store.isBookIdFree("Nope", free));
  EXPECT_TRUE(free);
  EXPECT_EQ(0u, lastErrorCode()) << "a free id is a success, not a failure";
}

}  // namespace
