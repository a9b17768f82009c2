// The behaviour every store shares, as one value-parameterised GoogleTest
// suite: books added and deleted (deferred and immediate), pages added, set,
// read and deleted, page maps and property texts, sync states and counters
// through commit, iteration over every record including deleted ones, raw
// pages, the getPageText size limit, locking, destroyStorage.
//
// How a store's test program runs it (include this header from exactly one
// .cpp of the program; everything is defined here):
//
//   #include "tests/wiki/datasource_new/datasource_contract.h"
//
//   datasource_contract::StoreMaker memoryMaker() {
//     datasource_contract::StoreMaker maker;
//     maker.name = "Memory";                       // letters, digits, '_'
//     maker.make = [](platform::Env& env, const std::string& folder, bool deferred) {
//       datasource_contract::MadeStore made;
//       made.store = std::make_unique<MemoryDataSource>(env, folder, deferred, 0);
//       return made;                                // fullyInitialise is run by the suite
//     };
//     return maker;
//   }
//   INSTANTIATE_DATASOURCE_CONTRACT(Memory, {memoryMaker()});
//
// The suite runs every maker once deferred and once immediate (see the
// mode flags). `folder` is an empty temporary folder that exists and is
// removed after the test; the store may use it or a path below it. The
// suite calls fullyInitialise(true) on the made store and expects 0.
// A store whose objects refer to others (the local mirror's two stores) puts
// those in MadeStore::keepAlive; they are destroyed after the store.
//
// The Env handed to make() is a testing_support::FaultEnv over the real OS
// with the clock fixed at kContractNow; the test can reach it as env().
// A store that cannot keep some shared behaviour lists the test names it
// skips in StoreMaker::skip (with the reason in its own test file).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/env.h"
#include "tests/support/fault_env.h"
#include "tests/support/store_listing.h"
#include "tests/support/temp_folder.h"
#include "wiki/datasource_new/core_types.h"
#include "wiki/datasource_new/datasource.h"

namespace datasource_contract {

// The clock of the suite's Env (seconds since 1970): the high word of every
// creation stamp made during the suite.
constexpr int64_t kContractNow = 1700000000;

// Members are destroyed in reverse order of declaration, so store goes first and can still use
// what keepAlive holds while it closes. Swapping the two lines would end those objects under a
// live store.
struct MadeStore {
  // A shared_ptr<void> can own an object of whatever type the maker needs, because the deleter is
  // fixed when the pointer is made from the real type.
  std::shared_ptr<void> keepAlive;  // destroyed after store
  std::unique_ptr<DataSource> store;
};

// Copied by value into each ContractCase, so whatever make captures must stay valid for as long as
// the cases run.
struct StoreMaker {
  std::string name;
  // Makes a fresh store in folder (see the top of this file).
  std::function<MadeStore(platform::Env& env, const std::string& folder, bool deferred)> make;
  bool deferredMode = true;    // run the suite with deferred stores
  bool immediateMode = true;   // run the suite with immediate stores
  // The round-trip and raw-page tests pass over texts longer than this. A limit of 65535, for
  // example, drops their 70000 byte text and keeps the short ones.
  size_t maxPageText = 0;      // longest page text the store keeps; 0: no limit
  // Setting this makes the test of the *Alt operations skip itself. The suite then checks nothing
  // about them, so such a store needs its own tests for second records.
  bool hasAltRecords = false;  // the *Alt record operations work (else they answer 11)
  // Plain test names without the "/..." part that GoogleTest adds. SetUp looks for an exact match,
  // so a misspelt name skips nothing and gives no warning.
  std::set<std::string> skip;  // names of contract tests this store does not run
};

struct ContractCase {
  StoreMaker maker;
  bool deferred;
};

// Expands each maker into one case per mode it allows, deferred first. Two makers, one of them
// with immediateMode off, give three cases; a maker with both flags off adds none and so is not
// tested.
inline std::vector<ContractCase> contractCases(const std::vector<StoreMaker>& makers) {
  std::vector<ContractCase> cases;
  for (const StoreMaker& maker : makers) {
    if (maker.deferredMode) cases.push_back({maker, true});
    if (maker.immediateMode) cases.push_back({maker, false});
  }
  return cases;
}

// Builds the last part of the test name, such as "Memory_Deferred". GoogleTest accepts letters,
// digits and '_' here and wants the names within one instantiation to be unique, so two makers in
// one list must not share a name.
inline std::string contractCaseName(const testing::TestParamInfo<ContractCase>& info) {
  return info.param.maker.name + (info.param.deferred ? "_Deferred" : "_Immediate");
}

// A page text of n bytes: printable bytes, a high byte now and then, an LF
// every 64 bytes (LF is the only line end every store keeps as it is).
inline std::string patternText(size_t n) {
  // The fill byte is a placeholder: the loop overwrites each position. No branch yields a NUL,
  // which matters because a store cuts a text at its first NUL.
  std::string text(n, 'x');
  for (size_t i = 0; i < n; ++i) {
    // Tested first, so LF wins where both patterns meet: index 5631 is 63 modulo 64 and 5 modulo
    // 97, and becomes LF. Otherwise LF falls on 63, 127, ... and the high byte on 5, 102, 199, ...
    if (i % 64 == 63) {
      text[i] = '\n';
    } else if (i % 97 == 5) {
      text[i] = static_cast<char>(0xE9);
    } else {
      // The alphabet's period of 26 does not divide the line length of 64, so neighbouring lines
      // differ: the second starts with 'm' (64 % 26 = 12), the third with 'y' (128 % 26 = 24). A
      // block that is lost, doubled or moved by a line therefore shows up in a comparison.
      text[i] = static_cast<char>('a' + i % 26);
    }
  }
  return text;
}

}  // namespace datasource_contract

