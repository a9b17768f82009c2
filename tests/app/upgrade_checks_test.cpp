// Tests of the checks around the copy: the intrinsic-property parser and the
// encrypted-book check, the page-map repair, and markBooksNew. Most run over
// memory stores; the 2.0 cases run over the fixture folder written by an
// independent DBF writer.
#include "app/upgrade_checks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/env.h"
#include "tests/support/fault_env.h"
#include "tests/support/temp_folder.h"
#include "wiki/datasource_new/advantage_datasource.h"
#include "wiki/datasource_new/file_datasource2.h"
#include "wiki/datasource_new/memory_datasource.h"

namespace {

// ---- parseIntrinsicProperties -----------------------------------------------

struct ParseCase {
  // Label for SCOPED_TRACE, so a failed expectation in the shared loop below names its case.
  const char* name;
  std::string text;
  std::vector<int64_t> integers;   // all 8 after parsing (preset to 9)
  // Only the window the parser may write is kept here. Entries before and after it are covered by
  // the two checks at the end of the loop.
  std::vector<std::string> texts;  // indices 2..6 after parsing (preset to "?")
};

// The first line of a text gives the number of texts, the second the number of integers; the texts
// follow, then the integers. In the first case 5 and 6 lead to a..e in texts[2..6] and 0,0,0,0,0,1
// in integers[2..7], so the sixth integer, the one that marks encryption, lands in integers[7].
TEST(ParseIntrinsicProperties, FillsFromIndexTwoAsTheEncryptedCheckDoes) {
  // The expectations separate two kinds of absence. A slot beyond the stated count keeps its
  // preset (9 or "?"), while a slot within the count whose line is missing becomes 0 or "".
  // Numbers take leading blanks, a sign and the leading digits, so "  7abc" gives 7 and "zz" gives
  // 0. With 7 texts announced only 5 are stored, and reading goes on as integers at the sixth, so
  // "3f" gives 3 and "g" gives 0.
  const std::vector<ParseCase> cases = {
      {"well formed, encrypted",
       "5\n6\na\nb\nc\nd\ne\n0\n0\n0\n0\n0\n1",
       {9, 9, 0, 0, 0, 0, 0, 1},
       {"a", "b", "c", "d", "e"}},
      {"CR LF and lone CR line ends",
       "5\r\n6\rt1\r\nt2\rt3\nt4\r\nt5\n1\r\n2\r3\n4\r\n5\r6",
       {9, 9, 1, 2, 3, 4, 5, 6},
       {"t1", "t2", "t3", "t4", "t5"}},
      {"I = 5 leaves the sixth integer alone",
       "5\n5\na\nb\nc\nd\ne\n1\n1\n1\n1\n1\n1",
       {9, 9, 1, 1, 1, 1, 1, 9},
       {"a", "b", "c", "d", "e"}},
      {"one line holds nothing",
       "5 6 a b c d e 0 0 0 0 0 1",
       {9, 9, 9, 9, 9, 9, 9, 9},
       {"?", "?", "?", "?", "?"}},
      {"a single LF holds nothing", "5\n6", {9, 9, 9, 9, 9, 9, 9, 9}, {"?", "?", "?", "?", "?"}},
      {"text ends before line 3", "5\n6\n", {9, 9, 9, 9, 9, 9, 9, 9}, {"?", "?", "?", "?", "?"}},
      {"missing lines read empty and 0", "5\n6\nonly\n", {9, 9, 0, 0, 0, 0, 0, 0}, {"only", "", "", "", ""}},
      {"surplus texts are read as integers",
       "7\n6\na\nb\nc\nd\ne\n3f\ng\n1\n1\n1\n1",
       {9, 9, 3, 0, 1, 1, 1, 1},
       {"a", "b", "c", "d", "e"}},
      {"negative counts read nothing", "-2\n-1\nx\n7", {9, 9, 9, 9, 9, 9, 9, 9}, {"?", "?", "?", "?", "?"}},
      {"blanks, signs and junk in numbers",
       " 2\n  +3\nx\ny\n -42\n  7abc\nzz",
       {9, 9, -42, 7, 0, 9, 9, 9},
       {"x", "y", "?", "?", "?"}},
      {"empty text", "", {9, 9, 9, 9, 9, 9, 9, 9}, {"?", "?", "?", "?", "?"}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The preset 9 differs from the 0 that a missing or unreadable number gives, so an untouched
    // slot can be told from one that was written.
    std::vector<int64_t> integers(8, 9);
    std::vector<std::string> texts(19, "?");
    // Each vector is followed by the most entries that may be stored and the index of the first:
    // six integers from index 2, five texts from index 2. Both windows must fit the vectors passed
    // in.
    parseIntrinsicProperties(c.text, integers, 6, 2, texts, 5, 2);
    EXPECT_EQ(integers, c.integers);
    EXPECT_EQ(std::vector<std::string>(texts.begin() + 2, texts.begin() + 7), c.texts);
    // The slots outside the window, here the first one and the one just past the fifth text, must
    // keep their preset whatever count the text states.
    EXPECT_EQ(texts[0], "?");
    EXPECT_EQ(texts[7], "?");
  }
}

// ---- Memory stores ----------------------------------------------------------------

class MemoryStoreTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture object for each test, so books and pages do not carry over from one
  // test to the next.
  MemoryDataSource store{platform::Env::system(), "mem", /*deferred=*/true, 0};

  // A fatal failure in SetUp keeps the test body from running, so no test works on a store that
  // did not initialise.
  void SetUp() override { ASSERT_EQ(store.fullyInitialise(true), 0u); }

  // ASSERT in a helper leaves only the helper. The failure is recorded, but the calling test goes
  // on.
  void addBook(const std::string& book) { ASSERT_EQ(store.addBook(book), 0u); }
  // The page record has to exist before its text is set. The first line of the text is the page's
  // name, which is what the page-map repair works with.
  void addPage(const std::string& book, PageId page, const std::string& text) {
    ASSERT_EQ(store.addPage(book, page), 0u);
    ASSERT_EQ(store.setPage(book, page, text), 0u);
  }
  std::string pageMap(const std::string& book) {
    std::string map;
    // ASSERT needs a function returning void, so a helper that returns a value uses EXPECT and
    // hands back whatever map it has.
    EXPECT_EQ(store.getPageMap(book, map), 0u);
    return map;
  }
};

// One book whose sixth integer is 1 is enough to turn the answer to false, wherever it stands in
// the list. A book that states only five integers is not counted even if all of its numbers are 1,
// and properties too short to parse count as unencrypted.
TEST_F(MemoryStoreTest, CheckForEncryptedBooksLooksAtTheSixthInteger) {
  struct Case {
    const char* name;
    std::vector<std::string> properties;  // one book each
    bool unencrypted;
  };
  const std::string plain = "5\n6\na\nb\nc\nd\ne\n0\n0\n0\n0\n0\n0";
  const std::string secret = "5\n6\na\nb\nc\nd\ne\n0\n0\n0\n0\n0\n1";
  const std::vector<Case> cases = {
      {"no books", {}, true},
      {"last integer 0", {plain}, true},
      {"last integer 1", {secret}, false},
      {"an encrypted book among plain ones", {plain, secret, plain}, false},
      {"I = 5 never counts", {"5\n5\na\nb\nc\nd\ne\n1\n1\n1\n1\n1\n1"}, true},
      {"one line is ignored", {"5 6 a b c d e 0 0 0 0 0 1"}, true},
      {"empty properties", {""}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A separate store for each case keeps the books of one case from deciding the answer of the
    // next.
    MemoryDataSource source(platform::Env::system(), "mem", true, 0);
    ASSERT_EQ(source.fullyInitialise(true), 0u);
    for (size_t i = 0; i < c.properties.size(); ++i) {
      const std::string book = "b" + std::to_string(i);
      ASSERT_EQ(source.addBook(book), 0u);
      ASSERT_EQ(source.setIntrinsicProperties(book, c.properties[i]), 0u);
    }
    // Preset to the opposite of the expected answer, so a check that returned 0 without setting it
    // would fail here.
    bool noneEncrypted = !c.unencrypted;
    // A successful check must clear the name, also when it finds an encrypted book: failedBook
    // tells of a read that failed, not of the book that is encrypted.
    std::string failedBook = "stale";
    EXPECT_EQ(checkForEncryptedBooks(source, noneEncrypted, failedBook), 0u);
    EXPECT_EQ(noneEncrypted, c.unencrypted);
    EXPECT_EQ(failedBook, "");
  }
}

// A book list or properties that cannot be read never pass for unencrypted:
// the check stops with the store's code and names the book.
TEST(CheckForEncryptedBooks, AReadThatFailsStopsWithItsCodeAndBook) {
  // The two overrides cover the two kinds of read the check depends on: the count of books, and
  // the properties of one book. Book "a" stays readable, so the failure at "b" comes after a book
  // that passed.
  class RefusingStore : public MemoryDataSource {
   public:
    using MemoryDataSource::MemoryDataSource;
    uint32_t numBooks(uint32_t& count) override {
      return failCount != 0 ? fail(failCount) : MemoryDataSource::numBooks(count);
    }
    uint32_t getIntrinsicProperties(const std::string& book, std::string& out) override {
      if (book == "b") return fail(5009);
      return MemoryDataSource::getIntrinsicProperties(book, out);
    }
    // 0 lets numBooks through to the base store; another value is the code it fails with.
    uint32_t failCount = 0;
  };
  struct Case {
    const char* name;
    uint32_t failCount;
    uint32_t code;
    const char* book;
  };
  const std::vector<Case> cases = {
      {"a book's properties", 0, 5009, "b"},
      {"the book list", 4003, 4003, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RefusingStore store(platform::Env::system(), "mem", /*deferred=*/true, 0);
    ASSERT_EQ(store.fullyInitialise(true), 0u);
    for (const char* book : {"a", "b", "c"}) ASSERT_EQ(store.addBook(book), 0u);
    // Set only after the books are added, so the setup runs against a store that still counts
    // normally.
    store.failCount = c.failCount;
    // Starts as true, the answer a caller could mistake for permission to go on. The failed check
    // has to turn it to false itself.
    bool noneEncrypted = true;
    std::string failedBook;
    EXPECT_EQ(checkForEncryptedBooks(store, noneEncrypted, failedBook), c.code);
    EXPECT_FALSE(noneEncrypted);
    // When the count itself fails no book has been reached, so the name stays empty.
    EXPECT_EQ(failedBook, c.book);
  }
}

// A name needs both a live page and a place in the old map to be kept. Alpha is listed with 10 but
// also names page 12, so it comes out as 12. Stray has a page but is not listed, and Gone is
// listed but its page is deleted, so both drop out.
TEST_F(MemoryStoreTest, RepairPageMapKeepsListedNamesWithTheLastPageOfEachName) {
  addBook("b");
  addPage("b", 10, "Alpha\none");
  addPage("b", 11, "Beta\ntwo");
  addPage("b", 12, "Alpha\nthree");  // same name again: the later page wins
  addPage("b", 13, "Stray\nnot listed");
  addPage("b", 14, "Gone\ndeleted below");
  addPage("b", 15, "Gamma");
  addPage("b", 16, "");  // an empty first line never becomes an entry
  ASSERT_EQ(store.deletePage("b", 14), 0u);
  // A page map alternates a name line and an id line. The empty name before 16 is put in on
  // purpose, so that page 16 is left out for its empty name and not for want of a listing.
  ASSERT_EQ(store.setPageMap("b", "Beta\n11\nAlpha\n10\nGone\n14\nGamma\n15\n\n16\n"), 0u);

  ASSERT_EQ(repairPageMap(store, "b"), 0u);
  // Buckets of the title table: Gamma 1, Alpha and Beta 33 (in page order).
  EXPECT_EQ(pageMap("b"), "Gamma\n15\nAlpha\n12\nBeta\n11\n");
}

// The search makes no difference between name lines and id lines. Page 11 is named "12", which the
// old map holds only as the id of Home, and still gets an entry. "Hom" fails because the match
// must end at a line end, and "Start" must match although no line end precedes it.
TEST_F(MemoryStoreTest, RepairPageMapMatchesNamesByPlainTextSearch) {
  addBook("b");
  addPage("b", 10, "Home");
  addPage("b", 11, "12");     // equals an id line of the old map
  addPage("b", 12, "Hom");    // a prefix of a listed name is not listed
  addPage("b", 13, "Start");  // the first line of the old map
  ASSERT_EQ(store.setPageMap("b", "Start\n13\nHome\n12\n"), 0u);
  ASSERT_EQ(repairPageMap(store, "b"), 0u);
  // Home changes from 12 to 10: the ids of the old map are not carried over, they come from the
  // pages that bear the names now.
  EXPECT_EQ(pageMap("b"), "Home\n10\n12\n11\nStart\n13\n");
}

// With no pages every listed name is dropped, and the empty result must still be written over the
// old map.
TEST_F(MemoryStoreTest, RepairPageMapOfABookWithoutPagesIsEmpty) {
  addBook("b");
  ASSERT_EQ(store.setPageMap("b", "Home\n10\n"), 0u);
  ASSERT_EQ(repairPageMap(store, "b"), 0u);
  EXPECT_EQ(pageMap("b"), "");
}

TEST_F(MemoryStoreTest, RepairPageMapOfAMissingBookFailsAndRecordsTheCode) {
  // Clears any code left by an earlier call, so the value read below must have been recorded by
  // this repair.
  setLastErrorCode(0);
  EXPECT_EQ(repairPageMap(store, "nobody"), static_cast<uint32_t>(RC_NO_SUCH_BOOK));
  EXPECT_EQ(lastErrorCode(), static_cast<uint32_t>(RC_NO_SUCH_BOOK));
}

// A memory store whose stored page texts a test can damage.
class DamageableMemoryStore : public MemoryDataSource {
 public:
  using MemoryDataSource::MemoryDataSource;
  using MemoryDataSource::storedPageText;
};

// Every book record is planned before any map is written: a page that
// cannot be read stops the repair with its code, naming book and page, and
// leaves every map as it was.
TEST(RepairPageMaps, VisitsDeletedBooksAndWritesNothingWhenAPageCannotBeRead) {
  DamageableMemoryStore store(platform::Env::system(), "mem", /*deferred=*/true, 0);
  ASSERT_EQ(store.fullyInitialise(true), 0u);
  // Wrong in two ways, a wrong id for Home and a name without a page, so it differs from the
  // planned "Home\n10\n" and any write would show in the last loop.
  const std::string oldMap = "Home\n11\nMissing\n12\n";
  // "broken" stands after "a" and "dead" on purpose. A repair that wrote each map as soon as it
  // was worked out would have changed those two before it met the unreadable page.
  for (const char* book : {"a", "dead", "broken", "c"}) {
    ASSERT_EQ(store.addBook(book), 0u);
    ASSERT_EQ(store.addPage(book, 10), 0u);
    ASSERT_EQ(store.setPage(book, 10, "Home"), 0u);
    ASSERT_EQ(store.setPageMap(book, oldMap), 0u);
  }
  // A deleted book still has its record, so the plan must contain it, in its place in the record
  // order.
  ASSERT_EQ(store.deleteBook("dead"), 0u);

  std::vector<PageMapRepair> repairs;
  Failure where;
  ASSERT_EQ(planPageMapRepairs(store, repairs, where), 0u);
  std::vector<std::string> planned;
  for (const PageMapRepair& r : repairs) planned.push_back(r.book + "=" + r.map);
  EXPECT_EQ(planned, (std::vector<std::string>{"a=Home\n10\n", "dead=Home\n10\n", "broken=Home\n10\n",
                                               "c=Home\n10\n"}));

  // A stored page shorter than its header: getPage fails with 304.
  *store.storedPageText("broken", 10) = "short";
  // The same vector is passed in again, still holding the first plan. Only the code and the place
  // of the failure are checked after a failed plan.
  EXPECT_EQ(planPageMapRepairs(store, repairs, where), 304u);
  EXPECT_EQ(where.book, "broken");
  EXPECT_EQ(where.page, 10);
  // Runs planning and writing in one call. It must return the planning code and not go on to
  // write.
  EXPECT_EQ(repairPageMaps(store), 304u);
  for (const char* book : {"a", "dead", "broken", "c"}) {
    std::string map;
    ASSERT_EQ(store.getPageMap(book, map), 0u);
    EXPECT_EQ(map, oldMap) << book;
  }
}

// A map that would outgrow the page-map limit keeps the old map; the other
// books are repaired.
TEST(RepairPageMaps, ABookWhoseMapWouldNotFitKeepsItsMap) {
  MemoryDataSource store(platform::Env::system(), "mem", /*deferred=*/true, 0);
  ASSERT_EQ(store.fullyInitialise(true), 0u);
  ASSERT_EQ(store.addBook("big"), 0u);
  std::string bigMap;
  // Each entry takes 118 bytes while the id has two digits and 120 with three. The 90 pages 10 to
  // 99 give 10,620 bytes and 187 more bring the map to 33,060, so the loop ends after page 286.
  for (PageId id = 10; bigMap.size() < 33000; ++id) {
    const std::string name = "Page number " + std::to_string(id) + std::string(100, '.');
    ASSERT_EQ(store.addPage("big", id), 0u);
    ASSERT_EQ(store.setPage("big", id, name), 0u);
    bigMap += name + "\n" + std::to_string(id) + "\n";
  }
  // The store takes a map of this size, so what keeps the old one below is the repair's own limit.
  // Every name is listed and has its page, so the rebuilt map would be just as long.
  ASSERT_EQ(store.setPageMap("big", bigMap), 0u);
  ASSERT_EQ(store.addBook("small"), 0u);
  // Comes after "big" and has no pages, so its map turning empty shows that the repair went on
  // past the book it left alone.
  ASSERT_EQ(store.setPageMap("small", "Gone\n10\n"), 0u);
  // A book left alone because of its size is not an error to the caller, who gets 0.
  EXPECT_EQ(repairPageMaps(store), 0u);
  std::string map;
  ASSERT_EQ(store.getPageMap("big", map), 0u);
  EXPECT_EQ(map, bigMap);
  ASSERT_EQ(store.getPageMap("small", map), 0u);
  EXPECT_EQ(map, "");
}

// A map that cannot be written stops the repair with the store's code.
TEST(RepairPageMaps, AFailedWriteStopsWithItsCodeAndBook) {
  // Only the write for "b" is refused; reading is untouched, so planning succeeds and the failure
  // belongs to the second step. The books have no pages, so this also shows that an empty planned
  // map is still written.
  class RefusingStore : public MemoryDataSource {
   public:
    using MemoryDataSource::MemoryDataSource;
    uint32_t setPageMap(const std::string& book, const std::string& map) override {
      if (book == "b") return fail(4025);
      return MemoryDataSource::setPageMap(book, map);
    }
  };
  RefusingStore store(platform::Env::system(), "mem", /*deferred=*/true, 0);
  ASSERT_EQ(store.fullyInitialise(true), 0u);
  for (const char* book : {"a", "b", "c"}) ASSERT_EQ(store.addBook(book), 0u);
  std::vector<PageMapRepair> repairs;
  Failure where;
  ASSERT_EQ(planPageMapRepairs(store, repairs, where), 0u);
  EXPECT_EQ(applyPageMapRepairs(store, repairs, where), 4025u);
  EXPECT_EQ(where.book, "b");
  EXPECT_EQ(repairPageMaps(store), 4025u);
}

// Each repaired map is read back: one that the store gives back other than
// planned stops the check at its book with 9114; a read that fails, with
// its code. A text after a NUL is no difference (no store keeps it).
TEST(CheckPageMapRepairs, AMapThatReadsBackDifferentNamesItsBook) {
  class AlteringStore : public MemoryDataSource {
   public:
    using MemoryDataSource::MemoryDataSource;
    uint32_t getPageMap(const std::string& book, std::string& map) override {
      if (book == failBook) return fail(failCode);
      const uint32_t rc = MemoryDataSource::getPageMap(book, map);
      // Flips the case of the first letter, so "Home" reads back as "home": same length, one bit
      // different. The test for an empty map guards the access to map[0].
      if (book == alterBook && !map.empty()) map[0] ^= 0x20;
      return rc;
    }
    // An empty name matches none of the books, which switches the alteration off; failBook works
    // the same way.
    std::string alterBook;
    std::string failBook;
    uint32_t failCode = 0;
  };
  struct Case {
    const char* name;
    const char* alter;
    const char* failing;
    uint32_t rc;
    const char* book;
  };
  const Case cases[] = {
      {"every map as planned", "", "", 0, ""},
      {"a map changed", "b", "", UPGRADE_REPAIR_MISMATCH, "b"},
      {"a map that cannot be read", "", "c", 4025, "c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AlteringStore store(platform::Env::system(), "mem", /*deferred=*/true, 0);
    ASSERT_EQ(store.fullyInitialise(true), 0u);
    std::vector<PageMapRepair> repairs;
    for (const char* book : {"a", "b", "c"}) {
      ASSERT_EQ(store.addBook(book), 0u);
      ASSERT_EQ(store.addPage(book, 10), 0u);
      ASSERT_EQ(store.setPage(book, 10, "Home\nx"), 0u);
      // The explicit length of 14 is needed to get the text past the NUL into the string: 8 bytes
      // of map, the NUL and the 5 of "after". Without it the string would end at the NUL and the
      // case would test nothing.
      repairs.push_back(PageMapRepair{book, std::string("Home\n10\n\0after", 14), ""});
    }
    Failure where;
    ASSERT_EQ(applyPageMapRepairs(store, repairs, where), 0u);
    // The faults are switched on only after the maps are written, so each case starts from
    // correctly stored maps and only the reading back differs.
    store.alterBook = c.alter;
    store.failBook = c.failing;
    store.failCode = 4025;
    EXPECT_EQ(checkPageMapRepairs(store, repairs, where), c.rc);
    EXPECT_EQ(where.book, c.book);
  }
}

TEST(MarkBooksNew, SetsWordZeroOfEveryLiveBookAndKeepsTheOtherWords) {
  MemoryDataSource target(platform::Env::system(), "mem", /*deferred=*/true, 0);
  ASSERT_EQ(target.fullyInitialise(true), 0u);
  std::vector<BookSyncRecord> before;
  for (uint32_t i = 0; i < 3; ++i) {
    const std::string book = "b" + std::to_string(i);
    ASSERT_EQ(target.addBook(book), 0u);
    BookSyncRecord r{};
    // Gives each word of each book its own value, word 3 of the second book being 203, so a word
    // that was lost, moved or taken from another book would show.
    for (size_t w = 0; w < r.size(); ++w) r[w] = 100 * (i + 1) + static_cast<uint32_t>(w);
    // Two different starting states, neither of them SYNC_NEW, so the marking has to change each
    // live book.
    r[BOOK_STATE] = i == 0 ? SYNC_UNCHANGED : SYNC_MODIFIED;
    ASSERT_EQ(target.setBookSyncRecord(book, r), 0u);
    before.push_back(r);
  }
  ASSERT_EQ(target.addBook("gone"), 0u);
  ASSERT_EQ(target.deleteBook("gone"), 0u);
  BookSyncRecord gone{};
  // The record of a deleted book can still be read. It is taken before the marking to have
  // something to compare with afterwards.
  ASSERT_EQ(target.getBookSyncRecord("gone", gone), 0u);

  ASSERT_EQ(markBooksNew(target), 0u);

  for (uint32_t i = 0; i < 3; ++i) {
    BookSyncRecord after{};
    ASSERT_EQ(target.getBookSyncRecord("b" + std::to_string(i), after), 0u);
    BookSyncRecord expected = before[i];
    expected[BOOK_STATE] = SYNC_NEW;
    EXPECT_EQ(after, expected) << "book " << i;
  }
  BookSyncRecord goneAfter{};
  ASSERT_EQ(target.getBookSyncRecord("gone", goneAfter), 0u);
  EXPECT_EQ(goneAfter, gone);  // not live, so not counted by numBooks
}

TEST(MarkBooksNew, MarksTheBooksOfA3_0LibraryForGood) {
  testing_support::TempFolder temp;
  const std::string root = temp / "My Collection";
  {
    // The inner block ends the life of this store before the folder is opened again, so the second
    // store has to get the records from disk.
    FileDataSource2 target(platform::Env::system(), root, 0, 0, /*deferred=*/true, false);
    ASSERT_EQ(target.fullyInitialise(true), 0u);
    for (const char* book : {"one", "two", "three"}) ASSERT_EQ(target.addBook(book), 0u);
    ASSERT_EQ(target.commitChanges(), 0u);
    // The marking comes after the commit and the test makes no further commit, so markBooksNew
    // must not count on its caller to make the new state last.
    ASSERT_EQ(markBooksNew(target), 0u);
  }
  FileDataSource2 again(platform::Env::system(), root, 0, 0, true, false);
  ASSERT_EQ(again.fullyInitialise(false), 0u);
  for (const char* book : {"one", "two", "three"}) {
    BookSyncRecord r{};
    ASSERT_EQ(again.getBookSyncRecord(book, r), 0u);
    BookSyncRecord expected = newBookSyncRecord();
    expected[BOOK_STATE] = SYNC_NEW;
    EXPECT_EQ(r, expected) << book;
  }
}

// A book whose sync record cannot be written stops the marking with the
// store's code: left unmarked, it would pass for a book already synced.
TEST(MarkBooksNew, ABookRecordThatCannotBeWrittenIsReportedWithItsCode) {
  class RefusingStore : public MemoryDataSource {
   public:
    using MemoryDataSource::MemoryDataSource;
    // Returns the code directly, so the caller can learn of the refusal only from the return
    // value.
    uint32_t setBookSyncRecord(const std::string& book, const BookSyncRecord& record) override {
      if (refuse && book == "b1") return 4039;
      return MemoryDataSource::setBookSyncRecord(book, record);
    }
    // Off while the test writes the starting records, since those go through the same override.
    bool refuse = false;
  };
  RefusingStore target(platform::Env::system(), "mem", /*deferred=*/true, 0);
  ASSERT_EQ(target.fullyInitialise(true), 0u);
  for (const char* book : {"b0", "b1", "b2"}) {
    ASSERT_EQ(target.addBook(book), 0u);
    BookSyncRecord synced{};
    synced[BOOK_STATE] = SYNC_UNCHANGED;
    ASSERT_EQ(target.setBookSyncRecord(book, synced), 0u);
  }
  target.refuse = true;
  EXPECT_EQ(markBooksNew(target), 4039u);
  // Books are marked in order and nothing is taken back: b0 is already new when b1 is refused, and
  // b2 is not reached.
  const uint32_t expected[] = {SYNC_NEW, SYNC_UNCHANGED, SYNC_UNCHANGED};
  for (uint32_t i = 0; i < 3; ++i) {
    BookSyncRecord after{};
    ASSERT_EQ(target.getBookSyncRecord("b" + std::to_string(i), after), 0u);
    EXPECT_EQ(after[BOOK_STATE], expected[i]) << "book " << i;
  }
}

// ---- The 2.0 fixture folder -------------------------------------------------------

class TwoZeroFolderTest : public ::testing::Test {
 protected:
  // Members are built in the order they are declared, and folder is made from temp, so temp must
  // stay above it.
  testing_support::TempFolder temp;
  testing_support::FaultEnv env{platform::Env::system()};
  std::string folder = temp / "tessary";

  void SetUp() override {
    // The tests change the library, so each one works on its own copy and the shared fixture stays
    // as it is.
    testing_support::copyTree(testing_support::fixturePath("tessary20/basic"), folder);
  }
  std::unique_ptr<AdvantageDataSource> open() {
    // The source works through the fixture's env, which outlives it because fixture members are
    // destroyed after the test body has ended.
    auto source = std::make_unique<AdvantageDataSource>(env, folder, 0, false, 1);
    EXPECT_EQ(source->fullyInitialise(false), 0u);
    return source;
  }
};

TEST_F(TwoZeroFolderTest, EncryptedBookIsFoundThroughTheMadeUpCountLines) {
  {
    auto source = open();
    bool noneEncrypted = true;
    std::string failedBook;
    EXPECT_EQ(checkForEncryptedBooks(*source, noneEncrypted, failedBook), 0u);
    EXPECT_FALSE(noneEncrypted);
    // Writes the book list again without Secret. The other three books remain, so the changed
    // answer below comes from that one book.
    ASSERT_EQ(source->writeLibraryRecord(RECORD_BOOK_LIST, "Garden\nMessy\nLong\n"), 0u);
  }
  auto without = open();
  // Starts as false this time, so that the check must set it to true.
  bool noneEncrypted = false;
  std::string failedBook;
  EXPECT_EQ(checkForEncryptedBooks(*without, noneEncrypted, failedBook), 0u);
  EXPECT_TRUE(noneEncrypted);
}

TEST_F(TwoZeroFolderTest, RepairPageMapsRebuildsEveryBookFromItsPageRecords) {
  {
    auto source = open();
    EXPECT_EQ(repairPageMaps(*source), 0u);
  }
  // Opened anew after the first source is gone, so the maps compared are those that reached the
  // folder.
  auto source = open();
  const std::vector<std::pair<std::string, std::string>> maps = {
      {"Garden", "Home\n10\nTomatoes\n11\n"},
      {"Secret", "Home\n10\n"},
      // Gone has no record, Dup takes the later of its two pages, Stray and
      // Ghost were never listed, the empty page has no name.
      {"Messy", "Home\n10\nDup\n13\n"},
      {"Long", "Long\n10\n"},
  };
  for (const auto& [book, expected] : maps) {
    std::string map;
    ASSERT_EQ(source->getPageMap(book, map), 0u);
    EXPECT_EQ(map, expected) << book;
  }
}

}  // namespace
