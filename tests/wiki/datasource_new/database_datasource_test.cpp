// Tests of the record-based store and of the 2.0 store.
//
// The record rules of DatabaseDataSource (record numbers, the stored sync
// record forms, the book list, page ids) are tested over RecordStore, a
// subclass whose tables are maps in memory, so every stored byte is visible;
// the shared contract suite runs over it too. AdvantageDataSource is tested
// over the 2.0 fixture folder written by an independent DBF writer
// (tests/fixtures/tessary20/basic, M memos) and over tables the engine writes
// itself (B memos).
#include "wiki/datasource_new/database_datasource.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "platform/env.h"
#include "platform/path_rules.h"
#include "platform/table_engine.h"
#include "tests/support/fault_env.h"
#include "tests/support/store_listing.h"
#include "tests/support/temp_folder.h"
#include "tests/wiki/datasource_new/datasource_contract.h"
#include "wiki/datasource_new/advantage_datasource.h"

namespace {

// ---- RecordStore: DatabaseDataSource over tables held in maps ----------------

struct RecordTables {
  // Stands in for the presence of the library table. While it is false, fullyInitialise(false)
  // answers RC_STORAGE_MISSING. destroyStorage sets it back to true, so an emptied store still
  // counts as existing.
  bool libraryExists = false;
  // Library records by number, byte for byte as stored. The list of books is the record
  // RECORD_BOOK_LIST.
  std::map<uint32_t, std::string> library;
  // Book id to record number to stored bytes. The inner map is ordered by number, which is what
  // gives nextPage its ascending page order.
  std::map<std::string, std::map<uint32_t, std::string>> books;
};

// Supplies the table-level operations that DatabaseDataSource builds its record rules on. The
// record calls work on the table named by openTable_, so a book has to be selected or opened
// before its records are read or written.
class RecordStore : public DatabaseDataSource {
 public:
  // The tables come from outside and are shared. A test keeps its own pointer to look at the
  // stored bytes, or opens a second store over what the first one left.
  RecordStore(platform::Env& env, std::shared_ptr<RecordTables> tables, bool deferred)
      : DatabaseDataSource(env, deferred), tables_(std::move(tables)) {}

  // Makes the library only when asked to, then loads the book list in either case. A list that
  // cannot be loaded fails the whole opening with the code of that load.
  uint32_t fullyInitialise(bool create) override {
    if (!tables_->libraryExists) {
      if (!create) return fail(RC_STORAGE_MISSING);
      tables_->libraryExists = true;
    }
    return fail(loadBookList());
  }
  // Only marks the page. Its record stays in the table until a commit calls purgePage for it.
  uint32_t deletePage(const std::string& book, PageId page) override {
    if (uint32_t rc = selectBook(book)) return rc;
    return markPageDeleted(book, page);
  }
  DataSourceSync* getSyncInterface() override { return this; }
  uint32_t destroyStorage() override {
    // The open table has to be forgotten before the maps are emptied. A record call with an old
    // name in openTable_ would make that book's table again through the map subscript.
    closeTables();
    *tables_ = RecordTables{};
    // The assignment above replaced the contents and not the shared pointer, so a test holding the
    // tables sees them emptied too. The library itself goes on existing, now without records.
    tables_->libraryExists = true;
    clearBookList();
    // The count of live books is kept apart from the list, so it has to be reset together with it.
    liveBookCount_ = 0;
    return RC_OK;
  }
  uint32_t resetBookIterator() override {
    bookPosition_ = 0;
    return RC_OK;
  }
  // Walks the whole list, including books whose state is deleted. At the end found is false and
  // book keeps its former value.
  uint32_t nextBook(std::string& book, bool& found) override {
    found = bookPosition_ < books().size();
    if (found) book = books()[bookPosition_++];
    return RC_OK;
  }
  uint32_t resetPageIterator(const std::string& book) override {
    if (uint32_t rc = selectBook(book)) return rc;
    pagePosition_ = 0;
    return RC_OK;
  }
  // The position is a count of pages already given, not a page number, and each call counts again
  // from the start of the table. With pages 10, 11 and 13 and position 1, page 10 is passed over,
  // 11 is returned and the position becomes 2. Purging a page already given would move the later
  // ones down a place, so a walk should be finished before its pages are removed.
  uint32_t nextPage(const std::string& book, PageId& page, bool& found) override {
    if (uint32_t rc = selectBook(book)) return rc;
    found = false;
    size_t seen = 0;
    for (const auto& [number, text] : tables_->books[openTable_]) {
      // The lower numbers hold the book's own records, such as the page map and the sync record,
      // which are not pages.
      if (number < RECORD_FIRST_PAGE) continue;
      if (seen++ == pagePosition_) {
        ++pagePosition_;
        page = static_cast<PageId>(number);
        found = true;
        break;
      }
    }
    return RC_OK;
  }
  // The record is read first only to find out whether it exists. Erasing a missing key from a map
  // succeeds silently, while the read answers RC_RECORD_NOT_FOUND_BOOK, which is passed on.
  uint32_t purgePage(const std::string& book, PageId page) override {
    if (uint32_t rc = selectBook(book)) return rc;
    std::string existing;
    if (uint32_t rc = readBookRecord(static_cast<uint32_t>(page), 0, existing)) return rc;
    tables_->books[openTable_].erase(static_cast<uint32_t>(page));
    return RC_OK;
  }

  uint32_t removeBookTable(const std::string& book) override {
    tables_->books.erase(book);
    // If the removed table stayed open, the next record call would bring it back as an empty table
    // through the subscript.
    if (openTable_ == book) openTable_.clear();
    return RC_OK;
  }
  uint32_t readBookRecord(uint32_t record, uint32_t offset, std::string& out) override {
    if (openTable_.empty()) return fail(RC_RECORD_NOT_FOUND);
    return read(tables_->books[openTable_], record, offset, out);
  }
  // A record that does not exist yet is made empty by the subscript and then filled, so this call
  // serves both for changing a record and for adding one.
  uint32_t writeBookRecordAt(uint32_t record, const std::string& data, uint32_t offset,
                             uint32_t totalLength) override {
    if (openTable_.empty()) return fail(RC_RECORD_NOT_FOUND);
    writeAt(tables_->books[openTable_][record], data, offset, totalLength);
    return RC_OK;
  }
  // Replaces the whole record and stores the text as given, NUL bytes included. Cutting a caller's
  // text at its first NUL therefore has to happen before this point.
  uint32_t writeBookRecord(uint32_t record, const std::string& text) override {
    if (openTable_.empty()) return fail(RC_RECORD_NOT_FOUND);
    tables_->books[openTable_][record] = text;
    return RC_OK;
  }
  // A missing record has length 0 and is no error, so the length alone does not tell a missing
  // record from an empty one. A caller that needs the difference has to read the record.
  uint32_t bookRecordLength(uint32_t record, uint32_t& length) override {
    const auto& table = tables_->books[openTable_];
    auto it = table.find(record);
    length = it == table.end() ? 0 : static_cast<uint32_t>(it->second.size());
    return RC_OK;
  }
  uint32_t readLibraryRecord(uint32_t record, uint32_t offset, std::string& out) override {
    return read(tables_->library, record, offset, out);
  }
  uint32_t writeLibraryRecordAt(uint32_t record, const std::string& data, uint32_t offset,
                                uint32_t totalLength) override {
    writeAt(tables_->library[record], data, offset, totalLength);
    return RC_OK;
  }
  uint32_t writeLibraryRecord(uint32_t record, const std::string& text) override {
    tables_->library[record] = text;
    return RC_OK;
  }
  // Asks with count and not with a subscript, since a subscript would make the table it is asking
  // about.
  bool bookTableExists(const std::string& book) override { return tables_->books.count(book) != 0; }
  uint32_t openBookTable(const std::string& book) override {
    // The bare subscript is the creation step: it adds an empty table when the book has none and
    // leaves an existing one alone.
    tables_->books[book];
    openTable_ = book;
    return RC_OK;
  }
  // Index -1 means that no book is selected. It also keeps selectBook from taking its short way on
  // the next call.
  uint32_t closeTables() override {
    openTable_.clear();
    currentBookId_.clear();
    currentBookIndex_ = -1;
    return RC_OK;
  }
  // The table is looked for before the book is opened, because openBookTable would make a missing
  // one. A book that has a table but is not in the list gets a negative index and is refused.
  // Since the short way needs an index of 0 or more, asking for it a second time is refused as
  // well.
  uint32_t selectBook(const std::string& book) override {
    if (!bookTableExists(book)) return fail(RC_NO_SUCH_BOOK);
    if (book == currentBookId_ && currentBookIndex_ >= 0) return RC_OK;
    openBookTable(book);
    currentBookId_ = book;
    currentBookIndex_ = listIndex(book);
    return currentBookIndex_ < 0 ? fail(RC_NO_SUCH_BOOK) : RC_OK;
  }

 private:
  uint32_t read(const std::map<uint32_t, std::string>& table, uint32_t record, uint32_t offset,
                std::string& out) {
    auto it = table.find(record);
    // The code depends on whether a book is selected and not on which table is read, so a missing
    // library record also answers RC_RECORD_NOT_FOUND_BOOK while a book is selected.
    if (it == table.end())
      return fail(currentBookId_.empty() ? RC_RECORD_NOT_FOUND : RC_RECORD_NOT_FOUND_BOOK);
    // An offset at or past the end gives an empty text and no error; substr would throw for one
    // past the end. For a record of 4 bytes, offset 2 gives the last two and offset 4 or 9 gives
    // nothing.
    out = offset >= it->second.size() ? std::string() : it->second.substr(offset);
    return RC_OK;
  }
  // Writes data at the offset and leaves the record exactly totalLength bytes long. "abc" with
  // data "XY" at offset 4 and total 6 becomes "abc", a NUL, then "XY". "abcdefgh" with "XY" at 0
  // and total 4 becomes "XYcd".
  static void writeAt(std::string& value, const std::string& data, uint32_t offset, uint32_t totalLength) {
    // The record has to reach the end of the new data first, because replace throws when the
    // offset lies past the end.
    if (value.size() < offset + data.size()) value.resize(offset + data.size(), '\0');
    value.replace(offset, data.size(), data);
    value.resize(totalLength, '\0');
  }

  std::shared_ptr<RecordTables> tables_;
  // The table that the record calls work on, empty when there is none. It is separate from
  // currentBookId_: openBookTable sets only this one, and selectBook sets both.
  std::string openTable_;
  size_t bookPosition_ = 0;
  // Number of page records already given by nextPage. It is not tied to a book, so a walk has to
  // begin with resetPageIterator.
  size_t pagePosition_ = 0;
};

// Each store made for the contract suite gets tables of its own and so starts empty. The folder
// argument is not used, because nothing is kept on disk.
datasource_contract::StoreMaker recordStoreMaker() {
  datasource_contract::StoreMaker maker;
  maker.name = "RecordStore";
  maker.make = [](platform::Env& env, const std::string&, bool deferred) {
    datasource_contract::MadeStore made;
    made.store = std::make_unique<RecordStore>(env, std::make_shared<RecordTables>(), deferred);
    return made;
  };
  return maker;
}

}  // namespace

INSTANTIATE_DATASOURCE_CONTRACT(Database, {recordStoreMaker()});

namespace {

// One stored field: lower-case hexadecimal, padded with spaces on the left to eight characters, so
// 10 becomes seven spaces and "a". A 32-bit value never needs more than eight digits, so fields
// stay aligned.
std::string hex8(uint32_t v) {
  char field[16];
  std::snprintf(field, sizeof field, "%8x", v);
  return field;
}

class RecordStoreTest : public ::testing::Test {
 protected:
  // Belongs to the test and not to a store, so it outlives each store opened over it.
  std::shared_ptr<RecordTables> tables = std::make_shared<RecordTables>();
  testing_support::FaultEnv env{platform::Env::system()};