// GoogleTest builds a new fixture for each test and case, so each one has its own folder, clock
// and store. Tests change the store through store(), settle and inspect it through sync(), and use
// deferred() to choose between the two sets of expected states and counters.
class DataSourceContract : public testing::TestWithParam<datasource_contract::ContractCase> {
 protected:
  void SetUp() override {
    const std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
    // The running test is called "Name/Case", as in "NewBookIdIsFreeEveryTime/Memory_Deferred",
    // while skip holds just the part before the slash. Without a slash, find gives npos and substr
    // keeps the whole name.
    const std::string base = test.substr(0, test.find('/'));
    // Skipping here leaves SetUp before a store is made, and GoogleTest then leaves out the test
    // body but still runs TearDown, with made_ empty.
    if (GetParam().maker.skip.count(base) != 0) GTEST_SKIP() << "not run for this store";
    // Set before make, so a store that reads the clock while it is built or initialised already
    // sees the fixed time.
    env_.setNowSeconds(datasource_contract::kContractNow);
    made_ = GetParam().maker.make(env_, temp_.path(), GetParam().deferred);
    // A fatal failure in SetUp keeps the test body from running, which is why store() and sync()
    // can dereference the pointer without a check.
    ASSERT_NE(made_.store, nullptr);
    ASSERT_EQ(0u, made_.store->fullyInitialise(true));
  }

  void TearDown() override {
    // The store is closed before the objects it refers to, and both before temp_ removes the
    // folder. Resetting an empty pointer does nothing, so this also works after a skipped or
    // failed SetUp.
    made_.store.reset();
    made_.keepAlive.reset();
  }

  DataSource& store() { return *made_.store; }
  // Part of the store object itself, as the property index test checks, so the reference is good
  // for as long as the store is.
  DataSourceSync& sync() { return *made_.store->getSyncInterface(); }
  bool deferred() const { return GetParam().deferred; }
  testing_support::FaultEnv& env() { return env_; }

  // Uses EXPECT because the ASSERT macros return without a value and do not compile in a function
  // that returns one. After a failure the test goes on with a record that started as zeros, so
  // look at the first reported failure.
  BookSyncRecord bookRecord(const std::string& book) {
    BookSyncRecord r{};
    EXPECT_EQ(0u, sync().getBookSyncRecord(book, r)) << book;
    return r;
  }
  PageSyncRecord pageRecord(const std::string& book, PageId page) {
    PageSyncRecord r{};
    EXPECT_EQ(0u, sync().getPageSyncRecord(book, page, r)) << book << " " << page;
    return r;
  }
  // A book that exists at the last commit: state 1.
  void addCommittedBook(const std::string& book) {
    // ASSERT leaves this helper, not the test that called it. If adding fails, the caller carries
    // on and may report further failures that follow from this one.
    ASSERT_EQ(0u, store().addBook(book));
    ASSERT_EQ(0u, sync().commitChanges());
  }
  // A page with this text that exists at the last commit.
  void addCommittedPage(const std::string& book, PageId page, const std::string& text) {
    // The commit at the end covers the whole store, not just this page. A test that needs
    // uncommitted changes must make them after its last call to an addCommitted helper; otherwise
    // they are settled here and their states read as unchanged.
    ASSERT_EQ(0u, store().addPage(book, page));
    ASSERT_EQ(0u, store().setPage(book, page, text));
    ASSERT_EQ(0u, sync().commitChanges());
  }
  // Lists the records the sync iteration visits, including deleted books that still wait for a
  // commit; liveBooks() leaves those out. Sorted, so that a store may iterate in whatever order
  // suits it.
  std::vector<std::string> listedBooks() {
    std::vector<std::string> books = testing_support::listedBooks(sync());
    std::sort(books.begin(), books.end());
    return books;
  }
  // As with listedBooks(), deleted pages are included until they are purged, and sorting keeps the
  // store's own order out of the comparison.
  std::vector<PageId> listedPages(const std::string& book) {
    std::vector<PageId> pages = testing_support::listedPages(sync(), book);
    std::sort(pages.begin(), pages.end());
    return pages;
  }
  // Reads the books by index, as a user of the store would, and sorts them because the index order
  // is not part of the contract. Nothing may change the store between numBooks and the loop, since
  // the indexes run from 0 to count - 1.
  std::vector<std::string> liveBooks() {
    std::vector<std::string> books;
    uint32_t count = 0;
    EXPECT_EQ(0u, store().numBooks(count));
    for (uint32_t i = 0; i < count; ++i) {
      std::string id;
      EXPECT_EQ(0u, store().getBookId(i, id));
      books.push_back(id);
    }
    std::string beyond;
    // The first index past the end must be refused: 1 with one book, 0 in an empty store. Each
    // call of liveBooks() checks this along the way.
    EXPECT_EQ(uint32_t{RC_BOOK_INDEX_RANGE}, store().getBookId(count, beyond));
    std::sort(books.begin(), books.end());
    return books;
  }

  // The order of these three members matters: made_ comes last and is destroyed first, while the
  // Env it was given and the folder with its files still exist.
  testing_support::TempFolder temp_;
  testing_support::FaultEnv env_{platform::Env::system()};
  datasource_contract::MadeStore made_;
};

// ---- Identity ------------------------------------------------------------------

