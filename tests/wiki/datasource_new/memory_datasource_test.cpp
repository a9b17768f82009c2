// MemoryDataSource: the shared store contract, plus what is the memory
// store's own: its identity properties, book ids from the process-wide
// counter, record order, raw pages kept as given and short stored texts.
#include "wiki/datasource_new/memory_datasource.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/env.h"
#include "tests/support/fault_env.h"
#include "tests/support/store_listing.h"
#include "tests/wiki/datasource_new/datasource_contract.h"
#include "wiki/datasource_new/core_types.h"

namespace {

// The immediate store does not run OperationsOnAnUnknownBookAnswerNoSuchBook: its
// purgeBook of an unknown book answers 0, as the immediate file store's does
// (see PurgeOfARecordThatIsNotThere). The other calls of that test find the
// book through the same look-up in both modes, so the deferred run covers them.
datasource_contract::StoreMaker memoryMaker(bool deferred) {
  datasource_contract::StoreMaker maker;
  maker.name = "Memory";
  maker.deferredMode = deferred;
  maker.immediateMode = !deferred;
  if (!deferred) maker.skip = {"OperationsOnAnUnknownBookAnswerNoSuchBook"};
  // The lambda takes the mode from its own parameter and captures nothing, so the caller decides
  // for each store it makes whether that store is deferred. The last constructor argument, the
  // flag, is 0 in both modes.
  maker.make = [](platform::Env& env, const std::string& folder, bool deferredStore) {
    datasource_contract::MadeStore made;
    made.store = std::make_unique<MemoryDataSource>(env, folder, deferredStore, 0);
    return made;
  };
  return maker;
}

}  // namespace

// The contract is run through two makers, and each switches on exactly one mode. This lets the
// immediate run carry a skip list without losing the skipped test from the deferred run.
INSTANTIATE_DATASOURCE_CONTRACT(Memory, {memoryMaker(true), memoryMaker(false)});

namespace {

// Reaches the stored form of a page, to make texts the interfaces never
// produce.
class InspectableMemoryDataSource : public MemoryDataSource {
 public:
  using MemoryDataSource::MemoryDataSource;
  using MemoryDataSource::storedPageText;
};

using testing_support::listedBooks;
using testing_support::listedPages;

class MemoryDataSourceTest : public testing::Test {
 protected:
  // The clock is pinned so that time-based results can be compared exactly. This value comes back
  // as the upper 32 bits of the page creation stamp checked below.
  MemoryDataSourceTest() { env_.setNowSeconds(0x5f000000); }

