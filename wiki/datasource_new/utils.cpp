// Page-map utilities. The map is handled as the readers of stored maps see
// it: whole lines, text ending at the first NUL. Edits work on a
// copy and replace the caller's map only when they succeed.
#include "wiki/datasource_new/utils.h"

#include <cassert>
#include <cstdint>
#include <limits>
#include <unordered_map>

#include "wiki/datasource_new/datasource.h"
#include "wiki/datasource_new/text_coding.h"

namespace {

// The length of the map as readers see it: up to the first NUL.
size_t visibleLength(const std::string& map) {
  const size_t nul = map.find('\0');
  return nul == std::string::npos ? map.size() : nul;
}

// One line from cursor, whole: up to LF, NUL or end. The cursor moves past
// the LF. A line is never cut at a length: a long name line cut in two would
// make its tail the id line and shift every entry after it.
std::string readLine(const std::string& map, size_t& cursor) {
  const size_t end = visibleLength(map);
  const size_t start = cursor;
  while (cursor < end && map[cursor] != '\n') ++cursor;
  std::string line = map.substr(start, cursor - start);
  if (cursor < end) ++cursor;  // past the LF
  return line;
}

// Calls visit(name, id, entryStart, entryEnd) for every entry until it
// returns true (then 0 with found true) or the map ends (0, found false).
template <typename Visit>
[[nodiscard]] uint32_t scanMap(const std::string& map, bool& found, Visit visit) {
  size_t cursor = 0;
  for (;;) {
    const size_t start = cursor;
    bool more = false;
    std::string name;
    PageId id = 0;
    if (uint32_t rc = readPageMapEntry(map, cursor, more, name, id)) return rc;
    if (!more) {
      found = false;
      return RC_OK;
    }
    if (visit(name, id, start, cursor)) {
      found = true;
      return RC_OK;
    }
  }
}

std::string entryText(const std::string& name, PageId id) { return name + "\n" + std::to_string(id) + "\n"; }

}  // namespace

int64_t parsePageMapId(const std::string& line) { return decimalHeld32(line, Blanks::kSpaceTab); }

[[nodiscard]] uint32_t listStoredPageMap(const std::string& map, std::vector<PageMapEntry>& entries) {
  entries.clear();
  std::unordered_map<PageId, size_t> seen;
  const std::vector<std::string> lines = splitTextLines(map, false);
  for (size_t i = 0; i < lines.size(); i += 2) {
    if (i + 1 >= lines.size()) return fail(RC_MAP_NO_ID_LINE);
    const auto id = static_cast<PageId>(parsePageMapId(lines[i + 1]));
    if (!seen.emplace(id, entries.size()).second) return fail(RC_MAP_NO_ID_LINE);
    entries.push_back(PageMapEntry{lines[i], id});
  }
  return RC_OK;
}

[[nodiscard]] uint32_t readPageMapEntry(const std::string& map, size_t& cursor, bool& found,
                                        std::string& name, PageId& id) {
  size_t at = cursor;
  std::string nameLine = readLine(map, at);
  if (nameLine.empty()) {
    cursor = at;
    found = false;
    return RC_OK;
  }
  const std::string idLine = readLine(map, at);
  if (idLine.empty()) return fail(RC_MAP_NO_ID_LINE);
  const int64_t value = parsePageMapId(idLine);
  if (value < 0) return fail(RC_MAP_NEGATIVE_ID);
  cursor = at;
  found = true;
  name = std::move(nameLine);
  id = static_cast<PageId>(value);
  return RC_OK;
}

uint32_t readPageMapEntries(const std::string& map, std::vector<PageMapEntry>& entries) {
  entries.clear();
  bool found = false;
  return scanMap(map, found, [&](const std::string& name, PageId id, size_t, size_t) {
    entries.push_back(PageMapEntry{name, id});
    return false;
  });
}