TEST_P(DataSourceContract, PropertyIndexOutsideTheRangeIsRefusedAndKeepsTheOutput) {
  // The two kinds of property have different upper bounds: 5 is already refused for texts, while
  // integer index 6 is read successfully further down and 7 is refused.
  for (int index : {-1, 5}) {
    std::string text = "keep";
    // The last error code outlives a call, so without this reset the second round would find the
    // code left by the first and pass even if the store had not set it.
    setLastErrorCode(0);
    // The braces give the constant the same type as the result, and the compiler rejects a value
    // that does not fit.
    EXPECT_EQ(uint32_t{RC_PROPERTY_INDEX}, store().getStringProperty(index, text)) << index;
    EXPECT_EQ("keep", text);
    EXPECT_EQ(uint32_t{RC_PROPERTY_INDEX}, lastErrorCode());
  }
  for (int index : {-1, 7}) {
    int32_t value = 77;
    EXPECT_EQ(uint32_t{RC_PROPERTY_INDEX}, store().getIntProperty(index, value)) << index;
    EXPECT_EQ(77, value);
  }
  // Starting from -1 shows that the calls really write their output, since 0 is one of the
  // expected answers.
  int32_t immediate = -1, three = -1, six = -1;
  ASSERT_EQ(0u, store().getIntProperty(IP_IMMEDIATE_COMMIT, immediate));
  ASSERT_EQ(0u, store().getIntProperty(3, three));
  ASSERT_EQ(0u, store().getIntProperty(6, six));
  EXPECT_EQ(deferred() ? 0 : 1, immediate);
  EXPECT_EQ(0, three);
  EXPECT_EQ(0, six);
  EXPECT_EQ(0u, store().noOperation());
  // The sync interface must be the store object itself, not a separate helper with its own
  // lifetime.
  EXPECT_EQ(static_cast<DataSourceSync*>(made_.store.get()), store().getSyncInterface());
}

TEST_P(DataSourceContract, AltRecordOperationsAnswer11UnlessTheStoreKeepsThem) {
  if (GetParam().maker.hasAltRecords) GTEST_SKIP() << "store keeps second records";
  // The book and page must exist; otherwise a store could answer that they are missing, and the
  // test would not show that the operation itself is unsupported.
  ASSERT_EQ(0u, store().addBook("B1"));
  ASSERT_EQ(0u, store().addPage("B1", 10));
  BookSyncRecord book{};
  PageSyncRecord page{};
  EXPECT_EQ(uint32_t{RC_NOT_SUPPORTED}, sync().getBookSyncRecordAlt("B1", book));
  EXPECT_EQ(uint32_t{RC_NOT_SUPPORTED}, sync().setBookSyncRecordAlt("B1", book));
  EXPECT_EQ(uint32_t{RC_NOT_SUPPORTED}, sync().getPageSyncRecordAlt("B1", 10, page));
  EXPECT_EQ(uint32_t{RC_NOT_SUPPORTED}, sync().setPageSyncRecordAlt("B1", 10, page));
  EXPECT_EQ(uint32_t{RC_NOT_SUPPORTED}, lastErrorCode());
}

// ---- Books ---------------------------------------------------------------------

TEST_P(DataSourceContract, AddedBookIsLiveWithTheNewBookRecord) {
  ASSERT_EQ(0u, store().addBook("B1"));
  EXPECT_EQ(std::vector<std::string>{"B1"}, liveBooks());
  BookSyncRecord expected = newBookSyncRecord();
  // The state is the one value that depends on the mode. A deferred book stays new until
  // commitChanges, while an immediate store has already committed it when addBook returns. The
  // rest of the record must match newBookSyncRecord().
  expected[BOOK_STATE] = deferred() ? SYNC_NEW : SYNC_UNCHANGED;
  EXPECT_EQ(expected, bookRecord("B1"));
  std::string text = "x";
  EXPECT_EQ(0u, store().getPageMap("B1", text));
  EXPECT_EQ("", text);
  EXPECT_EQ(std::vector<PageId>{}, listedPages("B1"));
}

TEST_P(DataSourceContract, AddBookRejectsEmptyAndTakenIds) {
  ASSERT_EQ(0u, store().addBook("B1"));
  EXPECT_EQ(uint32_t{RC_EMPTY_BOOK_ID}, store().addBook(""));
  EXPECT_EQ(uint32_t{RC_BOOK_EXISTS}, store().addBook("B1"));
  EXPECT_EQ(uint32_t{RC_BOOK_EXISTS}, lastErrorCode());
  // The refused calls must leave nothing behind, neither a book with an empty id nor a second
  // "B1".
  EXPECT_EQ(std::vector<std::string>{"B1"}, liveBooks());
}

TEST_P(DataSourceContract, NewBookIdIsFreeEveryTime) {
  std::string first, second;
  ASSERT_EQ(0u, store().newBookId(first));
  // The first id is taken before the second is asked for. Two calls without an addBook between
  // them may give the same id here, unlike newPageId, which moves on with each call.
  ASSERT_EQ(0u, store().addBook(first));
  ASSERT_EQ(0u, store().newBookId(second));
  EXPECT_NE(first, second);
  EXPECT_EQ(0u, store().addBook(second));
}

TEST_P(DataSourceContract, DeletedBooksStayListedUntilCommitInADeferredStore) {
  // "Old" is committed before it is deleted and "New" is not, which gives the two deleted states:
  // SYNC_DELETED for a book the last commit knew, SYNC_NEW_DELETED for one it never saw.
  addCommittedBook("Old");
  ASSERT_EQ(0u, store().addBook("New"));
  ASSERT_EQ(0u, store().addBook("Kept"));
  ASSERT_EQ(0u, store().deleteBook("Old"));
  ASSERT_EQ(0u, store().deleteBook("New"));
  EXPECT_EQ(std::vector<std::string>{"Kept"}, liveBooks());
  // A deleted book counts as missing for users of the store at once, even while a deferred store
  // still lists its record.
  EXPECT_EQ(uint32_t{RC_NO_SUCH_BOOK}, store().deleteBook("Old"));
  if (deferred()) {
    EXPECT_EQ((std::vector<std::string>{"Kept", "New", "Old"}), listedBooks());
    EXPECT_EQ(uint32_t{SYNC_DELETED}, bookRecord("Old")[BOOK_STATE]);
    EXPECT_EQ(uint32_t{SYNC_NEW_DELETED}, bookRecord("New")[BOOK_STATE]);
    // A deleted record still owns its id until it is purged.
    EXPECT_EQ(uint32_t{RC_BOOK_EXISTS}, store().addBook("Old"));
    ASSERT_EQ(0u, sync().commitChanges());
  }
  // From here both modes must agree: the deferred store has purged its records in the commit, the
  // immediate one did so in deleteBook. The id is then free, so the last addBook succeeds.
  EXPECT_EQ(std::vector<std::string>{"Kept"}, listedBooks());
  BookSyncRecord r{};
  EXPECT_EQ(uint32_t{RC_NO_SUCH_BOOK}, sync().getBookSyncRecord("Old", r));
  EXPECT_EQ(uint32_t{RC_NO_SUCH_BOOK}, store().deleteBook("Old"));
  EXPECT_EQ(0u, store().addBook("Old"));
}

