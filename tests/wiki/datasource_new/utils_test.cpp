// Page-map utilities: entry reading, look-ups, in-place edits with their
// codes, the title hash and table, rebuildPageMap and findDuplicateStamps
// over a memory store.
#include "wiki/datasource_new/utils.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "platform/env.h"
#include "tests/support/fault_env.h"
#include "wiki/datasource_new/core_types.h"
#include "wiki/datasource_new/memory_datasource.h"

namespace {

struct Entry {
  std::string name;
  PageId id;
  bool operator==(const Entry&) const = default;
};

// Reads entries from the start until the map ends or reading fails; code is
// the result of the last call.
std::vector<Entry> readAll(const std::string& map, uint32_t& code) {
  std::vector<Entry> entries;
  size_t cursor = 0;
  for (;;) {
    bool found = false;
    std::string name;
    PageId id = -1;
    code = readPageMapEntry(map, cursor, found, name, id);
    if (code != 0 || !found) return entries;
    entries.push_back({name, id});
  }
}

// A readable map of exactly `length` bytes (length >= 4), ids from 1000 up.
std::string mapOfLength(size_t length) {
  std::string map;
  PageId id = 1000;
  while (length - map.size() > 140) {
    map += std::string(100, 'n') + "\n" + std::to_string(id++) + "\n";
  }
  const std::string idText = std::to_string(id);
  map += std::string(length - map.size() - idText.size() - 2, 'z') + "\n" + idText + "\n";
  return map;
}

// ---- readPageMapEntry --------------------------------------------------------

// Texts are stored with CR LF and read back with LF: only a CR right before
// an LF belongs to a line end.
TEST(LineEnds, LfBecomesCrLfAndOnlyCrLfBecomesLf) {
  struct Case {
    std::string text;   // as held in memory
    std::string bytes;  // withCrLf(text)
    std::string back;   // withoutCrLf(bytes)
  };
  const Case cases[] = {
      {"", "", ""},
      {"a", "a", "a"},
      {"\n", "\r\n", "\n"},
      {"a\nb\n", "a\r\nb\r\n", "a\nb\n"},
      {"\n\n", "\r\n\r\n", "\n\n"},
      {"a\r", "a\r", "a\r"},
      {"\r\n", "\r\r\n", "\r\n"},
      {"x\r\ry", "x\r\ry", "x\r\ry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(withCrLf(c.text), c.bytes);
    EXPECT_EQ(withoutCrLf(c.bytes), c.back);
  }
  EXPECT_EQ(withoutCrLf("\r\r\n\r"), "\r\n\r");
}

TEST(ReadPageMapEntry, ReadsEntriesByTheLineRules) {
  const std::string name127(127, 'a');
  struct Case {
    const char* what;
    std::string map;
    std::vector<Entry> entries;
    uint32_t code;
  };
  const std::vector<Case> cases = {
      {"empty text", "", {}, 0},
      {"two entries", "Home\n10\nNotes\n11\n", {{"Home", 10}, {"Notes", 11}}, 0},
      {"empty name line ends the map", "Home\n10\n\nNotes\n11\n", {{"Home", 10}}, 0},
      {"NUL ends the map", std::string("Home\n10\n\0Notes\n11\n", 18), {{"Home", 10}}, 0},
      {"last id line without LF", "Home\n10", {{"Home", 10}}, 0},
      {"CR before LF belongs to the name", "Home\r\n10\r\n", {{"Home\r", 10}}, 0},
      {"leading digits only",
       "A\n12abc\nB\n 7\nC\nxyz\nD\n+5\n",
       {{"A", 12}, {"B", 7}, {"C", 0}, {"D", 5}},
       0},
      {"id past 32 bits saturates", "A\n99999999999\n", {{"A", std::numeric_limits<int32_t>::max()}}, 0},
      {"name without id line", "Home\n10\nBroken\n", {{"Home", 10}}, RC_MAP_NO_ID_LINE},
      {"name at the very end", "Home\n10\nBroken", {{"Home", 10}}, RC_MAP_NO_ID_LINE},
      {"empty id line", "Home\n\n", {}, RC_MAP_NO_ID_LINE},
      {"negative id", "Home\n10\nBad\n-3\nLater\n12\n", {{"Home", 10}}, RC_MAP_NEGATIVE_ID},
      {"name of 127 bytes", name127 + "\n10\n", {{name127, 10}}, 0},
      // A line is read whole: a tail of a long name is never taken for the
      // id line, and the entries after it keep their ids.
      {"name of 130 bytes", name127 + "X42\n10\nB\n11\n", {{name127 + "X42", 10}, {"B", 11}}, 0},
      {"name of exactly 128 bytes", name127 + "X\n10\n", {{name127 + "X", 10}}, 0},
      {"id line of 200 bytes", "A\n" + std::string(199, ' ') + "7\nB\n8\n", {{"A", 7}, {"B", 8}}, 0},
  };
  for (const Case& c : cases) {
    setLastErrorCode(0);
    uint32_t code = 0;
    EXPECT_EQ(c.entries, readAll(c.map, code)) << c.what;
    EXPECT_EQ(c.code, code) << c.what;
    EXPECT_EQ(c.code, lastErrorCode()) << c.what;
    // readPageMapEntries reads the same entries and stops with the same code.
    std::vector<PageMapEntry> listed;
    EXPECT_EQ(c.code, readPageMapEntries(c.map, listed)) << c.what;
    std::vector<Entry> same;
    for (const PageMapEntry& e : listed) same.push_back({e.name, e.id});
    EXPECT_EQ(c.entries, same) << c.what;
  }
}

TEST(ReadPageMapEntry, CursorMovesPastEachEntryAndStaysOnFailure) {
  const std::string map = "A\n1\nB\n";
  size_t cursor = 0;
  bool found = false;
  std::string name;
  PageId id = 0;
  ASSERT_EQ(0u, readPageMapEntry(map, cursor, found, name, id));
  EXPECT_EQ(4u, cursor);
  EXPECT_EQ(uint32_t{RC_MAP_NO_ID_LINE}, readPageMapEntry(map, cursor, found, name, id));
  EXPECT_EQ(4u, cursor);
  EXPECT_EQ("A", name) << "out-values untouched on failure";
  EXPECT_EQ(1, id);
}

// ---- Look-ups ---------------------------------------------------------------

// The stored-map reading the 3.0 store loads pages with differs from
// readPageMapEntry: every line end counts, empty and long names are names,
// negative ids stay.
TEST(ListStoredPageMap, ReadsEveryNameLineWithItsIdLine) {
  struct Case {
    std::string map;
    uint32_t code;
    std::vector<std::pair<std::string, PageId>> entries;  // what is read, also on failure
  };
  const std::string longName(200, 'n');
  const Case cases[] = {
      {"", RC_OK, {}},
      {"Home\n10\nWork\n11\n", RC_OK, {{"Home", 10}, {"Work", 11}}},
      {"Home\r\n10\rWork\r11\r\n", RC_OK, {{"Home", 10}, {"Work", 11}}},
      {"\n12\n", RC_OK, {{"", 12}}},
      {longName + "\n13\n", RC_OK, {{longName, 13}}},
      {"Minus\n-3\nBig\n99999999999\nNone\nx\n", RC_OK, {{"Minus", -3}, {"Big", INT32_MAX}, {"None", 0}}},
      {"Home\n10\nWork\n", RC_MAP_NO_ID_LINE, {{"Home", 10}}},
      // An id line without its line end is no line.
      {"Home\n10", RC_MAP_NO_ID_LINE, {}},
      {"Home\n10\nAgain\n10\n", RC_MAP_NO_ID_LINE, {{"Home", 10}}},
  };
  for (const Case& c : cases) {
    setLastErrorCode(0);
    std::vector<PageMapEntry> entries{{"stale", 1}};
    EXPECT_EQ(c.code, listStoredPageMap(c.map, entries)) << c.map;
    EXPECT_EQ(c.code, lastErrorCode()) << c.map;
    std::vector<std::pair<std::string, PageId>> read;
    for (const PageMapEntry& e : entries) read.emplace_back(e.name, e.id);
    EXPECT_EQ(c.entries, read) << c.map;
  }
}

TEST(PageMapLookups, FindTheFirstMatchingEntryOrAnswerTheirCodes) {
  const std::string map = "Home\n10\nNotes\n11\nHome\n12\nTwin\n11\n";
  std::string name;
  PageId id = -1;
  bool exists = false;

  ASSERT_EQ(0u, getPageNameById(map, 11, name));
  EXPECT_EQ("Notes", name);
  ASSERT_EQ(0u, getPageIdByName(map, "Home", id));
  EXPECT_EQ(10, id);
  ASSERT_EQ(0u, pageNameExists(map, "Twin", exists));
  EXPECT_TRUE(exists);
  ASSERT_EQ(0u, pageNameExists(map, "home", exists));
  EXPECT_FALSE(exists) << "names compare byte for byte";

  name = "keep";
  id = -1;
  EXPECT_EQ(uint32_t{RC_MAP_ID_NOT_FOUND}, getPageNameById(map, 13, name));
  EXPECT_EQ(uint32_t{RC_MAP_NAME_NOT_FOUND}, getPageIdByName(map, "Nope", id));
  EXPECT_EQ("keep", name);
  EXPECT_EQ(-1, id);
}

TEST(PageMapLookups, ReadingFailuresEndTheSearchOnlyWhenReached) {
  const std::string noIdLine = "Home\n10\nBroken\n";
  const std::string negative = "Home\n10\nBad\n-3\nLater\n12\n";
  std::string name;
  PageId id = 0;
  bool exists = false;
  EXPECT_EQ(0u, getPageNameById(noIdLine, 10, name));
  EXPECT_EQ(uint32_t{RC_MAP_NO_ID_LINE}, getPageNameById(noIdLine, 11, name));
  EXPECT_EQ(uint32_t{RC_MAP_NO_ID_LINE}, getPageIdByName(noIdLine, "Broken", id));
  EXPECT_EQ(0u, getPageIdByName(negative, "Home", id));
  EXPECT_EQ(uint32_t{RC_MAP_NEGATIVE_ID}, getPageIdByName(negative, "Later", id));
  EXPECT_EQ(uint32_t{RC_MAP_NEGATIVE_ID}, getPageNameById(negative, 12, name));
  EXPECT_EQ(uint32_t{RC_MAP_NEGATIVE_ID}, pageNameExists(negative, "Nope", exists));
}

// ---- Edits -------------------------------------------------------------------

TEST(RemovePageFromMap, RemovesTheFirstEntryWithTheIdInPlace) {
  struct Case {
    std::string map;
    PageId id;
    uint32_t code;
    std::string after;
  };
  const std::vector<Case> cases = {
      {"A\n1\nB\n2\nC\n3\n", 2, 0, "A\n1\nC\n3\n"},
      {"A\n1\nB\n2\nC\n3\n", 1, 0, "B\n2\nC\n3\n"},
      {"A\n1\nB\n2\nC\n3\n", 3, 0, "A\n1\nB\n2\n"},
      {"A\n1\nB\n1\n", 1, 0, "B\n1\n"},
      {"A\n1\nB\n2", 2, 0, "A\n1\n"},
      {std::string("A\n1\nB\n2\n\0tail", 13), 1, 0, std::string("B\n2\n\0tail", 9)},
      {"A\n1\nB\n2\n", 3, RC_MAP_NAME_NOT_FOUND, "A\n1\nB\n2\n"},
      {"A\n1\nB\n", 3, RC_MAP_NO_ID_LINE, "A\n1\nB\n"},
  };
  for (const Case& c : cases) {
    std::string map = c.map;
    EXPECT_EQ(c.code, removePageFromMap(map, c.id)) << c.map << " id " << c.id;
    EXPECT_EQ(c.after, map) << c.map << " id " << c.id;
  }
}

TEST(AddPageToMap, AppendsOrAnswersTakenIdAndName) {
  std::string map;
  ASSERT_EQ(0u, addPageToMap(map, 10, "Home", false));
  EXPECT_EQ("Home\n10\n", map);
  EXPECT_EQ(uint32_t{RC_MAP_ID_TAKEN}, addPageToMap(map, 10, "Other", false));
  EXPECT_EQ(uint32_t{RC_MAP_NAME_TAKEN}, addPageToMap(map, 11, "Home", false));
  EXPECT_EQ("Home\n10\n", map);
  ASSERT_EQ(0u, addPageToMap(map, 11, "Home", true));
  EXPECT_EQ("Home\n10\nHome\n11\n", map);
  EXPECT_EQ(uint32_t{RC_MAP_ID_TAKEN}, addPageToMap(map, 11, "New", true));
}

TEST(AddPageToMap, UnreadableMapIsRefused) {
  std::string map = "Home\n10\nBroken\n";
  EXPECT_EQ(uint32_t{RC_MAP_ID_TAKEN}, addPageToMap(map, 11, "New", true));
  EXPECT_EQ(uint32_t{RC_MAP_ID_TAKEN}, lastErrorCode());
  EXPECT_EQ("Home\n10\nBroken\n", map);
}

TEST(AddPageToMap, EntryGoesWhereReadersSeeTheEnd) {
  std::string map("A\n1\n\0hidden\n2\n", 14);
  ASSERT_EQ(0u, addPageToMap(map, 2, "B", false));
  EXPECT_EQ("A\n1\nB\n2\n", map);
}

// Found by fuzz_page_map: the entry was glued to a last id line that had no
// LF (the end of the text, or a NUL, right after it), so readers lost it and
// the map no longer read; after an empty name line readers never saw it.
TEST(AddPageToMap, EntryStartsALineOfItsOwnWhereReadersStop) {
  const std::string longLine(127, '1');
  struct Case {
    std::string map;
    std::string after;
  } cases[] = {
      {"Home\n10", "Home\n10\nCake\n11\n"},
      {std::string("Home\n10\0junk", 12), "Home\n10\nCake\n11\n"},
      {"Home\n10\n\nLost\n12\n", "Home\n10\nCake\n11\n"},
      // A last line of any length that ends the text is open.
      {"Home\n" + longLine + "x", "Home\n" + longLine + "x\nCake\n11\n"},
      {"Home\n" + longLine, "Home\n" + longLine + "\nCake\n11\n"},
  };
  for (const Case& c : cases) {
    std::string map = c.map;
    ASSERT_EQ(0u, addPageToMap(map, 11, "Cake", false)) << c.map;
    EXPECT_EQ(c.after, map) << c.map;
    PageId id = 0;
    ASSERT_EQ(0u, getPageIdByName(map, "Cake", id)) << c.map;
    EXPECT_EQ(11, id);
    std::string name;
    ASSERT_EQ(0u, getPageNameById(map, 11, name)) << c.map;
    EXPECT_EQ("Cake", name);
  }
  std::string map = "A\n1";
  ASSERT_EQ(0u, changePageId(map, "A", 5));
  ASSERT_EQ(0u, changePageId(map, "A", 6));
  EXPECT_EQ("A\n6\n", map);
}

TEST(AddPageToMap, MapMayGrowTo32767BytesButNotReach32768) {
  const std::string entry = "N\n5\n";
  std::string fits = mapOfLength(kPageMapSizeLimit - 1 - entry.size());
  ASSERT_EQ(0u, addPageToMap(fits, 5, "N", false));
  EXPECT_EQ(kPageMapSizeLimit - 1, fits.size());

  const std::string full = mapOfLength(kPageMapSizeLimit - entry.size());
  std::string map = full;
  EXPECT_EQ(uint32_t{RC_MAP_TOO_LONG}, addPageToMap(map, 5, "N", false));
  EXPECT_EQ(full, map);
}

TEST(ChangePageId, MovesTheNameToTheNewIdAtTheEnd) {
  std::string map = "A\n1\nB\n2\nC\n3\n";
  ASSERT_EQ(0u, changePageId(map, "A", 7));
  EXPECT_EQ("B\n2\nC\n3\nA\n7\n", map);
  ASSERT_EQ(0u, changePageId(map, "C", 3));
  EXPECT_EQ("B\n2\nA\n7\nC\n3\n", map);
}

// A failed move keeps the entry: a page whose name vanished from the map could
// no longer be reached.
TEST(ChangePageId, FailureLeavesTheMapAsItWas) {
  // "Short" at id 99999999 needs 7 bytes more than the map has room for.
  const std::string nearlyFull = "Short\n1\n" + mapOfLength(kPageMapSizeLimit - 1 - 8);
  struct Case {
    std::string map;
    std::string name;
    PageId newId;
    uint32_t code;
  };
  const std::vector<Case> cases = {
      {"A\n1\nB\n2\n", "Z", 9, RC_MAP_NAME_NOT_FOUND},
      {"A\n1\nB\n2\n", "A", 2, RC_MAP_ID_TAKEN},
      {"A\n1\nB\n2\nA\n3\n", "A", 5, RC_MAP_NAME_TAKEN},
      {nearlyFull, "Short", 99999999, RC_MAP_TOO_LONG},
  };
  for (const Case& c : cases) {
    std::string map = c.map;
    EXPECT_EQ(c.code, changePageId(map, c.name, c.newId)) << c.name;
    EXPECT_EQ(c.map, map) << c.name;
  }
}

// ---- Title hash and table ----------------------------------------------------

TEST(PageTitleHash, ShiftsInSignedBytesAndFoldsTheTopBits) {
  const std::vector<std::pair<std::string, uint32_t>> cases = {
      {"", 0},
      {"A", 0x41},
      {"ab", 0xc82},
      {"\xE9", 0x0fffff19},  // -23: every top bit set at once
      {"Tessary Home Page", 0x421de5},
      {"The quick brown fox jumps over", 0x560e532},
  };
  for (const auto& [title, hash] : cases) EXPECT_EQ(hash, pageTitleHash(title)) << title;
}

TEST(PageTitleTable, ListsBucketsInOrderAndKeepsTheLastIdOfATitle) {
  PageTitleTable table;
  table.add("ab", 10);  // bucket 2
  table.add("A", 11);   // bucket 1
  table.add("Aa", 12);  // bucket 1, after "A"
  table.add("@", 13);   // bucket 0
  table.add("A", 14);   // seen again: keeps its place, takes the later id
  EXPECT_EQ("@\n13\nA\n14\nAa\n12\nab\n10\n", table.pageMapText());
}

TEST(PageTitleOf, TakesTheFirstLineUpTo127Bytes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Title\nbody", "Title"},
      {"Title\r\nbody", "Title"},
      {std::string("Ti\0tle", 6), "Ti"},
      {"\nbody", ""},
      {"", ""},
      {std::string(200, 'q'), std::string(127, 'q')},
  };
  for (const auto& [text, title] : cases) EXPECT_EQ(title, pageTitleOf(text)) << text;
}

// ---- Store-level functions ---------------------------------------------------

class StoreUtilsTest : public testing::Test {
 protected:
  StoreUtilsTest() {
    env_.setNowSeconds(1700000000);
    EXPECT_EQ(0u, store_.addBook("B"));
  }