  testing_support::FaultEnv env_{platform::Env::system()};
};

// Reads the decimal number behind the prefix, so "MemoryBook0012" gives 12 despite the leading
// zeros. An id of another form fails the expectation, prints the id and returns -1.
int bookNumber(const std::string& id) {
  int n = -1;
  EXPECT_EQ(1, std::sscanf(id.c_str(), "MemoryBook%d", &n)) << id;
  return n;
}

TEST_F(MemoryDataSourceTest, ConstructorSetsTheIdentityOfEachKind) {
  struct Case {
    bool deferred;
    int flag;
    int32_t type, immediate;
  };
  // Each row gives the mode, the constructor flag, and then the expected type and immediate
  // values. A deferred store has type 1 and immediate 0, an immediate store the reverse; the flag
  // must come back as it was passed in.
  for (const Case& c : {Case{false, 0, 0, 1}, Case{true, 1, 1, 0}}) {
    MemoryDataSource store(env_, "C:\\some\\path", c.deferred, c.flag);
    std::string text;
    ASSERT_EQ(0u, store.getStringProperty(SP_GUID, text));
    EXPECT_EQ("antMemoryGUID", text);
    ASSERT_EQ(0u, store.getStringProperty(SP_ROOT, text));
    EXPECT_EQ("C:\\some\\path", text);
    // These properties succeed with an empty text instead of failing. At the first index the
    // string still holds the root path, so the check also proves that the getter overwrites its
    // output.
    for (int index : {1, 3, 4}) {
      ASSERT_EQ(0u, store.getStringProperty(index, text));
      EXPECT_EQ("", text) << index;
    }
    const std::vector<int32_t> expected = {c.type, c.flag, 0, 0, c.immediate, 0, 0};
    for (int index = 0; index < 7; ++index) {
      // No expected value is -1, so a getter that reports success without writing its result is
      // caught.
      int32_t value = -1;
      ASSERT_EQ(0u, store.getIntProperty(index, value));
      EXPECT_EQ(expected[static_cast<size_t>(index)], value)
          << "deferred " << c.deferred << " index " << index;
    }
    EXPECT_EQ(c.deferred ? 1u : 0u, store.deferred());
  }
}

TEST_F(MemoryDataSourceTest, FullyInitialiseDoesNothingForEitherFlag) {
  MemoryDataSource store(env_, "p", true, 0);
  // The book is added before the calls, so that an initialise which cleared the store or changed
  // the book's state would show in the checks below.
  ASSERT_EQ(0u, store.addBook("B1"));
  EXPECT_EQ(0u, store.fullyInitialise(false));
  EXPECT_EQ(0u, store.fullyInitialise(true));
  EXPECT_EQ(std::vector<std::string>{"B1"}, listedBooks(store));
  BookSyncRecord r{};
  ASSERT_EQ(0u, store.getBookSyncRecord("B1", r));
  EXPECT_EQ(uint32_t{SYNC_NEW}, r[BOOK_STATE]);
}

TEST_F(MemoryDataSourceTest, NewBookIdsNeverRepeatAcrossSourcesAndSkipIdsInUse) {
  MemoryDataSource a(env_, "a", false, 0);
  MemoryDataSource b(env_, "b", true, 0);
  std::string first, second, third;
  ASSERT_EQ(0u, a.newBookId(first));
  ASSERT_EQ(0u, b.newBookId(second));
  // Only differences between ids are compared, because the counter is shared by the whole process
  // and its starting point depends on what ran earlier. Two stores of different modes still get
  // neighbouring numbers.
  EXPECT_EQ(bookNumber(first) + 1, bookNumber(second));
  // The number is padded to four digits, which makes 14 characters in all. This holds as long as
  // the counter is below 10000.
  EXPECT_EQ(std::string("MemoryBook").size() + 4, first.size()) << first;

  // The next two numbers are taken in a: the counter passes over them.
  char taken[32];
  // If the second id was number 8, the ids 0009 and 0010 are now used in a, and the next new id
  // must be 11. The third id has to be asked of a, since that is the store holding the taken ids.
  for (int offset : {1, 2}) {
    std::snprintf(taken, sizeof taken, "MemoryBook%04d", bookNumber(second) + offset);
    ASSERT_EQ(0u, a.addBook(taken));
  }
  ASSERT_EQ(0u, a.newBookId(third));
  EXPECT_EQ(bookNumber(second) + 3, bookNumber(third));
}

TEST_F(MemoryDataSourceTest, RecordsAreKeptAndListedInTheOrderOfAdding) {
  MemoryDataSource store(env_, "p", true, 0);
  for (const char* book : {"Zeta", "Alpha", "Mid"}) ASSERT_EQ(0u, store.addBook(book));
  for (PageId page : {30, 10, 20}) ASSERT_EQ(0u, store.addPage("Alpha", page));
  // In a deferred store a deleted book keeps its record and its place, so it is still listed in
  // the middle and its pages can still be listed.
  ASSERT_EQ(0u, store.deleteBook("Alpha"));
  EXPECT_EQ((std::vector<std::string>{"Zeta", "Alpha", "Mid"}), listedBooks(store));
  EXPECT_EQ((std::vector<PageId>{30, 10, 20}), listedPages(store, "Alpha"));
  std::string id;
  // Alpha is passed over, so Zeta has index 0 and Mid index 1. Index 2 is out of range although
  // three records exist.
  ASSERT_EQ(0u, store.getBookId(1, id));
  EXPECT_EQ("Mid", id) << "getBookId counts live books only";
  EXPECT_EQ(uint32_t{RC_BOOK_INDEX_RANGE}, store.getBookId(2, id));
}

TEST_F(MemoryDataSourceTest, AddPageStampsThePageFromTheClockAndTheRandomSequence) {
  MemoryDataSource store(env_, "p", true, 0);
  ASSERT_EQ(0u, store.addBook("B1"));
  // The counter outlives a single store, so it is reset just before the scripted numbers;
  // otherwise stamps made by earlier tests would decide the result.
  resetCreationStampCounterForTest();
  env_.setRandomSequence({5, 7});  // counter starts at 5, raised to 6; r = 7
  ASSERT_EQ(0u, store.addPage("B1", 10));
  PageSyncRecord r{};
  ASSERT_EQ(0u, store.getPageSyncRecord("B1", 10, r));
  // The upper half is the pinned clock. The lower half is 7 + 6 * 65536, or 0x00060007, so the
  // whole stamp is 0x5f00000000060007.
  EXPECT_EQ((uint64_t{0x5f000000} << 32) | (7u + (6u << 16)), r[PAGE_CREATION_STAMP]);
  env_.setRandomSequence({});
}

TEST_F(MemoryDataSourceTest, RawPageIsKeptAsGivenAndMarkedAdded) {
  MemoryDataSource store(env_, "p", true, 0);
  ASSERT_EQ(0u, store.addBook("B1"));
  PageSyncRecord header{};
  header[PAGE_CREATION_STAMP] = 0x1122334455667788ULL;
  header[PAGE_SECOND_LINE_FLAG] = 1;
  // A raw page is the encoded header followed directly by the text. The stamp and the second-line
  // flag are set to non-zero values so that losing either one would show.
  const std::string raw = encodePageSyncRecord(header) + "Title\nbody";
  ASSERT_EQ(0u, store.addRawPage("B1", 10, raw));
  std::string back;
  ASSERT_EQ(0u, store.getRawPage("B1", 10, back));
  header[PAGE_STATE] = SYNC_NEW;  // state 0 in the header: the page is new here
  EXPECT_EQ(encodePageSyncRecord(header) + "Title\nbody", back);
  BookSyncRecord book{};
  ASSERT_EQ(0u, store.getBookSyncRecord("B1", book));
  EXPECT_EQ(uint32_t{SYNC_NEW}, book[BOOK_STATE]);
}

TEST_F(MemoryDataSourceTest, StoredTextShorterThanTheHeaderIsRefusedAsShort) {
  InspectableMemoryDataSource store(env_, "p", true, 0);
  ASSERT_EQ(0u, store.addBook("B1"));
  ASSERT_EQ(0u, store.addPage("B1", 10));
  // The pointer leads to the text inside the store, so changes made through it are what the
  // following calls read. It is used again after the failing calls, which must therefore leave the
  // page in place.
  std::string* stored = store.storedPageText("B1", 10);
  ASSERT_NE(stored, nullptr);
  stored->resize(kPageHeaderLength - 1);
  std::string text = "keep";
  EXPECT_EQ(304u, store.getPage("B1", 10, text));
  EXPECT_EQ(304u, lastErrorCode());
  EXPECT_EQ(304u, store.getPageText("B1", 10, text, 100));
  // Writing is refused as well as reading when the stored header is cut short, and the later
  // assign starts from a page that is still there.
  EXPECT_EQ(304u, store.setPage("B1", 10, "x"));
  EXPECT_EQ(304u, store.getRawPage("B1", 10, text));
  // None of the three failing reads may touch the caller's string.
  EXPECT_EQ("keep", text);
  // Exactly the header: an empty page.
  stored->assign(encodePageSyncRecord(PageSyncRecord{SYNC_NEW}));
  // This is the boundary of the length check: one character less than the header is refused, the
  // exact length is accepted.
  EXPECT_EQ(0u, store.getPage("B1", 10, text));
  EXPECT_EQ("", text);
}

TEST_F(MemoryDataSourceTest, ImmediateSourcePurgesADeletedPageAtOnce) {
  MemoryDataSource store(env_, "p", false, 0);
  ASSERT_EQ(0u, store.addBook("B1"));
  ASSERT_EQ(0u, store.addPage("B1", 10));
  ASSERT_EQ(0u, store.addPage("B1", 11));
  // No purge call follows: the delete alone removes the record, where a deferred store would go on
  // listing it.
  ASSERT_EQ(0u, store.deletePage("B1", 10));
  EXPECT_EQ(std::vector<PageId>{11}, listedPages(store, "B1"));
  ASSERT_EQ(0u, store.deleteBook("B1"));
  EXPECT_EQ(std::vector<std::string>{}, listedBooks(store));
}

TEST_F(MemoryDataSourceTest, DestroyStorageThatCannotCommitKeepsTheBooks) {
  MemoryDataSource store(env_, "p", true, 0);
  ASSERT_EQ(0u, store.addBook("B1"));
  BookSyncRecord r{};  // propertyState 0: commit stops with 105
  ASSERT_EQ(0u, store.setBookSyncRecord("B1", r));
  // The commit comes before anything is removed, so its error is handed back and the book
  // survives.
  EXPECT_EQ(uint32_t{RC_BAD_SYNC_STATE}, store.destroyStorage());
  EXPECT_EQ(std::vector<std::string>{"B1"}, listedBooks(store));
}

TEST_F(MemoryDataSourceTest, PurgeRemovesRecordsWhateverTheirState) {
  MemoryDataSource store(env_, "p", true, 0);
  ASSERT_EQ(0u, store.addBook("B1"));
  ASSERT_EQ(0u, store.addBook("B2"));
  ASSERT_EQ(0u, store.addPage("B1", 10));
  ASSERT_EQ(0u, store.addPage("B1", 11));
  // The page was only added, never deleted, and is purged all the same. The second purge shows
  // that the record is really gone.
  ASSERT_EQ(0u, store.purgePage("B1", 10));
  EXPECT_EQ(uint32_t{RC_NO_SUCH_PAGE}, store.purgePage("B1", 10));
  EXPECT_EQ(std::vector<PageId>{11}, listedPages(store, "B1"));
  // The book still holds page 11, so a book need not be emptied before it is purged.
  ASSERT_EQ(0u, store.purgeBook("B1"));
  EXPECT_EQ(std::vector<std::string>{"B2"}, listedBooks(store));
  uint32_t count = 0;
  ASSERT_EQ(0u, store.numBooks(count));
  EXPECT_EQ(1u, count);
  EXPECT_EQ(0u, store.addBook("B1")) << "a purged id is free again";
}

// A merge deletes a record and then purges it. An immediate store has purged
// it at the delete, so the purge must not stop the merge; a deferred store
// still holds the record. Ids that were never there keep their codes where
// the immediate file store keeps them (a page of an unknown book).
TEST_F(MemoryDataSourceTest, PurgeOfARecordThatIsNotThere) {
  struct Case {
    const char* what;
    std::function<uint32_t(MemoryDataSource&)> call;
    uint32_t deferredCode, immediateCode;
    std::vector<std::string> booksLeft;
    // An empty list means that B1 itself is gone, and its pages are then not listed at all.
    std::vector<PageId> pagesLeftInB1;
  };
  const Case cases[] = {
      {"purgePage after deletePage",
       [](MemoryDataSource& s) {
         // The delete is checked here, so that only the code of the purge is returned for
         // comparison with the table.
         EXPECT_EQ(0u, s.deletePage("B1", 10));
         return s.purgePage("B1", 10);
       },
       0,
       0,
       {"B1", "B2"},
       {11}},
      {"purgePage of a page never added",
       [](MemoryDataSource& s) { return s.purgePage("B1", 12); },
       RC_NO_SUCH_PAGE,
       0,
       {"B1", "B2"},
       {10, 11}},
      {"purgePage in an unknown book",
       [](MemoryDataSource& s) { return s.purgePage("Nope", 10); },
       RC_NO_SUCH_BOOK,
       RC_NO_SUCH_BOOK,
       {"B1", "B2"},
       {10, 11}},
      {"purgeBook after deleteBook",
       [](MemoryDataSource& s) {
         EXPECT_EQ(0u, s.deleteBook("B1"));
         return s.purgeBook("B1");
       },
       0,
       0,
       {"B2"},
       {}},
      {"purgeBook of an unknown book",
       [](MemoryDataSource& s) { return s.purgeBook("Nope"); },
       RC_NO_SUCH_BOOK,
       0,
       {"B1", "B2"},
       {10, 11}},
  };
  for (const Case& c : cases) {
    for (bool deferred : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (deferred ? " deferred" : " immediate"));
      // Every row and mode gets a fresh store with the same two books, since the calls remove
      // records.
      MemoryDataSource store(env_, "p", deferred, 0);
      ASSERT_EQ(0u, store.addBook("B1"));
      ASSERT_EQ(0u, store.addPage("B1", 10));
      ASSERT_EQ(0u, store.addPage("B1", 11));
      ASSERT_EQ(0u, store.addBook("B2"));
      // Clearing the last error keeps a code from an earlier row out of the check below. Where 0
      // is wanted, the purge must also leave no error behind, even if it found nothing to remove.
      setLastErrorCode(0);
      const uint32_t want = deferred ? c.deferredCode : c.immediateCode;
      EXPECT_EQ(want, c.call(store));
      EXPECT_EQ(want, lastErrorCode());
      EXPECT_EQ(c.booksLeft, listedBooks(store));
      if (!c.pagesLeftInB1.empty()) {
        EXPECT_EQ(c.pagesLeftInB1, listedPages(store, "B1"));
      }
    }
  }
}

}  // namespace