TEST_P(DataSourceContract, OperationsOnAnUnknownBookAnswerNoSuchBook) {
  ASSERT_EQ(0u, store().addBook("B1"));
  std::string text;
  PageId page = 0;
  BookSyncRecord book = newBookSyncRecord();
  PageSyncRecord pageValues{};
  // The lambdas hold references to the locals above and run in the loop below, so those variables
  // must stay in scope. The other arguments are ordinary ones, leaving the unknown book as the
  // reason for the refusal. A new operation that takes a book id belongs in this table.
  const std::vector<std::pair<const char*, std::function<uint32_t()>>> cases = {
      {"deleteBook", [&] { return store().deleteBook("Nope"); }},
      {"getLocalProperties", [&] { return store().getLocalProperties("Nope", text); }},
      {"setLocalProperties", [&] { return store().setLocalProperties("Nope", "x"); }},
      {"getIntrinsicProperties", [&] { return store().getIntrinsicProperties("Nope", text); }},
      {"setIntrinsicProperties", [&] { return store().setIntrinsicProperties("Nope", "x"); }},
      {"getPageMap", [&] { return store().getPageMap("Nope", text); }},
      {"setPageMap", [&] { return store().setPageMap("Nope", "A\n10\n"); }},
      {"newPageId", [&] { return store().newPageId("Nope", page); }},
      {"getPage", [&] { return store().getPage("Nope", 10, text); }},
      {"setPage", [&] { return store().setPage("Nope", 10, "x"); }},
      {"getPageText", [&] { return store().getPageText("Nope", 10, text, 100); }},
      {"addPage", [&] { return store().addPage("Nope", 10); }},
      {"deletePage", [&] { return store().deletePage("Nope", 10); }},
      {"getBookSyncRecord", [&] { return sync().getBookSyncRecord("Nope", book); }},
      {"setBookSyncRecord", [&] { return sync().setBookSyncRecord("Nope", book); }},
      {"getPageSyncRecord", [&] { return sync().getPageSyncRecord("Nope", 10, pageValues); }},
      {"setPageSyncRecord", [&] { return sync().setPageSyncRecord("Nope", 10, pageValues); }},
      {"resetPageIterator", [&] { return sync().resetPageIterator("Nope"); }},
      {"purgeBook", [&] { return sync().purgeBook("Nope"); }},
      {"getRawPage", [&] { return sync().getRawPage("Nope", 10, text); }},
  };
  for (const auto& [name, call] : cases) {
    setLastErrorCode(0);
    EXPECT_EQ(uint32_t{RC_NO_SUCH_BOOK}, call()) << name;
    EXPECT_EQ(uint32_t{RC_NO_SUCH_BOOK}, lastErrorCode()) << name;
  }
  // None of the refused calls, the setters included, may create "Nope" on the way.
  EXPECT_EQ(std::vector<std::string>{"B1"}, listedBooks());
}

TEST_P(DataSourceContract, DestroyStorageLeavesAnEmptyStoreThatCanBeInitialisedAgain) {
  addCommittedBook("B1");
  addCommittedPage("B1", 10, "text");
  // Not committed in a deferred store, so destroyStorage has to drop pending changes as well as
  // stored ones.
  ASSERT_EQ(0u, store().addBook("B2"));
  ASSERT_EQ(0u, sync().destroyStorage());
  // The same object is used again after destroyStorage, but it has to be initialised first, just
  // as in SetUp.
  ASSERT_EQ(0u, store().fullyInitialise(true));
  EXPECT_EQ(std::vector<std::string>{}, liveBooks());
  EXPECT_EQ(std::vector<std::string>{}, listedBooks());
  EXPECT_EQ(0u, store().addBook("B1"));
  // A book added under an old id must start without pages; page 10 of the destroyed "B1" must not
  // come back.
  EXPECT_EQ(std::vector<PageId>{}, listedPages("B1"));
}

// ---- Property texts and page maps ----------------------------------------------

