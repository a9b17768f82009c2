// Fuzz target: the page-map readers and editors of utils.h (entry reader,
// look-ups, remove/add/change, the id parser, the title table, the CR LF
// conversions) and rebuildPageMap over an in-memory book whose pages are
// the input's parts.
//
// Input: 4 bytes little-endian page id, 1 flag byte, then the map text; the
// name used for look-ups is the flag-selected line of the text. Parts after
// the map text (see fuzz_support.h) are page texts for the rebuild.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "wiki/datasource_new/memory_datasource.h"
#include "wiki/datasource_new/utils.h"

namespace {

struct MapEntry {
  std::string name;
  PageId id;
};

// Every entry the readers see, or false when reading fails part-way.
bool readAll(const std::string& map, std::vector<MapEntry>& out) {
  // On a false return, out still holds the entries read before the failure, so callers must not
  // take it for the whole map.
  out.clear();
  size_t cursor = 0;
  for (;;) {
    bool found = false;
    MapEntry e;
    const size_t before = cursor;
    if (readPageMapEntry(map, cursor, found, e.name, e.id) != 0) return false;
    if (!found) return true;
    // Each entry found must move the cursor forward, or this loop would not end; the last entry
    // may leave it exactly at the end of the text.
    FUZZ_CHECK(cursor > before && cursor <= map.size());
    FUZZ_CHECK(!e.name.empty() && e.name.find('\n') == std::string::npos);
    FUZZ_CHECK(e.id >= 0);
    out.push_back(e);
  }
}

// Counts lines from 0 by skipping that many LFs: "a\nb\nc" with which = 1 gives "b". Text with too
// few lines gives "", and a CR before the LF stays in the result.
std::string lineAt(const std::string& text, unsigned which) {
  size_t start = 0;
  for (unsigned i = 0; i < which; ++i) {
    const size_t lf = text.find('\n', start);
    if (lf == std::string::npos) return "";
    start = lf + 1;
  }
  const size_t end = text.find('\n', start);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Runs each edit on its own copy of the map. An edit that succeeds must show its result through
// the readers, and one that fails must leave its copy unchanged.
void checkEdits(const std::string& map, PageId id, const std::string& name, uint8_t flags) {
  std::vector<MapEntry> entries;
  const bool readable = readAll(map, entries);

  std::string found;
  (void)getPageNameById(map, id, found);
  PageId foundId = 0;
  (void)getPageIdByName(map, name, foundId);
  bool exists = false;
  // The two answers are compared only for a map that reads to its end; otherwise entries is just
  // the part before the failure.
  if (pageNameExists(map, name, exists) == 0 && readable) {
    bool listed = false;
    for (const MapEntry& e : entries) listed = listed || e.name == name;
    FUZZ_CHECK(exists == listed);
  }

  std::string removed = map;
  if (removePageFromMap(removed, id) == 0) {
    FUZZ_CHECK(removed.size() < map.size());
  } else {
    FUZZ_CHECK(removed == map);
  }

  // addPageToMap's precondition: no LF, no NUL in the name.
  std::string cleanName = name;
  // Replacing characters instead of dropping them keeps the length, so the length test below
  // judges the same size as the input name had.
  for (char& c : cleanName) {
    if (c == '\n' || c == '\0') c = '_';
  }
  if (!cleanName.empty() && cleanName.size() <= kPageNameMaxLength && id >= 0) {
    std::string grown = map;
    const bool allowDuplicate = flags & 1;
    if (addPageToMap(grown, id, cleanName, allowDuplicate) == 0) {
      FUZZ_CHECK(grown.size() < kPageMapSizeLimit);
      std::string back;
      FUZZ_CHECK(getPageNameById(grown, id, back) == 0);
      FUZZ_CHECK(back == cleanName);
      std::vector<MapEntry> after;
      // The whole grown map has to read, so addPageToMap must refuse a map that breaks part-way
      // instead of appending to it. The new entry must also come last.
      FUZZ_CHECK(readAll(grown, after));
      FUZZ_CHECK(!after.empty() && after.back().name == cleanName && after.back().id == id);
    } else {
      FUZZ_CHECK(grown == map);
    }
    std::string moved = map;
    if (changePageId(moved, cleanName, id) == 0) {
      PageId back = -1;
      FUZZ_CHECK(getPageIdByName(moved, cleanName, back) == 0);
    } else {
      FUZZ_CHECK(moved == map);
    }
  }
}

// Turns each text into a title and gives the non-empty ones ids from 10 upward; the map text the
// table makes of them must then read without error.
void checkTitles(const std::vector<std::string>& texts) {
  PageTitleTable table;
  std::vector<std::string> titles;
  PageId id = 10;
  for (const std::string& text : texts) {
    const std::string title = pageTitleOf(text);
    FUZZ_CHECK(title.size() <= kPageNameMaxLength);
    // The explicit length 3 puts the NUL into the searched set; a plain literal would end before
    // it.
    FUZZ_CHECK(title.find_first_of(std::string("\r\n\0", 3)) == std::string::npos);
    (void)pageTitleHash(title);
    if (!title.empty()) table.add(title, id++);
  }
  std::vector<MapEntry> entries;
  FUZZ_CHECK(readAll(table.pageMapText(), entries));
}

// Fills a book with one page per text, ids from 10 upward, and rebuilds its map. Success must give
// a readable map below the size limit, and failure must leave the earlier map in place. A page the
// source refuses ends the check early.
void checkRebuild(const std::vector<std::string>& texts, uint8_t flags) {
  MemoryDataSource source(fuzz::fuzzEnv(), "", (flags & 2) != 0, 0);
  const std::string book = "Book";
  if (source.addBook(book) != 0) return;
  PageId id = 10;
  for (const std::string& text : texts) {
    if (source.addPage(book, id) != 0 || source.setPage(book, id, text) != 0) return;
    ++id;
  }
  std::string before;
  FUZZ_CHECK(source.getPageMap(book, before) == 0);
  std::string after;
  if (rebuildPageMap(source, book) == 0) {
    FUZZ_CHECK(source.getPageMap(book, after) == 0);
    std::vector<MapEntry> entries;
    FUZZ_CHECK(readAll(after, entries));
    FUZZ_CHECK(after.size() < kPageMapSizeLimit);
  } else {
    FUZZ_CHECK(source.getPageMap(book, after) == 0);
    FUZZ_CHECK(after == before);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Four id bytes and the flag byte are required; the map text may be empty. splitParts returns at
  // least one part, so parts[0] exists even then.
  if (size < 5) return 0;
  int32_t id = 0;
  std::memcpy(&id, data, sizeof id);
  const uint8_t flags = data[4];
  std::vector<std::string> parts = fuzz::splitParts(data + 5, size - 5);
  const std::string& map = parts[0];

  const std::string name = lineAt(map, static_cast<unsigned>(flags >> 2) * 2);
  (void)parsePageMapId(name);
  (void)parsePageMapId(lineAt(map, 1));
  checkEdits(map, id, name, flags);

  // Only this direction must restore the text exactly; the reverse order below is merely run.
  FUZZ_CHECK(withoutCrLf(withCrLf(map)) == map);
  (void)withCrLf(withoutCrLf(map));

  // An input with no further parts uses the map text as its one page, so the title and rebuild
  // checks still have something to work on.
  std::vector<std::string> texts(parts.begin() + 1, parts.end());
  if (texts.empty()) texts.push_back(map);
  checkTitles(texts);
  // The cap bounds the cost of a rebuild, which adds and stores every page; the title check runs
  // for any number of texts.
  if (texts.size() <= 64) checkRebuild(texts, flags);
  return 0;
}