  void addPage(PageId page, const std::string& text) {
    ASSERT_EQ(0u, store_.addPage("B", page));
    ASSERT_EQ(0u, store_.setPage("B", page, text));
  }
  std::string pageMap() {
    std::string map;
    EXPECT_EQ(0u, store_.getPageMap("B", map));
    return map;
  }

  testing_support::FaultEnv env_{platform::Env::system()};
  MemoryDataSource store_{env_, "mem", true, 0};
};

TEST_F(StoreUtilsTest, RebuildKeepsTheLastPageOfATitleAndSkipsDeletedPages) {
  addPage(10, "Alpha\nfirst");
  addPage(11, "Beta");
  addPage(12, "Alpha\r\nagain");
  ASSERT_EQ(0u, store_.deletePage("B", 11));
  ASSERT_EQ(0u, rebuildPageMap(store_, "B"));
  EXPECT_EQ("Alpha\n12\n", pageMap());
  BookSyncRecord r{};
  ASSERT_EQ(0u, store_.getBookSyncRecord("B", r));
  EXPECT_EQ(uint32_t{SYNC_MODIFIED}, r[BOOK_PROPERTY_STATE]) << "stored through setPageMap";
}

// An entry with an empty name would end the map for every reader and hide
// the pages after it.
TEST_F(StoreUtilsTest, RebuildSkipsPagesWhoseFirstLineIsEmpty) {
  addPage(10, "\nno title");
  addPage(11, "");
  addPage(12, "Later");
  ASSERT_EQ(0u, rebuildPageMap(store_, "B"));
  EXPECT_EQ("Later\n12\n", pageMap());
  PageId id = 0;
  EXPECT_EQ(0u, getPageIdByName(pageMap(), "Later", id));
}

TEST_F(StoreUtilsTest, RebuildOrdersEntriesByBucketAndCutsLongTitles) {
  addPage(10, "ab");                   // bucket 2
  addPage(11, std::string(130, 'A'));  // 127 'A's: bucket 33
  addPage(12, "A");                    // bucket 1
  ASSERT_EQ(0u, rebuildPageMap(store_, "B"));
  EXPECT_EQ("A\n12\nab\n10\n" + std::string(127, 'A') + "\n11\n", pageMap());
}

// Nothing is cut: a map that does not fit is refused and the old one stays.
TEST_F(StoreUtilsTest, RebuildThatWouldNotFitIsRefusedAndKeepsTheStoredMap) {
  ASSERT_EQ(0u, store_.setPageMap("B", "Old\n10\n"));
  for (PageId page = 10; page < 10 + 300; ++page) {
    addPage(page, std::to_string(page) + std::string(120, 't'));
  }
  EXPECT_EQ(uint32_t{RC_MAP_TOO_LONG}, rebuildPageMap(store_, "B"));
  EXPECT_EQ(uint32_t{RC_MAP_TOO_LONG}, lastErrorCode());
  EXPECT_EQ("Old\n10\n", pageMap());
}

// A store whose getPage fails for one page with a code of its own.
class FailingPageStore : public MemoryDataSource {
 public:
  using MemoryDataSource::MemoryDataSource;
  uint32_t getPage(const std::string& book, PageId page, std::string& text) override {
    if (page == failingPage) return fail(5009);
    return MemoryDataSource::getPage(book, page, text);
  }
  PageId failingPage = -1;
};

TEST_F(StoreUtilsTest, RebuildEndsWithAGetPageFailureOtherThanAMissingPage) {
  FailingPageStore store(env_, "mem", true, 0);
  ASSERT_EQ(0u, store.addBook("B"));
  ASSERT_EQ(0u, store.setPageMap("B", "Old\n10\n"));
  for (PageId page : {10, 11}) {
    ASSERT_EQ(0u, store.addPage("B", page));
    ASSERT_EQ(0u, store.setPage("B", page, "T" + std::to_string(page)));
  }
  store.failingPage = 11;
  EXPECT_EQ(5009u, rebuildPageMap(store, "B"));
  std::string map;
  ASSERT_EQ(0u, store.getPageMap("B", map));
  EXPECT_EQ("Old\n10\n", map);
}

TEST_F(StoreUtilsTest, RebuildOfAnEmptyOrUnknownBook) {
  ASSERT_EQ(0u, store_.setPageMap("B", "Old\n10\n"));
  ASSERT_EQ(0u, rebuildPageMap(store_, "B"));
  EXPECT_EQ("", pageMap());
  EXPECT_EQ(uint32_t{RC_NO_SUCH_BOOK}, rebuildPageMap(store_, "Nope"));
}

TEST_F(StoreUtilsTest, DuplicateStampsAreListedAsPairsInIterationOrder) {
  for (PageId page : {10, 11, 12, 13, 14}) addPage(page, "p");
  const std::vector<std::pair<PageId, uint64_t>> stamps = {
      {10, 0x100000001ULL}, {11, 0x200000001ULL}, {12, 0x100000001ULL}, {13, 0x100000001ULL}, {14, 1}};
  for (const auto& [page, stamp] : stamps) {
    PageSyncRecord r{};
    ASSERT_EQ(0u, store_.getPageSyncRecord("B", page, r));
    r[PAGE_CREATION_STAMP] = stamp;
    ASSERT_EQ(0u, store_.setPageSyncRecord("B", page, r));
  }
  ASSERT_EQ(0u, store_.deletePage("B", 13));  // deleted pages take part
  std::vector<PageId> first = {1}, second = {2};
  ASSERT_EQ(0u, findDuplicateStamps(store_, "B", first, second));
  EXPECT_EQ((std::vector<PageId>{1, 10, 10, 12}), first) << "appended after what was there";
  EXPECT_EQ((std::vector<PageId>{2, 12, 13, 13}), second);
}

TEST_F(StoreUtilsTest, DuplicateStampsOfAnUnknownBookAnswerNoSuchBook) {
  std::vector<PageId> first, second;
  EXPECT_EQ(uint32_t{RC_NO_SUCH_BOOK}, findDuplicateStamps(store_, "Nope", first, second));
  EXPECT_TRUE(first.empty());
  EXPECT_TRUE(second.empty());
}

}  // namespace