TEST_P(DataSourceContract, PropertyTextsAndPageMapRoundTripAndOnlyLocalPropertiesLeaveStatesAlone) {
  addCommittedBook("B1");
  const std::string local = "1\n1\nlocal \xE9t\xE9\n42\n";
  const std::string intrinsic = "5\n6\nTitle\nAuthor\n\n\n\n0\n0\n0\n0\n0\n0\n";
  const std::string map = "Home\n10\nNotes \xFF\n11\n";
  const BookSyncRecord before = bookRecord("B1");

  ASSERT_EQ(0u, store().setLocalProperties("B1", local));
  // Compares the whole record, so setLocalProperties may change no state and no counter, in either
  // mode.
  EXPECT_EQ(before, bookRecord("B1"));

  ASSERT_EQ(0u, store().setIntrinsicProperties("B1", intrinsic));
  ASSERT_EQ(0u, store().setPageMap("B1", map));
  // Deferred: one edit until the next commit. Immediate: every change is
  // committed at once, so each counts.
  BookSyncRecord after = bookRecord("B1");
  EXPECT_EQ(deferred() ? 1u : 2u, after[BOOK_PROPERTY_EDIT_COUNT]);
  EXPECT_EQ(deferred() ? uint32_t{SYNC_MODIFIED} : uint32_t{SYNC_UNCHANGED}, after[BOOK_PROPERTY_STATE]);
  // The synced counter catches up with the edit counter at a commit. Two changes leave 1 against 0
  // in a deferred store and 2 against 2 in an immediate one; after the commit below, the deferred
  // pair is 1 and 1.
  EXPECT_EQ(deferred() ? 0u : 2u, after[BOOK_SYNCED_PROPERTY_EDIT_COUNT]);
  EXPECT_EQ(uint32_t{SYNC_UNCHANGED}, after[BOOK_STATE]) << "property changes leave the book state";

  ASSERT_EQ(0u, sync().commitChanges());
  after = bookRecord("B1");
  EXPECT_EQ(uint32_t{SYNC_UNCHANGED}, after[BOOK_PROPERTY_STATE]);
  EXPECT_EQ(after[BOOK_PROPERTY_EDIT_COUNT], after[BOOK_SYNCED_PROPERTY_EDIT_COUNT]);

  std::string text;
  ASSERT_EQ(0u, store().getLocalProperties("B1", text));
  EXPECT_EQ(local, text);
  ASSERT_EQ(0u, store().getIntrinsicProperties("B1", text));
  EXPECT_EQ(intrinsic, text);
  ASSERT_EQ(0u, store().getPageMap("B1", text));
  EXPECT_EQ(map, text);
}

TEST_P(DataSourceContract, PropertyChangeOnABookWithABadPropertyStateIsRefused) {
  addCommittedBook("B1");
  BookSyncRecord r = bookRecord("B1");
  r[BOOK_PROPERTY_STATE] = SYNC_ABSENT;
  // setBookSyncRecord stores the state as given. The refusal comes later, when a property change
  // or a commit has to derive the next state from it.
  ASSERT_EQ(0u, sync().setBookSyncRecord("B1", r));
  EXPECT_EQ(uint32_t{RC_BAD_SYNC_STATE}, store().setIntrinsicProperties("B1", "x"));
  EXPECT_EQ(uint32_t{RC_BAD_SYNC_STATE}, store().setPageMap("B1", "A\n10\n"));
  EXPECT_EQ(uint32_t{RC_BAD_SYNC_STATE}, sync().commitChanges());
}

// ---- Pages ---------------------------------------------------------------------

TEST_P(DataSourceContract, NewPageIdStartsAt10AndSkipsIdsInUse) {
  ASSERT_EQ(0u, store().addBook("B1"));
  PageId id = 0;
  ASSERT_EQ(0u, store().newPageId("B1", id));
  EXPECT_EQ(10, id);
  ASSERT_EQ(0u, store().newPageId("B1", id));
  EXPECT_EQ(11, id) << "each call hands out a new id even when no page is added";
  // The ids 10 and 11 are handed out, so 12 would be next. Taking it by hand makes newPageId step
  // over it to 13.
  ASSERT_EQ(0u, store().addPage("B1", 12));
  ASSERT_EQ(0u, store().newPageId("B1", id));
  EXPECT_EQ(13, id);
}

TEST_P(DataSourceContract, AddedPageIsEmptyWithAFreshStampAndMarksTheBookModified) {
  addCommittedBook("B1");
  ASSERT_EQ(0u, store().addPage("B1", 10));
  ASSERT_EQ(0u, store().addPage("B1", 11));
  // A refused addPage is not an edit: the book's edit count below is still 1 when deferred and 2
  // when immediate.
  EXPECT_EQ(uint32_t{RC_PAGE_EXISTS}, store().addPage("B1", 10));

  std::string text = "x";
  ASSERT_EQ(0u, store().getPage("B1", 10, text));
  EXPECT_EQ("", text);
  const PageSyncRecord first = pageRecord("B1", 10);
  const PageSyncRecord second = pageRecord("B1", 11);
  // The stamp holds the seconds in its upper 32 bits. The clock stands still during the test, so
  // both pages get 1700000000 there, and the lower half has to make the two stamps differ.
  EXPECT_EQ(static_cast<uint64_t>(datasource_contract::kContractNow), first[PAGE_CREATION_STAMP] >> 32);
  EXPECT_NE(first[PAGE_CREATION_STAMP], second[PAGE_CREATION_STAMP]);
  EXPECT_EQ(deferred() ? uint64_t{SYNC_NEW} : uint64_t{SYNC_UNCHANGED}, first[PAGE_STATE]);
  for (size_t v : {PAGE_EDIT_COUNT, PAGE_SYNCED_EDIT_COUNT, PAGE_LOCKED, PAGE_SECOND_LINE_FLAG,
                   PAGE_CONFLICT_PARTNER_STAMP}) {
    EXPECT_EQ(0u, first[v]) << "value " << v;
  }
  const BookSyncRecord book = bookRecord("B1");
  // Deferred: raised once until the next commit; immediate: once per page.
  EXPECT_EQ(deferred() ? 1u : 2u, book[BOOK_EDIT_COUNT]);
  EXPECT_EQ(deferred() ? uint32_t{SYNC_MODIFIED} : uint32_t{SYNC_UNCHANGED}, book[BOOK_STATE]);
  EXPECT_EQ((std::vector<PageId>{10, 11}), listedPages("B1"));
}

