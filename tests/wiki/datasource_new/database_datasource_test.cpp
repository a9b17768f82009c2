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
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/table_engine.h"
#include "tests/support/fault_env.h"
#include "tests/support/temp_folder.h"
#include "tests/wiki/datasource_new/datasource_contract.h"
#include "wiki/datasource_new/advantage_datasource.h"

namespace {

// ---- RecordStore: DatabaseDataSource over tables held in maps ----------------

struct RecordTables {
  bool libraryExists = false;
  std::map<uint32_t, std::string> library;
  std::map<std::string, std::map<uint32_t, std::string>> books;
};

class RecordStore : public DatabaseDataSource {
 public:
  RecordStore(platform::Env& env, std::shared_ptr<RecordTables> tables, bool deferred)
      : DatabaseDataSource(env, deferred), tables_(std::move(tables)) {}

  uint32_t fullyInitialise(bool create) override {
    if (!tables_->libraryExists) {
      if (!create) return fail(RC_STORAGE_MISSING);
      tables_->libraryExists = true;
    }
    return fail(loadBookList());
  }
  uint32_t deletePage(const std::string& book, PageId page) override {
    if (uint32_t rc = selectBook(book)) return rc;
    return markPageDeleted(book, page);
  }
  DataSourceSync* getSyncInterface() override { return this; }
  uint32_t destroyStorage() override {
    closeTables();
    *tables_ = RecordTables{};
    tables_->libraryExists = true;
    books_.clear();
    liveBookCount_ = 0;
    return RC_OK;
  }
  uint32_t resetBookIterator() override {
    bookPosition_ = 0;
    return RC_OK;
  }
  uint32_t nextBook(std::string& book, bool& found) override {
    found = bookPosition_ < books_.size();
    if (found) book = books_[bookPosition_++];
    return RC_OK;
  }
  uint32_t resetPageIterator(const std::string& book) override {
    if (uint32_t rc = selectBook(book)) return rc;
    pagePosition_ = 0;
    return RC_OK;
  }
  uint32_t nextPage(const std::string& book, PageId& page, bool& found) override {
    if (uint32_t rc = selectBook(book)) return rc;
    found = false;
    size_t seen = 0;
    for (const auto& [number, text] : tables_->books[openTable_]) {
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
  uint32_t purgePage(const std::string& book, PageId page) override {
    if (uint32_t rc = selectBook(book)) return rc;
    std::string existing;
    if (uint32_t rc = readBookRecord(static_cast<uint32_t>(page), 0, existing)) return rc;
    tables_->books[openTable_].erase(static_cast<uint32_t>(page));
    return RC_OK;
  }

  uint32_t removeBookTable(const std::string& book) override {
    tables_->books.erase(book);
    if (openTable_ == book) openTable_.clear();
    return RC_OK;
  }
  uint32_t readBookRecord(uint32_t record, uint32_t offset, std::string& out) override {
    if (openTable_.empty()) return fail(RC_RECORD_NOT_FOUND);
    return read(tables_->books[openTable_], record, offset, out);
  }
  uint32_t writeBookRecordAt(uint32_t record, const std::string& data, uint32_t offset,
                             uint32_t totalLength) override {
    if (openTable_.empty()) return fail(RC_RECORD_NOT_FOUND);
    writeAt(tables_->books[openTable_][record], data, offset, totalLength);
    return RC_OK;
  }
  uint32_t writeBookRecord(uint32_t record, const std::string& text) override {
    if (openTable_.empty()) return fail(RC_RECORD_NOT_FOUND);
    tables_->books[openTable_][record] = text;
    return RC_OK;
  }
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
  bool bookTableExists(const std::string& book) override { return tables_->books.count(book) != 0; }
  uint32_t openBookTable(const std::string& book) override {
    tables_->books[book];
    openTable_ = book;
    return RC_OK;
  }
  uint32_t closeTables() override {
    openTable_.clear();
    currentBookId_.clear();
    currentBookIndex_ = -1;
    return RC_OK;
  }
  uint32_t selectBook(const std::string& book) override {
    if (!bookTableExists(book)) return fail(RC_NO_SUCH_BOOK);
    if (book == currentBookId_ && currentBookIndex_ >= 0) return RC_OK;
    openBookTable(book);
    currentBookId_ = book;
    currentBookIndex_ = listIndex(book);
    return currentBookIndex_ < 0 ? fail(RC_NO_SUCH_BOOK) : RC_OK;
  }

 private:
  uint32_t read(const std::map<uint32_t, std::string>& table, uint32_t record, uint32_t offset, std::string& out) {
    auto it = table.find(record);
    if (it == table.end()) return fail(currentBookId_.empty() ? RC_RECORD_NOT_FOUND : RC_RECORD_NOT_FOUND_BOOK);
    out = offset >= it->second.size() ? std::string() : it->second.substr(offset);
    return RC_OK;
  }
  static void writeAt(std::string& value, const std::string& data, uint32_t offset, uint32_t totalLength) {
    if (value.size() < offset + data.size()) value.resize(offset + data.size(), '\0');
    value.replace(offset, data.size(), data);
    value.resize(totalLength, '\0');
  }

  std::shared_ptr<RecordTables> tables_;
  std::string openTable_;
  size_t bookPosition_ = 0;
  size_t pagePosition_ = 0;
};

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

std::string hex8(uint32_t v) {
  char field[16];
  std::snprintf(field, sizeof field, "%8x", v);
  return field;
}

class RecordStoreTest : public ::testing::Test {
 protected:
  std::shared_ptr<RecordTables> tables = std::make_shared<RecordTables>();
  testing_support::FaultEnv env{platform::Env::system()};

  std::unique_ptr<RecordStore> open(bool deferred = true) {
    auto store = std::make_unique<RecordStore>(env, tables, deferred);
    EXPECT_EQ(store->fullyInitialise(true), 0u);
    return store;
  }
  // A book table as 2.0 leaves it, without going through the store.
  void putBook(const std::string& book, std::map<uint32_t, std::string> records) {
    tables->books[book] = std::move(records);
  }
};

TEST_F(RecordStoreTest, BookListSkipsEmptyLinesAndKeepsCarriageReturns) {
  const BookSyncRecord live = {1, 0, 0, 1};
  tables->libraryExists = true;
  tables->library[RECORD_BOOK_LIST] = "a\n\nb\r\nc";
  for (const char* book : {"a", "b\r", "c"}) putBook(book, {{RECORD_BOOK_SYNC, encodeBookSyncRecord(live)}});
  auto store = open();
  EXPECT_EQ(store->books(), (std::vector<std::string>{"a", "b\r", "c"}));
  uint32_t count = 0;
  ASSERT_EQ(store->numBooks(count), 0u);
  EXPECT_EQ(count, 3u);
}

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
  EXPECT_EQ(store->getBookId(1, id), static_cast<uint32_t>(RC_BOOK_INDEX_RANGE));
}

TEST_F(RecordStoreTest, BookListNamingAMissingTableFailsWith101) {
  tables->libraryExists = true;
  tables->library[RECORD_BOOK_LIST] = "present\nabsent\n";
  putBook("present", {{RECORD_BOOK_SYNC, encodeBookSyncRecord({1, 0, 0, 1})}});
  RecordStore store(env, tables, true);
  EXPECT_EQ(store.fullyInitialise(false), static_cast<uint32_t>(RC_NO_SUCH_BOOK));
}

TEST_F(RecordStoreTest, MissingBookListRecordIsAnEmptyLibrary) {
  auto store = open();
  EXPECT_TRUE(store->books().empty());
  std::string id;
  EXPECT_EQ(store->getBookId(0, id), static_cast<uint32_t>(RC_BOOK_INDEX_RANGE));
}

// The book list used to be written with the five string properties ahead of
// the ids while it is read back as ids only: a saved list loaded bogus books.
TEST_F(RecordStoreTest, SavedBookListHoldsOnlyTheIdsAndLoadsBackTheSameBooks) {
  {
    auto store = open();
    ASSERT_EQ(store->addBook("first"), 0u);
    ASSERT_EQ(store->addBook("second"), 0u);
  }
  EXPECT_EQ(tables->library[RECORD_BOOK_LIST], "first\nsecond\n");
  auto again = open();
  EXPECT_EQ(again->books(), (std::vector<std::string>{"first", "second"}));
}

// Values used to be read through a 5000-byte scratch buffer (at most 4999
// characters): longer book lists and property texts were cut silently.
TEST_F(RecordStoreTest, LongBookListAndPropertyTextsAreReadWhole) {
  std::string list;
  for (int i = 0; i < 60; ++i) {
    const std::string book = "book" + std::to_string(i) + std::string(100, 'x');
    putBook(book, {{RECORD_BOOK_SYNC, encodeBookSyncRecord({1, 0, 0, 1})}});
    list += book + "\n";
  }
  ASSERT_GT(list.size(), 5000u);
  tables->libraryExists = true;
  tables->library[RECORD_BOOK_LIST] = list;
  const std::string longText = "5\n6\n" + std::string(70000, 'p');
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
  EXPECT_EQ(records[RECORD_NEXT_PAGE_ID], "10");
  for (uint32_t n : {1u, 2u, 3u, 4u, 5u, 6u}) EXPECT_EQ(records[n], "") << n;
  std::string expected;
  for (uint32_t w : {3u, 0u, 0u, 1u, 0u, 0u, 0u, 0u, 0u, 1u, 0u, 0u}) expected += hex8(w);
  expected += std::string(159, ' ') + "0";
  EXPECT_EQ(records[RECORD_BOOK_SYNC], expected);
  EXPECT_EQ(records[RECORD_BOOK_SYNC].size(), kStoredBookSyncLength);
  EXPECT_EQ(records.count(9), 0u);
}

TEST_F(RecordStoreTest, AddBookRefusesIdsThatAreNoSafeFileNames) {
  auto store = open();
  for (const std::string& id : {std::string("../x"), std::string("a/b"), std::string("a\\b"), std::string(".."),
                                std::string("."), std::string("a\nb"), std::string("a\rb"), std::string("a\0b", 3)}) {
    EXPECT_EQ(store->addBook(id), static_cast<uint32_t>(RC_NO_SUCH_BOOK)) << id;
  }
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
    r.fill(77);
    EXPECT_EQ(store->getBookSyncRecord("b", r), c.result);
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
  ASSERT_EQ(store->getPageSyncRecord("b", 23, r), 0u);
  EXPECT_EQ(r, (PageSyncRecord{~0ull, 1, 2, 0, 1, 0x9900000055ull, 6, 0x8800000077ull, 0, 0}));
  records[23].replace(0, 8, hex8(1));  // state 1 (live)
  ASSERT_EQ(store->getPageText("b", 23, text, 100), 0u);
  EXPECT_EQ(text, "body");  // stops at a NUL
  ASSERT_EQ(store->getPageText("b", 23, text, 3), 0u);
  EXPECT_EQ(text, "bo");
}

TEST_F(RecordStoreTest, GenerateNewPageIdSkipsRecordsInUseAndMovesRecord7On) {
  auto store = open();
  ASSERT_EQ(store->addBook("b"), 0u);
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
  const std::string body(500, 'q');
  ASSERT_EQ(store->setPage("b", 10, body), 0u);
  const PageSyncRecord values = {2, 3, 1, 0, 1, 0x1234567800000001ull, 0, 0xabcdef0000000002ull, 0, 0};
  ASSERT_EQ(store->setPageSyncRecord("b", 10, values), 0u);
  EXPECT_EQ(tables->books["b"][10], encodePageSyncRecord(values) + body);
  PageSyncRecord back{};
  ASSERT_EQ(store->getPageSyncRecord("b", 10, back), 0u);
  EXPECT_EQ(back, values);

  // A record shorter than the header grows to exactly the header.
  tables->books["b"][11] = "abc";
  ASSERT_EQ(store->setPageSyncRecord("b", 11, values), 0u);
  EXPECT_EQ(tables->books["b"][11], encodePageSyncRecord(values));
}

TEST_F(RecordStoreTest, AddPageAndAddRawPageRefuseARecordInUse) {
  auto store = open();
  ASSERT_EQ(store->addBook("b"), 0u);
  // Records 1 to 8 exist in every book, so no page can take their place.
  for (PageId reserved : {1, 4, 7, 8}) {
    EXPECT_EQ(store->addPage("b", reserved), static_cast<uint32_t>(RC_PAGE_EXISTS)) << reserved;
    EXPECT_EQ(store->addRawPage("b", reserved, "raw"), static_cast<uint32_t>(RC_PAGE_EXISTS)) << reserved;
  }
  ASSERT_EQ(store->addRawPage("b", 30, std::string(80, ' ') + "text"), 0u);
  EXPECT_EQ(tables->books["b"][30], std::string(80, ' ') + "text");
}

TEST_F(RecordStoreTest, PurgeBookDropsTheBookFromTheSavedList) {
  auto store = open();
  ASSERT_EQ(store->addBook("a"), 0u);
  ASSERT_EQ(store->addBook("b"), 0u);
  EXPECT_EQ(store->purgeBook("nobody"), static_cast<uint32_t>(RC_NO_SUCH_BOOK));
  ASSERT_EQ(store->purgeBook("a"), 0u);
  EXPECT_EQ(tables->library[RECORD_BOOK_LIST], "b\n");
  EXPECT_EQ(tables->books.count("a"), 0u);
}

}  // namespace
