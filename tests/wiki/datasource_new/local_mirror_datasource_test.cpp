// LocalMirrorDataSource over two real file stores: where each operation reads
// and writes, the codes the sync store may give without failing the mirror,
// the counters copied into the sync store's records, GUID unification,
// rebuildMirror, an overwriteMerge into a mirror, who destroys the stores, and
// the shared contract suite (also over two memory stores).
#include "wiki/datasource_new/local_mirror_datasource.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/env.h"
#include "tests/support/fault_env.h"
#include "tests/support/store_listing.h"
#include "tests/support/temp_folder.h"
#include "tests/wiki/datasource_new/datasource_contract.h"
#include "wiki/datasource_new/datasource_factory.h"
#include "wiki/datasource_new/datasource_merge_manager.h"
#include "wiki/datasource_new/file_datasource2.h"
#include "wiki/datasource_new/file_system.h"
#include "wiki/datasource_new/memory_datasource.h"

namespace {

using testing_support::FaultEnv;
using testing_support::readFileBytes;
using testing_support::TempFolder;

// Reads a book's record and reports a failed read without ending the test, since a fatal assertion
// cannot be used in a function that returns a value. The caller then goes on with the record as
// the store left it, zeroed beforehand.
BookSyncRecord bookOf(DataSource& store, const std::string& book) {
  BookSyncRecord r{};
  EXPECT_EQ(0u, store.getBookSyncRecord(book, r)) << book;
  return r;
}

PageSyncRecord pageOf(DataSource& store, const std::string& book, PageId page) {
  PageSyncRecord r{};
  EXPECT_EQ(0u, store.getPageSyncRecord(book, page, r)) << book << " " << page;
  return r;
}

// Any code other than 0 counts as "no record", so a read that fails for another reason also
// answers false. Use it where absence is the one likely cause.
bool hasPageRecord(DataSource& store, const std::string& book, PageId page) {
  PageSyncRecord r{};
  return store.getPageSyncRecord(book, page, r) == 0;
}

using testing_support::listedBooks;
using testing_support::listedPages;

// Gives the second line of a library's Library.txt, where its GUID stands. With "ab\r\nG1\r\n" the
// first line end is at 2, so the text starts at 4, the next line end is at 6, and the 2 characters
// "G1" are returned. The file must exist and have at least one line end.
std::string guidLine(const std::string& root) {
  const std::string bytes = readFileBytes(root + "/Library.txt");
  const size_t start = bytes.find("\r\n") + 2;
  return bytes.substr(start, bytes.find("\r\n", start) - start);
}

class LocalMirrorTest : public testing::Test {
 protected:
  // The last two arguments of a file store are deferred mode and locking. The sync store is
  // deferred without locking, the working store is immediate with locking, and many expectations
  // below rest on this difference: a deleted item lingers as a record in the first and is purged
  // at once from the second.
  void SetUp() override {
    sync_ = std::make_unique<FileDataSource2>(env_, syncRoot(), 0, 0, true, false);
    working_ = std::make_unique<FileDataSource2>(env_, workingRoot(), 0, 0, false, true);
    // The raw pointers are only lent, so the fixture keeps both stores and can look into each of
    // them behind the mirror's back.
    mirror_ = std::make_unique<LocalMirrorDataSource>(env_, sync_.get(), working_.get());
    ASSERT_EQ(0u, mirror_->fullyInitialise(true));
  }
  void TearDown() override {
    // The mirror goes first because it holds plain pointers to the two stores.
    mirror_.reset();
    working_.reset();
    sync_.reset();
  }

  // The folder names matter to the tests that inject faults: they pick one store by the path part
  // "/sync/" or "/working/".
  std::string syncRoot() const { return temp_ / "sync"; }
  std::string workingRoot() const { return temp_ / "working"; }
  DataSource& mirror() { return *mirror_; }
  LocalMirrorDataSource& localMirror() { return *mirror_; }
  DataSource& sync() { return *sync_; }
  DataSource& working() { return *working_; }

  // The sync store's record carries the working store's book counters.
  void expectBookMirrored(const std::string& book) {
    // The working store's own counters are compared with separate mirrored fields of the sync
    // record. The sync store's own edit count is left out, as a deferred store may count
    // differently.
    const BookSyncRecord s = bookOf(sync(), book);
    const BookSyncRecord w = bookOf(working(), book);
    EXPECT_EQ(w[BOOK_EDIT_COUNT], s[BOOK_MIRRORED_EDIT_COUNT]) << book;
    EXPECT_EQ(w[BOOK_PROPERTY_EDIT_COUNT], s[BOOK_MIRRORED_PROPERTY_EDIT_COUNT]) << book;
  }
  // ... and its page record the working store's stamp, editCount and value 9.
  void expectPageMirrored(const std::string& book, PageId page) {
    // The stamp and value 9 are copied to the same field, while the edit count goes to the
    // mirrored field. A working page with edit count 3 needs a 3 there, whatever the sync page's
    // own edit count says.
    const PageSyncRecord s = pageOf(sync(), book, page);
    const PageSyncRecord w = pageOf(working(), book, page);
    EXPECT_EQ(w[PAGE_CREATION_STAMP], s[PAGE_CREATION_STAMP]) << page;
    EXPECT_EQ(w[PAGE_EDIT_COUNT], s[PAGE_MIRRORED_EDIT_COUNT]) << page;
    EXPECT_EQ(w[PAGE_VALUE9], s[PAGE_VALUE9]) << page;
  }
  // Both stores hold the same book: properties, page map, live pages and texts.
  void expectSameBook(const std::string& book) {
    // A fatal assertion in here leaves this helper, not the test that called it.
    std::string a, b;
    ASSERT_EQ(0u, working().getIntrinsicProperties(book, a));
    ASSERT_EQ(0u, sync().getIntrinsicProperties(book, b));
    EXPECT_EQ(a, b) << book;
    ASSERT_EQ(0u, working().getPageMap(book, a));
    ASSERT_EQ(0u, sync().getPageMap(book, b));
    EXPECT_EQ(a, b) << book;
    // The pages are taken from the working store's list. A page that the sync store alone still
    // lists, such as one deleted but not yet committed, is therefore not compared and does not
    // fail the check.
    for (PageId page : listedPages(working(), book)) {
      ASSERT_EQ(0u, working().getPage(book, page, a)) << page;
      ASSERT_EQ(0u, sync().getPage(book, page, b)) << page;
      EXPECT_EQ(a, b) << book << " " << page;
      expectPageMirrored(book, page);
    }
    expectBookMirrored(book);
  }