TEST_P(DataSourceContract, SetPageReplacesTheTextAndCountsOneEditPerCommit) {
  addCommittedBook("B1");
  addCommittedPage("B1", 10, "first");
  PageSyncRecord r = pageRecord("B1", 10);
  const uint64_t editsBefore = r[PAGE_EDIT_COUNT];
  // Plants a partner stamp that is not 0; otherwise the check that setPage clears it would pass
  // without setPage doing anything.
  r[PAGE_CONFLICT_PARTNER_STAMP] = 0x123456789abcULL;
  ASSERT_EQ(0u, sync().setPageSyncRecord("B1", 10, r));

  ASSERT_EQ(0u, store().setPage("B1", 10, "second"));
  ASSERT_EQ(0u, store().setPage("B1", 10, "third\nline"));
  std::string text;
  ASSERT_EQ(0u, store().getPage("B1", 10, text));
  EXPECT_EQ("third\nline", text);
  r = pageRecord("B1", 10);
  EXPECT_EQ(0u, r[PAGE_CONFLICT_PARTNER_STAMP]) << "a text change clears the conflict partner's stamp";
  if (deferred()) {
    EXPECT_EQ(uint64_t{SYNC_MODIFIED}, r[PAGE_STATE]);
    // The first setPage moves the page to modified and raises the counter; the second finds it
    // modified already and leaves the counter alone. In an immediate store each call is committed
    // on its own, hence the + 2 below.
    EXPECT_EQ(editsBefore + 1, r[PAGE_EDIT_COUNT]);
    ASSERT_EQ(0u, sync().commitChanges());
    r = pageRecord("B1", 10);
  } else {
    EXPECT_EQ(editsBefore + 2, r[PAGE_EDIT_COUNT]);
  }
  EXPECT_EQ(uint64_t{SYNC_UNCHANGED}, r[PAGE_STATE]);
  EXPECT_EQ(r[PAGE_EDIT_COUNT], r[PAGE_SYNCED_EDIT_COUNT]);
  const BookSyncRecord book = bookRecord("B1");
  EXPECT_EQ(uint32_t{SYNC_UNCHANGED}, book[BOOK_STATE]);
  EXPECT_EQ(book[BOOK_EDIT_COUNT], book[BOOK_SYNCED_EDIT_COUNT]);
}

TEST_P(DataSourceContract, PageTextsRoundTripByteForByte) {
  ASSERT_EQ(0u, store().addBook("B1"));
  const std::vector<std::string> texts = {
      "",
      "one line",
      "two\nlines\n",
      std::string("high bytes \x80\x9f\xe9\xff"),
      datasource_contract::patternText(70000),
  };
  PageId page = 10;
  for (const std::string& text : texts) {
    const size_t limit = GetParam().maker.maxPageText;
    // A text over the store's limit is left out, not expected to fail. How a store treats a page
    // that is too long is a matter for its own tests.
    if (limit != 0 && text.size() > limit) continue;
    ASSERT_EQ(0u, store().addPage("B1", page));
    ASSERT_EQ(0u, store().setPage("B1", page, text)) << text.size();
    std::string back;
    ASSERT_EQ(0u, store().getPage("B1", page, back));
    EXPECT_EQ(text, back) << "page of " << text.size() << " bytes";
    ++page;
  }
}

TEST_P(DataSourceContract, GetPageTextKeepsAtMostTheBufferSizeLessOne) {
  ASSERT_EQ(0u, store().addBook("B1"));
  ASSERT_EQ(0u, store().addPage("B1", 10));
  ASSERT_EQ(0u, store().setPage("B1", 10, "Hello world"));
  // The size counts a closing NUL, as for a C buffer. "Hello world" has 11 bytes, so 12 returns
  // all of it, 11 loses the 'd' and 1 leaves an empty text. Cutting is not an error: the call
  // still answers 0.
  const std::vector<std::pair<size_t, std::string>> cases = {
      {1, ""}, {2, "H"}, {6, "Hello"}, {11, "Hello worl"}, {12, "Hello world"}, {65536, "Hello world"}};
  for (const auto& [size, expected] : cases) {
    std::string text = "junk";
    ASSERT_EQ(0u, store().getPageText("B1", 10, text, size)) << size;
    EXPECT_EQ(expected, text) << size;
  }
}

TEST_P(DataSourceContract, MissingAndDeletedPagesAnswerNoSuchPage) {
  addCommittedBook("B1");
  addCommittedPage("B1", 10, "text");
  ASSERT_EQ(0u, store().deletePage("B1", 10));
  std::string text;
  // Page 10 is deleted but, in a deferred store, still has its record; page 99 never existed.
  // Reading and writing text must answer the same for both.
  for (PageId page : {10, 99}) {
    setLastErrorCode(0);
    EXPECT_EQ(uint32_t{RC_NO_SUCH_PAGE}, store().getPage("B1", page, text)) << page;
    EXPECT_EQ(uint32_t{RC_NO_SUCH_PAGE}, lastErrorCode());
    EXPECT_EQ(uint32_t{RC_NO_SUCH_PAGE}, store().setPage("B1", page, "x")) << page;
    EXPECT_EQ(uint32_t{RC_NO_SUCH_PAGE}, store().getPageText("B1", page, text, 100)) << page;
  }
  PageSyncRecord r{};
  // Checked for page 99 alone, because the sync record of deleted page 10 can still be read in a
  // deferred store until the commit.
  EXPECT_EQ(uint32_t{RC_NO_SUCH_PAGE}, sync().getPageSyncRecord("B1", 99, r));
  EXPECT_EQ(uint32_t{RC_NO_SUCH_PAGE}, sync().setPageSyncRecord("B1", 99, r));
  EXPECT_EQ(uint32_t{RC_NO_SUCH_PAGE}, sync().getRawPage("B1", 99, text));
}