uint32_t getPageNameById(const std::string& map, PageId id, std::string& name) {
  bool found = false;
  std::string result;
  uint32_t rc = scanMap(map, found, [&](const std::string& n, PageId i, size_t, size_t) {
    if (i != id) return false;
    result = n;
    return true;
  });
  if (rc) return rc;
  if (!found) return fail(RC_MAP_ID_NOT_FOUND);
  name = std::move(result);
  return RC_OK;
}

[[nodiscard]] uint32_t getPageIdByName(const std::string& map, const std::string& name, PageId& id) {
  bool found = false;
  PageId result = 0;
  uint32_t rc = scanMap(map, found, [&](const std::string& n, PageId i, size_t, size_t) {
    if (n != name) return false;
    result = i;
    return true;
  });
  if (rc) return rc;
  if (!found) return fail(RC_MAP_NAME_NOT_FOUND);
  id = result;
  return RC_OK;
}

[[nodiscard]] uint32_t pageNameExists(const std::string& map, const std::string& name, bool& exists) {
  bool found = false;
  uint32_t rc = scanMap(map, found, [&](const std::string& n, PageId, size_t, size_t) { return n == name; });
  if (rc) return rc;
  exists = found;
  return RC_OK;
}

[[nodiscard]] uint32_t removePageFromMap(std::string& map, PageId id) {
  bool found = false;
  size_t from = 0, to = 0;
  uint32_t rc = scanMap(map, found, [&](const std::string&, PageId i, size_t start, size_t end) {
    if (i != id) return false;
    from = start;
    to = end;
    return true;
  });
  if (rc) return rc;
  if (!found) return fail(RC_MAP_NAME_NOT_FOUND);
  map.erase(from, to - from);
  return RC_OK;
}

[[nodiscard]] uint32_t addPageToMap(std::string& map, PageId id, const std::string& name,
                                    bool allowDuplicateName) {
  assert(name.find('\n') == std::string::npos && name.find('\0') == std::string::npos);
  // Found, or unreadable before the end: either way the id cannot be added.
  bool idPresent = false;
  if (scanMap(map, idPresent, [&](const std::string&, PageId i, size_t, size_t) { return i == id; }) !=
          RC_OK ||
      idPresent) {
    return fail(RC_MAP_ID_TAKEN);
  }
  if (!allowDuplicateName) {
    bool taken = false;
    if (uint32_t rc = pageNameExists(map, name, taken)) return rc;
    if (taken) return fail(RC_MAP_NAME_TAKEN);
  }
  // The entry goes where readers stop (an empty name line, a NUL or the end),
  // after a line end when the last line runs up to there without one.
  const size_t visible = visibleLength(map);
  size_t end = 0;
  bool open = false;
  for (size_t cursor = 0; cursor < visible && map[cursor] != '\n'; end = cursor) {
    const size_t start = cursor;
    open = readLine(map, cursor).size() == cursor - start;
  }
  const std::string entry = (open ? "\n" : "") + entryText(name, id);
  if (end + entry.size() >= kPageMapSizeLimit) return fail(RC_MAP_TOO_LONG);
  map.resize(end);
  map += entry;
  return RC_OK;
}

[[nodiscard]] uint32_t changePageId(std::string& map, const std::string& name, PageId newId) {
  PageId oldId = 0;
  if (uint32_t rc = getPageIdByName(map, name, oldId)) return rc;
  std::string edited = map;
  if (uint32_t rc = removePageFromMap(edited, oldId)) return rc;
  if (uint32_t rc = addPageToMap(edited, newId, name, false)) return rc;
  map = std::move(edited);
  return RC_OK;
}

// ---- Title table ------------------------------------------------------------

[[nodiscard]] uint32_t pageTitleHash(const std::string& title) {
  uint32_t h = 0;
  for (char c : title) {
    h = h * 32 + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
    const uint32_t g = h & 0xF0000000u;
    if (g != 0) h = h ^ (g >> 24) ^ g;
  }
  return h;
}

void PageTitleTable::add(const std::string& title, PageId id) {
  assert(!title.empty() && title.size() <= kPageNameMaxLength);
  const uint32_t hash = pageTitleHash(title);
  auto& bucket = buckets_[hash % kBuckets];
  for (Entry& entry : bucket) {
    if (entry.hash == hash && entry.title == title) {
      entry.id = id;
      return;
    }
  }
  bucket.push_back(Entry{title, id, hash});
}