  // Makes the library if the test has not set libraryExists. An opening that is meant to fail
  // cannot go through here, because success is expected inside.
  std::unique_ptr<RecordStore> open(bool deferred = true) {
    auto store = std::make_unique<RecordStore>(env, tables, deferred);
    EXPECT_EQ(store->fullyInitialise(true), 0u);
    return store;
  }
  // A book table as 2.0 leaves it, without going through the store.
  void putBook(const std::string& book, std::map<uint32_t, std::string> records) {
    // Replaces the whole table, so records left from an earlier call for the same book are gone.
    tables->books[book] = std::move(records);
  }
};

TEST_F(RecordStoreTest, BookListSkipsEmptyLinesAndKeepsCarriageReturns) {
  const BookSyncRecord live = {1, 0, 0, 1};
  tables->libraryExists = true;
  // Only LF ends a line. The text splits into "a", an empty line, "b" with its CR, and "c"; the
  // empty one is dropped, and the last counts although no LF follows it.
  tables->library[RECORD_BOOK_LIST] = "a\n\nb\r\nc";
  // Opening the library looks up each listed book, so all three need a table with a sync record,
  // under the id exactly as the list spells it, CR included.
  for (const char* book : {"a", "b\r", "c"}) putBook(book, {{RECORD_BOOK_SYNC, encodeBookSyncRecord(live)}});
  auto store = open();
  EXPECT_EQ(store->books(), (std::vector<std::string>{"a", "b\r", "c"}));
  uint32_t count = 0;
  ASSERT_EQ(store->numBooks(count), 0u);
  EXPECT_EQ(count, 3u);
}

// The list names two books but only one is live. Both the count and the indexes of getBookId leave
// the deleted one out, so "kept" has index 0 although it is second in the list.
TEST_F(RecordStoreTest, BookListCountsOnlyLiveBooks) {
  tables->libraryExists = true;
  tables->library[RECORD_BOOK_LIST] = "gone\nkept\n";
  putBook("gone", {{RECORD_BOOK_SYNC, encodeBookSyncRecord({SYNC_DELETED, 0, 0, 1})}});
  putBook("kept", {{RECORD_BOOK_SYNC, encodeBookSyncRecord({SYNC_UNCHANGED, 0, 0, 1})}});
  auto store = open();
  uint32_t count = 0;
  ASSERT_EQ(store->numBooks(count), 0u);
  EXPECT_EQ(count, 1u);
  std::string id;
  ASSERT_EQ(store->getBookId(0, id), 0u);
  EXPECT_EQ(id, "kept");
  // The limit is the number of live books, here 1, and not the two lines of the list.
  EXPECT_EQ(store->getBookId(1, id), static_cast<uint32_t>(RC_BOOK_INDEX_RANGE));
}

// A walk by index goes on from the last answer; a book whose state changes,
// or a book added, in between is counted as it is now.
TEST_F(RecordStoreTest, BookIdsByIndexFollowStatesAndTheListChangedBetweenCalls) {
  tables->libraryExists = true;
  tables->library[RECORD_BOOK_LIST] = "a\ngone\nb\nc\n";
  for (const char* book : {"a", "b", "c"}) {
    putBook(book, {{RECORD_BOOK_SYNC, encodeBookSyncRecord({SYNC_UNCHANGED, 0, 0, 1})}});
  }
  putBook("gone", {{RECORD_BOOK_SYNC, encodeBookSyncRecord({SYNC_DELETED, 0, 0, 1})}});
  auto store = open();
  std::string id;
  // The live books are a, b and c, so index 1 passes over "gone" and gives b.
  ASSERT_EQ(store->getBookId(1, id), 0u);
  EXPECT_EQ(id, "b");
  ASSERT_EQ(store->getBookId(0, id), 0u);  // backwards: counted from the start
  EXPECT_EQ(id, "a");
  ASSERT_EQ(store->getBookId(1, id), 0u);
  EXPECT_EQ(id, "b");
  // "a" is deleted: the live books before "c" are fewer.
  ASSERT_EQ(store->setBookSyncRecord("a", {SYNC_DELETED, 0, 0, 1}), 0u);
  // With "a" deleted the live books are b and c. A position remembered from the last answer must
  // not be trusted here, or index 1 would still give b.
  ASSERT_EQ(store->getBookId(1, id), 0u);
  EXPECT_EQ(id, "c");
  // The new book goes to the end of the list, so the live books are now b, c and d, and index 2 is
  // d.
  ASSERT_EQ(store->addBook("d"), 0u);
  ASSERT_EQ(store->getBookId(2, id), 0u);
  EXPECT_EQ(id, "d");
  EXPECT_EQ(store->getBookId(3, id), static_cast<uint32_t>(RC_BOOK_INDEX_RANGE));
}

TEST_F(RecordStoreTest, BookListNamingAMissingTableFailsAsAMissingBook) {
  tables->libraryExists = true;
  tables->library[RECORD_BOOK_LIST] = "present\nabsent\n";
  putBook("present", {{RECORD_BOOK_SYNC, encodeBookSyncRecord({1, 0, 0, 1})}});
  // Made directly and not through open(), which expects success. The first listed book is in
  // order, so this also shows that one missing table is enough to fail the opening.
  RecordStore store(env, tables, true);
  EXPECT_EQ(store.fullyInitialise(false), static_cast<uint32_t>(RC_NO_SUCH_BOOK));
}

TEST_F(RecordStoreTest, MissingBookListRecordIsAnEmptyLibrary) {
  // The library is made here without a book list record. Loading has to take that as an empty
  // list, or a new library could not be opened.
  auto store = open();
  EXPECT_TRUE(store->books().empty());
  std::string id;
  EXPECT_EQ(store->getBookId(0, id), static_cast<uint32_t>(RC_BOOK_INDEX_RANGE));
}

// The book list is read back as ids only, so it is saved as ids only: a
// string property written ahead of the ids would load as a bogus book.
TEST_F(RecordStoreTest, SavedBookListHoldsOnlyTheIdsAndLoadsBackTheSameBooks) {
  {
    // The inner block ends this store before the second one opens, so the second can know the
    // books only from the stored list.
    auto store = open();
    ASSERT_EQ(store->addBook("first"), 0u);
    ASSERT_EQ(store->addBook("second"), 0u);
  }
  EXPECT_EQ(tables->library[RECORD_BOOK_LIST], "first\nsecond\n");
  auto again = open();
  EXPECT_EQ(again->books(), (std::vector<std::string>{"first", "second"}));
}

// Book lists and property texts longer than 5000 bytes are read whole,
// never cut to a fixed buffer.
TEST_F(RecordStoreTest, LongBookListAndPropertyTextsAreReadWhole) {
  // Ten lines of 106 bytes and fifty of 107 make 6410 bytes, which is past the 5000 that the check
  // below asks for.
  std::string list;
  for (int i = 0; i < 60; ++i) {
    const std::string book = "book" + std::to_string(i) + std::string(100, 'x');
    putBook(book, {{RECORD_BOOK_SYNC, encodeBookSyncRecord({1, 0, 0, 1})}});
    list += book + "\n";
  }
  ASSERT_GT(list.size(), 5000u);
  tables->libraryExists = true;
  tables->library[RECORD_BOOK_LIST] = list;
  // 70004 bytes, so that a length kept in 16 bits would also show as a cut text.
  const std::string longText = "5\n6\n" + std::string(70000, 'p');
  // The texts go to the last book of the list, which is found only if the list was read to its
  // end.
  tables->books["book59" + std::string(100, 'x')][RECORD_INTRINSIC_PROPERTIES] = longText;
  tables->books["book59" + std::string(100, 'x')][RECORD_LOCAL_PROPERTIES] = longText;
  tables->books["book59" + std::string(100, 'x')][RECORD_PAGE_MAP] = longText;

  auto store = open();
  ASSERT_EQ(store->books().size(), 60u);
  EXPECT_EQ(store->books().back(), "book59" + std::string(100, 'x'));
  std::string text;
  ASSERT_EQ(store->getIntrinsicProperties(store->books().back(), text), 0u);
  EXPECT_EQ(text, longText);
  ASSERT_EQ(store->getLocalProperties(store->books().back(), text), 0u);
  EXPECT_EQ(text, longText);
  ASSERT_EQ(store->getPageMap(store->books().back(), text), 0u);
  EXPECT_EQ(text, longText);
}

TEST_F(RecordStoreTest, AddBookWritesTheDefaultRecordsAndTheStoredSyncRecordForm) {
  auto store = open(/*deferred=*/true);
  ASSERT_EQ(store->addBook("b"), 0u);
  auto& records = tables->books["b"];
  // The next page id is stored as decimal text. A new book begins at 10, above its own records.
  EXPECT_EQ(records[RECORD_NEXT_PAGE_ID], "10");
  for (uint32_t n : {1u, 2u, 3u, 4u, 5u, 6u}) EXPECT_EQ(records[n], "") << n;
  std::string expected;
  // Twelve fields of eight characters make 96, then 159 spaces and a "0" bring the record to 256.
  // The fourth word is the property state, which starts at 1.
  for (uint32_t w : {3u, 0u, 0u, 1u, 0u, 0u, 0u, 0u, 0u, 1u, 0u, 0u}) expected += hex8(w);
  expected += std::string(159, ' ') + "0";
  EXPECT_EQ(records[RECORD_BOOK_SYNC], expected);
  EXPECT_EQ(records[RECORD_BOOK_SYNC].size(), kStoredBookSyncLength);
  // Asked with count, because a subscript would make the record it is looking for.
  EXPECT_EQ(records.count(9), 0u);
}

// An id becomes the name of a table file. Ids with a separator, a line break or a NUL, and the two
// dot names, are refused with the same code as a missing book.
TEST_F(RecordStoreTest, AddBookRefusesIdsThatAreNoSafeFileNames) {
  auto store = open();
  // The last id is given with its length, since a plain literal would end at the NUL and test "a"
  // instead.
  for (const std::string& id :
       {std::string("../x"), std::string("a/b"), std::string("a\\b"), std::string(".."), std::string("."),
        std::string("a\nb"), std::string("a\rb"), std::string("a\0b", 3)}) {
    EXPECT_EQ(store->addBook(id), static_cast<uint32_t>(RC_NO_SUCH_BOOK)) << id;
  }
  // Names whose table file the file system would not keep as it is: on
  // Windows "CON.dbf" is the console and "a:b.dbf" a stream of the file "a".
  for (const std::string& id :
       {std::string("CON"), std::string("nul"), std::string("a:b"), std::string("a?b")}) {
    // What a file system keeps depends on the system the test runs on. Where it keeps such a name,
    // the id is allowed and there is nothing to check.
    if (platform::paths::keepsName(id + ".dbf")) continue;
    EXPECT_EQ(store->addBook(id), static_cast<uint32_t>(RC_NO_SUCH_BOOK)) << id;
  }
  // A refusal has to come before the first write: no book in the list, no table and not even an
  // empty list record.
  EXPECT_TRUE(store->books().empty());
  EXPECT_TRUE(tables->books.empty());
  EXPECT_EQ(tables->library.count(RECORD_BOOK_LIST), 0u);
}

TEST_F(RecordStoreTest, SyncRecordsAreReadWithTheFieldRuleOfThisStore) {
  auto store = open();
  ASSERT_EQ(store->addBook("b"), 0u);
  struct Case {
    const char* name;
    std::string text;
    uint32_t result;
    BookSyncRecord words;
  };
  // The text is cut into fields of eight characters and each character has the value of its place,
  // with those that are no hex digit counting as 0. In "  1z  1 x" the first 1 stands in the third
  // place and gives 0x100000, the second in the seventh gives 0x10, together 0x100010. The "x"
  // falls into the second field and gives 0.
  const std::vector<Case> cases = {
      {"empty record", "", RC_EMPTY_BOOK_SYNC_RECORD, {}},
      {"upper case digits", "      FF       2", 0, {0xff, 2}},
      {"other characters keep their place", "  1z  1 x", 0, {0x100010, 0}},
      {"a short text", "       3  ", 0, {3, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tables->books["b"][RECORD_BOOK_SYNC] = c.text;
    BookSyncRecord r{};
    // Filled with a value that no case expects, so a word that the read leaves alone shows up. A
    // short text has to set the missing words to 0.
    r.fill(77);
    EXPECT_EQ(store->getBookSyncRecord("b", r), c.result);
    // For a failed read only the code is checked, as the words then mean nothing.
    if (c.result == 0) {
      EXPECT_EQ(r, c.words);
    }
  }
}

TEST_F(RecordStoreTest, PageRecordsAreHeaderAndTextWithCodesForShortOnes) {
  auto store = open();
  ASSERT_EQ(store->addBook("b"), 0u);
  auto& records = tables->books["b"];
  PageSyncRecord r{};
  // Three ways of having no page, each with a code of its own: an empty record, a record too short
  // for its header, and no record at all.
  records[20] = "";
  EXPECT_EQ(store->getPageSyncRecord("b", 20, r), static_cast<uint32_t>(RC_EMPTY_PAGE_RECORD));
  records[21] = "       1      ab";  // live, but shorter than its header
  std::string text;
  EXPECT_EQ(store->getPageText("b", 21, text, 100), static_cast<uint32_t>(RC_SHORT_PAGE_RECORD));
  EXPECT_EQ(store->getPageSyncRecord("b", 22, r), static_cast<uint32_t>(RC_NO_SUCH_PAGE));

  // Value 5 and value 7 take their high words from fields 9 and 8; the small
  // values are sign-extended.
  records[23] = hex8(0xffffffff) + hex8(1) + hex8(2) + hex8(0) + hex8(1) + hex8(0x55) + hex8(6) + hex8(0x77) +
                hex8(0x88) + hex8(0x99) + std::string("body\0text", 9);
  // Field 5 holds 55 and field 9 holds 99, which together give 0x9900000055. Field 7 holds 77 and
  // field 8 holds 88, giving 0x8800000077. Eight f's in the state field read as a 64-bit value
  // with all bits set.
  ASSERT_EQ(store->getPageSyncRecord("b", 23, r), 0u);
  EXPECT_EQ(r, (PageSyncRecord{~0ull, 1, 2, 0, 1, 0x9900000055ull, 6, 0x8800000077ull, 0, 0}));
  records[23].replace(0, 8, hex8(1));  // state 1 (live)
  ASSERT_EQ(store->getPageText("b", 23, text, 100), 0u);
  EXPECT_EQ(text, "body");  // stops at a NUL
  // The size counts a closing NUL as in a C buffer, so 3 leaves room for two bytes.
  ASSERT_EQ(store->getPageText("b", 23, text, 3), 0u);
  EXPECT_EQ(text, "bo");
}

TEST_F(RecordStoreTest, GenerateNewPageIdSkipsRecordsInUseAndMovesRecord7On) {
  auto store = open();
  ASSERT_EQ(store->addBook("b"), 0u);
  // Record 7 still says 10, but 10 and 11 are in use. The store has to try each number against the
  // table, end at 12 and store 13 as the next one to try.
  tables->books["b"][10] = "x";
  tables->books["b"][11] = "y";
  PageId page = 0;
  ASSERT_EQ(store->newPageId("b", page), 0u);
  EXPECT_EQ(page, 12);
  EXPECT_EQ(tables->books["b"][RECORD_NEXT_PAGE_ID], "13");
}

TEST_F(RecordStoreTest, SetPageSyncRecordRewritesOnlyTheHeader) {
  auto store = open();
  ASSERT_EQ(store->addBook("b"), 0u);
  ASSERT_EQ(store->addPage("b", 10), 0u);
  // Long enough that a rewrite which also touched or cut the text would show in the comparison
  // below.
  const std::string body(500, 'q');
  ASSERT_EQ(store->setPage("b", 10, body), 0u);
  // The values at 5 and 7 need more than 32 bits, so their high halves have to go to the fields 9
  // and 8 and come back from there.
  const PageSyncRecord values = {2, 3, 1, 0, 1, 0x1234567800000001ull, 0, 0xabcdef0000000002ull, 0, 0};
  ASSERT_EQ(store->setPageSyncRecord("b", 10, values), 0u);
  EXPECT_EQ(tables->books["b"][10], encodePageSyncRecord(values) + body);
  PageSyncRecord back{};
  ASSERT_EQ(store->getPageSyncRecord("b", 10, back), 0u);
  EXPECT_EQ(back, values);

  // A record shorter than the header grows to exactly the header.
  tables->books["b"][11] = "abc";
  // The final length is the longer of the old record and the header. The three old bytes are
  // overwritten and none is left behind the header.
  ASSERT_EQ(store->setPageSyncRecord("b", 11, values), 0u);
  EXPECT_EQ(tables->books["b"][11], encodePageSyncRecord(values));
}

TEST_F(RecordStoreTest, AddPageAndAddRawPageRefuseARecordInUse) {
  auto store = open();
  ASSERT_EQ(store->addBook("b"), 0u);
  // Records 1 to 8 exist in every book, so no page can take their place.
  for (PageId reserved : {1, 4, 7, 8}) {
    // The same refusal protects the page map, the next page id and the sync record from being
    // overwritten by a page with their number.
    EXPECT_EQ(store->addPage("b", reserved), static_cast<uint32_t>(RC_PAGE_EXISTS)) << reserved;
    EXPECT_EQ(store->addRawPage("b", reserved, "raw"), static_cast<uint32_t>(RC_PAGE_EXISTS)) << reserved;
  }
  // A raw page brings its own header and is stored unchanged. Here the header is 80 spaces, which
  // shows that it is not rewritten on the way in.
  ASSERT_EQ(store->addRawPage("b", 30, std::string(80, ' ') + "text"), 0u);
  EXPECT_EQ(tables->books["b"][30], std::string(80, ' ') + "text");
}

// What reaches a record ends before the first NUL of the caller's text, and a
// stored page that holds one is read up to it.
TEST_F(RecordStoreTest, TextsAreStoredAndPagesReadUpToTheirFirstNul) {
  using namespace std::string_literals;
  auto store = open();
  ASSERT_EQ(store->addBook("b"), 0u);
  ASSERT_EQ(store->addPage("b", 10), 0u);
  const std::string header = encodePageSyncRecord(PageSyncRecord{1, 1, 1, 0, 0, 0, 0, 0, 0, 0});
  // The s suffix makes a std::string of all 12 bytes; a plain literal would end at the NUL and the
  // test would prove nothing.
  const std::string text = "before\0after"s;
  // from: where the caller's part of the record starts (a page keeps its header).
  struct Case {
    const char* way;
    std::function<uint32_t()> write;
    uint32_t record;
    size_t from;
    std::string stored;
  };
  // The writes are kept as functions, so each one runs in the loop just before its own record is
  // looked at.
  const Case cases[] = {
      {"setPage", [&] { return store->setPage("b", 10, text); }, 10, kPageHeaderLength, "before"},
      {"addRawPage", [&] { return store->addRawPage("b", 20, header + text); }, 20, 0, header + "before"},
      {"setLocalProperties", [&] { return store->setLocalProperties("b", text); }, RECORD_LOCAL_PROPERTIES, 0,
       "before"},
      {"setIntrinsicProperties", [&] { return store->setIntrinsicProperties("b", text); },
       RECORD_INTRINSIC_PROPERTIES, 0, "before"},
      {"setPageMap", [&] { return store->setPageMap("b", text); }, RECORD_PAGE_MAP, 0, "before"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(c.write(), 0u) << c.way;
    // For a page the header is skipped, since the store makes it and its stamp is not known here.
    // The other texts are compared from their first byte.
    EXPECT_EQ(tables->books["b"][c.record].substr(c.from), c.stored) << c.way;
  }

  // Put straight into the table, because the store itself would have cut the text. This leaves the
  // reading side to deal with the NUL.
  tables->books["b"][30] = header + text;
  std::string page;
  ASSERT_EQ(store->getPage("b", 30, page), 0u);
  EXPECT_EQ(page, "before");
  std::string raw;
  ASSERT_EQ(store->getRawPage("b", 30, raw), 0u);
  EXPECT_EQ(raw, header + "before");
}

// A record store that logs what the commit saves and purges, and whose
// nextPage can be made to fail.
class CommitRecordingStore : public RecordStore {
 public:
  using RecordStore::RecordStore;
  // Saves and purges in the order in which the store asked for them, which is part of what the
  // commit tests check.
  std::vector<std::string> calls;
  // 0 lets nextPage work as usual; another value is returned as its code.
  uint32_t nextPageFailure = 0;

  // Only logs. The page's text is already in the table, and the counts and states that the tests
  // read afterwards are written by other calls.
  uint32_t savePage(const std::string& book, PageId page) override {
    calls.push_back("save " + book + " " + std::to_string(page));
    return RC_OK;
  }
  // Logs and then really removes the record, so a test can check both the call and its effect.
  uint32_t purgePage(const std::string& book, PageId page) override {
    calls.push_back("purge " + book + " " + std::to_string(page));
    return RecordStore::purgePage(book, page);
  }
  uint32_t nextPage(const std::string& book, PageId& page, bool& found) override {
    if (nextPageFailure != 0) return fail(nextPageFailure);
    return RecordStore::nextPage(book, page, found);
  }
};

// Book record 8: state, editCount, syncedEditCount, propertyState; the rest 0.
std::string bookRecord(uint32_t state, uint32_t edits, uint32_t synced) {
  // Twelve words make 96 characters, without the 160 characters that addBook writes after them.
  // The sync record is read from this shorter form too.
  std::string text = hex8(state) + hex8(edits) + hex8(synced) + hex8(1);
  for (int i = 4; i < 12; ++i) text += hex8(0);
  return text;
}
// A page record: state, editCount, syncedEditCount, the other fields 0, then the text.
std::string pageRecord(uint32_t state, uint32_t edits, uint32_t synced) {
  // Three fields and seven zeros make the full header of 80 characters, so the text begins where a
  // page's text is expected.
  std::string text = hex8(state) + hex8(edits) + hex8(synced);
  for (int i = 3; i < 10; ++i) text += hex8(0);
  return text + "text";
}

class RecordStoreCommitTest : public RecordStoreTest {
 protected:
  // Book b, new with 4 edits; pages 10 modified, 11 new with 2 edits, 12
  // deleted, 13 unchanged.
  void putChangedBook() {
    // Leaves libraryExists false, so a store over these tables has to be opened with create set to
    // true; the records put here are kept.
    tables->library[RECORD_BOOK_LIST] = "b\n";
    putBook("b", {{RECORD_PAGE_MAP, ""},
                  {RECORD_NEXT_PAGE_ID, "14"},
                  {RECORD_BOOK_SYNC, bookRecord(SYNC_NEW, 4, 0)},
                  {10, pageRecord(SYNC_MODIFIED, 3, 1)},
                  {11, pageRecord(SYNC_NEW, 2, 0)},
                  {12, pageRecord(SYNC_DELETED, 1, 1)},
                  {13, pageRecord(SYNC_UNCHANGED, 5, 5)}});
  }
};

TEST_F(RecordStoreCommitTest, WalksPagesFromLastToFirstAndSyncsTheCountsOfNewRecords) {
  putChangedBook();
  CommitRecordingStore store(env, tables, true);
  ASSERT_EQ(store.fullyInitialise(true), 0u);
  ASSERT_EQ(store.commitChanges(), 0u);
  // The unchanged page 13 is neither saved nor purged. The others come in falling order: 12 is
  // purged, then 11 and 10 are saved.
  EXPECT_EQ(store.calls, (std::vector<std::string>{"purge b 12", "save b 11", "save b 10"}));
  EXPECT_EQ(tables->books["b"].count(12), 0u);
  BookSyncRecord book{};
  ASSERT_EQ(store.getBookSyncRecord("b", book), 0u);
  EXPECT_EQ(book[BOOK_STATE], SYNC_UNCHANGED);
  // The synced count takes over the edit count, so the new book goes from 0 to its 4 edits.
  EXPECT_EQ(book[BOOK_SYNCED_EDIT_COUNT], 4u);
  struct Case {
    PageId page;
    uint64_t synced;
  };
  // Page 10 goes from 1 to its edit count of 3, page 11 from 0 to 2, and page 13 keeps the 5 it
  // had.
  for (const Case& c : {Case{10, 3}, Case{11, 2}, Case{13, 5}}) {
    PageSyncRecord page{};
    ASSERT_EQ(store.getPageSyncRecord("b", c.page, page), 0u) << c.page;
    EXPECT_EQ(page[PAGE_STATE], SYNC_UNCHANGED) << c.page;
    EXPECT_EQ(page[PAGE_SYNCED_EDIT_COUNT], c.synced) << c.page;
  }
}

TEST_F(RecordStoreCommitTest, AFailingNextPageEndsTheCommitWithItsCode) {
  putChangedBook();
  CommitRecordingStore store(env, tables, true);
  ASSERT_EQ(store.fullyInitialise(true), 0u);
  // Set only after the opening, so the failure belongs to the commit's walk over the pages.
  store.nextPageFailure = 5020;
  // Cleared first, so that the code found afterwards must come from this commit.
  setLastErrorCode(0);
  EXPECT_EQ(store.commitChanges(), 5020u);
  EXPECT_EQ(lastErrorCode(), 5020u);
  // The walk fails before a page is worked on: nothing is saved, nothing is purged, and page 12 is
  // still in its table.
  EXPECT_TRUE(store.calls.empty());
  EXPECT_EQ(tables->books["b"].count(12), 1u);
}

TEST_F(RecordStoreCommitTest, ACommitInsideAChangeLeavesTheCallersBookWalkWhereItWas) {
  // Not deferred, so the store commits by itself as part of a change, in the middle of the walk
  // below.
  auto store = open(false);
  for (const char* book : {"a", "b", "c"}) ASSERT_EQ(store->addBook(book), 0u);
  ASSERT_EQ(store->resetBookIterator(), 0u);
  std::string book;
  bool found = false;
  ASSERT_EQ(store->nextBook(book, found), 0u);
  ASSERT_TRUE(found);
  EXPECT_EQ(book, "a");
  // The immediate store commits inside the change.
  ASSERT_EQ(store->setIntrinsicProperties("a", "changed"), 0u);
  // bookPosition_ stands after "a", so "b" must follow. A commit that went through the books with
  // resetBookIterator and nextBook would have moved that position.
  ASSERT_EQ(store->nextBook(book, found), 0u);
  ASSERT_TRUE(found);
  EXPECT_EQ(book, "b");
}

TEST_F(RecordStoreTest, PurgeBookDropsTheBookFromTheSavedList) {
  auto store = open();
  ASSERT_EQ(store->addBook("a"), 0u);
  ASSERT_EQ(store->addBook("b"), 0u);
  // An unknown id is refused and the list stays as it was.
  EXPECT_EQ(store->purgeBook("nobody"), static_cast<uint32_t>(RC_NO_SUCH_BOOK));
  ASSERT_EQ(store->purgeBook("a"), 0u);
  EXPECT_EQ(tables->library[RECORD_BOOK_LIST], "b\n");
  EXPECT_EQ(tables->books.count("a"), 0u);
  // The books after it moved up a place and are found there; the purged id
  // is free again.
  ASSERT_EQ(store->addBook("a"), 0u);
  // The list is now "b", "a", since a book added again goes to the end. Purging "b" moves "a" from
  // the second place to the first.
  ASSERT_EQ(store->purgeBook("b"), 0u);
  EXPECT_EQ(tables->library[RECORD_BOOK_LIST], "a\n");
  EXPECT_EQ(store->purgeBook("b"), static_cast<uint32_t>(RC_NO_SUCH_BOOK));
}

}  // namespace

// ---- AdvantageDataSource ----------------------------------------------------------

namespace {

namespace fs = std::filesystem;
using testing_support::FaultEnv;

constexpr int64_t kNow = 1765797753;  // the clock of every 2.0 test
// Set apart from kNow and not derived from it. The stamp line of a page comes from this value, the
// creation stamp in its header from kNow.
const platform::LocalTime kLocalTime = {2026, 12, 15, 11, 22, 33};
// The local time as year, month, day, hour, minute and second without separators, followed by a
// fixed text. It is put after the name line of a 2.0 page when the page is read.
const std::string kStampLine = "20261215112233,Tessary 2-0-x";
// The sync record answered for a 2.0 book that stores no record 8: state 1 and property state 1.
const BookSyncRecord kTwoZeroBook = {1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0};

// One record of a table as stored, read with an engine of its own.
struct StoredRecord {
  int32_t number;
  // The table's own EDITCOUNT and SEDITCOUNT columns. They are separate from the counts inside a
  // page header or a book sync record, which are part of the contents.
  uint32_t edits;
  uint32_t synced;
  bool deleted;
  std::string contents;
  // Lets a test compare a whole record at once, so an unexpected change in one of its columns is
  // noticed.
  bool operator==(const StoredRecord&) const = default;
};

// Lists the records in table order, those marked deleted included, through an engine of its own.
// The result shows what is in the files, whatever an open store remembers.
std::vector<StoredRecord> storedRecords(platform::Env& env, const std::string& table) {
  std::vector<StoredRecord> out;
  auto engine = platform::makeTableEngine(env);
  platform::TableHandle t = 0;
  EXPECT_EQ(engine->openTable(table, t), 0u) << table;
  // The failed opening is already reported; without a table the calls below would only add more
  // failures.
  if (t == 0) return out;
  EXPECT_EQ(engine->gotoFirst(t), 0u);
  for (;;) {
    uint16_t eof = 0;
    EXPECT_EQ(engine->atEnd(t, eof), 0u);
    // The end is tested before the first read, so an empty table gives an empty list.
    if (eof != 0) break;
    StoredRecord r{};
    uint32_t number = 0;
    uint16_t deleted = 0;
    EXPECT_EQ(engine->getNumeric(t, "RECORDNUM", number), 0u);
    EXPECT_EQ(engine->getNumeric(t, "EDITCOUNT", r.edits), 0u);
    EXPECT_EQ(engine->getNumeric(t, "SEDITCOUNT", r.synced), 0u);
    EXPECT_EQ(engine->isDeleted(t, deleted), 0u);
    // The capacity of one megabyte is far above the 65500 bytes a memo field holds, so contents
    // are not cut here.
    EXPECT_EQ(engine->readMemo(t, "CONTENTS", 1u << 20, r.contents), 0u);
    r.number = static_cast<int32_t>(number);
    r.deleted = deleted != 0;
    out.push_back(r);
    // Moves by the table handle and not by an index handle, which keeps the physical order.
    EXPECT_EQ(engine->skip(t, 1), 0u);
  }
  EXPECT_EQ(engine->closeTable(t), 0u);
  return out;
}

// The stored record with this number (the first one in table order).
StoredRecord storedRecord(platform::Env& env, const std::string& table, int32_t number) {
  for (const StoredRecord& r : storedRecords(env, table)) {
    if (r.number == number) return r;
  }
  // Reports the failure without leaving the test, as ASSERT macros cannot be used in a function
  // that returns a value. The caller gets an empty record to compare.
  ADD_FAILURE() << "no record " << number << " in " << table;
  return {};
}

// Passes every call to a real engine but refuses to make chosen index files.
class IndexRefusingEngine : public platform::TableEngine {
 public:
  // The refused names are file names without a folder; createIndex compares them with the end of
  // the path it is given.
  IndexRefusingEngine(platform::Env& env, std::vector<std::string> refused)
      : real_(platform::makeTableEngine(env)), refused_(std::move(refused)) {}
  uint32_t setServerMode(uint32_t mode) override { return real_->setServerMode(mode); }
  uint32_t setTableKind(uint32_t kind) override { return real_->setTableKind(kind); }
  uint32_t tableExists(const std::string& path, uint16_t& exists) override {
    return real_->tableExists(path, exists);
  }
  uint32_t openTable(const std::string& path, platform::TableHandle& table) override {
    return real_->openTable(path, table);
  }
  uint32_t createTable(const std::string& path, const std::string& fields,
                       platform::TableHandle& table) override {
    return real_->createTable(path, fields, table);
  }
  uint32_t createIndex(platform::TableHandle table, const std::string& indexPath, const std::string& key,
                       platform::IndexHandle& index) override {
    for (const std::string& name : refused_) {
      // The length is checked first, because the subtraction below would wrap around for a path
      // shorter than the name.
      if (indexPath.size() >= name.size() &&
          indexPath.compare(indexPath.size() - name.size(), name.size(), name) == 0) {
        // The code of an index file that something else holds, on which the store is expected to
        // try the next number.
        return platform::ENGINE_FILE_IN_USE;
      }
    }
    return real_->createIndex(table, indexPath, key, index);
  }
  uint32_t releaseIndex(platform::IndexHandle index) override { return real_->releaseIndex(index); }
  uint32_t closeTable(platform::TableHandle table) override { return real_->closeTable(table); }
  uint32_t seek(platform::IndexHandle index, double key, uint16_t& found) override {
    return real_->seek(index, key, found);
  }
  uint32_t lastError(uint32_t& code, std::string& text) override { return real_->lastError(code, text); }
  uint32_t readMemo(platform::TableHandle table, const std::string& field, uint32_t capacity,
                    std::string& out) override {
    return real_->readMemo(table, field, capacity, out);
  }
  uint32_t memoLength(platform::TableHandle table, const std::string& field, uint32_t& length) override {
    return real_->memoLength(table, field, length);
  }
  uint32_t writeMemo(platform::TableHandle table, const std::string& field,
                     const std::string& data) override {
    return real_->writeMemo(table, field, data);
  }
  uint32_t appendRecord(platform::TableHandle table) override { return real_->appendRecord(table); }
  uint32_t setNumeric(platform::TableHandle table, const std::string& field, uint32_t value) override {
    return real_->setNumeric(table, field, value);
  }
  uint32_t getNumeric(platform::TableHandle table, const std::string& field, uint32_t& value) override {
    return real_->getNumeric(table, field, value);
  }
  uint32_t flush() override { return real_->flush(); }
  uint32_t setErrorText(const std::string& text) override { return real_->setErrorText(text); }
  uint32_t gotoFirst(uint32_t tableOrIndex) override { return real_->gotoFirst(tableOrIndex); }
  uint32_t skip(uint32_t tableOrIndex, int32_t n) override { return real_->skip(tableOrIndex, n); }
  uint32_t atEnd(platform::TableHandle table, uint16_t& eof) override { return real_->atEnd(table, eof); }
  uint32_t deleteRecord(platform::TableHandle table) override { return real_->deleteRecord(table); }
  uint32_t isDeleted(platform::TableHandle table, uint16_t& deleted) override {
    return real_->isDeleted(table, deleted);
  }

 private:
  std::unique_ptr<platform::TableEngine> real_;
  std::vector<std::string> refused_;
};

class AdvantageTest : public ::testing::Test {
 protected:
  testing_support::TempFolder temp;
  FaultEnv env{platform::Env::system()};
  // Only a path so far. copyFixture or engineLibrary makes the folder. It is built from temp, so
  // temp has to be declared before it.
  std::string folder = temp / "tessary";

  void SetUp() override {
    // Both clocks are fixed because pages of a 2.0 store get their stamps when they are read, and
    // the tests compare whole texts.
    env.setNowSeconds(kNow);
    env.setLocalTime(kLocalTime);
  }

  // The fixture written by the independent tool, copied so tests may change it.
  void copyFixture() { testing_support::copyTree(testing_support::fixturePath("tessary20/basic"), folder); }

  // Opens the folder and checks the code of the opening. The source is returned even when a
  // failure was expected, and most callers of that kind drop it at once.
  std::unique_ptr<AdvantageDataSource> open(uint32_t expected = 0, bool create = false) {
    auto source = std::make_unique<AdvantageDataSource>(env, folder, 0, false, 1);
    EXPECT_EQ(source->fullyInitialise(create), expected);
    return source;
  }
  // A new library made by the engine, with one book "B".
  std::unique_ptr<AdvantageDataSource> engineLibrary() {
    fs::create_directories(folder);
    auto source = open(0, true);
    // The book added last is also the selected one, so tests may write its records directly
    // without a selectBook of their own.
    EXPECT_EQ(source->addBook("B"), 0u);
    return source;
  }
  std::string table(const std::string& name) const { return folder + "/" + name + ".dbf"; }
};

TEST_F(AdvantageTest, IndependentlyWrittenFolderReadsAsThe3_0Model) {
  copyFixture();
  auto source = open();

  std::string text;
  int32_t value = -1;
  ASSERT_EQ(source->getStringProperty(SP_GUID, text), 0u);
  EXPECT_EQ(text, "antAdvantageGUID");
  ASSERT_EQ(source->getStringProperty(SP_ROOT, text), 0u);
  EXPECT_EQ(text, folder);
  const std::vector<std::pair<int, int32_t>> ints = {
      {IP_TYPE, 5}, {IP_FLAG, 0}, {IP_LOCKING, 0}, {IP_IMMEDIATE_COMMIT, 1}, {IP_SECOND_FLAG, 0}};
  for (const auto& [index, expected] : ints) {
    ASSERT_EQ(source->getIntProperty(index, value), 0u);
    EXPECT_EQ(value, expected) << index;
  }

  uint32_t count = 0;
  ASSERT_EQ(source->numBooks(count), 0u);
  ASSERT_EQ(count, 4u);
  // The order is that of the stored list, which is neither alphabetical nor the order of the
  // files.
  const std::vector<std::string> books = {"Garden", "Secret", "Messy", "Long"};
  for (uint32_t i = 0; i < 4; ++i) {
    ASSERT_EQ(source->getBookId(i, text), 0u);
    EXPECT_EQ(text, books[i]);
  }
  EXPECT_EQ(source->getBookId(4, text), static_cast<uint32_t>(RC_BOOK_INDEX_RANGE));

  // The eleven stored lines gain the two count lines.
  ASSERT_EQ(source->getIntrinsicProperties("Garden", text), 0u);
  EXPECT_EQ(text, "5\n6\nGarden\nMy garden notes\nann\n\n\n0\n0\n0\n0\n0\n0");
  // Records 3 and 8 are made up; the fixture stores neither.
  ASSERT_EQ(source->getLocalProperties("Garden", text), 0u);
  EXPECT_EQ(text, "0\n0");
  BookSyncRecord book{};
  ASSERT_EQ(source->getBookSyncRecord("Garden", book), 0u);
  EXPECT_EQ(book, kTwoZeroBook);
  ASSERT_EQ(source->getPageMap("Garden", text), 0u);
  EXPECT_EQ(text, "Home\n10\nTomatoes\n11\n");

  // A page: the name line, the stamp line, then the rest of the stored text.
  ASSERT_EQ(source->getPage("Garden", 10, text), 0u);
  EXPECT_EQ(text, "Home\n" + kStampLine + "\n1 flagged\nWelcome to the garden.");
  // With a size of 6 five bytes are kept, which is "Home" and its LF.
  ASSERT_EQ(source->getPageText("Garden", 10, text, 6), 0u);
  EXPECT_EQ(text, "Home\n");
  std::string raw;
  ASSERT_EQ(source->getRawPage("Garden", 11, raw), 0u);
  EXPECT_EQ(raw.substr(kPageHeaderLength), "Tomatoes\n" + kStampLine + "\n0 plain\nPlant in May.");
  const PageSyncRecord header = decodePageSyncRecord(raw.substr(0, kPageHeaderLength));
  EXPECT_EQ(header[PAGE_STATE], 1u);
  EXPECT_EQ(header[PAGE_SECOND_LINE_FLAG], 0u);
  // The high half of the creation stamp is the clock in seconds. The low half is not fixed by the
  // test, so it is shifted out.
  EXPECT_EQ(header[PAGE_CREATION_STAMP] >> 32, static_cast<uint64_t>(kNow));
  PageSyncRecord page{};
  ASSERT_EQ(source->getPageSyncRecord("Garden", 10, page), 0u);
  EXPECT_EQ(page[PAGE_SECOND_LINE_FLAG], 1u);
  // One check for four fields that are expected to read as 0 in a page made up from 2.0 contents.
  EXPECT_EQ(page[PAGE_EDIT_COUNT] + page[PAGE_SYNCED_EDIT_COUNT] + page[PAGE_LOCKED] +
                page[PAGE_CONFLICT_PARTNER_STAMP],
            0u);
  EXPECT_EQ(source->getPage("Garden", 12, text), static_cast<uint32_t>(RC_NO_SUCH_PAGE));

  // Pages in RECORDNUM order, whatever the physical order; deleted marks are
  // not consulted.
  EXPECT_EQ(testing_support::listedPages(*source, "Garden"), (std::vector<PageId>{10, 11}));
  EXPECT_EQ(testing_support::listedPages(*source, "Messy"), (std::vector<PageId>{10, 12, 13, 14, 15, 16}));
  // The record exists and is empty, so this is a page and not RC_NO_SUCH_PAGE. It has an empty
  // name line, then the stamp, with no LF after it.
  ASSERT_EQ(source->getPage("Messy", 15, text), 0u);  // an empty stored page
  EXPECT_EQ(text, "\n" + kStampLine);
}

// A memo field holds up to 65500 bytes: a page or property text of more
// than 64000 bytes is read whole, not cut during a conversion.
TEST_F(AdvantageTest, LongestPageAndLongPropertiesAreReadWhole) {
  copyFixture();
  auto source = open();
  std::string text;
  ASSERT_EQ(source->getPage("Long", 10, text), 0u);
  // The stored page is the largest possible: "Long", an LF and "1" are 6 bytes, and 65494 times
  // "y" makes 65500. The composed text adds the 28 bytes of the stamp line and one LF, so it is
  // 65529 bytes long, more than the field itself can hold.
  const std::string rest = "\n1" + std::string(65500 - 6, 'y');
  EXPECT_EQ(text.size(), 5 + kStampLine.size() + rest.size());
  EXPECT_EQ(text, "Long\n" + kStampLine + rest);
  // No scratch buffer stands between the record and the caller.
  std::string whole;
  ASSERT_EQ(source->getPageText("Long", 10, whole, 1u << 20), 0u);
  EXPECT_EQ(whole, text);
  PageSyncRecord page{};
  ASSERT_EQ(source->getPageSyncRecord("Long", 10, page), 0u);
  EXPECT_EQ(page[PAGE_SECOND_LINE_FLAG], 1u);
  ASSERT_EQ(source->getIntrinsicProperties("Long", text), 0u);
  // The two count lines "5" and "6" with their LFs are the 4 bytes added to the stored 6000.
  EXPECT_EQ(text.size(), 4u + 6000u);
  // Six lines of "0" close the text. Looking at its end shows that nothing was cut there.
  EXPECT_EQ(text.substr(text.size() - 12), "\n0\n0\n0\n0\n0\n0");
}

TEST_F(AdvantageTest, StoredPagesComposeIntoHeaderNameStampAndRest) {
  auto source = engineLibrary();
  struct Case {
    const char* name;
    std::string stored;
    std::string text;  // after the header
    uint64_t value4;
  };
  // The stamp line goes in after the first line, and the header's flag is 1 only if the second
  // stored line begins with "1". In "Name", LF, LF, "1" the second line is empty, so the flag is 0
  // although a 1 follows later. A single line gets no LF after its stamp.
  const std::vector<Case> cases = {
      {"second line begins with 1", "Name\n1 yes\nbody", "Name\n" + kStampLine + "\n1 yes\nbody", 1},
      {"second line begins with 0", "Name\n0 no\nbody", "Name\n" + kStampLine + "\n0 no\nbody", 0},
      {"one line", "Name", "Name\n" + kStampLine, 0},
      {"a leading LF is skipped", "\nName\n1", "Name\n" + kStampLine + "\n1", 1},
      {"empty", "", "\n" + kStampLine, 0},
      {"CR stays in the name", "Name\r\n1", "Name\r\n" + kStampLine + "\n1", 1},
      {"second line empty", "Name\n\n1", "Name\n" + kStampLine + "\n\n1", 0},
  };
  PageId number = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // writeBookRecord and readBookRecord work on the selected book. They are called directly to
    // store contents exactly as 2.0 would have them, without a page header.
    ASSERT_EQ(source->selectBook("B"), 0u);
    ASSERT_EQ(source->writeBookRecord(static_cast<uint32_t>(number), c.stored), 0u);
    std::string raw;
    ASSERT_EQ(source->readBookRecord(static_cast<uint32_t>(number), 0, raw), 0u);
    ASSERT_GE(raw.size(), kPageHeaderLength);
    EXPECT_EQ(raw.substr(kPageHeaderLength), c.text);
    PageSyncRecord header = decodePageSyncRecord(raw.substr(0, kPageHeaderLength));
    EXPECT_EQ(header[PAGE_STATE], 1u);
    EXPECT_EQ(header[PAGE_SECOND_LINE_FLAG], c.value4);
    EXPECT_EQ(header[PAGE_CREATION_STAMP] >> 32, static_cast<uint64_t>(kNow));
    // The three fields checked above are set to 0, so one comparison with an empty record covers
    // the rest.
    header[PAGE_CREATION_STAMP] = 0;
    header[PAGE_STATE] = 0;
    header[PAGE_SECOND_LINE_FLAG] = 0;
    EXPECT_EQ(header, PageSyncRecord{});
    // Offsets count in the composed text.
    std::string tail;
    // The stored text is shorter than what is read, so an offset taken into the stored bytes would
    // land elsewhere. For "Name" the tail begins with "me", the third character of the composed
    // text.
    ASSERT_EQ(source->readBookRecord(static_cast<uint32_t>(number), kPageHeaderLength + 2, tail), 0u);
    EXPECT_EQ(tail, c.text.substr(2));
    // Each case has a record of its own, so what an earlier one left cannot answer for it.
    ++number;
  }
}

TEST_F(AdvantageTest, PropertyRecordsGainCountLinesOrAreMadeUp) {
  auto source = engineLibrary();
  std::string text;
  // A book the engine made stores an empty record 2: only the count lines.
  ASSERT_EQ(source->getIntrinsicProperties("B", text), 0u);
  EXPECT_EQ(text, "5\n6\n");
  // The write does reach the table, as the check of the stored record shows, but reading goes on
  // answering the made-up text.
  ASSERT_EQ(source->setLocalProperties("B", "stored"), 0u);
  ASSERT_EQ(source->getLocalProperties("B", text), 0u);
  EXPECT_EQ(text, "0\n0");
  EXPECT_EQ(storedRecord(env, table("B"), RECORD_LOCAL_PROPERTIES).contents, "stored");
  std::string tail;
  // The made-up text is three bytes long: offset 2 leaves the last "0", and offset 9 lies past the
  // end and gives an empty text without an error.
  ASSERT_EQ(source->readBookRecord(RECORD_LOCAL_PROPERTIES, 2, tail), 0u);
  EXPECT_EQ(tail, "0");
  ASSERT_EQ(source->readBookRecord(RECORD_LOCAL_PROPERTIES, 9, tail), 0u);
  EXPECT_EQ(tail, "");
}

TEST_F(AdvantageTest, MissingLibraryTableIs12UnlessCreated) {
  fs::create_directories(folder);
  open(RC_STORAGE_MISSING, false);
  // An opening that is not allowed to create must not leave a file behind.
  EXPECT_TRUE(fs::is_empty(folder));
  auto source = open(0, true);
  EXPECT_TRUE(fs::exists(folder + "/Contents.dbf"));
  // Starts at 7, so the 0 expected below has to be written by the call.
  uint32_t count = 7;
  ASSERT_EQ(source->numBooks(count), 0u);
  EXPECT_EQ(count, 0u);
}

TEST_F(AdvantageTest, ListedBookWithoutItsTableFailsAsAMissingBook) {
  copyFixture();
  // The list in Contents.dbf still names the book, so the opening meets it and fails as a whole.
  fs::remove(folder + "/Secret.dbf");
  setLastErrorCode(0);
  open(RC_NO_SUCH_BOOK);
  EXPECT_EQ(lastErrorCode(), static_cast<uint32_t>(RC_NO_SUCH_BOOK));
}

// Only adding a book makes its table: a listed book whose table one look at
// the folder misses (a failing stat) fails to read, and no table file of the
// folder is created afresh over the person's pages.
TEST_F(AdvantageTest, AFailingLookAtAListedBookTableNeverCreatesItAfresh) {
  copyFixture();
  // Takes the bytes of the tables and their memo files only. Index files are left out, because
  // opening a table makes them anew.
  auto tableFiles = [&]() {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(folder)) {
      const std::string ext = e.path().extension().string();
      if (ext == ".dbf" || ext == ".dbt")
        files[e.path().filename().string()] = testing_support::readFileBytes(e.path().string());
    }
    return files;
  };
  const std::map<std::string, std::string> original = tableFiles();
  // Opens the folder and reads every book's map and pages.
  auto readAll = [&]() {
    // A new store for each run, so that the looks at the folder are all done again and nothing is
    // answered from memory.
    AdvantageDataSource source(env, folder, 0, false, 1);
    // Failing to open is an allowed answer to a failed look. What counts is the state of the files
    // afterwards.
    if (source.fullyInitialise(false) != 0) return;
    for (const std::string& book : source.books()) {
      std::string text;
      (void)source.getPageMap(book, text);
      DataSourceSync* sync = source.getSyncInterface();
      if (sync->resetPageIterator(book) != 0) continue;
      PageId page = 0;
      bool found = false;
      while (sync->nextPage(book, page, found) == 0 && found) (void)source.getPage(book, page, text);
    }
  };
  env.resetCounts();
  // A first run without faults counts how often the folder is looked at. The loop then repeats the
  // run once for each of these looks and lets just that one fail.
  readAll();
  const int looks = env.calls(FaultEnv::Op::kPathKind);
  // Guards against a loop that proves nothing: there are four books, so a full reading has to look
  // more than four times.
  ASSERT_GT(looks, 4);
  for (int n = 1; n <= looks; ++n) {
    SCOPED_TRACE("pathKind call " + std::to_string(n));
    env.resetCounts();
    env.clearFaults();
    // An I/O error says nothing about whether the file exists. The store must not take it for an
    // absent table that it may create.
    env.failNth(FaultEnv::Op::kPathKind, n, platform::OsResult::kIoError);
    readAll();
    // Compared as a whole: a changed byte, a missing table and a table made new all count as a
    // difference.
    EXPECT_TRUE(tableFiles() == original);
    // The next round starts from an untouched folder, so one failure does not carry over into the
    // rounds after it.
    fs::remove_all(folder);
    copyFixture();
  }
}

// Book ids come from Contents.dbf and name files: one that would reach
// outside the folder is refused like a missing table, and nothing outside
// is read, made or deleted.
TEST_F(AdvantageTest, BookIdsThatLeaveTheFolderAreRefusedAsMissingBooks) {
  copyFixture();
  // Lies beside the store's folder, where "../victim" leads. It is a complete table, so a store
  // that followed the id could open it.
  const std::string victim = temp / "victim";
  fs::copy_file(folder + "/Garden.dbf", victim + ".dbf");
  fs::copy_file(folder + "/Garden.dbt", victim + ".dbt");
  const std::string victimBytes = testing_support::readFileBytes(victim + ".dbf");
  // A fault is set for each kind of access to that path. The count of faults fired therefore tells
  // whether the store so much as looked there.
  for (FaultEnv::Op op : {FaultEnv::Op::kOpenForUpdate, FaultEnv::Op::kReadFile, FaultEnv::Op::kRemoveFile,
                          FaultEnv::Op::kWriteFile, FaultEnv::Op::kPathKind}) {
    env.failPath(op, "victim", platform::OsResult::kDenied);
  }
  {
    auto source = open();
    // The form with a backslash has to be refused on each system, also where that character is an
    // ordinary part of a name.
    for (const std::string& id : {std::string("../victim"), std::string("..\\victim"), std::string("..")}) {
      SCOPED_TRACE(id);
      std::string text;
      EXPECT_EQ(source->addBook(id), static_cast<uint32_t>(RC_NO_SUCH_BOOK));
      EXPECT_EQ(source->getPageMap(id, text), static_cast<uint32_t>(RC_NO_SUCH_BOOK));
      EXPECT_EQ(source->purgeBook(id), static_cast<uint32_t>(RC_NO_SUCH_BOOK));
      EXPECT_EQ(source->removeBookTable(id), static_cast<uint32_t>(RC_NO_SUCH_BOOK));
      EXPECT_EQ(source->openBookTable(id), static_cast<uint32_t>(RC_NO_SUCH_BOOK));
    }
    EXPECT_EQ(source->books().size(), 4u);
    // A library that lists such an id fails to open.
    ASSERT_EQ(source->writeLibraryRecord(RECORD_BOOK_LIST, "Garden\n../victim\n"), 0u);
  }
  open(RC_NO_SUCH_BOOK);
  EXPECT_EQ(env.faultsFired(), 0);
  EXPECT_EQ(testing_support::readFileBytes(victim + ".dbf"), victimBytes);
  // An index file next to the victim would be the trace of an attempt to open it.
  EXPECT_FALSE(fs::exists(temp / "victim.ntx"));
}

TEST_F(AdvantageTest, HeldIndexFileIsPassedOverForTheNextNumber) {
  copyFixture();
  {
    // The library table holds index0.ntx, so the book table gets index1.ntx.
    auto source = open();
    std::string text;
    ASSERT_EQ(source->getPageMap("Garden", text), 0u);
    EXPECT_TRUE(fs::exists(folder + "/index0.ntx"));
    EXPECT_TRUE(fs::exists(folder + "/index1.ntx"));
    EXPECT_FALSE(fs::exists(folder + "/index2.ntx"));
  }
  {
    // With 0, 1 and 2 refused, the library table gets index3.ntx and the book's table index4.ntx,
    // which is the file looked for below.
    auto engine = std::make_unique<IndexRefusingEngine>(
        env, std::vector<std::string>{"index0.ntx", "index1.ntx", "index2.ntx"});
    AdvantageDataSource source(env, folder, 0, false, 0, std::move(engine));
    ASSERT_EQ(source.fullyInitialise(false), 0u);
    std::string text;
    ASSERT_EQ(source.getPageMap("Garden", text), 0u);
    EXPECT_EQ(text, "Home\n10\nTomatoes\n11\n");
    EXPECT_TRUE(fs::exists(folder + "/index4.ntx"));
  }
  // The numbers 0 to 49 are all refused. The store has to give up with RC_NO_INDEX_FILE and not go
  // on counting.
  std::vector<std::string> all;
  for (int n = 0; n < 50; ++n) all.push_back("index" + std::to_string(n) + ".ntx");
  AdvantageDataSource source(env, folder, 0, false, 0, std::make_unique<IndexRefusingEngine>(env, all));
  EXPECT_EQ(source.fullyInitialise(false), static_cast<uint32_t>(RC_NO_INDEX_FILE));
}

TEST_F(AdvantageTest, WritesRaiseEditCountAndAppendMissingRecords) {
  copyFixture();
  // Taken before the change, so that afterwards each old record can be compared with itself.
  const auto before = storedRecords(env, table("Garden"));
  {
    // The block closes the store before the table is read again.
    auto source = open();
    ASSERT_EQ(source->setPageMap("Garden", "Home\n10\n"), 0u);
  }
  const auto after = storedRecords(env, table("Garden"));
  // One record more, the sync record that the book did not have. The changed page map is rewritten
  // in its place and not appended.
  ASSERT_EQ(after.size(), before.size() + 1);
  for (size_t i = 0; i < before.size(); ++i) {
    StoredRecord expected = before[i];
    if (expected.number == RECORD_PAGE_MAP) {
      // The page map gets the new text and one more edit. The others have to be equal in each
      // column and at the same place in the table.
      expected.contents = "Home\n10\n";
      expected.edits += 1;
    }
    EXPECT_EQ(after[i], expected) << i;
  }
  // Record 8 did not exist: appended with counts 1 and 0, in its stored form,
  // with the properties marked modified once.
  std::string record8;
  // The change starts from the made-up record {1, 0, 0, 1, 0, ...}: the fourth word goes from 1 to
  // 2 and the fifth from 0 to 1. The rest is the form addBook writes, 96 characters, 159 spaces
  // and a "0".
  for (uint32_t w : {1u, 0u, 0u, 2u, 1u, 0u, 0u, 0u, 0u, 1u, 0u, 0u}) record8 += hex8(w);
  record8 += std::string(159, ' ') + "0";
  EXPECT_EQ(after.back(), (StoredRecord{RECORD_BOOK_SYNC, 1, 0, false, record8}));
}

TEST_F(AdvantageTest, NewPageIdSkipsStoredRecords) {
  auto source = engineLibrary();
  // A new book's next id is 10, and 10 and 11 are stored here. The search has to pass over both,
  // give 12 and leave 13 in record 7.
  ASSERT_EQ(source->writeBookRecord(10, "a"), 0u);
  ASSERT_EQ(source->writeBookRecord(11, "b"), 0u);
  PageId page = 0;
  ASSERT_EQ(source->newPageId("B", page), 0u);
  EXPECT_EQ(page, 12);
  EXPECT_EQ(storedRecord(env, table("B"), RECORD_NEXT_PAGE_ID).contents, "13");
}

TEST_F(AdvantageTest, SetPageSyncRecordKeepsTheStoredText) {
  auto source = engineLibrary();
  ASSERT_EQ(source->addPage("B", 10), 0u);
  const std::string body(500, 't');
  ASSERT_EQ(source->setPage("B", 10, body), 0u);
  const PageSyncRecord values = {2, 3, 1, 0, 1, 0x1234567800000001ull, 0, 0xabcdef0000000002ull, 0, 0};
  ASSERT_EQ(source->setPageSyncRecord("B", 10, values), 0u);
  // Looked up in the table itself, because a page read through this store would have a made-up
  // header in front.
  const StoredRecord stored = storedRecord(env, table("B"), 10);
  EXPECT_EQ(stored.contents, encodePageSyncRecord(values) + body);
  // The synced count of 1 lies inside the header text. The column SEDITCOUNT is the table's own
  // and stays at 0.
  EXPECT_EQ(stored.synced, 0u);
}

// Pages read again before any change come from memory (a copy reads every
// page's sync record, then every page); after any kind of change to the
// book's table the same store reads what a store opened afresh reads.
TEST_F(AdvantageTest, ReadsAreRememberedOnlyUntilAChange) {
  const PageSyncRecord stamps = {2, 3, 1, 0, 1, 0x1234567800000001ull, 0, 0xabcdef0000000002ull, 0, 0};
  struct Case {
    const char* change;
    std::function<uint32_t(AdvantageDataSource&)> make;
    // Tells whether the change should alter what readBoth gives. Without it a store that went on
    // answering from memory could pass by agreeing with itself.
    bool seen;  // by getPage (a purged record still reads as it was)
  };
  const Case cases[] = {
      {"setPage", [](AdvantageDataSource& s) { return s.setPage("B", 10, "Ten\nnew"); }, true},
      {"setPageSyncRecord", [&](AdvantageDataSource& s) { return s.setPageSyncRecord("B", 10, stamps); },
       true},
      {"purgePage", [](AdvantageDataSource& s) { return s.purgePage("B", 10); }, false},
      {"deletePage", [](AdvantageDataSource& s) { return s.deletePage("B", 10); }, true},
  };
  // Pages 10 and 11 as source reads them: the code and the page (its
  // header holds the page's sync record).
  auto readBoth = [](AdvantageDataSource& source) {
    // The code is part of the result, so a page that turns from readable to missing counts as a
    // difference even if its text is empty.
    std::string out;
    for (PageId page : {10, 11}) {
      std::string text;
      const uint32_t rc = source.getPage("B", page, text);
      out += std::to_string(rc) + " " + text + "\n";
    }
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    // Each case needs a new library, since engineLibrary adds book B and expects that to succeed.
    fs::remove_all(folder);
    std::string before;
    std::string after;
    {
      auto source = engineLibrary();
      for (PageId page : {10, 11}) ASSERT_EQ(source->addPage("B", page), 0u);
      ASSERT_EQ(source->setPage("B", 10, "Ten\nold"), 0u);
      ASSERT_EQ(source->setPage("B", 11, "Eleven\nold"), 0u);
      before = readBoth(*source);
      // Counted from here, after the first reading: the second one must give the same without a
      // single read from a table file.
      env.resetCounts();
      EXPECT_EQ(readBoth(*source), before);
      EXPECT_EQ(env.calls(FaultEnv::Op::kUpdateRead), 0);

      ASSERT_EQ(c.make(*source), 0u);
      // The first reading after the change, by the store that had remembered the pages.
      after = readBoth(*source);
    }
    EXPECT_EQ(after != before, c.seen);
    // The first store is closed by now, so this one knows only the files. Agreement shows that
    // nothing outdated was remembered.
    auto fresh = open();
    EXPECT_EQ(readBoth(*fresh), after);
  }
}

// The bytes cut at a NUL are answered from what the store noted when it read
// the page; after any change the answer is what a fresh store reading the
// tables answers (code and count), for the page changed and its neighbour.
TEST_F(AdvantageTest, BytesCutAtNulAreCountedAsAFreshStoreCountsThem) {
  // The NUL is the seventh of 11 bytes, so it and the four bytes after it are the 5 that are cut.
  const std::string tenWithNul("Ten\nab\0cdef", 11);  // 5 bytes from the NUL on
  struct Case {
    const char* change;
    std::function<uint32_t(AdvantageDataSource&)> make;
  };
  const Case cases[] = {
      {"nothing", [](AdvantageDataSource&) { return 0u; }},
      {"the record rewritten with the NUL later",
       [](AdvantageDataSource& s) {
         const uint32_t rc = s.selectBook("B");
         // Nine bytes now stand before the NUL, so the count for page 10 changes from 5 to 2. A
         // remembered count would show.
         return rc != 0 ? rc : s.writeBookRecord(10, std::string("Ten\nabcde\0f", 11));
       }},
      {"setPage", [](AdvantageDataSource& s) { return s.setPage("B", 10, "Ten\nno nul"); }},
      {"the neighbour rewritten with a NUL",
       [](AdvantageDataSource& s) {
         const uint32_t rc = s.selectBook("B");
         // Seven bytes before the NUL leave 4 to be counted for page 11, which had none before.
         return rc != 0 ? rc : s.writeBookRecord(11, std::string("Eleven\n\0xyz", 11));
       }},
      {"deletePage", [](AdvantageDataSource& s) { return s.deletePage("B", 10); }},
      {"purgePage", [](AdvantageDataSource& s) { return s.purgePage("B", 10); }},
      {"purgeBook", [](AdvantageDataSource& s) { return s.purgeBook("B"); }},
  };
  auto countBoth = [](AdvantageDataSource& source) {
    std::string out;
    for (PageId page : {10, 11}) {
      // Set to 99 so that a count the call leaves unset can be told from a real 0.
      uint64_t dropped = 99;
      const uint32_t rc = source.countBytesCutAtNul("B", page, dropped);
      out += std::to_string(rc) + ":" + std::to_string(dropped) + " ";
    }
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    fs::remove_all(folder);
    std::string counted;
    {
      auto source = engineLibrary();
      for (PageId page : {10, 11}) ASSERT_EQ(source->addPage("B", page), 0u);
      ASSERT_EQ(source->selectBook("B"), 0u);
      // Stored as a raw record, because setPage would cut the text at the NUL.
      ASSERT_EQ(source->writeBookRecord(10, tenWithNul), 0u);
      ASSERT_EQ(source->setPage("B", 11, "Eleven\nplain"), 0u);
      for (PageId page : {10, 11}) {  // as the copy reads them: noted
        std::string raw;
        ASSERT_EQ(source->getRawPage("B", page, raw), 0u);
      }
      EXPECT_EQ(countBoth(*source), "0:5 0:0 ");
      ASSERT_EQ(c.make(*source), 0u);
      // Counted first right after the change and then again after another reading of the pages.
      // Both must agree, whether the answer comes from the table or from what the reading noted.
      counted = countBoth(*source);
      for (PageId page : {10, 11}) {  // read again after the change
        std::string text;
        (void)source->getPage("B", page, text);  // a page gone answers its code; the count says the same
      }
      EXPECT_EQ(countBoth(*source), counted);
    }
    auto fresh = open();
    EXPECT_EQ(countBoth(*fresh), counted);
  }
}

// A page whose record is there but whose memo lies past the end of the memo
// file (a memo file cut short) is damaged, not missing: every read answers
// the memo code, never 301, and no write takes the record for a free one.
TEST_F(AdvantageTest, ADamagedPageMemoIsAnErrorNeverAMissingPage) {
  const std::string dbt = folder + "/B.dbt";
  {
    auto source = engineLibrary();
    ASSERT_EQ(source->addPage("B", 10), 0u);
    ASSERT_EQ(source->setPage("B", 10, "Home\nstays readable"), 0u);
    ASSERT_EQ(source->addPage("B", 11), 0u);
    // Makes newPageId try number 11 first, which is the damaged page. It has to report the damage
    // and not move on or hand the number out.
    ASSERT_EQ(source->writeBookRecord(RECORD_NEXT_PAGE_ID, "11"), 0u);
  }
  // The size of the memo file before page 11 gets its long text, which is then stored past this
  // point.
  const auto cutAt = fs::file_size(dbt);
  {
    auto source = open();
    ASSERT_EQ(source->selectBook("B"), 0u);
    // 80 characters of header and over 3000 of text, too long to fit into what the memo file
    // already holds.
    ASSERT_EQ(source->writeBookRecord(11, hex8(1) + std::string(72, '0') + "Lost\n" + std::string(3000, 'x')),
              0u);
  }
  // The text of page 11 is cut off, while its record in the .dbf still points to it. The earlier
  // memos are all before the cut.
  fs::resize_file(dbt, cutAt);
  const std::string dbtBefore = testing_support::readFileBytes(dbt);
  const std::string dbfBefore = testing_support::readFileBytes(table("B"));

  auto source = open();
  std::string text;
  PageSyncRecord record{};
  PageId fresh = 0;
  const uint32_t damaged = RC_MEMO_READ;
  struct Case {
    const char* call;
    uint32_t got;
  };
  // The calls run while this table is built, one after the other in this order, and the loop only
  // compares their codes. The reads come before the writes.
  const Case cases[] = {
      {"getPage", source->getPage("B", 11, text)},
      {"getPageText", source->getPageText("B", 11, text, 100)},
      {"getRawPage", source->getRawPage("B", 11, text)},
      {"getPageSyncRecord", source->getPageSyncRecord("B", 11, record)},
      {"setPageSyncRecord", source->setPageSyncRecord("B", 11, record)},
      {"setPage", source->setPage("B", 11, "over")},
      {"addPage", source->addPage("B", 11)},
      {"addRawPage", source->addRawPage("B", 11, std::string(80, ' ') + "over")},
      {"newPageId", source->newPageId("B", fresh)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, damaged) << c.call;
  EXPECT_EQ(lastErrorCode(), damaged);
  // The engine's own code and text stay beside the store's, with the place.
  const AdvantageDataSource::EngineFailure& failure = source->lastEngineFailure();
  EXPECT_EQ(failure.code, static_cast<uint32_t>(platform::ENGINE_CORRUPT_MEMO));
  EXPECT_FALSE(failure.text.empty());
  EXPECT_EQ(failure.book, "B");
  // The place belongs to the latest failure, which is the try of newPageId at 11.
  EXPECT_EQ(failure.record, 11u);
  // The damage stays with its page: page 10 still reads, and a number without a record is still a
  // missing page.
  EXPECT_EQ(source->getPage("B", 10, text), 0u);
  EXPECT_NE(text.find("stays readable"), std::string::npos);
  EXPECT_EQ(source->getPage("B", 12, text), static_cast<uint32_t>(RC_NO_SUCH_PAGE));
  // Closed first, so that whatever a store writes at its end would be in the files compared here.
  // The refused writes must have left both unchanged.
  source.reset();
  EXPECT_EQ(testing_support::readFileBytes(dbt), dbtBefore);
  EXPECT_EQ(testing_support::readFileBytes(table("B")), dbfBefore);
}

// A seek the engine refuses is answered with the store's code (5015); the
// engine's code and text are kept unchanged, with the book and page.
TEST_F(AdvantageTest, ARefusedSeekKeepsTheEnginesCodeWithItsBookAndPage) {
  // Refuses seeks only while armed, so the library can be opened and the book selected in the
  // usual way.
  class SeekRefusingEngine : public IndexRefusingEngine {
   public:
    using IndexRefusingEngine::IndexRefusingEngine;
    uint32_t seek(platform::IndexHandle index, double key, uint16_t& found) override {
      if (armed) return platform::ENGINE_CORRUPT_INDEX;
      return IndexRefusingEngine::seek(index, key, found);
    }
    // While armed it gives a text that no real engine is needed for, so the test can tell that
    // exactly this text was kept.
    uint32_t lastError(uint32_t& code, std::string& text) override {
      if (!armed) return IndexRefusingEngine::lastError(code, text);
      code = platform::ENGINE_CORRUPT_INDEX;
      text = "index page out of range";
      return 0;
    }
    bool armed = false;
  };
  {
    auto written = engineLibrary();
    ASSERT_EQ(written->addPage("B", 10), 0u);
    ASSERT_EQ(written->setPage("B", 10, "Home\nx"), 0u);
  }
  auto engine = std::make_unique<SeekRefusingEngine>(env, std::vector<std::string>{});
  // Taken before the engine is moved into the source. The object stays the same and only its owner
  // changes, so the reference is good as long as the source lives.
  SeekRefusingEngine& refusing = *engine;
  AdvantageDataSource source(env, folder, 0, false, 1, std::move(engine));
  ASSERT_EQ(source.fullyInitialise(false), 0u);
  std::string map;
  // Selects the book and builds its index before the engine is armed, so the refused seek is the
  // one for the page.
  ASSERT_EQ(source.getPageMap("B", map), 0u);
  EXPECT_EQ(source.lastEngineFailure().code, 0u);
  refusing.armed = true;
  std::string text;
  EXPECT_EQ(source.getPage("B", 10, text), static_cast<uint32_t>(RC_SEEK));
  // Disarmed before the failure is looked at: the engine would now answer something else, so the
  // code and text must have been kept when the seek failed.
  refusing.armed = false;
  const AdvantageDataSource::EngineFailure& failure = source.lastEngineFailure();
  EXPECT_EQ(failure.code, static_cast<uint32_t>(platform::ENGINE_CORRUPT_INDEX));
  EXPECT_EQ(failure.text, "index page out of range");
  EXPECT_EQ(failure.book, "B");
  EXPECT_EQ(failure.record, 10u);
}

// Appends records to a table with an engine of its own: number, contents,
// deleted mark, in this order.
void appendStored(platform::Env& env, const std::string& table,
                  const std::vector<std::tuple<uint32_t, std::string, bool>>& records) {
  // A separate engine, because the store offers no way to write two records with one number. The
  // stores in the test are closed before and opened after this.
  auto engine = platform::makeTableEngine(env);
  platform::TableHandle t = 0;
  ASSERT_EQ(engine->openTable(table, t), 0u);
  for (const auto& [number, contents, deleted] : records) {
    ASSERT_EQ(engine->appendRecord(t), 0u);
    ASSERT_EQ(engine->setNumeric(t, "RECORDNUM", number), 0u);
    ASSERT_EQ(engine->writeMemo(t, "CONTENTS", contents), 0u);
    // The mark is set on the record just appended, which is still the current one.
    if (deleted) {
      ASSERT_EQ(engine->deleteRecord(t), 0u);
    }
  }
  ASSERT_EQ(engine->closeTable(t), 0u);
}

TEST_F(AdvantageTest, ANumberHeldTwiceReadsItsLiveRecordComesOnceAndIsListed) {
  {
    auto source = engineLibrary();
    ASSERT_EQ(source->writeBookRecord(RECORD_PAGE_MAP, "A\n10\nC\n12\n"), 0u);
  }
  // Number 10 has a deleted and a live record, 12 a deleted and two live ones, and 11 a single
  // deleted one. Page 10 must then read "B" and page 12 the first of its live records, although in
  // both cases a deleted record comes earlier in the table.
  appendStored(env, table("B"),
               {{10, "A\nold", true},
                {10, "B\nnew", false},
                {12, "C\nstale", true},
                {11, "D\nown", true},
                {12, "C\nfirst live", false},
                {12, "C\nsecond live", false}});
  auto source = open();
  std::string text;
  ASSERT_EQ(source->getPage("B", 10, text), 0u);
  EXPECT_EQ(text, "B\n" + kStampLine + "\nnew");
  ASSERT_EQ(source->getPage("B", 12, text), 0u);
  EXPECT_EQ(text, "C\n" + kStampLine + "\nfirst live");
  // A deleted record with a number of its own is read as before.
  ASSERT_EQ(source->getPage("B", 11, text), 0u);
  EXPECT_EQ(text, "D\n" + kStampLine + "\nown");

  ASSERT_EQ(source->resetPageIterator("B"), 0u);
  std::vector<PageId> pages;
  PageId page = 0;
  bool found = false;
  for (;;) {
    ASSERT_EQ(source->nextPage("B", page, found), 0u);
    if (!found) break;
    pages.push_back(page);
  }
  // In order of number and each once, although 12 has three records and the table holds 12 before
  // 11.
  EXPECT_EQ(pages, (std::vector<PageId>{10, 11, 12}));
  std::vector<uint32_t> twice;
  ASSERT_EQ(source->listNumbersHeldTwice("B", twice), 0u);
  // 11 is not in this list: its record is deleted, but it is the only one with that number.
  EXPECT_EQ(twice, (std::vector<uint32_t>{10, 12}));
}

TEST_F(AdvantageTest, UndeletedPagesComeInTableOrder) {
  copyFixture();
  auto source = open();
  ASSERT_EQ(source->resetPageIterator("Messy"), 0u);
  std::vector<PageId> pages;
  PageId page = 0;
  uint32_t rc = 0;
  while ((rc = source->nextUndeletedPageId(page)) == 0) pages.push_back(page);
  // The physical order of the table, unlike nextPage, which goes by number. Page 16 is left out
  // here although nextPage lists it.
  EXPECT_EQ(pages, (std::vector<PageId>{13, 12, 10, 14, 15}));
  // This walk has no found flag; its end is told by RC_RECORDNUM_READ.
  EXPECT_EQ(rc, static_cast<uint32_t>(RC_RECORDNUM_READ));
}

TEST_F(AdvantageTest, PurgePageMarksTheRecordDeleted) {
  copyFixture();
  {
    auto source = open();
    ASSERT_EQ(source->purgePage("Garden", 11), 0u);
    // There is no record 12, and a purge of nothing is an error, not a silent success.
    EXPECT_EQ(source->purgePage("Garden", 12), static_cast<uint32_t>(RC_RECORD_NOT_FOUND_BOOK));
  }
  // The record stays in the table and only carries the mark.
  EXPECT_TRUE(storedRecord(env, table("Garden"), 11).deleted);
  EXPECT_FALSE(storedRecord(env, table("Garden"), 10).deleted);
}

TEST_F(AdvantageTest, PurgeBookDeletesItsFilesAndSavesTheList) {
  copyFixture();
  {
    auto source = open();
    ASSERT_EQ(source->purgeBook("Secret"), 0u);
    EXPECT_EQ(source->books(), (std::vector<std::string>{"Garden", "Messy", "Long"}));
    // The purged book must not remain the selected one, and no other is chosen in its place.
    EXPECT_EQ(source->currentBookIndex(), -1);
    EXPECT_EQ(source->purgeBook("Secret"), static_cast<uint32_t>(RC_NO_SUCH_BOOK));
  }
  EXPECT_FALSE(fs::exists(folder + "/Secret.dbf"));
  EXPECT_FALSE(fs::exists(folder + "/Secret.dbt"));
  // Record 1 of Contents holds the book list. It is saved by the purge itself, without a commit
  // being asked for.
  EXPECT_EQ(storedRecord(env, table("Contents"), 1).contents, "Garden\nMessy\nLong\n");
  auto again = open();
  EXPECT_EQ(again->books(), (std::vector<std::string>{"Garden", "Messy", "Long"}));
}

TEST_F(AdvantageTest, UnlistedBookWithATableIsNeverSelected) {
  copyFixture();
  // A complete table in the folder that the list does not name. Having a table is not enough to be
  // a book of the library.
  fs::copy_file(folder + "/Garden.dbf", folder + "/Extra.dbf");
  fs::copy_file(folder + "/Garden.dbt", folder + "/Extra.dbt");
  auto source = open();
  EXPECT_EQ(source->selectBook("Extra"), static_cast<uint32_t>(RC_NO_SUCH_BOOK));
  // Asked twice on purpose: a refused selection must not leave "Extra" behind as the current book,
  // which would let the second call succeed.
  EXPECT_EQ(source->selectBook("Extra"), static_cast<uint32_t>(RC_NO_SUCH_BOOK));
  std::string text;
  EXPECT_EQ(source->getPageMap("Extra", text), static_cast<uint32_t>(RC_NO_SUCH_BOOK));
}

TEST_F(AdvantageTest, CloseTablesTwiceFailsTheSecondTime) {
  copyFixture();
  auto source = open();
  std::string text;
  ASSERT_EQ(source->getPageMap("Garden", text), 0u);
  EXPECT_EQ(source->closeTables(), 0u);
  EXPECT_EQ(source->currentBookId(), "");
  // The first call leaves nothing open, so the second has nothing to close and says so with a code
  // of its own.
  EXPECT_EQ(source->closeTables(), static_cast<uint32_t>(RC_CLOSE_FAILED));
}

TEST_F(AdvantageTest, DestroyStorageEmptiesTheFolderButNothingOutsideIt) {
  SKIP_WITHOUT_SYMBOLIC_LINKS();
  copyFixture();
  fs::create_directories(folder + "/sub/deeper");
  testing_support::writeFileBytes(folder + "/sub/deeper/note.txt", "n");
  const std::string outside = temp / "outside.txt";
  testing_support::writeFileBytes(outside, "keep");
  // One link to a file and one to the folder above the store. Deleting through the second would
  // take the outside file and the store's own folder with it, so links have to be removed and not
  // followed.
  fs::create_symlink(outside, folder + "/link.txt");
  fs::create_directory_symlink(temp.path(), folder + "/linkdir");
  auto source = open();
  ASSERT_EQ(source->destroyStorage(), 0u);
  // Only the contents go; the folder itself stays.
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(fs::is_empty(folder));
  EXPECT_EQ(testing_support::readFileBytes(outside), "keep");
  uint32_t count = 9;
  ASSERT_EQ(source->numBooks(count), 0u);
  EXPECT_EQ(count, 0u);
  EXPECT_TRUE(source->books().empty());
  // Contents.dbf is gone too, so the store has to be initialised with create before it can take
  // books again.
  ASSERT_EQ(source->fullyInitialise(true), 0u);
  EXPECT_EQ(source->addBook("Fresh"), 0u);
}

TEST_F(AdvantageTest, DestroyStorageReportsWhatCouldNotBeRemoved) {
  struct Case {
    const char* name;
    FaultEnv::Op op;
    const char* path;
    platform::OsResult result;
    uint32_t code;
  };
  // Each step of the emptying has its own code. The last two differ only in why the listing fails:
  // a refusal answers RC_DESTROY_LIST_FOLDER, a folder that is no longer there
  // RC_DESTROY_ENTER_FOLDER.
  const std::vector<Case> cases = {
      {"a file", FaultEnv::Op::kRemoveFile, "note.txt", platform::OsResult::kDenied, RC_DESTROY_REMOVE_FILE},
      {"a subfolder", FaultEnv::Op::kRemoveFolder, "/sub", platform::OsResult::kDenied,
       RC_DESTROY_REMOVE_FOLDER},
      {"a listing", FaultEnv::Op::kListFolder, "/sub", platform::OsResult::kDenied, RC_DESTROY_LIST_FOLDER},
      {"a vanished folder", FaultEnv::Op::kListFolder, "/sub", platform::OsResult::kNotFound,
       RC_DESTROY_ENTER_FOLDER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder);
    copyFixture();
    fs::create_directories(folder + "/sub");
    testing_support::writeFileBytes(folder + "/sub/note.txt", "n");
    auto source = open();
    // Set after the opening, so the fault meets destroyStorage and not the reading of the library.
    env.failPath(c.op, c.path, c.result);
    setLastErrorCode(0);
    EXPECT_EQ(source->destroyStorage(), c.code);
    EXPECT_EQ(lastErrorCode(), c.code);
    // Cleared before the next round, whose first steps need the same folder without faults.
    env.clearFaults();
  }
}

// The shared behaviour that a 2.0 store keeps. Everything that reads back a
// book sync record, local properties or a page record is made up on reading
// (a live, unchanged book; unchanged pages with a header and stamp line), so
// the tests of states, counters, commits and page texts do not apply.
datasource_contract::StoreMaker advantageMaker() {
  datasource_contract::StoreMaker maker;
  maker.name = "Advantage";
  maker.make = [](platform::Env& env, const std::string& folder, bool deferred) {
    datasource_contract::MadeStore made;
    // Unlike the record store's maker, this one works on the folder it is given, since its tables
    // are files.
    made.store = std::make_unique<AdvantageDataSource>(env, folder, 0, deferred, 0);
    return made;
  };
  // The entries are names of tests in the contract suite, so a test renamed there has to be
  // renamed here too.
  maker.skip = {
      "AddedBookIsLiveWithTheNewBookRecord",
      "DeletedBooksStayListedUntilCommitInADeferredStore",
      "PropertyTextsAndPageMapRoundTripAndOnlyLocalPropertiesLeaveStatesAlone",
      "PropertyChangeOnABookWithABadPropertyStateIsRefused",
      "AddedPageIsEmptyWithAFreshStampAndMarksTheBookModified",
      "SetPageReplacesTheTextAndCountsOneEditPerCommit",
      "PageTextsRoundTripByteForByte",
      "GetPageTextKeepsAtMostTheBufferSizeLessOne",
      "MissingAndDeletedPagesAnswerNoSuchPage",
      "DeletedPagesStayListedUntilCommitInADeferredStore",
      "CommitSettlesEveryBookAndPurgesDeletedOnes",
      "SyncRecordsRoundTripEveryStoredValue",
      "RawPageCarriesHeaderAndTextIntoAnotherBook",
      // local properties and page texts read back made up (tested on the
      // record store above, which shares every write with this one).
      "TextsAreCutAtTheirFirstNulOnEveryWayIn",
  };
  return maker;
}

}  // namespace

INSTANTIATE_DATASOURCE_CONTRACT(TwoZero, {advantageMaker()});