TEST_P(DataSourceContract, DeletedPagesStayListedUntilCommitInADeferredStore) {
  addCommittedBook("B1");
  addCommittedPage("B1", 10, "old");
  // Added after the last commit, so deleting page 11 gives SYNC_NEW_DELETED where committed page
  // 10 gives SYNC_DELETED. Page 12 stays and shows that the commit turns a new page into an
  // unchanged one while purging its neighbours.
  ASSERT_EQ(0u, store().addPage("B1", 11));
  ASSERT_EQ(0u, store().addPage("B1", 12));
  ASSERT_EQ(0u, store().deletePage("B1", 10));
  ASSERT_EQ(0u, store().deletePage("B1", 11));
  if (deferred()) {
    EXPECT_EQ((std::vector<PageId>{10, 11, 12}), listedPages("B1"));
    EXPECT_EQ(uint64_t{SYNC_DELETED}, pageRecord("B1", 10)[PAGE_STATE]);
    EXPECT_EQ(uint64_t{SYNC_NEW_DELETED}, pageRecord("B1", 11)[PAGE_STATE]);
    EXPECT_EQ(uint32_t{SYNC_MODIFIED}, bookRecord("B1")[BOOK_STATE]);
    ASSERT_EQ(0u, sync().commitChanges());
  }
  EXPECT_EQ(std::vector<PageId>{12}, listedPages("B1"));
  PageSyncRecord r{};
  EXPECT_EQ(uint32_t{RC_NO_SUCH_PAGE}, sync().getPageSyncRecord("B1", 10, r));
  EXPECT_EQ(uint32_t{RC_NO_SUCH_PAGE}, sync().getPageSyncRecord("B1", 11, r));
  EXPECT_EQ(uint64_t{SYNC_UNCHANGED}, pageRecord("B1", 12)[PAGE_STATE]);
}

TEST_P(DataSourceContract, CommitSettlesEveryBookAndPurgesDeletedOnes) {
  addCommittedBook("Changed");
  addCommittedPage("Changed", 10, "a");
  addCommittedBook("Gone");
  addCommittedPage("Gone", 10, "b");
  addCommittedBook("Untouched");
  // The changes start here, after the last helper that commits. One commit then has to handle a
  // changed page, a new page, a deleted book and a new book together.
  ASSERT_EQ(0u, store().setPage("Changed", 10, "a2"));
  ASSERT_EQ(0u, store().addPage("Changed", 11));
  ASSERT_EQ(0u, store().deleteBook("Gone"));
  ASSERT_EQ(0u, store().addBook("Fresh"));
  ASSERT_EQ(0u, store().addPage("Fresh", 10));
  // Compared as a whole after the commit: a book without changes must keep its states and counters
  // exactly.
  const BookSyncRecord untouched = bookRecord("Untouched");
  ASSERT_EQ(0u, sync().commitChanges());

  EXPECT_EQ((std::vector<std::string>{"Changed", "Fresh", "Untouched"}), listedBooks());
  for (const char* book : {"Changed", "Fresh"}) {
    const BookSyncRecord r = bookRecord(book);
    EXPECT_EQ(uint32_t{SYNC_UNCHANGED}, r[BOOK_STATE]) << book;
    EXPECT_EQ(r[BOOK_EDIT_COUNT], r[BOOK_SYNCED_EDIT_COUNT]) << book;
    for (PageId page : listedPages(book)) {
      const PageSyncRecord p = pageRecord(book, page);
      EXPECT_EQ(uint64_t{SYNC_UNCHANGED}, p[PAGE_STATE]) << book << " " << page;
      EXPECT_EQ(p[PAGE_EDIT_COUNT], p[PAGE_SYNCED_EDIT_COUNT]) << book << " " << page;
    }
  }
  EXPECT_EQ((std::vector<PageId>{10, 11}), listedPages("Changed"));
  EXPECT_EQ(untouched, bookRecord("Untouched"));
  std::string text;
  ASSERT_EQ(0u, store().getPage("Changed", 10, text));
  EXPECT_EQ("a2", text);
}

// ---- Sync records --------------------------------------------------------------

TEST_P(DataSourceContract, SyncRecordsRoundTripEveryStoredValue) {
  ASSERT_EQ(0u, store().addBook("B1"));
  ASSERT_EQ(0u, store().addPage("B1", 10));
  // The values need not make sense together, as the record is stored as given. The large ones use
  // the top bit of 32, so a store that keeps them as signed or shortened numbers fails.
  const BookSyncRecord book = {1, 7, 6, 2, 5, 4, 0, 0xdeadbeef, 9, 0, 11, 0xffffffff};
  ASSERT_EQ(0u, sync().setBookSyncRecord("B1", book));
  EXPECT_EQ(book, bookRecord("B1"));

  PageSyncRecord page = {2, 9, 8, 0, ~uint64_t{0}, 0xfedcba9876543210ULL, 3, 0x0123456789abcdefULL, 0, 0};
  ASSERT_EQ(0u, sync().setPageSyncRecord("B1", 10, page));
  const PageSyncRecord back = pageRecord("B1", 10);
  // Compares the values up to and including the partner stamp; the ones after it are outside this
  // check.
  for (size_t v = 0; v <= PAGE_CONFLICT_PARTNER_STAMP; ++v) EXPECT_EQ(page[v], back[v]) << "value " << v;
}