std::string PageTitleTable::pageMapText() const {
  std::string map;
  for (const auto& bucket : buckets_) {
    for (const Entry& entry : bucket) map += entryText(entry.title, entry.id);
  }
  return map;
}

std::string pageTitleOf(const std::string& pageText) {
  const size_t end = pageText.find_first_of(std::string("\0\r\n", 3));
  const size_t length = end == std::string::npos ? pageText.size() : end;
  return pageText.substr(0, std::min(length, kPageNameMaxLength));
}

// ---- Store-level functions --------------------------------------------------

uint32_t listPages(DataSourceSync& sync, const std::string& book, std::vector<PageId>& pages) {
  if (uint32_t rc = sync.resetPageIterator(book)) return rc;
  for (;;) {
    PageId page = 0;
    bool found = false;
    if (uint32_t rc = sync.nextPage(book, page, found)) return rc;
    if (!found) return RC_OK;
    pages.push_back(page);
  }
}

uint32_t rebuildPageMap(DataSourceContent& source, const std::string& book) {
  DataSourceSync* sync = source.getSyncInterface();
  assert(sync != nullptr);
  std::vector<PageId> pages;
  if (uint32_t rc = listPages(*sync, book, pages)) return rc;

  PageTitleTable titles;
  for (PageId page : pages) {
    std::string text;
    const uint32_t rc = source.getPage(book, page, text);
    if (rc == RC_NO_SUCH_PAGE) continue;
    if (rc) return rc;
    const std::string title = pageTitleOf(text);
    if (title.empty()) continue;
    titles.add(title, page);
  }
  const std::string map = titles.pageMapText();
  if (map.size() >= kPageMapSizeLimit) return fail(RC_MAP_TOO_LONG);
  return source.setPageMap(book, map);
}

[[nodiscard]] uint32_t findDuplicateStamps(DataSourceContent& source, const std::string& book,
                                           std::vector<PageId>& first, std::vector<PageId>& second) {
  DataSourceSync* sync = source.getSyncInterface();
  assert(sync != nullptr);
  std::vector<PageId> pages;
  if (uint32_t rc = listPages(*sync, book, pages)) return rc;

  // Pages seen so far, grouped by stamp in the order they were seen.
  std::unordered_map<uint64_t, std::vector<PageId>> seen;
  for (PageId page : pages) {
    PageSyncRecord record{};
    if (uint32_t rc = sync->getPageSyncRecord(book, page, record)) return rc;
    auto& same = seen[record[PAGE_CREATION_STAMP]];
    for (PageId earlier : same) {
      first.push_back(earlier);
      second.push_back(page);
    }
    same.push_back(page);
  }
  return RC_OK;
}

// Both copy the runs between line ends whole: every page passes through them.
std::string withCrLf(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  size_t start = 0;
  for (size_t lf = text.find('\n'); lf != std::string::npos; lf = text.find('\n', start)) {
    out.append(text, start, lf - start);
    out += "\r\n";
    start = lf + 1;
  }
  out.append(text, start, std::string::npos);
  return out;
}

std::string withoutCrLf(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t start = 0;
  // The CR of each CR LF is left out; the LF starts the next run.
  for (size_t cr = bytes.find("\r\n"); cr != std::string::npos; cr = bytes.find("\r\n", start)) {
    out.append(bytes, start, cr - start);
    start = cr + 1;
  }
  out.append(bytes, start, std::string::npos);
  return out;
}

std::vector<std::string> splitTextLines(const std::string& text, bool keepUnterminated) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      lines.push_back(text.substr(start, i - start));
      start = i + 1;
    } else if (text[i] == '\r') {
      lines.push_back(text.substr(start, i - start));
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      start = i + 1;
    }
  }
  if (keepUnterminated && start < text.size()) lines.push_back(text.substr(start));
  return lines;
}