  // The folder and the environment are declared before the stores that use them, so they are
  // destroyed after them.
  TempFolder temp_;
  // Passes calls on to the real system, counts them by kind, and can be told to fail those whose
  // path contains a given text.
  FaultEnv env_{platform::Env::system()};
  std::unique_ptr<FileDataSource2> sync_;
  std::unique_ptr<FileDataSource2> working_;
  std::unique_ptr<LocalMirrorDataSource> mirror_;
};

// ---- identity ------------------------------------------------------------------

TEST_F(LocalMirrorTest, ConstructionTouchesNoFileAndSetsTheMirrorsIdentity) {
  TempFolder other;
  FaultEnv env(platform::Env::system());
  FileDataSource2 s(env, other / "s", 0, 0, true, false);
  FileDataSource2 w(env, other / "w", 0, 0, false, true);
  // Clears whatever the two store constructors did, so that the counts below belong to the
  // mirror's constructor alone.
  env.resetCounts();
  LocalMirrorDataSource fresh(env, &s, &w);
  for (FaultEnv::Op op : {FaultEnv::Op::kMakeFolder, FaultEnv::Op::kWriteFile, FaultEnv::Op::kReadFile,
                          FaultEnv::Op::kPathKind, FaultEnv::Op::kListFolder}) {
    EXPECT_EQ(0, env.calls(op));
  }
  std::string guid;
  // The qualified call skips the mirror's override, which would ask the working store, and reads
  // the property held by the mirror object itself. That is the placeholder set at construction,
  // before fullyInitialise replaces it.
  ASSERT_EQ(0u, fresh.DataSource::getStringProperty(SP_GUID, guid));
  EXPECT_EQ("antLocalMirrorGUID", guid);
  int32_t type = -1;
  ASSERT_EQ(0u, fresh.DataSource::getIntProperty(IP_TYPE, type));
  EXPECT_EQ(10, type);
  EXPECT_EQ(&s, fresh.syncStore());
  EXPECT_EQ(&w, fresh.workingStore());
  EXPECT_EQ(static_cast<DataSourceSync*>(&fresh), fresh.getSyncInterface());
}

TEST_F(LocalMirrorTest, PropertiesComeFromTheWorkingStoreExceptTheTypeAndIndex3) {
  struct IntCase {
    int index;
    uint32_t rc;
    int32_t value;
  };
  // Locking tells the stores apart: 1 is the working store's setting, the sync store was made with
  // it off. The type 10 is the mirror's own. Index 7 is refused and must leave the -5 put in
  // beforehand.
  for (const IntCase& c : std::vector<IntCase>{
           {IP_TYPE, 0, 10}, {IP_LOCKING, 0, 1}, {IP_IMMEDIATE_COMMIT, 0, 1}, {7, RC_PROPERTY_INDEX, -5}}) {
    int32_t value = -5;
    EXPECT_EQ(c.rc, mirror().getIntProperty(c.index, value)) << c.index;
    EXPECT_EQ(c.value, value) << c.index;
  }
  std::string text;
  ASSERT_EQ(0u, mirror().getStringProperty(SP_ROOT, text));
  EXPECT_EQ(workingRoot(), text);
  ASSERT_EQ(0u, mirror().getStringProperty(3, text));
  EXPECT_EQ(syncRoot(), text);
  ASSERT_EQ(0u, mirror().getStringProperty(SP_GUID, text));
  EXPECT_EQ(guidLine(workingRoot()), text);
  // A refused index must not touch the output, so the earlier text has to survive.
  text = "keep";
  EXPECT_EQ(uint32_t{RC_PROPERTY_INDEX}, mirror().getStringProperty(5, text));
  EXPECT_EQ("keep", text);
}

TEST_F(LocalMirrorTest, FullyInitialiseGivesTheSyncStoreTheWorkingStoresGuid) {
  TempFolder other;
  {
    // Each store is constructed under a random sequence of its own, so that the two libraries get
    // different GUIDs, and the sequence is emptied again before anything else is done. The inner
    // scope closes both stores before their folders are opened anew.
    env_.setRandomSequence({111});
    FileDataSource2 s(env_, other / "s", 0, 0, true, false);
    env_.setRandomSequence({222});
    FileDataSource2 w(env_, other / "w", 0, 0, false, true);
    env_.setRandomSequence({});
    ASSERT_EQ(0u, s.fullyInitialise(true));
    ASSERT_EQ(0u, w.fullyInitialise(true));
  }
  ASSERT_NE(guidLine(other / "s"), guidLine(other / "w")) << "two libraries made apart";
  const std::string workingGuid = guidLine(other / "w");
  FileDataSource2 s(env_, other / "s", 0, 0, true, false);
  FileDataSource2 w(env_, other / "w", 0, 0, false, true);
  LocalMirrorDataSource joined(env_, &s, &w);
  // Opens the existing libraries without creating any. Afterwards the working store's GUID stands
  // in three places: its own file, the sync store's file, which had another one, and the mirror's
  // own property.
  ASSERT_EQ(0u, joined.fullyInitialise(false));
  EXPECT_EQ(workingGuid, guidLine(other / "s"));
  EXPECT_EQ(workingGuid, guidLine(other / "w"));
  std::string own;
  ASSERT_EQ(0u, joined.DataSource::getStringProperty(SP_GUID, own));
  EXPECT_EQ(workingGuid, own);
}

TEST_F(LocalMirrorTest, FullyInitialiseStopsAtAMissingStore) {
  TempFolder other;
  // Constructing the stores makes no library, so at first both are missing and then, after the
  // sync store alone is created, just the working one. Opening the mirror without create needs
  // both.
  FileDataSource2 s(env_, other / "s", 0, 0, true, false);
  FileDataSource2 w(env_, other / "w", 0, 0, false, true);
  LocalMirrorDataSource joined(env_, &s, &w);
  EXPECT_EQ(uint32_t{RC_STORAGE_MISSING}, joined.fullyInitialise(false));
  ASSERT_EQ(0u, s.fullyInitialise(true));
  EXPECT_EQ(uint32_t{RC_STORAGE_MISSING}, joined.fullyInitialise(false))
      << "the working store is still missing";
}

// ---- keeping the stores in step ---------------------------------------------------

TEST_F(LocalMirrorTest, EveryChangeReachesBothStoresWithTheWorkingCountersMirrored) {
  // A raw page is an encoded record followed by the text. The large value in the header is the
  // creation stamp, chosen so that the end of the test can recognise it in the sync store: it must
  // be taken over, not made anew.
  const std::string raw =
      encodePageSyncRecord(PageSyncRecord{1, 4, 4, 0, 0, 0x1234567800000001ULL, 0, 0, 0, 0}) +
      "raw text\nsecond line";
  struct Step {
    const char* what;
    std::function<uint32_t()> run;
  };
  // The steps build on each other, so their order matters: a page is added before it is set or
  // locked, and page 11 is written before it is deleted. Where one step makes two calls, their
  // codes are joined with a bitwise or, which is 0 only if both are 0.
  const std::vector<Step> steps = {
      {"addBook", [&] { return mirror().addBook("B1"); }},
      {"setIntrinsicProperties", [&] { return mirror().setIntrinsicProperties("B1", "5\n6\nTitle\n"); }},
      {"setPageMap", [&] { return mirror().setPageMap("B1", "Home\n10\nNotes\n11\nRaw\n12\n"); }},
      {"addPage", [&] { return mirror().addPage("B1", 10); }},
      {"setPage", [&] { return mirror().setPage("B1", 10, "home text\n"); }},
      {"addPage", [&] { return mirror().addPage("B1", 11); }},
      {"setPage twice",
       [&] { return mirror().setPage("B1", 11, "notes") | mirror().setPage("B1", 11, "notes 2"); }},
      {"addRawPage", [&] { return mirror().addRawPage("B1", 12, raw); }},
      {"lockBook", [&] { return mirror().lockBook("B1"); }},
      {"unlockBook", [&] { return mirror().unlockBook("B1"); }},
      {"lockPage", [&] { return mirror().lockPage("B1", 10); }},
      {"unlockPage", [&] { return mirror().unlockPage("B1", 10); }},
      {"addBook", [&] { return mirror().addBook("B2"); }},
      {"deletePage", [&] { return mirror().deletePage("B1", 11); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    ASSERT_EQ(0u, step.run());
    // Both stores are compared in full after every step, so a change that reaches one store alone
    // is reported under the step that caused it. The books come from the working store's list,
    // which holds no deleted ones.
    for (const std::string& book : listedBooks(working())) expectSameBook(book);
  }
  std::string text;
  ASSERT_EQ(0u, mirror().getPage("B1", 12, text));
  EXPECT_EQ("raw text\nsecond line", text);
  EXPECT_EQ(0x1234567800000001ULL, pageOf(sync(), "B1", 12)[PAGE_CREATION_STAMP]);
  // The deferred sync store still lists the deleted page; the working store has purged it.
  EXPECT_EQ((std::vector<PageId>{10, 12}), listedPages(working(), "B1"));
  // The page was both added and deleted since the last commit, which the deferred store keeps as
  // one combined state until it commits.
  EXPECT_EQ(uint64_t{SYNC_NEW_DELETED}, pageOf(sync(), "B1", 11)[PAGE_STATE]);
}

TEST_F(LocalMirrorTest, LockingIsTheWorkingStoresOnly) {
  ASSERT_EQ(0u, mirror().addBook("B1"));
  ASSERT_EQ(0u, mirror().addPage("B1", 10));
  ASSERT_EQ(0u, mirror().lockBook("B1"));
  ASSERT_EQ(0u, mirror().lockPage("B1", 10));
  EXPECT_EQ(1u, bookOf(working(), "B1")[BOOK_LOCKED]);
  EXPECT_EQ(1u, pageOf(working(), "B1", 10)[PAGE_LOCKED]);
  EXPECT_EQ(0u, bookOf(sync(), "B1")[BOOK_LOCKED]) << "the sync store has locking off";
  EXPECT_EQ(0u, pageOf(sync(), "B1", 10)[PAGE_LOCKED]);
  // A second lock is refused although the sync store's record says unlocked, so the decision is
  // taken from the working store.
  EXPECT_EQ(uint32_t{RC_BOOK_LOCKED}, mirror().lockBook("B1"));
  EXPECT_EQ(uint32_t{RC_PAGE_LOCKED}, mirror().lockPage("B1", 10));
}

TEST_F(LocalMirrorTest, SetPageOnAPageBothHaveCopiesTheWorkingEditCountIntoValue6) {
  ASSERT_EQ(0u, mirror().addBook("B1"));
  ASSERT_EQ(0u, mirror().addPage("B1", 10));
  ASSERT_EQ(0u, mirror().setPage("B1", 10, "one"));
  ASSERT_EQ(0u, mirror().setPage("B1", 10, "two"));
  const PageSyncRecord w = pageOf(working(), "B1", 10);
  const PageSyncRecord s = pageOf(sync(), "B1", 10);
  // The two counts differ by design: two changes give the working page a count of at least 2,
  // while the sync page's own count stays 0. The mirrored field must hold the former, so a copy
  // from the wrong store or the wrong field shows up.
  EXPECT_LE(2u, w[PAGE_EDIT_COUNT]) << "the immediate working store counts every change";
  EXPECT_EQ(0u, s[PAGE_EDIT_COUNT]) << "a new page in the deferred store is not counted";
  EXPECT_EQ(w[PAGE_EDIT_COUNT], s[PAGE_MIRRORED_EDIT_COUNT]);
  EXPECT_EQ(w[PAGE_CREATION_STAMP], s[PAGE_CREATION_STAMP]);
}

TEST_F(LocalMirrorTest, LocalPropertiesAreTheWorkingStoresOnly) {
  ASSERT_EQ(0u, mirror().addBook("B1"));
  ASSERT_EQ(0u, mirror().setLocalProperties("B1", "local\n"));
  std::string text;
  ASSERT_EQ(0u, mirror().getLocalProperties("B1", text));
  EXPECT_EQ("local\n", text);
  // The sync store knows the book, so the call succeeds, but the text is empty because nothing was
  // passed on to it.
  ASSERT_EQ(0u, sync().getLocalProperties("B1", text));
  EXPECT_EQ("", text);
}

TEST_F(LocalMirrorTest, AddBookOfAnIdTheSyncStoreHasFailsAfterTheWorkingStoreAddedIt) {
  ASSERT_EQ(0u, sync().addBook("B1"));
  const BookSyncRecord before = bookOf(sync(), "B1");
  // The last error code outlives a call, so it is cleared to make sure the value read below was
  // set by this addBook.
  setLastErrorCode(0);
  // The working store is asked first and accepts the book; the refusal comes from the sync store.
  // A caller that gets this code therefore has a book in the working store all the same.
  EXPECT_EQ(uint32_t{RC_BOOK_EXISTS}, mirror().addBook("B1"));
  EXPECT_EQ(uint32_t{RC_BOOK_EXISTS}, lastErrorCode());
  uint32_t count = 0;
  ASSERT_EQ(0u, working().numBooks(count));
  EXPECT_EQ(1u, count) << "nothing is undone";
  EXPECT_EQ(before, bookOf(sync(), "B1")) << "not mirrored";
}

// Codes 101 and 301 from the sync store count as success: the item may be
// only the working store's.
TEST_F(LocalMirrorTest, ItemsOnlyTheWorkingStoreHasAreChangedWithoutFailing) {
  // Sets up two kinds of gap: Solo is a book that the sync store lacks altogether, and page 20 is
  // missing there from a book that both have. The first leads to the code for a missing book, the
  // second to the one for a missing page.
  ASSERT_EQ(0u, working().addBook("Solo"));
  ASSERT_EQ(0u, working().addPage("Solo", 10));
  ASSERT_EQ(0u, mirror().addBook("B1"));
  ASSERT_EQ(0u, working().addPage("B1", 20));
  const std::string raw = encodePageSyncRecord(PageSyncRecord{}) + "x";
  struct Case {
    const char* what;
    std::function<uint32_t()> run;
  };
  // The order counts here too. Page 10 of Solo and page 20 of B1 are deleted after the calls that
  // use them, and Solo itself goes last. The book "Gone" exists in neither store.
  const std::vector<Case> cases = {
      {"setIntrinsicProperties", [&] { return mirror().setIntrinsicProperties("Solo", "p"); }},
      {"setPageMap", [&] { return mirror().setPageMap("Solo", "A\n10\n"); }},
      {"lockBook", [&] { return mirror().lockBook("Solo"); }},
      {"unlockBook", [&] { return mirror().unlockBook("Solo"); }},
      {"setPage, no book", [&] { return mirror().setPage("Solo", 10, "t"); }},
      {"lockPage, no book", [&] { return mirror().lockPage("Solo", 10); }},
      {"unlockPage, no book", [&] { return mirror().unlockPage("Solo", 10); }},
      {"addPage, no book", [&] { return mirror().addPage("Solo", 11); }},
      {"addRawPage, no book", [&] { return mirror().addRawPage("Solo", 12, raw); }},
      {"deletePage, no book", [&] { return mirror().deletePage("Solo", 10); }},
      {"setPage, no page", [&] { return mirror().setPage("B1", 20, "t"); }},
      {"lockPage, no page", [&] { return mirror().lockPage("B1", 20); }},
      {"unlockPage, no page", [&] { return mirror().unlockPage("B1", 20); }},
      {"deletePage, no page", [&] { return mirror().deletePage("B1", 20); }},
      {"deleteBook", [&] { return mirror().deleteBook("Solo"); }},
      {"purgeBook", [&] { return mirror().purgeBook("Gone"); }},
  };
  for (const Case& c : cases) EXPECT_EQ(0u, c.run()) << c.what;
  // The tolerated code must not lead to a record being made for a page that the sync store does
  // not have.
  EXPECT_FALSE(hasPageRecord(sync(), "B1", 20));
  // Only the book counters were copied for the page the sync store lacks.
  expectBookMirrored("B1");
  // Only 101 and 301 are let through: the deferred sync store cannot delete the
  // file of a page it never had, and says so.
  ASSERT_EQ(0u, working().addPage("B1", 21));
  EXPECT_EQ(uint32_t{FS_DELETE_FILE_FAILED}, mirror().purgePage("B1", 21));
  EXPECT_FALSE(hasPageRecord(working(), "B1", 21)) << "the working store purged it first";
}

TEST_F(LocalMirrorTest, DeletePageOfAPageOnlyTheWorkingStoreHasCopiesOnlyTheBookCounters) {
  ASSERT_EQ(0u, mirror().addBook("B1"));
  ASSERT_EQ(0u, working().addPage("B1", 10));
  ASSERT_EQ(0u, working().setPage("B1", 10, "only here"));
  // The two changes made directly in the working store have not been mirrored yet, so this older
  // count has to rise once the mirror handles a call for the book.
  const uint32_t before = bookOf(sync(), "B1")[BOOK_MIRRORED_EDIT_COUNT];
  ASSERT_EQ(0u, mirror().deletePage("B1", 10));
  EXPECT_FALSE(hasPageRecord(sync(), "B1", 10));
  EXPECT_FALSE(hasPageRecord(working(), "B1", 10)) << "the immediate working store purged it";
  EXPECT_LT(before, bookOf(sync(), "B1")[BOOK_MIRRORED_EDIT_COUNT]);
  expectBookMirrored("B1");
}

TEST_F(LocalMirrorTest, ASyncStoreFailureOtherThanAMissingBookOrPageIsReturnedWithoutMirroring) {
  ASSERT_EQ(0u, mirror().addBook("B1"));
  const BookSyncRecord before = bookOf(sync(), "B1");
  // Only writes under the sync store's folder are denied. The working store, which is written
  // first, succeeds, and the failure then comes from the second half of the operation.
  env_.failPath(FaultEnv::Op::kWriteFile, "/sync/", platform::OsResult::kDenied);
  setLastErrorCode(0);
  const uint32_t rc = mirror().setIntrinsicProperties("B1", "changed");
  // The fault is lifted before the stores are read again, so that it cannot affect the checks.
  env_.clearFaults();
  EXPECT_EQ(uint32_t{FILE_INTRINSIC_CREATE}, rc);
  EXPECT_EQ(rc, lastErrorCode());
  std::string text;
  ASSERT_EQ(0u, working().getIntrinsicProperties("B1", text));
  EXPECT_EQ("changed", text) << "the working store keeps its change";
  // The working store's property counter has moved on, but the sync record keeps the old value:
  // counters are copied after the sync store has taken the change.
  EXPECT_EQ(before[BOOK_MIRRORED_PROPERTY_EDIT_COUNT],
            bookOf(sync(), "B1")[BOOK_MIRRORED_PROPERTY_EDIT_COUNT]);
}

TEST_F(LocalMirrorTest, AWorkingStoreFailureLeavesTheSyncStoreAlone) {
  ASSERT_EQ(0u, mirror().addBook("B1"));
  // The page is in neither store here, so this alone would not show which one refused.
  EXPECT_EQ(uint32_t{RC_NO_SUCH_PAGE}, mirror().setPage("B1", 10, "x"));
  EXPECT_EQ(uint32_t{RC_BOOK_EXISTS}, mirror().addBook("B1"));
  // Now the sync store has the page and would accept the text. The same refusal and the page's
  // empty text together show that it is not asked once the working store has failed.
  ASSERT_EQ(0u, sync().addPage("B1", 10));
  EXPECT_EQ(uint32_t{RC_NO_SUCH_PAGE}, mirror().setPage("B1", 10, "x"));
  std::string text = "?";
  ASSERT_EQ(0u, sync().getPage("B1", 10, text));
  EXPECT_EQ("", text);
}

TEST_F(LocalMirrorTest, NewPageIdSkipsIdsTheSyncStoreHas) {
  ASSERT_EQ(0u, mirror().addBook("B1"));
  ASSERT_EQ(0u, sync().addPage("B1", 10));
  ASSERT_EQ(0u, sync().addPage("B1", 11));
  PageId id = 0;
  ASSERT_EQ(0u, mirror().newPageId("B1", id));
  // Pages 10 and 11 exist in the sync store alone, so 12 is the first id that is free in both.
  EXPECT_EQ(12, id);
  // No page 12 was added in between, yet the next id is 13: an id that was handed out is not
  // offered again.
  ASSERT_EQ(0u, mirror().newPageId("B1", id));
  EXPECT_EQ(13, id);
}

// ---- the sync side -------------------------------------------------------------------

TEST_F(LocalMirrorTest, RecordsAndIterationAreTheSyncStoresAndAltRecordsTheWorkingStores) {
  ASSERT_EQ(0u, mirror().addBook("B1"));
  ASSERT_EQ(0u, mirror().addPage("B1", 10));
  ASSERT_EQ(0u, mirror().deleteBook("B1"));
  // Starts at 9 so that the 0 below must have been written by the call.
  uint32_t count = 9;
  ASSERT_EQ(0u, mirror().numBooks(count));
  // The deleted book is no longer counted, but iteration still lists it with its page. Code that
  // walks the mirror must expect to meet deleted books and look at their state.
  EXPECT_EQ(0u, count);
  EXPECT_EQ(std::vector<std::string>{"B1"}, listedBooks(mirror())) << "the deferred sync store keeps it";
  EXPECT_EQ(std::vector<PageId>{10}, listedPages(mirror(), "B1"));
  EXPECT_EQ(uint32_t{SYNC_NEW_DELETED}, bookOf(mirror(), "B1")[BOOK_STATE]);
  BookSyncRecord alt{};
  // The second record comes from the working store, which purged the book when it was deleted. The
  // same id thus has a sync record and no second one.
  EXPECT_EQ(uint32_t{RC_NO_SUCH_BOOK}, mirror().getBookSyncRecordAlt("B1", alt));

  ASSERT_EQ(0u, mirror().addBook("B2"));
  ASSERT_EQ(0u, mirror().addPage("B2", 10));
  BookSyncRecord book = bookOf(working(), "B2");
  // Different values are written through the two doors to the same book: 77 as second record has
  // to land in the working store and leave the sync store at 0, then 5 as sync record has to land
  // in the sync store.
  book[BOOK_WORD8] = 77;
  ASSERT_EQ(0u, mirror().setBookSyncRecordAlt("B2", book));
  EXPECT_EQ(77u, bookOf(working(), "B2")[BOOK_WORD8]);
  EXPECT_EQ(0u, bookOf(sync(), "B2")[BOOK_WORD8]);
  ASSERT_EQ(0u, mirror().getBookSyncRecordAlt("B2", alt));
  EXPECT_EQ(book, alt);
  book[BOOK_WORD8] = 5;
  ASSERT_EQ(0u, mirror().setBookSyncRecord("B2", book));
  EXPECT_EQ(5u, bookOf(sync(), "B2")[BOOK_WORD8]);

  PageSyncRecord page = pageOf(working(), "B2", 10);
  // The same test for a page, with 66 for the working store and 3 for the sync store. The two stay
  // different, which the raw page check at the end relies on.
  page[PAGE_SECOND_LINE_FLAG] = 66;
  ASSERT_EQ(0u, mirror().setPageSyncRecordAlt("B2", 10, page));
  EXPECT_EQ(66u, pageOf(working(), "B2", 10)[PAGE_SECOND_LINE_FLAG]);
  EXPECT_EQ(0u, pageOf(sync(), "B2", 10)[PAGE_SECOND_LINE_FLAG]);
  PageSyncRecord altPage{};
  ASSERT_EQ(0u, mirror().getPageSyncRecordAlt("B2", 10, altPage));
  EXPECT_EQ(66u, altPage[PAGE_SECOND_LINE_FLAG]);
  page[PAGE_SECOND_LINE_FLAG] = 3;
  ASSERT_EQ(0u, mirror().setPageSyncRecord("B2", 10, page));
  EXPECT_EQ(3u, pageOf(sync(), "B2", 10)[PAGE_SECOND_LINE_FLAG]);
  EXPECT_EQ(3u, pageOf(mirror(), "B2", 10)[PAGE_SECOND_LINE_FLAG]);

  std::string raw;
  // The page has no text, so the raw page is the header alone. At this point the working record
  // holds 66 and the sync record 3, so the comparison shows whose header is given.
  ASSERT_EQ(0u, mirror().getRawPage("B2", 10, raw));
  EXPECT_EQ(encodePageSyncRecord(pageOf(working(), "B2", 10)), raw);
}

// The merge engine reaches the mirror's bookkeeping only through the sync
// interface's refresh hooks.
TEST_F(LocalMirrorTest, TheRefreshHooksCopyTheWorkingCountersIntoTheSyncRecords) {
  ASSERT_EQ(0u, mirror().addBook("B1"));
  ASSERT_EQ(0u, mirror().addPage("B1", 10));
  // Counters moved on in the working store alone, as the equalisers see them.
  BookSyncRecord book = bookOf(working(), "B1");
  // The values 41 to 44 are all different, so a counter copied from or into the wrong field cannot
  // pass. They are written straight to the working store, which leaves the sync records behind
  // until a hook is called.
  book[BOOK_EDIT_COUNT] = 41;
  book[BOOK_PROPERTY_EDIT_COUNT] = 42;
  ASSERT_EQ(0u, working().setBookSyncRecord("B1", book));
  PageSyncRecord page = pageOf(working(), "B1", 10);
  page[PAGE_EDIT_COUNT] = 43;
  page[PAGE_VALUE9] = 44;
  ASSERT_EQ(0u, working().setPageSyncRecord("B1", 10, page));

  const uint64_t pageBefore = pageOf(sync(), "B1", 10)[PAGE_MIRRORED_EDIT_COUNT];
  // Guards the check after the book refresh: if the page already carried 43, that check could not
  // tell a page left alone from a page refreshed.
  ASSERT_NE(43u, pageBefore);

  DataSourceSync& side = *mirror().getSyncInterface();
  ASSERT_EQ(0u, side.refreshBookRecord("B1"));
  EXPECT_EQ(41u, bookOf(sync(), "B1")[BOOK_MIRRORED_EDIT_COUNT]);
  EXPECT_EQ(42u, bookOf(sync(), "B1")[BOOK_MIRRORED_PROPERTY_EDIT_COUNT]);
  EXPECT_EQ(pageBefore, pageOf(sync(), "B1", 10)[PAGE_MIRRORED_EDIT_COUNT])
      << "a book refresh leaves the pages";

  ASSERT_EQ(0u, side.refreshPageRecord("B1", 10));
  expectPageMirrored("B1", 10);
  EXPECT_EQ(44u, pageOf(sync(), "B1", 10)[PAGE_VALUE9]);

  // An item either store lacks is nothing to refresh, and no record is made for it.
  EXPECT_EQ(0u, side.refreshBookRecord("Unknown"));
  EXPECT_EQ(0u, side.refreshPageRecord("B1", 99));
  EXPECT_EQ(0u, side.refreshPageRecord("Unknown", 10));
  EXPECT_FALSE(hasPageRecord(sync(), "B1", 99));
  EXPECT_EQ(std::vector<std::string>{"B1"}, listedBooks(sync()));
}

TEST_F(LocalMirrorTest, CommitChangesCommitsBothStores) {
  ASSERT_EQ(0u, mirror().addBook("B1"));
  ASSERT_EQ(0u, mirror().addBook("B2"));
  ASSERT_EQ(0u, mirror().deleteBook("B2"));
  // Makes sure there is something to commit. The commit then turns the new book into an unchanged
  // one and drops the deleted B2, which the deferred sync store had kept listed until now.
  ASSERT_EQ(uint32_t{SYNC_NEW}, bookOf(sync(), "B1")[BOOK_STATE]);
  ASSERT_EQ(0u, mirror().commitChanges());
  EXPECT_EQ(uint32_t{SYNC_UNCHANGED}, bookOf(sync(), "B1")[BOOK_STATE]);
  EXPECT_EQ(std::vector<std::string>{"B1"}, listedBooks(sync()));
}

TEST_F(LocalMirrorTest, TheSaveOperationsDoNothing) {
  ASSERT_EQ(0u, mirror().addBook("B1"));
  env_.resetCounts();
  EXPECT_EQ(0u, mirror().saveLibraryInfo());
  EXPECT_EQ(0u, mirror().saveBook("B1"));
  // Page 10 was not added, and the call still answers 0, so it does not even look the page up. The
  // changes themselves were passed to both stores when they were made.
  EXPECT_EQ(0u, mirror().savePage("B1", 10));
  EXPECT_EQ(0u, mirror().flushChanges());
  EXPECT_EQ(0, env_.calls(FaultEnv::Op::kWriteFile));
  EXPECT_EQ(0, env_.calls(FaultEnv::Op::kRenameFile));
}

TEST_F(LocalMirrorTest, DestroyStorageRemovesBothAndIgnoresTheSyncStoresFailure) {
  ASSERT_EQ(0u, mirror().addBook("B1"));
  env_.failPath(FaultEnv::Op::kRemoveFile, "/sync/", platform::OsResult::kDenied);
  // The working store's result decides. A 0 from here therefore does not mean that the sync
  // store's files are gone, as its remaining Library.txt shows.
  EXPECT_EQ(0u, mirror().destroyStorage());
  env_.clearFaults();
  EXPECT_EQ(platform::EntryKind::kMissing, platform::Env::system().pathKind(workingRoot()));
  EXPECT_EQ(platform::EntryKind::kFile, platform::Env::system().pathKind(syncRoot() + "/Library.txt"));
  // With the working store gone, its failure is what the mirror reports.
  EXPECT_EQ(uint32_t{FILE_STATUS_OPEN}, mirror().destroyStorage());
}

TEST_F(LocalMirrorTest, DestroyStorageStopsAtTheWorkingStoresFailure) {
  // The working store is removed first, and its failure ends the operation. The sync store's
  // library is still there afterwards, although nothing would have hindered its removal.
  env_.failPath(FaultEnv::Op::kRemoveFile, "/working/", platform::OsResult::kDenied);
  const uint32_t rc = mirror().destroyStorage();
  env_.clearFaults();
  EXPECT_NE(0u, rc);
  EXPECT_EQ(rc, lastErrorCode());
  EXPECT_EQ(platform::EntryKind::kFile, platform::Env::system().pathKind(syncRoot() + "/Library.txt"));
}

// ---- rebuild and merge -------------------------------------------------------------------

void fillLibrary(DataSource& store) {
  // Fills a store with two books of two pages each. A fatal assertion in here ends this function
  // but not the calling test, which would go on with a partly filled store.
  for (const char* book : {"B1", "B2"}) {
    ASSERT_EQ(0u, store.addBook(book));
    ASSERT_EQ(0u, store.setIntrinsicProperties(book, std::string("5\n6\n") + book + "\n"));
    ASSERT_EQ(0u, store.setPageMap(book, "Home\n10\nOther\n11\n"));
    for (PageId page : {10, 11}) {
      ASSERT_EQ(0u, store.addPage(book, page));
      ASSERT_EQ(0u, store.setPage(book, page, std::string(book) + " page " + std::to_string(page)));
      // Each page is written a second time with a longer text, so that its edit count has moved on
      // and the last text is the one to be copied.
      ASSERT_EQ(0u,
                store.setPage(book, page, std::string(book) + " page " + std::to_string(page) + "\nagain"));
    }
  }
}

TEST_F(LocalMirrorTest, RebuildMirrorCopiesTheWorkingStoreIntoTheSyncStore) {
  // Fills the working store behind the mirror, so the sync store has none of this before the
  // rebuild. "Stale" is the opposite case, a book that only the sync store has, and must disappear
  // rather than be merged.
  fillLibrary(working());
  ASSERT_EQ(0u, sync().addBook("Stale"));
  ASSERT_EQ(0u, localMirror().rebuildMirror());
  EXPECT_EQ(listedBooks(working()), listedBooks(sync())) << "the stale book is gone";
  for (const char* book : {"B1", "B2"}) expectSameBook(book);
  EXPECT_EQ(guidLine(workingRoot()), guidLine(syncRoot()));
}

// The merge engine's equalisers know the mirror: after an overwriteMerge into
// a mirror both stores hold the library and the sync store's records carry the
// working store's counters.
TEST_F(LocalMirrorTest, OverwriteMergeIntoAMirrorFillsBothStores) {
  MemoryDataSource source(env_, "memory", true, 0);
  fillLibrary(source);
  // The source is a deferred store, so its new books and pages are committed before they are
  // merged.
  ASSERT_EQ(0u, source.commitChanges());
  DataSourceMergeManager merger;
  ASSERT_EQ(0u, merger.overwriteMerge(source, mirror()));

  for (const char* book : {"B1", "B2"}) {
    SCOPED_TRACE(book);
    std::string expected, text;
    ASSERT_EQ(0u, source.getPageMap(book, expected));
    ASSERT_EQ(0u, working().getPageMap(book, text));
    EXPECT_EQ(expected, text);
    for (PageId page : {10, 11}) {
      ASSERT_EQ(0u, source.getPage(book, page, expected));
      ASSERT_EQ(0u, working().getPage(book, page, text));
      EXPECT_EQ(expected, text) << page;
      // The stamp has to come over from the source: a merge that merely added the page anew would
      // give it another one.
      EXPECT_EQ(pageOf(source, book, page)[PAGE_CREATION_STAMP],
                pageOf(working(), book, page)[PAGE_CREATION_STAMP]);
    }
    // The loop above compared the source with the working store. This compares the working store
    // with the sync store, counters included, so all three are covered.
    expectSameBook(book);
    // The merge leaves no pending change behind in the deferred sync store.
    EXPECT_EQ(uint32_t{SYNC_UNCHANGED}, bookOf(sync(), book)[BOOK_STATE]);
  }
  EXPECT_EQ((std::vector<std::string>{"B1", "B2"}), listedBooks(working()));
  EXPECT_EQ((std::vector<std::string>{"B1", "B2"}), listedBooks(sync()));
}

// ---- who destroys the stores -------------------------------------------------------------

class CountedFileStore : public FileDataSource2 {
 public:
  // The counter is held by reference and raised in the destructor, so it must be declared before
  // the stores that use it, as the test below does.
  CountedFileStore(platform::Env& env, const std::string& root, bool deferred, bool locking, int& destroyed)
      : FileDataSource2(env, root, 0, 0, deferred, locking), destroyed_(destroyed) {}
  ~CountedFileStore() override { ++destroyed_; }

 private:
  int& destroyed_;
};

TEST(LocalMirrorOwnershipTest, TheMirrorDestroysOnlyTheStoresHandedToIt) {
  TempFolder temp;
  int destroyed = 0;
  CountedFileStore s(platform::Env::system(), temp / "s", true, false, destroyed);
  CountedFileStore w(platform::Env::system(), temp / "w", false, true, destroyed);
  {
    // Plain pointers lend the stores. The mirror's end must leave them alone, since they are local
    // objects and would otherwise be destroyed twice.
    LocalMirrorDataSource borrowed(platform::Env::system(), &s, &w);
    EXPECT_FALSE(borrowed.ownsStores());
    EXPECT_EQ(&s, borrowed.syncStore());
    EXPECT_EQ(&w, borrowed.workingStore());
  }
  EXPECT_EQ(0, destroyed);

  {
    auto ownedSync =
        std::make_unique<CountedFileStore>(platform::Env::system(), temp / "s", true, false, destroyed);
    auto ownedWorking =
        std::make_unique<CountedFileStore>(platform::Env::system(), temp / "w", false, true, destroyed);
    // The addresses are noted before the move, because the unique pointers are null afterwards.
    FileDataSource2* const syncSeen = ownedSync.get();
    FileDataSource2* const workingSeen = ownedWorking.get();
    LocalMirrorDataSource owner(platform::Env::system(), std::move(ownedSync), std::move(ownedWorking));
    EXPECT_TRUE(owner.ownsStores());
    EXPECT_EQ(syncSeen, owner.syncStore());
    EXPECT_EQ(workingSeen, owner.workingStore());
    // Still 0, so the stores were taken over as they are and live as long as the mirror does.
    EXPECT_EQ(0, destroyed);
  }
  // The lent stores s and w are alive until the end of the test, so the 2 are exactly the pair
  // that was handed over.
  EXPECT_EQ(2, destroyed);
}

// ---- the contract every store keeps -------------------------------------------------------

datasource_contract::StoreMaker mirrorMaker() {
  datasource_contract::StoreMaker maker;
  maker.name = "LocalMirror";
  // The suite's mode flag is ignored, because the mirror fixes the modes of its stores itself:
  // deferred for the sync store, immediate for the working store.
  maker.make = [](platform::Env& env, const std::string& folder, bool) {
    auto syncStore = std::make_unique<FileDataSource2>(env, folder + "/sync", 0, 0, true, false);
    auto workingStore = std::make_unique<FileDataSource2>(env, folder + "/working", 0, 0, false, true);
    // The mirror owns both stores here, so nothing has to be put into keepAlive.
    auto mirror = std::make_unique<LocalMirrorDataSource>(env, std::move(syncStore), std::move(workingStore));
    datasource_contract::MadeStore made;
    made.store = std::move(mirror);
    return made;
  };
  // Its records are the deferred sync store's.
  maker.immediateMode = false;
  // The second records are the working store's and differ from the sync records, which a single
  // store does not offer.
  maker.hasAltRecords = true;
  // Where the mirror differs from a single store, by its design:
  maker.skip = {
      // integer property 4 is the immediate working store's, the records are
      // the deferred sync store's;
      "PropertyIndexOutsideTheRangeIsRefusedAndKeepsTheOutput",
      // addBook of an id the sync store still holds as deleted fails after the
      // working store (which purged it at once) has added it again; nothing is undone;
      "DeletedBooksStayListedUntilCommitInADeferredStore",
      // purgeBook of an unknown id answers the immediate working store's 0;
      "OperationsOnAnUnknownBookAnswerNoSuchBook",
      // locks are set in the working store's records, the mirror reports the sync store's;
      "LockingFollowsIntegerProperty2",
      // getRawPage gives the working store's header, setPageSyncRecord writes the sync store's record.
      "RawPageCarriesHeaderAndTextIntoAnotherBook",
  };
  return maker;
}

// The mirror reaches its stores only through DataSource: over two memory
// stores (a deferred one for the records, an immediate one to work in) it
// keeps the same contract, with the same differences.
datasource_contract::StoreMaker memoryMirrorMaker() {
  // Starts from the file store version to take over its modes and its list of skipped tests, then
  // replaces the name and the way the stores are made. A difference added to that list applies to
  // both.
  datasource_contract::StoreMaker maker = mirrorMaker();
  maker.name = "LocalMirrorOfMemoryStores";
  maker.make = [](platform::Env& env, const std::string& folder, bool) {
    // For a memory store the third argument is deferred mode, so the pair has the same roles as
    // the file stores: deferred records, immediate work.
    auto syncStore = std::make_unique<MemoryDataSource>(env, folder + "/sync", true, 0);
    auto workingStore = std::make_unique<MemoryDataSource>(env, folder + "/working", false, 0);
    datasource_contract::MadeStore made;
    made.store = std::make_unique<LocalMirrorDataSource>(env, std::move(syncStore), std::move(workingStore));
    return made;
  };
  return maker;
}

INSTANTIATE_DATASOURCE_CONTRACT(Mirror, {mirrorMaker(), memoryMirrorMaker()});

}  // namespace