TEST_P(DataSourceContract, RawPageCarriesHeaderAndTextIntoAnotherBook) {
  addCommittedBook("From");
  ASSERT_EQ(0u, store().addBook("To"));
  const std::vector<std::string> texts = {"short text\n", datasource_contract::patternText(70000)};
  PageId page = 10;
  for (const std::string& text : texts) {
    const size_t limit = GetParam().maker.maxPageText;
    if (limit != 0 && text.size() > limit) continue;
    addCommittedPage("From", page, text);
    PageSyncRecord r = pageRecord("From", page);
    // Gives the header values that a page fresh from addPage would not have, such as edit counts
    // of 4 and a set second line flag, so a copy that rebuilds the header instead of carrying it
    // over is noticed.
    r[PAGE_STATE] = SYNC_UNCHANGED;
    r[PAGE_EDIT_COUNT] = 4;
    r[PAGE_SYNCED_EDIT_COUNT] = 4;
    r[PAGE_SECOND_LINE_FLAG] = 1;
    r[PAGE_CONFLICT_PARTNER_STAMP] = 0x0000000500000006ULL;
    ASSERT_EQ(0u, sync().setPageSyncRecord("From", page, r));

    std::string raw;
    ASSERT_EQ(0u, sync().getRawPage("From", page, raw));
    // A raw page is the header followed directly by the text, with no terminator or padding: the
    // 11 byte text gives kPageHeaderLength + 11.
    ASSERT_EQ(kPageHeaderLength + text.size(), raw.size());
    EXPECT_EQ(text, raw.substr(kPageHeaderLength));
    const PageSyncRecord header = decodePageSyncRecord(raw.substr(0, kPageHeaderLength));
    for (size_t v = 0; v <= PAGE_CONFLICT_PARTNER_STAMP; ++v)
      EXPECT_EQ(r[v], header[v]) << "header value " << v;

    // The id comes from the argument, so page 10 of "From" becomes page 110 of "To". The record
    // arrives as it was, creation stamp and counters included, and is not marked new as addPage
    // would do in a deferred store.
    ASSERT_EQ(0u, sync().addRawPage("To", page + 100, raw));
    EXPECT_EQ(uint32_t{RC_PAGE_EXISTS}, sync().addRawPage("To", page + 100, raw));
    std::string back;
    ASSERT_EQ(0u, store().getPage("To", page + 100, back));
    EXPECT_EQ(text, back);
    const PageSyncRecord copied = pageRecord("To", page + 100);
    for (size_t v = 0; v <= PAGE_CONFLICT_PARTNER_STAMP; ++v)
      EXPECT_EQ(r[v], copied[v]) << "copied value " << v;
    ++page;
  }
}

// A text ends at its first NUL whichever way it goes into the store.
TEST_P(DataSourceContract, TextsAreCutAtTheirFirstNulOnEveryWayIn) {
  using namespace std::string_literals;
  addCommittedBook("B1");
  addCommittedPage("B1", 10, "source");
  std::string header;
  ASSERT_EQ(0u, sync().getRawPage("B1", 10, header));
  // Keeps just the header of a real page, which gives addRawPage a well-formed start to put the
  // test text behind.
  header.resize(kPageHeaderLength);
  // The s suffix keeps all 12 bytes. Without it the string would be built from a C string and end
  // at the NUL, and the test would pass without handing a NUL to the store.
  const std::string text = "before\0after"s;
  struct Case {
    const char* way;
    std::function<uint32_t()> write;
    std::function<uint32_t(std::string&)> read;
  };
  const Case cases[] = {
      {"setPage", [&] { return store().setPage("B1", 10, text); },
       [&](std::string& out) { return store().getPage("B1", 10, out); }},
      {"addRawPage", [&] { return sync().addRawPage("B1", 20, header + text); },
       [&](std::string& out) { return store().getPage("B1", 20, out); }},
      {"setLocalProperties", [&] { return store().setLocalProperties("B1", text); },
       [&](std::string& out) { return store().getLocalProperties("B1", out); }},
      {"setIntrinsicProperties", [&] { return store().setIntrinsicProperties("B1", text); },
       [&](std::string& out) { return store().getIntrinsicProperties("B1", out); }},
      {"setPageMap", [&] { return store().setPageMap("B1", text); },
       [&](std::string& out) { return store().getPageMap("B1", out); }},
  };
  // The cases share one book and run in order; page 20, written by the addRawPage case, is read
  // again after the loop.
  for (const Case& c : cases) {
    ASSERT_EQ(0u, c.write()) << c.way;
    std::string back;
    ASSERT_EQ(0u, c.read(back)) << c.way;
    EXPECT_EQ("before", back) << c.way;
  }
  std::string raw;
  ASSERT_EQ(0u, sync().getRawPage("B1", 20, raw));
  // The raw form must end after "before" too, so the bytes behind the NUL are gone from the store
  // and not just hidden by getPage. The header comes back unchanged.
  EXPECT_EQ(header + "before", raw);
}

// ---- Locking -------------------------------------------------------------------

TEST_P(DataSourceContract, LockingFollowsIntegerProperty2) {
  int32_t locking = -1;
  ASSERT_EQ(0u, store().getIntProperty(IP_LOCKING, locking));
  ASSERT_EQ(0u, store().addBook("B1"));
  ASSERT_EQ(0u, store().addPage("B1", 10));
  // With locking off, each lock and unlock call answers 0 and the lock flag stays 0, so repeated
  // calls do no harm. With it on, a second lock or a second unlock is refused and the flag follows
  // the first call.
  const bool on = locking != 0;
  EXPECT_EQ(0u, store().lockBook("B1"));
  EXPECT_EQ(on ? uint32_t{RC_BOOK_LOCKED} : 0u, store().lockBook("B1"));
  EXPECT_EQ(on ? 1u : 0u, bookRecord("B1")[BOOK_LOCKED]);
  EXPECT_EQ(0u, store().unlockBook("B1"));
  EXPECT_EQ(on ? uint32_t{RC_BOOK_NOT_LOCKED} : 0u, store().unlockBook("B1"));
  EXPECT_EQ(0u, store().lockPage("B1", 10));
  EXPECT_EQ(on ? uint32_t{RC_PAGE_LOCKED} : 0u, store().lockPage("B1", 10));
  EXPECT_EQ(on ? 1u : 0u, pageRecord("B1", 10)[PAGE_LOCKED]);
  EXPECT_EQ(0u, store().unlockPage("B1", 10));
  EXPECT_EQ(on ? uint32_t{RC_PAGE_NOT_LOCKED} : 0u, store().unlockPage("B1", 10));
  EXPECT_EQ(0u, pageRecord("B1", 10)[PAGE_LOCKED]);
}

// Runs the suite for the given makers (a braced list of StoreMaker values).
#define INSTANTIATE_DATASOURCE_CONTRACT(prefix, ...)                                               \
  INSTANTIATE_TEST_SUITE_P(prefix, DataSourceContract,                                             \
                           ::testing::ValuesIn(::datasource_contract::contractCases(__VA_ARGS__)), \
                           ::datasource_contract::contractCaseName)
